#include "AudioFileLayout.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace vesk::render
{
namespace
{

constexpr int kMaxChunks = 4096; // a real file has a handful; a broken one must not keep us busy

juce::uint32 fourCC (const char* id)
{
    return juce::ByteOrder::littleEndianInt (id);
}

bool readChunkId (juce::InputStream& in, juce::uint32& id)
{
    char bytes[4];
    if (in.read (bytes, 4) != 4)
        return false;
    id = juce::ByteOrder::littleEndianInt (bytes);
    return true;
}

std::optional<AudioFileLayout> readWav (juce::InputStream& in, bool rf64)
{
    AudioFileLayout layout;
    layout.container = AudioFileLayout::Container::wav;
    juce::uint64 ds64DataSize = 0;
    bool haveFormat = false;

    for (int chunk = 0; chunk < kMaxChunks; ++chunk)
    {
        juce::uint32 id = 0;
        if (! readChunkId (in, id))
            return std::nullopt;
        const auto size = static_cast<juce::uint32> (in.readInt());
        const auto bodyStart = in.getPosition();
        if (in.isExhausted() && id != fourCC ("data"))
            return std::nullopt;

        if (id == fourCC ("ds64") && rf64 && size >= 24)
        {
            in.readInt64(); // RIFF size
            ds64DataSize = static_cast<juce::uint64> (in.readInt64());
        }
        else if (id == fourCC ("fmt ") && size >= 16)
        {
            layout.formatTag = static_cast<juce::uint16> (in.readShort());
            layout.numChannels = static_cast<juce::uint16> (in.readShort());
            layout.sampleRate = static_cast<juce::uint32> (in.readInt());
            in.readInt();   // bytes per second
            in.readShort(); // block align
            layout.bitsPerSample = static_cast<juce::uint16> (in.readShort());
            if (layout.formatTag == 0xfffe && size >= 40)
            {
                in.skipNextBytes (8); // extension size, valid bits, channel mask
                layout.formatTag = static_cast<juce::uint16> (in.readShort()); // first field of the sub-format GUID
            }
            haveFormat = true;
        }
        else if (id == fourCC ("data"))
        {
            if (! haveFormat)
                return std::nullopt;
            layout.dataOffset = bodyStart;
            layout.claimedBytes = (rf64 && size == 0xffffffffu) ? ds64DataSize : size;
            return layout;
        }

        if (! in.setPosition (bodyStart + size + (size & 1)))
            return std::nullopt;
    }
    return std::nullopt;
}

std::optional<AudioFileLayout> readAiff (juce::InputStream& in)
{
    AudioFileLayout layout;
    layout.container = AudioFileLayout::Container::aiff;
    bool haveCommon = false;

    for (int chunk = 0; chunk < kMaxChunks; ++chunk)
    {
        juce::uint32 id = 0;
        if (! readChunkId (in, id))
            return std::nullopt;
        const auto size = static_cast<juce::uint32> (in.readIntBigEndian());
        const auto bodyStart = in.getPosition();
        if (in.isExhausted())
            return std::nullopt;

        if (id == fourCC ("COMM") && size >= 18)
        {
            layout.numChannels = static_cast<juce::uint16> (in.readShortBigEndian());
            in.readIntBigEndian(); // frames
            layout.bitsPerSample = static_cast<juce::uint16> (in.readShortBigEndian());
            haveCommon = true;
        }
        else if (id == fourCC ("SSND") && size >= 8)
        {
            if (! haveCommon)
                return std::nullopt;
            const auto offset = static_cast<juce::uint32> (in.readIntBigEndian());
            layout.dataOffset = bodyStart + 8 + offset;
            layout.claimedBytes = size - 8 >= offset ? size - 8 - offset : 0;
            return layout;
        }

        if (! in.setPosition (bodyStart + size + (size & 1)))
            return std::nullopt;
    }
    return std::nullopt;
}

/** 64-bit IEEE float frames, little-endian, converted to 32-bit float on the way out. */
class Float64WavReader final : public juce::AudioFormatReader
{
public:
    Float64WavReader (juce::InputStream* stream, const AudioFileLayout& fileLayout)
        : juce::AudioFormatReader (stream, "WAV"), layout (fileLayout)
    {
        sampleRate = layout.sampleRate;
        bitsPerSample = 64;
        numChannels = static_cast<unsigned int> (layout.numChannels);
        usesFloatingPointData = true;
        lengthInSamples = static_cast<juce::int64> (layout.claimedBytes / static_cast<juce::uint64> (layout.bytesPerFrame()));
    }

    bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override
    {
        clearSamplesBeyondAvailableLength (destChannels, numDestChannels, startOffsetInDestBuffer, startSampleInFile,
                                           numSamples, lengthInSamples);
        if (numSamples <= 0)
            return true;

        const auto frameBytes = layout.bytesPerFrame();
        input->setPosition (layout.dataOffset + startSampleInFile * frameBytes);
        std::vector<char> frames (static_cast<size_t> (frameBytes));
        for (int i = 0; i < numSamples; ++i)
        {
            const auto got = input->read (frames.data(), frameBytes);
            if (got < frameBytes)
                std::fill (frames.begin() + juce::jmax (0, got), frames.end(), 0);

            for (int ch = 0; ch < numDestChannels; ++ch)
            {
                if (destChannels[ch] == nullptr)
                    continue;
                const auto sourceChannel = juce::jmin (ch, layout.numChannels - 1);
                const auto bits = juce::ByteOrder::littleEndianInt64 (frames.data() + sourceChannel * 8);
                double sample = 0.0;
                std::memcpy (&sample, &bits, sizeof (sample));
                reinterpret_cast<float*> (destChannels[ch])[startOffsetInDestBuffer + i] = static_cast<float> (sample);
            }
        }
        return true;
    }

private:
    AudioFileLayout layout;
};

} // namespace

juce::String AudioFileLayout::describe() const
{
    if (container == Container::aiff)
        return juce::String (bitsPerSample) + "-bit AIFF";
    if (formatTag == 1)
        return juce::String (bitsPerSample) + "-bit integer PCM WAV";
    if (formatTag == 3)
        return juce::String (bitsPerSample) + "-bit float WAV";
    return "WAV with format tag 0x" + juce::String::toHexString (formatTag).paddedLeft ('0', 4)
           + " (not PCM or float)";
}

std::optional<AudioFileLayout> readAudioFileLayout (juce::InputStream& in)
{
    in.setPosition (0);
    juce::uint32 id = 0, type = 0;
    if (! readChunkId (in, id))
        return std::nullopt;
    in.readInt(); // container size: not trusted, the chunks and the file size are
    if (! readChunkId (in, type))
        return std::nullopt;

    std::optional<AudioFileLayout> layout;
    if ((id == fourCC ("RIFF") || id == fourCC ("RF64")) && type == fourCC ("WAVE"))
        layout = readWav (in, id == fourCC ("RF64"));
    else if (id == fourCC ("FORM") && (type == fourCC ("AIFF") || type == fourCC ("AIFC")))
        layout = readAiff (in);

    if (layout && (layout->numChannels <= 0 || layout->bitsPerSample <= 0))
        return std::nullopt;
    return layout;
}

std::unique_ptr<juce::AudioFormatReader> createFloat64WavReader (juce::InputStream* stream, const AudioFileLayout& layout)
{
    return std::make_unique<Float64WavReader> (stream, layout);
}

} // namespace vesk::render
