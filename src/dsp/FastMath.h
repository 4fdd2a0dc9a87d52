#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "dsp/vector/Bits.h"

/** Marks a stateless vector loop for an AVX2 clone beside the baseline (SSE2) one on x86-64 Linux;
    the loader picks the clone on CPUs that have AVX2. Both run the same float operations (no FMA
    contraction), so they give identical results. Elsewhere, and in builds that force the baseline
    path (CORVANE_GENERIC_SIMD, which scripts/generic-path.sh uses to prove that claim), it expands
    to nothing. VESK_WIDEST_VECTOR_CLONES adds an AVX-512 clone, for loops written over 64-byte
    vectors (vec::Lanes16), which that clone holds in one register. */
#if defined(__x86_64__) && defined(__linux__) && defined(__GNUC__) && ! defined(CORVANE_GENERIC_SIMD)
  #define VESK_WIDE_VECTOR_CLONES __attribute__ ((target_clones ("avx2", "default")))
  #define VESK_WIDEST_VECTOR_CLONES __attribute__ ((target_clones ("avx512f", "avx2", "default")))
#else
  #define VESK_WIDE_VECTOR_CLONES
  #define VESK_WIDEST_VECTOR_CLONES
#endif

namespace vesk::fast
{

/** Branch-free float approximations for the per-sample level, gain and saturation maths.
    They inline and vectorise where the library calls cannot; each stays within 1e-6 relative
    error over the range the chain uses (tests/test_fastmath.cpp checks the bounds). */

namespace detail
{
using vec::fromBits;
using vec::toBits;
} // namespace detail

/** 2^y for y in [-126, 126]; the caller keeps y in that range. Relative error below 3e-7. */
inline float exp2 (float y) noexcept
{
    // Round to nearest through the 1.5 * 2^23 trick: no libm call, vectorises.
    const float n = (y + 12582912.0f) - 12582912.0f;
    const float t = (y - n) * 0.693147180559945f; // in [-0.347, 0.347]
    // e^t, Taylor to degree 7: truncation below 4e-9 relative on this interval.
    float p = 1.0f / 5040.0f;
    p = p * t + 1.0f / 720.0f;
    p = p * t + 1.0f / 120.0f;
    p = p * t + 1.0f / 24.0f;
    p = p * t + 1.0f / 6.0f;
    p = p * t + 0.5f;
    p = p * t + 1.0f;
    p = p * t + 1.0f;
    const auto scale = static_cast<uint32_t> (static_cast<int32_t> (n) + 127) << 23;
    return p * detail::fromBits (scale);
}

/** e^y for y in [-87, 87]. */
inline float exp (float y) noexcept
{
    return exp2 (y * 1.44269504088896f);
}

namespace detail
{
/** x = 2^e * m with m in [0.707, 1.414): returns ln m, sets e. */
inline float logMantissa (float x, float& e) noexcept
{
    // Offsetting the bits by those of sqrt(0.5) makes the exponent field round the right way.
    const auto bits = static_cast<int32_t> (toBits (x));
    const int32_t exponent = (bits - 0x3f3504f3) >> 23;
    const float m = fromBits (static_cast<uint32_t> (bits - exponent * 0x00800000));
    e = static_cast<float> (exponent);
    // ln m = 2 atanh s with s = (m - 1) / (m + 1), |s| <= 0.1716: odd series to s^9.
    const float s = (m - 1.0f) / (m + 1.0f);
    const float s2 = s * s;
    float p = 1.0f / 9.0f;
    p = p * s2 + 1.0f / 7.0f;
    p = p * s2 + 1.0f / 5.0f;
    p = p * s2 + 1.0f / 3.0f;
    return 2.0f * s + 2.0f * s * s2 * p;
}
} // namespace detail

/** Natural logarithm of a positive normal float; absolute error below 1e-6 up to |ln x| = 16.
    Zero and denormals give about -88 instead of -inf: callers clamp far above that. */
inline float log (float x) noexcept
{
    float e;
    const float lnm = detail::logMantissa (x, e);
    // ln 2 split in two so e * ln2 keeps its precision.
    return e * 0.693145751953125f + (lnm + e * 1.428606765330187e-06f);
}

/** 20 log10 (x) for a positive normal x: within 8.7e-6 dB (1e-6 relative on the level) from
    -180 to +36 dB. Zero gives about -765 dB. */
inline float gainToDb (float x) noexcept
{
    float e;
    const float lnm = detail::logMantissa (x, e);
    // 20 log10 2 split in two, as above.
    return e * 6.020599365234375f + (lnm * 8.68588963806504f + e * 5.480452491823939e-07f);
}

/** 10^(dB / 20) for dB in [-700, 700]; callers handle their own -100 dB floor. */
inline float dbToGain (float dB) noexcept
{
    return exp2 (dB * 0.166096404744368f); // log2 (10) / 20
}

/** tanh with relative error below 1e-6 over the whole float range. */
inline float tanh (float x) noexcept
{
    const float a = std::abs (x);
    // Near zero: the odd Taylor series to x^11 (truncation below 1e-7 for |x| < 0.4).
    const float x2 = x * x;
    float p = -1382.0f / 155925.0f;
    p = p * x2 + 62.0f / 2835.0f;
    p = p * x2 - 17.0f / 315.0f;
    p = p * x2 + 2.0f / 15.0f;
    p = p * x2 - 1.0f / 3.0f;
    const float small = x + x * x2 * p;
    // Elsewhere: (1 - e^-2a) / (1 + e^-2a), no cancellation since e^-2a < 0.45.
    // (Clamped at 40 through the bits: a float min here would become a branch and stop vectorising.)
    const float clamped = detail::fromBits (std::min (detail::toBits (a), 0x42200000u));
    const float t = exp2 (clamped * -2.88539008177793f);
    const float large = std::copysign ((1.0f - t) / (1.0f + t), x);
    // Blend through a bit mask: a ternary would let the compiler sink the division into a branch.
    return vec::select (a < 0.4f, small, large);
}

} // namespace vesk::fast
