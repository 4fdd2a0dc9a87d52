#include "shared/RealSpectrum.h"

#include <cmath>

namespace vesk
{

RealSpectrum::RealSpectrum (int order)
    : blockSize (1 << order),
      half (order - 1),
      packed (static_cast<size_t> (blockSize / 2)),
      spectrum (static_cast<size_t> (blockSize / 2)),
      twiddles (static_cast<size_t> (blockSize / 2)),
      magnitudes (static_cast<size_t> (blockSize / 2 + 1))
{
    jassert (order >= 2);

    // exp (-2 pi i k / N), the forward transform's rotation, computed in double so the
    // table adds no error of its own.
    for (size_t k = 0; k < twiddles.size(); ++k)
    {
        const auto angle = -juce::MathConstants<double>::twoPi * static_cast<double> (k) / blockSize;
        twiddles[k] = { static_cast<float> (std::cos (angle)), static_cast<float> (std::sin (angle)) };
    }
}

const float* RealSpectrum::transform() noexcept
{
    const auto m = packed.size();
    half.perform (packed.data(), spectrum.data(), false);

    // With Z the half-size transform of z[n] = x[2n] + i x[2n+1], the spectra of the even
    // and odd samples are E[k] = (Z[k] + conj Z[m-k]) / 2 and O[k] = (Z[k] - conj Z[m-k]) / 2i,
    // and the real block's spectrum is X[k] = E[k] + w^k O[k].
    const auto z0 = spectrum[0];
    magnitudes[0] = std::abs (z0.real() + z0.imag());
    magnitudes[m] = std::abs (z0.real() - z0.imag());

    // Written out in reals: std::complex's operator* checks for infinities on every product.
    for (size_t k = 1; k < m; ++k)
    {
        const auto a = spectrum[k];
        const auto b = spectrum[m - k];
        const auto evenRe = 0.5f * (a.real() + b.real());
        const auto evenIm = 0.5f * (a.imag() - b.imag());
        const auto oddRe = 0.5f * (a.imag() + b.imag());  // (a - conj b) / 2i
        const auto oddIm = -0.5f * (a.real() - b.real());
        const auto w = twiddles[k];
        const auto re = evenRe + w.real() * oddRe - w.imag() * oddIm;
        const auto im = evenIm + w.real() * oddIm + w.imag() * oddRe;
        magnitudes[k] = std::sqrt (re * re + im * im);
    }
    return magnitudes.data();
}

} // namespace vesk
