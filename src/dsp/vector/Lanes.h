#pragma once

#include "dsp/vector/Bits.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cstring>

/** The lane types the DSP kernels run on, and the selects and masks that go with them.

    A kernel (vector/Kernels.h) is written once as a template over its lane type V:
    - float: one filter or one sample per call. Loops over floats are what the compiler
      auto-vectorises (and widens to AVX2 in the VESK_WIDE_VECTOR_CLONES clones).
    - Lanes4: four independent filters side by side in one register (SSE on x86, NEON on ARM,
      through JUCE's SIMDRegister), for recursions the compiler cannot vectorise across time.
      A stereo pair rides in lanes 0 and 1 with the other two idle.
    Both run the same float operations in the same order, so a lane gives exactly what the scalar
    kernel gives. */
namespace vesk::vec
{

using Lanes4 = juce::dsp::SIMDRegister<float>;
using Mask4 = Lanes4::vMaskType;

// Kernels pack four filters (three bands and a wide level, both channels' pairs...) into one register.
static_assert (Lanes4::size() == 4, "Lanes4 must hold four floats: build without AVX in the baseline flags");

inline Lanes4 splat (float v) noexcept
{
    return Lanes4::expand (v);
}

/** Four values into the lanes, first argument in lane 0. */
inline Lanes4 lanes (float l0, float l1, float l2 = 0.0f, float l3 = 0.0f) noexcept
{
    // Built in registers (GCC's and Clang's vector initialiser, for SSE and NEON alike): going through
    // memory stalls the loops that build a vector per sample.
    return Lanes4::fromNative (Lanes4::vSIMDType { l0, l1, l2, l3 });
}

inline float lane (Lanes4 v, size_t index) noexcept
{
    return v.get (index);
}

/** Four floats from a 16-byte aligned address, and back. */
inline Lanes4 load (const float* aligned) noexcept
{
    return Lanes4::fromRawArray (aligned);
}

inline void store (Lanes4 v, float* aligned) noexcept
{
    v.copyToRawArray (aligned);
}

/** Rearranges the lanes: lane k of the result is lane ik of v. */
template <int i0, int i1, int i2, int i3>
inline Lanes4 shuffle (Lanes4 v) noexcept
{
    return Lanes4::fromNative (__builtin_shufflevector (v.value, v.value, i0, i1, i2, i3));
}

/** Rows to columns: afterwards rk holds lane k of the four inputs (r0's in lane 0). Moves bits only. */
inline void transpose (Lanes4& r0, Lanes4& r1, Lanes4& r2, Lanes4& r3) noexcept
{
    const auto t0 = __builtin_shufflevector (r0.value, r1.value, 0, 4, 1, 5);
    const auto t1 = __builtin_shufflevector (r0.value, r1.value, 2, 6, 3, 7);
    const auto t2 = __builtin_shufflevector (r2.value, r3.value, 0, 4, 1, 5);
    const auto t3 = __builtin_shufflevector (r2.value, r3.value, 2, 6, 3, 7);
    r0 = Lanes4::fromNative (__builtin_shufflevector (t0, t2, 0, 1, 4, 5));
    r1 = Lanes4::fromNative (__builtin_shufflevector (t0, t2, 2, 3, 6, 7));
    r2 = Lanes4::fromNative (__builtin_shufflevector (t1, t3, 0, 1, 4, 5));
    r3 = Lanes4::fromNative (__builtin_shufflevector (t1, t3, 2, 3, 6, 7));
}

//==============================================================================
// Comparisons give a bool for float and a lane mask (all bits set where true) for Lanes4, so a
// kernel can write greater (a, b) and select (...) once for both (the float select is in Bits.h).

inline bool greater (float a, float b) noexcept
{
    return a > b;
}

inline Mask4 greater (Lanes4 a, Lanes4 b) noexcept
{
    return Lanes4::greaterThan (a, b);
}

inline float minimum (float a, float b) noexcept
{
    return std::min (a, b);
}

/** Per lane: a where the mask is set, else b. */
inline Lanes4 select (Mask4 mask, Lanes4 a, Lanes4 b) noexcept
{
    const Lanes4 fromB = b & ~mask;
    Mask4 bitsOfB;
    std::memcpy (&bitsOfB, &fromB, sizeof (bitsOfB));
    return (a & mask) | bitsOfB;
}

/** |v| per lane by clearing the sign bit (exact for every value, -0 included). */
inline Lanes4 absolute (Lanes4 v) noexcept
{
    return v & Mask4::expand (0x7fffffffu);
}

//==============================================================================
/** Eight or sixteen consecutive samples of one signal, as the compiler's generic vectors: in the
    baseline code two or four SSE registers, in the VESK_WIDE_VECTOR_CLONES clones AVX registers, in
    the VESK_WIDEST_VECTOR_CLONES ones one AVX-512 register for sixteen. For stateless loops whose
    outputs are independent sums (an FIR's consecutive outputs): each lane does exactly the float
    operations the scalar loop does for its sample. Passed by reference only (a wide vector by value
    changes the calling convention between the kinds of code). */
using Lanes8 = float __attribute__ ((vector_size (32)));
using Lanes16 = float __attribute__ ((vector_size (64)));

/** Consecutive floats from any address into v, and back; the float overloads let one kernel serve both. */
template <typename V>
inline void loadConsecutive (V& v, const float* p) noexcept
{
    std::memcpy (&v, p, sizeof (v));
}

template <typename V>
inline void storeConsecutive (const V& v, float* p) noexcept
{
    std::memcpy (p, &v, sizeof (v));
}

/** Writes a[0], b[0], a[1], b[1], ... (2 * lanes floats). Moves bits only. */
inline void storeInterleaved (const Lanes8& a, const Lanes8& b, float* p) noexcept
{
    const Lanes8 low = __builtin_shufflevector (a, b, 0, 8, 1, 9, 2, 10, 3, 11);
    const Lanes8 high = __builtin_shufflevector (a, b, 4, 12, 5, 13, 6, 14, 7, 15);
    storeConsecutive (low, p);
    storeConsecutive (high, p + 8);
}

inline void storeInterleaved (const Lanes16& a, const Lanes16& b, float* p) noexcept
{
    const Lanes16 low = __builtin_shufflevector (a, b, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
    const Lanes16 high = __builtin_shufflevector (a, b, 8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31);
    storeConsecutive (low, p);
    storeConsecutive (high, p + 16);
}

inline void storeInterleaved (const float& a, const float& b, float* p) noexcept
{
    p[0] = a;
    p[1] = b;
}

} // namespace vesk::vec
