#include "SharedTestChild.h"
#include "shared/BassFollow.h"
#include "shared/SharedTables.h"
#include "shell/Processor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <iostream>
#include <sstream>
#include <thread>

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

// The high-pass "With Vesk Bass" mode, end to end between processes: one child
// plays a bass instance that owns a slot of the shared bass table, another runs
// the processor. Both see the same table through their private TMPDIR; each
// maps it once per process, so both must be children.

namespace
{
using vesk::test::ChildProcess;
using vesk::test::ScratchFolder;

constexpr int kBassSlot = 3;
constexpr uint32_t kBassId = 4711;
constexpr double kRate = 48000.0;
constexpr int kBlock = 480;

std::size_t bassWord (std::size_t field) { return field + 4 * (std::size_t) kBassSlot; }

// Child: a bass instance. It owns slot 3 and beats every 20 ms until told to stop.
//   "on 0|1", "stop" (heartbeat stops), "quit"; each answered with "ok".
const corvane::test::ChildModeRegistration bassOwner ("bass-owner", [] (const std::vector<std::string>&)
{
    auto* table = vesk::bassTable();
    if (table == nullptr)
        return 2;

    vesk::exchangeWord (table, bassWord (vesk::bass::on), 0);
    vesk::exchangeWord (table, bassWord (vesk::bass::beatMs), vesk::nowMs());
    vesk::exchangeWord (table, bassWord (vesk::bass::id), kBassId);

    std::atomic<bool> beating { true }, running { true };
    std::thread heart ([&]
    {
        while (running)
        {
            if (beating)
                vesk::exchangeWord (table, bassWord (vesk::bass::beatMs), vesk::nowMs());
            std::this_thread::sleep_for (std::chrono::milliseconds (20));
        }
    });

    std::cout << "ok" << std::endl;
    std::string line;
    while (std::getline (std::cin, line) && line != "quit")
    {
        if (line.rfind ("on ", 0) == 0)
            vesk::exchangeWord (table, bassWord (vesk::bass::on), (uint32_t) std::stoul (line.substr (3)));
        else if (line == "stop")
            beating = false;
        std::cout << "ok" << std::endl;
    }

    running = false;
    heart.join();
    return 0;
});

void setParam (CorvaneProcessor& p, const char* id, float plain)
{
    auto* param = p.apvts.getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (plain));
}

// Child: the processor with the high-pass at 300 Hz in "With Vesk Bass" mode and
// every other stage out of the way. The table is read by a message-thread timer,
// so the child runs its message loop before it plays.
//   "state"       runs the message loop for three timer periods, one block, then bassLinkState
//   "tone"        2 s of a 40 Hz sine, then "<state> <gain of the last 200 ms in dB>"
//   "untouched"   makes the bass table's memory inaccessible, plays 100 blocks of a
//                 40 Hz sine, restores the table, then bassLinkState
//   "edge AGE"    rewrites the slot's heartbeat AGE ms into the past and has a follower
//                 of the same table read it within the same millisecond, then its state
const corvane::test::ChildModeRegistration bassProcessor ("bass-processor", [] (const std::vector<std::string>&)
{
    CorvaneProcessor processor;
    setParam (processor, "hpf", 300.0f);
    setParam (processor, "hpfbyp", 0.0f);   // Active
    setParam (processor, "hpfbass", 1.0f);  // With Vesk Bass
    for (const auto* id : { "tightbyp", "compbyp", "lbyp", "mbyp", "hbyp", "drivebyp", "widthbyp" })
        setParam (processor, id, 1.0f);
    processor.prepareToPlay (kRate, kBlock);

    juce::AudioBuffer<float> buffer (2, kBlock);
    juce::MidiBuffer midi;
    double phase = 0.0;

    const auto block = [&] (double amplitude)
    {
        double inPower = 0.0, outPower = 0.0;
        for (int i = 0; i < kBlock; ++i)
        {
            const auto x = (float) (amplitude * std::sin (phase));
            phase += juce::MathConstants<double>::twoPi * 40.0 / kRate;
            buffer.setSample (0, i, x);
            buffer.setSample (1, i, x);
            inPower += (double) x * x;
        }
        processor.processBlock (buffer, midi);
        for (int i = 0; i < kBlock; ++i)
            outPower += (double) buffer.getSample (0, i) * buffer.getSample (0, i);
        return std::make_pair (inPower, outPower);
    };

    std::cout << "ok" << std::endl;
    std::string line;
    while (std::getline (std::cin, line) && line != "quit")
    {
        if (line == "state")
        {
            juce::MessageManager::getInstance()->runDispatchLoopUntil (3 * vesk::BassFollow::periodMs);
            block (0.0);
            std::cout << processor.bassLinkState.load() << std::endl;
        }
        else if (line == "tone")
        {
            const int blocks = (int) (2.0 * kRate) / kBlock;
            const int measured = (int) (0.2 * kRate) / kBlock;
            double inPower = 0.0, outPower = 0.0;
            for (int b = 0; b < blocks; ++b)
            {
                const auto [in, out] = block (0.1);
                if (b >= blocks - measured)
                {
                    inPower += in;
                    outPower += out;
                }
            }
            std::cout << processor.bassLinkState.load() << " " << 10.0 * std::log10 (outPower / inPower) << std::endl;
        }
        else if (line == "untouched")
        {
            // Any touch of the table by a block would end the process here.
            auto* table = vesk::bassTable();
            const auto page = (std::size_t) ::sysconf (_SC_PAGESIZE);
            if (table == nullptr || ::mprotect (table, page, PROT_NONE) != 0)
                return 3;
            for (int b = 0; b < 100; ++b)
                block (0.1);
            ::mprotect (table, page, PROT_READ | PROT_WRITE);
            std::cout << processor.bassLinkState.load() << std::endl;
        }
        else if (line.rfind ("edge ", 0) == 0)
        {
            const auto age = (uint32_t) std::stoul (line.substr (5));
            vesk::BassFollow follow;
            for (int attempt = 0; attempt < 1000; ++attempt)
            {
                const auto t0 = vesk::nowMs();
                if (auto* table = vesk::bassTable())
                    vesk::exchangeWord (table, bassWord (vesk::bass::beatMs), t0 - age);
                follow.refresh();
                if (vesk::nowMs() == t0)
                    break;   // the follower read exactly t0
            }
            std::cout << follow.state() << std::endl;
        }
    }
    return 0;
});

struct Gain
{
    int state = -1;
    double db = 0.0;
};

Gain parseGain (const std::string& line)
{
    Gain g;
    std::istringstream (line) >> g.state >> g.db;
    return g;
}

TEST (BassFollow, HighPassFollowsALiveBassInstanceInAnotherProcess)
{
    ScratchFolder tmp;
    const vesk::test::EnvChanges env { { "TMPDIR", tmp.str() } };

    // Create the table up front so both children map the same file.
    const auto folder = tmp.path().getChildFile ("VeskwoodAudio");
    ASSERT_EQ (::mkdir (folder.getFullPathName().toRawUTF8(), 0700), 0);
    const auto table = vesk::SharedTable::open (folder, "bass_v1.bin", 96);
    ASSERT_NE (table, nullptr);

    ChildProcess processor ("bass-processor", {}, env);
    ASSERT_EQ (processor.readLine (30000), "ok");

    // No bass instance: the filter stays at "hpf" and the state reads 0.
    EXPECT_EQ (processor.ask ("state"), "0");
    const auto alone = parseGain (processor.ask ("tone"));
    EXPECT_EQ (alone.state, 0);
    EXPECT_LT (alone.db, -20.0);

    // A live bass instance that is off: the high-pass opens to 20 Hz.
    ChildProcess bass ("bass-owner", {}, env);
    ASSERT_EQ (bass.readLine (30000), "ok");
    EXPECT_EQ (vesk::loadWord (table->data(), bassWord (vesk::bass::id)), kBassId);
    EXPECT_EQ (processor.ask ("state"), "1");
    const auto open = parseGain (processor.ask ("tone"));
    EXPECT_EQ (open.state, 1);
    EXPECT_GT (open.db, -3.0);

    // Switched on: back to "hpf".
    EXPECT_EQ (bass.ask ("on 1"), "ok");
    EXPECT_EQ (processor.ask ("state"), "2");
    const auto on = parseGain (processor.ask ("tone"));
    EXPECT_EQ (on.state, 2);
    EXPECT_LT (on.db, -20.0);

    // Blocks read the state the timer published, never the shared memory itself.
    EXPECT_EQ (processor.ask ("untouched"), "2");

    // Its heartbeat stops: after 500 ms it no longer counts.
    EXPECT_EQ (bass.ask ("stop"), "ok");
    juce::Thread::sleep (600);
    EXPECT_EQ (processor.ask ("state"), "0");

    // The boundary, read by the processor itself: 499 ms old is live, 500 ms is not.
    EXPECT_EQ (processor.ask ("edge 499"), "2");
    EXPECT_EQ (processor.ask ("edge 500"), "0");
    EXPECT_EQ (bass.ask ("on 0"), "ok");
    EXPECT_EQ (processor.ask ("edge 499"), "1");
    EXPECT_EQ (processor.ask ("edge 500"), "0");

    bass.send ("quit");
    processor.send ("quit");
    EXPECT_EQ (bass.wait(), 0);
    EXPECT_EQ (processor.wait(), 0);
}

TEST (BassFollow, PublishesWhatTheTableSaysAtEachRefresh)
{
    std::vector<uint32_t> words (vesk::bass::fileSize / 4);
    auto* bytes = reinterpret_cast<uint8_t*> (words.data());
    uint8_t* source = bytes;
    vesk::BassFollow follow ([&] { return source; });

    struct Step { const char* name; uint32_t id; uint32_t on; uint32_t age; bool table; int state; };
    const Step steps[] = {
        { "empty table",        0,  0, 0,   true,  0 },
        { "live and off",       21, 0, 0,   true,  1 },
        { "live and on",        21, 1, 100, true,  2 },
        { "table gone",         21, 1, 100, false, 0 },
        { "table back, stale",  21, 1, 500, true,  0 },
        { "live again, off",    21, 0, 499, true,  1 },
    };
    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.name);
        source = step.table ? bytes : nullptr;
        for (;;)
        {
            const auto t0 = vesk::nowMs();
            vesk::exchangeWord (bytes, bassWord (vesk::bass::id), step.id);
            vesk::exchangeWord (bytes, bassWord (vesk::bass::on), step.on);
            vesk::exchangeWord (bytes, bassWord (vesk::bass::beatMs), t0 - step.age);
            follow.refresh();
            if (vesk::nowMs() == t0)
                break;   // read within the millisecond the ages were set for
        }
        EXPECT_EQ (follow.state(), step.state);
    }
}

} // namespace

