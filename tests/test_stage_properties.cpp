// What every stage of the chain promises, one table over all seven: silence stays silence, reset()
// after a non-finite block restarts a stage exactly as prepare does, a mono block runs as the stage's
// stereo channels do (each on its own, linked, or widened), and how the host cuts the audio into
// blocks does not change the output. A row says where its stage does not promise one of these, and why.
//
// Each stage's settings come from a processor whose parameters are set by ID, so the rows name
// parameters as a host does and nothing here depends on how a stage spells its settings.

#include "dsp/Chain.h"
#include "shell/Processor.h"
#include "support/ProcessorFixture.h"
#include "support/SignalUtils.h"
#include "support/TestNames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace
{
using corvane::test::kMaxBlock;
using corvane::test::setPlain;

constexpr double kRate = 48000.0;

/** A stage behind the common contract, with two sets of settings to switch between: the row's own,
    which make the stage audible, and the ones it gets from a processor at its defaults. */
class StageUnderTest
{
public:
    virtual ~StageUnderTest() = default;
    virtual void prepare (double sampleRate, int maxBlock) = 0;
    virtual void reset() = 0;
    virtual void process (float* const* channels, int numChannels, int numSamples) = 0;
    void useDefaults (bool defaults) { withDefaults = defaults; }

protected:
    bool withDefaults = false;
};

template <typename Stage, typename Settings>
class Driven final : public StageUnderTest
{
public:
    Driven (const Settings& configured, const Settings& defaults) : settings { configured, defaults } {}

    void prepare (double sampleRate, int maxBlock) override { stage->prepare (sampleRate, maxBlock); }
    void reset() override { stage->reset(); }
    void process (float* const* channels, int numChannels, int numSamples) override
    {
        stage->process (channels, numChannels, numSamples, settings[withDefaults ? 1 : 0]);
    }

private:
    std::unique_ptr<Stage> stage = std::make_unique<Stage>();
    Settings settings[2];
};

using MakeStage = std::function<std::unique_ptr<StageUnderTest> (const CorvaneProcessor& configured,
                                                                 const CorvaneProcessor& defaults)>;

/** A stage of type Stage with the settings settingsOf (processor) reads. */
template <typename Stage, typename SettingsOf>
MakeStage driven (SettingsOf settingsOf)
{
    return [settingsOf] (const CorvaneProcessor& configured, const CorvaneProcessor& defaults) {
        using Settings = decltype (settingsOf (configured));
        return std::unique_ptr<StageUnderTest> (
            std::make_unique<Driven<Stage, Settings>> (settingsOf (configured), settingsOf (defaults)));
    };
}

/** How the stage treats the two channels of a stereo block, and so what a mono block is to it. */
enum class Channels
{
    independent, // each channel on its own: a pair of two different signals comes out as two mono runs
    linked,      // one decision for both: a mono block runs as the left of a pair of the same signal
    widened      // stereo by design: a mono block comes out as the mid (L + R) / 2 of a pair of the same signal
};

struct StageRow
{
    const char* name;
    std::vector<std::pair<const char*, float>> params; // plain values that make the stage audible
    MakeStage make;
    Channels channels;
    /** Empty when the output does not depend on the block sizes at all; otherwise why the first
        block's length shows. Past the first block, no stage's output may depend on them. */
    const char* firstBlockShows = "";
};

void PrintTo (const StageRow& row, std::ostream* os)
{
    *os << row.name;
}

std::vector<StageRow> stageRows()
{
    return {
        { "Input",
          { { "in", 4.0f }, { "pol", 1.0f }, { "hpfbyp", 0.0f }, { "hpf", 120.0f }, { "lpfbyp", 0.0f }, { "lpf", 6000.0f } },
          driven<vesk::InputStage> ([] (const CorvaneProcessor& p) { return p.inputSettings(); }),
          Channels::independent },
        { "Tight",
          { { "tight", 30.0f }, { "tightf", 140.0f }, { "tightr", 9.0f } },
          driven<vesk::TightStage> ([] (const CorvaneProcessor& p) { return p.tightSettings(); }),
          Channels::linked },
        { "Compressor",
          { { "thr", -24.0f }, { "ratio", 1.0f }, { "arel", 1.0f }, { "mix", 80.0f } },
          driven<vesk::Compressor> ([] (const CorvaneProcessor& p) { return p.compressorSettings(); }),
          Channels::linked },
        { "Equaliser",
          { { "lg", 4.0f }, { "lshape", 1.0f }, { "mg", -6.0f }, { "mf", 3.0f }, { "hg", 6.0f }, { "fine", 1.0f } },
          driven<vesk::Equaliser> ([] (const CorvaneProcessor& p) { return p.equaliserSettings(); }),
          Channels::independent },
        { "InYourFace",
          { { "drive", 15.0f }, { "facelo", 100.0f }, { "facehi", 8000.0f } },
          driven<vesk::FaceStage> ([] (const CorvaneProcessor& p) { return p.faceSettings(); }),
          Channels::independent },
        { "Tame",
          { { "harshbyp", 0.0f }, { "harsh", 40.0f }, { "harshhi", 1.0f } },
          driven<vesk::TameStage> ([] (const CorvaneProcessor& p) { return p.tameSettings(); }),
          Channels::independent },
        { "WidthOutput",
          { { "width", 80.0f }, { "out", 3.0f } },
          driven<vesk::WidthOutput> ([] (const CorvaneProcessor& p) { return p.widthSettings(); }),
          // The side signal goes to L and, inverted, to R: a mono block gets the output gain only,
          // which is the stereo pair's mid.
          Channels::widened },
    };
}

/** Audio as separate channels, handed to a stage in blocks. */
struct Audio
{
    std::vector<std::vector<float>> channels;

    Audio (int numChannels, int numSamples)
        : channels (static_cast<size_t> (numChannels), std::vector<float> (static_cast<size_t> (numSamples), 0.0f))
    {
    }

    int numChannels() const { return static_cast<int> (channels.size()); }
    int numSamples() const { return static_cast<int> (channels.front().size()); }

    /** Runs the stage over the audio in blocks whose sizes follow the pattern, repeated; when
        firstBlock is given, after a first block of that length. */
    void runThrough (StageUnderTest& stage, const std::vector<int>& blockSizes, int firstBlock = 0)
    {
        const auto blockSize = [&] (int k) {
            if (firstBlock > 0)
                return k == 0 ? firstBlock : blockSizes[static_cast<size_t> (k - 1) % blockSizes.size()];
            return blockSizes[static_cast<size_t> (k) % blockSizes.size()];
        };
        for (int pos = 0, k = 0; pos < numSamples(); ++k)
        {
            const int len = std::min (blockSize (k), numSamples() - pos);
            float* pointers[2] {};
            for (int c = 0; c < numChannels(); ++c)
                pointers[c] = channels[static_cast<size_t> (c)].data() + pos;
            stage.process (pointers, numChannels(), len);
            pos += len;
        }
    }
};

/** Plucked notes (a low partial and one in the band Tame watches) over a little noise, one second
    long. The channels differ unless `identical`. */
Audio guitarLike (int numChannels, bool identical = false, int seed = 1)
{
    Audio audio (numChannels, static_cast<int> (kRate));
    for (int c = 0; c < numChannels; ++c)
    {
        const int voice = identical ? 0 : c;
        juce::Random noise (seed + voice);
        for (int i = 0; i < audio.numSamples(); ++i)
        {
            const double t = static_cast<double> (i) / kRate;
            const double pluck = std::fmod (t + 0.05 * voice, 0.25);
            const double partials = 0.5 * std::sin (juce::MathConstants<double>::twoPi * (110.0 + 30.0 * voice) * t)
                                    + 0.3 * std::sin (juce::MathConstants<double>::twoPi * 3000.0 * t + voice);
            audio.channels[static_cast<size_t> (c)][static_cast<size_t> (i)] =
                static_cast<float> (std::exp (-8.0 * pluck) * partials) + 0.02f * (noise.nextFloat() - 0.5f);
        }
    }
    return audio;
}

bool allFinite (const Audio& audio)
{
    for (const auto& channel : audio.channels)
        for (const float sample : channel)
            if (! std::isfinite (sample))
                return false;
    return true;
}

/** Passes when both hold the same samples, bit for bit; otherwise names the first that differs. */
::testing::AssertionResult sameSamples (const std::vector<float>& actual, const std::vector<float>& expected)
{
    for (size_t i = 0; i < expected.size(); ++i)
        if (actual[i] != expected[i])
            return ::testing::AssertionFailure() << "sample " << i << ": " << actual[i] << " instead of " << expected[i];
    return ::testing::AssertionSuccess();
}

float largestDifference (const std::vector<float>& a, const std::vector<float>& b)
{
    float largest = 0.0f;
    for (size_t i = 0; i < a.size(); ++i)
        largest = std::max (largest, std::abs (a[i] - b[i]));
    return largest;
}

class StageProperties : public ::testing::TestWithParam<StageRow>
{
protected:
    /** A prepared stage with the row's settings (at the row's parameters, over the defaults). */
    std::unique_ptr<StageUnderTest> preparedStage()
    {
        for (const auto& [id, value] : GetParam().params)
            setPlain (configured, id, value);
        auto stage = GetParam().make (configured, defaults);
        stage->prepare (kRate, kMaxBlock);
        return stage;
    }

    /** The row's settings must make the stage change the signal, or the other checks prove little. */
    void expectAudible (const Audio& input, const Audio& output)
    {
        EXPECT_GT (largestDifference (input.channels[0], output.channels[0]), 1.0e-3f)
            << "the row's parameters leave " << GetParam().name << " doing nothing";
    }

    CorvaneProcessor configured, defaults;
};
} // namespace

TEST_P (StageProperties, SilenceStaysSilence)
{
    for (const int numChannels : { 1, 2 })
    {
        SCOPED_TRACE (numChannels == 1 ? "mono" : "stereo");
        auto stage = preparedStage();
        Audio silence (numChannels, static_cast<int> (kRate));
        silence.runThrough (*stage, { kMaxBlock });
        for (int c = 0; c < numChannels; ++c)
            for (int i = 0; i < silence.numSamples(); ++i)
                ASSERT_EQ (silence.channels[static_cast<size_t> (c)][static_cast<size_t> (i)], 0.0f)
                    << "channel " << c << " sample " << i;
    }
}

TEST_P (StageProperties, ResetAfterANonFiniteBlockStartsAsPrepareDoes)
{
    const auto input = guitarLike (2);

    auto fresh = preparedStage();
    auto expected = input;
    expected.runThrough (*fresh, { 256 });
    expectAudible (input, expected);

    // Other settings first (filters, envelopes and ramps in motion), then the row's, then a
    // block with a NaN and an infinity that poisons every state it reaches.
    for (const float bad : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity() })
    {
        SCOPED_TRACE (std::isnan (bad) ? "NaN" : "infinity");
        auto used = preparedStage();
        auto warmUp = guitarLike (2, false, 9);
        used->useDefaults (true);
        warmUp.runThrough (*used, { 256 });
        used->useDefaults (false);
        warmUp.runThrough (*used, { 256 });
        Audio poisoned = guitarLike (2, false, 3);
        poisoned.channels[0][100] = bad;
        poisoned.channels[1][7] = -bad;
        poisoned.runThrough (*used, { 256 });

        used->reset();
        auto actual = input;
        actual.runThrough (*used, { 256 });
        ASSERT_TRUE (allFinite (actual));
        for (int c = 0; c < 2; ++c)
            EXPECT_TRUE (sameSamples (actual.channels[static_cast<size_t> (c)], expected.channels[static_cast<size_t> (c)]))
                << "channel " << c;
    }
}

TEST_P (StageProperties, MonoBlocksRunAsTheStereoChannelsDo)
{
    const auto channels = GetParam().channels;
    const auto pair = guitarLike (2, channels != Channels::independent);
    auto stereoStage = preparedStage();
    auto stereo = pair;
    stereo.runThrough (*stereoStage, { 256 });
    expectAudible (pair, stereo);

    const auto monoRun = [this, &pair] (int channel) {
        Audio mono (1, pair.numSamples());
        mono.channels[0] = pair.channels[static_cast<size_t> (channel)];
        auto stage = preparedStage();
        mono.runThrough (*stage, { 256 });
        return mono.channels[0];
    };

    switch (channels)
    {
        case Channels::independent:
            for (int c = 0; c < 2; ++c)
                EXPECT_TRUE (sameSamples (monoRun (c), stereo.channels[static_cast<size_t> (c)])) << "channel " << c;
            break;
        case Channels::linked:
            EXPECT_TRUE (sameSamples (monoRun (0), stereo.channels[0]));
            break;
        case Channels::widened:
        {
            std::vector<float> mid (stereo.channels[0].size());
            for (size_t i = 0; i < mid.size(); ++i)
                mid[i] = 0.5f * (stereo.channels[0][i] + stereo.channels[1][i]);
            EXPECT_LT (largestDifference (monoRun (0), mid), 1.0e-6f);
            EXPECT_GT (largestDifference (stereo.channels[0], stereo.channels[1]), 1.0e-2f) << "the pair was widened";
            break;
        }
    }
}

TEST_P (StageProperties, HowTheHostCutsTheBlocksDoesNotShow)
{
    // Where the first block's length shows, every run starts with the same first block and the
    // rest of the audio is cut in all the ways below.
    const char* firstBlockShows = GetParam().firstBlockShows;
    const int firstBlock = *firstBlockShows != '\0' ? kMaxBlock : 0;
    SCOPED_TRACE (firstBlock > 0 ? std::string ("after a first block of ") + std::to_string (firstBlock) + ": " + firstBlockShows
                                 : std::string ("from the first sample"));

    const auto input = guitarLike (2);
    auto reference = input;
    auto referenceStage = preparedStage();
    reference.runThrough (*referenceStage, { kMaxBlock });
    expectAudible (input, reference);

    // Single samples, a prime length, blocks longer than prepared, and an uneven host.
    const std::vector<std::vector<int>> patterns { { 1 }, { 37 }, { 4096 }, { 100, 7, 513, 16, 1000, 33 } };
    for (const auto& pattern : patterns)
    {
        SCOPED_TRACE ("blocks of " + std::to_string (pattern.front()) + (pattern.size() > 1 ? ", ..." : ""));
        auto stage = preparedStage();
        auto output = input;
        output.runThrough (*stage, pattern, firstBlock);
        for (int c = 0; c < 2; ++c)
            EXPECT_TRUE (sameSamples (output.channels[static_cast<size_t> (c)], reference.channels[static_cast<size_t> (c)]))
                << "channel " << c;
    }
}

INSTANTIATE_TEST_SUITE_P (EveryStage, StageProperties, ::testing::ValuesIn (stageRows()), corvane::test::NameField {});
