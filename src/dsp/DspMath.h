#pragma once

#include <algorithm>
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

/** Ramp length for a gain or mix that would otherwise jump between blocks: short enough to
    follow a knob without lag, long enough that a jump at a block boundary does not click. */
inline int clickFreeRampSamples (double sampleRate) noexcept
{
    return std::max (1, static_cast<int> (0.003 * sampleRate));
}

/** A value that moves linearly to a new target over a fixed number of samples, across block
    boundaries. At rest it returns the target itself, so steady output is unchanged; the first
    target after reset() is taken at once. */
class LinearRamp
{
public:
    void reset() noexcept { unset = true; remaining = 0; }

    void setTarget (float newTarget, int rampSamples) noexcept
    {
        if (unset)
        {
            unset = false;
            current = target = newTarget;
            remaining = 0;
            return;
        }
        if (newTarget == target)
            return;
        target = newTarget;
        remaining = std::max (rampSamples, 1);
        step = (target - current) / static_cast<float> (remaining);
    }

    bool isMoving() const noexcept { return remaining > 0; }
    int remainingSamples() const noexcept { return remaining; }
    float getTarget() const noexcept { return target; }
    float getCurrent() const noexcept { return current; }

    /** The value for the next sample. */
    float next() noexcept
    {
        if (remaining > 0)
            current = --remaining == 0 ? target : current + step;
        return current;
    }

private:
    float current = 0.0f, target = 0.0f, step = 0.0f;
    int remaining = 0;
    bool unset = true;
};

} // namespace vesk
