#pragma once

#include <cstdint>
#include <cstring>

/** Float bit patterns and the scalar bit-mask select: no dependencies, so the fast maths and the lane
    layer (Lanes.h) share them. */
namespace vesk::vec
{

inline float fromBits (uint32_t bits) noexcept
{
    float f;
    std::memcpy (&f, &bits, sizeof (f));
    return f;
}

inline uint32_t toBits (float f) noexcept
{
    uint32_t bits;
    std::memcpy (&bits, &f, sizeof (bits));
    return bits;
}

/** cond ? a : b through a bit mask: both sides are always computed, so a loop with it vectorises
    (a ternary lets the compiler move a side's work into a branch, which stops it). Every bit of the
    chosen side is kept (-0, NaN payloads). */
inline float select (bool cond, float a, float b) noexcept
{
    const uint32_t mask = 0u - static_cast<uint32_t> (cond);
    return fromBits ((toBits (a) & mask) | (toBits (b) & ~mask));
}

} // namespace vesk::vec
