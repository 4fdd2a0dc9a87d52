/*
 * Tests the input stage's gain and polarity ramp, its high-pass and low-pass biquads, the fade
 * used when the filters are switched, the logarithmic high-pass glide and the bass-following
 * cutoff. Each test prepares a fresh InputStage, fills a Settings value and drives process, either
 * through runBlock or through the shared runner. It then reads the stage's getters: the gain
 * marker, the designed and current cutoffs, and the coefficients. prepare must come before any
 * processing. Several expectations rely on the first block after prepare jumping straight to its
 * targets instead of ramping or gliding toward them.
 */
#include "dsp/InputStage.h"
#include "support/SignalUtils.h"
#include "support/TestNames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <tuple>
#include <vector>

using corvane::test::kMaxBlock;
using corvane::test::pi;
using corvane::test::runner;
using vesk::InputStage;

namespace
{
// Takes the block by value, processes it in place as one channel and returns the processed copy.
// Callers therefore keep their input vector intact to compare against.
std::vector<float> runBlock (InputStage& stage, const InputStage::Settings& s, std::vector<float> block)
{
    float* ch[1] = { block.data() };
    stage.process (ch, 1, static_cast<int> (block.size()), s);
    return block;
}

/** Second-order analogue prototype with damping 1/Q (Q = 1 / 1.4142 here) at normalised frequency x. */
double analogueHighPassDb (double x, double q)
{
    // Squared magnitude of s^2 / (s^2 + s/q + 1) at s = jx, in dB. At x = 1 it reduces to 10
    // log10(q^2); with q = 0.7071 that is -3.01 dB, the corner value the response tests assert.
    return 10.0 * std::log10 (std::pow (x, 4.0) / (std::pow (1.0 - x * x, 2.0) + std::pow (x / q, 2.0)));
}

// Low-pass counterpart of the same prototype. It is also -3.01 dB at x = 1 and tends to 0 dB as x
// goes to 0, which the 20 Hz check relies on.
double analogueLowPassDb (double x, double q)
{
    return 10.0 * std::log10 (1.0 / (std::pow (1.0 - x * x, 2.0) + std::pow (x / q, 2.0)));
}

// Bilinear-transform prewarping, normalised so that f = fc maps to exactly 1. A bilinear design
// should match the analogue prototype at the warped frequency at every f, not only near DC.
double warped (double f, double fc, double sr)
{
    return std::tan (pi * f / sr) / std::tan (pi * fc / sr);
}

// 1 / filterQ is the 1.4142 that the glide test passes to BiquadCoeffs::highPass, so the
// prototypes and the expected coefficients use the same damping.
const double filterQ = 1.4142 / 2.0; // alpha = sin w / 1.4142 = sin w / (2 Q)
} // namespace

// ---------------------------------------------------------------------------------------------
// Input gain and polarity

TEST (InputStageGain, UnityAndNormalIsTransparentFromTheFirstBlock)
{
    InputStage stage;
    stage.prepare (48000.0, kMaxBlock);
    InputStage::Settings s;
    auto left = corvane::test::makeSine (440.0, 48000.0, 1000, 0.7f);
    auto right = corvane::test::makeSine (1234.0, 48000.0, 1000, 0.3f);
    const auto inL = left, inR = right;
    corvane::test::processInBlocks (runner (stage, s), left, &right, 256);
    // Exact equality, not a tolerance: with default settings the stage must leave every sample
    // bit-identical, even in the very first block. Neither a gain ramp nor filter state may touch
    // the signal.
    EXPECT_EQ (left, inL);
    EXPECT_EQ (right, inR);
}

// Each row gives an optional priming block at an earlier gain and polarity, the new setting, and
// the gain value the ramp must start from.
struct GainRampCase
{
    const char* name;
    bool primed;             // run a block with `before` first
    float beforeInDb;
    bool beforeInverted;
    float inDb;
    bool inverted;
    float expectedStart;     // gain the ramp starts from
};

class InputStageGainRamp : public ::testing::TestWithParam<GainRampCase>
{
};

TEST_P (InputStageGainRamp, RampsAlongARaisedCosineOverThreeMillisecondsWhateverTheBlockSize)
{
    const auto& c = GetParam();
    constexpr double rate = 44100.0;
    const int rampLength = vesk::clickFreeRampSamples (rate);
    // 3 ms at 44.1 kHz is 132.3 samples; the assertion pins the ramp at 132 samples, which the
    // expected curve below is built on.
    ASSERT_EQ (rampLength, 132);
    // Signed linear target gain. For example, -6 dB inverted gives -0.5011872, and +12 dB normal
    // gives 3.9810717.
    const float target = (c.inverted ? -1.0f : 1.0f) * std::pow (10.0f, c.inDb / 20.0f);

    // Block sizes from 1 to 512 place the ramp across block boundaries in different ways. The
    // expected curve is indexed by absolute sample, so the ramp must not depend on how the samples
    // are split.
    for (const int blockSize : { 1, 16, 100, 512 })
    {
        SCOPED_TRACE (blockSize);
        InputStage stage;
        stage.prepare (rate, kMaxBlock);

        InputStage::Settings s;
        if (c.primed)
        {
            s.inputGainDb = c.beforeInDb;
            s.inverted = c.beforeInverted;
            // The first block after prepare starts at its target, so these 64 samples hold the
            // earlier gain flat. The ramp that follows therefore starts exactly from that gain.
            runBlock (stage, s, std::vector<float> (64, 1.0f));
        }

        s.inputGainDb = c.inDb;
        s.inverted = c.inverted;
        std::vector<float> out;
        // Collects at least 600 samples, far past the 132-sample ramp. With 512-sample blocks this
        // yields 1024 samples, and the settled tail is checked too.
        while (out.size() < 600)
        {
            const auto block = runBlock (stage, s, std::vector<float> (static_cast<size_t> (blockSize), 1.0f));
            out.insert (out.end(), block.begin(), block.end());
        }

        for (int i = 0; i < static_cast<int> (out.size()); ++i)
        {
            // Uses i + 1 because the first output sample is already one step into the ramp. The
            // phase is clamped at 1, so from i = 131 on the expected value is exactly the target.
            const double phase = std::min (1.0, (i + 1) / static_cast<double> (rampLength));
            // The raised cosine runs from 0 to 1. For a polarity flip from 1 to -1 it crosses zero
            // at phase 0.5, around sample 65, instead of jumping.
            const auto expected = static_cast<float> (c.expectedStart + (target - c.expectedStart) * (0.5 - 0.5 * std::cos (pi * phase)));
            ASSERT_NEAR (out[static_cast<size_t> (i)], expected, 1.0e-5f) << c.name << " sample " << i;
        }
        // Arrived, it holds the target exactly.
        EXPECT_EQ (out.back(), target);
    }
}

// Unprimed rows expect to start at their own target, so their curve is flat. Primed rows that keep
// the gain but flip polarity start at minus the target; for example, InvertedMinus12ToNormal ramps
// from -0.2511886 to +0.2511886.
INSTANTIATE_TEST_SUITE_P (
    Cases, InputStageGainRamp,
    ::testing::Values (
        // First block after prepare: whatever the polarity, the gain starts at its target.
        GainRampCase { "FirstNormalStartsAtTarget0dB", false, 0, false, 0.0f, false, 1.0f },
        GainRampCase { "FirstNormalStartsAtTargetMinus12", false, 0, false, -12.0f, false, 0.2511886f },
        GainRampCase { "FirstNormalStartsAtTargetPlus12", false, 0, false, 12.0f, false, 3.9810717f },
        GainRampCase { "FirstInvertedStartsAtTarget", false, 0, false, -6.0f, true, -0.5011872f },
        GainRampCase { "FirstInvertedPlus6StartsAtTarget", false, 0, false, 6.0f, true, -1.9952623f },
        // A polarity change ramps through zero, both ways and at any gain.
        GainRampCase { "NormalToInverted", true, 0.0f, false, 0.0f, true, 1.0f },
        GainRampCase { "InvertedMinus12ToNormal", true, -12.0f, true, -12.0f, false, -0.2511886f },
        GainRampCase { "InvertedMinus6ToNormal", true, -6.0f, true, -6.0f, false, -0.5011872f },
        GainRampCase { "Inverted0dBToNormal", true, 0.0f, true, 0.0f, false, -1.0f },
        GainRampCase { "InvertedPlus12ToNormal", true, 12.0f, true, 12.0f, false, -3.9810717f },
        // Plain gain changes.
        GainRampCase { "GainUp", true, 0.0f, false, 6.0f, false, 1.0f },
        GainRampCase { "GainDownInverted", true, 0.0f, true, -12.0f, true, -1.0f }),
    corvane::test::NameField {});

TEST (InputStageGain, InvertedIsTheNegatedInputAfterTheFirstBlock)
{
    InputStage stage;
    stage.prepare (48000.0, kMaxBlock);
    InputStage::Settings s;
    s.inverted = true;
    // A silent first block absorbs whatever the first block does. The following block must then be
    // an exact sign flip of every sample, with no ramp left over.
    runBlock (stage, s, std::vector<float> (32, 0.0f));
    const auto in = corvane::test::makeSine (300.0, 48000.0, 512, 0.5f);
    const auto out = runBlock (stage, s, in);
    for (size_t i = 0; i < in.size(); ++i)
        ASSERT_EQ (out[i], -in[i]);
}

TEST (InputStageGain, PrepareRestoresTheUnsetMarker)
{
    InputStage stage;
    stage.prepare (48000.0, kMaxBlock);
    InputStage::Settings s;
    s.inputGainDb = -6.0f;
    runBlock (stage, s, std::vector<float> (32, 1.0f));
    // prepare clears the gain back to unset, so the next block starts at 10^(3/20), about 1.4125.
    // It does not ramp from the 0.5012 left by the earlier -6 dB block.
    stage.prepare (48000.0, kMaxBlock);
    EXPECT_FALSE (stage.getInputGain().isSet());
    s.inputGainDb = 3.0f;
    const auto out = runBlock (stage, s, std::vector<float> (32, 1.0f));
    EXPECT_NEAR (out.front(), std::pow (10.0f, 3.0f / 20.0f), 1.0e-6f);
}

// ---------------------------------------------------------------------------------------------
// Filter responses

struct FilterCase
{
    double sampleRate;
    float cutoff;
};

class InputStageHighPassResponse : public ::testing::TestWithParam<FilterCase>
{
};

TEST_P (InputStageHighPassResponse, MatchesDesignAndAnalogueButterworth)
{
    const auto [sr, fc] = GetParam();
    InputStage stage;
    stage.prepare (sr, kMaxBlock);
    InputStage::Settings s;
    s.highPassOn = true;
    s.highPassHz = fc;

    const auto process = runner (stage, s);
    corvane::test::impulseResponse (process, 64); // first block designs
    // Exact equality: the first block designs at the requested cutoff instead of gliding toward it
    // from some other value.
    ASSERT_EQ (stage.getHpfFreqDesigned(), fc);
    const auto& coeffs = stage.getHpfCoeffs();

    // A corner far below the rate (40 Hz at 192 kHz) puts the poles within 1e-3 of z = 1, where
    // float coefficients and float state visibly move the stop band (by about 0.2 dB at fc / 4).
    const bool extreme = fc / sr < 0.001;
    const double processTolerance = extreme ? 0.08 : 0.01;
    const double designTolerance = extreme ? 0.25 : 0.02;

    // Each frequency is checked three ways. The measured sine gain is compared with the
    // coefficients' own magnitude, and that magnitude with the prewarped prototype. Below sr / 20,
    // where warping is small, it is also compared with the unwarped prototype at 0.02 dB extra
    // tolerance.
    for (double ratio : { 0.25, 0.5, 0.8, 1.0, 1.5, 2.0, 4.0, 10.0 })
    {
        // Rounded to whole hertz. For example, a 40 Hz cutoff at ratio 0.8 is tested at 32 Hz.
        const double f = std::round (fc * ratio);
        const double measured = corvane::test::sineGainDb (process, f, sr);
        const double designed = corvane::test::biquadMagnitudeDb (coeffs, f, sr);
        EXPECT_NEAR (measured, designed, processTolerance) << "f " << f;
        EXPECT_NEAR (designed, analogueHighPassDb (warped (f, fc, sr), filterQ), designTolerance) << "f " << f;
        if (f < sr / 20.0)
        {
            EXPECT_NEAR (designed, analogueHighPassDb (f / fc, filterQ), designTolerance + 0.02) << "unwarped f " << f;
        }
    }

    EXPECT_NEAR (corvane::test::sineGainDb (process, fc, sr), -3.01, designTolerance);
    // At 0.4 of the rate (19.2 kHz at 48 kHz) the high-pass must be flat to within 0.01 dB.
    EXPECT_NEAR (corvane::test::sineGainDb (process, 0.4 * sr, sr), 0.0, 0.01);
}

INSTANTIATE_TEST_SUITE_P (Rates, InputStageHighPassResponse,
                          ::testing::Values (FilterCase { 44100.0, 40.0f }, FilterCase { 44100.0, 300.0f },
                                             FilterCase { 48000.0, 80.0f }, FilterCase { 96000.0, 150.0f },
                                             FilterCase { 192000.0, 40.0f }, FilterCase { 192000.0, 300.0f },
                                             FilterCase { 22050.0, 300.0f }),
                          [] (const auto& row)
                          {
                              using namespace corvane::test;
                              return joinedName ({ labelled ("Rate", row.param.sampleRate), labelled ("Cutoff", row.param.cutoff) });
                          });

struct LowPassCase
{
    double sampleRate;
    float lpf;
    double designedAt;
};

class InputStageLowPassResponse : public ::testing::TestWithParam<LowPassCase>
{
};

TEST_P (InputStageLowPassResponse, MatchesDesignAndAnalogueAtTheLimitedCutoff)
{
    // designedAt is the corner the response is measured against. In the table it equals 0.45 of
    // the rate whenever the setting exceeds that, e.g. 0.45 × 32000 = 14400 and 0.45 × 22050 =
    // 9922.5; otherwise it is the setting itself.
    const auto [sr, lpf, fc] = GetParam();
    InputStage stage;
    stage.prepare (sr, kMaxBlock);
    InputStage::Settings s;
    s.lowPassOn = true;
    s.lowPassHz = lpf;

    // A 16384-sample impulse response is read spectrally with responseDbAt, instead of measuring
    // each frequency with a sine as the high-pass test does.
    const auto ir = corvane::test::impulseResponse (runner (stage, s), 16384);
    EXPECT_EQ (stage.getLpfFreqDesigned(), lpf); // the cache holds the raw setting
    const auto& coeffs = stage.getLpfCoeffs();

    for (double ratio : { 0.1, 0.25, 0.5, 0.8, 1.0, 1.05 })
    {
        const double f = fc * ratio;
        // Frequencies at or above Nyquist have no meaningful response, so they are skipped.
        if (f >= sr / 2.0)
            continue;
        const double measured = corvane::test::responseDbAt (ir, f, sr);
        const double designed = corvane::test::biquadMagnitudeDb (coeffs, f, sr);
        EXPECT_NEAR (measured, designed, 0.01) << "f " << f;
        EXPECT_NEAR (designed, analogueLowPassDb (warped (f, fc, sr), filterQ), 0.02) << "f " << f;
        if (f < sr / 20.0)
        {
            EXPECT_NEAR (designed, analogueLowPassDb (f / fc, filterQ), 0.1) << "unwarped f " << f;
        }
    }
    EXPECT_NEAR (corvane::test::responseDbAt (ir, fc, sr), -3.01, 0.02);
    EXPECT_NEAR (corvane::test::responseDbAt (ir, 20.0, sr), 0.0, 0.01);
}

INSTANTIATE_TEST_SUITE_P (Rates, InputStageLowPassResponse,
                          ::testing::Values (LowPassCase { 44100.0, 10000.0f, 10000.0 },
                                             LowPassCase { 44100.0, 16000.0f, 16000.0 },
                                             LowPassCase { 48000.0, 4000.0f, 4000.0 },
                                             LowPassCase { 96000.0, 16000.0f, 16000.0 },
                                             LowPassCase { 192000.0, 8000.0f, 8000.0 },
                                             LowPassCase { 32000.0, 16000.0f, 14400.0 },
                                             LowPassCase { 22050.0, 16000.0f, 9922.5 },
                                             LowPassCase { 22050.0, 9000.0f, 9000.0 }),
                          [] (const auto& row)
                          {
                              using namespace corvane::test;
                              return joinedName ({ labelled ("Rate", row.param.sampleRate), labelled ("Cutoff", row.param.lpf) });
                          });

TEST (InputStageFilters, SwitchedFiltersFadeAndComeBackFromSilence)
{
    constexpr double sr = 48000.0;
    // 3 ms at 48 kHz is 144 samples. tail drops exactly this many samples, so only the part after
    // the fade is compared.
    constexpr size_t fade = 144; // 3 ms
    InputStage::Settings on;
    on.highPassOn = true;
    on.lowPassOn = true;
    on.highPassHz = 200.0f;
    on.lowPassHz = 5000.0f;
    auto off = on;
    off.highPassOn = false;
    off.lowPassOn = false;
    const auto tail = [] (const std::vector<float>& v) { return std::vector<float> (v.begin() + fade, v.end()); };

    const auto x1 = corvane::test::makeSine (150.0, sr, 300, 0.5f);
    const auto x2 = corvane::test::makeSine (7000.0, sr, 300, 0.5f);
    const auto x3 = corvane::test::makeSine (90.0, sr, 300, 0.5f, 1.0);

    InputStage a, b;
    a.prepare (sr, kMaxBlock);
    b.prepare (sr, kMaxBlock);
    // Runs a 150 Hz tone, below the 200 Hz high-pass, so the filters build up state before being
    // switched off.
    runBlock (a, on, x1);

    // Switched off: the filters fade out, then the signal passes untouched and they stop.
    const auto leaving = runBlock (a, off, x2);
    EXPECT_EQ (tail (leaving), tail (x2));
    // The start of the block still contains filtered signal mixed in by the fade, so it must
    // differ from the input.
    EXPECT_NE (leaving[1], x2[1]);
    // Once the fade has finished, a whole block passes bit-identical.
    EXPECT_EQ (runBlock (a, off, x3), x3);

    // Switched on again: they start from silence (like a fresh stage) and fade in. The low-pass
    // hears the high-pass's fade, so the two differ by a transient that dies away.
    const auto resumed = runBlock (a, on, x3);
    const auto fresh = runBlock (b, on, x3);
    // The resumed stage fades in from the dry signal, so its first samples stay closer to the
    // input than those of a fresh stage, whose filters are fully active at once.
    EXPECT_LT (std::abs (resumed[1] - x3[1]), std::abs (fresh[1] - x3[1]));
    for (size_t i = fade; i < resumed.size(); ++i)
        EXPECT_NEAR (resumed[i], fresh[i], i < 250 ? 0.01f : 1.0e-4f) << i;
}

// ---------------------------------------------------------------------------------------------
// High-pass glide

struct GlideCase
{
    float from, to;
    double timeConstant;
    int blockSize;
    double sampleRate;
};

class InputStageHighPassGlide : public ::testing::TestWithParam<GlideCase>
{
};

TEST_P (InputStageHighPassGlide, FollowsThePerBlockLogLawAndLandsWithinPoint3Hz)
{
    const auto c = GetParam();
    InputStage stage;
    stage.prepare (c.sampleRate, kMaxBlock);
    InputStage::Settings s;
    s.highPassHz = c.from;
    s.highPassOn = false; // the glide runs even with the filter off
    std::vector<float> block (static_cast<size_t> (c.blockSize), 0.0f);
    runBlock (stage, s, block);
    ASSERT_EQ (stage.getHpfFreqCurrent(), c.from); // unset marker: jumps straight to the target

    s.highPassHz = c.to;
    // The log distance shrinks by exp(-N / (sr × τ)) per block. For 64 samples at 48 kHz with τ =
    // 0.06 s that is exp(-0.02222), about 0.97802.
    const double perBlock = std::exp (-c.blockSize / (c.sampleRate * c.timeConstant));
    // Natural log of from / to. For 40 → 300 Hz this is about -2.015; it decays toward 0 as the
    // cutoff approaches the target.
    double logDistance = std::log (static_cast<double> (c.from) / c.to);
    bool landed = false;
    int blocks = 0;
    for (; blocks < 100000 && ! landed; ++blocks)
    {
        runBlock (stage, s, block);
        logDistance *= perBlock;
        const double expected = c.to * std::exp (logDistance);
        const float current = stage.getHpfFreqCurrent();
        // The first block whose modelled cutoff is within 0.3 Hz of the target. From here the
        // stage must snap to the exact target, at most one block later.
        if (std::abs (expected - c.to) <= 0.3)
        {
            // Landed exactly, on the block the law first comes within 0.3 Hz (allow one block of rounding).
            if (current != c.to)
            {
                runBlock (stage, s, block);
                ASSERT_EQ (stage.getHpfFreqCurrent(), c.to);
            }
            landed = true;
        }
        else
        {
            // The tolerance grows with the target, e.g. 0.04 Hz when gliding to 300 Hz. A 0.29 Hz
            // margin also rejects a snap before the law reaches 0.3 Hz.
            ASSERT_NEAR (current, expected, 0.01 + 1.0e-4 * c.to) << "block " << blocks;
            ASSERT_GT (std::abs (current - c.to), 0.29f) << "landed early at block " << blocks;
        }
        // Coefficients follow the glide even though the filter is off.
        ASSERT_EQ (stage.getHpfFreqDesigned(), stage.getHpfFreqCurrent());
    }
    EXPECT_TRUE (landed);

    // After landing, the coefficients must equal a fresh design at the target bit for bit.
    // Leftover coefficients from the glide would fail this.
    const auto expectedCoeffs = vesk::BiquadCoeffs::highPass (c.to, c.sampleRate, 1.4142);
    EXPECT_EQ (stage.getHpfCoeffs().b0, expectedCoeffs.b0);
    EXPECT_EQ (stage.getHpfCoeffs().a1, expectedCoeffs.a1);
    EXPECT_EQ (stage.getHpfCoeffs().a2, expectedCoeffs.a2);
}

INSTANTIATE_TEST_SUITE_P (Glides, InputStageHighPassGlide,
                          ::testing::Values (GlideCase { 40.0f, 300.0f, 0.06, 64, 48000.0 },
                                             GlideCase { 40.0f, 300.0f, 0.06, 512, 44100.0 },
                                             GlideCase { 40.0f, 300.0f, 0.06, 2048, 96000.0 },
                                             GlideCase { 300.0f, 40.0f, 0.3, 64, 48000.0 },
                                             GlideCase { 300.0f, 40.0f, 0.3, 1024, 192000.0 },
                                             GlideCase { 80.0f, 20.0f, 0.3, 256, 44100.0 }),
                          [] (const auto& row)
                          {
                              using namespace corvane::test;
                              return joinedName ({ labelled ("From", row.param.from), labelled ("To", row.param.to),
                                                   labelled ("Rate", row.param.sampleRate), labelled ("Block", row.param.blockSize) });
                          });

TEST (InputStageHighPassGlide, TimeConstantsUpAndDown)
{
    // After exactly one time constant the log distance is 1/e of where it started.
    for (const auto& [from, to, seconds] : { std::tuple { 40.0f, 300.0f, 0.06 }, std::tuple { 300.0f, 40.0f, 0.3 } })
    {
        constexpr double sr = 48000.0;
        constexpr int block = 48; // 1 ms
        InputStage stage;
        stage.prepare (sr, kMaxBlock);
        InputStage::Settings s;
        s.highPassHz = from;
        runBlock (stage, s, std::vector<float> (block, 0.0f));
        s.highPassHz = to;
        // seconds × 1000 blocks of 48 samples make exactly one time constant. For example, 60
        // blocks give 2880 samples, which is 0.06 × 48000.
        for (int i = 0; i < static_cast<int> (seconds * 1000.0); ++i)
            runBlock (stage, s, std::vector<float> (block, 0.0f));
        // The fraction of the starting log distance that remains. After one time constant it
        // should be e^-1, about 0.3679, in both directions.
        const double ratio = std::log (stage.getHpfFreqCurrent() / to) / std::log (from / to);
        EXPECT_NEAR (ratio, std::exp (-1.0), 1.0e-3) << from << " -> " << to;
    }
}

struct BassCase
{
    bool highPassOn, followsBass;
    int bassState;
    float expectedTarget;
};

class InputStageBassMode : public ::testing::TestWithParam<BassCase>
{
};

TEST_P (InputStageBassMode, OpensTo20HzOnlyWhileLiveBassInstancesAreAllOff)
{
    const auto c = GetParam();
    InputStage stage;
    stage.prepare (48000.0, kMaxBlock);
    InputStage::Settings s;
    s.highPassHz = 120.0f;
    s.highPassOn = c.highPassOn;
    s.highPassFollowsBass = c.followsBass;
    s.bassState = c.bassState;
    // 2000 blocks of 64 samples are 2.67 s at 48 kHz, many time constants of either glide, so the
    // cutoff has settled exactly on its target.
    for (int i = 0; i < 2000; ++i)
        runBlock (stage, s, std::vector<float> (64, 0.0f));
    EXPECT_EQ (stage.getHpfFreqCurrent(), c.expectedTarget);
}

// Only the row with the high-pass on, following bass and bassState 1 opens to 20 Hz. Turning the
// high-pass off, not following bass, or bassState 0 or 2 each keep 120 Hz.
INSTANTIATE_TEST_SUITE_P (States, InputStageBassMode,
                          ::testing::Values (BassCase { true, true, 0, 120.0f }, BassCase { true, true, 1, 20.0f },
                                             BassCase { true, true, 2, 120.0f }, BassCase { true, false, 1, 120.0f },
                                             BassCase { false, true, 1, 120.0f }),
                          [] (const auto& row)
                          {
                              using namespace corvane::test;
                              return joinedName ({ row.param.highPassOn ? "HighPassOn" : "HighPassOff",
                                                   row.param.followsBass ? "FollowsBass" : "Always",
                                                   labelled ("BassState", row.param.bassState) });
                          });
