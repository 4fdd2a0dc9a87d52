#include "dsp/WidthOutput.h"
#include "support/FaceTestUtils.h"
#include "support/SignalUtils.h"
#include "support/TestNames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace ft = corvane::test::face;
using corvane::test::kMaxBlock;
using ft::TestAudio;
using vesk::WidthSettings;

namespace
{
WidthSettings widthSettings (float width, float out = 0.0f, bool widthEnabled = true)
{
    WidthSettings s;
    s.widthPercent = width;
    s.widthEnabled = widthEnabled;
    s.outputGainDb = out;
    return s;
}

void runBlock (vesk::WidthOutput& stage, TestAudio& audio, const WidthSettings& s)
{
    stage.process (audio.pointersAt (0), audio.numChannels(), audio.numSamples(), s);
}

/** Where a 3 ms raised-cosine ramp stands at sample i (from 0) after a change: 0 before it, 1 once arrived. */
float rampShape (int i, double sampleRate)
{
    const double phase = std::min (1.0, (i + 1) / static_cast<double> (vesk::clickFreeRampSamples (sampleRate)));
    return static_cast<float> (0.5 - 0.5 * std::cos (corvane::test::pi * phase));
}

TestAudio stereoNoise (int n, int64_t seed)
{
    TestAudio audio (2, n);
    audio.channel (0) = ft::makeNoise (n, 0.5f, seed);
    audio.channel (1) = ft::makeNoise (n, 0.5f, seed + 1);
    return audio;
}

} // namespace

//==============================================================================
struct SumCase
{
    float width;
    bool widthEnabled;
    float outDb;
};

class WidthSum : public ::testing::TestWithParam<SumCase>
{
};

TEST_P (WidthSum, LeftPlusRightIsTheInputSumTimesTheOutputGain)
{
    const auto sc = GetParam();
    vesk::WidthOutput stage;
    stage.prepare (48000.0, kMaxBlock);
    const float gain = std::pow (10.0f, sc.outDb / 20.0f);

    for (int block = 0; block < 4; ++block)
    {
        TestAudio audio = stereoNoise (1024, 100 + block);
        const TestAudio input = audio;
        runBlock (stage, audio, widthSettings (sc.width, sc.outDb, sc.widthEnabled));

        float worst = 0.0f, sideSeen = 0.0f;
        for (size_t i = 0; i < 1024; ++i)
        {
            const float sum = audio.data[0][i] + audio.data[1][i];
            const float expected = (input.data[0][i] + input.data[1][i]) * gain;
            worst = std::max (worst, std::abs (sum - expected));
            sideSeen = std::max (sideSeen, std::abs (audio.data[0][i] - input.data[0][i] * gain));
        }
        ASSERT_LT (worst, 1.0e-5f) << "block " << block;

        const bool widening = sc.width > 0.0f && sc.widthEnabled;
        if (block > 0) // the delay line has filled by then
        {
            if (widening)
                EXPECT_GT (sideSeen, 0.01f) << "block " << block;
            else
                EXPECT_EQ (sideSeen, 0.0f) << "block " << block;
        }
    }
}

INSTANTIATE_TEST_SUITE_P (Settings, WidthSum,
                          ::testing::Values (SumCase { 0.0f, true, 0.0f }, SumCase { 0.0f, true, -6.0f },
                                             SumCase { 35.0f, true, 3.0f }, SumCase { 100.0f, true, 0.0f },
                                             SumCase { 100.0f, true, -12.0f }, SumCase { 100.0f, false, 4.0f }),
                          [] (const auto& row)
                          {
                              using namespace corvane::test;
                              return joinedName ({ labelled ("Width", row.param.width), row.param.widthEnabled ? "Active" : "Bypass",
                                                   labelled ("Out", row.param.outDb) });
                          });

//==============================================================================
struct DelayCase
{
    double sampleRate;
    int shortDelay, longDelay;
};

class WidthDelays : public ::testing::TestWithParam<DelayCase>
{
};

TEST_P (WidthDelays, SideTapsSitAtTheExpectedDelays)
{
    const auto dc = GetParam();
    vesk::WidthOutput stage;
    stage.prepare (dc.sampleRate, kMaxBlock);

    // A silent stereo block first, so the width has faded in fully before the impulse.
    TestAudio warm (2, 2048);
    runBlock (stage, warm, widthSettings (100.0f));

    TestAudio audio (2, 8192);
    audio.data[0][0] = 1.0f;
    audio.data[1][0] = 1.0f;
    runBlock (stage, audio, widthSettings (100.0f));

    // L = input + side; the side is +0.75 x the high-passed mid at d1 and -0.45 x that at d2.
    std::vector<float> side (audio.data[0].begin(), audio.data[0].end());
    side[0] -= 1.0f;
    const int first = ft::indexOfMaxAbs (side);
    EXPECT_EQ (first, dc.shortDelay);
    EXPECT_GT (side[static_cast<size_t> (first)], 0.6f);

    const auto second = std::min_element (side.begin() + first + 3, side.end()) - side.begin();
    EXPECT_EQ (second, dc.longDelay);
    EXPECT_LT (side[static_cast<size_t> (second)], -0.25f);

    EXPECT_EQ (stage.shortDelay(), dc.shortDelay);
    EXPECT_EQ (stage.longDelay(), dc.longDelay);
    // The taps are 11.5 and 19.7 ms behind, to the sample below, at any rate: the ring holds both.
    EXPECT_EQ (dc.shortDelay, static_cast<int> (0.0115 * dc.sampleRate));
    EXPECT_EQ (dc.longDelay, static_cast<int> (0.0197 * dc.sampleRate));
    EXPECT_GT (stage.ringLength(), dc.longDelay);
}

INSTANTIATE_TEST_SUITE_P (Rates, WidthDelays,
                          ::testing::Values (DelayCase { 44100.0, 507, 868 }, DelayCase { 48000.0, 552, 945 },
                                             DelayCase { 96000.0, 1104, 1891 }, DelayCase { 192000.0, 2208, 3782 },
                                             DelayCase { 208000.0, 2392, 4097 }, DelayCase { 384000.0, 4416, 7564 }),
                          [] (const auto& row) { return corvane::test::labelled ("Rate", row.param.sampleRate); });

//==============================================================================
TEST (WidthOutput, MonoBlocksOnlyApplyTheGainAndDropTheWidth)
{
    constexpr int n = 2048;
    const auto signal = ft::makeNoise (n, 0.5f, 42);
    TestAudio filled = stereoNoise (n, 9);

    // Stage A: stereo at full width, then a mono block, then stereo again.
    vesk::WidthOutput a;
    a.prepare (48000.0, kMaxBlock);
    TestAudio first = filled;
    runBlock (a, first, widthSettings (100.0f, -6.0f));

    TestAudio mono (1, n);
    mono.channel (0) = signal;
    runBlock (a, mono, widthSettings (100.0f, -6.0f));
    const float gain = std::pow (10.0f, -6.0f / 20.0f);
    for (size_t i = 0; i < static_cast<size_t> (n); ++i)
        ASSERT_FLOAT_EQ (mono.data[0][i], signal[i] * gain) << i;

    // Stage B: the same without the mono block in between.
    vesk::WidthOutput b;
    b.prepare (48000.0, kMaxBlock);
    TestAudio firstB = filled;
    runBlock (b, firstB, widthSettings (100.0f, -6.0f));

    // The next stereo block: A's width starts again from 0, B's from full.
    TestAudio afterMono = stereoNoise (n, 77), direct = afterMono;
    const TestAudio input = afterMono;
    runBlock (a, afterMono, widthSettings (100.0f, -6.0f));
    runBlock (b, direct, widthSettings (100.0f, -6.0f));

    // A's ring was not written during the mono block, so it lags B's by n samples; compare the
    // side scale instead: near the block start A's side is a small fraction of full width.
    auto sideAt = [&] (const TestAudio& out, size_t i) { return out.data[0][i] / gain - input.data[0][i]; };
    double earlyA = 0.0, earlyB = 0.0;
    for (size_t i = 0; i < 32; ++i)
    {
        earlyA += std::abs (sideAt (afterMono, i));
        earlyB += std::abs (sideAt (direct, i));
    }
    EXPECT_GT (earlyB, 1.0);
    EXPECT_LT (earlyA, 0.1 * earlyB);
}

TEST (WidthOutput, WidthFadesInFromZeroAfterPrepare)
{
    constexpr int n = 1024;
    vesk::WidthOutput fresh, settled;
    fresh.prepare (48000.0, kMaxBlock);
    settled.prepare (48000.0, kMaxBlock);

    // Settled: a silent block at full width first (ring and filter stay silent, width reaches 1).
    TestAudio silent (2, n);
    runBlock (settled, silent, widthSettings (100.0f));

    TestAudio a = stereoNoise (n, 5), b = a;
    const TestAudio input = a;
    runBlock (fresh, a, widthSettings (100.0f));
    runBlock (settled, b, widthSettings (100.0f));

    // Same ring contents, so the fresh side is the settled side scaled by the 3 ms ramp.
    int checked = 0;
    for (size_t i = 0; i < static_cast<size_t> (n); ++i)
    {
        const float sideFresh = a.data[0][i] - input.data[0][i];
        const float sideSettled = b.data[0][i] - input.data[0][i];
        ASSERT_NEAR (sideFresh, sideSettled * rampShape (static_cast<int> (i), 48000.0), 1.0e-6f) << i;
        checked += std::abs (sideSettled) > 0.01f ? 1 : 0;
    }
    EXPECT_GT (checked, 100);
}

TEST (WidthOutput, OutputGainStartsAtTargetThenRampsOverThreeMilliseconds)
{
    constexpr int n = 256;
    vesk::WidthOutput stage;
    stage.prepare (44100.0, kMaxBlock);

    TestAudio ones (2, n);
    std::fill (ones.data[0].begin(), ones.data[0].end(), 1.0f);
    std::fill (ones.data[1].begin(), ones.data[1].end(), 1.0f);

    // With L == R the high-passed mid still makes a side signal, so read the gain from L + R.
    TestAudio first = ones;
    runBlock (stage, first, widthSettings (0.0f, -12.0f));
    const float g1 = std::pow (10.0f, -12.0f / 20.0f);
    for (size_t i = 0; i < static_cast<size_t> (n); ++i)
        ASSERT_FLOAT_EQ (first.data[0][i] + first.data[1][i], 2.0f * g1) << i;

    TestAudio second = ones;
    runBlock (stage, second, widthSettings (0.0f, 0.0f));
    for (size_t i = 0; i < static_cast<size_t> (n); ++i)
    {
        const float expected = g1 + (1.0f - g1) * rampShape (static_cast<int> (i), 44100.0);
        ASSERT_NEAR (second.data[0][i] + second.data[1][i], 2.0f * expected, 1.0e-6f) << i;
    }

    // A mono block ramps the same way and "out" at -100 dB or below is silence.
    TestAudio mono (1, n);
    std::fill (mono.data[0].begin(), mono.data[0].end(), 1.0f);
    runBlock (stage, mono, widthSettings (0.0f, -100.0f));
    EXPECT_NEAR (mono.data[0][0], 1.0f - rampShape (0, 44100.0), 1.0e-6f);
    EXPECT_EQ (mono.data[0][static_cast<size_t> (n - 1)], 0.0f);
}
