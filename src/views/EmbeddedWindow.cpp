// The framework's own X connection is needed for one thing below (which key events its window
// asks for); this makes its window-system class visible, as the framework intends for such uses.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "views/EmbeddedWindow.h"

#if JUCE_LINUX || JUCE_BSD
 #include <X11/Xatom.h>
 #include <X11/Xlib.h>
 #include <X11/Xutil.h>
#endif

namespace vesk::embedded
{
#if JUCE_LINUX || JUCE_BSD
namespace
{
::Window windowOf (juce::ComponentPeer& peer)
{
    return static_cast<::Window> (reinterpret_cast<juce::pointer_sized_uint> (peer.getNativeHandle()));
}

int ignoreError (Display*, XErrorEvent*)
{
    return 0;
}

/** A connection of its own to the display, closed when done: these calls are rare (a click, a
    size step) and must not disturb the framework's connection. A window that went away meanwhile
    is no reason to end the host, which is what Xlib's default error handler would do, so errors
    are ignored while the connection lives; everything on it is synchronous. */
struct Connection
{
    Connection() : previousHandler (XSetErrorHandler (ignoreError)), display (XOpenDisplay (nullptr)) {}
    ~Connection()
    {
        if (display != nullptr)
        {
            XSync (display, False);
            XCloseDisplay (display);
        }
        XSetErrorHandler (previousHandler);
    }
    Connection (const Connection&) = delete;
    Connection& operator= (const Connection&) = delete;

    XErrorHandler previousHandler;
    Display* display;
};

bool isManagedClient (Display* display, ::Window w)
{
    const auto wmState = XInternAtom (display, "WM_STATE", True);
    if (wmState == None)
        return false;
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    const bool has = XGetWindowProperty (display, w, wmState, 0, 0, False, AnyPropertyType, &type, &format, &items,
                                         &after, &data) == Success
                     && type != None;
    if (data != nullptr)
        XFree (data);
    return has;
}
/** The window the window manager manages for the host, above `embedded`: the nearest ancestor
    that carries WM_STATE, else the topmost one. */
::Window hostWindowAbove (Display* display, ::Window embedded)
{
    if (isManagedClient (display, embedded))
        return None; // a window of its own (the Standalone): there is no host around it
    for (::Window w = embedded;;)
    {
        ::Window root = None, parent = None, *children = nullptr;
        unsigned int count = 0;
        if (XQueryTree (display, w, &root, &parent, &children, &count) == 0)
            return None;
        if (children != nullptr)
            XFree (children);
        if ((w != embedded && isManagedClient (display, w)) || parent == None || parent == root)
            return w == embedded ? None : w;
        w = parent;
    }
}
} // namespace

void announceSize (juce::ComponentPeer& peer)
{
    if ((peer.getStyleFlags() & juce::ComponentPeer::windowHasTitleBar) != 0 || peer.getNativeHandle() == nullptr)
        return;

    // The framework has just resized its window and written its own hints on its connection,
    // possibly still buffered there; a round trip on it sends them first, so ours come last.
    (void) peer.isFocused();

    const Connection x;
    if (x.display == nullptr)
        return;
    const auto size = peer.getBounds() * peer.getPlatformScaleFactor();
    XSizeHints hints {};
    hints.flags = PSize | PMinSize | PMaxSize | PBaseSize;
    hints.width = hints.min_width = hints.max_width = hints.base_width = juce::jmax (1, size.getWidth());
    hints.height = hints.min_height = hints.max_height = hints.base_height = juce::jmax (1, size.getHeight());
    XSetWMNormalHints (x.display, windowOf (peer), &hints);
    XSync (x.display, False);
}

void returnKeyboardToHost (juce::ComponentPeer& peer)
{
    if (peer.getNativeHandle() == nullptr)
        return;
    // The framework may have just focused its window on its own connection; a round trip there
    // sends that first, so this comes last.
    (void) peer.isFocused();
    const Connection x;
    if (x.display == nullptr)
        return;

    const auto target = hostWindowAbove (x.display, windowOf (peer));
    if (target != None)
    {
        XSetInputFocus (x.display, target, RevertToParent, CurrentTime);
        XSync (x.display, False);
    }
}

void passKeysToHost (juce::ComponentPeer& peer, bool pass)
{
    if (peer.getNativeHandle() == nullptr)
        return;
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();
    if (display == nullptr)
        return;

    // X gives a key press to the window under the pointer when it lies inside the focused one,
    // and to its parents only if no client asked that window for keys. The framework asks for
    // them on its own connection, so even with the host's window focused, the space bar pressed
    // over the window went to the framework and was dropped. Event selections belong to the
    // connection that made them, so this must be the framework's own.
    const juce::XWindowSystemUtilities::ScopedXLock lock;
    const auto window = windowOf (peer);
    if (pass && hostWindowAbove (display, window) == None)
        return; // a window of its own (the Standalone): its keys are nobody else's
    XWindowAttributes attributes {};
    if (XGetWindowAttributes (display, window, &attributes) == 0)
        return;
    constexpr long keys = KeyPressMask | KeyReleaseMask;
    const long wanted = pass ? (attributes.your_event_mask & ~keys) : (attributes.your_event_mask | keys);
    if (wanted != attributes.your_event_mask)
    {
        XSelectInput (display, window, wanted);
        XFlush (display);
    }
}

void resizeHostWindowBy (juce::ComponentPeer& peer, juce::Point<int> change)
{
    if (change.isOrigin() || peer.getNativeHandle() == nullptr
        || (peer.getStyleFlags() & juce::ComponentPeer::windowHasTitleBar) != 0)
        return;
    const Connection x;
    if (x.display == nullptr)
        return;
    const auto host = hostWindowAbove (x.display, windowOf (peer));
    XWindowAttributes attributes {};
    if (host == None || XGetWindowAttributes (x.display, host, &attributes) == 0)
        return;
    const auto scaled = (change.toFloat() * peer.getPlatformScaleFactor()).roundToInt();
    const juce::Point<int> target { juce::jmax (1, attributes.width + scaled.x), juce::jmax (1, attributes.height + scaled.y) };

    // Asked once the host has laid itself out for the new size: a request sent now would race
    // the host's own, which insists on the size it had.
    juce::Component::SafePointer<juce::Component> window (&peer.getComponent());
    juce::Timer::callAfterDelay (250, [window, target] {
        auto* now = window != nullptr ? window->getPeer() : nullptr;
        if (now == nullptr || now->getNativeHandle() == nullptr)
            return;
        const Connection later;
        if (later.display == nullptr)
            return;
        // Looked up again: the window is still there, so are the host's windows around it.
        const auto hostNow = hostWindowAbove (later.display, windowOf (*now));
        if (hostNow == None)
            return;
        XResizeWindow (later.display, hostNow, (unsigned int) target.x, (unsigned int) target.y);
        XSync (later.display, False);
    });
}
#else
void announceSize (juce::ComponentPeer&) {}

void resizeHostWindowBy (juce::ComponentPeer&, juce::Point<int>) {}
void returnKeyboardToHost (juce::ComponentPeer&) {}
void passKeysToHost (juce::ComponentPeer&, bool) {}
#endif
} // namespace vesk::embedded
