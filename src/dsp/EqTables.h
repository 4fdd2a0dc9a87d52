#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>

namespace vesk
{

/** Equaliser frequency choices (Hz), indexed by "lf", "mf" and "hf". */
inline constexpr std::array<float, 3> kLowHz { 100.0f, 200.0f, 400.0f };
inline constexpr std::array<float, 5> kMidHz { 400.0f, 800.0f, 1500.0f, 3000.0f, 5000.0f };
inline constexpr std::array<float, 3> kHighHz { 5000.0f, 7000.0f, 10000.0f };

/** The frequency a choice's raw index selects from one of the tables above: rounded to the
    nearest index and kept inside the table. */
template <std::size_t N>
float eqChoiceHz (const std::array<float, N>& table, float rawIndex) noexcept
{
    const auto index = std::clamp (static_cast<int> (std::lround (rawIndex)), 0, static_cast<int> (N) - 1);
    return table[static_cast<std::size_t> (index)];
}

/** An equaliser gain in 2 dB steps: twice the nearest integer to g / 2, halves away from zero.
    Shared by the audio side and the gain text so both agree on what is applied. */
inline float steppedEqGainDb (float gainDb) noexcept
{
    return 2.0f * std::round (gainDb / 2.0f);
}

} // namespace vesk
