// The X headers come in only here: their macros (None, Bool, Status, ...) stay out of the
// rest of the views.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "views/ViewabilityWatch.h"

namespace vesk
{
namespace
{

/** Whether the windowing system would put the peer's window on screen. An embedded window
    stays mapped when its host unmaps an ancestor; only the map state shows it. */
bool nativeWindowViewable (juce::ComponentPeer& peer)
{
#if JUCE_LINUX || JUCE_BSD
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();
    const auto window = static_cast<::Window> (reinterpret_cast<juce::pointer_sized_uint> (peer.getNativeHandle()));
    if (display == nullptr || window == 0)
        return true; // nothing to ask: trust the framework

    ::XWindowAttributes attributes {};
    juce::XWindowSystemUtilities::ScopedXLock lock;
    if (juce::X11Symbols::getInstance()->xGetWindowAttributes (display, window, &attributes) == 0)
        return true;
    return attributes.map_state == IsViewable;
#else
    juce::ignoreUnused (peer);
    return true;
#endif
}

} // namespace

ViewabilityWatch::ViewabilityWatch (juce::Component& watched, std::function<void (bool)> changed)
    : component (watched), onChange (std::move (changed))
{
    startTimer (pollMs);
}

ViewabilityWatch::~ViewabilityWatch()
{
    stopTimer();
}

bool ViewabilityWatch::canBeSeen (juce::Component& c)
{
    if (! c.isShowing())
        return false;
    auto* peer = c.getPeer();
    return peer != nullptr && ! peer->isMinimised() && nativeWindowViewable (*peer);
}

void ViewabilityWatch::runTimer (juce::Timer& timer, int intervalMs, bool run)
{
    if (! run)
        timer.stopTimer();
    else if (! timer.isTimerRunning())
    {
        timer.timerCallback();
        timer.startTimer (intervalMs);
    }
}

void ViewabilityWatch::check()
{
    const auto now = canBeSeen (component);
    if (now == viewable)
        return;
    viewable = now;
    if (onChange != nullptr)
        onChange (viewable);
}

} // namespace vesk
