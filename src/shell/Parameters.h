#pragma once

#include "shell/ParameterTable.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <memory>

namespace vesk
{

/** Shared between the processor (which stores "fine" into it) and the value
    text of the three EQ gains, so the text shows the gain really applied. */
using SharedFlag = std::shared_ptr<std::atomic<bool>>;

/** Text of an EQ gain: 2 dB steps unless fine, "+" for boosts, 0 near zero. */
juce::String eqGainText (float valueDb, bool fine);

/** The parameters of kParameters, in host order. Touches nothing but the flag it is given. */
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout (SharedFlag eqFine);

} // namespace vesk
