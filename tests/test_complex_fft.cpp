/*
 * Checks that ComplexFft gives bit-identical results to JUCE's forward FFT, at every order from 1
 * to 14, for each test signal in inputs(). Each signal is built by make() from a fixed seed, so
 * the reference run and the ComplexFft run see the same input. The first test compares the
 * interleaved output of perform. The second reuses one order-12 object across many different
 * signals and reads the split real and imaginary arrays, so any state left over from an earlier
 * call would show up as a bit difference.
 */
#include "dsp/ComplexFft.h"

#include <juce_dsp/juce_dsp.h>

#include <gtest/gtest.h>

#include <complex>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

using vesk::ComplexFft;
using Values = std::vector<std::complex<float>>;

namespace
{
// A named signal generator; the name goes into SCOPED_TRACE so a failure reports which signal
// broke.
struct Input
{
    const char* name;
    // Called once per index in ascending order with one shared generator, so the random draws each
    // call makes decide every later sample.
    std::function<std::complex<float> (int n, int size, std::mt19937& rng)> value;
};

std::vector<Input> inputs()
{
    using C = std::complex<float>;
    const auto uniform = [] (std::mt19937& rng, float range) {
        return std::uniform_real_distribution<float> (-range, range) (rng);
    };
    const auto sign = [] (std::mt19937& rng) { return rng() % 2 == 0 ? 1.0f : -1.0f; };
    // In "impulse at 3" the index is 3 % size, so at order 1 (size 2) the impulse lands at index 1
    // instead of falling outside the buffer.
    return {
        { "random", [=] (int, int, std::mt19937& rng) { return C { uniform (rng, 1.0f), uniform (rng, 1.0f) }; } },
        { "random real, tiny and huge",
          [=] (int n, int, std::mt19937& rng) { return C { uniform (rng, n % 3 == 0 ? 1.0e-30f : 1.0e6f), 0.0f }; } },
        { "impulse at 0", [] (int n, int, std::mt19937&) { return C { n == 0 ? 1.0f : 0.0f, 0.0f }; } },
        { "impulse at 3, negative imaginary",
          [] (int n, int size, std::mt19937&) { return C { 0.0f, n == 3 % size ? -1.0f : 0.0f }; } },
        { "silence", [] (int, int, std::mt19937&) { return C {}; } },
        { "negative zeros", [] (int, int, std::mt19937&) { return C { -0.0f, -0.0f }; } },
        { "full scale, alternating", [] (int n, int, std::mt19937&) { return C { n % 2 == 0 ? 1.0f : -1.0f, 0.0f }; } },
        { "full scale, random signs", [=] (int, int, std::mt19937& rng) { return C { sign (rng), sign (rng) }; } },
        { "windowed real samples packed in pairs",
          [=] (int n, int size, std::mt19937& rng) {
              // A raised-cosine window over 2 * size points, evaluated at 2n and 2n + 1, so each
              // complex value carries two consecutive windowed real samples.
              const auto w = [=] (int k) {
                  return 0.5f - 0.5f * std::cos (6.2831853f * static_cast<float> (k) / static_cast<float> (2 * size));
              };
              return C { w (2 * n) * uniform (rng, 1.0f), w (2 * n + 1) * uniform (rng, 1.0f) };
          } },
    };
}

// Seeds a fresh generator on each call, so the same input, size and seed always rebuild the same
// vector.
Values make (const Input& input, int size, unsigned seed)
{
    std::mt19937 rng (seed);
    Values v (static_cast<size_t> (size));
    for (int n = 0; n < size; ++n)
        v[static_cast<size_t> (n)] = input.value (n, size, rng);
    return v;
}

// Compares raw bytes rather than values, so +0 against -0 counts as a difference and an identical
// NaN counts as a match.
bool sameBits (const Values& a, const Values& b)
{
    return a.size() == b.size() && std::memcmp (a.data(), b.data(), a.size() * sizeof (a[0])) == 0;
}

// Returns the first index whose bytes differ, or -1 if none do; b must be at least as long as a.
int firstDifference (const Values& a, const Values& b)
{
    for (size_t k = 0; k < a.size(); ++k)
        if (std::memcmp (&a[k], &b[k], sizeof (a[k])) != 0)
            return static_cast<int> (k);
    return -1;
}
} // namespace

TEST (ComplexFft, GivesJucesFloatsBitForBitAtEveryOrder)
{
    // Orders 1 to 14 cover every shape of the factorisation: radix 4 alone, radix 4 ending in a
    // radix 2, levels too short for the vector lanes, and the sizes the scope and the spectrum
    // share transform (order 12).
    for (int order = 1; order <= 14; ++order)
    {
        // Both transforms are built for the same order; size() must be 2^order, for example 4096
        // at order 12.
        ComplexFft fft (order);
        juce::dsp::FFT reference (order);
        const int size = 1 << order;
        ASSERT_EQ (fft.size(), size);

        for (const auto& input : inputs())
        {
            SCOPED_TRACE (testing::Message() << "order " << order << ", " << input.name);
            // Two seeds per signal; this only matters for the signals that draw from the
            // generator.
            for (unsigned seed = 1; seed <= 2; ++seed)
            {
                const auto in = make (input, size, seed);
                Values expected (in.size()), got (in.size());
                // false selects JUCE's forward transform, which is the one ComplexFft is compared
                // against.
                reference.perform (in.data(), expected.data(), false);
                fft.perform (in.data(), got.data());
                ASSERT_TRUE (sameBits (got, expected))
                    << "first differing bin " << firstDifference (got, expected) << " of " << size;
            }
        }
    }
}

TEST (ComplexFft, SplitResultHoldsTheSameFloatsAndNothingCarriesOver)
{
    // One object, transforms of different signals in turn: each result depends on its input only.
    constexpr int order = 12;
    ComplexFft fft (order);
    juce::dsp::FFT reference (order);
    const auto all = inputs();
    for (int round = 0; round < 3; ++round)
        for (const auto& input : all)
        {
            SCOPED_TRACE (input.name);
            const auto in = make (input, 1 << order, static_cast<unsigned> (round + 7));
            Values expected (in.size()), got (in.size());
            reference.perform (in.data(), expected.data(), false);
            // performSplit keeps its result inside the object, so the real() and imag() arrays
            // must be read before the next call.
            fft.performSplit (in.data());
            // The split arrays are interleaved back into complex values, so the same byte
            // comparison as the first test applies.
            for (size_t k = 0; k < in.size(); ++k)
                got[k] = { fft.real()[k], fft.imag()[k] };
            ASSERT_TRUE (sameBits (got, expected)) << "first differing bin " << firstDifference (got, expected);
        }
}
