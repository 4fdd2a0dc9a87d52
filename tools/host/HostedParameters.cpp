/*
 * Turns parameter IDs and value texts, as a user types them, into normalised values set on a
 * hosted instance. parameterWithId matches IDs as each format exposes them. stepTexts lists a
 * discrete parameter's choices, and hostedValueFor turns text into a value or an error message.
 * pickPreset and applySettings use these and set values as host gestures. Each returns an error
 * string on failure, or nothing on success.
 */
#include "HostedParameters.h"

#include "AssignmentText.h"

#include <cmath>

namespace vesk::host
{
namespace
{

bool isVst3 (const juce::AudioPluginInstance& instance)
{
    return instance.getPluginDescription().pluginFormatName == "VST3";
}

/** The VST3 parameter ID JUCE's wrapper derives from a parameter ID string; the wrapper
    clears the top bit for hosts that cannot take negative IDs, so both forms are accepted. */
bool matchesVst3Id (const juce::String& hostedId, const juce::String& id)
{
    // If the hash has its top bit set, the hosted ID may be the hash with that bit cleared, so
    // both forms match; an empty hosted ID never matches.
    const auto hash = static_cast<juce::uint32> (id.hashCode());
    const auto hosted = static_cast<juce::uint32> (hostedId.getLargeIntValue());
    return hostedId.isNotEmpty() && (hosted == hash || hosted == (hash & 0x7fffffffu));
}

void setAsGesture (juce::AudioProcessorParameter& param, float normalised)
{
    param.beginChangeGesture();
    param.setValueNotifyingHost (normalised);
    param.endChangeGesture();
}

} // namespace

juce::AudioProcessorParameter* parameterWithId (juce::AudioPluginInstance& instance, const juce::String& id)
{
    for (auto* p : instance.getParameters())
    {
        auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (p);
        if (hosted == nullptr)
            continue;

        const auto hostedId = hosted->getParameterID();
        // Formats other than VST3 expose IDs with a prefix ending in a colon, so only the suffix
        // is compared.
        if (isVst3 (instance) ? matchesVst3Id (hostedId, id) : hostedId.endsWith (":" + id))
            return p;
    }
    return nullptr;
}

juce::StringArray stepTexts (const juce::AudioProcessorParameter& param)
{
    juce::StringArray texts;
    const auto steps = param.getNumSteps();
    // Only discrete parameters with 2 to 128 steps get a list; any other parameter returns an
    // empty list, and callers then treat its value as a number.
    if (! param.isDiscrete() || steps < 2 || steps > 128)
        return texts;

    for (int i = 0; i < steps; ++i)
        texts.add (param.getText (static_cast<float> (i) / static_cast<float> (steps - 1), 1024));
    return texts;
}

std::variant<float, juce::String> hostedValueFor (const juce::AudioProcessorParameter& param,
                                                  const juce::String& id, const juce::String& valueText)
{
    const auto text = valueText.trim();

    if (const auto steps = stepTexts (param); ! steps.isEmpty())
    {
        if (const auto index = render::choiceIndexFor (steps, text))
            return static_cast<float> (*index) / static_cast<float> (steps.size() - 1);
        return "\"" + id + "\" has no choice \"" + text + "\"; choices: " + render::listChoices (steps);
    }

    const auto number = render::parseNumber (text);
    if (! number)
        return "value \"" + text + "\" for \"" + id + "\" is not a number";

    // The host knows the range only through the texts the plug-in shows at its ends.
    const auto atStart = param.getText (0.0f, 1024).getDoubleValue();
    const auto atEnd = param.getText (1.0f, 1024).getDoubleValue();
    // The tolerance is 1e-4 of the span, with a floor of 1; for example, a range of -60 to 0 gives
    // 0.006. This lets values typed exactly at an end pass despite rounding in the end texts.
    const auto tolerance = 1.0e-4 * juce::jmax (1.0, std::abs (atEnd - atStart));
    if (*number < juce::jmin (atStart, atEnd) - tolerance || *number > juce::jmax (atStart, atEnd) + tolerance)
        return "value " + text + " for \"" + id + "\" is outside its range " + juce::String (atStart) + " to "
               + juce::String (atEnd);

    // The parameter's own text parsing picks the value, clamped into 0 to 1.
    return juce::jlimit (0.0f, 1.0f, param.getValueForText (text));
}

std::optional<juce::String> pickPreset (juce::AudioPluginInstance& instance, const juce::String& name)
{
    auto* preset = parameterWithId (instance, "preset");
    if (preset == nullptr)
        return juce::String ("the plug-in has no \"preset\" parameter");

    // Step 0 is "-", no preset.
    auto names = stepTexts (*preset);
    const auto index = render::choiceIndexFor (names, name);
    // Index 0 is rejected like an unknown name. Step 0 is removed only from the error message, so
    // the division below uses the full step count.
    if (! index || *index == 0)
    {
        names.remove (0);
        return "unknown preset \"" + name + "\"; presets: " + names.joinIntoString (", ");
    }

    // For example, with steps "-", A, B and C, picking B gives index 2 and the value 2/3.
    setAsGesture (*preset, static_cast<float> (*index) / static_cast<float> (names.size() - 1));
    return std::nullopt;
}

std::optional<juce::String> applySettings (juce::AudioPluginInstance& instance,
                                           const std::vector<std::pair<juce::String, juce::String>>& settings)
{
    // Settings apply in order and stop at the first error, so earlier settings stay applied.
    for (const auto& [id, valueText] : settings)
    {
        // The preset is refused here so that presets go through pickPreset's own name check.
        if (id == "preset")
            return juce::String ("use --preset NAME to pick a factory preset");

        auto* param = parameterWithId (instance, id);
        if (param == nullptr)
            return "unknown parameter \"" + id + "\"";

        const auto value = hostedValueFor (*param, id, valueText);
        if (const auto* reason = std::get_if<juce::String> (&value))
            return *reason;
        setAsGesture (*param, std::get<float> (value));
    }
    return std::nullopt;
}

} // namespace vesk::host
