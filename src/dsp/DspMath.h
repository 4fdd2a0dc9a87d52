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

    /** Stands at v from now on. */
    void jumpTo (float v) noexcept
    {
        unset = false;
        current = target = v;
        remaining = 0;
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

/** One filter section handing over to a new design: the old design keeps running on the same
    input and its output is crossfaded into the new one's, so a changed setting does not make
    the section's state jump. */
template <typename Coeffs, typename State>
struct SectionHandover
{
    Coeffs coeffs {};
    State state[2] {};
    LinearRamp amount; // how much of the new design is heard

    template <typename NewState>
    void begin (const Coeffs& oldCoeffs, const NewState& oldStates, int rampSamples) noexcept
    {
        coeffs = oldCoeffs;
        state[0] = oldStates[0];
        state[1] = oldStates[1];
        amount.jumpTo (0.0f);
        amount.setTarget (1.0f, rampSamples);
    }
};

} // namespace vesk
