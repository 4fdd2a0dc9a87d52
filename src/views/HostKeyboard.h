#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace vesk
{
/** Leaves the keyboard with the host the window is embedded in.

    A plug-in window that takes the keyboard on a click swallows the host's shortcuts (the
    space bar no longer starts the transport). So no knob, button, combo box or bare surface
    of the window takes keyboard focus when clicked, and the host's own components around
    the window do not pull it in by bringing themselves to the front on a click. Key presses
    made with the pointer over the window go on to the host's windows. Only a text box being
    edited holds the keyboard; once it has gone, the keyboard is handed back to the host's
    window. */
class HostKeyboard : private juce::FocusChangeListener,
                     private juce::MouseListener,
                     private juce::ComponentListener
{
public:
    explicit HostKeyboard (juce::Component& window);
    ~HostKeyboard() override;

    /** Applies the rules to the window's components as they are now; called again whenever
        the window's place in the host changes. */
    void apply();

    /** True while a component of the window other than a text box being edited has keyboard focus. */
    static bool holdsKeyboardOutsideEditing (juce::Component& window);

private:
    void globalFocusChanged (juce::Component* focused) override;
    void mouseEnter (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void componentParentHierarchyChanged (juce::Component&) override;

    void releaseHostAncestors();
    void returnKeyboardToHost();
    void passKeys (bool pass);

    juce::Component& window;
    bool editing = false;
};
} // namespace vesk
