#pragma once

#include "dsp/ComplexFft.h"

#include <complex>
#include <vector>

namespace vesk
{

/** Magnitude spectrum of a block of real samples, for the scope.

    JUCE's portable FFT transforms real input as complex input of the same length. Here the
    samples are packed in pairs into a complex block of half the length (even samples real,
    odd imaginary), transformed at half size (by ComplexFft, which gives the floats JUCE's
    engine gives, faster), and the two interleaved spectra are separated again with one pass
    of precomputed twiddles: about half the work, the same magnitudes up to float rounding. */
class RealSpectrum
{
public:
    /** For blocks of 2^order samples (order at least 2). */
    explicit RealSpectrum (int order);

    int size() const noexcept { return blockSize; }

    /** Where the caller writes the size() samples of the next block. */
    float* samples() noexcept { return reinterpret_cast<float*> (packed.data()); }

    /** Transforms the samples written to samples() (which it overwrites) and returns the
        magnitudes of bins 0 to size() / 2, both included. */
    const float* transform() noexcept;

private:
    int blockSize;
    ComplexFft half;
    std::vector<std::complex<float>> packed;
    std::vector<float> twiddleRe, twiddleIm, magnitudes;
};

} // namespace vesk
