#pragma once

#include <array>
#include <cstddef>
#include <vector>

namespace vesk
{

/** 4x oversampling in two 2x half-band equiripple FIR stages (maximum quality) with an integer
    latency, for several signals at once. It gives to the bit what juce::dsp::Oversampling<float>
    (two stages, filterHalfBandFIREquiripple, maximum quality, integer latency) gives: the same
    coefficients from the same FilterDesign call, the same sums added in the same order for every
    output sample, and the same fractional (Thiran) delay after the downsampler. What differs is
    how: the filters keep a short flat history and work on whole blocks, so consecutive outputs of a
    signal are computed side by side in vector lanes instead of shifting the state after every sample.

    Upsampling and downsampling keep separate states, so an object can serve only one direction
    (the extra upsampled bands of a multiband stage, a downsample-only monitor). */
class Oversampler
{
public:
    static constexpr int factor = 4;

    /** Designs the filters and sizes the buffers for numUpSignals signals going up, numDownSignals
        coming down and blocks of up to maxBlock base-rate samples; then starts clean. Allocates. */
    void prepare (int numUpSignals, int numDownSignals, int maxBlock);

    /** Clears every filter history and the delay: the next block starts as the first. */
    void reset() noexcept { reset (static_cast<int> (upStates.size()), static_cast<int> (downStates.size())); }

    /** The same for upsampled signals 0 .. numUpSignals - 1 and downsampled ones 0 .. numDownSignals - 1
        only: the others keep their histories. */
    void reset (int numUpSignals, int numDownSignals) noexcept;

    /** Upsamples signals 0 .. numSignals - 1 (len <= maxBlock); signal s's factor * len samples are
        then at upsampled (s), which the caller may change before downsampling them. A null input is
        silence: once the signal's history has died away to zeros it costs nothing more. */
    void processUp (const float* const* input, int numSignals, int len) noexcept;
    float* upsampled (int signal) noexcept { return upOutput[static_cast<size_t> (signal)].data(); }
    /** The last processUp left signal's output all +0 without filtering (silence on silence). */
    bool upsampledSilence (int signal) const noexcept { return upStates[static_cast<size_t> (signal)].skipped; }

    /** Downsamples factor * len samples of each of signals 0 .. numSignals - 1 into len samples
        (len <= maxBlock), delayed to the whole-sample latency. A null input is silence, as above. */
    void processDown (const float* const* input, float* const* output, int numSignals, int len) noexcept;

    /** Up and down together, in base-rate samples: a whole number (the framework reports it as a float). */
    float latencySamples() const noexcept { return latency; }

    /** One 2x half-band FIR as the kernels use it: out = sum over j of (h[i + j] + h[i + span - j]) * pairs[j],
        plus (up: the odd output; down: the delayed odd input) times centre. */
    struct HalfBand
    {
        std::vector<float> pairs;
        float centre = 0.0f;
        int span = 0;          // (order + 1) / 2: the history a sum reaches back
        int centreOffset = 0;  // up: where the odd output's tap sits in the window; down: the odd input's delay
    };

private:
    struct UpState
    {
        std::vector<float> first, second; // the last span inputs of each stage (already doubled)
        bool skipped = false;
        bool isSilent() const noexcept;
    };

    struct DownState
    {
        std::vector<float> secondEven, secondOdd, firstEven, firstOdd;
        float lastInput = 0.0f, lastOutput = 0.0f; // the fractional delay
        bool skipped = false;
        bool isSilent() const noexcept;
    };

    // The fractional delays of this many downsampled signals run in one loop, so their recursions
    // (each a chain of dependent steps) overlap.
    static constexpr size_t delaysSideBySide = 3;
    using DelayGroup = std::array<size_t, delaysSideBySide>;

    template <int n>
    void fractionalDelay (const DelayGroup& signals, float* const* output, int len) noexcept;

    int maxBlock = 0;
    std::array<HalfBand, 2> up, down; // [0]: base rate <-> 2x, [1]: 2x <-> 4x
    float latency = 0.0f;
    float delayAlpha = 0.0f;
    std::vector<UpState> upStates;
    std::vector<DownState> downStates;
    std::vector<std::vector<float>> upOutput;
    std::vector<float> scratch; // shared by all signals: history followed by the block being filtered
};

} // namespace vesk
