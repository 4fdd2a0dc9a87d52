#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace corvane::test::face
{

/** A few channels of test audio with a pointer array in the shape the stages take. */
struct TestAudio
{
    TestAudio (int numChannels, int numSamples);

    int numChannels() const { return static_cast<int> (data.size()); }
    int numSamples() const { return data.empty() ? 0 : static_cast<int> (data.front().size()); }
    std::vector<float>& channel (int c) { return data[static_cast<size_t> (c)]; }
    const std::vector<float>& channel (int c) const { return data[static_cast<size_t> (c)]; }

    /** Pointers to sample `offset` of every channel (valid until the audio is resized). */
    float* const* pointersAt (int offset);

    std::vector<std::vector<float>> data;

private:
    std::vector<float*> pointers;
};

/** Runs `process (channels, numChannels, offset, length)` over consecutive blocks whose lengths cycle
    through `blockSizes`, the way a host hands audio to a plug-in. */
void processInBlocks (TestAudio& audio, const std::vector<int>& blockSizes,
                      const std::function<void (float* const*, int, int, int)>& process);

std::vector<float> makeSine (double frequency, double sampleRate, int numSamples, float amplitude, double phase = 0.0);
std::vector<float> makeNoise (int numSamples, float amplitude, int64_t seed);

double rms (const std::vector<float>& x, int start = 0, int end = -1);
double energy (const std::vector<float>& x);
float maxAbsDifference (const std::vector<float>& a, const std::vector<float>& b, int start = 0, int end = -1);
int indexOfMaxAbs (const std::vector<float>& x, int start = 0, int end = -1);

/** Blackman-Harris windowed magnitude spectrum in dB of 2^order samples starting at `start`
    (bins 0 .. N/2). The window's side lobes sit near -92 dB. */
std::vector<double> spectrumDb (const std::vector<float>& x, int start, int order);

} // namespace corvane::test::face
