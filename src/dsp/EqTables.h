#pragma once

#include <array>
#include <cmath>

namespace vesk
{

/** Equaliser frequency choices (Hz), indexed by "lf", "mf" and "hf". */
inline constexpr std::array<float, 3> kLowHz { 100.0f, 200.0f, 400.0f };
inline constexpr std::array<float, 5> kMidHz { 400.0f, 800.0f, 1500.0f, 3000.0f, 5000.0f };
inline constexpr std::array<float, 3> kHighHz { 5000.0f, 7000.0f, 10000.0f };

/** An equaliser gain in 2 dB steps: twice the nearest integer to g / 2, halves away from zero.
    Shared by the audio side and the gain text so both agree on what is applied. */
inline float steppedEqGainDb (float gainDb) noexcept
{
    return 2.0f * std::round (gainDb / 2.0f);
}

} // namespace vesk
