#include "views/HostKeyboard.h"

#include "views/EmbeddedWindow.h"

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
    passKeys (! editing);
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
    passKeys (! editing);
}

void HostKeyboard::mouseDown (const juce::MouseEvent& event)
{
    // A click inside the text box being edited moves its caret and keeps the keyboard there.
    for (auto* c = event.eventComponent; c != nullptr; c = c->getParentComponent())
        if (isEditingBox (c))
            return;
    returnKeyboardToHost();
    passKeys (true);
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
        passKeys (false);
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
    if (editingEnded)
        passKeys (true);
}

void HostKeyboard::passKeys (bool pass)
{
    if (auto* peer = window.getPeer())
        embedded::passKeysToHost (*peer, pass);
}

void HostKeyboard::returnKeyboardToHost()
{
    if (auto* peer = window.getPeer())
        embedded::returnKeyboardToHost (*peer);
}
} // namespace vesk
