/*
 * Builds the host parameters from kParameters and formats EQ gain text. Each table entry becomes
 * either a choice parameter or a float parameter with its own range and label. EQ gain entries
 * also get a text function that reads the shared flag each time their text is shown, so switching
 * the flag changes how every EQ gain reads without rebuilding the layout.
 */
#include "shell/Parameters.h"

#include "dsp/EqTables.h"

#include <cmath>
#include <cstdio>

namespace vesk
{

juce::String eqGainText (float valueDb, bool fine)
{
    const float v = fine ? valueDb : steppedEqGainDb (valueDb);
    // Values within 0.04 of zero read as zero, so a fine -0.03 shows "0.0" rather than "-0.0".
    const float shown = std::abs (v) < 0.04f ? 0.0f : v;
    char number[32];
    std::snprintf (number, sizeof (number), fine ? "%.1f" : "%.0f", static_cast<double> (shown));
    // Only clear boosts get a sign: a fine 1.26 gives "+1.3".
    return (v > 0.04f ? "+" : "") + juce::String (number);
}

namespace
{
std::unique_ptr<juce::RangedAudioParameter> makeParameter (const ParameterInfo& info, const SharedFlag& eqFine)
{
    const juce::ParameterID id { info.id, 1 };

    if (info.isChoice)
    {
        juce::StringArray choices;
        for (const auto* text : info.choices)
            choices.add (text);
        return std::make_unique<juce::AudioParameterChoice> (id, info.name, choices,
                                                             static_cast<int> (info.defaultValue));
    }

    auto attributes = juce::AudioParameterFloatAttributes().withLabel (info.label);
    if (info.text == ValueText::eqGain)
    {
        // Each EQ gain text holds its own copy of the flag, so the flag lives as long as the parameters.
        attributes = attributes.withStringFromValueFunction (
            [eqFine] (float v, int) { return eqGainText (v, eqFine->load (std::memory_order_relaxed)); });
    }

    const auto& r = info.range;
    return std::make_unique<juce::AudioParameterFloat> (id, info.name, juce::NormalisableRange<float> (r.start, r.end, r.step, r.skew),
                                                        info.defaultValue, attributes);
}
} // namespace

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout (SharedFlag eqFine)
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    for (const auto& info : kParameters)
        layout.add (makeParameter (info, eqFine));
    return layout;
}

} // namespace vesk
