#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <limits>
#include <utility>
#include <variant>

namespace vesk::host
{

/** Plays a looping buffer through a hosted instance on its own thread, one block at a time
    at the pace of a real audio device, while the message thread does what a host's user
    does (opens windows, moves knobs). Every processBlock runs under the real-time guard;
    its allocations and locks are counted per phase, so a caller can compare what the
    audio thread does with the window closed and with it open. */
class RealtimePlayback : private juce::Thread
{
public:
    static constexpr int numPhases = 4;

    /** Prepares the instance at `sampleRate` and `blockSize`; `source` loops. */
    RealtimePlayback (juce::AudioPluginInstance& instance, juce::AudioBuffer<float> source, double sampleRate,
                      int blockSize);
    ~RealtimePlayback() override;

    void start();
    void stop();

    /** While on, blocks carry digital silence instead of the source (which keeps its place). */
    void setSilent (bool on) { silent.store (on); }

    /** Blocks from now on are counted in `phase` (0 to numPhases - 1). */
    void setPhase (int phase) { currentPhase.store (juce::jlimit (0, numPhases - 1, phase)); }

    struct Counts
    {
        int blocks = 0;
        int violations = 0;       // allocations, locks and blocking calls inside processBlock
        int worstBlock = 0;       // the most violations in one block
        int fewest = 0;           // the fewest violations in one block
        bool finite = true;
        float peak = 0.0f;
    };
    Counts counts (int phase) const;

    /** Waits (pumping the message loop) until `blocks` more blocks have been played, or
        `timeoutMs` has passed. Returns false on timeout. */
    bool pumpUntilPlayed (int blocks, int timeoutMs);

private:
    void run() override;
    void processOneBlock();

    struct PhaseCounts
    {
        std::atomic<int> blocks { 0 }, violations { 0 }, worstBlock { 0 }, fewest { std::numeric_limits<int>::max() },
            nonFinite { 0 };
        std::atomic<float> peak { 0.0f };
    };

    juce::AudioPluginInstance& instance;
    const juce::AudioBuffer<float> source;
    const double sampleRate;
    const int blockSize;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    int readPosition = 0;
    std::atomic<int> currentPhase { 0 };
    std::atomic<bool> silent { false };
    std::atomic<int> totalBlocks { 0 };
    std::array<PhaseCounts, numPhases> phases;
};

/** The host's test signal: the plug-in's demo phrase of DI guitar, or a WAV/AIFF file at its
    own rate. Returns the reason when the file cannot be read. */
std::variant<std::pair<juce::AudioBuffer<float>, double>, juce::String>
    loadPlaybackSource (const juce::File& audioFile, int numChannels);

} // namespace vesk::host
