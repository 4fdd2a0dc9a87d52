/*
 * Turns the command-line preset and ID=VALUE settings into changes on a CorvaneProcessor.
 * applyAssignments looks up the preset first, then walks the settings in order. It resolves each
 * ID through the processor's apvts and each text through normalisedValueFor, which sends choice
 * parameters to choiceValue and everything else through number parsing and a range check. Every
 * failure becomes a usage-exit RenderError whose message lists the valid IDs, choices or presets.
 */
#include "ParameterAssignments.h"

#include "AssignmentText.h"
#include "shell/Processor.h"


namespace vesk::render
{
namespace
{

std::variant<float, juce::String> choiceValue (const juce::AudioParameterChoice& param, const juce::String& text)
{
    const auto& choices = param.choices;
    // choiceIndexFor matches the text against the choice list, and the parameter maps the found
    // index to 0..1; with five choices, index 2 becomes 0.5.
    if (const auto index = choiceIndexFor (choices, text))
        return param.convertTo0to1 (static_cast<float> (*index));

    return "\"" + param.paramID + "\" has no choice \"" + text + "\"; choices: " + listChoices (choices);
}

juce::String knownIds (const CorvaneProcessor& processor)
{
    juce::StringArray ids;
    // Only parameters that carry an ID are listed; the cast filters out any others.
    for (auto* p : processor.getParameters())
        if (auto* withId = dynamic_cast<const juce::AudioProcessorParameterWithID*> (p))
            ids.add (withId->paramID);
    return ids.joinIntoString (", ");
}

void setAsGesture (juce::RangedAudioParameter& param, float normalised)
{
    // Wrapping the set in begin and end gives listeners a complete gesture instead of a bare value
    // change.
    param.beginChangeGesture();
    param.setValueNotifyingHost (normalised);
    param.endChangeGesture();
}

} // namespace

std::variant<float, juce::String> normalisedValueFor (const juce::RangedAudioParameter& param,
                                                      const juce::String& valueText)
{
    const auto text = valueText.trim();

    // Choices are tried before numbers, so a choice parameter never reaches the numeric range
    // check below.
    if (auto* choice = dynamic_cast<const juce::AudioParameterChoice*> (&param))
        return choiceValue (*choice, text);

    const auto& range = param.getNormalisableRange();
    const auto number = parseNumber (text);
    if (! number)
        return "value \"" + text + "\" for \"" + param.paramID + "\" is not a number";

    // Compare in float, the parameter's own precision: "att=0.1" is the range's start.
    const auto value = static_cast<float> (*number);
    // Bounds are inclusive: for a range of 0 to 100, 100 is accepted and 100.5 is refused. The
    // parameter's unit label is added to the message when it has one.
    if (value < range.start || value > range.end)
        return "value " + text + " for \"" + param.paramID + "\" is outside its range "
               + juce::String (range.start) + " to " + juce::String (range.end)
               + (param.getLabel().isNotEmpty() ? " " + param.getLabel() : juce::String());

    return param.convertTo0to1 (value);
}

std::optional<int> findPreset (const juce::String& name)
{
    const auto& names = CorvaneProcessor::presetNames();
    // Both names are squashed before comparing, and the first matching name wins.
    for (int i = 0; i < names.size(); ++i)
        if (squashed (names[i]) == squashed (name))
            return i;
    return std::nullopt;
}

std::optional<RenderError> applyAssignments (CorvaneProcessor& processor, const RenderOptions& options)
{
    if (options.preset.isNotEmpty())
    {
        const auto index = findPreset (options.preset);
        if (! index)
            return RenderError { exitUsage, "unknown preset \"" + options.preset + "\"; presets: "
                                                + CorvaneProcessor::presetNames().joinIntoString (", ") };
        // Index 0 applies nothing, so the first preset name means no preset.
        if (*index > 0)
        {
            processor.applyPreset (*index);
            // Keep "preset" showing what was applied, as it would in a host.
            if (auto* presetParam = processor.apvts.getParameter ("preset"))
                setAsGesture (*presetParam, presetParam->convertTo0to1 (static_cast<float> (*index)));
        }
    }

    // Settings run after the preset, so they override its values. The first bad setting stops the
    // loop and returns, and any earlier settings stay applied.
    for (const auto& [id, valueText] : options.settings)
    {
        if (id == "preset")
            return RenderError { exitUsage, "use --preset NAME to apply a factory preset; "
                                            "setting \"preset\" alone changes nothing offline" };

        auto* param = processor.apvts.getParameter (id);
        if (param == nullptr)
            return RenderError { exitUsage, "unknown parameter \"" + id + "\"; parameters: " + knownIds (processor) };

        const auto value = normalisedValueFor (*param, valueText);
        if (const auto* reason = std::get_if<juce::String> (&value))
            return RenderError { exitUsage, *reason };

        setAsGesture (*param, std::get<float> (value));
    }

    return std::nullopt;
}

} // namespace vesk::render
