#pragma once

#include "dsp/Chain.h"
#include "dsp/DspMath.h"

#include <array>
#include <vector>

namespace vesk
{

/** Either bypass takes the chain's front and back sections out (and puts them back) over a short
    fade: how much of them is in, each fade sample's amount, and what they were given. Under
    bypass the sections run on only while the fade lasts, blended with what they would have
    passed on. */
class BypassFade final : public SectionFade
{
public:
    /** Sizes the fade for the rate and starts with the sections in. Not real-time safe. */
    void prepare (double sampleRate);

    /** At the start of each block: where the fade heads, and this block's part of it. */
    void beginBlock (bool bypassed, int numSamples) noexcept;

    int sectionLength() const noexcept override { return sectionSamples; }
    void keepDry (float* const* channels, int numChannels) noexcept override;
    void blendWithDry (float* const* channels, int numChannels) noexcept override;

private:
    Ramp chainRamp;
    int rampSamples = 1;
    int fadeLength = 0, sectionSamples = 0;
    std::vector<float> fadeAmount;
    std::array<std::vector<float>, 2> fadeDry;
};

} // namespace vesk
