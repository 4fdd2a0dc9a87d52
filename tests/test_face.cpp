#include "dsp/FaceStage.h"
#include "dsp/ScopeBuffers.h"
#include "support/FaceTestUtils.h"
#include "support/TestNames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace ft = corvane::test::face;
using ft::TestAudio;
using vesk::FaceSettings;

namespace
{

FaceSettings faceSettings (float drive, float facelo = 30.0f, float facehi = 20000.0f, bool chainBypassed = false,
                           bool enabled = true)
{
    FaceSettings s;
    s.driveDb = drive;
    s.enabled = enabled;
    s.lowCutHz = facelo;
    s.highCutHz = facehi;
    s.chainBypassed = chainBypassed;
    return s;
}

/** The stage plus the scope rings, driven the way the processor drives them: the input tap
    zeroes the harmonics ring for the block, the stage runs, the write position advances. */
struct FaceRig
{
    FaceRig (double sampleRate, int maxBlock, int startPos = 0)
    {
        stage->prepare (sampleRate, maxBlock);
        scope->writePos = startPos;
    }

    void run (TestAudio& audio, const FaceSettings& s, const std::vector<int>& blocks = { 512 })
    {
        ft::processInBlocks (audio, blocks, [&] (float* const* ch, int nch, int, int len) {
            const int wp = scope->writePos.load();
            for (int i = 0; i < len; ++i)
                scope->face[static_cast<size_t> ((wp + i) & vesk::ScopeBuffers::mask)] = 0.0f;
            stage->process (ch, nch, len, s, scope->harmonicsMonitor(), wp);
            scope->writePos = (wp + len) & vesk::ScopeBuffers::mask;
        });
    }

    std::unique_ptr<vesk::FaceStage> stage = std::make_unique<vesk::FaceStage>();
    std::unique_ptr<vesk::ScopeBuffers> scope = std::make_unique<vesk::ScopeBuffers>();
};

TestAudio stereoMaterial (double sampleRate, int numSamples)
{
    TestAudio audio (2, numSamples);
    const auto low = ft::makeSine (55.0, sampleRate, numSamples, 0.4f);
    const auto mid = ft::makeSine (1234.0, sampleRate, numSamples, 0.2f, 0.3);
    const auto noise = ft::makeNoise (numSamples, 0.1f, 7);
    const auto noise2 = ft::makeNoise (numSamples, 0.1f, 8);
    for (size_t i = 0; i < static_cast<size_t> (numSamples); ++i)
    {
        audio.data[0][i] = low[i] + mid[i] + noise[i];
        audio.data[1][i] = 0.7f * low[i] - mid[i] + noise2[i];
    }
    return audio;
}

/** Impulse response of two Linkwitz-Riley all-passes (200 Hz and the upper crossover),
    i.e. what an ideal three-band split sums back to. */
std::vector<float> crossoverAllPass (double sampleRate, std::vector<float> x)
{
    for (const double f : { 200.0, std::min (0.45 * sampleRate, 4000.0) })
    {
        const auto lp = vesk::BiquadCoeffs::lowPass (f, sampleRate, 1.41421356);
        const auto hp = vesk::BiquadCoeffs::highPass (f, sampleRate, 1.41421356);
        vesk::BiquadState l1, l2, h1, h2;
        for (auto& v : x)
            v = l2.process (lp, l1.process (lp, v)) + h2.process (hp, h1.process (hp, v));
    }
    return x;
}

} // namespace

//==============================================================================
class FaceLatency : public ::testing::TestWithParam<double>
{
};

TEST_P (FaceLatency, ImpulseThroughUnsaturatedPathArrivesAfterExactlyTheLatency)
{
    const double sampleRate = GetParam();
    FaceRig rig (sampleRate, 512);
    const int latency = rig.stage->latencySamples();
    ASSERT_GT (latency, 0);

    // A smooth click (Gaussian, sigma 2 samples): all its energy lies well inside the band the
    // resampling filters pass flat, so it must come back whole.
    constexpr int impulseAt = 300;
    constexpr int length = 4096;
    std::vector<float> click (static_cast<size_t> (length), 0.0f);
    for (int i = impulseAt - 20; i <= impulseAt + 20; ++i)
        click[static_cast<size_t> (i)] = static_cast<float> (std::exp (-0.125 * (i - impulseAt) * (i - impulseAt)));
    TestAudio audio (2, length);
    for (size_t i = 0; i < click.size(); ++i)
    {
        audio.data[0][i] = click[i];
        audio.data[1][i] = -0.5f * click[i];
    }
    const double clickEnergy = ft::energy (click);
    const auto inputEnergy = std::vector<double> { clickEnergy, 0.25 * clickEnergy };

    // Global bypass: split and resampling stay, saturation is skipped, so the path is linear.
    rig.run (audio, faceSettings (12.0f, 30.0f, 20000.0f, true));

    // The three bands sum to the two crossovers' all-passes (low + high of each Linkwitz-Riley pair),
    // which smear the click over a few samples: match the output against that, not a bare peak.
    const auto allPass = crossoverAllPass (sampleRate, click);

    for (int c = 0; c < 2; ++c)
    {
        const auto& out = audio.channel (c);
        const float sign = c == 0 ? 1.0f : -0.5f;

        int bestLag = -1;
        double bestCorrelation = -1.0;
        for (int lag = 0; lag < 200; ++lag)
        {
            double dot = 0.0, outEnergy = 0.0, refEnergy = 0.0;
            for (int i = 0; i + lag < length; ++i)
            {
                const double r = sign * allPass[static_cast<size_t> (i)];
                const double o = out[static_cast<size_t> (i + lag)];
                dot += r * o;
                outEnergy += o * o;
                refEnergy += r * r;
            }
            const double correlation = dot / std::sqrt (outEnergy * refEnergy + 1.0e-30);
            if (correlation > bestCorrelation)
            {
                bestCorrelation = correlation;
                bestLag = lag;
            }
        }
        EXPECT_EQ (bestLag, latency) << "channel " << c;
        EXPECT_GT (bestCorrelation, 0.999) << "channel " << c;
        EXPECT_EQ (ft::indexOfMaxAbs (out), ft::indexOfMaxAbs (allPass) + latency) << "channel " << c;

        // The crossover sums to an all-pass and the resampling filters are flat in the passband,
        // so almost all of the impulse's energy comes back.
        const double ratio = ft::energy (out) / inputEnergy[static_cast<size_t> (c)];
        EXPECT_NEAR (ratio, 1.0, 0.01) << "channel " << c;
        // Nothing arrives before the click.
        EXPECT_LT (ft::rms (out, 0, impulseAt - 20), 1.0e-7);
    }
}

INSTANTIATE_TEST_SUITE_P (Rates, FaceLatency, ::testing::Values (44100.0, 48000.0, 96000.0),
                          [] (const auto& row) { return corvane::test::labelled ("Rate", row.param); });

//==============================================================================
TEST (FaceStage, ChunkingByCapacityDoesNotChangeTheOutput)
{
    constexpr double sampleRate = 48000.0;
    constexpr int length = 4096;
    const auto settings = faceSettings (18.0f, 120.0f, 6000.0f);

    TestAudio whole = stereoMaterial (sampleRate, length);
    TestAudio chunked = whole;

    FaceRig big (sampleRate, length);
    FaceRig small (sampleRate, 16);
    big.scope->viewers = 1;
    small.scope->viewers = 1;

    big.run (whole, settings, { length });
    // Uneven host blocks, most of them longer than the 16-sample capacity.
    small.run (chunked, settings, { 100, 7, 513, 16, 1000, 33 });

    for (int c = 0; c < 2; ++c)
        EXPECT_LT (ft::maxAbsDifference (whole.channel (c), chunked.channel (c)), 2.0e-5f) << c;

    float ringDiff = 0.0f;
    for (size_t i = 0; i < static_cast<size_t> (length); ++i)
        ringDiff = std::max (ringDiff, std::abs (big.scope->face[i] - small.scope->face[i]));
    EXPECT_LT (ringDiff, 2.0e-5f);
    EXPECT_GT (ft::rms (whole.channel (0)), 0.1); // the stage really produced audio
}

//==============================================================================
TEST (FaceStage, OversamplingKeepsAliasesFarBelowTheHarmonics)
{
    constexpr double sampleRate = 48000.0;
    constexpr double tone = 7000.0;
    constexpr int order = 14;
    constexpr int length = 48000;

    TestAudio audio (1, length);
    audio.channel (0) = ft::makeSine (tone, sampleRate, length, 0.5f);
    FaceRig rig (sampleRate, 512);
    rig.run (audio, faceSettings (24.0f));

    const auto db = ft::spectrumDb (audio.channel (0), length - (1 << order), order);
    const double binHz = sampleRate / (1 << order);
    const int guardBins = 40; // well beyond the window's main lobe

    double largestHarmonic = -400.0, largestAlias = -400.0;
    for (size_t k = 0; k < db.size(); ++k)
    {
        const double f = static_cast<double> (k) * binHz;
        const double nearestHarmonic = std::round (f / tone) * tone;
        const bool nearHarmonic = std::abs (f - nearestHarmonic) < guardBins * binHz; // includes DC
        if (nearHarmonic)
        {
            if (nearestHarmonic > 0.0)
                largestHarmonic = std::max (largestHarmonic, db[k]);
        }
        else
        {
            largestAlias = std::max (largestAlias, db[k]);
        }
    }

    // Measured: largest harmonic +13.4 dB, largest alias -77.5 dB (91 dB apart). The same clipper
    // run at the base rate leaves its folded harmonics only 28 dB below.
    EXPECT_GT (largestHarmonic, 0.0);
    EXPECT_GT (largestHarmonic - largestAlias, 70.0);
}

//==============================================================================
TEST (FaceStage, ClipperIsSofterOnPositivePeaksThanOnNegativeOnes)
{
    constexpr double sampleRate = 48000.0;
    constexpr int length = 48000;
    TestAudio audio (1, length);
    // 40 Hz sits in the low band; at +24 dB the clipper is deep in saturation.
    audio.channel (0) = ft::makeSine (40.0, sampleRate, length, 2.0f);

    FaceRig rig (sampleRate, 512);
    rig.run (audio, faceSettings (24.0f));

    const auto& out = audio.channel (0);
    const auto settled = out.begin() + length / 2;
    const float highest = *std::max_element (settled, out.end());
    const float lowest = *std::min_element (settled, out.end());

    EXPECT_NEAR (highest, 4.0f / 0.7f, 0.15f);
    EXPECT_NEAR (lowest, -4.0f / 1.5f, 0.15f);
}

//==============================================================================
namespace
{
struct CutCase
{
    float facelo, facehi;
    bool changesOutput;
};
} // namespace

class FaceCutSwitching : public ::testing::TestWithParam<CutCase>
{
};

TEST_P (FaceCutSwitching, CutsSwitchOnJustPastTheirEndStops)
{
    const auto cut = GetParam();
    constexpr double sampleRate = 48000.0;
    constexpr int length = 8192;

    TestAudio reference = stereoMaterial (sampleRate, length);
    TestAudio tested = reference;

    FaceRig a (sampleRate, 512), b (sampleRate, 512);
    a.run (reference, faceSettings (15.0f, 30.0f, 20000.0f));
    b.run (tested, faceSettings (15.0f, cut.facelo, cut.facehi));

    const float diff = ft::maxAbsDifference (reference.channel (0), tested.channel (0));
    if (cut.changesOutput)
        EXPECT_GT (diff, 1.0e-3f);
    else
        EXPECT_EQ (diff, 0.0f);
}

INSTANTIATE_TEST_SUITE_P (EndStops, FaceCutSwitching,
                          ::testing::Values (CutCase { 31.0f, 20000.0f, false }, CutCase { 32.0f, 20000.0f, true },
                                             CutCase { 30.0f, 19900.0f, false }, CutCase { 30.0f, 19890.0f, true }),
                          [] (const auto& row)
                          {
                              using namespace corvane::test;
                              return joinedName ({ labelled ("LowCut", row.param.facelo), labelled ("HighCut", row.param.facehi) });
                          });

//==============================================================================
struct MonitorCase
{
    int viewers;
    bool chainBypassed;
    bool writesRing;
};

class FaceMonitor : public ::testing::TestWithParam<MonitorCase>
{
};

TEST_P (FaceMonitor, HarmonicsRingIsWrittenOnlyForAnOpenViewWithoutBypass)
{
    const auto mc = GetParam();
    constexpr double sampleRate = 48000.0;
    constexpr int startPos = 7000; // the block wraps around the end of the ring
    constexpr int length = 2048;
    const auto settings = faceSettings (20.0f, 30.0f, 20000.0f, mc.chainBypassed);

    TestAudio audio = stereoMaterial (sampleRate, length);
    TestAudio linear = audio;

    FaceRig rig (sampleRate, 256, startPos);
    rig.scope->viewers = mc.viewers;
    rig.run (audio, settings);

    if (! mc.writesRing)
    {
        for (auto v : rig.scope->face)
            ASSERT_EQ (v, 0.0f);
        return;
    }

    // The same audio through the unsaturated path: what the clipper added is the difference.
    FaceRig plain (sampleRate, 256);
    plain.run (linear, faceSettings (20.0f, 30.0f, 20000.0f, true));
    const float drive = std::pow (10.0f, 20.0f / 20.0f);

    double errorSum = 0.0, signalSum = 0.0;
    for (int i = 0; i < length; ++i)
    {
        const auto n = static_cast<size_t> (i);
        const float added = 0.5f * ((audio.data[0][n] - drive * linear.data[0][n])
                                    + (audio.data[1][n] - drive * linear.data[1][n]));
        const float ring = rig.scope->face[static_cast<size_t> ((startPos + i) & vesk::ScopeBuffers::mask)];
        errorSum += double (ring - added) * (ring - added);
        signalSum += double (added) * added;
    }
    ASSERT_GT (signalSum, 1.0);
    EXPECT_LT (std::sqrt (errorSum / signalSum), 1.0e-3);

    // Ring slots outside the block stay untouched.
    for (int i = length; i < vesk::ScopeBuffers::size; ++i)
        ASSERT_EQ (rig.scope->face[static_cast<size_t> ((startPos + i) & vesk::ScopeBuffers::mask)], 0.0f);
}

INSTANTIATE_TEST_SUITE_P (Cases, FaceMonitor,
                          ::testing::Values (MonitorCase { 0, false, false }, MonitorCase { 1, true, false },
                                             MonitorCase { 1, false, true }, MonitorCase { 2, false, true }),
                          [] (const auto& row)
                          {
                              using namespace corvane::test;
                              return joinedName ({ labelled ("Viewers", row.param.viewers), row.param.chainBypassed ? "ChainBypassed" : "ChainActive" });
                          });

//==============================================================================
struct InUseCase
{
    float drive;
    bool enabled;
    bool inUse;
};

class FaceInUse : public ::testing::TestWithParam<InUseCase>
{
};

TEST_P (FaceInUse, StageRunsOnlyAboveTheDriveThresholdWithItsBypassOff)
{
    const auto uc = GetParam();
    TestAudio audio = stereoMaterial (48000.0, 1024);
    const TestAudio input = audio;

    FaceRig rig (48000.0, 256);
    rig.run (audio, faceSettings (uc.drive, 30.0f, 20000.0f, false, uc.enabled));

    EXPECT_EQ (vesk::FaceStage::isInUse (faceSettings (uc.drive, 30.0f, 20000.0f, false, uc.enabled)), uc.inUse);
    EXPECT_EQ (rig.stage->wasActive(), uc.inUse);
    const float diff = ft::maxAbsDifference (audio.channel (0), input.channel (0));
    if (uc.inUse)
        EXPECT_GT (diff, 0.01f);
    else
        EXPECT_EQ (diff, 0.0f);
}

INSTANTIATE_TEST_SUITE_P (Thresholds, FaceInUse,
                          ::testing::Values (InUseCase { 0.0f, true, false }, InUseCase { 0.05f, true, false },
                                             InUseCase { 0.1f, true, true }, InUseCase { 24.0f, true, true },
                                             InUseCase { 24.0f, false, false }),
                          [] (const auto& row)
                          {
                              using namespace corvane::test;
                              return joinedName ({ labelled ("Drive", row.param.drive), row.param.enabled ? "Active" : "Bypass" });
                          });

//==============================================================================
TEST (FaceStage, SwitchingBackOnStartsFromCleanState)
{
    constexpr double sampleRate = 48000.0;
    const auto on = faceSettings (18.0f, 80.0f, 9000.0f);
    const auto off = faceSettings (0.0f);

    TestAudio warmUp = stereoMaterial (sampleRate, 3000);
    TestAudio gap = stereoMaterial (sampleRate, 512);
    const TestAudio gapInput = gap;
    TestAudio material = ft::TestAudio (2, 2048);
    material.channel (0) = ft::makeSine (300.0, sampleRate, 2048, 0.5f);
    material.channel (1) = ft::makeSine (5000.0, sampleRate, 2048, 0.3f);

    TestAudio restarted = material, fresh = material, continued = material;

    FaceRig used (sampleRate, 512);
    TestAudio warmCopy = warmUp;
    used.run (warmCopy, on);
    used.run (gap, off);
    EXPECT_EQ (ft::maxAbsDifference (gap.channel (0), gapInput.channel (0)), 0.0f);
    used.run (restarted, on);

    FaceRig freshRig (sampleRate, 512);
    freshRig.run (fresh, on);

    FaceRig neverOff (sampleRate, 512);
    TestAudio warmCopy2 = warmUp;
    neverOff.run (warmCopy2, on);
    neverOff.run (continued, on);

    for (int c = 0; c < 2; ++c)
    {
        EXPECT_EQ (ft::maxAbsDifference (restarted.channel (c), fresh.channel (c)), 0.0f) << c;
        // Without the restart the old filter and oversampler states would still ring into the block.
        EXPECT_GT (ft::maxAbsDifference (continued.channel (c), fresh.channel (c)), 1.0e-3f) << c;
    }
}

TEST (FaceStage, DriveStartsAtItsTargetWithoutFadeIn)
{
    constexpr double sampleRate = 48000.0;
    // Tiny level: the clipper is linear here, so the output is the drive gain times the plain path.
    TestAudio driven (1, 1024), plain (1, 1024);
    driven.channel (0) = ft::makeSine (440.0, sampleRate, 1024, 1.0e-4f);
    plain.channel (0) = driven.channel (0);

    FaceRig a (sampleRate, 128), b (sampleRate, 128);
    a.run (driven, faceSettings (12.0f));
    b.run (plain, faceSettings (12.0f, 30.0f, 20000.0f, true));

    const float gain = std::pow (10.0f, 12.0f / 20.0f);
    float worst = 0.0f;
    for (size_t i = 0; i < 1024; ++i)
        worst = std::max (worst, std::abs (driven.data[0][i] - gain * plain.data[0][i]));
    EXPECT_LT (worst, 1.0e-8f);
    EXPECT_GT (ft::rms (driven.channel (0), 200, 400), 1.0e-4); // the signal has arrived by then
}

TEST (FaceStage, DriveChangeGlidesAcrossTheChunk)
{
    constexpr double sampleRate = 48000.0;
    constexpr int block = 256;
    constexpr float level = 1.0e-4f;
    // A constant level in the linear region of the clipper: after the crossover and resampling it
    // comes out as the level times the drive gain, so the glide shows directly. Both channels carry
    // the same audio: the glide restarts for each channel, so they must stay identical.
    FaceRig rig (sampleRate, block);
    TestAudio first (2, 3 * block), second (2, block);
    for (auto* audio : { &first, &second })
        for (auto& ch : audio->data)
            std::fill (ch.begin(), ch.end(), level);

    rig.run (first, faceSettings (6.0f), { block });
    rig.run (second, faceSettings (18.0f), { block });

    const float lowGain = std::pow (10.0f, 6.0f / 20.0f), highGain = std::pow (10.0f, 18.0f / 20.0f);
    EXPECT_NEAR (first.data[0].back() / level, lowGain, 0.05f * lowGain);
    EXPECT_EQ (ft::maxAbsDifference (second.channel (0), second.channel (1)), 0.0f);

    // No jump: the new gain is reached gradually (delayed by the resampling filters) ...
    const auto& out = second.channel (0);
    for (size_t i = 1; i < out.size(); ++i)
        ASSERT_LT (std::abs (out[i] - out[i - 1]), 0.05f * (highGain - lowGain) * level) << i;
    // ... and the level is well on its way to the new gain by the end of the block.
    EXPECT_GT (out.back() / level, lowGain + 0.3f * (highGain - lowGain));
}
