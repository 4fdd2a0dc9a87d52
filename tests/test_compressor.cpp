/*
 * Tests the compressor's static curve, makeup, mix, linked-stereo detection, attack and release
 * timing, auto release, detector weighting and gain-reduction meter against closed-form
 * expectations. alternating() builds a full-scale alternating signal whose level after the
 * detector's high-pass equals a chosen dB value, so every predicted reduction comes straight from
 * the static curve. plain() gives settings that isolate that curve, and processInBlocks feeds the
 * processor in fixed block sizes. The tests then read the envelope, meter and makeup getters, or
 * the ratio of the last output sample to the last input sample.
 */
#include "dsp/Compressor.h"
#include "support/SignalUtils.h"
#include "support/TestNames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

using corvane::test::kMaxBlock;
using corvane::test::pi;
using corvane::test::runner;
using vesk::Compressor;

namespace
{
// The one-pole coefficient c = 1 - exp(-628.3185 / sr); for example about 0.0130 at 48 kHz.
// alternating() and the detector-gain model in LowFrequenciesDriveTheDetectorLess both use it.
float detectorCoeff (double sr)
{
    return 1.0f - std::exp (-628.3185f / static_cast<float> (sr));
}

/** A full-scale alternating signal whose detector level (after the 100 Hz high-pass settles) is
    exactly levelDb: the one-pole low-pass passes c / (2 - c) of it, the high-pass the rest. */
std::vector<float> alternating (double sr, float levelDb, int numSamples)
{
    const double c = detectorCoeff (sr);
    // At the alternating frequency a low-pass y += c (x - y) has gain c / (2 - c), so the
    // high-pass keeps 2 (1 - c) / (2 - c); the amplitude is scaled by its inverse. At 48 kHz and
    // -10 dB: 0.3162 * 1.987 / 1.974 ≈ 0.3183.
    const double amplitude = std::pow (10.0, levelDb / 20.0) * (2.0 - c) / (2.0 * (1.0 - c));
    std::vector<float> x (static_cast<size_t> (numSamples));
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = static_cast<float> ((i % 2 == 0) ? amplitude : -amplitude);
    return x;
}

/** Settings for measuring the static curve: fast attack, plain release, no makeup, full mix. */
Compressor::Settings plain (float thr, float rawRatio)
{
    Compressor::Settings s;
    s.thresholdDb = thr;
    s.ratioIndex = Compressor::ratioIndex (rawRatio);
    s.attackMs = 0.1f;
    s.releaseMs = 50.0f;
    s.autoRelease = false;
    s.autoMakeup = false;
    s.makeupDb = 0.0f;
    s.mixPercent = 100.0f;
    return s;
}

// Uses only the last sample; it is never zero for alternating(), and by then the 0.3 s runs have
// settled.
double gainDbAtEnd (const std::vector<float>& in, const std::vector<float>& out)
{
    return corvane::test::toDb (std::abs (out.back() / in.back()));
}
} // namespace

// ---------------------------------------------------------------------------------------------
// Static curve

struct CurveCase
{
    // ratio is the raw choice passed to ratioIndex, not the ratio itself; the rows show it rounded
    // and clamped into the table.
    float thr, ratio, levelDb;
    float expectedDb;
};

class CompressorStaticCurve : public ::testing::TestWithParam<CurveCase>
{
};

TEST_P (CompressorStaticCurve, SteadyReductionMatchesKneeAndCap)
{
    const auto c = GetParam();
    // The pure curve function is checked first, using the table entries the processor would pick,
    // to a tolerance of 1e-4 dB.
    const int index = Compressor::ratioIndex (c.ratio);
    EXPECT_NEAR (Compressor::staticReductionDb (c.levelDb - c.thr, Compressor::kRatios[static_cast<size_t> (index)],
                                                Compressor::kKnees[static_cast<size_t> (index)]),
                 c.expectedDb, 1.0e-4f);

    // The same expectation is checked at two sample rates, since the detector coefficient and the
    // time constants depend on sr.
    for (double sr : { 44100.0, 96000.0 })
    {
        Compressor comp;
        comp.prepare (sr, kMaxBlock);
        const auto in = alternating (sr, c.levelDb, static_cast<int> (0.3 * sr));
        auto out = in;
        // Blocks of 256 samples over 0.3 s; with no makeup and a full mix, the last sample's gain
        // is exactly minus the envelope.
        corvane::test::processInBlocks (runner (comp, plain (c.thr, c.ratio)), out, nullptr, 256);
        EXPECT_NEAR (comp.getEnvelopeDb(), c.expectedDb, 5.0e-3f) << sr;
        EXPECT_NEAR (gainDbAtEnd (in, out), -c.expectedDb, 5.0e-3) << sr;
    }
}

INSTANTIATE_TEST_SUITE_P (
    Curve, CompressorStaticCurve,
    ::testing::Values (CurveCase { -20.0f, 0.0f, -20.0f, 0.375f },  // at threshold: 0.75 * 2^2 / 8
                       CurveCase { -20.0f, 0.0f, -10.0f, 7.5f },    // 10 dB over at 4:1
                       CurveCase { -20.0f, 0.0f, -19.0f, 0.84375f }, // inside the knee
                       CurveCase { -20.0f, 0.0f, -18.0f, 1.5f },    // knee top meets the line
                       CurveCase { -20.0f, 0.0f, -22.0f, 0.0f },    // knee start
                       CurveCase { -20.0f, 0.0f, -30.0f, 0.0f },
                       CurveCase { -30.0f, 1.0f, -10.0f, 17.5f },   // 8:1
                       CurveCase { -30.0f, 1.0f, -30.0f, 0.328125f }, // 8:1, knee 3: 0.875 * 1.5^2 / 6
                       CurveCase { -25.0f, 2.0f, -15.0f, 9.1666667f }, // 12:1
                       CurveCase { -40.0f, 3.0f, -5.0f, 30.0f },    // 20:1, 33.25 capped
                       CurveCase { -40.0f, 2.0f, -3.0f, 30.0f },    // 12:1, 33.9 capped
                       CurveCase { -20.0f, 2.6f, -10.0f, 9.5f },    // raw 2.6 rounds to 20:1
                       CurveCase { -20.0f, 7.0f, -10.0f, 9.5f },    // clamped to the table
                       CurveCase { -20.0f, -1.0f, -10.0f, 7.5f }),
    [] (const auto& row)
    {
        using namespace corvane::test;
        // Builds the test name from the threshold, the raw ratio choice and the level, so each row
        // gets a distinct name.
        return joinedName ({ labelled ("Threshold", row.param.thr), labelled ("RatioChoice", row.param.ratio),
                             labelled ("Level", row.param.levelDb) });
    });

// ---------------------------------------------------------------------------------------------
// On/off, makeup and mix

struct MakeupCase
{
    const char* name;
    float thr, ratio;
    bool autoMakeup;
    float makeupDb;
    bool enabled;
    float expectedMakeupDb;
};

class CompressorMakeup : public ::testing::TestWithParam<MakeupCase>
{
};

TEST_P (CompressorMakeup, MakeupInUseAndAppliedGainBelowTheKnee)
{
    const auto c = GetParam();
    constexpr double sr = 48000.0;
    Compressor comp;
    comp.prepare (sr, kMaxBlock);
    auto s = plain (c.thr, c.ratio);
    s.autoMakeup = c.autoMakeup;
    s.makeupDb = c.makeupDb;
    s.enabled = c.enabled;
    s.mixPercent = 60.0f; // no reduction: G = 1, so the gain is 0.6 mk + 0.4 when on and exactly 1 when off

    // At -60 dB the signal sits well below every row's threshold and knee, so the reduction is
    // zero and only makeup and mix shape the gain.
    const auto in = alternating (sr, -60.0f, 4096);
    auto out = in;
    corvane::test::processInBlocks (runner (comp, s), out, nullptr, 512);
    EXPECT_NEAR (comp.getMakeupDb(), c.expectedMakeupDb, 1.0e-4f);
    if (Compressor::isOn (s))
    {
        // For example, with Manual6 the expected ratio is 0.6 * 10^(6/20) + 0.4 ≈ 1.597.
        EXPECT_NEAR (out.back() / in.back(), 0.6f * std::pow (10.0f, c.expectedMakeupDb / 20.0f) + 0.4f, 1.0e-5f);
    }
    else
    {
        // When the compressor is off, the output must equal the input sample for sample, not
        // merely come close.
        EXPECT_EQ (out, in);
    }
}

INSTANTIATE_TEST_SUITE_P (
    Cases, CompressorMakeup,
    ::testing::Values (MakeupCase { "AutoMinus18Ratio4", -18.0f, 0.0f, true, 0.0f, true, 4.725f },
                       MakeupCase { "AutoMinus18Ratio20", -18.0f, 3.0f, true, 0.0f, true, 5.985f },
                       MakeupCase { "AutoMinus40Ratio8", -40.0f, 1.0f, true, 9.0f, true, 12.25f },
                       MakeupCase { "Manual6", -18.0f, 0.0f, false, 6.0f, true, 6.0f },
                       MakeupCase { "ManualZero", -18.0f, 0.0f, false, 0.0f, true, 0.0f },
                       MakeupCase { "ThresholdMinus0point06IsOn", -0.06f, 0.0f, false, 6.0f, true, 6.0f },
                       MakeupCase { "ThresholdMinus0point05IsOff", -0.05f, 0.0f, false, 6.0f, true, 0.0f },
                       MakeupCase { "ThresholdZeroIsOff", 0.0f, 0.0f, true, 6.0f, true, 0.0f },
                       MakeupCase { "BypassedIsOff", -18.0f, 0.0f, true, 6.0f, false, 0.0f }),
    corvane::test::NameField {});

struct MixCase
{
    float mix;
    // The reduction is 7.5 dB (10 dB over at 4:1) and the makeup is 3 dB, so the wet gain is
    // 10^(-4.5/20) ≈ 0.596; a 50 % mix gives 0.5 * 0.596 + 0.5 ≈ 0.798.
    double expectedGain; // with 7.5 dB reduction and 3 dB makeup
};

class CompressorMix : public ::testing::TestWithParam<MixCase>
{
};

TEST_P (CompressorMix, BlendsCompressedAndDrySignal)
{
    const auto c = GetParam();
    constexpr double sr = 44100.0;
    Compressor comp;
    comp.prepare (sr, kMaxBlock);
    auto s = plain (-20.0f, 0.0f);
    s.makeupDb = 3.0f;
    s.mixPercent = c.mix;
    const auto in = alternating (sr, -10.0f, static_cast<int> (0.3 * sr));
    auto out = in;
    corvane::test::processInBlocks (runner (comp, s), out, nullptr, 441);
    // The meter is refreshed only through updateMeter; one call after the run is enough for the
    // check below.
    comp.updateMeter (441);
    EXPECT_NEAR (out.back() / in.back(), c.expectedGain, 2.0e-4);
    EXPECT_NEAR (comp.getMeterDb(), 7.5f, 2.0e-3f); // the meter shows the reduction whatever the mix
    // A 0 % mix must give back the dry signal exactly.
    if (c.mix == 0.0f)
    {
        EXPECT_EQ (out, in);
    }
}

INSTANTIATE_TEST_SUITE_P (Mixes, CompressorMix,
                          ::testing::Values (MixCase { 0.0f, 1.0 }, MixCase { 100.0f, std::pow (10.0, -4.5 / 20.0) },
                                             MixCase { 50.0f, 0.5 * std::pow (10.0, -4.5 / 20.0) + 0.5 },
                                             MixCase { 25.0f, 0.25 * std::pow (10.0, -4.5 / 20.0) + 0.75 }),
                          [] (const auto& row) { return corvane::test::labelled ("Mix", row.param.mix); });

TEST (CompressorState, ABlockStartingOffClearsTheEnvelopes)
{
    Compressor comp;
    comp.prepare (48000.0, kMaxBlock);
    auto s = plain (-30.0f, 0.0f);
    s.autoRelease = true;
    auto x = alternating (48000.0, -10.0f, 24000);
    // Half a second at 10 dB over with auto release lets both the fast and the slow envelope build
    // up before the switch-off.
    corvane::test::processInBlocks (runner (comp, s), x, nullptr, 256);
    ASSERT_GT (comp.getEnvelopeDb(), 10.0f);
    ASSERT_GT (comp.getSlowEnvelopeDb(), 5.0f);

    // Switched off, the gain returns to unity over 3 ms (144 samples) instead of jumping;
    // after that the samples pass untouched and the envelopes are cleared.
    s.enabled = false;
    auto fade = alternating (48000.0, -10.0f, 256);
    const auto fadeIn = fade;
    corvane::test::processInBlocks (runner (comp, s), fade, nullptr, 256);
    // The first faded sample must still be reduced by more than about 2 dB (factor 0.8).
    EXPECT_LT (std::abs (fade[0]), 0.8f * std::abs (fadeIn[0])) << "still compressed as the fade starts";
    // The gain ratio never decreases through the 144-sample fade, so the gain climbs back to unity
    // without dipping.
    for (size_t i = 1; i < 144; ++i)
        EXPECT_GE (std::abs (fade[i] / fadeIn[i]), std::abs (fade[i - 1] / fadeIn[i - 1])) << i;
    EXPECT_EQ (std::vector<float> (fade.begin() + 144, fade.end()), std::vector<float> (fadeIn.begin() + 144, fadeIn.end()));
    EXPECT_EQ (comp.getEnvelopeDb(), 0.0f);
    EXPECT_EQ (comp.getSlowEnvelopeDb(), 0.0f);

    // A further block after the fade must pass through untouched, which shows that nothing
    // restarts from the envelopes it held.
    auto y = alternating (48000.0, -10.0f, 256);
    const auto yIn = y;
    corvane::test::processInBlocks (runner (comp, s), y, nullptr, 256);
    EXPECT_EQ (y, yIn);
}

TEST (CompressorState, StereoLinkedDecisionFromTheLouderChannel)
{
    constexpr double sr = 48000.0;
    Compressor comp;
    comp.prepare (sr, kMaxBlock);
    const int n = static_cast<int> (0.3 * sr);
    auto left = alternating (sr, -10.0f, n);
    // The right channel is 40 dB quieter and alone would stay below threshold; the linked decision
    // from the louder left channel must apply the same 7.5 dB reduction to it.
    auto right = alternating (sr, -50.0f, n);
    const auto rightIn = right;
    corvane::test::processInBlocks (runner (comp, plain (-20.0f, 0.0f)), left, &right, 128);
    EXPECT_NEAR (gainDbAtEnd (rightIn, right), -7.5, 2.0e-3);
}

// ---------------------------------------------------------------------------------------------
// Time behaviour

namespace
{
/** Runs levelDb for `seconds` in small blocks, returning the envelope after each block. */
std::vector<float> envelopeTrace (Compressor& comp, const Compressor::Settings& s, double sr, float levelDb,
                                  double seconds, int block = 16)
{
    // Any level at or below -200 dB means silence, so the release tests can feed exact zeros; the
    // sample count is seconds * sr truncated.
    auto x = levelDb > -200.0f ? alternating (sr, levelDb, static_cast<int> (seconds * sr))
                               : std::vector<float> (static_cast<size_t> (seconds * sr), 0.0f);
    std::vector<float> trace;
    // Records the envelope once per block, so trace[i] is the value after i + 1 blocks.
    corvane::test::processInBlocks ([&] (float* const* ch, int nch, int n) {
        comp.process (ch, nch, n, s);
        trace.push_back (comp.getEnvelopeDb());
    }, x, nullptr, block);
    return trace;
}
} // namespace

TEST (CompressorTiming, AttackReachesOneMinusOneOverEAfterTheAttackTime)
{
    for (float attMs : { 1.0f, 10.0f, 30.0f })
    {
        constexpr double sr = 48000.0;
        Compressor comp;
        comp.prepare (sr, kMaxBlock);
        auto s = plain (-20.0f, 0.0f);
        s.attackMs = attMs;
        // With 1 ms blocks, the last trace entry falls exactly at the attack time.
        const int block = 48; // 1 ms
        const auto trace = envelopeTrace (comp, s, sr, -10.0f, attMs * 0.001, block);
        // At 10 dB over, the target is 7.5 dB, so after one time constant the envelope should be
        // near 7.5 * (1 - 1/e) ≈ 4.74 dB.
        EXPECT_NEAR (trace.back(), 7.5f * (1.0f - std::exp (-1.0f)), 0.1f) << attMs;
    }
}

TEST (CompressorTiming, ManualReleaseFallsToOneOverEAfterTheReleaseTime)
{
    for (float relMs : { 50.0f, 150.0f, 500.0f })
    {
        constexpr double sr = 96000.0;
        Compressor comp;
        comp.prepare (sr, kMaxBlock);
        auto s = plain (-20.0f, 0.0f);
        s.releaseMs = relMs;
        // 0.2 s at 10 dB over charges the envelope to about 7.5 dB before the release is measured.
        envelopeTrace (comp, s, sr, -10.0f, 0.2);
        const float start = comp.getEnvelopeDb();
        ASSERT_NEAR (start, 7.5f, 0.02f); // the detector's start-up transient may still linger with long releases
        // Silence for exactly relMs in 1 ms blocks (96 samples at 96 kHz).
        const auto trace = envelopeTrace (comp, s, sr, -300.0f, relMs * 0.001, 96);
        EXPECT_NEAR (trace.back(), start * std::exp (-1.0f), 0.005f) << relMs;
    }
}

TEST (CompressorTiming, AutoReleaseDropsFastToSixtyPercentOfTheSlowEnvelopeThenTails)
{
    constexpr double sr = 44100.0;
    Compressor comp;
    comp.prepare (sr, kMaxBlock);
    auto s = plain (-30.0f, 0.0f);
    s.autoRelease = true;
    // -30 + 13.33 ≈ -16.67 dB, which at the 0.75 slope of 4:1 gives exactly 10 dB of reduction.
    const float levelFor10dB = -30.0f + 10.0f / 0.75f;

    // The slow envelope rises towards the reduction with 0.5 s.
    envelopeTrace (comp, s, sr, levelFor10dB, 0.5);
    EXPECT_NEAR (comp.getEnvelopeDb(), 10.0f, 0.01f);
    // After 0.5 s the slow envelope should have covered 1 - 1/e of the way, about 6.32 dB.
    EXPECT_NEAR (comp.getSlowEnvelopeDb(), 10.0f * (1.0f - std::exp (-1.0f)), 0.25f);

    envelopeTrace (comp, s, sr, levelFor10dB, 6.0);
    ASSERT_NEAR (comp.getSlowEnvelopeDb(), 10.0f, 0.02f); // float state settles within a few ulps per step

    // Silence: a quick drop (90 ms) to 60 % of the slow envelope...
    envelopeTrace (comp, s, sr, -300.0f, 0.09);
    // After 90 ms of silence the fast envelope must already be below 8 dB, clearly down from the
    // 10 dB it held.
    EXPECT_LT (comp.getEnvelopeDb(), 8.0f);
    envelopeTrace (comp, s, sr, -300.0f, 0.41);
    const float slowAtHalfSecond = comp.getSlowEnvelopeDb();
    // The floor keeps moving down with the slow envelope, so the envelope trails it by ~90 ms.
    EXPECT_NEAR (comp.getEnvelopeDb(), 0.6f * slowAtHalfSecond, 0.2f);
    EXPECT_GT (comp.getEnvelopeDb(), 5.0f);
    EXPECT_LT (comp.getEnvelopeDb(), 6.0f);

    // ...then it rides the slow envelope, which falls towards it with 1.2 s: with the floor at
    // 60 %, the slow envelope decays as exp(-0.4 t / 1.2), never below the floor.
    const auto tail = envelopeTrace (comp, s, sr, -300.0f, 3.0, 441);
    // Over the 3 s tail, 0.4 * 3 / 1.2 = 1, so the slow envelope should fall by a factor of e.
    EXPECT_NEAR (comp.getSlowEnvelopeDb() / slowAtHalfSecond, std::exp (-1.0f), 0.02f);
    EXPECT_NEAR (comp.getEnvelopeDb(), 0.6f * comp.getSlowEnvelopeDb(), 0.08f);
    EXPECT_GE (comp.getEnvelopeDb(), 0.6f * comp.getSlowEnvelopeDb());
    // tail[100] is the value after 101 blocks of 441 samples, about 1.01 s into the tail.
    EXPECT_GT (tail[100], 2.5f); // a plain 90 ms release would be long gone after 1 s
}

TEST (CompressorDetector, LowFrequenciesDriveTheDetectorLess)
{
    constexpr double sr = 48000.0;
    const double c = detectorCoeff (sr);
    auto detectorGainDb = [&] (double f) {
        // std::polar gives z^-1 = e^{-jω} at frequency f; the next line evaluates the detector's
        // high-pass 1 - c / (1 - (1 - c) z^-1) there.
        const auto z1 = std::polar (1.0, -2.0 * pi * f / sr);
        return corvane::test::toDb (std::abs (1.0 - c / (1.0 - (1.0 - c) * z1)));
    };

    auto peakReduction = [&] (double f) {
        Compressor comp;
        comp.prepare (sr, kMaxBlock);
        auto s = plain (-30.0f, 0.0f);
        s.releaseMs = 500.0f; // the envelope holds the peaks
        // A one-second sine peaking at 10^(-6/20) ≈ 0.501, that is 24 dB above the -30 dB
        // threshold.
        auto x = corvane::test::makeSine (f, sr, static_cast<int> (sr), std::pow (10.0f, -6.0f / 20.0f));
        float peak = 0.0f;
        corvane::test::processInBlocks ([&] (float* const* ch, int nch, int n) {
            comp.process (ch, nch, n, s);
            peak = std::max (peak, comp.getEnvelopeDb());
        }, x, nullptr, 16);
        return static_cast<double> (peak);
    };

    const double at1k = peakReduction (1000.0), at50 = peakReduction (50.0), at100 = peakReduction (100.0);
    // The expected peak reduction is the 4:1 slope of 0.75 applied to 24 dB plus the detector's
    // gain at that frequency.
    EXPECT_NEAR (at1k, 0.75 * (24.0 + detectorGainDb (1000.0)), 0.15);
    EXPECT_NEAR (at50, 0.75 * (24.0 + detectorGainDb (50.0)), 0.15);
    EXPECT_NEAR (at100, 0.75 * (24.0 + detectorGainDb (100.0)), 0.15);
    EXPECT_LT (at50, at1k - 4.0); // about 7 dB less drive at 50 Hz
}

TEST (CompressorMeter, HoldsPeaksAndFalls60dBPerSecond)
{
    constexpr double sr = 48000.0;
    constexpr int block = 480; // 10 ms
    Compressor comp;
    comp.prepare (sr, kMaxBlock);
    auto on = plain (-20.0f, 0.0f);
    auto x = alternating (sr, -10.0f, static_cast<int> (0.2 * sr));
    corvane::test::processInBlocks ([&] (float* const* ch, int nch, int n) {
        comp.process (ch, nch, n, on);
        comp.updateMeter (n);
    }, x, nullptr, block);
    // 10 dB over at 4:1 gives 7.5 dB; 0.2 s in 10 ms blocks is long enough for the meter to show
    // it.
    ASSERT_NEAR (comp.getMeterDb(), 7.5f, 2.0e-3f);

    // Compressor off: the block's reduction is 0 and the meter falls 0.6 dB per 10 ms block.
    auto off = on;
    // A threshold of 0 dB switches the compressor off, so each block's reduction is zero and only
    // the meter's fall is measured.
    off.thresholdDb = 0.0f;
    std::vector<float> meter;
    auto y = alternating (sr, -10.0f, 20 * block);
    corvane::test::processInBlocks ([&] (float* const* ch, int nch, int n) {
        comp.process (ch, nch, n, off);
        comp.updateMeter (n);
        meter.push_back (comp.getMeterDb());
    }, y, nullptr, block);
    for (size_t i = 0; i < 12; ++i)
        EXPECT_NEAR (meter[i], std::max (0.0f, 7.5f - 0.6f * static_cast<float> (i + 1)), 1.0e-3f) << i;
    // 7.5 / 0.6 = 12.5 blocks, so the meter is back at 0 well before the 20th and last block.
    EXPECT_EQ (meter.back(), 0.0f);

    // Global bypass zeroes it at once.
    x = alternating (sr, -10.0f, static_cast<int> (0.2 * sr));
    corvane::test::processInBlocks ([&] (float* const* ch, int nch, int n) {
        comp.process (ch, nch, n, on);
        comp.updateMeter (n);
    }, x, nullptr, block);
    ASSERT_GT (comp.getMeterDb(), 7.0f);
    // resetMeter drops the held peak immediately instead of letting it fall at 60 dB per second.
    comp.resetMeter();
    EXPECT_EQ (comp.getMeterDb(), 0.0f);
    comp.updateMeter (block); // nothing processed since: no stale peak comes back
    EXPECT_EQ (comp.getMeterDb(), 0.0f);
}
