// The processing frame: what every block does around the stages, whatever the settings.
#include "shell/Processor.h"
#include "support/ProcessorFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <thread>

namespace
{
using namespace corvane::test;

using P = CorvaneProcessor::P;

// Deterministic for a given seed. Each channel is a sine whose frequency rises 10% per channel,
// plus noise, under an envelope that restarts every 4800 samples and decays with a 1200-sample
// constant. The single generator makes each channel's noise differ.
juce::AudioBuffer<float> guitarLikeNoise (int channels, int samples, unsigned seed = 7)
{
    juce::Random rng (seed);
    juce::AudioBuffer<float> b (channels, samples);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
        {
            const float env = std::exp (-static_cast<float> (i % 4800) / 1200.0f);
            b.setSample (c, i, env * (0.5f * std::sin (0.05f * static_cast<float> (i) * (1.0f + 0.1f * static_cast<float> (c)))
                                      + 0.2f * (rng.nextFloat() - 0.5f)));
        }
    return b;
}

// Runs one host block with an empty MIDI buffer.
void process (CorvaneProcessor& proc, juce::AudioBuffer<float>& buffer)
{
    juce::MidiBuffer midi;
    proc.processBlock (buffer, midi);
}

// Splits the buffer into host-sized blocks, with a shorter last block if needed.
void processInBlocks (CorvaneProcessor& proc, juce::AudioBuffer<float>& buffer, int blockSize)
{
    for (int pos = 0; pos < buffer.getNumSamples(); pos += blockSize)
    {
        const int len = std::min (blockSize, buffer.getNumSamples() - pos);
        // The view refers to the buffer's own channel memory at offset pos, so processing writes
        // the result in place.
        juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), pos, len);
        process (proc, view);
    }
}

/** A setting that makes every stage do something audible. */
void setBusyStrip (CorvaneProcessor& proc)
{
    setPlain (proc, "hpfbyp", 0);
    setPlain (proc, "hpf", 120);
    setPlain (proc, "lpfbyp", 0);
    setPlain (proc, "lpf", 8000);
    setPlain (proc, "tight", 20);
    setPlain (proc, "thr", -24);
    setPlain (proc, "lg", 4);
    setPlain (proc, "mg", -6);
    setPlain (proc, "hg", 6);
    setPlain (proc, "harshbyp", 0);
    setPlain (proc, "harsh", 30);
    setPlain (proc, "width", 60);
    setPlain (proc, "out", 3);
    setPlain (proc, "in", 4);
}
} // namespace

// A real block first sets the meter and the scope position. Blocks with zero samples or zero
// channels must then leave both exactly as they were.
TEST (Frame, EmptyBlocksTouchNothing)
{
    CorvaneProcessor proc;
    setBusyStrip (proc);
    proc.prepareToPlay (48000.0, 256);
    auto signal = guitarLikeNoise (2, 256);
    process (proc, signal);
    const float meter = proc.compGainReductionDb.load();
    const int pos = proc.scope.writePos.load();
    ASSERT_GT (meter, 0.0f);

    juce::AudioBuffer<float> noSamples (2, 0);
    process (proc, noSamples);
    juce::AudioBuffer<float> noChannels (0, 64);
    process (proc, noChannels);

    EXPECT_EQ (proc.compGainReductionDb.load(), meter);
    EXPECT_EQ (proc.scope.writePos.load(), pos);
}

TEST (Frame, GlobalBypassIsTransparentSampleForSample)
{
    for (int channels : { 1, 2 })
    {
        CorvaneProcessor proc;
        setBusyStrip (proc);
        setPlain (proc, "bypass", 1);
        proc.prepareToPlay (44100.0, 512);
        const auto input = guitarLikeNoise (channels, 4096);
        auto buffer = input;
        // Eight 512-sample blocks in mono and in stereo must come out bit-exact, even with every
        // stage set to act.
        processInBlocks (proc, buffer, 512);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                ASSERT_EQ (buffer.getSample (c, i), input.getSample (c, i)) << "channel " << c << " sample " << i;
    }
}

// With drive on under the global bypass, the output must equal a standalone face stage fed the
// same 256-sample blocks with drive 12 and cut ends at 30 and 20000.
TEST (Frame, BypassWithDriveKeepsOnlyTheFaceResamplingPath)
{
    CorvaneProcessor proc;
    setBusyStrip (proc);
    setPlain (proc, "drive", 12);
    setPlain (proc, "bypass", 1);
    proc.prepareToPlay (48000.0, 256);

    vesk::FaceStage reference;
    reference.prepare (48000.0, 256);
    // Used only to give the reference stage somewhere to write its harmonics monitor.
    vesk::ScopeBuffers scratch;

    auto buffer = guitarLikeNoise (2, 2048);
    auto expected = buffer;
    processInBlocks (proc, buffer, 256);
    for (int pos = 0; pos < expected.getNumSamples(); pos += 256)
    {
        float* ch[2] = { expected.getWritePointer (0, pos), expected.getWritePointer (1, pos) };
        reference.process (ch, 2, 256, { 12.0f, true, 30.0f, 20000.0f, true }, scratch.harmonicsMonitor(), 0);
    }
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            ASSERT_EQ (buffer.getSample (c, i), expected.getSample (c, i)) << c << " " << i;
}

TEST (Frame, MetersUnderBypass)
{
    CorvaneProcessor proc;
    setBusyStrip (proc);
    setPlain (proc, "hpfbass", 1); // bass mode with no live bass instance: state 0
    proc.prepareToPlay (48000.0, 512);
    auto loud = guitarLikeNoise (2, 512);
    loud.applyGain (2.0f);
    // Twenty blocks at double level let the meters settle above zero.
    for (int i = 0; i < 20; ++i)
    {
        auto b = loud;
        process (proc, b);
    }
    ASSERT_GT (proc.compGainReductionDb.load(), 0.0f);
    ASSERT_GT (proc.tightLevel.load(), 0.0f);
    const float makeup = proc.makeupDb.load();
    ASSERT_GT (makeup, 0.0f);
    const int bassState = proc.bassLinkState.load();
    EXPECT_EQ (bassState, 0);

    setPlain (proc, "bypass", 1);
    juce::AudioBuffer<float> mono (1, 512);
    mono.copyFrom (0, 0, loud, 0, 0, 512);
    // A mono buffer under the bypass zeroes the reduction and activity meters and clears the
    // stereo flag. Makeup and bass-link state keep their last values.
    process (proc, mono);
    EXPECT_EQ (proc.compGainReductionDb.load(), 0.0f);
    EXPECT_EQ (proc.tightReductionDb.load(), 0.0f);
    EXPECT_EQ (proc.tightLevel.load(), 0.0f);
    EXPECT_EQ (proc.tameReductionDb.load(), 0.0f);
    EXPECT_EQ (proc.tameActivity.load(), 0.0f);
    EXPECT_FALSE (proc.stereo.load());
    EXPECT_EQ (proc.makeupDb.load(), makeup);
    EXPECT_EQ (proc.bassLinkState.load(), bassState);
}

TEST (Frame, ScopeRingsFollowTheWritePosition)
{
    CorvaneProcessor proc;
    setPlain (proc, "out", 6);
    // Prepared for 8000 samples so that the 8000-sample block fits.
    proc.prepareToPlay (48000.0, 8000);

    int expectedPos = 0;
    for (int len : { 100, 8000, 300 })
    {
        auto buffer = guitarLikeNoise (2, len, static_cast<unsigned> (len));
        const auto input = buffer;
        const int start = proc.scope.writePos.load();
        EXPECT_EQ (start, expectedPos);
        process (proc, buffer);
        // The position wraps at 8192: 0 goes to 100, then to 8100, then to 8400 & 8191 = 208.
        expectedPos = (expectedPos + len) & 8191;
        EXPECT_EQ (proc.scope.writePos.load(), expectedPos);
        for (int i = 0; i < len; ++i)
        {
            const auto at = static_cast<size_t> ((start + i) & 8191);
            // The input ring holds the channel average before processing, and the output ring
            // holds the average after it.
            ASSERT_FLOAT_EQ (proc.scope.input[at], 0.5f * (input.getSample (0, i) + input.getSample (1, i)));
            ASSERT_FLOAT_EQ (proc.scope.output[at], 0.5f * (buffer.getSample (0, i) + buffer.getSample (1, i)));
            ASSERT_EQ (proc.scope.face[at], 0.0f); // nobody is viewing
        }
    }
}

TEST (Frame, MonoBufferMixesWithFactorOneAndSkipsWidth)
{
    CorvaneProcessor proc;
    setPlain (proc, "width", 100);
    setPlain (proc, "out", -6);
    proc.prepareToPlay (48000.0, 512);
    auto buffer = guitarLikeNoise (1, 512);
    const auto input = buffer;
    process (proc, buffer);
    const float gain = std::pow (10.0f, -6.0f / 20.0f);
    for (int i = 0; i < 512; ++i)
    {
        // With one channel the scope mix is the sample itself. Width has nothing to act on, so
        // only the -6 dB output gain, about 0.501, remains.
        ASSERT_FLOAT_EQ (proc.scope.input[static_cast<size_t> (i)], input.getSample (0, i));
        ASSERT_NEAR (buffer.getSample (0, i), input.getSample (0, i) * gain, 1e-6f);
    }
}

TEST (Frame, FirstBlockStartsGainsAtTheirTargets)
{
    CorvaneProcessor proc;
    setPlain (proc, "in", 6);
    setPlain (proc, "out", -3);
    proc.prepareToPlay (48000.0, 256);
    auto buffer = guitarLikeNoise (2, 256);
    const auto input = buffer;
    process (proc, buffer);
    // No other stage acts, so the gain is +6 - 3 = +3 dB, about 1.413. It applies from the very
    // first sample, with no ramp up from unity.
    const float gain = std::pow (10.0f, 3.0f / 20.0f);
    for (int i = 0; i < 256; ++i)
        ASSERT_NEAR (buffer.getSample (0, i), input.getSample (0, i) * gain, 1e-5f) << i;
}

TEST (Frame, LongBlocksMatchShortBlocksWithDriveOn)
{
    // Prepared for 8-sample blocks (capacity 16), a 4096-sample block is split internally.
    auto render = [] (int preparedBlock, int hostBlock) {
        CorvaneProcessor proc;
        setBusyStrip (proc);
        setPlain (proc, "drive", 9);
        proc.prepareToPlay (48000.0, preparedBlock);
        auto buffer = guitarLikeNoise (2, 8192);
        processInBlocks (proc, buffer, hostBlock);
        return buffer;
    };
    // A 4096-sample block against an 8-sample preparation must still match a matching preparation
    // within 2e-5.
    const auto chunked = render (8, 4096);
    const auto whole = render (4096, 4096);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < chunked.getNumSamples(); ++i)
            ASSERT_NEAR (chunked.getSample (c, i), whole.getSample (c, i), 2e-5f) << c << " " << i;
}

TEST (Frame, LatencyIsReportedWhileDriveIsInUse)
{
    CorvaneProcessor proc;
    proc.prepareToPlay (48000.0, 512);
    // Drive defaults to 0, so nothing is reported even though the face stage has a latency. The
    // report changes only at prepareToPlay.
    EXPECT_EQ (proc.getLatencySamples(), 0);
    EXPECT_GT (proc.getFaceLatencySamples(), 0);

    setPlain (proc, "drive", 0.1f);
    proc.prepareToPlay (48000.0, 512);
    EXPECT_EQ (proc.getLatencySamples(), proc.getFaceLatencySamples());

    setPlain (proc, "drivebyp", 1);
    proc.prepareToPlay (48000.0, 512);
    // The stage bypass takes the latency out again, even with drive still on.
    EXPECT_EQ (proc.getLatencySamples(), 0);
}

TEST (Frame, ReportedLatencyIsTheDelayHeard)
{
    // Every other stage at its default passes the signal untouched, so the output is the input
    // itself while In Your Face is out of use, and the input delayed by the reported latency
    // while it is in use (it stays in the path under the global bypass, without saturating).
    struct Case
    {
        const char* name;
        float drive, drivebyp, bypass;
        bool delayed;
    };
    const Case cases[] {
        { "drive at zero", 0.0f, 0.0f, 0.0f, false },
        { "drive one step up", 0.1f, 0.0f, 0.0f, true },
        { "drive with the stage bypassed", 12.0f, 1.0f, 0.0f, false },
        { "drive under the global bypass", 12.0f, 0.0f, 1.0f, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        CorvaneProcessor proc;
        setPlain (proc, "drive", c.drive);
        setPlain (proc, "drivebyp", c.drivebyp);
        setPlain (proc, "bypass", c.bypass);
        proc.prepareToPlay (48000.0, 512);
        const int latency = proc.getLatencySamples();
        EXPECT_EQ (latency, c.delayed ? proc.getFaceLatencySamples() : 0);

        juce::Random rng (3);
        juce::AudioBuffer<float> buffer (2, 8192);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                buffer.setSample (ch, i, 0.2f * (rng.nextFloat() - 0.5f));
        const auto input = buffer;
        processInBlocks (proc, buffer, 512);

        // Without latency the output is compared bit for bit with the input.
        if (latency == 0)
        {
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                ASSERT_EQ (buffer.getSample (0, i), input.getSample (0, i)) << i;
            continue;
        }
        // The lag at which the output lines up best with the input.
        int heard = 0;
        double best = 0.0;
        // Cross-correlates channel 0 at every lag up to four times the latency and keeps the lag
        // with the largest sum.
        for (int lag = 0; lag < 4 * latency; ++lag)
        {
            double sum = 0.0;
            for (int i = 0; i + lag < buffer.getNumSamples(); ++i)
                sum += static_cast<double> (input.getSample (0, i)) * buffer.getSample (0, i + lag);
            if (sum > best)
                best = sum, heard = lag;
        }
        // Allows one sample of slack around the reported latency.
        EXPECT_NEAR (heard, latency, 1);
    }
}

TEST (Frame, RecoversAfterANonFiniteInputBlock)
{
    for (float bad : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity() })
    {
        CorvaneProcessor proc;
        setBusyStrip (proc);
        setPlain (proc, "drive", 9);
        proc.prepareToPlay (48000.0, 256);
        auto warmUp = guitarLikeNoise (2, 4096);
        processInBlocks (proc, warmUp, 256);

        auto poisoned = guitarLikeNoise (2, 256, 3);
        // One bad sample, in channel 0 only, must silence both channels of the whole block.
        poisoned.setSample (0, 100, bad);
        process (proc, poisoned);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 256; ++i)
                ASSERT_EQ (poisoned.getSample (c, i), 0.0f) << "the bad block goes out silent";
        EXPECT_TRUE (std::isfinite (proc.compGainReductionDb.load()));
        EXPECT_TRUE (std::isfinite (proc.tightLevel.load()));

        // The chain starts clean: later blocks are finite and carry the signal again.
        auto after = guitarLikeNoise (2, 4096, 5);
        processInBlocks (proc, after, 256);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < after.getNumSamples(); ++i)
                ASSERT_TRUE (std::isfinite (after.getSample (c, i))) << c << " " << i;
        // Measured over the second half of the follow-up, once it has had time to build.
        EXPECT_GT (after.getRMSLevel (0, 2048, 2048), 0.01f);
        // The ring also holds the bad block's slots: warm-up writes 0 to 4095, the bad block 4096
        // to 4351, and the follow-up 4352 to 8191 and then 0 to 255. So these finite checks cover
        // what was stored from the bad block.
        for (size_t i = 0; i < proc.scope.input.size(); ++i)
            ASSERT_TRUE (std::isfinite (proc.scope.input[i]));
    }
}

TEST (Frame, AfterANonFiniteBlockTheStripPlaysAsIfFreshlyPrepared)
{
    // The recovery resets the whole chain: every filter, envelope, glide, ramp and oversampler
    // starts again as after prepareToPlay, so what follows the silent block is exactly what a
    // freshly prepared instance makes of the same audio.
    const auto makeStrip = [] {
        auto proc = std::make_unique<CorvaneProcessor>();
        setBusyStrip (*proc);
        setPlain (*proc, "drive", 9);
        proc->prepareToPlay (48000.0, 256);
        return proc;
    };
    for (const int channels : { 2, 1 })
    {
        SCOPED_TRACE (channels == 2 ? "stereo" : "mono");
        auto recovered = makeStrip();
        auto warmUp = guitarLikeNoise (channels, 4096);
        processInBlocks (*recovered, warmUp, 256);

        // Gains start moving in the bad block, and are back at their settings for the next one.
        setPlain (*recovered, "in", -2);
        setPlain (*recovered, "width", 0);
        auto poisoned = guitarLikeNoise (channels, 256, 3);
        // The NaN goes in the last channel, which is channel 1 in stereo and channel 0 in mono.
        poisoned.setSample (channels - 1, 100, std::numeric_limits<float>::quiet_NaN());
        process (*recovered, poisoned);
        setPlain (*recovered, "in", 4);
        setPlain (*recovered, "width", 60);

        auto fresh = makeStrip();
        auto after = guitarLikeNoise (channels, 4096, 5);
        auto expected = after;
        processInBlocks (*recovered, after, 256);
        processInBlocks (*fresh, expected, 256);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < after.getNumSamples(); ++i)
                ASSERT_EQ (after.getSample (c, i), expected.getSample (c, i)) << c << " " << i;
        EXPECT_GT (after.getRMSLevel (0, 0, after.getNumSamples()), 0.01f);
    }
}

TEST (Frame, HugeFiniteSamplesAreNotTakenForAFault)
{
    // Two samples near the float limit overflow a sum of the channels, but neither is a NaN or an
    // infinity: under the global bypass the block passes unchanged and the scope rings hold finite
    // values. A real NaN in either channel still mutes the block.
    constexpr float huge = 3.0e38f;
    for (const int numChannels : { 2, 1 })
    {
        SCOPED_TRACE (numChannels == 2 ? "stereo" : "mono");
        CorvaneProcessor proc;
        setPlain (proc, "bypass", 1);
        proc.prepareToPlay (48000.0, 64);

        juce::AudioBuffer<float> block (numChannels, 64);
        for (int c = 0; c < numChannels; ++c)
            for (int i = 0; i < 64; ++i)
                block.setSample (c, i, i == 10 ? huge : 0.25f * std::sin (0.1f * (float) i));
        const juce::AudioBuffer<float> input (block);
        process (proc, block);

        for (int c = 0; c < numChannels; ++c)
            for (int i = 0; i < 64; ++i)
                ASSERT_EQ (block.getSample (c, i), input.getSample (c, i)) << c << " " << i;
        // The scope mix still reads 3e38, so it is formed without overflowing.
        EXPECT_FLOAT_EQ (proc.scope.input[10], huge);
        EXPECT_FLOAT_EQ (proc.scope.output[10], huge);

        auto poisoned = input;
        poisoned.setSample (numChannels - 1, 20, std::numeric_limits<float>::quiet_NaN());
        process (proc, poisoned);
        for (int c = 0; c < numChannels; ++c)
            EXPECT_EQ (poisoned.getMagnitude (c, 0, 64), 0.0f) << "a NaN in channel " << numChannels - 1;
    }
}

TEST (Frame, ScopeRingsCanBeReadWhileTheAudioThreadWrites)
{
    // The views and the spectrum share read the rings on the message thread while blocks are
    // processed: every sample they see is one the audio thread wrote whole (each block here is
    // one constant k / 1024, passed unchanged under the global bypass). A ThreadSanitizer build
    // of this test reports nothing: the ring samples are atomics.
    CorvaneProcessor proc;
    setPlain (proc, "bypass", 1);
    proc.prepareToPlay (48000.0, 256);

    std::atomic<bool> done { false };
    // Each block is the constant k % 1024 / 1024. Its wrap at k = 1024 gives 0, which the reader
    // also accepts.
    std::thread audio ([&] {
        juce::AudioBuffer<float> block (2, 256);
        juce::MidiBuffer midi;
        for (int k = 1; k <= 2000; ++k)
        {
            for (int c = 0; c < 2; ++c)
                juce::FloatVectorOperations::fill (block.getWritePointer (c), static_cast<float> (k % 1024) / 1024.0f, 256);
            proc.processBlock (block, midi);
        }
        done = true;
    });

    int reads = 0, wrong = 0;
    // Reads at least once, even if the writer finishes first. It samples every 61st slot of both
    // rings.
    while (! done || reads == 0)
    {
        for (const auto* ring : { &proc.scope.input, &proc.scope.output })
            for (int i = 0; i < vesk::ScopeBuffers::size; i += 61)
            {
                const float v = (*ring)[static_cast<size_t> (i)];
                // A value counts as written whole if it is a multiple of 1/1024 in [0, 1). The
                // rings' initial zeros pass too.
                wrong += v * 1024.0f == std::round (v * 1024.0f) && v >= 0.0f && v < 1.0f ? 0 : 1;
                ++reads;
            }
    }
    audio.join();
    EXPECT_EQ (wrong, 0) << "of " << reads << " reads";
    // The slot just before the write position holds the last block: 2000 % 1024 / 1024 = 976 /
    // 1024 = 0.953125.
    EXPECT_FLOAT_EQ (proc.scope.output[static_cast<size_t> ((proc.scope.writePos.load() - 1) & vesk::ScopeBuffers::mask)],
                     static_cast<float> (2000 % 1024) / 1024.0f);
}
