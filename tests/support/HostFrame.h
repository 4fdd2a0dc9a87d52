#pragma once

#include "support/RecordingPeer.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace corvane::test
{
/** A host's window without a display. Like the Linux peer, bringing it to the front as active
    takes the keyboard from whatever had it, which is what a host notices. */
class FocusPeer final : public RecordingPeer
{
public:
    FocusPeer (juce::Component& c, int peerFlags) : RecordingPeer (c, peerFlags) {}

    int keyboardGrabs = 0;

    void grabFocus() override
    {
        ++keyboardGrabs;
        focused = true;
    }
    bool isFocused() const override { return focused; }
    // Not a window of any display, but not none either: the framework shows the mouse cursor in
    // the peer's window and insists on one.
    void* getNativeHandle() const override { return reinterpret_cast<void*> (static_cast<juce::pointer_sized_uint> (1)); }
    void toFront (bool makeActive) override
    {
        if (makeActive)
            grabFocus();
    }

private:
    bool focused = false;
};

/** What a plug-in wrapper puts around the editor: a desktop component that brings itself to
    the front on every click inside it, as the VST3 and LV2 wrappers' components do. */
class HostFrame final : public juce::Component
{
public:
    explicit HostFrame (juce::Component& content)
    {
        setOpaque (true);
        setBroughtToFrontOnMouseClick (true);
        setSize (content.getWidth(), content.getHeight());
        addAndMakeVisible (content);
        addToDesktop (0);
        setVisible (true);
    }
    ~HostFrame() override
    {
        removeFromDesktop();
        removeAllChildren();
    }
    void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::black); }
    juce::ComponentPeer* createNewPeer (int styleFlags, void*) override { return new FocusPeer (*this, styleFlags); }
    FocusPeer& peer() { return *static_cast<FocusPeer*> (getPeer()); }
};

/** A click as a host delivers it to the window on `frame`: the pointer arrives, presses and lets go. */
inline void clickAt (HostFrame& frame, juce::Point<float> at, juce::int64& time)
{
    auto& peer = frame.peer();
    const auto source = juce::MouseInputSource::InputSourceType::mouse;
    const auto pressure = juce::MouseInputSource::defaultPressure;
    time += 1000; // far apart, so no two clicks make a double click
    peer.handleMouseEvent (source, at, {}, pressure, 0.0f, time);
    peer.handleMouseEvent (source, at, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier), pressure, 0.0f, time + 50);
    peer.handleMouseEvent (source, at, {}, pressure, 0.0f, time + 100);
}

} // namespace corvane::test
