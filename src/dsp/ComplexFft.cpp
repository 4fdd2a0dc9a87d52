/*
 * A forward complex FFT whose ordering and butterfly arithmetic follow the framework's portable
 * engine, so results match it operation for operation. The constructor builds everything once: the
 * twiddle table, a list of radix-4 and radix-2 levels with per-level twiddle rows, and inputIndex,
 * the order in which input samples are read. perform gathers the input through inputIndex into the
 * split re/im member arrays, runs the levels from innermost to outermost in place, and interleaves
 * the result into out. For even orders from 4 up, the gather is fused with the two innermost
 * radix-4 levels. The re/im scratch belongs to the object, so two calls on one object must not
 * overlap.
 */
#include "dsp/ComplexFft.h"

#include "dsp/FastMath.h"
#include "dsp/vector/Lanes.h"

#include <juce_core/juce_core.h>

#include <cmath>
#include <cstring>
#include <functional>

namespace vesk
{
namespace
{
using Lanes4 = float __attribute__ ((vector_size (16)));

// The helpers are forced inline into each clone of the level functions: left out of line they
// would be baseline code, and the AVX2 clone would spill every value through the stack.

/** A complex value per lane, real and imaginary parts apart. */
template <typename V>
struct Split
{
    // Real and imaginary parts live in separate vectors, so each complex operation is a handful of
    // plain lane-wise vector operations.
    V re, im;
};

// memcpy imposes no alignment or aliasing rule on the float arrays; it moves sizeof(V)/4
// consecutive floats (1 or 8).
template <typename V>
[[gnu::always_inline]] inline void load (Split<V>& v, const float* re, const float* im) noexcept
{
    std::memcpy (&v.re, re, sizeof (V));
    std::memcpy (&v.im, im, sizeof (V));
}

template <typename V>
[[gnu::always_inline]] inline void store (const Split<V>& v, float* re, float* im) noexcept
{
    std::memcpy (re, &v.re, sizeof (V));
    std::memcpy (im, &v.im, sizeof (V));
}

// The butterflies below are the framework's (butterfly2 and butterfly4 of its portable engine,
// forward direction), operation for operation: std::complex's product of finite values is
// (ac - bd) + (ad + bc) i, and the build contracts nothing into fused multiply-adds.

template <typename V>
[[gnu::always_inline]] inline Split<V> times (const Split<V>& a, const Split<V>& t) noexcept
{
    // No fused multiply-adds are allowed here, because results must match std::complex bit for
    // bit.
    return { a.re * t.re - a.im * t.im, a.re * t.im + a.im * t.re };
}

// Gives d0 + d1·t1 and d0 − d1·t1; for example d0 = 1, d1 = 1, t1 = 1 becomes d0 = 2, d1 = 0.
template <typename V>
[[gnu::always_inline]] inline void radix2 (Split<V>& d0, Split<V>& d1, const Split<V>& t1) noexcept
{
    const auto s = times (d1, t1);
    d1 = { d0.re - s.re, d0.im - s.im };
    d0 = { d0.re + s.re, d0.im + s.im };
}

// d1 comes out as s5 − i·s4 and d3 as s5 + i·s4; (s4.im, −s4.re) is −i·s4, which is the
// forward-direction rotation.
template <typename V>
[[gnu::always_inline]] inline void radix4 (Split<V>& d0, Split<V>& d1, Split<V>& d2, Split<V>& d3, const Split<V>& t1,
                                           const Split<V>& t2, const Split<V>& t3) noexcept
{
    const auto s0 = times (d1, t1);
    const auto s1 = times (d2, t2);
    const auto s2 = times (d3, t3);
    const Split<V> s3 { s0.re + s2.re, s0.im + s2.im };
    const Split<V> s4 { s0.re - s2.re, s0.im - s2.im };
    const Split<V> s5 { d0.re - s1.re, d0.im - s1.im };
    const Split<V> top { d0.re + s1.re, d0.im + s1.im };
    d0 = { top.re + s3.re, top.im + s3.im };
    d2 = { top.re - s3.re, top.im - s3.im };
    d1 = { s5.re + s4.im, s5.im - s4.re };
    d3 = { s5.re - s4.im, s5.im + s4.re };
}

/** One level's butterflies, `lanes` consecutive butterflies of a group at a time (length must be a
    multiple of lanes). Named values, not arrays, so everything stays in registers. */
template <typename V>
[[gnu::always_inline]] inline void runRadix4 (float* re, float* im, const float* twRe, const float* twIm, int length,
                                              int groups) noexcept
{
    // This is 8 for Lanes8 and 1 for plain float, so length must be a multiple of it.
    constexpr int lanes = static_cast<int> (sizeof (V) / sizeof (float));
    const int l1 = length, l2 = 2 * length, l3 = 3 * length;
    for (int g = 0; g < groups; ++g)
    {
        // Each group spans 4·length places, with its four inputs at offsets 0, length, 2·length
        // and 3·length. Row q−1 of the twiddles holds the q-th twiddle of each butterfly. With
        // length 8, group 1 starts at place 32.
        float* gr = re + g * 4 * length;
        float* gi = im + g * 4 * length;
        for (int i = 0; i < length; i += lanes)
        {
            Split<V> d0, d1, d2, d3, t1, t2, t3;
            load (d0, gr + i, gi + i);
            load (d1, gr + l1 + i, gi + l1 + i);
            load (d2, gr + l2 + i, gi + l2 + i);
            load (d3, gr + l3 + i, gi + l3 + i);
            load (t1, twRe + i, twIm + i);
            load (t2, twRe + l1 + i, twIm + l1 + i);
            load (t3, twRe + l2 + i, twIm + l2 + i);
            radix4 (d0, d1, d2, d3, t1, t2, t3);
            store (d0, gr + i, gi + i);
            store (d1, gr + l1 + i, gi + l1 + i);
            store (d2, gr + l2 + i, gi + l2 + i);
            store (d3, gr + l3 + i, gi + l3 + i);
        }
    }
}

template <typename V>
[[gnu::always_inline]] inline void runRadix2 (float* re, float* im, const float* twRe, const float* twIm, int length,
                                              int groups) noexcept
{
    constexpr int lanes = static_cast<int> (sizeof (V) / sizeof (float));
    for (int g = 0; g < groups; ++g)
    {
        float* gr = re + g * 2 * length;
        float* gi = im + g * 2 * length;
        for (int i = 0; i < length; i += lanes)
        {
            Split<V> d0, d1, t1;
            load (d0, gr + i, gi + i);
            load (d1, gr + length + i, gi + length + i);
            load (t1, twRe + i, twIm + i);
            radix2 (d0, d1, t1);
            store (d0, gr + i, gi + i);
            store (d1, gr + length + i, gi + length + i);
        }
    }
}

/** A level of radix 4 or 2, in eight lanes where its length allows. */
VESK_WIDE_VECTOR_CLONES void runLevel (float* re, float* im, const float* twRe, const float* twIm, int radix,
                                       int length, int groups) noexcept
{
    // Any length divisible by 8 takes eight lanes; the others run one butterfly at a time. For
    // example, length 4 goes to the float path.
    const bool wide = length % 8 == 0;
    if (radix == 4 && wide)
        runRadix4<vec::Lanes8> (re, im, twRe, twIm, length, groups);
    else if (radix == 4)
        runRadix4<float> (re, im, twRe, twIm, length, groups);
    else if (wide)
        runRadix2<vec::Lanes8> (re, im, twRe, twIm, length, groups);
    else
        runRadix2<float> (re, im, twRe, twIm, length, groups);
}

// A 4×4 transpose across four vectors: afterwards lane j of r_i holds what lane i of r_j held.
[[gnu::always_inline]] inline void transpose (Lanes4& r0, Lanes4& r1, Lanes4& r2, Lanes4& r3) noexcept
{
    const Lanes4 t0 = __builtin_shufflevector (r0, r1, 0, 4, 1, 5);
    const Lanes4 t1 = __builtin_shufflevector (r0, r1, 2, 6, 3, 7);
    const Lanes4 t2 = __builtin_shufflevector (r2, r3, 0, 4, 1, 5);
    const Lanes4 t3 = __builtin_shufflevector (r2, r3, 2, 6, 3, 7);
    r0 = __builtin_shufflevector (t0, t2, 0, 1, 4, 5);
    r1 = __builtin_shufflevector (t0, t2, 2, 3, 6, 7);
    r2 = __builtin_shufflevector (t1, t3, 0, 1, 4, 5);
    r3 = __builtin_shufflevector (t1, t3, 2, 3, 6, 7);
}
} // namespace

ComplexFft::ComplexFft (int order) : fftSize (1 << order)
{
    // fftSize is 1 << order, so orders outside this range would overflow or leave no level to
    // build.
    jassert (order >= 1 && order <= 24);
    const auto n = static_cast<size_t> (fftSize);

    // The framework's twiddle table: a quarter computed, the rest by symmetry.
    std::vector<std::complex<float>> table (n);
    // The negative sign makes this the forward transform: table[i] = e^(−2πi·i/N).
    const auto factor = -2.0 * juce::MathConstants<double>::pi / static_cast<double> (fftSize);
    const auto direct = [&] (int i) {
        const auto phase = i * factor;
        return std::complex<float> { static_cast<float> (std::cos (phase)), static_cast<float> (std::sin (phase)) };
    };
    // Sizes of 4 or less are computed directly, because the quarter-based symmetry below needs n/4
    // ≥ 2.
    if (fftSize <= 4)
    {
        for (int i = 0; i < fftSize; ++i)
            table[static_cast<size_t> (i)] = direct (i);
    }
    else
    {
        const auto quarter = n / 4, half = n / 2;
        for (size_t i = 0; i < quarter; ++i)
            table[i] = direct (static_cast<int> (i));
        for (size_t i = quarter; i < half; ++i)
            table[i] = { table[i - quarter].imag(), -table[i - quarter].real() };
        table[half] = { -1.0f, 0.0f };
        for (size_t i = half; i < n; ++i)
            table[i] = std::conj (table[half - (i - half)]);
    }

    // The framework's factors: radix 4 while it divides, then 2; the levels end at length 1.
    const auto root = static_cast<int> (std::sqrt (static_cast<double> (fftSize)));
    // A power-of-two size only ever factors into 4s and then at most one 2. For 32: 4, 4, 2, with
    // lengths 8, 2, 1 and strides 1, 4, 16.
    int divisor = 4, rest = fftSize, stride = 1;
    while (rest > 1)
    {
        while (rest % divisor != 0)
        {
            divisor = divisor == 4 ? 2 : (divisor == 2 ? 3 : divisor + 2);
            // Capping at root keeps the search finite: order 1 has root 1, so the divisor jumps to
            // rest = 2.
            if (divisor > root)
                divisor = rest;
        }
        jassert (divisor == 2 || divisor == 4);
        rest /= divisor;

        Level level;
        level.radix = divisor;
        level.length = rest;
        level.stride = stride;
        // Entry i of row q−1 is W^(q·i·stride), so each level reads the one shared table at its
        // own stride.
        const auto rows = static_cast<size_t> (divisor - 1), length = static_cast<size_t> (rest);
        level.twiddleRe.resize (rows * length);
        level.twiddleIm.resize (rows * length);
        for (size_t q = 1; q <= rows; ++q)
            for (size_t i = 0; i < length; ++i)
            {
                const auto w = table[q * i * static_cast<size_t> (stride)];
                level.twiddleRe[(q - 1) * length + i] = w.real();
                level.twiddleIm[(q - 1) * length + i] = w.imag();
            }
        levels.push_back (std::move (level));
        stride *= divisor;
    }

    // Where the framework's recursion reads each place's value from before the innermost level.
    inputIndex.resize (n);
    // Walks the levels recursively, the way the framework's recursion does. At the innermost
    // level, place out+j takes input in + j·step. For N = 8 (radix 4 of length 2, then radix 2 of
    // length 1) this gives 0, 4, 1, 5, 2, 6, 3, 7.
    const std::function<void (int, int, int, size_t)> place = [&] (int in, int out, int step, size_t l) {
        const auto& level = levels[l];
        for (int j = 0; j < level.radix; ++j)
        {
            if (level.length == 1)
                inputIndex[static_cast<size_t> (out + j)] = in + j * step;
            else
                place (in + j * step, out + j * level.length, step * level.radix, l + 1);
        }
    };
    place (0, 0, 1, 0);

    const auto count = levels.size();
    // Both innermost levels are radix 4 only for even orders of 4 and up; odd orders end with a
    // radix-2 level.
    fuseLastTwo = count >= 2 && levels[count - 1].radix == 4 && levels[count - 2].radix == 4;
    re.resize (n);
    im.resize (n);
}

void ComplexFft::gather (const std::complex<float>* in) noexcept
{
    for (size_t k = 0; k < re.size(); ++k)
    {
        // This is a plain permutation: every output place reads exactly one input sample.
        const auto v = in[inputIndex[k]];
        re[k] = v.real();
        im[k] = v.imag();
    }
}

void ComplexFft::lastTwoLevelsFused (const std::complex<float>* in) noexcept
{
    // Sixteen places at a time: four length-1 groups in the four lanes, then, turned a quarter, one
    // length-4 group with its four butterflies in the lanes.
    const auto& inner = levels[levels.size() - 1];
    const auto& outer = levels[levels.size() - 2];
    jassert (inner.length == 1 && outer.length == 4);

    // The outer level has length 4, so each twiddle row is exactly one 4-lane vector.
    Split<Lanes4> t[3];
    for (int q = 0; q < 3; ++q)
        load (t[q], outer.twiddleRe.data() + 4 * q, outer.twiddleIm.data() + 4 * q);
    const auto splat = [] (float v) { return Lanes4 { v, v, v, v }; }; // (1, -0): keep the zero's sign
    const Split<Lanes4> one { splat (inner.twiddleRe[0]), splat (inner.twiddleIm[0]) };

    // Four inner groups of 4 places make up one outer group of 16 places, so the fused pass covers
    // fftSize in blocks of 16.
    for (int block = 0; block < fftSize; block += 16)
    {
        float gatheredRe[4][4], gatheredIm[4][4];
        for (int group = 0; group < 4; ++group)
            for (int q = 0; q < 4; ++q)
            {
                const auto v = in[inputIndex[static_cast<size_t> (block + 4 * group + q)]];
                // Indexing [q][group] puts the four inner groups in the four lanes, so a single
                // radix4 call does all their butterflies.
                gatheredRe[q][group] = v.real();
                gatheredIm[q][group] = v.imag();
            }
        Split<Lanes4> d[4];
        for (int q = 0; q < 4; ++q)
            load (d[q], gatheredRe[q], gatheredIm[q]);

        radix4 (d[0], d[1], d[2], d[3], one, one, one);
        // Before the transpose, lane g of d[q] is place 4g+q. The outer butterfly i needs places
        // i, 4+i, 8+i, 12+i, which is exactly what the transpose gathers into lane i of d[0..3].
        transpose (d[0].re, d[1].re, d[2].re, d[3].re);
        transpose (d[0].im, d[1].im, d[2].im, d[3].im);
        radix4 (d[0], d[1], d[2], d[3], t[0], t[1], t[2]);

        for (int q = 0; q < 4; ++q)
            store (d[q], re.data() + block + 4 * q, im.data() + block + 4 * q);
    }
}

void ComplexFft::performSplit (const std::complex<float>* in) noexcept
{
    // Levels run from the last (innermost) to level 0; the fused pass has already done the last
    // two.
    auto next = static_cast<int> (levels.size());
    if (fuseLastTwo)
    {
        lastTwoLevelsFused (in);
        next -= 2;
    }
    else
    {
        gather (in);
    }

    while (--next >= 0)
    {
        const auto& level = levels[static_cast<size_t> (next)];
        // A level's stride equals its number of groups: for N = 32, level 1 has stride 4 and
        // groups of 4·2 = 8 places.
        runLevel (re.data(), im.data(), level.twiddleRe.data(), level.twiddleIm.data(), level.radix, level.length,
                  level.stride);
    }
}

void ComplexFft::perform (const std::complex<float>* in, std::complex<float>* out) noexcept
{
    performSplit (in);
    // All input has been read into re/im before out is written, so in and out may be the same
    // array.
    for (size_t k = 0; k < re.size(); ++k)
        out[k] = { re[k], im[k] };
}

} // namespace vesk
