/*
 * Checks that RealSpectrum, filled through samples() and read through transform(), yields
 * magnitudes for bins 0 to size / 2. It is compared three ways: against JUCE's full-size
 * frequency-only transform within a tolerance scaled to the peak, against exact bin heights for a
 * known cosine, and float for float against JUCE's half-size complex transform followed by a
 * bin-by-bin separation. Each case's signal is a function of index and size, so every test builds
 * identical samples.
 */
#include "shared/RealSpectrum.h"

#include <juce_dsp/juce_dsp.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <functional>
#include <random>
#include <vector>

using vesk::RealSpectrum;

namespace
{
constexpr double kTwoPi = 6.283185307179586;

struct Case
{
    const char* name;
    int order;
    std::function<double (int n, int size)> signal;
};

std::vector<Case> cases()
{
    // Seeding the generator from n alone makes each sample's value depend only on its position.
    auto noise = [] (int n, int) {
        // A fixed sequence per position, independent of call order.
        std::mt19937 rng (static_cast<unsigned> (n) * 2654435761u + 17u);
        return std::uniform_real_distribution<double> (-1.0, 1.0) (rng);
    };
    // Dividing by size rather than size - 1 gives the periodic window, which is zero at n = 0.
    auto hann = [] (int n, int size) { return 0.5 - 0.5 * std::cos (kTwoPi * n / size); };
    // Order 13 gives 8192 samples; the order-4 case runs the same checks on a 16-sample block.
    return {
        { "white noise", 13, noise },
        { "windowed noise", 13, [=] (int n, int size) { return noise (n, size) * hann (n, size); } },
        { "tone on bin 100", 13, [] (int n, int size) { return std::sin (kTwoPi * 100.0 * n / size); } },
        { "windowed tone between bins, quiet", 13,
          [=] (int n, int size) { return 1.0e-3 * hann (n, size) * std::sin (kTwoPi * 1234.37 * n / size + 0.3); } },
        { "high tone and DC", 13, [] (int n, int size) { return 0.25 + 0.5 * std::cos (kTwoPi * 4000.2 * n / size); } },
        { "Nyquist and DC", 13, [] (int n, int) { return (n % 2 == 0 ? 0.7 : -0.3); } },
        { "short block of noise", 4, noise },
    };
}

/** Bins 0 to size / 2 of JUCE's own frequency-only transform of the same samples. */
std::vector<float> juceMagnitudes (const std::vector<float>& samples, int order)
{
    juce::dsp::FFT fft (order);
    // The frequency-only transform works in place on a buffer twice the transform size, so the
    // upper half starts zeroed.
    std::vector<float> data (samples.size() * 2, 0.0f);
    std::copy (samples.begin(), samples.end(), data.begin());
    // Passing true skips the negative frequencies, which the resize below drops anyway.
    fft.performFrequencyOnlyForwardTransform (data.data(), true);
    // Keeps bins 0 to size / 2 inclusive, e.g. 4097 values for 8192 samples.
    data.resize (samples.size() / 2 + 1);
    return data;
}
} // namespace

TEST (RealSpectrum, MatchesJucesFullSizeTransformWithinFloatRounding)
{
    for (const auto& c : cases())
    {
        SCOPED_TRACE (c.name);
        RealSpectrum spectrum (c.order);
        const int size = 1 << c.order;
        ASSERT_EQ (spectrum.size(), size);

        std::vector<float> samples (static_cast<size_t> (size));
        for (int n = 0; n < size; ++n)
            samples[static_cast<size_t> (n)] = static_cast<float> (c.signal (n, size));

        // Twice over one object: the transform must not depend on what it did before.
        for (int round = 0; round < 2; ++round)
        {
            // Refilling each round gives both rounds the same input.
            std::copy (samples.begin(), samples.end(), spectrum.samples());
            const auto* fast = spectrum.transform();
            const auto reference = juceMagnitudes (samples, c.order);

            const auto peak = *std::max_element (reference.begin(), reference.end());
            // A zero peak would make the tolerance zero.
            ASSERT_GT (peak, 0.0f);
            float worst = 0.0f;
            int worstBin = -1;
            for (size_t k = 0; k < reference.size(); ++k)
            {
                const auto error = std::abs (fast[k] - reference[k]);
                if (error > worst)
                {
                    worst = error;
                    worstBin = static_cast<int> (k);
                }
            }
            // The tolerance is relative, so the quiet 1e-3 tone is held to the same proportional
            // accuracy as the loud cases.
            EXPECT_LE (worst, 1.0e-4f * peak) << "at bin " << worstBin;
        }
    }
}

TEST (RealSpectrum, PutsAToneInItsBinAtTheExpectedHeight)
{
    // Independent of JUCE: a unit cosine on bin 300 of 8192 reads size / 2 there and nearly
    // nothing elsewhere, DC reads the sum of the samples.
    RealSpectrum spectrum (13);
    const int size = spectrum.size();
    for (int n = 0; n < size; ++n)
        spectrum.samples()[n] = static_cast<float> (0.125 + std::cos (kTwoPi * 300.0 * n / size));

    const auto* m = spectrum.transform();
    // A unit cosine over 8192 samples sums to 8192 / 2 = 4096 in its bin, and the 0.125 offset
    // gives 0.125 * 8192 = 1024 at DC.
    EXPECT_NEAR (m[300], 4096.0f, 0.05f);
    EXPECT_NEAR (m[0], 1024.0f, 0.05f);
    // The loop bound includes the Nyquist bin, size / 2.
    for (int k = 1; k <= size / 2; ++k)
    {
        if (k == 300)
            continue;
        ASSERT_LT (m[k], 0.05f) << "bin " << k;
    }
}

TEST (RealSpectrum, SameFloatsAsJucesHalfSizeTransformAndAPlainSeparation)
{
    // The scope's curves are drawn from these magnitudes: they stay the floats of JUCE's own
    // half-size transform followed by the separation done bin by bin, whatever runs in lanes.
    for (const auto& c : cases())
    {
        SCOPED_TRACE (c.name);
        const int size = 1 << c.order;
        const auto m = static_cast<size_t> (size / 2);
        RealSpectrum spectrum (c.order);

        std::vector<std::complex<float>> z (m), spectrumOfZ (m);
        for (int n = 0; n < size; ++n)
        {
            const auto x = static_cast<float> (c.signal (n, size));
            spectrum.samples()[n] = x;
            // Even samples become the real parts and odd samples the imaginary parts, e.g. x0 and
            // x1 both go into z[0].
            auto& pair = z[static_cast<size_t> (n / 2)];
            pair = n % 2 == 0 ? std::complex<float> { x, pair.imag() } : std::complex<float> { pair.real(), x };
        }
        // A forward complex transform of order - 1 over the m packed values.
        juce::dsp::FFT (c.order - 1).perform (z.data(), spectrumOfZ.data(), false);
        const auto* got = spectrum.transform();

        for (size_t k = 0; k <= m; ++k)
        {
            float expected;
            // At k == m, the modulo selects Z[0], because the Nyquist bin is also derived from
            // Z[0].
            const auto a = spectrumOfZ[k % m];
            if (k == 0 || k == m)
            {
                // With E and O the even- and odd-sample spectra, DC is E0 + O0 = Re + Im of Z[0],
                // and Nyquist is E0 - O0 = Re - Im.
                expected = std::abs (k == 0 ? a.real() + a.imag() : a.real() - a.imag());
            }
            else
            {
                const auto b = spectrumOfZ[m - k];
                const auto angle = -kTwoPi * static_cast<double> (k) / size;
                const auto wRe = static_cast<float> (std::cos (angle)), wIm = static_cast<float> (std::sin (angle));
                // The even spectrum is (Z[k] + conj Z[m-k]) / 2, and the odd one is (Z[k] - conj
                // Z[m-k]) / 2i.
                const auto evenRe = 0.5f * (a.real() + b.real());
                const auto evenIm = 0.5f * (a.imag() - b.imag());
                const auto oddRe = 0.5f * (a.imag() + b.imag());
                const auto oddIm = -0.5f * (a.real() - b.real());
                // Computes X[k] = E[k] + W^k O[k] with W = exp(-2πi k / size).
                const auto re = evenRe + wRe * oddRe - wIm * oddIm;
                const auto im = evenIm + wRe * oddIm + wIm * oddRe;
                expected = std::sqrt (re * re + im * im);
            }
            // The check is exact equality, so the implementation must reproduce these float
            // operations in the same order.
            ASSERT_EQ (got[k], expected) << "bin " << k;
        }
    }
}
