#include "dsp/Tamer.h"
#include "support/FaceTestUtils.h"
#include "support/SignalUtils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace ft = corvane::test::face;
using corvane::test::kMaxBlock;
using ft::TestAudio;
using vesk::TameSettings;

namespace
{

constexpr double kRate = 48000.0;
constexpr int kBlock = kMaxBlock;

TameSettings tame (float amount, bool high = false, bool enabled = true)
{
    TameSettings s;
    s.amount = amount;
    s.high = high;
    s.enabled = enabled;
    return s;
}

/** Meters of the last block plus the largest values seen over the run. */
struct TameRun
{
    float lastReduction = 0.0f, lastActivity = 0.0f;
    float maxReduction = 0.0f;
};

TameRun run (vesk::TameStage& stage, TestAudio& audio, const TameSettings& s)
{
    TameRun r;
    ft::processInBlocks (audio, { kBlock }, [&] (float* const* ch, int nch, int, int len) {
        stage.process (ch, nch, len, s);
        r.lastReduction = stage.tameReductionDb();
        r.lastActivity = stage.tameActivity();
        r.maxReduction = std::max (r.maxReduction, r.lastReduction);
    });
    return r;
}

/** A 3 kHz tone: it sits in the middle band and stands 36 dB "out" of its own full-band level. */
TestAudio harshTone (double seconds, float amplitude, int channels = 1)
{
    const auto n = static_cast<int> (seconds * kRate);
    TestAudio audio (channels, n);
    for (int c = 0; c < channels; ++c)
        audio.channel (c) = ft::makeSine (3000.0, kRate, n, amplitude, 0.5 * c);
    return audio;
}

} // namespace

TEST (Tame, NothingIsCutDuringTheFirstThreeTenthsOfASecondOfSignal)
{
    vesk::TameStage stage;
    stage.prepare (kRate, kMaxBlock);

    // Leading silence does not count towards arming.
    TestAudio silence (2, static_cast<int> (0.5 * kRate));
    run (stage, silence, tame (42.0f, true));

    TestAudio early = harshTone (0.29, 0.5f, 2);
    const TestAudio earlyInput = early;
    const auto r = run (stage, early, tame (42.0f, true));
    for (int c = 0; c < 2; ++c)
        EXPECT_EQ (ft::maxAbsDifference (early.channel (c), earlyInput.channel (c)), 0.0f);
    EXPECT_EQ (r.maxReduction, 0.0f);

    // Shortly afterwards the same material is cut.
    TestAudio later = harshTone (0.2, 0.5f, 2);
    const auto after = run (stage, later, tame (42.0f, true));
    EXPECT_GT (after.lastReduction, 10.0f);
}

TEST (Tame, BandReductionNeverExceedsEighteenDb)
{
    vesk::TameStage stage;
    stage.prepare (kRate, kMaxBlock);
    TestAudio audio = harshTone (2.0, 0.5f);
    const TestAudio input = audio;
    // At the maximum amount and "High" the uncapped cut would be 0.875 * 36 = 31.5 dB.
    const auto r = run (stage, audio, tame (42.0f, true));

    EXPECT_LE (r.maxReduction, 18.0f);
    EXPECT_GT (r.lastReduction, 17.5f);
    const int tail = audio.numSamples() - static_cast<int> (0.5 * kRate);
    const double dropDb = 20.0 * std::log10 (ft::rms (audio.channel (0), tail)
                                             / ft::rms (input.channel (0), tail));
    EXPECT_LT (dropDb, -6.0);
}

TEST (Tame, HighCutsHarderThanNormal)
{
    // harsh 20: threshold 22, the tone's excess of 36 is 14 dB over it, below the 18 dB cap.
    float reduction[2] {}, level[2] {};
    for (int high = 0; high < 2; ++high)
    {
        vesk::TameStage stage;
        stage.prepare (kRate, kMaxBlock);
        TestAudio audio = harshTone (2.0, 0.5f);
        reduction[high] = run (stage, audio, tame (20.0f, high == 1)).lastReduction;
        level[high] = static_cast<float> (ft::rms (audio.channel (0), audio.numSamples() - 24000));
    }
    EXPECT_GT (reduction[0], 8.0f);
    EXPECT_LT (reduction[1], 18.0f);
    EXPECT_NEAR (reduction[1] / reduction[0], 0.875f / 0.75f, 0.01f);
    EXPECT_LT (level[1], level[0]);
}

TEST (Tame, ZeroAmountKeepsDetectingWithoutCutting)
{
    vesk::TameStage stage;
    stage.prepare (kRate, kMaxBlock);
    TestAudio audio = harshTone (1.0, 0.5f);
    const TestAudio input = audio;
    const auto r = run (stage, audio, tame (0.0f, true));

    EXPECT_EQ (ft::maxAbsDifference (audio.channel (0), input.channel (0)), 0.0f);
    EXPECT_EQ (r.maxReduction, 0.0f);
    EXPECT_NEAR (r.lastActivity, 36.0f, 1.0f);
}

TEST (Tame, SilenceFreezesTheReferenceAndReleasesTheCut)
{
    // A quiet passage more than 10 dB below the reference is judged against the reference,
    // so the activity reveals where the reference stands.
    auto quietActivityAfter = [] (double silenceSeconds, float& reductionAtEndOfSilence) {
        vesk::TameStage stage;
        stage.prepare (kRate, kMaxBlock);
        TestAudio loud = harshTone (1.0, 0.5f);
        run (stage, loud, tame (42.0f));
        TestAudio silence (1, static_cast<int> (silenceSeconds * kRate));
        reductionAtEndOfSilence = silenceSeconds > 0.0 ? run (stage, silence, tame (42.0f)).lastReduction : -1.0f;
        TestAudio quiet = harshTone (0.6, 0.05f);
        return run (stage, quiet, tame (42.0f)).lastActivity;
    };

    float reductionAfterSilence = 0.0f, unused = 0.0f;
    const float withGap = quietActivityAfter (5.0, reductionAfterSilence);
    const float withoutGap = quietActivityAfter (0.0, unused);

    // Reference ~ -10 dB, quiet band ~ -30 dB: excess 46 - 20 = 26 instead of 36. Had the
    // reference kept falling through 5 s of silence (60 s time constant) it would read ~36.
    EXPECT_NEAR (withoutGap, 26.0f, 1.5f);
    EXPECT_NEAR (withGap, withoutGap, 0.3f);
    EXPECT_LT (reductionAfterSilence, 0.01f);
}

TEST (Tame, SwitchedOutItFadesOutThenPassesAudioUntouchedAndSwitchedInStartsClean)
{
    // The switch fades over 3 ms (144 samples at 48 kHz) both ways.
    constexpr size_t fade = 144;
    const auto from = [] (const std::vector<float>& v, size_t start) { return std::vector<float> (v.begin() + (long) start, v.end()); };

    vesk::TameStage stage;
    stage.prepare (kRate, kMaxBlock);
    TestAudio warm = harshTone (1.0, 0.5f, 2);
    ASSERT_GT (run (stage, warm, tame (30.0f)).lastReduction, 1.0f);

    // Switched out while cutting: the cut is still heard at the start of the fade, gone after it.
    TestAudio offBlock = harshTone (0.1, 0.5f, 2);
    const TestAudio offInput = offBlock;
    const auto off = run (stage, offBlock, tame (30.0f, false, false));
    for (int c = 0; c < 2; ++c)
    {
        EXPECT_GT (std::abs (offBlock.channel (c)[2] - offInput.channel (c)[2]), 0.01f);
        EXPECT_EQ (from (offBlock.channel (c), fade), from (offInput.channel (c), fade));
    }
    EXPECT_EQ (off.lastReduction, 0.0f);
    EXPECT_EQ (off.lastActivity, 0.0f);
    EXPECT_EQ (off.maxReduction, 0.0f);

    // Switched back in, it runs as a freshly prepared stage does (no envelope, cut or reference from
    // before), faded in from the input over the first 3 ms.
    vesk::TameStage fresh;
    fresh.prepare (kRate, kMaxBlock);
    TestAudio resumed = harshTone (0.2, 0.5f, 2), reference = harshTone (0.2, 0.5f, 2);
    const TestAudio resumedInput = resumed;
    const auto back = run (stage, resumed, tame (30.0f));
    run (fresh, reference, tame (30.0f));
    for (int c = 0; c < 2; ++c)
    {
        EXPECT_EQ (resumed.channel (c)[0], resumedInput.channel (c)[0] + (reference.channel (c)[0] - resumedInput.channel (c)[0]) * (float) (0.5 - 0.5 * std::cos (M_PI / fade)));
        EXPECT_EQ (from (resumed.channel (c), fade), from (reference.channel (c), fade));
    }
    EXPECT_EQ (back.maxReduction, 0.0f); // not armed again yet: a clean start waits 0.3 s
}

TEST (Tame, EachChannelHasItsOwnUnitAndMetersTakeTheLargest)
{
    vesk::TameStage stage;
    stage.prepare (kRate, kMaxBlock);
    TestAudio audio (2, static_cast<int> (kRate));
    audio.channel (0) = ft::makeSine (3000.0, kRate, audio.numSamples(), 0.5f);
    audio.channel (1) = ft::makeSine (200.0, kRate, audio.numSamples(), 0.5f); // nothing harsh
    const TestAudio input = audio;

    const auto r = run (stage, audio, tame (30.0f, true));
    EXPECT_GT (r.lastReduction, 5.0f);
    EXPECT_GT (ft::maxAbsDifference (audio.channel (0), input.channel (0)), 0.05f);
    // The low tone's detector stays far from the threshold: its channel is passed unchanged.
    EXPECT_EQ (ft::maxAbsDifference (audio.channel (1), input.channel (1)), 0.0f);
}

TEST (Tame, TwoUnitsInOneLoopMatchTwoSeparateUnitsExactly)
{
    // Different material per channel so the two units gate, arm and cut at different times; uneven
    // block lengths cross the internal slices at every offset.
    const int n = static_cast<int> (1.5 * kRate);
    auto left = ft::makeSine (3000.0, kRate, n, 0.4f);
    auto right = ft::makeNoise (n, 0.2f, 7);
    for (int i = 0; i < n / 3; ++i)
        right[static_cast<size_t> (i)] = 0.0f; // the right channel starts late

    for (const bool high : { false, true })
    {
        vesk::Tamer pairL, pairR, soloL, soloR;
        for (auto* unit : { &pairL, &pairR, &soloL, &soloR })
            unit->prepare (kRate);
        auto pl = left, pr = right, sl = left, sr = right;
        for (int pos = 0, len = 1; pos < n; pos += len, len = len % 700 + 37)
        {
            const int count = std::min (len, n - pos);
            vesk::Tamer::processPair (pairL, pairR, pl.data() + pos, pr.data() + pos, count, 40.0f, high);
            soloL.process (sl.data() + pos, count, 40.0f, high);
            soloR.process (sr.data() + pos, count, 40.0f, high);
            ASSERT_EQ (pairL.blockReductionDb(), soloL.blockReductionDb());
            ASSERT_EQ (pairR.blockActivity(), soloR.blockActivity());
        }
        EXPECT_GT (soloL.blockReductionDb(), 1.0f) << "the test must reach the cutting path";
        for (int i = 0; i < n; ++i)
        {
            ASSERT_EQ (pl[static_cast<size_t> (i)], sl[static_cast<size_t> (i)]) << i;
            ASSERT_EQ (pr[static_cast<size_t> (i)], sr[static_cast<size_t> (i)]) << i;
        }
    }
}
