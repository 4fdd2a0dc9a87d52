#pragma once

#include "dsp/Ramp.h"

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

/** One filter section handing over to a new design. The new design starts from silence and runs
    unheard for one ramp time, while its start-up transient (a burst where a sharp design meets the
    signal mid-cycle) dies away; the old design keeps running on the same input meanwhile, and then
    its output is crossfaded into the new one's over another ramp time. */
template <typename Coeffs, typename State>
struct SectionHandover
{
    Coeffs coeffs {};
    State state[2] {};

    /** Keeps the old design and its states and clears the new design's states. A newer design than
        the one handed over to waits until the handover is done (isMoving() false), so a knob that keeps
        turning moves the filter in crossfaded steps. */
    template <typename NewState>
    void begin (const Coeffs& oldCoeffs, NewState& states, int rampSamples) noexcept
    {
        coeffs = oldCoeffs;
        for (int c = 0; c < 2; ++c)
        {
            state[c] = states[c];
            states[c].reset();
        }
        warmUp = rampSamples;
        length = rampSamples;
        newShare.jumpTo (0.0f);
    }

    void reset() noexcept
    {
        warmUp = 0;
        newShare.reset();
    }

    bool isMoving() const noexcept { return warmUp > 0 || newShare.isMoving(); }

    /** How much of the new design is heard at the next sample. */
    float next() noexcept
    {
        if (warmUp > 0)
        {
            if (--warmUp == 0)
                newShare.setTarget (1.0f, length);
            return 0.0f;
        }
        return newShare.next();
    }

private:
    Ramp newShare;
    int warmUp = 0, length = 1;
};

} // namespace vesk
