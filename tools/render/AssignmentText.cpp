/*
 * Parses the text of command-line assignments and choices. splitAssignment cuts "ID=VALUE" at the
 * first "=", squashed gives the compare key for names, and parseNumber accepts only a whole,
 * finite number. choiceIndexFor uses both: it tries each choice's name first and then an integral
 * index.
 */
#include "AssignmentText.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace vesk::render
{

std::optional<std::pair<juce::String, juce::String>> splitAssignment (const juce::String& text)
{
    // Without an "=" the ID would be the whole text, so the contains test rejects it. "gain = -3"
    // gives ("gain", "-3"), "gain=" gives ("gain", "") and "=5" gives nothing.
    const auto id = text.upToFirstOccurrenceOf ("=", false, false).trim();
    if (! text.contains ("=") || id.isEmpty())
        return std::nullopt;
    return std::make_pair (id, text.fromFirstOccurrenceOf ("=", false, false).trim());
}

juce::String squashed (const juce::String& text)
{
    return text.removeCharacters (" \t").toLowerCase();
}

std::optional<double> parseNumber (const juce::String& text)
{
    const auto trimmed = text.trim();
    if (trimmed.isEmpty())
        return std::nullopt;

    char* end = nullptr;
    // Cleared so that an out-of-range result such as "1e999" shows up as ERANGE. The end check
    // rejects trailing text such as "12x". The isfinite check rejects the infinities and NaNs that
    // strtod accepts.
    errno = 0;
    const auto value = std::strtod (trimmed.toRawUTF8(), &end);
    if (errno != 0 || end == nullptr || *end != '\0' || ! std::isfinite (value))
        return std::nullopt;
    return value;
}

std::optional<int> choiceIndexFor (const juce::StringArray& choices, const juce::String& text)
{
    for (int i = 0; i < choices.size(); ++i)
        if (squashed (choices[i]) == squashed (text))
            return i;

    if (const auto number = parseNumber (text))
    {
        const auto index = *number;
        // "2" and "2.0" give index 2. "2.5", "-1" and any value at or past the choice count give
        // nothing.
        if (index == std::floor (index) && index >= 0.0 && index < choices.size())
            return static_cast<int> (index);
    }
    return std::nullopt;
}

juce::String listChoices (const juce::StringArray& choices)
{
    juce::StringArray items;
    for (int i = 0; i < choices.size(); ++i)
        items.add (juce::String (i) + " \"" + choices[i] + "\"");
    return items.joinIntoString (", ");
}

} // namespace vesk::render
