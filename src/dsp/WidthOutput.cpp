#include "dsp/WidthOutput.h"

#include "dsp/DspMath.h"

#include <algorithm>

namespace vesk
{

namespace
{
// The side signal's two taps behind the mid signal.
constexpr double shortDelaySeconds = 0.0115, longDelaySeconds = 0.0197;

int delayFor (double seconds, double sampleRate) noexcept
{
    const auto d = static_cast<int> (std::min (seconds * sampleRate, 1.0e7));
    return d < 2 ? 1 : d;
}
} // namespace

void WidthOutput::prepare (double sampleRate, int /*maxBlock*/)
{
    highPassCoeffs = BiquadCoeffs::highPass (250.0, sampleRate, 1.4142);
    d1 = delayFor (shortDelaySeconds, sampleRate);
    d2 = delayFor (longDelaySeconds, sampleRate);
    // A power of two, so the taps wrap with a mask; above the longer delay, so both taps are exact.
    int length = 2;
    while (length <= d2)
        length *= 2;
    widthRing.assign (static_cast<size_t> (length), 0.0f);
    ringMask = length - 1;
    rampSamples = clickFreeRampSamples (sampleRate);
    reset();
}

void WidthOutput::reset() noexcept
{
    widthHighpass.reset();
    std::fill (widthRing.begin(), widthRing.end(), 0.0f);
    widthWritePos = 0;
    outputGain.reset();
    widthAmount.jumpTo (0.0f);
}

void WidthOutput::process (float* const* channels, int numChannels, int numSamples, const WidthSettings& s) noexcept
{
    if (numChannels < 1 || numSamples < 1)
        return;

    outputGain.setTarget (dbToGain (s.outputGainDb), rampSamples);

    const bool stereo = numChannels >= 2;
    if (stereo)
        widthAmount.setTarget (s.widthEnabled ? s.widthPercent * 0.01f : 0.0f, rampSamples);
    else
        widthAmount.jumpTo (0.0f); // a mono block has no width to keep

    if (stereo)
    {
        float* left = channels[0];
        float* right = channels[1];
        // The filter state, position and ring pointer in locals: stores to the channels could alias
        // the members and force a reload of each after every sample.
        float* const ring = widthRing.data();
        BiquadState highpass = widthHighpass;
        const BiquadCoeffs coeffs = highPassCoeffs;
        const int delay1 = d1, delay2 = d2, mask = ringMask;
        int writePos = widthWritePos;
        for (int i = 0; i < numSamples; ++i)
        {
            const float gain = outputGain.next();

            const float mid = (left[i] + right[i]) * 0.5f;
            ring[writePos] = highpass.process (coeffs, mid);
            const float amount = widthAmount.next() * 0.75f;
            const float side = (ring[(writePos - delay1) & mask] - 0.45f * ring[(writePos - delay2) & mask]) * amount;
            writePos = (writePos + 1) & mask;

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
            mono[i] *= outputGain.next();
    }
}

} // namespace vesk
