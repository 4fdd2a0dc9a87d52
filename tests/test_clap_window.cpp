// The .clap's window as a Linux host opens it through the GUI extension: embedded into the host's
// own X11 window on a private X server, at its natural size, and resized by the host when the
// user steps the size button (100 %, 85 %, 75 %).

#include "clap_fixture.h"
#include "support/PrivateHome.h"
#include "support/VirtualDisplay.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <utility>

#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace
{
using namespace corvane::test::clap;
using corvane::test::ClapInstance;

/** The host's side of the window: a top-level X11 window the plug-in's window is placed into. */
struct HostWindow
{
    ::Display* display = nullptr;
    ::Window window = 0;

    explicit HostWindow (const juce::String& name)
    {
        // Xlib's own handler ends the process on any error. Hosts' toolkits install one that
        // reports and goes on, and the plug-in's windowing relies on that: without a window
        // manager it asks for a property by an atom the server never made.
        ::XSetErrorHandler ([] (::Display*, ::XErrorEvent*) { return 0; });
        display = ::XOpenDisplay (name.toRawUTF8());
        if (display == nullptr)
            return;
        window = ::XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, 1000, 1000, 0, 0, 0);
        ::XSelectInput (display, window, KeyPressMask); // a host's shortcuts
        ::XMapWindow (display, window);
        ::XSync (display, False);
    }
    ~HostWindow()
    {
        if (display == nullptr)
            return;
        ::XDestroyWindow (display, window);
        ::XCloseDisplay (display);
    }
    HostWindow (const HostWindow&) = delete;
    HostWindow& operator= (const HostWindow&) = delete;

    /** The plug-in's window inside ours. */
    ::Window embedded() const
    {
        ::Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        ::XQueryTree (display, window, &root, &parent, &children, &count);
        const auto child = count > 0 ? children[0] : 0;
        if (children != nullptr)
            ::XFree (children);
        return child;
    }

    std::pair<unsigned, unsigned> sizeOf (::Window w) const
    {
        ::Window root = 0;
        int x = 0, y = 0;
        unsigned width = 0, height = 0, border = 0, depth = 0;
        ::XGetGeometry (display, w, &root, &x, &y, &width, &height, &border, &depth);
        return { width, height };
    }

    /** A left click at (x, y) of window `w`, as the X server hands one to its client. */
    void click (::Window w, int x, int y) const
    {
        for (const int type : { ButtonPress, ButtonRelease })
        {
            ::XEvent event {};
            event.xbutton.type = type;
            event.xbutton.display = display;
            event.xbutton.window = w;
            event.xbutton.root = DefaultRootWindow (display);
            event.xbutton.x = x;
            event.xbutton.y = y;
            event.xbutton.x_root = x;
            event.xbutton.y_root = y;
            event.xbutton.button = Button1;
            event.xbutton.state = type == ButtonRelease ? Button1Mask : 0;
            event.xbutton.same_screen = True;
            event.xbutton.time = CurrentTime;
            ::XSendEvent (display, w, True, type == ButtonPress ? ButtonPressMask : ButtonReleaseMask, &event);
            ::XFlush (display);
        }
    }

    /** The pointer arriving over window `w` at (x, y). */
    void hover (::Window w, int x, int y) const
    {
        ::XEvent event {};
        event.xmotion.type = MotionNotify;
        event.xmotion.display = display;
        event.xmotion.window = w;
        event.xmotion.root = DefaultRootWindow (display);
        event.xmotion.x = event.xmotion.x_root = x;
        event.xmotion.y = event.xmotion.y_root = y;
        event.xmotion.same_screen = True;
        event.xmotion.time = CurrentTime;
        ::XSendEvent (display, w, True, PointerMotionMask, &event);
        ::XFlush (display);
    }

    /** True while some client asks window `w` for key presses (the plug-in does so only while a
        value is being typed). */
    bool asksForKeys (::Window w) const
    {
        ::XWindowAttributes attributes {};
        return ::XGetWindowAttributes (display, w, &attributes) != 0
            && (attributes.all_event_masks & KeyPressMask) != 0;
    }

    /** A key press made with the pointer over window `w`: X gives it to `w` if a client asked
        `w` for key presses, else to the nearest window above that did. True if it reached ours. */
    bool keyReachesHost (::Window w, KeySym key) const
    {
        ::XSync (display, True); // nothing from before counts
        ::XEvent event {};
        event.xkey.type = KeyPress;
        event.xkey.display = display;
        event.xkey.window = w;
        event.xkey.root = DefaultRootWindow (display);
        event.xkey.keycode = ::XKeysymToKeycode (display, key);
        event.xkey.same_screen = True;
        event.xkey.time = CurrentTime;
        ::XSendEvent (display, w, True, KeyPressMask, &event);
        ::XSync (display, False);
        // A sent event keeps the window it was sent to; only ours asked this connection for keys.
        ::XEvent received {};
        return ::XCheckTypedEvent (display, KeyPress, &received) == True;
    }
};

/** Places the created window into the host's and shows it, as a host does. */
bool showInside (const HostWindow& host, ClapInstance& plugin)
{
    clap_window parent {};
    parent.api = CLAP_WINDOW_API_X11;
    parent.x11 = host.window;
    const auto* gui = plugin.gui();
    const bool shown = gui->set_parent (plugin.raw(), &parent) && gui->show (plugin.raw());
    plugin.serviceMainThread (500);
    return shown;
}

/** The window at a scale: the editor's natural 884 x 833 scaled, under the 26-pixel bar. */
std::pair<uint32_t, uint32_t> windowAt (float scale)
{
    return { static_cast<uint32_t> (std::nearbyint (884.0f * scale)),
             static_cast<uint32_t> (std::nearbyint (833.0f * scale)) + 26u };
}

/** Clicks (x, y) of window `w` until `happened` holds, waiting up to `waitMs` after each click and
    clicking again (at most `clicks` times in all) only when nothing at all came of the last one: a
    loaded machine (a sanitizer build) can drop a sent click or be slow to act on it. */
template <typename Condition>
void clickUntil (const HostWindow& host, ClapInstance& plugin, ::Window w, int x, int y, Condition happened,
                 int clicks, int waitMs)
{
    for (int attempt = 0; attempt < clicks && ! happened(); ++attempt)
    {
        host.click (w, x, y);
        for (int waited = 0; waited < waitMs && ! happened(); waited += 50)
            plugin.serviceMainThread (50);
    }
}

TEST (ClapWindow, OpensAt884x859AndTheHostFollowsTheSizeButton)
{
    corvane::test::VirtualDisplay server;
    if (! server.available())
        GTEST_SKIP() << "Xvfb is not installed";
    ::setenv ("DISPLAY", server.name().toRawUTF8(), 1);
    corvane::test::ScopedPrivateHome home; // the chosen size is kept in the user's folder

    HostWindow host (server.name());
    ASSERT_NE (host.display, nullptr);
    ClapInstance plugin (library(), kClapId);
    const auto* gui = plugin.gui();
    ASSERT_NE (gui, nullptr);
    ASSERT_TRUE (gui->is_api_supported (plugin.raw(), CLAP_WINDOW_API_X11, false));
    ASSERT_TRUE (gui->create (plugin.raw(), CLAP_WINDOW_API_X11, false));

    uint32_t width = 0, height = 0;
    ASSERT_TRUE (gui->get_size (plugin.raw(), &width, &height));
    EXPECT_EQ (std::make_pair (width, height), windowAt (1.0f));

    ASSERT_TRUE (showInside (host, plugin));

    const auto embedded = host.embedded();
    ASSERT_NE (embedded, 0u) << "no window of the plug-in inside the host's";
    EXPECT_EQ (host.sizeOf (embedded), std::make_pair (884u, 859u));

    // Each click on the size button (44 x 18 at the right of the bar) steps the size; the
    // plug-in asks the host for the new size and reports it when asked.
    for (const float scale : { 0.85f, 0.75f, 1.0f })
    {
        SCOPED_TRACE (scale);
        ASSERT_TRUE (gui->get_size (plugin.raw(), &width, &height));
        // The click lands where the button is drawn, so the window must have its size first: on a
        // loaded machine (a sanitizer build) the last step's resize can still be on its way.
        for (int waited = 0; waited < 10000 && host.sizeOf (embedded) != std::make_pair (width, height); waited += 50)
            plugin.serviceMainThread (50);
        // A click sent while a sanitizer build is still busy with the last step can be dropped
        // before it reaches the button; a user clicks again, and so does this host (only when
        // nothing at all came of the click, so no step is ever counted twice).
        const auto resizes = plugin.requests().resizes.size();
        clickUntil (host, plugin, embedded, static_cast<int> (width) - 50 + 22, 13,
                    [&] { return plugin.requests().resizes.size() != resizes; }, 3, 5000);

        ASSERT_GT (plugin.requests().resizes.size(), resizes) << "the host was not told of a new size";
        EXPECT_EQ (plugin.requests().resizes.back(), windowAt (scale));
        ASSERT_TRUE (gui->get_size (plugin.raw(), &width, &height));
        EXPECT_EQ (std::make_pair (width, height), windowAt (scale));
    }

    gui->destroy (plugin.raw());
}

TEST (ClapWindow, KeysPressedOverTheWindowGoToTheHostUnlessAValueIsBeingTyped)
{
    corvane::test::VirtualDisplay server;
    if (! server.available())
        GTEST_SKIP() << "Xvfb is not installed";
    ::setenv ("DISPLAY", server.name().toRawUTF8(), 1);
    corvane::test::ScopedPrivateHome home;

    HostWindow host (server.name());
    ASSERT_NE (host.display, nullptr);
    ClapInstance plugin (library(), kClapId);
    const auto* gui = plugin.gui();
    ASSERT_NE (gui, nullptr);
    ASSERT_TRUE (gui->create (plugin.raw(), CLAP_WINDOW_API_X11, false));
    ASSERT_TRUE (showInside (host, plugin));
    const auto embedded = host.embedded();
    ASSERT_NE (embedded, 0u);

    // The space bar over the window starts the host's transport, after clicks on knobs too.
    host.hover (embedded, 400, 200);
    plugin.serviceMainThread (300);
    EXPECT_TRUE (host.keyReachesHost (embedded, XK_space)) << "the window swallows the host's keys";
    host.click (embedded, 450, 270); // the Attack knob
    plugin.serviceMainThread (300);
    EXPECT_TRUE (host.keyReachesHost (embedded, XK_space)) << "a click on a knob kept the host's keys";

    // A click on the knob's value opens its text box: what is typed then is the window's. (That
    // the keys go back to the host once the box closes is the in-process keyboard test's part.)
    // On a loaded machine the box can take a while to open, or the click can be dropped: wait
    // for the window to ask for keys (sending a key to find out would type it into the box), and
    // click once more only if nothing came of the first click.
    clickUntil (host, plugin, embedded, 450, 324, [&] { return host.asksForKeys (embedded); }, 2, 4000);
    EXPECT_FALSE (host.keyReachesHost (embedded, XK_Return)) << "the text box being typed into lost its keys";

    gui->destroy (plugin.raw());
}

} // namespace
