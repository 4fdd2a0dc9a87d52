/*
 * Provides what editor tests share: a silent stereo processor whose own parameter layout covers
 * float ranges and choice lists of several sizes and labels, a listener that counts gesture starts
 * and ends, and helpers that build an Editor, make left-button mouse events and return the
 * product's layout lines. A test creates the processor, attaches a GestureCounter, builds an
 * editor over the processor and its apvts with some layout lines, and delivers mouseAt events to
 * its components.
 */
#pragma once

// A small processor with one parameter of each shape the editor distinguishes, so editor
// tests can build any layout without the product's parameter set.
#include "editor/Editor.h"
#include "support/SilentProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <map>

namespace corvane::test
{
class EditorTestProcessor : public SilentProcessor
{
public:
    // apvts is built after the SilentProcessor base, as it needs a processor already constructed
    // to attach its parameters to.
    EditorTestProcessor() : SilentProcessor ("EditorTest", BusesProperties()
                                              .withInput ("Input", juce::AudioChannelSet::stereo())
                                              .withOutput ("Output", juce::AudioChannelSet::stereo())), apvts (*this, nullptr, "EditorTest", layout()) {}

    // Every ID has version 1, and every choice starts at index 0; the first two floats step by 0.1
    // and 1, the third is continuous with a long name.
    static juce::AudioProcessorValueTreeState::ParameterLayout layout()
    {
        juce::AudioProcessorValueTreeState::ParameterLayout p;
        p.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "gain", 1 }, "Gain",
                                                            juce::NormalisableRange<float> (-12.0f, 12.0f, 0.1f), 0.0f));
        p.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "freq", 1 }, "Freq",
                                                            juce::NormalisableRange<float> (20.0f, 200.0f, 1.0f), 80.0f));
        p.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "long", 1 },
                                                            "A Remarkably Long Parameter Name",
                                                            juce::NormalisableRange<float> (0.0f, 1.0f), 0.5f));
        // These choice lists differ in size, in whether "Off", "Bypass" or "On" sits first or
        // second, and in their labels, with "five" the longest list.
        p.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { "byp", 1 }, "Stage Bypass",
                                                             juce::StringArray { "Active", "Bypass" }, 0));
        p.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { "off", 1 }, "Stage Off",
                                                             juce::StringArray { "Active", "Off" }, 0));
        p.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { "two", 1 }, "Two",
                                                             juce::StringArray { "Normal", "Inverted" }, 0));
        p.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { "three", 1 }, "Three",
                                                             juce::StringArray { "Low", "Mid", "High" }, 0));
        p.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { "triOff", 1 }, "Tri Off",
                                                             juce::StringArray { "Off", "Soft", "Hard" }, 0));
        p.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { "five", 1 }, "Five",
                                                             juce::StringArray { "A", "B", "C", "D", "E" }, 0));
        p.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { "power", 1 }, "Power",
                                                             juce::StringArray { "On", "Bypass" }, 0));
        return p;
    }

    juce::AudioProcessorValueTreeState apvts;
};

/** Counts gesture starts and ends per parameter index, to check that clicks are complete gestures. */
struct GestureCounter : juce::AudioProcessorParameter::Listener
{
    // Listens to every parameter from construction; the processor must outlive the counter, whose
    // destructor unregisters from it.
    explicit GestureCounter (juce::AudioProcessor& p) : processor (p)
    {
        for (auto* param : processor.getParameters())
            param->addListener (this);
    }
    ~GestureCounter() override
    {
        for (auto* param : processor.getParameters())
            param->removeListener (this);
    }
    void parameterValueChanged (int, float) override {}
    // Maps start at zero for an index's first gesture, so a complete click leaves begins[i] equal
    // to ends[i].
    void parameterGestureChanged (int index, bool starting) override { (starting ? begins : ends)[index]++; }

    juce::AudioProcessor& processor;
    std::map<int, int> begins, ends;
};

inline std::unique_ptr<vesk::Editor> makeEditor (juce::AudioProcessor& processor,
                                                 juce::AudioProcessorValueTreeState& apvts,
                                                 const juce::StringArray& lines,
                                                 std::function<float()> meter = [] { return 0.0f; })
{
    // The title, meter label and default meter (always 0) are fixed, so tests vary only the
    // processor, its state and the layout lines.
    return std::make_unique<vesk::Editor> (processor, apvts, lines, "Test", "GR", std::move (meter));
}

/** Mouse-down at a position in the component's coordinates, as the framework would deliver it. */
inline juce::MouseEvent mouseAt (juce::Component& component, juce::Point<float> pos, int clicks = 1, bool dragged = false,
                                 juce::Point<float> downPos = {})
{
    const auto now = juce::Time::getCurrentTime();
    // Event and mouse-down share one timestamp; when dragged the mouse-down sits at downPos,
    // otherwise at pos, so a plain click shows no movement.
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), pos,
                             juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier),
                             juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                             juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                             juce::MouseInputSource::defaultTiltY, &component, &component, now,
                             dragged ? downPos : pos, now, clicks, dragged);
}

/** The product's layout lines. */
inline juce::StringArray productLines()
{
    // These lines name the product's parameter IDs, such as bypass, hpf and preset, so they pair
    // with the product's processor rather than EditorTestProcessor, whose IDs differ.
    return { "!bypass", "[in",    "hpf>hpfbyp", "lpf>lpfbyp]", "[tight>tightbyp", "tightf", "tightr]",
             "[thr>compbyp", "_", "att",       "rel",          "makeup",          "mix]",   "[lg>lbyp",
             "lf",      "mg>mbyp", "mf",        "hg>hbyp",     "hf]",             "[drive>drivebyp]",
             "[harsh>harshbyp]", "[width>widthbyp", "out]", "=link", "=preset" };
}
} // namespace corvane::test
