// The X headers' macros (None, Bool, Status, ...) stay in this file.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "support/XWindowMapping.h"

namespace corvane::test
{

void tolerateXErrors()
{
    // The handler is installed only when the framework has an open X connection. Returning 0 for
    // every error lets Xlib carry on.
    if (juce::XWindowSystem::getInstance()->getDisplay() != nullptr)
        juce::X11Symbols::getInstance()->xSetErrorHandler ([] (::Display*, ::XErrorEvent*) { return 0; });
}

void setWindowMapped (juce::Component& onDesktop, bool mapped)
{
    auto* peer = onDesktop.getPeer();
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();
    if (peer == nullptr || display == nullptr)
        return;

    // The peer's native handle holds the X window ID; it is converted through a pointer-sized
    // integer.
    const auto window = static_cast<::Window> (reinterpret_cast<juce::pointer_sized_uint> (peer->getNativeHandle()));
    auto* x = juce::X11Symbols::getInstance();
    juce::XWindowSystemUtilities::ScopedXLock lock;
    if (mapped)
        x->xMapWindow (display, window);
    else
        x->xUnmapWindow (display, window);
    // False keeps queued events. The call returns once the server has handled the map or unmap
    // request.
    x->xSync (display, False);
}

} // namespace corvane::test
