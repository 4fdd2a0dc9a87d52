/*
 * Reads WAV, RF64, AIFF and AIFC chunk headers into an AudioFileLayout without touching sample
 * data, then derives frame counts and a description from it. readAudioFileLayout checks the
 * 12-byte file header and hands the stream to readWav or readAiff. Each of these runs forEachChunk
 * with a visitor that fills the layout and a Found record, and complete then turns a missing or
 * short chunk into a message. Visitors move the stream freely inside a chunk body, because
 * forEachChunk seeks to every header itself. Float64WavReader reads samples using the layout's
 * dataOffset, bytesPerFrame and framesPresent.
 */
#include "AudioFileLayout.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace vesk::render
{
namespace
{

// Chunk IDs are always read with littleEndianInt, even in big-endian AIFF, so comparing them with
// fourCC compares the four bytes as they are stored.
juce::uint32 fourCC (const char* id)
{
    return juce::ByteOrder::littleEndianInt (id);
}

juce::String chunkName (juce::uint32 id)
{
    juce::String name;
    for (int i = 0; i < 4; ++i)
    {
        // Byte i is taken from the low end, the same order fourCC uses, so chunkName (fourCC
        // ("abcd")) is "abcd". Unprintable bytes become "?".
        const auto c = static_cast<char> ((id >> (8 * i)) & 0xff);
        name << (c >= ' ' && c < 0x7f ? juce::String::charToString (c) : juce::String ("?"));
    }
    return name;
}

struct Chunk
{
    juce::uint32 id = 0;
    juce::uint32 size = 0;
    juce::int64 bodyStart = 0;
};

/** Calls visit (chunk) for every chunk header from the stream's position on while it starts
    before `end` (where the container's own size ends) and lies inside the file, as the
    framework's readers walk them; stops early when visit returns false. Every step moves at
    least 8 bytes on, so a file of many tiny chunks costs time in proportion to its size. */
template <typename Visit>
void forEachChunk (juce::InputStream& in, juce::int64 end, juce::int64 fileSize, bool bigEndian, Visit&& visit)
{
    // pos + 8 <= fileSize makes sure a full header lies inside the file before it is read.
    for (auto pos = in.getPosition(); pos < end && pos + 8 <= fileSize;)
    {
        char header[8];
        if (! in.setPosition (pos) || in.read (header, 8) != 8)
            return;
        Chunk chunk;
        chunk.id = juce::ByteOrder::littleEndianInt (header);
        chunk.size = bigEndian ? juce::ByteOrder::bigEndianInt (header + 4) : juce::ByteOrder::littleEndianInt (header + 4);
        chunk.bodyStart = pos + 8;
        if (! visit (chunk))
            return;
        // Odd sizes carry one pad byte. A chunk at 12 with size 5 has its body at 20, and the next
        // header is at 20 + 5 + 1 = 26. The sum is 64-bit, so a size near 4 GiB cannot wrap.
        pos = chunk.bodyStart + chunk.size + (chunk.size & 1);
    }
}

/** Which of the two chunks a file needs were found. */
struct Found
{
    // formatCut describes the last format chunk seen: it is shorter than its fixed fields or runs
    // past the file's end.
    bool format = false, formatCut = false, data = false;
};

/** The layout once both chunks were found, or which one is missing or cut short. A chunk may
    be missing because the container's own size ends before it. */
std::variant<AudioFileLayout, juce::String> complete (const AudioFileLayout& layout, const Found& found,
                                                      const char* container, juce::int64 containerSize,
                                                      const char* formatChunk, const char* dataChunk)
{
    const auto missing = [&] (const char* chunk) {
        // The container's size plus its own 8-byte header ends before the file does, so the walk
        // stopped early. A RIFF size of 100 in a 1000-byte file gives 108 < 1000, which produces
        // the size message.
        if (8 + containerSize < layout.fileSize)
            return "its " + juce::String (container) + " size of " + juce::String (containerSize)
                   + " bytes ends before its " + chunk + " chunk (the file has " + juce::String (layout.fileSize) + " bytes)";
        return "it has no " + juce::String (chunk) + " chunk";
    };
    if (! found.format)
        return missing (formatChunk);
    if (found.formatCut)
        return "its " + juce::String (formatChunk) + " chunk is cut short";
    if (! found.data)
        return missing (dataChunk);
    return layout;
}

std::variant<AudioFileLayout, juce::String> readWav (juce::InputStream& in, bool rf64, juce::uint32 riffSize,
                                                     juce::int64 fileSize)
{
    AudioFileLayout layout;
    layout.container = AudioFileLayout::Container::wav;
    layout.fileSize = fileSize;
    juce::int64 containerSize = riffSize;
    // A value of 0 means the ds64 chunk gave no data size, so the data chunk's own 32-bit size is
    // used.
    juce::int64 ds64DataSize = 0;

    // RF64 keeps its real sizes in a ds64 chunk that must come first.
    if (rf64)
    {
        char header[8];
        if (in.read (header, 8) != 8 || juce::ByteOrder::littleEndianInt (header) != fourCC ("ds64")
            || juce::ByteOrder::littleEndianInt (header + 4) < 28)
            return juce::String ("it is an RF64 file without a ds64 chunk");
        const auto bodyStart = in.getPosition();
        // Clamped so that 8 + containerSize cannot overflow, and a negative size gives an empty
        // walk.
        containerSize = juce::jlimit<juce::int64> (0, std::numeric_limits<juce::int64>::max() - 8, in.readInt64());
        ds64DataSize = in.readInt64();
        const auto size = juce::ByteOrder::littleEndianInt (header + 4);
        // Skips the whole ds64 body plus any pad byte, so the walk starts at the next chunk
        // whatever lies past the two fields read.
        in.setPosition (bodyStart + size + (size & 1));
    }

    Found found;
    forEachChunk (in, 8 + containerSize, fileSize, false, [&] (const Chunk& chunk) {
        if (chunk.id == fourCC ("fmt "))
        {
            // The last one counts, as in the framework's reader.
            found.format = true;
            // 16 bytes are the fixed fields read below. A short chunk is still read, but complete
            // reports the cut before anything uses the values.
            found.formatCut = chunk.size < 16 || chunk.bodyStart + 16 > fileSize;
            in.setPosition (chunk.bodyStart);
            layout.formatTag = static_cast<juce::uint16> (in.readShort());
            layout.numChannels = static_cast<juce::uint16> (in.readShort());
            layout.sampleRate = static_cast<juce::uint32> (in.readInt());
            in.readInt();   // bytes per second
            in.readShort(); // block align
            layout.bitsPerSample = static_cast<juce::uint16> (in.readShort());
            // With a chunk size under 40 the tag stays 0xfffe, which isReadable rejects and
            // describe names.
            if (layout.formatTag == 0xfffe)
            {
                in.skipNextBytes (8); // extension size, valid bits, channel mask
                // The first field of the sub-format GUID; none when the header is too short for it.
                layout.formatTag = chunk.size >= 40 ? static_cast<juce::uint16> (in.readShort()) : 0xfffe;
            }
        }
        else if (chunk.id == fourCC ("data"))
        {
            found.data = true;
            layout.dataOffset = chunk.bodyStart;
            // A later data chunk replaces an earlier one, just as a later format chunk does.
            layout.claimedBytes = rf64 && ds64DataSize > 0 ? static_cast<juce::uint64> (ds64DataSize) : chunk.size;
        }
        return true;
    });

    return complete (layout, found, "RIFF", containerSize, "fmt", "data");
}

/** An 80-bit IEEE extended number, big-endian, as AIFF stores its sample rate. */
double readExtended (const unsigned char* bytes)
{
    // The top bit is the sign, the next 15 bits the exponent, and the 64-bit mantissa has an
    // explicit integer bit. For 44100 Hz the exponent is 16398 and the mantissa is 44100·2^48, so
    // the value is 44100·2^48·2^(16398−16383−63) = 44100. An all-ones exponent gives NaN.
    const int exponent = ((bytes[0] & 0x7f) << 8) | bytes[1];
    const auto mantissa = static_cast<juce::uint64> (juce::ByteOrder::bigEndianInt64 (bytes + 2));
    if (exponent == 0x7fff)
        return std::numeric_limits<double>::quiet_NaN();
    const auto value = std::ldexp (static_cast<double> (mantissa), exponent - 16383 - 63);
    return (bytes[0] & 0x80) != 0 ? -value : value;
}

std::variant<AudioFileLayout, juce::String> readAiff (juce::InputStream& in, juce::uint32 formSize, juce::int64 fileSize)
{
    AudioFileLayout layout;
    layout.container = AudioFileLayout::Container::aiff;
    layout.fileSize = fileSize;
    Found found;
    bool haveVersion = false;
    // AIFF sizes are big-endian. The walk ends at 8 + formSize.
    forEachChunk (in, 8 + static_cast<juce::int64> (formSize), fileSize, true, [&] (const Chunk& chunk) {
        if (chunk.id == fourCC ("FVER"))
        {
            haveVersion = true;
        }
        else if (chunk.id == fourCC ("COMM"))
        {
            found.format = true;
            // 18 bytes are channels (2), frames (4), bits (2) and the 10-byte rate.
            found.formatCut = chunk.size < 18 || chunk.bodyStart + 18 > fileSize;
            in.setPosition (chunk.bodyStart);
            layout.numChannels = static_cast<juce::uint16> (in.readShortBigEndian());
            // Set here, so framesClaimed uses this count rather than the SSND byte size.
            layout.claimedFrames = static_cast<juce::uint32> (in.readIntBigEndian());
            layout.bitsPerSample = static_cast<juce::uint16> (in.readShortBigEndian());
            unsigned char rate[10] {};
            in.read (rate, 10);
            layout.sampleRate = readExtended (rate);
            // Reset on every COMM, so the last COMM decides both the tag and the compression type.
            layout.formatTag = 1;
            layout.compression = {};
            // The AIFC compression type follows the 18 fixed bytes. "fl32" and "FL32" are float,
            // and "NONE", "twos" and "sowt" keep tag 1. Any other type gets tag 0 plus its name,
            // which isReadable rejects and describe reports.
            if (chunk.size > 18)
            {
                char type[4] {};
                in.read (type, 4);
                const auto id = juce::ByteOrder::littleEndianInt (type);
                if (id == fourCC ("fl32") || id == fourCC ("FL32"))
                    layout.formatTag = 3;
                else if (id != fourCC ("NONE") && id != fourCC ("twos") && id != fourCC ("sowt"))
                    layout.formatTag = 0, layout.compression = chunkName (id);
            }
        }
        else if (chunk.id == fourCC ("SSND") && chunk.size >= 8)
        {
            found.data = true;
            in.setPosition (chunk.bodyStart);
            const auto offset = static_cast<juce::uint32> (in.readIntBigEndian());
            // Samples start after the 8-byte offset and block-size fields plus the offset. With
            // size 1008 and offset 0 there are 1000 bytes at bodyStart + 8. An offset larger than
            // the body gives 0 bytes.
            layout.dataOffset = chunk.bodyStart + 8 + offset;
            layout.claimedBytes = chunk.size - 8 >= offset ? chunk.size - 8 - offset : 0;
        }
        // The framework's reader stops once it has all three of an AIFC's chunks.
        return ! (haveVersion && found.format && found.data);
    });

    return complete (layout, found, "FORM", formSize, "COMM", "SSND");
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
        // The length is the frames actually in the file, so reads never go past the file's end.
        lengthInSamples = layout.framesPresent();
    }

    bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override
    {
        // Zeroes the part of the request at or past lengthInSamples and shortens numSamples to the
        // part before it.
        clearSamplesBeyondAvailableLength (destChannels, numDestChannels, startOffsetInDestBuffer, startSampleInFile,
                                           numSamples, lengthInSamples);
        if (numSamples <= 0)
            return true;

        const auto frameBytes = layout.bytesPerFrame();
        // For stereo the frame is 16 bytes, so sample 10 starts at dataOffset + 160.
        input->setPosition (layout.dataOffset + startSampleInFile * frameBytes);
        std::vector<char> frames (static_cast<size_t> (frameBytes));
        for (int i = 0; i < numSamples; ++i)
        {
            const auto got = input->read (frames.data(), frameBytes);
            // A short read fills the rest of the frame with zeros, so missing samples come out as
            // 0.0.
            if (got < frameBytes)
                std::fill (frames.begin() + juce::jmax (0, got), frames.end(), 0);

            for (int ch = 0; ch < numDestChannels; ++ch)
            {
                if (destChannels[ch] == nullptr)
                    continue;
                // Destination channels past the file's last channel repeat that channel, so a mono
                // file fills both stereo outputs from channel 0.
                const auto sourceChannel = juce::jmin (ch, layout.numChannels - 1);
                const auto bits = juce::ByteOrder::littleEndianInt64 (frames.data() + sourceChannel * 8);
                double sample = 0.0;
                std::memcpy (&sample, &bits, sizeof (sample));
                // usesFloatingPointData is set, so each destination buffer holds floats despite
                // its int type.
                reinterpret_cast<float*> (destChannels[ch])[startOffsetInDestBuffer + i] = static_cast<float> (sample);
            }
        }
        return true;
    }

private:
    AudioFileLayout layout;
};

} // namespace

bool AudioFileLayout::isReadable() const noexcept
{
    if (formatTag == 1)
        return bitsPerSample == 8 || bitsPerSample == 16 || bitsPerSample == 24 || bitsPerSample == 32;
    if (formatTag == 3)
        return bitsPerSample == 32 || (bitsPerSample == 64 && container == Container::wav);
    return false;
}

juce::int64 AudioFileLayout::framesClaimed() const noexcept
{
    if (bytesPerFrame() <= 0)
        return 0;
    // A frame size of 0 would divide by zero, so it returns 0 early. Stereo 24-bit has 6 bytes per
    // frame, so 6000 claimed bytes give 1000 frames. A COMM count, if present, takes precedence.
    const auto dataFrames = static_cast<juce::int64> (claimedBytes / static_cast<juce::uint64> (bytesPerFrame()));
    return claimedFrames >= 0 ? claimedFrames : dataFrames;
}

juce::int64 AudioFileLayout::framesPresent() const noexcept
{
    if (bytesPerFrame() <= 0)
        return 0;
    const auto dataFrames = static_cast<juce::int64> (claimedBytes / static_cast<juce::uint64> (bytesPerFrame()));
    // With 1000 frames claimed, a dataOffset of 44, a 3044-byte file and 6-byte frames, inFile is
    // 500, which becomes the result.
    const auto inFile = juce::jmax<juce::int64> (0, fileSize - dataOffset) / bytesPerFrame();
    return juce::jmin (framesClaimed(), dataFrames, inFile);
}

juce::String AudioFileLayout::describe() const
{
    if (container == Container::aiff)
    {
        if (compression.isNotEmpty())
            return "AIFC compressed as '" + compression + "'";
        return juce::String (bitsPerSample) + "-bit " + (isFloat() ? "float " : "") + "AIFF";
    }
    if (formatTag == 1)
        return juce::String (bitsPerSample) + "-bit integer PCM WAV";
    if (formatTag == 3)
        return juce::String (bitsPerSample) + "-bit float WAV";
    // Pads the hex tag to four digits, so tag 2 reads "0x0002".
    return "WAV with format tag 0x" + juce::String::toHexString (formatTag).paddedLeft ('0', 4)
           + " (not PCM or float)";
}

std::variant<AudioFileLayout, juce::String> readAudioFileLayout (juce::InputStream& in)
{
    const auto fileSize = in.getTotalLength();
    char header[12];
    if (! in.setPosition (0) || in.read (header, 12) != 12)
        return juce::String ("not a readable WAV or AIFF file (it is too short)");

    const auto id = juce::ByteOrder::littleEndianInt (header);
    const auto type = juce::ByteOrder::littleEndianInt (header + 8);
    // The 12-byte read leaves the stream at offset 12, where both walks begin. RIFF sizes are read
    // little-endian and FORM sizes big-endian.
    if ((id == fourCC ("RIFF") || id == fourCC ("RF64")) && type == fourCC ("WAVE"))
        return readWav (in, id == fourCC ("RF64"), juce::ByteOrder::littleEndianInt (header + 4), fileSize);
    if (id == fourCC ("FORM") && (type == fourCC ("AIFF") || type == fourCC ("AIFC")))
        return readAiff (in, juce::ByteOrder::bigEndianInt (header + 4), fileSize);
    return juce::String ("not a readable WAV or AIFF file");
}

std::unique_ptr<juce::AudioFormatReader> createFloat64WavReader (juce::InputStream* stream, const AudioFileLayout& layout)
{
    // The stream passes to the AudioFormatReader base, which owns it from then on.
    return std::make_unique<Float64WavReader> (stream, layout);
}

} // namespace vesk::render
