#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <optional>
#include <utility>
#include <variant>
#include <vector>

namespace vesk::host
{

/** The hosted parameter behind one of the plug-in's own IDs ("thr", "ratio"), or nullptr.
    A VST3 host sees JUCE's hash of the ID, an LV2 host a URI that ends in ":ID". */
juce::AudioProcessorParameter* parameterWithId (juce::AudioPluginInstance& instance, const juce::String& id);

/** The texts a discrete parameter shows at each of its steps; empty for a continuous one. */
juce::StringArray stepTexts (const juce::AudioProcessorParameter& param);

/** The normalised value that VALUE names: a step's text or index for a discrete parameter,
    a number in the parameter's own units otherwise (refused outside its range). */
std::variant<float, juce::String> hostedValueFor (const juce::AudioProcessorParameter& param,
                                                  const juce::String& id, const juce::String& valueText);

/** Picks a factory preset by name through the plug-in's "preset" parameter, as a user
    would in a host; the plug-in applies it on its own timer, so wait before --set. */
std::optional<juce::String> pickPreset (juce::AudioPluginInstance& instance, const juce::String& name);

/** Sets (ID, VALUE) pairs in order as host gestures. Returns the reason for the first
    unknown ID or value. */
std::optional<juce::String> applySettings (juce::AudioPluginInstance& instance,
                                           const std::vector<std::pair<juce::String, juce::String>>& settings);

} // namespace vesk::host
