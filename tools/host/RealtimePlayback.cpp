/*
 * Plays a hosted instance on a dedicated high-priority thread and tallies what each of its
 * processBlock calls does. The constructor prepares the instance and sizes the working buffer
 * before start launches run. run calls processOneBlock once per block's worth of wall-clock time,
 * and each call fills the buffer from the looping source, processes it under the real-time guard
 * and adds the results to the current phase's atomics. The message thread only reads those
 * atomics, through counts, and waits on totalBlocks in pumpUntilPlayed. loadPlaybackSource
 * supplies the source buffer and the rate to play it at.
 */
#include "RealtimePlayback.h"

#include "common/DemoPhrase.h"
#include "support/RealtimeGuard.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <chrono>
#include <cmath>
#include <thread>

namespace vesk::host
{

using corvane::test::RealtimeGuard;

RealtimePlayback::RealtimePlayback (juce::AudioPluginInstance& pluginInstance, juce::AudioBuffer<float> sourceAudio,
                                    double rate, int samplesPerBlock)
    : juce::Thread ("corvane-host audio"),
      instance (pluginInstance),
      source (std::move (sourceAudio)),
      sampleRate (rate),
      blockSize (samplesPerBlock)
{
    instance.setRateAndBufferSizeDetails (sampleRate, blockSize);
    instance.prepareToPlay (sampleRate, blockSize);
    // The larger of the input and output channel counts, and at least 1, so a plug-in with 1 input
    // and 2 outputs gets a 2-channel buffer.
    const auto channels = juce::jmax (instance.getTotalNumInputChannels(), instance.getTotalNumOutputChannels(), 1);
    buffer.setSize (channels, blockSize);
    // Event storage is reserved here, before the audio thread starts, and not in processOneBlock.
    midi.ensureSize (256);
}

RealtimePlayback::~RealtimePlayback()
{
    // The thread is stopped first so that processBlock is never running while the instance
    // releases its resources.
    stop();
    instance.releaseResources();
}

void RealtimePlayback::start()
{
    startThread (juce::Thread::Priority::highest);
}

void RealtimePlayback::stop()
{
    // run checks threadShouldExit once per block, so the wait normally ends within one block's
    // time; 2000 ms is the limit.
    stopThread (2000);
}

RealtimePlayback::Counts RealtimePlayback::counts (int phase) const
{
    // Clamped in the same way as setPhase, so an index of 7 reads phase 3.
    const auto& p = phases[(size_t) juce::jlimit (0, numPhases - 1, phase)];
    const auto blocks = p.blocks.load();
    // fewest starts at the int maximum, so it is reported as 0 until a block has been counted.
    // finite is true only when no block of the phase held a non-finite sample.
    return { blocks, p.violations.load(), p.worstBlock.load(), blocks > 0 ? p.fewest.load() : 0, p.nonFinite.load() == 0,
             p.peak.load() };
}

bool RealtimePlayback::pumpUntilPlayed (int blocks, int timeoutMs)
{
    // The target is relative to the count at the time of the call: with 100 blocks played and
    // blocks = 50, this waits for 150.
    const auto target = totalBlocks.load() + blocks;
    const auto deadline = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (timeoutMs);
    while (totalBlocks.load() < target)
    {
        if (juce::Time::getMillisecondCounter() > deadline)
            return false;
        // Pumping the message loop, and not sleeping, lets editor and timer callbacks run while
        // waiting. Each pass takes up to 10 ms, so a timeout can run about that much late.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    }
    return true;
}

void RealtimePlayback::run()
{
    using Clock = std::chrono::steady_clock;
    // For example, 512 samples at 48000 Hz give about 10.67 ms per block.
    const auto blockDuration = std::chrono::duration<double> (blockSize / sampleRate);
    auto nextBlock = Clock::now();

    while (! threadShouldExit())
    {
        processOneBlock();

        // A device hands over the next block one block's time later; sleeping happens
        // outside the guarded region, as it would between device callbacks.
        nextBlock += std::chrono::duration_cast<Clock::duration> (blockDuration);
        // When processing falls behind, the schedule restarts from now and does not play
        // back-to-back blocks to catch up.
        if (nextBlock < Clock::now())
            nextBlock = Clock::now();
        std::this_thread::sleep_until (nextBlock);
    }
}

void RealtimePlayback::processOneBlock()
{
    const auto gain = silent.load() ? 0.0f : 1.0f;
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
    {
        // Buffer channels beyond the source's count repeat its last channel, so a mono source
        // feeds both channels of a stereo buffer.
        const auto sourceChannel = juce::jmin (ch, source.getNumChannels() - 1);
        for (int i = 0; i < blockSize; ++i)
            buffer.setSample (ch, i, gain * source.getSample (sourceChannel, (readPosition + i) % source.getNumSamples()));
    }
    // The position advances even while silent, and it wraps modulo the source length.
    readPosition = (readPosition + blockSize) % source.getNumSamples();

    // The phase is read once per block, so each block is counted in a single phase even if
    // setPhase runs meanwhile.
    auto& counts = phases[(size_t) currentPhase.load()];
    // The violation counter is cumulative, so the before/after difference isolates this block's
    // count.
    const auto before = RealtimeGuard::violations();
    {
        // Only processBlock runs inside the guard. Filling the buffer, scanning it and bookkeeping
        // stay outside.
        RealtimeGuard guard;
        instance.processBlock (buffer, midi);
    }
    const auto inBlock = RealtimeGuard::violations() - before;
    // Cleared after each block, so the events the plug-in leaves in the buffer are not fed back to
    // it as input.
    midi.clear();

    float peak = 0.0f;
    bool finite = true;
    // Only output channels are scanned. Extra buffer channels that exist only for the inputs are
    // ignored.
    for (int ch = 0; ch < instance.getTotalNumOutputChannels(); ++ch)
        for (int i = 0; i < blockSize; ++i)
        {
            const auto y = buffer.getSample (ch, i);
            finite = finite && std::isfinite (y);
            peak = juce::jmax (peak, std::abs (y));
        }

    counts.violations += inBlock;
    // Only this thread writes these fields, so a separate load and store is used here and not a
    // read-modify-write.
    counts.worstBlock.store (juce::jmax (counts.worstBlock.load(), inBlock));
    counts.fewest.store (juce::jmin (counts.fewest.load(), inBlock));
    counts.peak.store (juce::jmax (counts.peak.load(), peak));
    if (! finite)
        ++counts.nonFinite;
    ++counts.blocks;
    // totalBlocks counts across all phases and is what pumpUntilPlayed waits on.
    ++totalBlocks;
}

std::variant<std::pair<juce::AudioBuffer<float>, double>, juce::String>
    loadPlaybackSource (const juce::File& audioFile, int numChannels)
{
    // A default File means no file was given, so the demo phrase is rendered at 48 kHz with the
    // requested channel count.
    if (audioFile == juce::File())
    {
        constexpr double demoRate = 48000.0;
        return std::make_pair (vesk::DemoPhrase::render (demoRate, numChannels), demoRate);
    }

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (audioFile));
    if (reader == nullptr)
        return "cannot read \"" + audioFile.getFullPathName() + "\" as audio";
    // This refuses empty files and files longer than 2^28 samples (268,435,456, about 93 minutes
    // at 48 kHz).
    if (reader->lengthInSamples < 1 || reader->lengthInSamples > (1 << 28) || reader->numChannels < 1)
        return "\"" + audioFile.getFullPathName() + "\" holds no usable audio";

    juce::AudioBuffer<float> audio (static_cast<int> (reader->numChannels), static_cast<int> (reader->lengthInSamples));
    // The buffer takes the file's own channel count; numChannels is used only for the demo phrase.
    reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
    return std::make_pair (std::move (audio), reader->sampleRate);
}

} // namespace vesk::host
