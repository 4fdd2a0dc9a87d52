#include "shared/RealSpectrum.h"

#include "dsp/FastMath.h"
#include "dsp/vector/Lanes.h"

#include <juce_core/juce_core.h>

#include <cmath>

namespace vesk
{
namespace
{
[[gnu::always_inline]] inline void loadReversed (float& v, const float* last) noexcept
{
    v = *last;
}

/** The 8 floats ending at `last`, last first. */
[[gnu::always_inline]] inline void loadReversed (vec::Lanes8& v, const float* last) noexcept
{
    vec::Lanes8 forward;
    vec::loadConsecutive (forward, last - 7);
    v = __builtin_shufflevector (forward, forward, 7, 6, 5, 4, 3, 2, 1, 0);
}

/** |X[k]|^2 for the `lanes` bins from k, with m the half size (see transform()). Written out in
    reals: std::complex's operator* checks for infinities on every product. */
template <typename V>
[[gnu::always_inline]] inline void separatedPowers (float* power, const float* zRe, const float* zIm, const float* wRe,
                                                    const float* wIm, size_t k, size_t m) noexcept
{
    V aRe, aIm, bRe, bIm, cosine, sine;
    vec::loadConsecutive (aRe, zRe + k);
    vec::loadConsecutive (aIm, zIm + k);
    loadReversed (bRe, zRe + (m - k));
    loadReversed (bIm, zIm + (m - k));
    vec::loadConsecutive (cosine, wRe + k);
    vec::loadConsecutive (sine, wIm + k);

    const V evenRe = 0.5f * (aRe + bRe);
    const V evenIm = 0.5f * (aIm - bIm);
    const V oddRe = 0.5f * (aIm + bIm); // (a - conj b) / 2i
    const V oddIm = -0.5f * (aRe - bRe);
    const V re = evenRe + cosine * oddRe - sine * oddIm;
    const V im = evenIm + cosine * oddIm + sine * oddRe;
    vec::storeConsecutive (re * re + im * im, power + k);
}

/** Bins 1 to m - 1 (power[k], before the square root): the same float operations per bin in
    lanes as one by one. */
VESK_WIDE_VECTOR_CLONES void separateSpectra (float* __restrict power, const float* zRe, const float* zIm,
                                              const float* wRe, const float* wIm, size_t m) noexcept
{
    size_t k = 1;
    for (; k + 8 <= m; k += 8)
        separatedPowers<vec::Lanes8> (power, zRe, zIm, wRe, wIm, k, m);
    for (; k < m; ++k)
        separatedPowers<float> (power, zRe, zIm, wRe, wIm, k, m);
}
} // namespace

RealSpectrum::RealSpectrum (int order)
    : blockSize (1 << order),
      half (order - 1),
      packed (static_cast<size_t> (blockSize / 2)),
      twiddleRe (static_cast<size_t> (blockSize / 2)),
      twiddleIm (static_cast<size_t> (blockSize / 2)),
      magnitudes (static_cast<size_t> (blockSize / 2 + 1))
{
    jassert (order >= 2);

    // exp (-2 pi i k / N), the forward transform's rotation, computed in double so the
    // table adds no error of its own.
    for (size_t k = 0; k < twiddleRe.size(); ++k)
    {
        const auto angle = -juce::MathConstants<double>::twoPi * static_cast<double> (k) / blockSize;
        twiddleRe[k] = static_cast<float> (std::cos (angle));
        twiddleIm[k] = static_cast<float> (std::sin (angle));
    }
}

const float* RealSpectrum::transform() noexcept
{
    const auto m = packed.size();
    half.performSplit (packed.data());
    const float* zRe = half.real();
    const float* zIm = half.imag();

    // With Z the half-size transform of z[n] = x[2n] + i x[2n+1], the spectra of the even
    // and odd samples are E[k] = (Z[k] + conj Z[m-k]) / 2 and O[k] = (Z[k] - conj Z[m-k]) / 2i,
    // and the real block's spectrum is X[k] = E[k] + w^k O[k].
    separateSpectra (magnitudes.data(), zRe, zIm, twiddleRe.data(), twiddleIm.data(), m);
    for (size_t k = 1; k < m; ++k)
        magnitudes[k] = std::sqrt (magnitudes[k]);
    magnitudes[0] = std::abs (zRe[0] + zIm[0]);
    magnitudes[m] = std::abs (zRe[0] - zIm[0]);
    return magnitudes.data();
}

} // namespace vesk
