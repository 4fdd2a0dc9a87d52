#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>
#include <optional>

namespace vesk::render
{

/** What a WAV or AIFF file's headers say about its audio data, read from the chunk headers
    alone (no sample data), so the renderer can tell how much of the claimed audio is really
    in the file and name a format it cannot read. */
struct AudioFileLayout
{
    enum class Container { wav, aiff };

    Container container = Container::wav;
    int formatTag = 0;        // WAV: 1 PCM, 3 IEEE float (also from an extensible header); AIFF: 0
    int numChannels = 0;
    double sampleRate = 0.0;
    int bitsPerSample = 0;
    juce::int64 dataOffset = 0;     // where the first frame starts in the file
    juce::uint64 claimedBytes = 0;  // the data size the header gives (RF64: its ds64 size)

    int bytesPerFrame() const noexcept { return numChannels * (bitsPerSample / 8); }
    bool isFloat() const noexcept { return formatTag == 3; }

    /** Plain words for the format, e.g. "64-bit float WAV" or "WAV format tag 0x0002". */
    juce::String describe() const;
};

/** Reads the layout of a WAV (RIFF or RF64) or AIFF/AIFC file, or nothing when the stream
    is neither or its headers are broken. Looks at chunk headers only, a bounded number of them. */
std::optional<AudioFileLayout> readAudioFileLayout (juce::InputStream& in);

/** A reader for 64-bit float WAV data, which JUCE's WAV reader refuses; samples come out
    as 32-bit floats. Takes ownership of the stream. */
std::unique_ptr<juce::AudioFormatReader> createFloat64WavReader (juce::InputStream* stream,
                                                                 const AudioFileLayout& layout);

} // namespace vesk::render
