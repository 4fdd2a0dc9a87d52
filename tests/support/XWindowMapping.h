#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace corvane::test
{

/** Maps or unmaps a desktop component's window at the X server through the framework's own
    connection, without the framework knowing: what a host does when it hides its frame. */
void setWindowMapped (juce::Component& onDesktop, bool mapped);

/** Makes X errors harmless from now on. Without a window manager the framework asks for
    window-manager properties that do not exist, and Xlib's default handler ends the process. */
void tolerateXErrors();

} // namespace corvane::test
