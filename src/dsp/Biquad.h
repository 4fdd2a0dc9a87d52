#pragma once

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

/** State of one transposed direct form II section (one per channel). */
struct BiquadState
{
    float z1 = 0.0f, z2 = 0.0f;

    inline float process (const BiquadCoeffs& c, float x) noexcept
    {
        const float y = c.b0 * x + z1;
        z1 = c.b1 * x - c.a1 * y + z2;
        z2 = c.b2 * x - c.a2 * y;
        return y;
    }

    void reset() noexcept { z1 = z2 = 0.0f; }
};

} // namespace vesk
