#pragma once

#include <complex>
#include <vector>

namespace vesk
{

/** Forward complex FFT of 2^order points that gives, bit for bit, the floats of JUCE's portable
    engine (juce::dsp::FFT where no FFTW, IPP or vDSP is built in): the same radix-4 (and last
    radix-2) factorisation, the same twiddle table, and each butterfly's float operations in the
    same order. Only the schedule differs: level by level instead of recursively, and in vector
    lanes across butterflies that do not depend on each other, which is several times faster.
    Keeping the framework's floats keeps every spectrum, and every picture drawn from one, as it
    was. Owns its work buffers: one caller at a time. */
class ComplexFft
{
public:
    explicit ComplexFft (int order);

    int size() const noexcept { return fftSize; }

    /** Transforms size() values of `in` into `out` (which must not overlap it). */
    void perform (const std::complex<float>* in, std::complex<float>* out) noexcept;

    /** Transforms size() values of `in` and keeps the result as separate real and imaginary
        parts, in real() and imag(). */
    void performSplit (const std::complex<float>* in) noexcept;

    const float* real() const noexcept { return re.data(); }
    const float* imag() const noexcept { return im.data(); }

private:
    /** One level of butterflies: `stride` groups of radix x length values, group g's butterfly
        i using the twiddles at i * stride, 2 i * stride, ... (stored per level, consecutively). */
    struct Level
    {
        int radix = 0, length = 0, stride = 0;
        std::vector<float> twiddleRe, twiddleIm; // (radix - 1) rows of `length`
    };

    void gather (const std::complex<float>* in) noexcept;
    void lastTwoLevelsFused (const std::complex<float>* in) noexcept;

    int fftSize;
    std::vector<Level> levels;      // outermost first, as the framework lists its factors
    std::vector<int> inputIndex;    // the input read into each place before the first butterflies
    bool fuseLastTwo = false;       // the two innermost levels are radix 4 with lengths 4 and 1
    std::vector<float> re, im;
};

} // namespace vesk
