#pragma once

#include "dsp/FastMath.h"
#include "dsp/vector/Lanes.h"

/** The filter and gain kernels every stage runs, each written once over its lane type V (float or
    vec::Lanes4, see Lanes.h). The operations and their grouping are the product's sound: keep them
    as they are (a * b + c stays that; the build does no FMA contraction), or every render changes. */
namespace vesk::vec
{

/** Second-order section coefficients with one value per lane (a0 normalised to 1). */
template <typename V>
struct SectionCoeffs
{
    V b0, b1, b2, a1, a2;
};

/** Transposed direct form II second-order section: the state, and the step. The coefficients are
    anything with b0, b1, b2, a1, a2 of type V (BiquadCoeffs for float, SectionCoeffs<Lanes4>). */
template <typename V>
struct BiquadSection
{
    V z1 {}, z2 {};

    template <typename Coeffs>
    inline V process (const Coeffs& c, V x) noexcept
    {
        const V y = c.b0 * x + z1;
        z1 = c.b1 * x - c.a1 * y + z2;
        z2 = c.b2 * x - c.a2 * y;
        return y;
    }

    void reset() noexcept { z1 = z2 = V {}; }
};

/** One-pole low cut: the state follows the input by `coeff` per sample; the output is what is left
    above it. */
template <typename V>
struct OnePoleLowCut
{
    V state {};

    inline V process (V x, V coeff) noexcept
    {
        state = state + (x - state) * coeff;
        return x - state;
    }
};

/** Coefficients of the state-variable low-pass (trapezoidal integrators): with g = tan (pi fc / fs)
    and damping k, h1 = 1 / (1 + g (g + k)), h2 = g h1, h3 = g h2. */
template <typename V>
struct SvfCoeffs
{
    V h1, h2, h3;
};

/** The state-variable low-pass design for a prewarped g = tan (pi fc / fs) and damping k (sqrt 2 for
    Butterworth). */
inline SvfCoeffs<float> svfLowPassDesign (float g, float k) noexcept
{
    const float h1 = 1.0f / (1.0f + g * (g + k));
    const float h2 = g * h1;
    return { h1, h2, g * h2 };
}

/** State-variable low-pass, trapezoidal integrators (two states per lane). */
template <typename V>
struct SvfLowPass
{
    V s1 {}, s2 {};

    inline V process (V x, const SvfCoeffs<V>& h) noexcept
    {
        const V p = x - s2;
        const V q = h.h1 * s1 + h.h2 * p;
        const V r = s2 + h.h2 * s1 + h.h3 * p;
        s1 = V (2.0f) * q - s1;
        s2 = V (2.0f) * r - s2;
        return r;
    }
};

/** Attack and release coefficients of an envelope follower, with their complements 1 - a. */
template <typename V>
struct FollowerCoeffs
{
    V attack, release, attackRest, releaseRest;
};

template <typename V>
inline FollowerCoeffs<V> followerCoeffs (float attack, float release) noexcept
{
    return { V (attack), V (release), V (1.0f - attack), V (1.0f - release) };
}

/** One step of an attack/release follower: attack while the input is above the envelope. */
template <typename V>
inline V follow (V envelope, V input, const FollowerCoeffs<V>& k) noexcept
{
    const auto rising = greater (input, envelope);
    return select (rising, k.attack, k.release) * envelope + select (rising, k.attackRest, k.releaseRest) * input;
}

//==============================================================================
// Static gain curves. Branch-free (selects), so the loops that run them vectorise.

/** A soft-knee gain computer: the reduction in dB for a level `overDb` above the threshold, with
    `slope` = 1 - 1/ratio, a quadratic knee `kneeDb` wide centred on the threshold, capped at `capDb`. */
inline float softKneeReductionDb (float overDb, float slope, float kneeDb, float capDb) noexcept
{
    const float above = overDb * slope;
    const float inKnee = slope * (overDb + kneeDb * 0.5f) * (overDb + kneeDb * 0.5f) / (2.0f * kneeDb);
    const float reduction = select (overDb > kneeDb * 0.5f, above, select (overDb > -kneeDb * 0.5f, inKnee, 0.0f));
    return minimum (reduction, capDb);
}

/** A detector's level in dB, floored at -120 dB (and -120 dB for silence). */
inline float detectorLevelDb (float level) noexcept
{
    return select (level > 0.0f, std::max (fast::gainToDb (level), -120.0f), -120.0f);
}

/** The gain for a reduction in dB; 100 dB or more is silence. */
inline float reductionGain (float reductionDb) noexcept
{
    return select (reductionDb >= 100.0f, 0.0f, fast::dbToGain (-reductionDb));
}

} // namespace vesk::vec
