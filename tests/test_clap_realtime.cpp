// The .clap's process call on the host's audio thread: no allocation, lock or file work, whatever
// the block size and while the host changes parameters inside every block, the latency with them.
// The allocator and lock interposer of RealtimeGuard sees into the plug-in's library as well: it
// resolves malloc, operator new and the pthread locks through this program's own.

#include "clap_fixture.h"
#include "support/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace
{
using namespace corvane::test::clap;
using corvane::test::ClapInstance;
using corvane::test::RealtimeGuard;

/** A parameter that the host sets to one value on even blocks and another on odd ones. */
struct Change
{
    const char* id;
    float even, odd;
};

// Every stage redesigns or switches; "drivebyp" moves the latency between 0 and 61 samples,
// "bypass" fades the whole chain, "preset" is left to the processor's timer (message thread).
const std::vector<Change> kChanges {
    { "in", -6.0f, 6.0f },      { "hpfbyp", 0.0f, 1.0f }, { "hpf", 60.0f, 200.0f },  { "lpfbyp", 0.0f, 1.0f },
    { "lpf", 5000.0f, 12000.0f }, { "tight", 0.0f, 40.0f }, { "thr", -30.0f, -5.0f }, { "ratio", 0.0f, 3.0f },
    { "mix", 40.0f, 100.0f },   { "lg", -8.0f, 8.0f },    { "mf", 0.0f, 4.0f },      { "hshape", 0.0f, 1.0f },
    { "fine", 0.0f, 1.0f },     { "harshbyp", 0.0f, 1.0f }, { "harsh", 10.0f, 35.0f }, { "drive", 3.0f, 18.0f },
    { "drivebyp", 0.0f, 1.0f }, { "facelo", 80.0f, 900.0f }, { "width", 0.0f, 100.0f }, { "bypass", 0.0f, 1.0f },
    { "out", -6.0f, 3.0f },
};

struct Outcome
{
    int violations = 0;
    std::string first, backtrace;
};

Outcome outcome()
{
    return { RealtimeGuard::violations(), RealtimeGuard::firstViolation(), RealtimeGuard::firstBacktrace() };
}

/** At least 64 blocks and a third of a second of audio, at most 2048 blocks. */
uint32_t blocksFor (uint32_t blockSize)
{
    return std::min<uint32_t> (2048, std::max<uint32_t> (64, 16384 / blockSize));
}

/** Plays a sine through a fresh instance while the host changes every parameter of kChanges
    before every block. `guardEvents` puts the handing over of the changes (params.flush on the
    audio thread) under the guard, otherwise the process calls are. The host's main-thread work
    (timers, the restart for a new latency) runs between blocks, outside it, as on a host's
    other thread. */
Outcome playWithChanges (uint32_t blockSize, bool guardEvents)
{
    ClapInstance plugin (library(), kClapId);
    EXPECT_TRUE (plugin.activate (kRate, blockSize));
    std::vector<float> in (blockSize), outL (blockSize), outR (blockSize);
    const float* inputs[2] = { in.data(), in.data() };
    float* outputs[2] = { outL.data(), outR.data() };

    std::vector<clap_id> ids;
    for (const auto& change : kChanges)
        ids.push_back (idOf (plugin, change.id));

    uint64_t position = 0;
    RealtimeGuard::reset();
    for (uint32_t block = 0; block < blocksFor (blockSize); ++block)
    {
        for (auto& x : in)
            x = 0.3f * static_cast<float> (std::sin (0.05 * static_cast<double> (position++)));
        for (size_t i = 0; i < kChanges.size(); ++i)
            plugin.set (ids[i], block % 2 == 0 ? kChanges[i].even : kChanges[i].odd);
        {
            std::optional<RealtimeGuard> guard;
            if (guardEvents)
                guard.emplace();
            plugin.flush();
        }
        {
            std::optional<RealtimeGuard> guard;
            if (! guardEvents)
                guard.emplace();
            EXPECT_TRUE (plugin.process (inputs, outputs, blockSize));
        }
        if (block % 16 == 15)
            plugin.serviceMainThread (1);
    }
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
    for (const auto& change : kChanges)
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
