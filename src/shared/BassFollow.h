#pragma once

#include "shared/SharedTables.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <cstdint>
#include <functional>

namespace vesk
{

/** The high-pass "With Vesk Bass" state (see bassLinkStateFrom), read from the
    bass table by a message-thread timer and published as one atomic for the
    audio thread. The audio thread never touches the table: another process can
    cut the file short under the mapping at any moment, and a page fault there
    is a kernel call at best and SIGBUS at worst. */
class BassFollow : private juce::Timer
{
public:
    static constexpr int periodMs = 50;

    /** Reads the process-wide bass table. */
    BassFollow();

    /** Reads whatever `tableSource` gives at each refresh (null = no table). */
    explicit BassFollow (std::function<uint8_t*()> tableSource);

    ~BassFollow() override;

    /** The last published state; any thread, lock-free. */
    int state() const noexcept              { return published.load (std::memory_order_relaxed); }

    /** Reads the table now and publishes the result. Message thread (the timer calls it). */
    void refresh();

private:
    void timerCallback() override           { refresh(); }

    const std::function<uint8_t*()> tableSource;
    std::atomic<int> published { 0 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BassFollow)
};

} // namespace vesk
