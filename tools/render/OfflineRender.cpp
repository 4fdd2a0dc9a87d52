#include "OfflineRender.h"

#include "AudioFileLayout.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vesk::render
{
namespace
{

juce::String kindOfFile (mode_t mode)
{
    if (S_ISDIR (mode))
        return "a folder";
    if (S_ISFIFO (mode))
        return "a named pipe";
    if (S_ISSOCK (mode))
        return "a socket";
    if (S_ISCHR (mode) || S_ISBLK (mode))
        return "a device";
    if (S_ISLNK (mode))
        return "a symbolic link";
    return "a special file";
}

RenderError failure (const juce::String& message)
{
    return { exitFailure, message };
}

/** A sample rate as a reader would say it: "48000 Hz", "4000000000 Hz", "0.5 Hz". */
juce::String rateText (double rate)
{
    if (! std::isfinite (rate))
        return "NaN (not a number)";
    if (rate == std::floor (rate) && std::abs (rate) < 1.0e15)
        return juce::String (static_cast<juce::int64> (rate)) + " Hz";
    return juce::String (rate, 3) + " Hz";
}

/** An input file opened read-only and without blocking, read through its descriptor. */
class ReadOnlyFile final : public juce::InputStream
{
public:
    /** The opened file, or the system's error number. */
    static std::variant<std::unique_ptr<ReadOnlyFile>, int> open (const juce::String& path)
    {
        const int fd = ::open (path.toRawUTF8(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0)
            return errno;
        std::unique_ptr<ReadOnlyFile> file (new ReadOnlyFile (fd));
        struct stat info {};
        if (::fstat (fd, &info) != 0)
            return errno;
        file->fileMode = info.st_mode;
        file->size = info.st_size;
        return file;
    }

    ~ReadOnlyFile() override { ::close (fd); }

    mode_t mode() const noexcept { return fileMode; }

    juce::int64 getTotalLength() override { return size; }
    bool isExhausted() override { return position >= size; }
    juce::int64 getPosition() override { return position; }

    bool setPosition (juce::int64 newPosition) override
    {
        position = juce::jmax<juce::int64> (0, newPosition);
        return true;
    }

    int read (void* dest, int numBytes) override
    {
        auto* bytes = static_cast<char*> (dest);
        int done = 0;
        while (done < numBytes)
        {
            const auto got = ::pread (fd, bytes + done, static_cast<size_t> (numBytes - done), static_cast<off_t> (position));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            done += static_cast<int> (got);
            position += got;
        }
        return done;
    }

private:
    explicit ReadOnlyFile (int descriptor) : fd (descriptor) {}

    int fd;
    mode_t fileMode = 0;
    juce::int64 size = 0;
    juce::int64 position = 0;
};

/** An unbuffered output file that writes everything it is given or keeps the system's
    reason why not. (JUCE's FileOutputStream takes a short write on a full disk as a
    failure without a reason.) */
class SystemFileStream final : public juce::OutputStream
{
public:
    explicit SystemFileStream (const juce::File& file)
        : fd (::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644))
    {
        if (fd < 0)
            error = errno;
    }

    ~SystemFileStream() override
    {
        if (fd >= 0)
            ::close (fd);
    }

    bool openedOk() const noexcept { return fd >= 0; }
    juce::String reason() const { return error != 0 ? juce::String (std::strerror (error)) : juce::String ("unknown error"); }
    bool failed() const noexcept { return error != 0; }

    bool write (const void* data, size_t numBytes) override
    {
        const auto* bytes = static_cast<const char*> (data);
        while (numBytes > 0 && error == 0)
        {
            const auto written = ::write (fd, bytes, numBytes);
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
            {
                error = written < 0 ? errno : EIO;
                break;
            }
            bytes += written;
            numBytes -= static_cast<size_t> (written);
            position += written;
        }
        return error == 0;
    }

    void flush() override
    {
        if (error == 0 && ::fsync (fd) != 0)
            error = errno;
    }

    juce::int64 getPosition() override { return position; }

    bool setPosition (juce::int64 newPosition) override
    {
        if (error != 0 || ::lseek (fd, static_cast<off_t> (newPosition), SEEK_SET) < 0)
            return false;
        position = newPosition;
        return true;
    }

private:
    int fd = -1;
    int error = 0;
    juce::int64 position = 0;
};

RenderError writeFailure (const juce::File& output, const SystemFileStream& stream)
{
    return failure ("writing \"" + output.getFullPathName() + "\" failed: " + stream.reason());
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
    const auto path = file.getFullPathName();
    const auto cannotRead = [&path] (const juce::String& why) { return failure ("cannot read \"" + path + "\": " + why); };
    const auto unusable = [&path] (const juce::String& what) { return failure ("\"" + path + "\" " + what); };

    // Opened once and checked on the descriptor, so what is checked is what is read even if
    // the path is swapped meanwhile; without blocking, so a named pipe cannot keep us waiting.
    auto input = ReadOnlyFile::open (path);
    if (auto* error = std::get_if<int> (&input))
        return cannotRead (std::strerror (*error));
    auto& opened = std::get<std::unique_ptr<ReadOnlyFile>> (input);
    if (! S_ISREG (opened->mode()))
        return cannotRead ("it is " + kindOfFile (opened->mode()) + ", not a regular file");

    auto stream = std::make_unique<juce::BufferedInputStream> (opened.release(), 1 << 16, true);
    const auto parsed = readAudioFileLayout (*stream);
    if (const auto* why = std::get_if<juce::String> (&parsed))
        return cannotRead (*why);
    const auto& layout = std::get<AudioFileLayout> (parsed);

    // What is wrong is named from the header, before any reader sees the file.
    if (layout.numChannels < 1 || layout.numChannels > 2)
        return unusable ("has " + juce::String (layout.numChannels) + " channels; the strip takes mono or stereo");
    if (! (layout.sampleRate >= 1000.0 && layout.sampleRate <= 768000.0))
        return unusable ("has an unusable sample rate of " + rateText (layout.sampleRate)
                         + " (the strip takes 1 kHz to 768 kHz)");
    if (! layout.isReadable())
        return cannotRead (layout.describe() + " is not supported (readable: 8 to 32-bit integer PCM or "
                                               "32 and 64-bit float WAV, and AIFF)");

    stream->setPosition (0);
    std::unique_ptr<juce::AudioFormatReader> reader;
    if (layout.container == AudioFileLayout::Container::wav && layout.isFloat() && layout.bitsPerSample == 64)
    {
        reader = createFloat64WavReader (stream.release(), layout);
    }
    else
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        reader.reset (formats.createReaderFor (std::move (stream)));
    }
    if (reader == nullptr)
        return cannotRead ("its headers are inconsistent (" + layout.describe() + ")");

    // Only the frames really in the file are rendered, whatever the header claims and
    // wherever its chunks lie: a header can claim far more (a recording cut short, a damaged
    // or hostile file), and padding that with silence would pass off a broken input as a
    // good render. The reader is told the same length, so it reads no further either.
    const auto claimed = layout.framesClaimed(), frames = layout.framesPresent();
    reader->lengthInSamples = frames;
    juce::String warning;
    if (frames < claimed)
        warning = "\"" + path + "\" is shorter than its header says: " + juce::String (claimed) + " frames claimed, "
                  + juce::String (frames) + " present; rendering the " + juce::String (frames) + " frames ("
                  + juce::String (static_cast<double> (frames) / layout.sampleRate, 3) + " s) that are there";

    return std::unique_ptr<FileSource> (new FileSource (std::move (reader), frames, warning));
}

void FileSource::read (juce::AudioBuffer<float>& dest, juce::int64 start, int count)
{
    // Nothing is read past the frames present; the rest of the block is silence.
    const auto available = static_cast<int> (juce::jlimit<juce::int64> (0, count, frames - start));
    if (available < count)
        dest.clear (available, count - available);
    if (available > 0)
        reader->read (&dest, 0, available, start, true, true);
}

//==============================================================================
std::optional<RenderError> checkOutputPath (const juce::File& output, const juce::File* input, bool overwrite)
{
    namespace fs = std::filesystem;
    const auto path = output.getFullPathName();
    const fs::path outPath (path.toStdString());
    std::error_code ec;

    if (input != nullptr && fs::exists (outPath, ec))
    {
        // Same file through any symlink or hard link: never write over the input.
        if (fs::equivalent (fs::path (input->getFullPathName().toStdString()), outPath, ec))
            return RenderError { exitUsage, "the output \"" + path + "\" is the input file; refusing to overwrite it" };
    }

    struct stat info {};
    if (::lstat (path.toRawUTF8(), &info) == 0)
    {
        if (S_ISDIR (info.st_mode))
            return RenderError { exitUsage, "the output \"" + path + "\" is a folder" };
        if (S_ISLNK (info.st_mode) && ! overwrite)
            return RenderError { exitUsage, "the output \"" + path + "\" is a symbolic link; pass --overwrite to "
                                            "replace the link (not the file it points to) with the render" };
        if (! S_ISREG (info.st_mode) && ! S_ISLNK (info.st_mode))
            return RenderError { exitUsage, "the output \"" + path + "\" is " + kindOfFile (info.st_mode)
                                            + ", not a regular file; refusing to replace it" };
        // The mode bits, not access(): a superuser may write anything, and a read-only file
        // still says that its owner wants it kept.
        if (S_ISREG (info.st_mode) && (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 && ! overwrite)
            return RenderError { exitUsage, "the output \"" + path + "\" is read-only; pass --overwrite to replace it" };
    }

    const auto folder = output.getParentDirectory();
    if (! folder.isDirectory())
        return failure ("cannot write \"" + path + "\": the folder \"" + folder.getFullPathName() + "\" does not exist");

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
    SystemFileStream* file = nullptr; // owned by the writer; asked for the system's reason when a write fails
    {
        auto stream = std::make_unique<SystemFileStream> (temp.getFile());
        if (! stream->openedOk())
            return failure ("cannot write \"" + output.getFullPathName() + "\": " + stream->reason());
        file = stream.get();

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
        if (emit > 0 && (! writer->writeFromAudioSampleBuffer (view, skip, emit) || file->failed()))
            return writeFailure (output, *file);
        written += emit;
    }

    processor.releaseResources();

    // The writer's flush writes the final header sizes; the file's flush syncs it to disk,
    // where a full disk can still show up.
    const auto headerWritten = writer->flush();
    file->flush();
    if (! headerWritten || file->failed())
        return writeFailure (output, *file);
    writer.reset();

    std::error_code ec;
    std::filesystem::rename (temp.getFile().getFullPathName().toStdString(), output.getFullPathName().toStdString(), ec);
    if (ec)
        return failure ("cannot move the rendered file to \"" + output.getFullPathName() + "\": " + ec.message());

    return std::nullopt;
}

} // namespace vesk::render
