#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>

namespace vesk::host
{

/** True when an X display can be opened (DISPLAY set and the server answering). */
bool haveDisplay();

/** Makes X errors non-fatal for the rest of the process, as JUCE's own handler does.
    Without a window manager, JUCE asks for window-manager properties that do not exist;
    its handler ignores the errors, but a plug-in's own copy of JUCE may leave Xlib's default
    handler (which exits) behind when its module is unloaded after scanning. */
void tolerateXErrors();

/** What a desktop window shows right now, read back from the X server: the hosted
    plug-in draws its editor into its own embedded native window, which a JUCE component
    snapshot of the host's side cannot see. Nothing when the component is not on the
    desktop or the server refuses. */
std::optional<juce::Image> captureWindow (juce::Component& onDesktop);

/** Maps or unmaps the component's desktop window at the X server, behind JUCE's back, as a
    host hiding its own frame does (Ardour closes a VST3 window so): the plug-in's window
    embedded in it becomes unviewable and nobody tells its editor. False when there is no
    window or no display. */
bool setWindowMapped (juce::Component& onDesktop, bool mapped);

} // namespace vesk::host
