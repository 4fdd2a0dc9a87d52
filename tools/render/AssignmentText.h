#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <utility>

namespace vesk::render
{

/** The text rules of "--set ID=VALUE" and "--preset NAME", shared by every tool that
    takes them, so a value means the same to the offline renderer and to the test host. */

/** Splits "ID=VALUE" (both trimmed); nothing when there is no "=" or no ID. */
std::optional<std::pair<juce::String, juce::String>> splitAssignment (const juce::String& text);

/** Lower case without spaces or tabs: how choice and preset names are compared. */
juce::String squashed (const juce::String& text);

/** Whole-string number ("12x", "" and non-finite values are not numbers). */
std::optional<double> parseNumber (const juce::String& text);

/** The choice a VALUE names among `choices`: its text (case-insensitive, spaces optional)
    first, so "ratio=8" is the choice "8", then its index from 0. */
std::optional<int> choiceIndexFor (const juce::StringArray& choices, const juce::String& text);

/** `0 "Off", 1 "A", ...`, for messages that list what a choice accepts. */
juce::String listChoices (const juce::StringArray& choices);

} // namespace vesk::render
