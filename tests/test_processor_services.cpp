// Cross-instance services seen from whole processors: link groups between
// instances in one process, and spectra slots claimed by each instance.
#include "shell/Processor.h"
#include "support/ProcessorFixture.h"
#include "shared/SharedTables.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

namespace
{
using namespace corvane::test;

// Each test uses its own letter pair, so stores left by earlier tests in this process don't interfere.
} // namespace

TEST (ProcessorLinks, FirstMemberImposesAndModuleChangesTravel)
{
    CorvaneProcessor a, b;
    setPlain (a, "thr", -20);
    setPlain (a, "hf", 0);
    setPlain (b, "thr", -5);
    setPlain (b, "in", 4);
    setPlain (b, "out", -3);

    setPlain (a, "link", 1); // "A"
    pump (200);              // a joins first and publishes
    setPlain (b, "link", 1);
    pumpUntil ([&] { return std::abs (plain (b, "thr") + 20.0f) < 1e-3f; });
    EXPECT_NEAR (plain (b, "thr"), -20.0f, 1e-3f);
    EXPECT_NEAR (plain (b, "hf"), 0.0f, 1e-6f);
    EXPECT_NEAR (plain (b, "in"), 4.0f, 1e-4f); // per-instance settings stay
    EXPECT_NEAR (plain (b, "out"), -3.0f, 1e-4f);
    EXPECT_NEAR (plain (a, "thr"), -20.0f, 1e-3f);

    // A change of "thr" on b reaches a within a couple of ticks; "in", "out" and "bypass" don't travel.
    setPlain (b, "thr", -31);
    setPlain (b, "in", -6);
    setPlain (b, "bypass", 1);
    pumpUntil ([&] { return std::abs (plain (a, "thr") + 31.0f) < 1e-3f; });
    EXPECT_NEAR (plain (a, "thr"), -31.0f, 1e-3f);
    pump (300);
    EXPECT_NEAR (plain (a, "in"), 0.0f, 1e-6f);
    EXPECT_NEAR (plain (a, "bypass"), 0.0f, 1e-6f);
    EXPECT_NEAR (plain (b, "thr"), -31.0f, 1e-3f); // no echo undoes the change
}

TEST (ProcessorLinks, SwitchingGroupsAdoptsTheNewGroupAndLeavesTheOld)
{
    CorvaneProcessor a, b, c;
    setPlain (a, "mix", 40);
    setPlain (a, "link", 2); // "B"
    setPlain (c, "mix", 80);
    setPlain (c, "link", 3); // "C"
    pump (200);
    setPlain (b, "link", 2);
    pumpUntil ([&] { return std::abs (plain (b, "mix") - 40.0f) < 1e-3f; });
    ASSERT_NEAR (plain (b, "mix"), 40.0f, 1e-3f);

    setPlain (b, "link", 3); // B -> C: takes C's settings; a keeps its own
    pumpUntil ([&] { return std::abs (plain (b, "mix") - 80.0f) < 1e-3f; });
    EXPECT_NEAR (plain (b, "mix"), 80.0f, 1e-3f);
    pump (300);
    EXPECT_NEAR (plain (a, "mix"), 40.0f, 1e-3f);

    // Leaving keeps the values.
    setPlain (b, "link", 0);
    pump (200);
    setPlain (c, "mix", 10);
    pump (300);
    EXPECT_NEAR (plain (b, "mix"), 80.0f, 1e-3f);
}

TEST (ProcessorLinks, LoadedStateWithLinkJoinsThatGroup)
{
    CorvaneProcessor member;
    setPlain (member, "ratio", 3);
    setPlain (member, "link", 4); // "D"
    pump (200);

    CorvaneProcessor saved;
    setPlain (saved, "link", 4);
    setPlain (saved, "ratio", 1);
    juce::MemoryBlock block;
    saved.getStateInformation (block);

    CorvaneProcessor loaded;
    pump (150);
    loaded.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
    pumpUntil ([&] { return std::abs (plain (loaded, "ratio") - 3.0f) < 1e-3f; });
    EXPECT_NEAR (plain (loaded, "ratio"), 3.0f, 1e-6f); // the group's members win over the loaded values
    EXPECT_NEAR (plain (loaded, "link"), 4.0f, 1e-6f);
}

TEST (ProcessorLinks, LastPublisherWins)
{
    // Reuses "A" after the first test; the first of this pair to join publishes over the old store.
    CorvaneProcessor a, b;
    setPlain (a, "link", 1);
    pump (200);
    setPlain (b, "link", 1);
    pump (300);

    // Both change different parameters inside one tick window: whoever publishes last wins everywhere.
    setPlain (a, "hpf", 150);
    setPlain (b, "mix", 55);
    pump (500);
    const bool aWon = std::abs (plain (b, "hpf") - 150.0f) < 1e-3f;
    const bool bWon = std::abs (plain (a, "mix") - 55.0f) < 1e-3f;
    EXPECT_NE (aWon, bWon);
    EXPECT_NEAR (plain (a, "hpf"), plain (b, "hpf"), 1e-3f);
    EXPECT_NEAR (plain (a, "mix"), plain (b, "mix"), 1e-3f);
}

TEST (ProcessorSpectra, TwoInstancesClaimDifferentSlots)
{
    auto* table = vesk::spectraTable();
    ASSERT_NE (table, nullptr);
    std::set<uint32_t> before;
    for (int i = 0; i < vesk::spectra::slotCount; ++i)
        before.insert (vesk::loadWord (table, vesk::spectra::slotOffset (i) + vesk::spectra::id));

    auto a = std::make_unique<CorvaneProcessor>();
    auto b = std::make_unique<CorvaneProcessor>();
    std::vector<int> ours;
    std::set<uint32_t> ids;
    for (int i = 0; i < vesk::spectra::slotCount; ++i)
    {
        const auto id = vesk::loadWord (table, vesk::spectra::slotOffset (i) + vesk::spectra::id);
        if (id != 0 && before.count (id) == 0)
        {
            ours.push_back (i);
            ids.insert (id);
        }
    }
    EXPECT_EQ (ours.size(), 2u);
    EXPECT_EQ (ids.size(), 2u);

    // Destroying an instance frees the slot it still owns.
    b.reset();
    int stillOurs = 0;
    for (int i : ours)
        if (ids.count (vesk::loadWord (table, vesk::spectra::slotOffset (i) + vesk::spectra::id)) != 0)
            ++stillOurs;
    EXPECT_EQ (stillOurs, 1);
}

// Hosts may create and destroy an instance on a thread of their own while the plug-in's message
// thread keeps running timers (LV2 hosts do; so do VST3 hosts before a window was ever opened).
// No timer of the instance may tick into it while it is being destroyed, and destroying it must
// not wait forever for a message thread that is busy dispatching. Under ThreadSanitizer a tick
// racing the destruction is reported; in any build a deadlock fails the test by its deadline.
TEST (ProcessorLifetime, InstancesDestroyedOnAHostThreadWhileTimersRun)
{
    std::atomic<int> destroyed { 0 };
    constexpr int instances = 40;
    std::thread host ([&]
    {
        for (int i = 0; i < instances; ++i)
        {
            auto processor = std::make_unique<CorvaneProcessor>();
            processor->prepareToPlay (48000.0, 64);
            // Long enough for the 50 and 100 ms timers to come due around the destruction.
            std::this_thread::sleep_for (std::chrono::milliseconds (5 + 7 * (i % 8)));
            processor.reset();
            destroyed.fetch_add (1);
        }
    });

    // This thread is the message thread: it dispatches timers while the host thread works.
    const auto deadline = juce::Time::getMillisecondCounter() + 60000;
    while (destroyed.load() < instances && juce::Time::getMillisecondCounter() < deadline)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);

    const bool finished = destroyed.load() == instances;
    if (! finished)
        host.detach(); // stuck: report it instead of hanging the whole run
    else
        host.join();
    ASSERT_TRUE (finished) << "destroying an instance off the message thread did not finish";
}
