#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>
#include <variant>

namespace vesk::render
{

/** What a WAV or AIFF file's headers say about its audio data, read from the chunk headers
    alone (no sample data), so the renderer can take the length of the audio from the bytes
    really in the file, and name what is wrong with a file it cannot use. */
struct AudioFileLayout
{
    enum class Container { wav, aiff };

    Container container = Container::wav;
    int formatTag = 0;              // WAV: 1 PCM, 3 IEEE float (also from an extensible header); AIFF: 1 or 3 the same
    juce::String compression;       // AIFC: the compression type when it is none the reader knows
    int numChannels = 0;
    double sampleRate = 0.0;        // NaN when an AIFF's rate is no number
    int bitsPerSample = 0;
    juce::int64 dataOffset = 0;     // where the first frame starts in the file
    juce::uint64 claimedBytes = 0;  // the data size the header gives (RF64: its ds64 size)
    juce::int64 claimedFrames = -1; // AIFF: the frame count of its COMM chunk; WAV: none (-1)
    juce::int64 fileSize = 0;

    int bytesPerFrame() const noexcept { return numChannels * (bitsPerSample / 8); }
    bool isFloat() const noexcept { return formatTag == 3; }

    /** Whether the sample format is one the renderer reads: integer PCM of 8 to 32 bits, 32 or
        64-bit float WAV, 32-bit float AIFF. */
    bool isReadable() const noexcept;

    /** The frames the header claims (never negative). */
    juce::int64 framesClaimed() const noexcept;

    /** The frames really in the file: what the header claims, cut at the file's end. */
    juce::int64 framesPresent() const noexcept;

    /** Plain words for the format, e.g. "64-bit float WAV" or "WAV format tag 0x0002". */
    juce::String describe() const;
};

/** Reads the layout of a WAV (RIFF or RF64) or AIFF/AIFC file, whatever the order and number of
    its chunks, or says in plain words what keeps it from being one (for example that its RIFF
    size ends before its format chunk). Looks at chunk headers only; every chunk moves at least
    8 bytes on, so the work is bounded by the file's size. */
std::variant<AudioFileLayout, juce::String> readAudioFileLayout (juce::InputStream& in);

/** A reader for 64-bit float WAV data, which JUCE's WAV reader refuses; samples come out
    as 32-bit floats. Takes ownership of the stream. */
std::unique_ptr<juce::AudioFormatReader> createFloat64WavReader (juce::InputStream* stream,
                                                                 const AudioFileLayout& layout);

} // namespace vesk::render
