#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace vesk
{

/** Tells its owner when a component stops being seen and when it can be seen again, so that
    the owner's animation timers rest meanwhile.

    A host may hide a plug-in's window without telling the editor: Ardour hides its frame
    when the user closes a VST3 window, and the editor, still on its desktop, visible and
    un-minimised as far as the framework knows, would go on animating for nobody. On X11 the
    editor's own native window then reports itself unviewable (an ancestor is unmapped), so
    the watch asks the X server a few times a second; elsewhere it goes by what the
    framework knows (shown, not minimised). */
class ViewabilityWatch : private juce::Timer
{
public:
    static constexpr int pollMs = 250;

    /** Watches `component` (which must outlive the watch). `onChange` is called on the message
        thread with the new state whenever it changes; the watch starts out assuming the
        component can be seen. */
    ViewabilityWatch (juce::Component& component, std::function<void (bool viewable)> onChange);
    ~ViewabilityWatch() override;

    bool isViewable() const noexcept { return viewable; }

    /** Looks now instead of at the next poll. */
    void check();

    /** True while some pixel of `component` can reach the screen. */
    static bool canBeSeen (juce::Component& component);

    /** Stops `timer`, or starts it at `intervalMs` after one tick at once, so that a view
        coming back shows the present instead of what it showed when it went away. */
    static void runTimer (juce::Timer& timer, int intervalMs, bool run);

private:
    void timerCallback() override { check(); }

    juce::Component& component;
    std::function<void (bool)> onChange;
    bool viewable = true;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ViewabilityWatch)
};

} // namespace vesk
