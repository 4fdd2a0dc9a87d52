// The .clap's process call on the host's audio thread: no allocation, lock or file work, whatever
// the block size and while the host changes parameters inside every block, the latency with them.
// The allocator and lock interposer of RealtimeGuard sees into the plug-in's library as well: it
// resolves malloc, operator new and the pthread locks through this program's own.

#include "clap_fixture.h"
#include "support/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace
{
using namespace corvane::test::clap;
using corvane::test::ClapInstance;
using corvane::test::RealtimeGuard;

struct Outcome
{
    int violations = 0;
    std::string first, backtrace;
};

Outcome outcome()
{
    return { RealtimeGuard::violations(), RealtimeGuard::firstViolation(), RealtimeGuard::firstBacktrace() };
}

/** Plays a sine through a fresh instance while the host changes every parameter of
    kHostChanges before every block. `guardEvents` puts the handing over of the changes
    (params.flush on the audio thread) under the guard, otherwise the process calls are. The
    host's main-thread work (timers, the restart for a new latency) runs between blocks, outside
    it, as on a host's other thread. */
Outcome playWithChanges (uint32_t blockSize, bool guardEvents)
{
    ClapInstance plugin (library(), kClapId);
    EXPECT_TRUE (plugin.activate (kRate, blockSize));
    RealtimeGuard::reset();
    playWithHostChanges (plugin, blockSize, [guardEvents] (auto&& deliver) {
        std::optional<RealtimeGuard> guard;
        if (guardEvents)
            guard.emplace();
        deliver();
    }, [guardEvents] (auto&& process) {
        std::optional<RealtimeGuard> guard;
        if (! guardEvents)
            guard.emplace();
        process();
    });
    return outcome();
}

class ClapRealtime : public ::testing::TestWithParam<uint32_t>
{
};

TEST_P (ClapRealtime, ProcessCallsNeitherAllocateNorLock)
{
    const auto result = playWithChanges (GetParam(), false);
    EXPECT_EQ (result.violations, 0) << result.first << "\n" << result.backtrace;
}

INSTANTIATE_TEST_SUITE_P (BlockSizes, ClapRealtime, ::testing::Values (1u, 64u, 512u, 4096u),
                          [] (const auto& row) { return "Block" + std::to_string (row.param); });

TEST (ClapRealtimeEvents, ParameterEventsTakeOnlyTheListenerLocks)
{
    // A parameter event reaches the processor as JUCE's own format wrappers hand it on: the
    // parameter's and the processor's listeners are told, each under its listener lock
    // (uncontended unless a listener is being added or removed on the message thread at that
    // moment). Those two locks per changed value are all: no allocation, no other lock.
    constexpr uint32_t blockSize = 64;
    const auto result = playWithChanges (blockSize, true);

    int changedValues = 0;
    for (const auto& change : kHostChanges)
    {
        float current = infoOf (change.id).defaultValue;
        for (uint32_t block = 0; block < blocksFor (blockSize); ++block)
        {
            const auto next = block % 2 == 0 ? change.even : change.odd;
            changedValues += next != current ? 1 : 0;
            current = next;
        }
    }
    EXPECT_EQ (result.violations, 2 * changedValues) << result.first << "\n" << result.backtrace;
    EXPECT_EQ (result.first, "pthread_mutex_lock");
}

TEST (ClapRealtimeGuard, SeesAllocationsInsideThePlugin)
{
    // Without this the tests above could pass because nothing in the plug-in's library is
    // intercepted: a number's text is built as a new string there, on the heap.
    ClapInstance plugin (library(), kClapId);
    RealtimeGuard::reset();
    {
        RealtimeGuard guard;
        plugin.text (idOf (plugin, "thr"), -12.3);
    }
    EXPECT_GT (RealtimeGuard::violations(), 0);
}

} // namespace
