#include "views/HostKeyboard.h"

#if JUCE_LINUX || JUCE_BSD
 #include <X11/Xatom.h>
 #include <X11/Xlib.h>
#endif

namespace vesk
{
namespace
{
bool isEditingBox (const juce::Component* c)
{
    return dynamic_cast<const juce::TextEditor*> (c) != nullptr;
}

void leaveKeyboardAlone (juce::Component& c)
{
    // A text box exists only while a value is typed in: it is the one that may hold the keyboard.
    if (isEditingBox (&c))
        return;
    c.setMouseClickGrabsKeyboardFocus (false);
    // Editable value boxes want focus again whenever their knob is enabled; that is harmless, as
    // they no longer grab it on a click and only their text box, opened for typing, takes it.
    c.setWantsKeyboardFocus (false);
    for (auto* child : c.getChildren())
        leaveKeyboardAlone (*child);
}

#if JUCE_LINUX || JUCE_BSD
/** Gives the X keyboard focus to the host's window that holds `embedded`: the nearest window
    above it that the window manager knows as a client (it carries WM_STATE), else the top one. */
void focusHostWindowOf (::Window embedded)
{
    auto* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return;

    const auto wmState = XInternAtom (display, "WM_STATE", True);
    const auto isClient = [&] (::Window w) {
        if (wmState == None)
            return false;
        Atom type = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        const bool has = XGetWindowProperty (display, w, wmState, 0, 0, False, AnyPropertyType, &type, &format,
                                             &items, &after, &data) == Success && type != None;
        if (data != nullptr)
            XFree (data);
        return has;
    };

    ::Window target = None;
    for (::Window w = embedded;;)
    {
        ::Window root = None, parent = None, *children = nullptr;
        unsigned int count = 0;
        if (XQueryTree (display, w, &root, &parent, &children, &count) == 0)
            break;
        if (children != nullptr)
            XFree (children);
        if (w != embedded && isClient (w))
        {
            target = w;
            break;
        }
        if (parent == None || parent == root)
        {
            target = w;
            break;
        }
        w = parent;
    }

    if (target != None)
    {
        XSetInputFocus (display, target, RevertToParent, CurrentTime);
        XSync (display, False);
    }
    XCloseDisplay (display);
}
#endif
} // namespace

HostKeyboard::HostKeyboard (juce::Component& windowIn) : window (windowIn)
{
    juce::Desktop::getInstance().addFocusChangeListener (this);
    window.addMouseListener (this, true);
    window.addComponentListener (this);
    apply();
}

HostKeyboard::~HostKeyboard()
{
    window.removeComponentListener (this);
    window.removeMouseListener (this);
    juce::Desktop::getInstance().removeFocusChangeListener (this);
}

void HostKeyboard::apply()
{
    leaveKeyboardAlone (window);
    releaseHostAncestors();
}

bool HostKeyboard::holdsKeyboardOutsideEditing (juce::Component& window)
{
    auto* focused = juce::Component::getCurrentlyFocusedComponent();
    return focused != nullptr && (focused == &window || window.isParentOf (focused)) && ! isEditingBox (focused);
}

void HostKeyboard::releaseHostAncestors()
{
    // The host's components around the window bring themselves, and with them the keyboard,
    // to the front on every click inside it. Some set that up only after the window was added,
    // so this runs again before the first click (on the pointer's arrival).
    for (auto* c = window.getParentComponent(); c != nullptr; c = c->getParentComponent())
    {
        c->setBroughtToFrontOnMouseClick (false);
        c->setMouseClickGrabsKeyboardFocus (false);
    }
}

void HostKeyboard::mouseEnter (const juce::MouseEvent&)
{
    releaseHostAncestors();
}

void HostKeyboard::componentParentHierarchyChanged (juce::Component&)
{
    apply();
}

void HostKeyboard::globalFocusChanged (juce::Component* focused)
{
    const bool inside = focused != nullptr && (focused == &window || window.isParentOf (focused));
    if (inside && isEditingBox (focused))
    {
        editing = true;
        return;
    }

    const bool editingEnded = editing && focused == nullptr;
    editing = false;
    if (inside)
    {
        // Something else of the window caught the keyboard, typically the value box whose text
        // box just closed: it has no use for it.
        focused->giveAwayKeyboardFocus();
    }
    if (inside || editingEnded)
        returnKeyboardToHost();
}

void HostKeyboard::returnKeyboardToHost()
{
   #if JUCE_LINUX || JUCE_BSD
    if (auto* peer = window.getPeer())
        focusHostWindowOf (static_cast<::Window> (reinterpret_cast<juce::pointer_sized_uint> (peer->getNativeHandle())));
   #endif
}
} // namespace vesk
