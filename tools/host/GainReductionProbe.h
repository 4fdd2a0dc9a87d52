#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <ostream>

namespace vesk::host
{

/** Asks a hosted VST3 instance's edit controller for the PreSonus gain-reduction
    interface, the way a host that supports it does, and reports the value at rest
    and while the compressor works on a loud sine. JUCE's hosting keeps its own
    controller private, so this makes a second controller from the plug-in's
    factory and connects it to the instance's component. */
bool probeGainReduction (juce::AudioPluginInstance& instance, const juce::File& vst3Bundle, std::ostream& out);

} // namespace vesk::host
