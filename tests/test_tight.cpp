/*
 * Tests a stage that cuts a band around bandHz by a soft-knee 4:1 amount once the level passes a
 * threshold set by "amount", up to at most "rangeDb". The tests first check the static gain curve
 * through targetReductionDb. They then drive whole stages with sine tones to check the steady cut,
 * the bypass cases and the level meter. They also check the attack and release times, the cut's
 * frequency response against a Q 1.1 band-pass, both as designed and in the analogue domain, and
 * that one detector decision is applied to both stereo channels.
 */
#include "dsp/TightStage.h"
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
using vesk::TightStage;

namespace
{
/** Analogue band-pass with Q 1.1 and 0 dB peak at normalised frequency x. */
std::complex<double> analogueBandPass (double x)
{
    const std::complex<double> s { 0.0, x };
    // At x = 1 the denominator is j/1.1, so the ratio is exactly 1: the 0 dB peak sits at the
    // centre.
    return (s / 1.1) / (s * s + s / 1.1 + 1.0);
}

float dbToLinear (float db)
{
    // Amplitude from decibels, e.g. -20 dB gives 0.1.
    return std::pow (10.0f, db / 20.0f);
}
} // namespace

// ---------------------------------------------------------------------------------------------
// Gain computer

struct KneeCase
{
    float levelOverThreshold; // L + tight
    // Range cap in dB: no cut exceeds it, and 0 means no cut at all.
    float tightr;
    float expectedDb;
};

class TightKnee : public ::testing::TestWithParam<KneeCase>
{
};

TEST_P (TightKnee, SoftKneeFourToOneCappedByRange)
{
    const auto c = GetParam();
    // Moving the level and the threshold setting together must give the same cut, so the curve
    // depends only on how far the level is above -tight.
    for (float tight : { 6.0f, 24.0f, 48.0f })
        EXPECT_NEAR (TightStage::targetReductionDb (c.levelOverThreshold - tight, tight, c.tightr), c.expectedDb, 1.0e-4f)
            << "over " << c.levelOverThreshold << " tight " << tight;
}

// The knee spans -3 to +3 dB around the threshold; inside it the cut is 0.75 (over + 3)^2 / 12,
// above it 2.25 + 0.75 (over - 3), e.g. 20 gives 15 before the 12 dB cap.
INSTANTIATE_TEST_SUITE_P (Curve, TightKnee,
                          ::testing::Values (KneeCase { -20.0f, 12.0f, 0.0f }, KneeCase { -3.0f, 12.0f, 0.0f },
                                             KneeCase { -1.0f, 12.0f, 0.25f },   // 0.75 * 2^2 / 12
                                             KneeCase { 0.0f, 12.0f, 0.5625f },  // 0.75 * 3^2 / 12
                                             KneeCase { 3.0f, 12.0f, 2.25f },    // knee top
                                             KneeCase { 6.0f, 12.0f, 4.5f },     // 4:1 above the knee
                                             KneeCase { 20.0f, 12.0f, 12.0f },   // capped
                                             KneeCase { 20.0f, 6.0f, 6.0f }, KneeCase { 3.0f, 1.0f, 1.0f },
                                             KneeCase { 10.0f, 0.0f, 0.0f }),
                          [] (const auto& row)
                          {
                              using namespace corvane::test;
                              return joinedName ({ labelled ("Over", row.param.levelOverThreshold), labelled ("Range", row.param.tightr) });
                          });

// ---------------------------------------------------------------------------------------------
// Steady tones at the band centre

namespace
{
struct SteadyResult
{
    std::vector<float> input, output;
    float lastBlockReduction = 0.0f, lastBlockLevel = 0.0f;
};

SteadyResult runSteady (double sr, const TightStage::Settings& s, float amplitude, double seconds)
{
    // Runs a fresh stage over a tone at the band centre, in 256-sample blocks on a copy of the
    // input, and keeps both signals plus the meters of the last block.
    TightStage stage;
    stage.prepare (sr, kMaxBlock);
    SteadyResult r;
    r.input = corvane::test::makeSine (s.bandHz, sr, static_cast<int> (seconds * sr), amplitude);
    r.output = r.input;
    corvane::test::processInBlocks (runner (stage, s), r.output, nullptr, 256);
    r.lastBlockReduction = stage.getBlockReductionDb();
    r.lastBlockLevel = stage.getBlockLevel();
    return r;
}
} // namespace

TEST (TightSteady, NoCutAtOrBelowTheKneeStart)
{
    TightStage::Settings s;
    // Amount 30 puts the threshold at -30 dB, so the knee starts at -33 dB and neither tone
    // reaches past it.
    s.amount = 30.0f;
    s.rangeDb = 12.0f;
    // The peak envelope never exceeds the amplitude, so L <= -tight - 3 everywhere.
    for (float levelDb : { -33.0f, -40.0f })
    {
        const auto r = runSteady (48000.0, s, dbToLinear (levelDb), 1.0);
        // Exact equality: below the knee the stage must pass samples untouched, not merely close
        // to them.
        EXPECT_EQ (r.output, r.input) << levelDb;
        EXPECT_EQ (r.lastBlockReduction, 0.0f);
        EXPECT_GT (r.lastBlockLevel, 0.0f); // the meter still moves
    }
}

TEST (TightSteady, KneeTopCutFollowsTheDetectorLevel)
{
    // The peak envelope of a sine rides a little below its amplitude, so aim the tone slightly
    // high and check that the smoothed cut stays inside the knee targets of the envelope's range.
    constexpr double sr = 48000.0;
    TightStage stage;
    stage.prepare (sr, kMaxBlock);
    TightStage::Settings s;
    // Threshold -20 dB; a tone at -15.8 dB gives an envelope near -17 dB, the knee top, whose
    // target is 2.25 dB.
    s.amount = 20.0f;
    s.rangeDb = 12.0f;
    s.bandHz = 300.0f;
    auto signal = corvane::test::makeSine (s.bandHz, sr, static_cast<int> (sr), dbToLinear (-20.0f + 4.2f));
    corvane::test::processInBlocks (runner (stage, s), signal, nullptr, 256);

    float lowestLevel = 1000.0f, highestLevel = -1000.0f, lowestCut = 1000.0f, highestCut = -1000.0f;
    auto tail = corvane::test::makeSine (s.bandHz, sr, 480, dbToLinear (-20.0f + 4.2f), 2.0 * pi * 300.0);
    // Ten more milliseconds, one sample per call, recording the extremes of the envelope in dB and
    // of the current cut after every sample.
    corvane::test::processInBlocks ([&] (float* const* ch, int nch, int n) {
        stage.process (ch, nch, n, s);
        const float level = 20.0f * std::log10 (stage.getEnvelope());
        lowestLevel = std::min (lowestLevel, level);
        highestLevel = std::max (highestLevel, level);
        lowestCut = std::min (lowestCut, stage.getReductionDb());
        highestCut = std::max (highestCut, stage.getReductionDb());
    }, tail, nullptr, 1);

    EXPECT_NEAR (lowestLevel, -17.0f, 1.0f); // the detector level sits around -tight + 3
    EXPECT_NEAR (highestLevel, -17.0f, 1.0f);
    // The target rises with level, so a cut bounded by the targets at the envelope's extremes
    // stayed on the knee curve.
    EXPECT_GE (lowestCut, TightStage::targetReductionDb (lowestLevel, s.amount, s.rangeDb) - 1.0e-4f);
    EXPECT_LE (highestCut, TightStage::targetReductionDb (highestLevel, s.amount, s.rangeDb) + 1.0e-4f);
    EXPECT_NEAR (0.5f * (lowestCut + highestCut), 2.25f, 0.5f);
}

TEST (TightSteady, FarAboveTheThresholdTheCutApproachesTheRange)
{
    for (float range : { 3.0f, 6.0f, 12.0f })
    {
        TightStage::Settings s;
        // Threshold -40 dB; a 0.5 tone is about 34 dB over it, far past where the 4:1 slope
        // reaches any of these ranges.
        s.amount = 40.0f;
        s.rangeDb = range;
        s.bandHz = 160.0f;
        constexpr double sr = 44100.0;
        const auto r = runSteady (sr, s, 0.5f, 1.0);
        EXPECT_NEAR (r.lastBlockReduction, range, 1.0e-3f);

        // At the centre the band is the whole signal: the tone comes out `range` dB lower.
        const int tail = static_cast<int> (sr * 0.5);
        // Only the last 0.5 s, after the cut has settled; at the centre H = 1 + k equals
        // 10^(-range/20), so the whole tone drops by the range.
        const double ratio = corvane::test::rms (r.output.data() + r.output.size() - tail, tail)
                             / corvane::test::rms (r.input.data() + r.input.size() - tail, tail);
        EXPECT_NEAR (corvane::test::toDb (ratio), -range, 0.05) << range;
    }
}

TEST (TightSteady, OffOrTinyAmountNeverCutsButMeters)
{
    struct Case
    {
        float amount;
        bool enabled;
    };
    // An amount of 0.05 or 0, or a disabled stage, must leave the audio bit-identical while the
    // level meter still reads the tone.
    for (const auto c : { Case { 0.05f, true }, Case { 0.0f, true }, Case { 40.0f, false } })
    {
        TightStage::Settings s;
        s.amount = c.amount;
        s.enabled = c.enabled;
        const auto r = runSteady (48000.0, s, 0.5f, 0.5);
        EXPECT_EQ (r.output, r.input);
        EXPECT_EQ (r.lastBlockReduction, 0.0f);
        // A 0.5 tone is about -6 dB, which the -48 to 0 dB meter maps to about 0.875.
        EXPECT_GT (r.lastBlockLevel, 0.8f);
    }
}

TEST (TightMeter, LevelMeterMapsMinus48To0dBOntoZeroToOne)
{
    TightStage::Settings s;
    s.bandHz = 300.0f;
    // Silence and -60 dB both lie under -48 dB and clamp to 0; -24 dB maps to (-24 + 48) / 48 =
    // 0.5, -12 dB to 0.75, and an amplitude of 4, about +12 dB, clamps to 1.
    EXPECT_EQ (runSteady (48000.0, s, 0.0f, 0.2).lastBlockLevel, 0.0f);
    EXPECT_EQ (runSteady (48000.0, s, dbToLinear (-60.0f), 0.5).lastBlockLevel, 0.0f);
    EXPECT_NEAR (runSteady (48000.0, s, dbToLinear (-24.0f), 0.5).lastBlockLevel, 0.5f, 0.02f);
    EXPECT_NEAR (runSteady (48000.0, s, dbToLinear (-12.0f), 0.5).lastBlockLevel, 0.75f, 0.02f);
    EXPECT_EQ (runSteady (48000.0, s, 4.0f, 0.5).lastBlockLevel, 1.0f);
}

TEST (TightDynamics, SwitchingOffFadesTheCutWith80ms)
{
    constexpr double sr = 48000.0;
    TightStage stage;
    stage.prepare (sr, kMaxBlock);
    TightStage::Settings s;
    s.amount = 40.0f;
    s.rangeDb = 10.0f;
    auto signal = corvane::test::makeSine (s.bandHz, sr, static_cast<int> (sr), 0.5f);
    corvane::test::processInBlocks (runner (stage, s), signal, nullptr, 480);
    // A second of a 0.5 tone at the default centre pins the cut at the 10 dB range.
    ASSERT_NEAR (stage.getReductionDb(), 10.0f, 1.0e-3f);

    s.enabled = false;
    auto tail = corvane::test::makeSine (s.bandHz, sr, static_cast<int> (0.08 * sr), 0.5f);
    corvane::test::processInBlocks (runner (stage, s), tail, nullptr, 480);
    // 80 ms is one release time constant: 3840 samples, eight blocks of 480, leave 10 e^-1, about
    // 3.68 dB.
    EXPECT_NEAR (stage.getReductionDb(), 10.0f * std::exp (-1.0f), 0.01f);
    EXPECT_GT (stage.getBlockReductionDb(), 3.0f); // still cutting while it fades
    // The fading cut still shapes the audio after switching off, so the output differs from a
    // fresh copy of the same sine.
    EXPECT_NE (tail, corvane::test::makeSine (s.bandHz, sr, static_cast<int> (0.08 * sr), 0.5f));
}

TEST (TightDynamics, ReductionAttacksWith3ms)
{
    constexpr double sr = 96000.0;
    TightStage stage;
    stage.prepare (sr, kMaxBlock);
    TightStage::Settings s;
    s.amount = 48.0f;
    s.rangeDb = 12.0f;
    // Very loud: the wanted cut is pinned at the range from the first few samples on.
    auto signal = corvane::test::makeSine (s.bandHz, sr, static_cast<int> (0.003 * sr), 4.0f, pi / 2.0);
    corvane::test::processInBlocks (runner (stage, s), signal, nullptr, 64);
    // After one 3 ms attack time constant the cut reaches 12 (1 - e^-1), about 7.59 dB.
    EXPECT_NEAR (stage.getReductionDb(), 12.0f * (1.0f - std::exp (-1.0f)), 0.4f);
}

// ---------------------------------------------------------------------------------------------
// Frequency response of the cut: with the cut pinned at "tightr" by a loud pilot tone at the centre,
// the stage is linear, H = 1 + k * bandpass, k = 10^(-tightr/20) - 1. A quiet probe measures it.

struct BandCase
{
    double sampleRate;
    float tightf;
};

class TightBandResponse : public ::testing::TestWithParam<BandCase>
{
};

TEST_P (TightBandResponse, CutFollowsTheDesignedAndAnalogueBandPass)
{
    const auto [sr, fc] = GetParam();
    constexpr float range = 12.0f;
    // For 12 dB, k = 0.251 - 1, about -0.749; at the centre the band-pass is 1, so H = 0.251,
    // which is -12 dB.
    const double k = std::pow (10.0, -range / 20.0) - 1.0;
    // Very low centres at high rates put the poles so close to z = 1 that the float coefficients
    // shift the band visibly (under 0.1 dB on this notch).
    const double designTolerance = fc / sr < 0.002 ? 0.1 : 0.01;

    TightStage::Settings s;
    s.amount = 48.0f;
    s.rangeDb = range;
    s.bandHz = fc;

    for (double ratio : { 0.25, 0.5, 0.7, 1.5, 2.0, 4.0, 16.0 })
    {
        const double f = std::round (fc * ratio);
        if (f >= sr / 2.0)
            continue;

        TightStage stage;
        stage.prepare (sr, kMaxBlock);
        const auto settle = static_cast<int> (sr * 0.5), measure = static_cast<int> (sr); // 1 s: integer-Hz tones are orthogonal
        const auto pilot = corvane::test::makeSine (fc, sr, settle + measure, 0.5f);
        // At 0.01, about -40 dB, the probe is too quiet to move the detector, which the 0.5 pilot
        // drives.
        const auto probe = corvane::test::makeSine (f, sr, settle + measure, 0.01f, 0.3);
        std::vector<float> signal (pilot.size());
        for (size_t i = 0; i < signal.size(); ++i)
            signal[i] = pilot[i] + probe[i];
        corvane::test::processInBlocks (runner (stage, s), signal, nullptr, 512);
        // Only a cut pinned at the range makes the stage linear; otherwise the probe's gain would
        // not match H.
        ASSERT_NEAR (stage.getReductionDb(), range, 1.0e-3f);

        const auto out = corvane::test::dftAt (signal.data() + settle, measure, f, sr);
        const auto in = corvane::test::dftAt (probe.data() + settle, measure, f, sr);
        // Output over input in the probe's bin is the gain the stage gave the probe alone, since
        // the pilot's bin is orthogonal.
        const double measured = corvane::test::toDb (std::abs (out / in));

        const auto& coeffs = stage.getBandPassCoeffs();
        const double designed = corvane::test::toDb (std::abs (1.0 + k * corvane::test::biquadResponse (coeffs, f, sr)));
        // Bilinear prewarp at the centre: the digital f maps to this analogue frequency relative
        // to fc.
        const double x = std::tan (pi * f / sr) / std::tan (pi * fc / sr);
        const double analogue = corvane::test::toDb (std::abs (1.0 + k * analogueBandPass (x)));

        EXPECT_NEAR (measured, designed, 0.01) << "sr " << sr << " f " << f;
        EXPECT_NEAR (designed, analogue, designTolerance) << "sr " << sr << " f " << f;
        // Below a twentieth of the rate the warp is small, so the unwarped ratio f / fc must agree
        // within another 0.04 dB.
        if (f < sr / 20.0)
        {
            EXPECT_NEAR (designed, corvane::test::toDb (std::abs (1.0 + k * analogueBandPass (f / fc))),
                         designTolerance + 0.04) << f;
        }
    }
}

TEST_P (TightBandResponse, BandPassPeaksAt0dBOnTheCentre)
{
    const auto [sr, fc] = GetParam();
    TightStage stage;
    stage.prepare (sr, kMaxBlock);
    TightStage::Settings s;
    s.bandHz = fc;
    std::vector<float> block (64, 0.0f);
    // One silent 64-sample block, through a one-channel pointer array, is enough for the stage to
    // design its coefficients for fc.
    runner (stage, s) (std::vector<float*> { block.data() }.data(), 1, 64);
    EXPECT_EQ (stage.getFreqDesigned(), fc);
    const auto& c = stage.getBandPassCoeffs();
    const bool extreme = fc / sr < 0.002; // float coefficients, see above
    EXPECT_NEAR (corvane::test::biquadMagnitudeDb (c, fc, sr), 0.0, extreme ? 1.0e-3 : 1.0e-4);
    // Q 1.1: the -3 dB points sit fc * (sqrt(1 + 1/(4 Q^2)) -+ 1/(2Q)) apart in the analogue domain.
    const double half = 1.0 / (2.0 * 1.1);
    // With half about 0.4545 this is about 1.553 times fc in the analogue domain; the next line
    // maps it to digital through the inverse prewarp.
    const double upper = std::sqrt (1.0 + half * half) + half;
    const double fUpper = sr / pi * std::atan (upper * std::tan (pi * fc / sr));
    // -3.0103 dB is half power, 10 log10(0.5).
    EXPECT_NEAR (corvane::test::biquadMagnitudeDb (c, fUpper, sr), -3.0103, extreme ? 0.05 : 0.01);
}

INSTANTIATE_TEST_SUITE_P (Rates, TightBandResponse,
                          ::testing::Values (BandCase { 44100.0, 160.0f }, BandCase { 44100.0, 80.0f },
                                             BandCase { 48000.0, 300.0f }, BandCase { 96000.0, 120.0f },
                                             BandCase { 192000.0, 80.0f }, BandCase { 192000.0, 300.0f },
                                             BandCase { 22050.0, 300.0f }),
                          [] (const auto& row)
                          {
                              using namespace corvane::test;
                              return joinedName ({ labelled ("Rate", row.param.sampleRate), labelled ("Freq", row.param.tightf) });
                          });

TEST (TightStereo, OneDecisionAppliedToBothChannels)
{
    // Loud band on the left only: the right channel's band is cut by the same amount.
    constexpr double sr = 48000.0;
    TightStage stage;
    stage.prepare (sr, kMaxBlock);
    TightStage::Settings s;
    s.amount = 40.0f;
    s.rangeDb = 6.0f;
    const int n = static_cast<int> (sr);
    auto left = corvane::test::makeSine (s.bandHz, sr, n, 0.5f);
    // 0.001 is -60 dB, 20 dB under the -40 dB threshold, so any cut on the right must come from
    // the left channel's level.
    auto right = corvane::test::makeSine (s.bandHz, sr, n, 0.001f); // far below the threshold alone
    const auto rightIn = right;
    corvane::test::processInBlocks (runner (stage, s), left, &right, 256);
    const int tail = n / 2;
    // Measured over the last half second, once the cut has settled.
    const double ratio = corvane::test::rms (right.data() + n - tail, tail) / corvane::test::rms (rightIn.data() + n - tail, tail);
    EXPECT_NEAR (corvane::test::toDb (ratio), -6.0, 0.05);
}
