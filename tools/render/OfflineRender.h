#pragma once

#include "RenderOptions.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <optional>

namespace vesk::render
{

/** Audio to render: a file being read or a buffer in memory. Reads past the end give silence. */
class SampleSource
{
public:
    virtual ~SampleSource() = default;
    virtual int numChannels() const = 0;
    virtual double sampleRate() const = 0;
    virtual juce::int64 length() const = 0;
    /** Fills dest's first count samples of every channel with the source from start on. */
    virtual void read (juce::AudioBuffer<float>& dest, juce::int64 start, int count) = 0;
};

class BufferSource final : public SampleSource
{
public:
    BufferSource (juce::AudioBuffer<float> audio, double rate);

    int numChannels() const override { return buffer.getNumChannels(); }
    double sampleRate() const override { return rate; }
    juce::int64 length() const override { return buffer.getNumSamples(); }
    void read (juce::AudioBuffer<float>& dest, juce::int64 start, int count) override;

private:
    juce::AudioBuffer<float> buffer;
    double rate;
};

class FileSource final : public SampleSource
{
public:
    /** Opens a regular WAV (integer PCM, 32 or 64-bit float) or AIFF file, or explains why
        it cannot be used. Its length is the frames really in the file. */
    static std::variant<std::unique_ptr<FileSource>, RenderError> open (const juce::File& file);

    int numChannels() const override { return static_cast<int> (reader->numChannels); }
    double sampleRate() const override { return reader->sampleRate; }
    juce::int64 length() const override { return frames; }
    void read (juce::AudioBuffer<float>& dest, juce::int64 start, int count) override;

    /** Something the user should know about the file (it is shorter than its header says); empty if none. */
    const juce::String& warning() const noexcept { return note; }

private:
    FileSource (std::unique_ptr<juce::AudioFormatReader> r, juce::int64 framesPresent, juce::String warningText)
        : reader (std::move (r)), frames (framesPresent), note (std::move (warningText))
    {
    }

    std::unique_ptr<juce::AudioFormatReader> reader;
    juce::int64 frames;
    juce::String note;
};

/** Refuses an output that is (or links to) the input, a folder, a pipe, device or socket,
    or sits in a folder that does not exist; a read-only file or a symbolic link only
    with overwrite. */
std::optional<RenderError> checkOutputPath (const juce::File& output, const juce::File* input, bool overwrite);

/** Processes the whole source through the processor in blocks of blockSize and
    writes a 32-bit float WAV of the same rate, channel count and length, with the
    processor's latency removed. Writes a temporary file beside the output and
    renames it at the end, so a failure leaves no output behind. */
std::optional<RenderError> renderToFile (juce::AudioProcessor& processor, SampleSource& source,
                                         int blockSize, const juce::File& output);

} // namespace vesk::render
