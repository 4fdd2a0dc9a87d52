/*
 * Fades the chain's sections in and out when bypass changes. Call prepare first, then each block
 * call beginBlock, keepDry before the sections run, and blendWithDry after them; all three share
 * the per-sample fade amounts and dry copies.
 */
#include "shell/BypassFade.h"

#include <algorithm>

namespace vesk
{

void BypassFade::prepare (double sampleRate)
{
    rampSamples = clickFreeRampSamples (sampleRate);
    chainRamp.reset();
    fadeAmount.assign (static_cast<size_t> (rampSamples), 0.0f);
    for (auto& dry : fadeDry)
        dry.assign (static_cast<size_t> (rampSamples), 0.0f);
}

void BypassFade::beginBlock (bool bypassed, int numSamples) noexcept
{
    chainRamp.setTarget (bypassed ? 0.0f : 1.0f, rampSamples);
    fadeLength = std::min (numSamples, chainRamp.remainingSamples());
    for (int i = 0; i < fadeLength; ++i)
        fadeAmount[static_cast<size_t> (i)] = chainRamp.next();
    // Under bypass the sections run only while the fade lasts, and not at all once it has ended.
    sectionSamples = bypassed ? fadeLength : numSamples;
}

void BypassFade::keepDry (float* const* channels, int numChannels) noexcept
{
    // Channels past the two dry buffers have nowhere to go.
    for (int c = 0; c < numChannels; ++c)
        std::copy (channels[c], channels[c] + fadeLength, fadeDry[static_cast<size_t> (c)].begin());
}

void BypassFade::blendWithDry (float* const* channels, int numChannels) noexcept
{
    for (int c = 0; c < numChannels; ++c)
    {
        const float* dry = fadeDry[static_cast<size_t> (c)].data();
        // Amount 1 gives the processed sample and 0 the dry one: dry 0.2, processed 0.6 and amount
        // 0.25 give 0.3.
        for (int i = 0; i < fadeLength; ++i)
            channels[c][i] = dry[i] + (channels[c][i] - dry[i]) * fadeAmount[static_cast<size_t> (i)];
    }
}

} // namespace vesk
