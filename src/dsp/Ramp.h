#pragma once

#include <algorithm>
#include <cmath>

namespace vesk
{

/** How long every gain, mix, drive, width, polarity and stage switch takes to move: short enough to
    follow a knob without lag, long enough that no change clicks, whatever the host's block size. */
constexpr double kRampSeconds = 0.003;

/** kRampSeconds in samples at a rate (at least 1). */
inline int clickFreeRampSamples (double sampleRate) noexcept
{
    return std::max (1, static_cast<int> (kRampSeconds * sampleRate));
}

/** A value that moves to a new target over a fixed number of samples, across block boundaries, along a
    raised-cosine curve: it leaves and lands with zero slope, so a fade spreads far less energy to high
    frequencies than a straight line with its two corners. At rest it returns the target itself, so
    steady output is the same as with no ramp at all. Until a first target is set (after reset()) it is
    unset, and that first target is taken at once. A new target while moving starts a new ramp from
    where the value is. */
class Ramp
{
public:
    void reset() noexcept
    {
        unset = true;
        remaining = 0;
    }

    void setTarget (float newTarget, int rampSamples) noexcept
    {
        if (unset)
        {
            jumpTo (newTarget);
            return;
        }
        if (newTarget == target)
            return;
        start = current;
        target = newTarget;
        length = std::max (rampSamples, 1);
        remaining = length;
    }

    /** Stands at v from now on. */
    void jumpTo (float v) noexcept
    {
        unset = false;
        start = current = target = v;
        remaining = 0;
    }

    bool isSet() const noexcept { return ! unset; }
    bool isMoving() const noexcept { return remaining > 0; }
    int remainingSamples() const noexcept { return remaining; }
    float getTarget() const noexcept { return target; }
    float getCurrent() const noexcept { return current; }

    /** The value for the next sample. */
    float next() noexcept
    {
        if (remaining > 0)
        {
            --remaining;
            if (remaining == 0)
                current = target;
            else
            {
                const double phase = static_cast<double> (length - remaining) / static_cast<double> (length);
                const auto shape = static_cast<float> (0.5 - 0.5 * std::cos (3.14159265358979323846 * phase));
                current = start + (target - start) * shape;
            }
        }
        return current;
    }

private:
    float start = 0.0f, current = 0.0f, target = 0.0f;
    int length = 1, remaining = 0;
    bool unset = true;
};

} // namespace vesk
