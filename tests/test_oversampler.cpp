#include "dsp/Oversampler.h"

#include <gtest/gtest.h>
#include <juce_dsp/juce_dsp.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace
{

enum class Signal
{
    noise,          // uniform in [-1, 1]
    fullScaleNoise, // +-1 and values near it, the clipper's extremes
    impulses,       // sparse unit impulses of either sign in silence
    dc,             // a constant, then its negative
    signedZeros     // -0 and +0 only: the sums must keep the framework's signs of zero
};

struct Case
{
    double sampleRate;
    int channels;
    int prepared;               // the block size both oversamplers are prepared for
    std::vector<int> hostBlocks; // cycled; larger than prepared ones are cut into prepared-size chunks
    Signal signal;
    int resetAfterChunk;        // -1: never
    bool flushDenormals;
    int silentSecondFrom = -1;  // from this chunk on channel 2 is silence, handed to ours as a null input
};

std::string describe (const Case& c)
{
    std::string blocks;
    for (int b : c.hostBlocks)
        blocks += std::to_string (b) + " ";
    return std::to_string (static_cast<int> (c.sampleRate)) + " Hz, " + std::to_string (c.channels) + " ch, prepared "
           + std::to_string (c.prepared) + ", blocks " + blocks + "signal " + std::to_string (static_cast<int> (c.signal))
           + ", reset after chunk " + std::to_string (c.resetAfterChunk) + (c.flushDenormals ? ", FTZ" : "")
           + ", silent channel 2 from chunk " + std::to_string (c.silentSecondFrom);
}

float sample (Signal signal, std::mt19937& rng, double sampleRate, int64_t n)
{
    std::uniform_real_distribution<float> uniform (-1.0f, 1.0f);
    switch (signal)
    {
        case Signal::noise:
            // Band-unlimited noise plus a 110 Hz tone, so the rate shapes the material.
            return 0.5f * uniform (rng) + 0.5f * static_cast<float> (std::sin (2.0 * 3.14159265358979 * 110.0 * static_cast<double> (n) / sampleRate));
        case Signal::fullScaleNoise:
            return uniform (rng) < 0.0f ? -1.0f : 1.0f - 0.0001f * std::abs (uniform (rng));
        case Signal::impulses:
            return (rng() % 97) == 0 ? (uniform (rng) < 0.0f ? -1.0f : 1.0f) : 0.0f;
        case Signal::dc:
            return (n / 3000) % 2 == 0 ? 0.7f : -0.7f;
        case Signal::signedZeros:
            return (rng() & 1) != 0 ? -0.0f : 0.0f;
    }
    return 0.0f;
}

/** The first place two runs of floats differ in any bit, or -1. */
int firstBitDifference (const float* a, const float* b, int count)
{
    for (int i = 0; i < count; ++i)
        if (std::memcmp (a + i, b + i, sizeof (float)) != 0)
            return i;
    return -1;
}

/** Both oversamplers get the same chunks; after each upsampling both upsampled blocks must be equal,
    then the same non-band-limited change (a clipper that also adds odd-sample noise) is written into
    both before downsampling, so the downsampler is checked on what a saturator hands it. */
void runCase (const Case& c)
{
    SCOPED_TRACE (describe (c));
    juce::ScopedNoDenormals noDenormals;
    juce::FloatVectorOperations::disableDenormalisedNumberSupport (c.flushDenormals);

    juce::dsp::Oversampling<float> reference (static_cast<size_t> (c.channels), 2,
                                              juce::dsp::Oversampling<float>::filterHalfBandFIREquiripple, true, true);
    reference.initProcessing (static_cast<size_t> (c.prepared));
    vesk::Oversampler ours;
    ours.prepare (c.channels, c.channels, c.prepared);
    ASSERT_EQ (ours.latencySamples(), reference.getLatencyInSamples());

    constexpr int totalSamples = 9000;
    std::mt19937 rng (1234u + static_cast<unsigned> (c.prepared) * 7u + static_cast<unsigned> (c.signal));
    juce::AudioBuffer<float> input (c.channels, c.prepared), refOut (c.channels, c.prepared), ourOut (c.channels, c.prepared);
    std::vector<float> changed (static_cast<size_t> (4 * c.prepared));

    int64_t n = 0;
    int chunkIndex = 0;
    for (size_t blockIndex = 0; n < totalSamples; ++blockIndex)
    {
        const int hostBlock = c.hostBlocks[blockIndex % c.hostBlocks.size()];
        for (int done = 0; done < hostBlock; ++chunkIndex)
        {
            const int len = std::min (hostBlock - done, c.prepared);
            const bool secondSilent = c.silentSecondFrom >= 0 && chunkIndex >= c.silentSecondFrom;
            for (int ch = 0; ch < c.channels; ++ch)
                for (int i = 0; i < len; ++i)
                    input.setSample (ch, i, ch == 1 && secondSilent ? 0.0f : sample (c.signal, rng, c.sampleRate, n + i));
            std::vector<const float*> ourIn (input.getArrayOfReadPointers(), input.getArrayOfReadPointers() + c.channels);
            if (secondSilent)
                ourIn[1] = nullptr;

            auto inBlock = juce::dsp::AudioBlock<float> (input).getSubBlock (0, static_cast<size_t> (len));
            auto refUp = reference.processSamplesUp (inBlock);
            ours.processUp (ourIn.data(), c.channels, len);

            std::vector<const float*> ourUp;
            for (int ch = 0; ch < c.channels; ++ch)
            {
                float* r = refUp.getChannelPointer (static_cast<size_t> (ch));
                float* o = ours.upsampled (ch);
                // Silence that came out as silence goes down as a null input, as In Your Face hands it on.
                ourUp.push_back (ch == 1 && secondSilent && ours.upsampledSilence (1) ? nullptr : o);
                ASSERT_EQ (firstBitDifference (r, o, 4 * len), -1) << "up, chunk " << chunkIndex << ", channel " << ch;
                for (int i = 0; i < 4 * len; ++i)
                {
                    const float x = 3.0f * r[i];
                    changed[static_cast<size_t> (i)] = x / (1.0f + std::abs (x)) + ((i & 1) != 0 ? 0.01f * r[i] * r[i] : 0.0f);
                }
                std::copy (changed.begin(), changed.begin() + 4 * len, r);
                std::copy (changed.begin(), changed.begin() + 4 * len, o);
            }

            auto refOutBlock = juce::dsp::AudioBlock<float> (refOut).getSubBlock (0, static_cast<size_t> (len));
            reference.processSamplesDown (refOutBlock);
            ours.processDown (ourUp.data(), ourOut.getArrayOfWritePointers(), c.channels, len);
            for (int ch = 0; ch < c.channels; ++ch)
                ASSERT_EQ (firstBitDifference (refOut.getReadPointer (ch), ourOut.getReadPointer (ch), len), -1)
                    << "down, chunk " << chunkIndex << ", channel " << ch;

            if (chunkIndex == c.resetAfterChunk)
            {
                reference.reset();
                ours.reset();
            }
            done += len;
            n += len;
        }
    }
    juce::FloatVectorOperations::disableDenormalisedNumberSupport (false);
}

TEST (Oversampler, EqualsTheFrameworksOversamplerToTheBit)
{
    const std::vector<Case> cases {
        { 48000.0, 2, 512, { 512 }, Signal::noise, -1, true },
        { 44100.0, 2, 512, { 1 }, Signal::noise, 4000, false },
        { 96000.0, 1, 512, { 37 }, Signal::impulses, 100, true },
        { 192000.0, 2, 4096, { 4096 }, Signal::fullScaleNoise, 1, true },
        { 48000.0, 2, 64, { 4096, 37, 1 }, Signal::noise, 70, false }, // host blocks above the prepared size
        { 44100.0, 1, 512, { 37, 512, 1, 200 }, Signal::dc, 30, true },
        { 48000.0, 2, 37, { 37 }, Signal::signedZeros, -1, false },
        { 96000.0, 2, 16, { 5, 16, 3 }, Signal::dc, 500, false, 300 },
        { 48000.0, 2, 64, { 64, 1, 37 }, Signal::fullScaleNoise, -1, true, 50 },
        { 192000.0, 1, 4096, { 4096, 1 }, Signal::noise, 2, false },
        // More signals than the fractional delays run side by side, with and without a silent one among them.
        { 48000.0, 3, 64, { 64, 37 }, Signal::noise, -1, true },
        { 44100.0, 5, 512, { 512, 1, 200 }, Signal::fullScaleNoise, 20, false, 40 },
    };
    for (const auto& c : cases)
        runCase (c);
}

} // namespace

namespace
{
TEST (Oversampler, ResettingTheFirstSignalsLeavesTheOthersHistories)
{
    constexpr int block = 64, signals = 3;
    std::mt19937 rng (99u);
    std::uniform_real_distribution<float> uniform (-1.0f, 1.0f);
    // Each direction gets its own input, the same for every oversampler.
    std::vector<std::vector<float>> input (signals, std::vector<float> (block)),
        highRate (signals, std::vector<float> (4 * block)), down (signals, std::vector<float> (block));
    const auto feed = [&] (vesk::Oversampler& os, std::vector<std::vector<float>>& result) {
        std::vector<const float*> in, up;
        std::vector<float*> out;
        for (size_t s = 0; s < signals; ++s)
        {
            in.push_back (input[s].data());
            up.push_back (highRate[s].data());
            out.push_back (result[s].data());
        }
        os.processUp (in.data(), signals, block);
        os.processDown (up.data(), out.data(), signals, block);
    };
    const auto newInput = [&] {
        for (auto* set : { &input, &highRate })
            for (auto& signal : *set)
                for (auto& x : signal)
                    x = uniform (rng);
    };

    vesk::Oversampler partlyReset, neverReset, fresh;
    for (auto* os : { &partlyReset, &neverReset, &fresh })
        os->prepare (signals, signals, block);
    std::vector<std::vector<float>> scratch = down;
    for (int b = 0; b < 10; ++b)
    {
        newInput();
        feed (partlyReset, scratch);
        feed (neverReset, scratch);
    }

    partlyReset.reset (2, 1);
    newInput();
    auto partlyDown = down, neverDown = down, freshDown = down;
    feed (partlyReset, partlyDown);
    feed (neverReset, neverDown);
    feed (fresh, freshDown);

    for (int s = 0; s < signals; ++s)
    {
        auto* expectedUp = s < 2 ? &fresh : &neverReset;
        auto* otherUp = s < 2 ? &neverReset : &fresh;
        EXPECT_EQ (firstBitDifference (partlyReset.upsampled (s), expectedUp->upsampled (s), 4 * block), -1) << "up " << s;
        EXPECT_NE (firstBitDifference (partlyReset.upsampled (s), otherUp->upsampled (s), 4 * block), -1) << "up " << s;
        const auto& expectedDown = s < 1 ? freshDown : neverDown;
        const auto& otherDown = s < 1 ? neverDown : freshDown;
        const auto i = static_cast<size_t> (s);
        EXPECT_EQ (firstBitDifference (partlyDown[i].data(), expectedDown[i].data(), block), -1) << "down " << s;
        EXPECT_NE (firstBitDifference (partlyDown[i].data(), otherDown[i].data(), block), -1) << "down " << s;
    }
}
} // namespace
