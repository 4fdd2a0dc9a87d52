#pragma once

#include "RenderOptions.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <optional>

class CorvaneProcessor;

namespace vesk::render
{

/** Turns a VALUE from the command line into the parameter's normalised value:
    numbers in the parameter's own units for a float (refused outside its range),
    the choice text or the index for a choice. Returns the reason on failure. */
std::variant<float, juce::String> normalisedValueFor (const juce::RangedAudioParameter& param,
                                                      const juce::String& valueText);

/** Index 0..5 of a factory preset name (case-insensitive, "-" is 0), or nothing. */
std::optional<int> findPreset (const juce::String& name);

/** Applies the preset (if any), then every --set in order. Stops at the first
    unknown preset, ID or value. */
std::optional<RenderError> applyAssignments (CorvaneProcessor& processor, const RenderOptions& options);

} // namespace vesk::render
