/*
 * Runs the render command. It validates the arguments and the raw float input, then applies
 * --preset and --set through a HostSession while the message loop runs and before any block plays.
 * It then re-prepares the instance and feeds it the interleaved input block by block, gathering
 * the output into an interleaved vector of the same length. The output file is written through a
 * temporary file only after the session has ended. The helpers pump the message loop, poll for
 * parameter changes and read the input.
 */
#include "RenderCommand.h"

#include "HostSession.h"
#include "HostedParameters.h"

#include <iostream>
#include <optional>
#include <vector>

namespace vesk::host
{
namespace
{

// The same exit codes as main uses and prints in its usage text.
constexpr int exitOk = 0, exitFailed = 1, exitUsage = 2;
// Input and output are both fixed at two interleaved channels.
constexpr int channels = 2;

void pump (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

/** Waits until some parameter moves away from `before`, for at most `milliseconds`. */
void waitForChange (const HostSession& session, const std::vector<float>& before, int milliseconds)
{
    // Polls every 20 ms and compares the whole value vector, returning as soon as any value
    // differs. A limit of 3000 ms allows at most 150 polls.
    for (int waited = 0; waited < milliseconds && session.normalisedValues() == before; waited += 20)
        pump (20);
}

/** The preset, once the plug-in's first timer tick has adopted the stored one (a preset picked
    before it would be overwritten), then every --set. Returns the reason for a refused name. */
std::optional<juce::String> applyPresetAndSettings (HostSession& session, const WindowOptions& options)
{
    auto& instance = session.plugin();
    if (options.preset.isNotEmpty())
    {
        // 300 ms of message loop gives the plug-in's first timer tick time to adopt its stored
        // preset before one is picked.
        pump (300);
        if (auto error = pickPreset (instance, options.preset))
            return error;
        // Picking moves the "preset" parameter at once; its values follow on the next tick.
        waitForChange (session, session.normalisedValues(), 3000);
    }
    if (auto error = applySettings (instance, options.settings))
        return error;
    // 100 ms of message loop lets the --set changes be dispatched before rendering.
    pump (100);
    return std::nullopt;
}

std::optional<std::vector<float>> readFloats (const juce::File& file)
{
    juce::MemoryBlock bytes;
    // The size must be a whole number of stereo frames, a multiple of 8 bytes: 12 bytes are
    // refused, and an empty file gives zero samples.
    if (! file.loadFileAsData (bytes) || bytes.getSize() % (sizeof (float) * channels) != 0)
        return std::nullopt;
    std::vector<float> samples (bytes.getSize() / sizeof (float));
    // The bytes are copied raw, which is why the file is read in the machine's byte order.
    bytes.copyTo (samples.data(), 0, bytes.getSize());
    return samples;
}

} // namespace

int runRender (juce::AudioPluginInstance& instance, const WindowOptions& options, const juce::File& input,
               int blockSize)
{
    // A default File means that --out or --in was not given.
    if (options.out == juce::File() || input == juce::File())
    {
        std::cerr << "corvane-host: render needs --in FILE and --out FILE\n";
        return exitUsage;
    }
    const auto interleaved = readFloats (input);
    if (! interleaved)
    {
        std::cerr << "corvane-host: cannot read " << input.getFullPathName() << " as stereo 32-bit floats\n";
        return exitFailed;
    }
    if (instance.getTotalNumInputChannels() != channels || instance.getTotalNumOutputChannels() != channels)
    {
        std::cerr << "corvane-host: render needs a stereo plug-in\n";
        return exitFailed;
    }

    std::vector<float> out (interleaved->size());
    {
        // The session exists only while settings are applied and the render runs; it ends before
        // the output file is written.
        HostSession session (instance);
        if (const auto error = applyPresetAndSettings (session, options))
        {
            std::cerr << "corvane-host: " << *error << '\n';
            // A refused preset name or --set value counts as an invalid argument.
            return exitUsage;
        }

        // Released and re-prepared after the settings, so the render starts from a freshly
        // prepared instance at the requested block size.
        instance.releaseResources();
        instance.setRateAndBufferSizeDetails (HostSession::sampleRate, blockSize);
        instance.prepareToPlay (HostSession::sampleRate, blockSize);

        // The frame count: 1000 floats give 500 stereo frames.
        const auto length = static_cast<int> (interleaved->size() / channels);
        juce::AudioBuffer<float> buffer (channels, blockSize);
        juce::MidiBuffer midi;
        for (int pos = 0; pos < length; pos += blockSize)
        {
            // The last block is shorter: 500 frames in blocks of 16 give 31 full blocks and one of
            // 4.
            const auto n = juce::jmin (blockSize, length - pos);
            // Resizes without reallocating, since n never exceeds the block size the buffer was
            // created with.
            buffer.setSize (channels, n, false, false, true);
            for (int c = 0; c < channels; ++c)
                for (int i = 0; i < n; ++i)
                    buffer.setSample (c, i, (*interleaved)[static_cast<size_t> ((pos + i) * channels + c)]);
            instance.processBlock (buffer, midi);
            for (int c = 0; c < channels; ++c)
                for (int i = 0; i < n; ++i)
                    out[static_cast<size_t> ((pos + i) * channels + c)] = buffer.getSample (c, i);
        }
    }

    // The result is not checked; a missing folder shows up as the write failing below.
    options.out.getParentDirectory().createDirectory();
    // The data is written beside the target and then moved over it, so a failed write does not
    // replace an existing output file.
    juce::TemporaryFile temporary (options.out);
    if (! temporary.getFile().replaceWithData (out.data(), out.size() * sizeof (float))
        || ! temporary.overwriteTargetFileWithTemporary())
    {
        std::cerr << "corvane-host: cannot write " << options.out.getFullPathName() << '\n';
        return exitFailed;
    }
    // samples= reports frames per channel, not floats.
    std::cout << "render\tsamples=" << out.size() / channels << "\tblock=" << blockSize << '\n';
    return exitOk;
}

} // namespace vesk::host
