#pragma once

#include <juce_events/juce_events.h>

#include <cstdint>

namespace corvane::test
{

/** Runs the message loop, so the real timers tick as they do in a host. Only for tests
    about the timers themselves or other threads; a test that needs one step calls the
    object's tick() instead. */
inline void pump (int ms)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
}

/** Runs the real timers until `done` holds or a generous limit passes; true if it held. The
    limit allows for a sanitizer build on a loaded machine; it costs nothing when `done` comes. */
template <typename Predicate>
bool pumpUntil (Predicate done, int limitMs = 10000)
{
    const auto start = juce::Time::getMillisecondCounter();
    while (! done())
    {
        if (juce::Time::getMillisecondCounter() - start > static_cast<uint32_t> (limitMs))
            return false;
        pump (5);
    }
    return true;
}

} // namespace corvane::test
