#pragma once

#include "dsp/Biquad.h"
#include "dsp/Ramp.h"

#include <vector>

namespace vesk
{

/** What Width and Output are set to. */
struct WidthSettings
{
    float widthPercent = 0.0f; // 0..100
    bool widthEnabled = true;  // the width switch (the output gain always applies)
    float outputGainDb = 0.0f;
};

/** Mono-compatible widener and output gain, the last stage of the chain. The side signal is
    made of delayed, high-passed copies of the mid signal and added to L while subtracted
    from R, so L + R (and thus a mono fold-down) is untouched. */
class WidthOutput
{
public:
    /** Designs the 250 Hz high-pass, sets the delays for the rate and sizes the delay ring to hold the
        longer one, then starts clean as reset() leaves it. Allocates. */
    void prepare (double sampleRate, int maxBlock);
    /** Clears the high-pass and the delay ring; the width starts again from 0 and the gain is unset. */
    void reset() noexcept;

    /** Processes the first numChannels (1 or 2) channels in place. Mono blocks get the output gain only. */
    void process (float* const* channels, int numChannels, int numSamples, const WidthSettings& settings) noexcept;

    /** The two side-signal delays in samples for the prepared rate. */
    int shortDelay() const noexcept { return d1; }
    int longDelay() const noexcept { return d2; }
    /** The delay ring's length in samples: a power of two above the longer delay. */
    int ringLength() const noexcept { return ringMask + 1; }

private:
    BiquadCoeffs highPassCoeffs {};
    BiquadState widthHighpass {};
    std::vector<float> widthRing = std::vector<float> (2, 0.0f);
    int ringMask = 1;
    int widthWritePos = 0;
    int d1 = 1, d2 = 1;

    int rampSamples = 1;
    Ramp outputGain, widthAmount;
};

} // namespace vesk
