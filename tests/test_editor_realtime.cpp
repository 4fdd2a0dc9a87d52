// The window opens and closes while the audio thread runs, as hosts do at any moment: the
// audio thread stays free of allocations and locks throughout, with every stage the window
// watches (scope rings, meters, harmonics) in use.

#include "support/HostedEditor.h"
#include "support/ProcessorFixture.h"
#include "support/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

namespace
{

using corvane::test::pump;
using corvane::test::RealtimeGuard;
using corvane::test::setPlain;

/** Plays a guitar-like tone through the processor on its own thread, guarded block by block. */
class GuardedAudioThread
{
public:
    explicit GuardedAudioThread (CorvaneProcessor& processorToRun)
        : processor (processorToRun), buffer (2, blockSize)
    {
        thread = std::thread ([this] { run(); });
    }

    ~GuardedAudioThread() { stop(); }

    void stop()
    {
        running = false;
        if (thread.joinable())
            thread.join();
    }

    int blocksPlayed() const { return blocks.load(); }

    static constexpr int blockSize = 256;

private:
    void run()
    {
        juce::MidiBuffer midi;
        double phase = 0.0;
        while (running)
        {
            for (int i = 0; i < blockSize; ++i)
            {
                // A 110 Hz tone with overtones, loud enough to drive every reduction.
                const auto x = static_cast<float> (0.4 * std::sin (phase) + 0.2 * std::sin (3.0 * phase)
                                                   + 0.1 * std::sin (17.0 * phase));
                phase = std::fmod (phase + juce::MathConstants<double>::twoPi * 110.0 / 48000.0,
                                   juce::MathConstants<double>::twoPi);
                buffer.setSample (0, i, x);
                buffer.setSample (1, i, x);
            }
            {
                RealtimeGuard guard;
                processor.processBlock (buffer, midi);
            }
            ++blocks;
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
    }

    CorvaneProcessor& processor;
    juce::AudioBuffer<float> buffer;
    std::atomic<bool> running { true };
    std::atomic<int> blocks { 0 };
    std::thread thread;
};

TEST (EditorRealtime, OpeningAndClosingTheWindowLeavesTheAudioThreadFreeOfAllocationsAndLocks)
{
    CorvaneProcessor processor;
    for (const auto& [id, value] : { std::pair { "drive", 9.0f }, { "tight", 20.0f }, { "harshbyp", 0.0f },
                                     { "harsh", 20.0f }, { "thr", -30.0f }, { "width", 50.0f } })
        setPlain (processor, id, value);
    processor.prepareToPlay (48000.0, GuardedAudioThread::blockSize);

    // One block outside the guard: the first use of shared tables is allowed to map them.
    {
        juce::AudioBuffer<float> warmUp (2, GuardedAudioThread::blockSize);
        warmUp.clear();
        juce::MidiBuffer midi;
        processor.processBlock (warmUp, midi);
    }

    RealtimeGuard::reset();
    GuardedAudioThread audio (processor);

    for (int round = 0; round < 10; ++round)
    {
        corvane::test::HostedEditor<> editor (processor.createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        pump (80); // the window's timers read meters and rings meanwhile
        editor->setSize (editor->getWidth() - 10, editor->getHeight() - 10);
        pump (20);
    }
    pump (100);
    audio.stop();

    EXPECT_GT (audio.blocksPlayed(), 50);
    EXPECT_EQ (RealtimeGuard::violations(), 0) << RealtimeGuard::firstViolation() << "\n"
                                                << RealtimeGuard::firstBacktrace();
    EXPECT_EQ (processor.getActiveEditor(), nullptr);
}

} // namespace
