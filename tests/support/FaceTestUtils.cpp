/*
 * Test helpers for audio processing. TestAudio keeps equal-length channels and hands out a reused
 * array of channel pointers at any sample offset. processInBlocks slices that audio into
 * host-style blocks and passes each slice to a callback. Free functions make sine and seeded noise
 * signals and measure them: RMS, energy, worst sample difference, peak index and a windowed FFT
 * spectrum in dB. The measurement helpers take an end of -1 to mean the end of the vector.
 */
#include "support/FaceTestUtils.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>

namespace corvane::test::face
{

// Every channel gets the same length, so numSamples() can read the first channel alone; the
// pointer array is filled only by pointersAt().
TestAudio::TestAudio (int numChannels, int numSamples)
    : data (static_cast<size_t> (numChannels), std::vector<float> (static_cast<size_t> (numSamples), 0.0f)),
      pointers (static_cast<size_t> (numChannels), nullptr)
{
}

// The same pointer array is rewritten on each call, so an array returned earlier now points at the
// newest offset.
float* const* TestAudio::pointersAt (int offset)
{
    for (size_t c = 0; c < data.size(); ++c)
        pointers[c] = data[c].data() + offset;
    return pointers.data();
}

// Expects a non-empty list of positive sizes.
void processInBlocks (TestAudio& audio, const std::vector<int>& blockSizes,
                      const std::function<void (float* const*, int, int, int)>& process)
{
    const int total = audio.numSamples();
    size_t next = 0;
    for (int pos = 0; pos < total;)
    {
        // Sizes are reused cyclically and the last block is cut short: sizes {3, 5} over 10
        // samples give blocks 3, 5, 2 at offsets 0, 3, 8.
        const int len = std::min (total - pos, blockSizes[next++ % blockSizes.size()]);
        process (audio.pointersAt (pos), audio.numChannels(), pos, len);
        pos += len;
    }
}

std::vector<float> makeSine (double frequency, double sampleRate, int numSamples, float amplitude, double phase)
{
    std::vector<float> x (static_cast<size_t> (numSamples));
    // Phase step in radians per sample: 1000 Hz at 48000 Hz gives about 0.1309.
    const double w = 2.0 * juce::MathConstants<double>::pi * frequency / sampleRate;
    for (int i = 0; i < numSamples; ++i)
        x[static_cast<size_t> (i)] = amplitude * static_cast<float> (std::sin (w * i + phase));
    return x;
}

std::vector<float> makeNoise (int numSamples, float amplitude, int64_t seed)
{
    juce::Random random (seed);
    std::vector<float> x (static_cast<size_t> (numSamples));
    for (auto& v : x)
        v = amplitude * (2.0f * random.nextFloat() - 1.0f);
    return x;
}

namespace
{
// An end of -1 (or any negative value) stands for the vector's full length.
int endOf (const std::vector<float>& x, int end) { return end < 0 ? static_cast<int> (x.size()) : end; }
} // namespace

double rms (const std::vector<float>& x, int start, int end)
{
    end = endOf (x, end);
    double sum = 0.0;
    for (int i = start; i < end; ++i)
        sum += double (x[static_cast<size_t> (i)]) * x[static_cast<size_t> (i)];
    // An empty range returns 0 instead of dividing by zero.
    return end > start ? std::sqrt (sum / (end - start)) : 0.0;
}

double energy (const std::vector<float>& x)
{
    double sum = 0.0;
    for (auto v : x)
        sum += double (v) * v;
    return sum;
}

float maxAbsDifference (const std::vector<float>& a, const std::vector<float>& b, int start, int end)
{
    // With the default end, the comparison stops at the shorter of the two vectors.
    end = std::min (endOf (a, end), static_cast<int> (b.size()));
    float worst = 0.0f;
    for (int i = start; i < end; ++i)
        worst = std::max (worst, std::abs (a[static_cast<size_t> (i)] - b[static_cast<size_t> (i)]));
    return worst;
}

int indexOfMaxAbs (const std::vector<float>& x, int start, int end)
{
    end = endOf (x, end);
    int best = start;
    for (int i = start; i < end; ++i)
        if (std::abs (x[static_cast<size_t> (i)]) > std::abs (x[static_cast<size_t> (best)]))
            best = i;
    return best;
}

// Reads samples start .. start + 2^order - 1, so x must hold that many.
std::vector<double> spectrumDb (const std::vector<float>& x, int start, int order)
{
    const int n = 1 << order;
    juce::dsp::FFT fft (order);
    // The frequency-only transform of juce::dsp::FFT works in place on a buffer of 2n floats.
    std::vector<float> work (static_cast<size_t> (2 * n), 0.0f);
    const double twoPi = 2.0 * juce::MathConstants<double>::pi;
    double windowSum = 0.0;
    for (int i = 0; i < n; ++i)
    {
        const double t = twoPi * i / (n - 1);
        // Four-term Blackman-Harris window over the whole block.
        const double w = 0.35875 - 0.48829 * std::cos (t) + 0.14128 * std::cos (2 * t) - 0.01168 * std::cos (3 * t);
        // The window sum is its coherent gain: a sine of amplitude A peaks near A * windowSum / 2.
        windowSum += w;
        work[static_cast<size_t> (i)] = static_cast<float> (w * x[static_cast<size_t> (start + i)]);
    }
    fft.performFrequencyOnlyForwardTransform (work.data());

    std::vector<double> db (static_cast<size_t> (n / 2 + 1));
    for (size_t k = 0; k < db.size(); ++k)
    {
        // Scaled so a full-scale sine reads about 0 dB at its bin.
        const double mag = 2.0 * work[k] / windowSum;
        // The tiny offset keeps log10 finite on an empty bin, flooring it near -400 dB.
        db[k] = 20.0 * std::log10 (mag + 1.0e-20);
    }
    return db;
}

} // namespace corvane::test::face
