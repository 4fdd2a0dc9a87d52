#pragma once

#include "editor/Editor.h"
#include "views/FaceBars.h"
#include "views/ScopeGraph.h"
#include "views/ViewabilityWatch.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <memory>

class CorvaneProcessor;

/** The product's window content: the generic editor with this strip's controls on top, the
    spectrum scope in a strip below it with the "In Your Face" bars on it, and the
    compressor's ratio selector beside the threshold knob. */
class CorvaneEditor : public juce::AudioProcessorEditor
{
public:
    /** Height of the scope strip under the generic editor. */
    static constexpr int scopeHeight = 230;

    /** The generic editor configured for this product: its layout lines, mini toggles, live
        label texts and enable rules, knob thresholds and the "drive" colour. */
    static std::unique_ptr<vesk::Editor> makeGenericEditor (CorvaneProcessor& processor);

    /** Takes ownership of the generic editor. */
    CorvaneEditor (CorvaneProcessor& processor, std::unique_ptr<vesk::Editor> genericEditor);
    ~CorvaneEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    vesk::Editor& getGenericEditor() noexcept { return *editor; }
    vesk::ScopeGraph& getScopeGraph() noexcept { return scopeGraph; }
    FaceBars& getFaceBars() noexcept { return faceBars; }
    juce::TextButton& getRatioButton (int index) noexcept { return *ratioButtons[(size_t) index]; }
    juce::Label& getRatioLabel() noexcept { return ratioLabel; }

private:
    void placeRatioSelector();
    /** Runs the animation timers while the window can be seen, rests them while it cannot. */
    void setLive (bool live);
    void startTimersInStep();
    void showRatio (float index);

    // Destroyed in reverse order: the generic editor, which the selector lives on, goes last.
    std::unique_ptr<vesk::Editor> editor;
    vesk::ScopeGraph scopeGraph;
    FaceBars faceBars;
    std::array<std::unique_ptr<juce::TextButton>, 4> ratioButtons;
    juce::Label ratioLabel;
    std::unique_ptr<juce::ParameterAttachment> ratioAttachment;
    vesk::ViewabilityWatch viewability { *this, [this] (bool viewable) { setLive (viewable); } };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CorvaneEditor)
};
