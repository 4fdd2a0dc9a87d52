#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "views/HostKeyboard.h"

#include <memory>

namespace vesk
{

/** The per-user file that remembers the window size as a whole percentage
    ("100", "85" or "75"), shared by every product of the maker. */
juce::File uiScaleFile();

/** Reads a stored window scale: 0.85 or 0.75 when the file says so, 1.0 for
    anything else. Never blocks: only a small regular file is read. */
float readUiScale (const juce::File& file);

/** Stores a window scale as its whole percentage, through a temporary file
    renamed into place, creating the folder if needed. Returns false on failure. */
bool writeUiScale (const juce::File& file, float scale);

/** The tooltips of a window inside a host. The framework shows tooltips only while its own
    process is in front, which on Linux means once one of its windows took the keyboard; a
    window that leaves the keyboard to the host would never show one. */
class WindowTooltips final : public juce::TooltipWindow
{
public:
    explicit WindowTooltips (juce::Component* parent) : juce::TooltipWindow (parent) {}
    juce::String getTipFor (juce::Component& component) override;
};

/** The window the host holds: the product editor scaled to 100, 85 or 75 %
    under a thin top bar whose button steps through the sizes. The choice is
    remembered for the next window opened. */
class ScaledEditor : public juce::AudioProcessorEditor
{
public:
    static constexpr int topBarHeight = 26;

    ScaledEditor (juce::AudioProcessor& owner, std::unique_ptr<juce::AudioProcessorEditor> editorToWrap);
    ~ScaledEditor() override;

    /** Lays the window out for the current scale. */
    void apply();

    /** The size step of the top-bar button: 100 -> 85 -> 75 -> 100 %, stored at once. */
    void stepScale();

    float getScale() const noexcept { return scale; }
    juce::AudioProcessorEditor& getInner() noexcept { return *inner; }
    juce::TextButton& getScaleButton() noexcept { return scaleButton; }
    WindowTooltips& getTooltipWindow() noexcept { return tooltips; }

    void paint (juce::Graphics&) override;
    void resized() override;
    void childBoundsChanged (juce::Component* child) override;

private:
    /** Holds the product editor and carries its scaling. An editor's own transform is the host's
        to set (for its display scale), so the scaling goes on this plain component around it;
        it keeps the editor's size. */
    struct Holder final : juce::Component
    {
        void childBoundsChanged (juce::Component* child) override;
    };

    Holder holder; // before the editor: it outlives it
    std::unique_ptr<juce::AudioProcessorEditor> inner;
    juce::TextButton scaleButton;
    // Shows the widgets' tooltips, the size button's among them, inside this window: a plug-in
    // window has no application-wide tooltip window to rely on.
    WindowTooltips tooltips { this };
    float scale = 1.0f;
    bool applying = false;
    std::unique_ptr<HostKeyboard> keyboard; // last: it walks the finished window

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ScaledEditor)
};

} // namespace vesk
