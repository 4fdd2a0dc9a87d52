#pragma once

#include <cmath>

namespace vesk
{

/** dB to linear gain; anything at or below -100 dB is silence. */
inline float dbToGain (float db) noexcept
{
    return db > -100.0f ? std::pow (10.0f, db / 20.0f) : 0.0f;
}

/** One-pole smoothing coefficient exp(-1 / (T * sampleRate)), T in seconds, in float. */
inline float onePoleCoeff (float seconds, double sampleRate) noexcept
{
    return std::exp (-1.0f / (seconds * static_cast<float> (sampleRate)));
}

/** Linear per-block ramp used for gains: value at sample i (from 0) of an n-sample block. */
inline float rampAt (float current, float target, int i, int numSamples) noexcept
{
    return current + (target - current) * static_cast<float> (i + 1) / static_cast<float> (numSamples);
}

} // namespace vesk
