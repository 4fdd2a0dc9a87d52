#include "OfflineRender.h"

#include <filesystem>
#include <system_error>

namespace vesk::render
{
namespace
{

RenderError failure (const juce::String& message)
{
    return { exitFailure, message };
}

std::optional<RenderError> setChannelLayout (juce::AudioProcessor& processor, int numChannels)
{
    const auto set = numChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);

    if (! processor.setBusesLayout (layout))
        return failure ("the processor refused a " + set.getDescription() + " layout");
    return std::nullopt;
}

} // namespace

//==============================================================================
BufferSource::BufferSource (juce::AudioBuffer<float> audio, double sampleRateHz)
    : buffer (std::move (audio)), rate (sampleRateHz)
{
}

void BufferSource::read (juce::AudioBuffer<float>& dest, juce::int64 start, int count)
{
    dest.clear (0, count);
    const auto available = juce::jlimit<juce::int64> (0, count, buffer.getNumSamples() - start);
    if (available <= 0)
        return;

    for (int ch = 0; ch < dest.getNumChannels(); ++ch)
        dest.copyFrom (ch, 0, buffer, ch, static_cast<int> (start), static_cast<int> (available));
}

//==============================================================================
std::variant<std::unique_ptr<FileSource>, RenderError> FileSource::open (const juce::File& file)
{
    if (! file.existsAsFile())
        return failure ("cannot read \"" + file.getFullPathName() + "\": no such file");

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));

    if (reader == nullptr)
        return failure ("cannot read \"" + file.getFullPathName() + "\": not a readable WAV or AIFF file");
    if (reader->numChannels < 1 || reader->numChannels > 2)
        return failure ("\"" + file.getFullPathName() + "\" has " + juce::String (reader->numChannels)
                        + " channels; the strip takes mono or stereo");
    if (reader->sampleRate < 1000.0 || reader->sampleRate > 768000.0)
        return failure ("\"" + file.getFullPathName() + "\" has an unusable sample rate of "
                        + juce::String (reader->sampleRate) + " Hz");

    return std::unique_ptr<FileSource> (new FileSource (std::move (reader)));
}

void FileSource::read (juce::AudioBuffer<float>& dest, juce::int64 start, int count)
{
    // The reader fills anything beyond the file's end with silence.
    reader->read (&dest, 0, count, start, true, true);
}

//==============================================================================
std::optional<RenderError> checkOutputPath (const juce::File& output, const juce::File* input)
{
    namespace fs = std::filesystem;
    const fs::path outPath (output.getFullPathName().toStdString());
    std::error_code ec;

    if (input != nullptr && fs::exists (outPath, ec))
    {
        // Same file through any symlink or hard link: never write over the input.
        if (fs::equivalent (fs::path (input->getFullPathName().toStdString()), outPath, ec))
            return RenderError { exitUsage, "the output \"" + output.getFullPathName()
                                                + "\" is the input file; refusing to overwrite it" };
    }

    if (output.isDirectory())
        return RenderError { exitUsage, "the output \"" + output.getFullPathName() + "\" is a folder" };

    const auto folder = output.getParentDirectory();
    if (! folder.isDirectory())
        return failure ("cannot write \"" + output.getFullPathName() + "\": the folder \""
                        + folder.getFullPathName() + "\" does not exist");

    return std::nullopt;
}

std::optional<RenderError> renderToFile (juce::AudioProcessor& processor, SampleSource& source,
                                         int blockSize, const juce::File& output)
{
    const auto numChannels = source.numChannels();
    const auto rate = source.sampleRate();
    const auto totalLength = source.length();

    if (auto error = setChannelLayout (processor, numChannels))
        return error;

    processor.setNonRealtime (true);
    processor.setRateAndBufferSizeDetails (rate, blockSize);
    processor.prepareToPlay (rate, blockSize);
    const auto latency = static_cast<juce::int64> (juce::jmax (0, processor.getLatencySamples()));

    juce::TemporaryFile temp (output, juce::TemporaryFile::useHiddenFile);
    std::unique_ptr<juce::AudioFormatWriter> writer;
    {
        auto stream = std::make_unique<juce::FileOutputStream> (temp.getFile());
        if (! stream->openedOk())
            return failure ("cannot write \"" + output.getFullPathName() + "\": "
                            + stream->getStatus().getErrorMessage());

        juce::WavAudioFormat wav;
        writer.reset (wav.createWriterFor (stream.get(), rate, static_cast<unsigned int> (numChannels), 32, {}, 0));
        if (writer == nullptr)
            return failure ("cannot create a WAV writer for \"" + output.getFullPathName() + "\"");
        stream.release(); // the writer owns it now
    }

    juce::AudioBuffer<float> block (numChannels, blockSize);
    juce::MidiBuffer midi;
    juce::int64 readPos = 0, written = 0, toSkip = latency;

    // The input is followed by `latency` samples of silence, and the first `latency`
    // output samples are dropped, so the output lines up with the input.
    while (written < totalLength)
    {
        const auto count = static_cast<int> (juce::jmin<juce::int64> (blockSize, totalLength + latency - readPos));
        juce::AudioBuffer<float> view (block.getArrayOfWritePointers(), numChannels, count);
        source.read (view, readPos, count);
        readPos += count;

        processor.processBlock (view, midi);

        const auto skip = static_cast<int> (juce::jmin<juce::int64> (toSkip, count));
        toSkip -= skip;
        const auto emit = static_cast<int> (juce::jmin<juce::int64> (count - skip, totalLength - written));
        if (emit > 0 && ! writer->writeFromAudioSampleBuffer (view, skip, emit))
            return failure ("writing \"" + output.getFullPathName() + "\" failed");
        written += emit;
    }

    processor.releaseResources();

    if (! writer->flush())
        return failure ("writing \"" + output.getFullPathName() + "\" failed");
    writer.reset();

    if (! temp.overwriteTargetFileWithTemporary())
        return failure ("cannot move the rendered file to \"" + output.getFullPathName() + "\"");

    return std::nullopt;
}

} // namespace vesk::render
