#include "dsp/WidthOutput.h"

#include "dsp/DspMath.h"

#include <algorithm>

namespace vesk
{

namespace
{
int delayFor (double seconds, double sampleRate) noexcept
{
    const auto d = static_cast<int> (std::min (seconds * sampleRate, 1.0e6));
    return d < 2 ? 1 : std::min (d, WidthOutput::ringSize - 2);
}
} // namespace

void WidthOutput::prepare (double sampleRate, int /*maxBlock*/) noexcept
{
    highPassCoeffs = BiquadCoeffs::highPass (250.0, sampleRate, 1.4142);
    d1 = delayFor (0.0115, sampleRate);
    d2 = delayFor (0.0197, sampleRate);
    reset();
}

void WidthOutput::reset() noexcept
{
    widthHighpass.reset();
    widthRing.fill (0.0f);
    widthWritePos = 0;
    outputGainCurrent = -1.0f;
    widthCurrent = 0.0f;
}

void WidthOutput::process (float* const* channels, int numChannels, int numSamples, const WidthSettings& s) noexcept
{
    if (numChannels < 1 || numSamples < 1)
        return;

    const float og = dbToGain (s.outputGainDb);
    if (outputGainCurrent < 0.0f)
        outputGainCurrent = og;

    const bool stereo = numChannels >= 2;
    const float wt = stereo && s.widthEnabled ? s.widthPercent * 0.01f : 0.0f;
    const auto n = static_cast<float> (numSamples);

    if (stereo)
    {
        float* left = channels[0];
        float* right = channels[1];
        // The filter state, position and ring pointer in locals: stores to the channels could alias
        // the members and force a reload of each after every sample.
        float* const ring = widthRing.data();
        BiquadState highpass = widthHighpass;
        const BiquadCoeffs coeffs = highPassCoeffs;
        const int delay1 = d1, delay2 = d2;
        const float gainStart = outputGainCurrent, widthStart = widthCurrent;
        int writePos = widthWritePos;
        for (int i = 0; i < numSamples; ++i)
        {
            const float t = static_cast<float> (i + 1) / n;
            const float gain = gainStart + (og - gainStart) * t;

            const float mid = (left[i] + right[i]) * 0.5f;
            ring[writePos] = highpass.process (coeffs, mid);
            const float amount = (widthStart + (wt - widthStart) * t) * 0.75f;
            const float side = (ring[(writePos - delay1) & ringMask] - 0.45f * ring[(writePos - delay2) & ringMask])
                               * amount;
            writePos = (writePos + 1) & ringMask;

            left[i] = (left[i] + side) * gain;
            right[i] = (right[i] - side) * gain;
        }
        widthHighpass = highpass;
        widthWritePos = writePos;
    }
    else
    {
        float* mono = channels[0];
        for (int i = 0; i < numSamples; ++i)
            mono[i] *= rampAt (outputGainCurrent, og, i, numSamples);
    }

    widthCurrent = wt;
    outputGainCurrent = og;
}

} // namespace vesk
