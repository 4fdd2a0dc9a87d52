#pragma once

#include "dsp/vector/Kernels.h"

#include <cmath>

namespace vesk
{

/** Coefficients of a second-order section, a0 normalised to 1. Designed in
    double precision, stored as float (the audio path runs in float). */
struct BiquadCoeffs
{
    float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;

    /** Normalises by a0 in double precision, then rounds to float. */
    static BiquadCoeffs normalised (double b0, double b1, double b2, double a0, double a1, double a2) noexcept
    {
        return { static_cast<float> (b0 / a0), static_cast<float> (b1 / a0), static_cast<float> (b2 / a0),
                 static_cast<float> (a1 / a0), static_cast<float> (a2 / a0) };
    }

    /** Second-order high-pass; alpha = sin w / dampingDivisor (1.4142 is the usual Butterworth). */
    static BiquadCoeffs highPass (double freq, double sampleRate, double dampingDivisor) noexcept
    {
        const double w = 2.0 * 3.14159265358979323846 * freq / sampleRate;
        const double cw = std::cos (w), alpha = std::sin (w) / dampingDivisor;
        return normalised ((1.0 + cw) / 2.0, -(1.0 + cw), (1.0 + cw) / 2.0, 1.0 + alpha, -2.0 * cw, 1.0 - alpha);
    }

    /** Second-order low-pass; alpha = sin w / dampingDivisor. */
    static BiquadCoeffs lowPass (double freq, double sampleRate, double dampingDivisor) noexcept
    {
        const double w = 2.0 * 3.14159265358979323846 * freq / sampleRate;
        const double cw = std::cos (w), alpha = std::sin (w) / dampingDivisor;
        return normalised ((1.0 - cw) / 2.0, 1.0 - cw, (1.0 - cw) / 2.0, 1.0 + alpha, -2.0 * cw, 1.0 - alpha);
    }

    /** Band-pass with 0 dB peak gain; alpha = sin w / (2 Q). */
    static BiquadCoeffs bandPass (double freq, double sampleRate, double alphaDivisor) noexcept
    {
        const double w = 2.0 * 3.14159265358979323846 * freq / sampleRate;
        const double alpha = std::sin (w) / alphaDivisor;
        return normalised (alpha, 0.0, -alpha, 1.0 + alpha, -2.0 * std::cos (w), 1.0 - alpha);
    }
};

/** State of one transposed direct form II section (one per channel); the step is the shared kernel. */
using BiquadState = vec::BiquadSection<float>;

namespace vec
{
/** Four designs as the lanes of one section's coefficients, c0 in lane 0. */
inline SectionCoeffs<Lanes4> laneCoeffs (const BiquadCoeffs& c0, const BiquadCoeffs& c1, const BiquadCoeffs& c2,
                                         const BiquadCoeffs& c3) noexcept
{
    return { lanes (c0.b0, c1.b0, c2.b0, c3.b0), lanes (c0.b1, c1.b1, c2.b1, c3.b1),
             lanes (c0.b2, c1.b2, c2.b2, c3.b2), lanes (c0.a1, c1.a1, c2.a1, c3.a1),
             lanes (c0.a2, c1.a2, c2.a2, c3.a2) };
}

/** Four sections' states as the lanes of one, s0 in lane 0. */
inline BiquadSection<Lanes4> gather (const BiquadState& s0, const BiquadState& s1, const BiquadState& s2,
                                     const BiquadState& s3) noexcept
{
    return { lanes (s0.z1, s1.z1, s2.z1, s3.z1), lanes (s0.z2, s1.z2, s2.z2, s3.z2) };
}

/** The lanes' states back into four sections. */
inline void scatter (const BiquadSection<Lanes4>& v, BiquadState& s0, BiquadState& s1, BiquadState& s2,
                     BiquadState& s3) noexcept
{
    s0 = { lane (v.z1, 0), lane (v.z2, 0) };
    s1 = { lane (v.z1, 1), lane (v.z2, 1) };
    s2 = { lane (v.z1, 2), lane (v.z2, 2) };
    s3 = { lane (v.z1, 3), lane (v.z2, 3) };
}

// A stereo pair: one design for both channels, the left state in lane 0, the right in lane 1, the
// other two lanes idle (silent).
inline SectionCoeffs<Lanes4> pairCoeffs (const BiquadCoeffs& c) noexcept
{
    return laneCoeffs (c, c, c, c);
}

inline BiquadSection<Lanes4> gatherPair (const BiquadState& left, const BiquadState& right) noexcept
{
    return gather (left, right, BiquadState {}, BiquadState {});
}

inline void scatterPair (const BiquadSection<Lanes4>& v, BiquadState& left, BiquadState& right) noexcept
{
    BiquadState idle;
    scatter (v, left, right, idle, idle);
}
} // namespace vec

} // namespace vesk
