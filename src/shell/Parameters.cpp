#include "shell/Parameters.h"

#include <cmath>
#include <cstdio>

namespace vesk
{

const std::array<const char*, 40> kModuleIds {
    "pol",   "hpf",     "hpfbyp", "hpfbass", "lpf",  "lpfbyp", "tight",  "tightbyp", "tightf",   "tightr",
    "thr",   "compbyp", "ratio",  "att",     "rel",  "arel",   "makeup", "amakeup",  "mix",      "lf",
    "lg",    "lshape",  "lbyp",   "mf",      "mg",   "mbyp",   "hf",     "hg",       "hshape",   "hbyp",
    "fine",  "harsh",   "harshbyp", "harshhi", "drive", "drivebyp", "facelo", "facehi", "width", "widthbyp"
};

juce::String eqGainText (float valueDb, bool fine)
{
    float v = valueDb;
    if (! fine)
        v = 2.0f * std::round (v / 2.0f); // std::round takes halves away from zero

    const float shown = std::abs (v) < 0.04f ? 0.0f : v;
    char number[32];
    std::snprintf (number, sizeof (number), fine ? "%.1f" : "%.0f", static_cast<double> (shown));
    return (v > 0.04f ? "+" : "") + juce::String (number);
}

namespace
{
using Layout = juce::AudioProcessorValueTreeState::ParameterLayout;

void addFloat (Layout& layout, const char* id, const char* name, float start, float end, float step, float skew,
               float defaultValue, const char* label,
               std::function<juce::String (float, int)> toText = nullptr)
{
    auto attributes = juce::AudioParameterFloatAttributes().withLabel (label);
    if (toText)
        attributes = attributes.withStringFromValueFunction (std::move (toText));

    layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { id, 1 }, name,
                                                             juce::NormalisableRange<float> (start, end, step, skew),
                                                             defaultValue, attributes));
}

void addChoice (Layout& layout, const char* id, const char* name, const juce::StringArray& choices, int defaultIndex)
{
    layout.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { id, 1 }, name, choices, defaultIndex));
}
} // namespace

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout (SharedFlag eqFine)
{
    Layout p;
    const juce::StringArray activeBypass { "Active", "Bypass" };
    const juce::StringArray activeOff { "Active", "Off" };
    const juce::StringArray offOn { "Off", "On" };
    const juce::StringArray shelfBell { "Shelf", "Bell" };

    // Each EQ gain text holds its own copy of the flag, so the flag lives as long as the parameters.
    auto eqText = [eqFine] (float v, int) { return eqGainText (v, eqFine->load (std::memory_order_relaxed)); };

    addChoice (p, "bypass", "Bypass", activeBypass, 0);
    addFloat (p, "in", "Input", -12.0f, 12.0f, 0.1f, 1.0f, 0.0f, "dB");
    addChoice (p, "pol", "Polarity", { "Normal", "Inverted" }, 0);
    addFloat (p, "hpf", "High Pass", 40.0f, 300.0f, 1.0f, 0.5f, 80.0f, "Hz");
    addChoice (p, "hpfbyp", "High Pass (off)", activeOff, 1);
    addChoice (p, "hpfbass", "High Pass Only With Bass", { "Always", "With Vesk Bass" }, 0);
    addFloat (p, "lpf", "Low Pass", 4000.0f, 16000.0f, 10.0f, 0.6f, 10000.0f, "Hz");
    addChoice (p, "lpfbyp", "Low Pass (off)", activeOff, 1);
    addFloat (p, "tight", "Tight", 0.0f, 48.0f, 0.1f, 1.0f, 0.0f, "");
    addChoice (p, "tightbyp", "Tight (bypass)", activeBypass, 0);
    addFloat (p, "tightf", "Tight Freq", 80.0f, 300.0f, 1.0f, 0.6f, 160.0f, "Hz");
    addFloat (p, "tightr", "Tight Range", 0.0f, 12.0f, 0.1f, 1.0f, 6.0f, "dB");
    addFloat (p, "thr", "Threshold", -40.0f, 0.0f, 0.1f, 1.0f, 0.0f, "dB");
    addChoice (p, "compbyp", "Compressor (bypass)", activeBypass, 0);
    addChoice (p, "ratio", "Ratio", { "4", "8", "12", "20" }, 0);
    addFloat (p, "att", "Attack", 0.1f, 30.0f, 0.1f, 0.5f, 10.0f, "ms");
    addFloat (p, "rel", "Release", 50.0f, 500.0f, 1.0f, 0.6f, 150.0f, "ms");
    addChoice (p, "arel", "Auto Release", offOn, 1);
    addFloat (p, "makeup", "Makeup", 0.0f, 12.0f, 0.1f, 1.0f, 0.0f, "dB");
    addChoice (p, "amakeup", "Auto Makeup", offOn, 1);
    addFloat (p, "mix", "Mix", 0.0f, 100.0f, 1.0f, 1.0f, 100.0f, "%");
    addChoice (p, "lf", "Low Freq", { "100 Hz", "200 Hz", "400 Hz" }, 0);
    addFloat (p, "lg", "Low", -12.0f, 12.0f, 0.1f, 1.0f, 0.0f, "dB", eqText);
    addChoice (p, "lshape", "Low Shape", shelfBell, 0);
    addChoice (p, "lbyp", "Low (bypass)", activeBypass, 0);
    addChoice (p, "mf", "Mid Freq", { "400 Hz", "800 Hz", "1.5 kHz", "3 kHz", "5 kHz" }, 2);
    addFloat (p, "mg", "Mid", -12.0f, 12.0f, 0.1f, 1.0f, 0.0f, "dB", eqText);
    addChoice (p, "mbyp", "Mid (bypass)", activeBypass, 0);
    addChoice (p, "hf", "High Freq", { "5 kHz", "7 kHz", "10 kHz" }, 2);
    addFloat (p, "hg", "High", -12.0f, 12.0f, 0.1f, 1.0f, 0.0f, "dB", eqText);
    addChoice (p, "hshape", "High Shape", shelfBell, 0);
    addChoice (p, "hbyp", "High (bypass)", activeBypass, 0);
    addChoice (p, "fine", "EQ Fine", { "2 dB steps", "Fine" }, 0);
    addFloat (p, "harsh", "Tame", 0.0f, 42.0f, 0.1f, 1.0f, 0.0f, "");
    addChoice (p, "harshhi", "Tame High", { "Normal", "High" }, 0);
    addChoice (p, "harshbyp", "Tame (off)", activeOff, 1);
    addFloat (p, "drive", "In Your Face", 0.0f, 24.0f, 0.1f, 1.0f, 0.0f, "dB");
    addChoice (p, "drivebyp", "In Your Face (bypass)", activeBypass, 0);
    addFloat (p, "facelo", "Face Low Cut", 30.0f, 2000.0f, 1.0f, 0.4f, 30.0f, "Hz");
    addFloat (p, "facehi", "Face High Cut", 500.0f, 20000.0f, 10.0f, 0.4f, 20000.0f, "Hz");
    addFloat (p, "width", "Width", 0.0f, 100.0f, 1.0f, 1.0f, 0.0f, "%");
    addChoice (p, "widthbyp", "Width (bypass)", activeBypass, 0);
    addFloat (p, "out", "Output", -12.0f, 12.0f, 0.1f, 1.0f, 0.0f, "dB");
    addChoice (p, "link", "Link Group", { "Off", "A", "B", "C", "D" }, 0);
    addChoice (p, "preset", "Preset", { "-", "Clean", "Arpeggios", "Crunch", "High Gain", "Solo" }, 0);
    return p;
}

} // namespace vesk
