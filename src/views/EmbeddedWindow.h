#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace vesk
{
/** What the window tells the host's window system directly, where the framework's plug-in
    wrappers leave a host with too little to go on. Does nothing where there is no X display. */
namespace embedded
{
    /** Tells the host that embeds the window its size is now exactly this: the X size hints
        (base, minimum and maximum) of the window's own X window. Hosts that embed through
        GTK take their window's natural and smallest size from these hints, and without them
        keep the size the window opened with, so a smaller window sat in a corner of a large
        one. Windows with a title bar of their own are left to the framework. */
    void announceSize (juce::ComponentPeer& peer);

    /** Resizes the host's window that holds the peer's X window by as much as the peer's window
        changed. GTK hosts grow their window when the window inside grows, but never shrink a
        resizable one, so without this a smaller window sat in a corner of a large one. The
        host's window keeps the smallest size it asks for itself. */
    void resizeHostWindowBy (juce::ComponentPeer& peer, juce::Point<int> change);

    /** Gives the keyboard to the host's window that holds the peer's X window: the nearest
        window above it that the window manager manages. */
    void returnKeyboardToHost (juce::ComponentPeer& peer);

    /** With `pass`, key presses made while the pointer is over the peer's X window go on to the
        host's windows around it instead of to the window itself; without it, the window gets
        them again (a text box being edited). Windows of their own (the Standalone) keep theirs. */
    void passKeysToHost (juce::ComponentPeer& peer, bool pass);
} // namespace embedded
} // namespace vesk
