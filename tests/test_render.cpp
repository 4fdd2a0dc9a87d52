// corvane-render, run as a real child process: argument and file errors, what a
// render produces, and that --set reaches the processor in the parameter's units.

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_core/juce_core.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace
{

// Checks a command-line audio renderer by starting it as a separate process and judging only its
// exit code, its combined stdout and stderr, and the files it leaves behind. Test inputs come
// either from JUCE's WAV writer (sine tones and clicks) or from hand-built RIFF and AIFF bytes
// whose headers claim sizes, rates or chunk orders that do not match their contents. The
// RenderTool fixture gives each test a fresh temporary folder holding a one-second stereo 1 kHz
// tone as in.wav and deletes the folder afterwards. Its render helper adds the input and output
// paths last. The table-driven tests run each case in a loop under SCOPED_TRACE, so a failure
// names its case.
struct ToolRun
{
    // Stays -1 when the process cannot be started or has to be killed, so any test expecting a
    // real exit code fails.
    int exitCode = -1;
    juce::String output; // stdout and stderr together
};

/** Runs the renderer, behind prefix (e.g. a resource limit) when given. */
ToolRun runRender (const juce::StringArray& args, const juce::StringArray& prefix = {})
{
    // The prefix goes first so the renderer runs as an argument of that command; the "prlimit
    // --fsize=…" prefixes below rely on this.
    juce::StringArray command (prefix);
    command.add (CORVANE_RENDER_EXE);
    command.addArray (args);

    juce::ChildProcess child;
    // A start failure returns a default ToolRun: exit code -1 and empty output.
    if (! child.start (command))
        return {};
    ToolRun run;
    // A hang detector, far above what any run here takes: a renderer that blocks must fail
    // the test, not stall it. (Its output is a few lines, so it never fills the pipe.)
    if (! child.waitForProcessToFinish (60000))
    {
        // The killed process's exit code is never read, so exitCode stays -1 and the output
        // carries this message instead.
        child.kill();
        run.output = "the renderer did not finish";
        return run;
    }
    // Output is collected only after the process has ended.
    run.output = child.readAllProcessOutput();
    // getExitCode returns an unsigned value; the cast lets it be compared with the small codes 0,
    // 1 and 2 that the tests expect.
    run.exitCode = static_cast<int> (child.getExitCode());
    return run;
}

// Decoded contents of a WAV plus the header's rate and bit depth; bitsPerSample lets the demo test
// check that the output uses 32 bits.
struct Wav
{
    juce::AudioBuffer<float> audio;
    double sampleRate = 0.0;
    int bitsPerSample = 0;
};

// Returns nullopt when JUCE's WAV reader rejects the file, so callers can ASSERT on has_value
// before touching the audio.
std::optional<Wav> readWav (const juce::File& file)
{
    juce::WavAudioFormat wav;
    // The reader takes ownership of the stream; the second argument makes JUCE delete the stream
    // if opening fails.
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
    if (reader == nullptr)
        return std::nullopt;

    Wav result;
    result.sampleRate = reader->sampleRate;
    result.bitsPerSample = static_cast<int> (reader->bitsPerSample);
    // The buffer is sized from the header's channel count and length, so a file that claims more
    // frames than it holds shows up as a longer buffer.
    result.audio.setSize (static_cast<int> (reader->numChannels), static_cast<int> (reader->lengthInSamples));
    // Reads every frame from the start; the two trailing flags fill the left and right channels
    // when the file has fewer channels.
    reader->read (&result.audio, 0, result.audio.getNumSamples(), 0, true, true);
    return result;
}

// Writes audio as a WAV with 32 bits per sample at the given rate; used for the fixture's input
// and for most generated sources.
void writeWav (const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRate)
{
    // JUCE's file output stream appends to an existing file, so the old file is removed first;
    // otherwise the new WAV would land after the old bytes.
    file.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (
        file.createOutputStream().release(), sampleRate, static_cast<unsigned int> (audio.getNumChannels()), 32, {}, 0));
    // A failed ASSERT here returns only from this helper, and the calling test goes on.
    ASSERT_NE (writer, nullptr);
    writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
}

// Every channel gets the same sample. The length is seconds × rate, truncated: 0.25 s at 48 kHz
// gives 12000 frames, and 0 s gives an empty buffer.
juce::AudioBuffer<float> sine (int channels, double sampleRate, double seconds, double freq, float amplitude)
{
    juce::AudioBuffer<float> audio (channels, static_cast<int> (seconds * sampleRate));
    for (int i = 0; i < audio.getNumSamples(); ++i)
    {
        // The phase is computed from the sample index in double precision, so it does not drift
        // over long tones.
        const auto x = amplitude * static_cast<float> (std::sin (juce::MathConstants<double>::twoPi * freq * i / sampleRate));
        for (int ch = 0; ch < channels; ++ch)
            audio.setSample (ch, i, x);
    }
    return audio;
}

// Mean power over all channels in the window, in dB. A sine with peak 0.5 gives 10·log10(0.125) ≈
// -9.03 dB.
double rmsDb (const juce::AudioBuffer<float>& audio, int start, int length)
{
    // An empty or out-of-range window gives -999 rather than reading outside the buffer.
    if (length <= 0 || start < 0 || start + length > audio.getNumSamples() || audio.getNumChannels() == 0)
        return -999.0;
    double sum = 0.0;
    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
        for (int i = start; i < start + length; ++i)
            sum += double (audio.getSample (ch, i)) * audio.getSample (ch, i);
    // The 1e-30 floor keeps log10 finite on pure silence, which then reads -300 dB.
    return 10.0 * std::log10 (sum / (double (length) * audio.getNumChannels()) + 1.0e-30);
}

// False at the first NaN or infinity in any channel.
bool allFinite (const juce::AudioBuffer<float>& audio)
{
    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
        for (int i = 0; i < audio.getNumSamples(); ++i)
            if (! std::isfinite (audio.getSample (ch, i)))
                return false;
    return true;
}

// Bit-for-bit comparison with memcmp: any difference in the last bit fails, and so does +0 against
// -0.
bool identical (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return false;
    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        if (std::memcmp (a.getReadPointer (ch), b.getReadPointer (ch), sizeof (float) * (size_t) a.getNumSamples()) != 0)
            return false;
    return true;
}

/** A WAV file written byte by byte: a RIFF header, a format chunk and a data chunk whose
    size field says claimedDataBytes (by default what follows it). */
juce::MemoryBlock rawWav (int formatTag, int channels, int rate, int bits, const juce::MemoryBlock& data,
                          std::optional<juce::uint32> claimedDataBytes = {})
{
    // Builds a fixed 44-byte header followed by the data, with all integers little-endian.
    juce::MemoryBlock file;
    juce::MemoryOutputStream out (file, false);
    out.write ("RIFF", 4);
    // 36 = the 4-byte "WAVE" tag + the 8-byte fmt header and its 16-byte body + the 8-byte data
    // header. This uses the real data size even when the data chunk claims another.
    out.writeInt (static_cast<int> (36 + data.getSize()));
    out.write ("WAVEfmt ", 8);
    out.writeInt (16);
    out.writeShort (static_cast<short> (formatTag));
    out.writeShort (static_cast<short> (channels));
    out.writeInt (rate);
    // Bytes per second: 48000 Hz × 2 channels × 32 bits / 8 = 384000.
    out.writeInt (rate * channels * bits / 8);
    // Block align, the bytes in one frame: 2 channels × 32 bits / 8 = 8.
    out.writeShort (static_cast<short> (channels * bits / 8));
    out.writeShort (static_cast<short> (bits));
    out.write ("data", 4);
    // Only the data chunk's size field can lie; the bytes that follow are always exactly data.
    out.writeInt (static_cast<int> (claimedDataBytes.value_or (static_cast<juce::uint32> (data.getSize()))));
    out << data;
    out.flush();
    return file;
}

// One chunk for chunkedFile: its four-character ID and its body.
struct RawChunk
{
    const char* id;
    juce::MemoryBlock body;
};

/** A WAV (RIFF, little-endian sizes) or AIFF (FORM, big-endian sizes) file made of the chunks
    given, in that order. The container's size field says what the chunks fill unless given. */
juce::MemoryBlock chunkedFile (bool aiff, const std::vector<RawChunk>& chunks,
                               std::optional<juce::uint32> containerSize = {})
{
    // Writes the form type and the chunks into a separate block first, so the container's size is
    // known before its header is written.
    juce::MemoryBlock body;
    juce::MemoryOutputStream out (body, false);
    const auto writeSize = [aiff] (juce::MemoryOutputStream& to, size_t size) {
        // RIFF sizes are little-endian and IFF (AIFF) sizes are big-endian, so the one flag picks
        // the byte order for every size field.
        aiff ? to.writeIntBigEndian (static_cast<int> (size)) : to.writeInt (static_cast<int> (size));
    };
    out.write (aiff ? "AIFF" : "WAVE", 4);
    for (const auto& chunk : chunks)
    {
        out.write (chunk.id, 4);
        writeSize (out, chunk.body.getSize());
        out << chunk.body;
        // Chunks of odd length get a pad byte, as both container formats require. The size field
        // still gives the unpadded length.
        if ((chunk.body.getSize() & 1) != 0)
            out.writeByte (0);
    }
    out.flush();

    juce::MemoryBlock file;
    juce::MemoryOutputStream whole (file, false);
    whole.write (aiff ? "FORM" : "RIFF", 4);
    // A given containerSize replaces the true length. With 4, the RIFF size covers only the "WAVE"
    // tag.
    writeSize (whole, containerSize.value_or (static_cast<juce::uint32> (body.getSize())));
    whole << body;
    whole.flush();
    return file;
}

// The 16-byte body of a WAV fmt chunk, the same fields as in rawWav's header but with an unsigned
// rate, so 4000000000 Hz can be written.
juce::MemoryBlock wavFormat (int formatTag, int channels, juce::uint32 rate, int bits)
{
    juce::MemoryBlock body;
    juce::MemoryOutputStream out (body, false);
    out.writeShort (static_cast<short> (formatTag));
    out.writeShort (static_cast<short> (channels));
    out.writeInt (static_cast<int> (rate));
    // Bytes per second are computed in 32-bit unsigned arithmetic, so a rate of 4e9 wraps around
    // instead of overflowing a signed int.
    out.writeInt (static_cast<int> (rate * static_cast<juce::uint32> (channels * bits / 8)));
    out.writeShort (static_cast<short> (channels * bits / 8));
    out.writeShort (static_cast<short> (bits));
    out.flush();
    return body;
}

/** An AIFF COMM chunk's body: the rate as an 80-bit extended number. */
juce::MemoryBlock aiffCommon (int channels, juce::uint32 frames, int bits, double rate)
{
    juce::MemoryBlock body;
    juce::MemoryOutputStream out (body, false);
    out.writeShortBigEndian (static_cast<short> (channels));
    out.writeIntBigEndian (static_cast<int> (frames));
    out.writeShortBigEndian (static_cast<short> (bits));
    if (rate == 0.0)
    {
        // A zero rate is written as ten zero bytes, with zero exponent and zero mantissa.
        out.writeRepeatedByte (0, 10);
    }
    else
    {
        // ilogb gives the binary exponent: 48000 lies between 2^15 and 2^16, so 15, biased to 15 +
        // 16383 = 16398. For 4e9 it is 31.
        const int exponent = std::ilogb (rate);
        out.writeShortBigEndian (static_cast<short> (exponent + 16383));
        // The mantissa is rate·2^(63-exponent), which has its top bit set as the explicit integer
        // bit. It is converted through uint64 because values of 2^63 and above do not fit an
        // int64.
        out.writeInt64BigEndian (static_cast<juce::int64> (static_cast<juce::uint64> (std::ldexp (rate, 63 - exponent))));
    }
    out.flush();
    return body;
}

/** An AIFF SSND chunk's body: no offset, then the samples of audio, interleaved, as big-endian 16-bit integers. */
juce::MemoryBlock aiffSound (const juce::AudioBuffer<float>& audio)
{
    juce::MemoryBlock body;
    juce::MemoryOutputStream out (body, false);
    // Eight zero bytes; byte order does not matter for zero.
    out.writeInt64 (0); // offset and block size
    for (int i = 0; i < audio.getNumSamples(); ++i)
        for (int ch = 0; ch < audio.getNumChannels(); ++ch)
            out.writeShortBigEndian (static_cast<short> (std::lround (audio.getSample (ch, i) * 32767.0f)));
    out.flush();
    return body;
}

/** count small chunks of a type no reader knows. */
std::vector<RawChunk> junkChunks (int count)
{
    // Each junk chunk is 2 zero bytes, which needs no pad, so it takes 10 bytes in the file and
    // 5000 of them take 50000.
    return std::vector<RawChunk> (static_cast<size_t> (count), RawChunk { "junk", juce::MemoryBlock (2, true) });
}

void writeBytes (const juce::File& file, const juce::MemoryBlock& bytes)
{
    // An ASSERT failure here ends only this helper; the caller goes on.
    ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
}

/** Renders otherBytes, written to otherInput, and expects the same audio as in rendered, and not silence. */
void expectSameRenderAs (const juce::File& rendered, const juce::File& otherInput, const juce::MemoryBlock& otherBytes)
{
    // Writes the alternative encoding of the same audio, renders it, and compares the result bit
    // for bit with the first render.
    writeBytes (otherInput, otherBytes);
    // The extension is replaced, so single.wav renders to single.out.wav next to it.
    const auto otherOutput = otherInput.withFileExtension ("out.wav");
    ASSERT_EQ (runRender ({ otherInput.getFullPathName(), otherOutput.getFullPathName() }).exitCode, 0);
    const auto a = readWav (rendered), b = readWav (otherOutput);
    ASSERT_TRUE (a && b);
    EXPECT_TRUE (identical (a->audio, b->audio));
    // Guards against two silent renders, which would also compare identical.
    EXPECT_GT (a->audio.getMagnitude (0, a->audio.getNumSamples()), 0.3f);
}

/** The samples of audio, interleaved, as little-endian 32-bit or 64-bit floats. */
juce::MemoryBlock interleavedFloats (const juce::AudioBuffer<float>& audio, bool asDouble)
{
    // Interleaves frame by frame (channel 0, then channel 1, and so on); JUCE writes the floats
    // and doubles little-endian, as a WAV data chunk needs.
    juce::MemoryBlock data;
    juce::MemoryOutputStream out (data, false);
    for (int i = 0; i < audio.getNumSamples(); ++i)
        for (int ch = 0; ch < audio.getNumChannels(); ++ch)
            if (asDouble)
                out.writeDouble (audio.getSample (ch, i));
            else
                out.writeFloat (audio.getSample (ch, i));
    out.flush();
    return data;
}

class RenderTool : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // createTempFile returns an unused name, which is then created as a directory.
        folder = juce::File::createTempFile ("corvane-render-test");
        ASSERT_TRUE (folder.createDirectory());
        input = folder.getChildFile ("in.wav");
        output = folder.getChildFile ("out.wav");
        // The default input: 48000 frames of a stereo 1 kHz tone with peak 0.5, which is why
        // several cases expect 48000 output frames.
        writeWav (input, sine (2, 48000.0, 1.0, 1000.0, 0.5f), 48000.0);
    }

    // Removes everything a test made, including case subfolders and links.
    void TearDown() override { folder.deleteRecursively(); }

    /** Every file in the folder except the ones the test put there. */
    juce::StringArray strayFiles (const juce::StringArray& expected) const
    {
        juce::StringArray stray;
        for (const auto& f : folder.findChildFiles (juce::File::findFiles, false, "*", juce::File::FollowSymlinks::no))
            if (! expected.contains (f.getFileName()))
                stray.add (f.getFileName());
        return stray;
    }

    // args is taken by value so adding the paths leaves the caller's list alone; the input and
    // output paths always come last.
    Wav render (juce::StringArray args, const juce::File& source)
    {
        args.add (source.getFullPathName());
        args.add (output.getFullPathName());
        const auto run = runRender (args);
        // EXPECT rather than ASSERT, so a failed run still reports and returns; the renderer's
        // output is printed with the failure.
        EXPECT_EQ (run.exitCode, 0) << run.output;
        auto result = readWav (output);
        EXPECT_TRUE (result.has_value());
        // A failed read returns an empty Wav, so the caller's later comparisons fail instead of
        // dereferencing nothing.
        return result ? std::move (*result) : Wav {};
    }

    juce::File folder, input, output;
};

//==============================================================================
struct ErrorCase
{
    // Label shown by SCOPED_TRACE.
    const char* what;
    // Builds the renderer's arguments from the test folder, the default input and the output; some
    // builders also create the file they point at.
    std::function<juce::StringArray (const juce::File& folder, const juce::File& input, const juce::File& output)> args;
    // In this table, argument and option errors expect 2 and failures to read or write files
    // expect 1.
    int exitCode;
    // Text the combined output must contain.
    const char* message;
};

TEST_F (RenderTool, RefusesBadArgumentsAndFilesWithAClearMessageAndNoOutput)
{
    // Values just outside a range or spelled with a unit (thr=-3dB) must be refused, as must
    // choices given by unknown text or too high an index.
    const std::vector<ErrorCase> cases = {
        { "missing input", [] (auto& d, auto&, auto& o) { return juce::StringArray { d.getChildFile ("nope.wav").getFullPathName(), o.getFullPathName() }; }, 1, "cannot read" },
        { "not audio", [] (auto& d, auto&, auto& o) {
              // A text file with a .wav name, so the extension alone cannot make it look like
              // audio.
              d.getChildFile ("text.wav").replaceWithText ("this is not a wave file");
              return juce::StringArray { d.getChildFile ("text.wav").getFullPathName(), o.getFullPathName() }; }, 1, "not a readable" },
        { "unknown ID", [] (auto&, auto& i, auto& o) { return juce::StringArray { "--set", "nope=1", i.getFullPathName(), o.getFullPathName() }; }, 2, "unknown parameter \"nope\"" },
        { "unknown preset", [] (auto&, auto& i, auto& o) { return juce::StringArray { "--preset", "Metal", i.getFullPathName(), o.getFullPathName() }; }, 2, "unknown preset \"Metal\"" },
        { "above range", [] (auto&, auto& i, auto& o) { return juce::StringArray { "--set", "thr=5", i.getFullPathName(), o.getFullPathName() }; }, 2, "outside its range" },
        { "below range", [] (auto&, auto& i, auto& o) { return juce::StringArray { "--set", "hpf=39", i.getFullPathName(), o.getFullPathName() }; }, 2, "outside its range" },
        { "not a number", [] (auto&, auto& i, auto& o) { return juce::StringArray { "--set", "thr=-3dB", i.getFullPathName(), o.getFullPathName() }; }, 2, "not a number" },
        { "bad choice text", [] (auto&, auto& i, auto& o) { return juce::StringArray { "--set", "ratio=7", i.getFullPathName(), o.getFullPathName() }; }, 2, "no choice \"7\"" },
        { "choice index too high", [] (auto&, auto& i, auto& o) { return juce::StringArray { "--set", "lf=3", i.getFullPathName(), o.getFullPathName() }; }, 2, "no choice \"3\"" },
        { "missing folder", [] (auto& d, auto& i, auto&) { return juce::StringArray { i.getFullPathName(), d.getChildFile ("no/such/out.wav").getFullPathName() }; }, 1, "does not exist" },
        { "unwritable place", [] (auto&, auto& i, auto&) { return juce::StringArray { i.getFullPathName(), "/proc/corvane-out.wav" }; }, 1, "cannot write" },
        { "rate with a file", [] (auto&, auto& i, auto& o) { return juce::StringArray { "--rate", "44100", i.getFullPathName(), o.getFullPathName() }; }, 2, "--rate applies only to --demo" },
        { "block too large", [] (auto&, auto& i, auto& o) { return juce::StringArray { "--block", "65537", i.getFullPathName(), o.getFullPathName() }; }, 2, "--block" },
        { "no output", [] (auto&, auto& i, auto&) { return juce::StringArray { i.getFullPathName() }; }, 2, "expected an input file" },
        { "three channels", [] (auto& d, auto&, auto& o) {
              // A valid 32-bit WAV with three channels, so the refusal is about the channel count
              // and not the format.
              const auto f = d.getChildFile ("three.wav");
              writeWav (f, sine (3, 48000.0, 0.1, 1000.0, 0.5f), 48000.0);
              return juce::StringArray { f.getFullPathName(), o.getFullPathName() }; }, 1, "3 channels" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Each case reuses the same output path, which must still be absent after every run.
        const auto run = runRender (c.args (folder, input, output));
        EXPECT_EQ (run.exitCode, c.exitCode) << run.output;
        EXPECT_TRUE (run.output.contains (c.message)) << run.output;
        EXPECT_FALSE (output.exists());
        // The files the case lambdas create are the only expected extras; any other file, such as
        // a temporary, fails the case and is listed in the message.
        EXPECT_TRUE (strayFiles ({ "in.wav", "text.wav", "three.wav" }).isEmpty())
            << strayFiles ({ "in.wav", "text.wav", "three.wav" }).joinIntoString (", ").toStdString();
    }
    // The write under /proc must not have created anything there.
    EXPECT_FALSE (juce::File ("/proc/corvane-out.wav").exists());
}

TEST_F (RenderTool, NeverWritesOverItsInputDirectlyOrThroughLinks)
{
    // The input's bytes before any attempt, to compare after each refused run.
    juce::MemoryBlock original;
    ASSERT_TRUE (input.loadFileAsData (original));

    const auto symlink = folder.getChildFile ("link.wav");
    // A symbolic link link.wav pointing to in.wav.
    ASSERT_TRUE (input.createSymbolicLink (symlink, true));
    const auto hardlink = folder.getChildFile ("hard.wav");
    // A hard link is a second name for the same file, so only a check on file identity, not on
    // names, can see that it is the input.
    ASSERT_EQ (::link (input.getFullPathName().toRawUTF8(), hardlink.getFullPathName().toRawUTF8()), 0);
    // A path that resolves to in.wav only through "..". The sub folder is created so the path can
    // be resolved.
    const auto dotted = folder.getChildFile ("sub").getFullPathName() + "/../in.wav";
    ASSERT_TRUE (folder.getChildFile ("sub").createDirectory());

    for (const auto& target : { input.getFullPathName(), symlink.getFullPathName(), hardlink.getFullPathName(), dotted })
    {
        SCOPED_TRACE (target);
        // "out=12" would change the audio, so a render that did write through any of these paths
        // would change the input's bytes.
        const auto run = runRender ({ "--set", "out=12", input.getFullPathName(), target });
        // Every one of the four spellings must be refused as an argument error.
        EXPECT_EQ (run.exitCode, 2) << run.output;
        EXPECT_TRUE (run.output.contains ("is the input file")) << run.output;

        juce::MemoryBlock now;
        ASSERT_TRUE (input.loadFileAsData (now));
        EXPECT_TRUE (now == original);
        // The link itself must be left in place and not replaced by a file.
        EXPECT_TRUE (symlink.isSymbolicLink());
    }
}

TEST_F (RenderTool, DemoIsAStereoDiGuitarPhraseAtTheRequestedRate)
{
    // 512 divides the 12 s demo at 48 kHz exactly (576000 / 512 = 1125), while 61 does not divide
    // 529200, so the last block is a partial one.
    for (const auto& [rate, block] : { std::pair { 48000.0, "512" }, std::pair { 44100.0, "61" } })
    {
        SCOPED_TRACE (rate);
        const auto run = runRender ({ "--demo", "--rate", juce::String (rate), "--block", block, output.getFullPathName() });
        ASSERT_EQ (run.exitCode, 0) << run.output;

        const auto wav = readWav (output);
        ASSERT_TRUE (wav.has_value());
        EXPECT_EQ (wav->sampleRate, rate);
        EXPECT_EQ (wav->bitsPerSample, 32);
        ASSERT_EQ (wav->audio.getNumChannels(), 2);
        // The demo lasts 12 seconds at whatever rate is asked for.
        EXPECT_EQ (wav->audio.getNumSamples(), static_cast<int> (std::lround (12.0 * rate)));
        EXPECT_TRUE (allFinite (wav->audio));

        // Default settings are transparent: the phrase keeps its -6 dBFS peak, and it has
        // pauses (quiet stretches) as well as notes.
        EXPECT_NEAR (juce::Decibels::gainToDecibels (wav->audio.getMagnitude (0, wav->audio.getNumSamples())), -6.0, 0.5);
        // The window from 1 s to 2 s must hold notes, above -40 dB RMS.
        const int second = static_cast<int> (rate);
        EXPECT_GT (rmsDb (wav->audio, second, second), -40.0);
        // A 0.1 s window starting at 8 s must be a pause, below -60 dB RMS.
        EXPECT_LT (rmsDb (wav->audio, static_cast<int> (8.0 * rate), static_cast<int> (0.1 * rate)), -60.0);

        // Checks every 97th sample: the two channels must be equal, so the demo is the same mono
        // phrase in both.
        for (int i = 0; i < wav->audio.getNumSamples(); i += 97)
            ASSERT_EQ (wav->audio.getSample (0, i), wav->audio.getSample (1, i));
    }
}

TEST_F (RenderTool, DemoRendersAreDeterministic)
{
    // Two separate processes, with the preset name spelled in different case, must produce
    // bit-identical audio.
    ASSERT_EQ (runRender ({ "--demo", "--preset", "Crunch", output.getFullPathName() }).exitCode, 0);
    const auto first = readWav (output);
    const auto second = folder.getChildFile ("second.wav");
    ASSERT_EQ (runRender ({ "--demo", "--preset", "crunch", second.getFullPathName() }).exitCode, 0);
    const auto again = readWav (second);
    ASSERT_TRUE (first && again);
    EXPECT_TRUE (identical (first->audio, again->audio));
}

TEST_F (RenderTool, OutputKeepsChannelsRateAndLength)
{
    // The last case lasts 0 s, so an empty file must come back as an empty file.
    const struct { int channels; double rate; double seconds; } cases[] = { { 1, 44100.0, 0.5 }, { 2, 96000.0, 0.3 }, { 1, 22050.0, 0.0 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.channels) + " ch at " + juce::String (c.rate));
        // All cases write the same source name; writeWav deletes the old file first.
        const auto source = folder.getChildFile ("source.wav");
        const auto audio = sine (c.channels, c.rate, c.seconds, 440.0, 0.3f);
        writeWav (source, audio, c.rate);

        // "drive" adds latency: the output must still start with the input's first sample.
        const auto wav = render ({ "--set", "drive=3", "--block", "100" }, source);
        EXPECT_EQ (wav.audio.getNumChannels(), c.channels);
        EXPECT_EQ (wav.sampleRate, c.rate);
        // The frame count must match the input exactly even though drive adds latency.
        EXPECT_EQ (wav.audio.getNumSamples(), audio.getNumSamples());
        EXPECT_TRUE (allFinite (wav.audio));
    }
}

TEST_F (RenderTool, OutputIsAlignedWithTheInputDespiteLatency)
{
    // A click well inside the file: with "drive" on, the strip delays by its oversampling
    // latency, which the renderer removes.
    juce::AudioBuffer<float> click (1, 24000);
    // Silence except for one sample of 0.5 at 12000, the middle of a 0.5 s file at 48 kHz.
    click.clear();
    click.setSample (0, 12000, 0.5f);
    const auto source = folder.getChildFile ("click.wav");
    writeWav (source, click, 48000.0);

    for (const auto* drive : { "drive=0", "drive=6" })
    {
        SCOPED_TRACE (drive);
        const auto wav = render ({ "--set", drive }, source);
        ASSERT_EQ (wav.audio.getNumSamples(), click.getNumSamples());

        // Index of the largest absolute sample; on ties the earliest one is kept.
        int loudest = 0;
        for (int i = 0; i < wav.audio.getNumSamples(); ++i)
            if (std::abs (wav.audio.getSample (0, i)) > std::abs (wav.audio.getSample (0, loudest)))
                loudest = i;
        // Within 3 samples of the click, both with drive off and with it on.
        EXPECT_NEAR (loudest, 12000, 3);
    }
}

TEST_F (RenderTool, ThresholdCompressesASteadyToneByTheStaticCurve)
{
    // A 1 kHz tone at -6 dBFS (peak 0.5), mono. The detector follows the peak through a
    // 100 Hz first-order high-pass (-0.04 dB at 1 kHz); a 0.1 ms attack lets the
    // envelope settle at the crest. Ratio 4, knee 4 dB: far above the knee the
    // reduction is 0.75 x (L - thr). Makeup is off so nothing is added back.
    const auto source = folder.getChildFile ("tone.wav");
    // Two seconds of tone, so the second second can be measured after the attack has settled.
    writeWav (source, sine (1, 48000.0, 2.0, 1000.0, 0.5f), 48000.0);

    // Settings shared by both renders, so only the threshold differs between them.
    const juce::StringArray common { "--set", "amakeup=Off", "--set", "att=0.1" };
    auto withThreshold = [&] (const char* thr)
    {
        auto args = common;
        args.addArray ({ "--set", thr });
        const auto wav = render (args, source);
        // RMS over the second second, frames 48000 to 96000.
        return rmsDb (wav.audio, 48000, 48000);
    };

    const auto open = withThreshold ("thr=0");
    const auto compressed = withThreshold ("thr=-30");
    // Input level in dB: 20·log10(0.5) = -6.02, minus the high-pass loss of 0.04, gives -6.06.
    const double level = 20.0 * std::log10 (0.5) - 0.04;
    // 0.75 × (-6.06 + 30) ≈ 17.96 dB of reduction expected at a threshold of -30.
    const double expected = 0.75 * (level - -30.0);

    // At thr=0 the tone must pass unchanged: RMS of a 0.5-peak sine is -9.03 dB.
    EXPECT_NEAR (open, 20.0 * std::log10 (0.5 / std::sqrt (2.0)), 0.05);
    // The measured drop must be within 1 dB of the static curve's figure.
    EXPECT_NEAR (open - compressed, expected, 1.0);
}

TEST_F (RenderTool, ChoicesByIndexAndByTextGiveTheSameOutput)
{
    // Each choice given by index here; byText names the same choices in text of differing case, so
    // ratio=2 must resolve to the same choice as ratio=12.
    const auto byIndex = render ({ "--set", "thr=-24", "--set", "ratio=2", "--set", "lf=1", "--set", "lg=6",
                                   "--set", "hshape=1", "--set", "hg=-6", "--set", "arel=0" }, input);
    const auto byText = render ({ "--set", "thr=-24", "--set", "ratio=12", "--set", "lf=200 Hz", "--set", "lg=6",
                                  "--set", "hshape=bell", "--set", "hg=-6", "--set", "arel=OFF" }, input);
    // Differs from byText only in ratio and in text spelling ("200Hz" without a space, "Bell",
    // "Off"), so any difference in output comes from the ratio.
    const auto otherRatio = render ({ "--set", "thr=-24", "--set", "ratio=4", "--set", "lf=200Hz", "--set", "lg=6",
                                      "--set", "hshape=Bell", "--set", "hg=-6", "--set", "arel=Off" }, input);

    EXPECT_TRUE (identical (byIndex.audio, byText.audio));
    EXPECT_FALSE (identical (byIndex.audio, otherRatio.audio)); // the choice really reaches the strip
}

TEST_F (RenderTool, PresetIsAppliedBeforeSettings)
{
    // "Crunch" sets "drive" 5 dB; a later --set wins over the preset's value.
    const auto crunch = render ({ "--preset", "Crunch" }, input);
    // The preset name is matched regardless of case, and the later --set takes drive back to 0.
    const auto crunchDryFace = render ({ "--preset", "CRUNCH", "--set", "drive=0" }, input);
    const auto plain = render ({}, input);
    // The values the test takes Crunch to set apart from drive, given one by one with no preset.
    const auto plainWithCrunchModules = render ({ "--set", "hpfbyp=0", "--set", "hpf=80", "--set", "lpfbyp=0",
                                                  "--set", "lpf=12000", "--set", "tight=14", "--set", "tightr=4",
                                                  "--set", "thr=-10", "--set", "mf=2", "--set", "mg=2" }, input);

    // Shows that the preset changes the sound at all.
    EXPECT_FALSE (identical (crunch.audio, plain.audio));
    // Preset then override must equal the same settings given directly, bit for bit.
    EXPECT_TRUE (identical (crunchDryFace.audio, plainWithCrunchModules.audio));
}

//==============================================================================
// Input and output files that are not what they seem: the renderer reads only the audio
// that is there, never blocks on a special file, leaves what it must not replace and gives
// the system's reason when writing fails.
struct FileCase
{
    // Label shown by SCOPED_TRACE and used to name the case's folder.
    const char* what;
    // Prepares the files; returns the renderer's arguments (input and output last).
    std::function<juce::StringArray (const juce::File& folder, const juce::File& input, const juce::File& output)> setUp;
    int exitCode;
    // An empty string is contained in any output, so "" passes whatever the renderer prints.
    const char* message;           // in the renderer's output ("" for none expected)
    // When not -1, out.wav must exist and hold exactly this many frames.
    int outputFrames = -1;         // frames of the rendered output; -1: no output may exist
    // For example prlimit with a file-size limit.
    juce::StringArray prefix = {}; // run behind this command
    // Runs after the standard checks, with the case's folder and output path.
    std::function<void (const juce::File& folder, const juce::File& output)> check = nullptr; // more checks
};

TEST_F (RenderTool, FilesThatAreNotWhatTheySeem)
{
    // 0.25 s at 48 kHz.
    const auto tone = sine (2, 48000.0, 0.25, 440.0, 0.4f); // 12000 frames
    // Stereo frames take 8 bytes as floats and 16 as doubles, so floats holds 96000 bytes.
    const auto floats = interleavedFloats (tone, false), doubles = interleavedFloats (tone, true);
    // Reads a file back as text, to check that a protected file still says what it did.
    const auto keep = [] (const juce::File& f) { return f.loadFileAsString(); };
    // The frame count is taken from the case labels, which expect 1000 frames.
    const auto shortTone = sine (2, 48000.0, 1000.0 / 48000.0, 440.0, 0.4f); // 1000 frames
    // Files whose header claims gigabytes run under a file-size limit: should a claim ever be
    // trusted again, the render fails at 1 MB instead of filling the disk.
    const juce::StringArray noBigFiles { "prlimit", "--fsize=1048576" };

    const std::vector<FileCase> cases = {
        { "header longer than the data", [&] (auto& d, auto&, auto& o) {
              // The header claims all 12000 frames, the file ends after 1000 of them.
              const auto f = d.getChildFile ("cut.wav");
              // Only 8000 bytes (1000 frames) of data follow a header claiming 96000 bytes, which
              // is 12000 frames at 8 bytes each.
              f.replaceWithData (rawWav (3, 2, 48000, 32, juce::MemoryBlock (floats.getData(), 1000 * 8),
                                         static_cast<juce::uint32> (floats.getSize()))
                                     .getData(),
                                 44 + 1000 * 8);
              return juce::StringArray { f.getFullPathName(), o.getFullPathName() }; },
          0, "12000 frames claimed, 1000 present", 1000 },
        { "4 KB claiming 4 GB", [&] (auto& d, auto&, auto& o) {
              const auto f = d.getChildFile ("claims.wav");
              // 4096 bytes are 512 frames; the claim of 0xfffffff0 = 4294967280 bytes is 536870910
              // frames at 8 bytes each.
              const auto block = rawWav (3, 2, 48000, 32, juce::MemoryBlock (floats.getData(), 4096), 0xfffffff0u);
              f.replaceWithData (block.getData(), block.getSize());
              return juce::StringArray { f.getFullPathName(), o.getFullPathName() }; },
          0, "536870910 frames claimed, 512 present", 512 },
        { "named pipe as input", [] (auto& d, auto&, auto& o) {
              const auto f = d.getChildFile ("pipe.wav");
              // A FIFO with no writer; a reader that opened it and waited for data would wait
              // forever.
              EXPECT_EQ (::mkfifo (f.getFullPathName().toRawUTF8(), 0600), 0);
              return juce::StringArray { f.getFullPathName(), o.getFullPathName() }; },
          1, "it is a named pipe, not a regular file" },
        { "folder as input", [] (auto& d, auto&, auto& o) {
              // A directory with a .wav name.
              d.getChildFile ("dir.wav").createDirectory();
              return juce::StringArray { d.getChildFile ("dir.wav").getFullPathName(), o.getFullPathName() }; },
          1, "it is a folder, not a regular file" },
        { "64-bit float WAV", [&] (auto& d, auto&, auto& o) {
              const auto f = d.getChildFile ("double.wav");
              // Format tag 3 with 64 bits: the same tone as 64-bit floats.
              const auto block = rawWav (3, 2, 48000, 64, doubles);
              f.replaceWithData (block.getData(), block.getSize());
              return juce::StringArray { f.getFullPathName(), o.getFullPathName() }; },
          0, "", 12000, {}, [&] (auto& d, auto& o) {
              // The same tone stored as 32-bit floats renders to the same output.
              expectSameRenderAs (o, d.getChildFile ("single.wav"), rawWav (3, 2, 48000, 32, floats));
          } },
        { "compressed WAV is named", [&] (auto& d, auto&, auto& o) {
              const auto f = d.getChildFile ("adpcm.wav");
              // Format tag 2 with 4 bits per sample; the 400 data bytes are never decoded.
              const auto block = rawWav (2, 2, 48000, 4, juce::MemoryBlock (floats.getData(), 400));
              f.replaceWithData (block.getData(), block.getSize());
              return juce::StringArray { f.getFullPathName(), o.getFullPathName() }; },
          1, "WAV with format tag 0x0002 (not PCM or float) is not supported" },
        { "AIFF with its sound before COMM claiming 2^31 frames", [&] (auto& d, auto&, auto& o) {
              const auto f = d.getChildFile ("sound-first.aiff");
              // SSND comes before COMM, and COMM claims 0x80000000 = 2147483648 frames while only
              // 1000 16-bit stereo frames follow.
              writeBytes (f, chunkedFile (true, { { "SSND", aiffSound (shortTone) }, { "COMM", aiffCommon (2, 0x80000000u, 16, 48000.0) } }));
              return juce::StringArray { f.getFullPathName(), o.getFullPathName() }; },
          0, "2147483648 frames claimed, 1000 present", 1000, noBigFiles, [&] (auto& d, auto& o) {
              // The audio is the same as in the usual order.
              expectSameRenderAs (o, d.getChildFile ("usual.aiff"),
                                  chunkedFile (true, { { "COMM", aiffCommon (2, 1000, 16, 48000.0) }, { "SSND", aiffSound (shortTone) } }));
          } },
        { "AIFF with 5000 chunks before COMM", [&] (auto& d, auto&, auto& o) {
              const auto f = d.getChildFile ("many.aiff");
              // 5000 junk chunks, 50000 bytes, come before the chunks that matter.
              auto chunks = junkChunks (5000);
              chunks.push_back ({ "COMM", aiffCommon (2, 0x80000000u, 16, 48000.0) });
              chunks.push_back ({ "SSND", aiffSound (shortTone) });
              writeBytes (f, chunkedFile (true, chunks));
              return juce::StringArray { f.getFullPathName(), o.getFullPathName() }; },
          0, "2147483648 frames claimed, 1000 present", 1000, noBigFiles },
        { "WAV with 5000 chunks before fmt", [&] (auto& d, auto&, auto& o) {
              const auto f = d.getChildFile ("many.wav");
              auto chunks = junkChunks (5000);
              chunks.push_back ({ "fmt ", wavFormat (3, 2, 48000, 32) });
              chunks.push_back ({ "data", juce::MemoryBlock (floats.getData(), 4096) });
              auto bytes = chunkedFile (false, chunks);
              // The data chunk's size field, the last 4 bytes before its 4096: 4 GB.
              const juce::uint32 claim = 0xfffffff0u;
              // 4100 bytes from the end is the data chunk's size field: 4096 data bytes + 4 size
              // bytes, with no pad since 4096 is even. It is overwritten with the 4 GB claim after
              // the file is built.
              std::memcpy (static_cast<char*> (bytes.getData()) + bytes.getSize() - 4100, &claim, 4);
              writeBytes (f, bytes);
              return juce::StringArray { f.getFullPathName(), o.getFullPathName() }; },
          0, "536870910 frames claimed, 512 present", 512, noBigFiles },
        { "WAV at 0 Hz", [&] (auto& d, auto&, auto& o) {
              const auto f = d.getChildFile ("0hz.wav");
              // 16-bit PCM stereo at 0 Hz; 4000 bytes are 1000 frames at 4 bytes each.
              writeBytes (f, chunkedFile (false, { { "fmt ", wavFormat (1, 2, 0, 16) }, { "data", juce::MemoryBlock (floats.getData(), 4000) } }));
              return juce::StringArray { f.getFullPathName(), o.getFullPathName() }; },
          1, "has an unusable sample rate of 0 Hz" },
        { "WAV at 4 GHz", [&] (auto& d, auto&, auto& o) {
              const auto f = d.getChildFile ("4ghz.wav");
              // 4000000000 still fits the unsigned 32-bit rate field.
              writeBytes (f, chunkedFile (false, { { "fmt ", wavFormat (1, 2, 4000000000u, 16) }, { "data", juce::MemoryBlock (floats.getData(), 4000) } }));
              return juce::StringArray { f.getFullPathName(), o.getFullPathName() }; },
          1, "has an unusable sample rate of 4000000000 Hz" },
        { "AIFF at 0 Hz", [&] (auto& d, auto&, auto& o) {
              const auto f = d.getChildFile ("0hz.aiff");
              // aiffCommon writes ten zero bytes for the 0 Hz rate.
              writeBytes (f, chunkedFile (true, { { "COMM", aiffCommon (2, 1000, 16, 0.0) }, { "SSND", aiffSound (shortTone) } }));
              return juce::StringArray { f.getFullPathName(), o.getFullPathName() }; },
          1, "has an unusable sample rate of 0 Hz" },
        { "AIFF at 4 GHz", [&] (auto& d, auto&, auto& o) {
              const auto f = d.getChildFile ("4ghz.aiff");
              // 4e9 is encoded with exponent 31, biased to 16414.
              writeBytes (f, chunkedFile (true, { { "COMM", aiffCommon (2, 1000, 16, 4.0e9) }, { "SSND", aiffSound (shortTone) } }));
              return juce::StringArray { f.getFullPathName(), o.getFullPathName() }; },
          1, "has an unusable sample rate of 4000000000 Hz" },
        { "RIFF size of 4", [&] (auto& d, auto&, auto& o) {
              const auto f = d.getChildFile ("riff4.wav");
              // A RIFF size of 4 covers only the "WAVE" tag, so the fmt chunk lies past the end
              // the header claims.
              writeBytes (f, chunkedFile (false, { { "fmt ", wavFormat (1, 2, 48000, 16) }, { "data", juce::MemoryBlock (floats.getData(), 4000) } }, 4u));
              return juce::StringArray { f.getFullPathName(), o.getFullPathName() }; },
          1, "its RIFF size of 4 bytes ends before its fmt chunk" },
        { "read-only output", [&] (auto&, auto& i, auto& o) {
              // An existing file the render must not replace without --overwrite.
              o.replaceWithText ("keep me");
              EXPECT_TRUE (o.setReadOnly (true));
              return juce::StringArray { i.getFullPathName(), o.getFullPathName() }; },
          2, "is read-only; pass --overwrite", -1, {}, [&] (auto&, auto& o) {
              EXPECT_EQ (keep (o), "keep me");
              o.setReadOnly (false);
              o.deleteFile();
          } },
        { "read-only output with --overwrite", [&] (auto&, auto& i, auto& o) {
              // With --overwrite the read-only file is replaced by the render of the 48000-frame
              // default input.
              o.replaceWithText ("replace me");
              EXPECT_TRUE (o.setReadOnly (true));
              return juce::StringArray { "--overwrite", i.getFullPathName(), o.getFullPathName() }; },
          0, "", 48000 },
        { "link at the output", [&] (auto& d, auto& i, auto& o) {
              // out.wav becomes a symbolic link to target.txt.
              d.getChildFile ("target.txt").replaceWithText ("keep me");
              EXPECT_TRUE (d.getChildFile ("target.txt").createSymbolicLink (o, true));
              return juce::StringArray { i.getFullPathName(), o.getFullPathName() }; },
          2, "is a symbolic link; pass --overwrite", -1, {}, [&] (auto& d, auto& o) {
              EXPECT_TRUE (o.isSymbolicLink());
              EXPECT_EQ (keep (d.getChildFile ("target.txt")), "keep me");
              // Removes the link so no link to the target is left at out.wav.
              o.deleteFile();
          } },
        { "link at the output with --overwrite", [&] (auto& d, auto& i, auto& o) {
              d.getChildFile ("target.txt").replaceWithText ("keep me");
              EXPECT_TRUE (d.getChildFile ("target.txt").createSymbolicLink (o, true));
              return juce::StringArray { "--overwrite", i.getFullPathName(), o.getFullPathName() }; },
          0, "", 48000, {}, [&] (auto& d, auto& o) {
              // The link is replaced by the render; the file it pointed to is untouched.
              EXPECT_FALSE (o.isSymbolicLink());
              EXPECT_EQ (keep (d.getChildFile ("target.txt")), "keep me");
          } },
        { "device as output", [] (auto&, auto& i, auto&) {
              // Even with --overwrite a device path is refused as an argument error.
              return juce::StringArray { "--overwrite", i.getFullPathName(), "/dev/full" }; },
          2, "\"/dev/full\" is a device, not a regular file", -1 },
        { "file size limit reached", [] (auto&, auto& i, auto& o) {
              return juce::StringArray { i.getFullPathName(), o.getFullPathName() }; },
          1, "File too large", -1, { "prlimit", "--fsize=65536" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Each case gets its own folder named after it, with spaces, dashes and slashes turned
        // into underscores: "64-bit float WAV" becomes 64_bit_float_WAV.
        const auto caseFolder = folder.getChildFile (juce::String (c.what).replaceCharacters (" -/", "___"));
        ASSERT_TRUE (caseFolder.createDirectory());
        const auto out = caseFolder.getChildFile ("out.wav");
        // The case folder is passed as the folder, so the files a case creates stay apart from
        // other cases'.
        const auto run = runRender (c.setUp (caseFolder, input, out), c.prefix);

        EXPECT_EQ (run.exitCode, c.exitCode) << run.output;
        EXPECT_TRUE (run.output.contains (c.message)) << run.output;
        // Cases with a frame count must have produced a readable WAV of that length.
        if (c.outputFrames >= 0)
        {
            const auto wav = readWav (out);
            ASSERT_TRUE (wav.has_value()) << run.output;
            EXPECT_EQ (wav->audio.getNumSamples(), c.outputFrames);
        }
        else if (! out.isSymbolicLink() && ! out.existsAsFile())
        {
            EXPECT_FALSE (out.exists());
        }
        if (c.check)
            c.check (caseFolder, out);
        // No temporary file is left behind.
        for (const auto& f : caseFolder.findChildFiles (juce::File::findFiles, false, ".*", juce::File::FollowSymlinks::no))
            ADD_FAILURE() << "left behind: " << f.getFileName();
    }
}

TEST_F (RenderTool, InputSwappedForANamedPipeNeverBlocks)
{
    // Another process swaps the input's path between a regular file and a named pipe as fast
    // as it can while the renderer starts. Whichever it finds, the renderer finishes: it
    // renders the file or refuses the pipe, and never waits for a writer that never comes.
    const auto path = folder.getChildFile ("swapped.wav");
    // The two files whose hard links are swapped in at path.
    const auto regular = folder.getChildFile ("regular.wav"), pipe = folder.getChildFile ("pipe.wav");
    // 0.05 s at 48 kHz is 2400 frames, the length every successful run must produce.
    writeWav (regular, sine (2, 48000.0, 0.05, 440.0, 0.3f), 48000.0);
    // The pipe has no writer, so a renderer that opened it for reading and waited would never
    // finish.
    ASSERT_EQ (::mkfifo (pipe.getFullPathName().toRawUTF8(), 0600), 0);
    // path starts as a copy of the regular file, before the swapper begins.
    ASSERT_TRUE (regular.copyFileTo (path));

    std::atomic<bool> stop { false };
    std::thread swapper ([&] {
        // Each new link is made under this staging name first.
        const auto staged = folder.getChildFile ("staged").getFullPathName();
        for (bool toPipe = true; ! stop.load(); toPipe = ! toPipe)
        {
            // A new link to either file, renamed over the path: the path never goes missing.
            const auto& source = toPipe ? pipe : regular;
            // rename replaces path in one step, so path always exists. If link fails, for instance
            // because staged is still there, this round is skipped.
            if (::link (source.getFullPathName().toRawUTF8(), staged.toRawUTF8()) == 0)
                ::rename (staged.toRawUTF8(), path.getFullPathName().toRawUTF8());
        }
    });

    // Counts runs that rendered and runs that refused the pipe.
    int rendered = 0, refused = 0;
    for (int run = 0; run < 20; ++run)
    {
        // Each run starts with no output, so a rendered file is always the current run's.
        output.deleteFile();
        const auto result = runRender ({ path.getFullPathName(), output.getFullPathName() });
        if (result.exitCode == 0)
        {
            ++rendered;
            const auto wav = readWav (output);
            ASSERT_TRUE (wav.has_value());
            // A successful run must have read the whole regular file.
            EXPECT_EQ (wav->audio.getNumSamples(), 2400);
        }
        else
        {
            ++refused;
            // A refusal must be the named-pipe error with exit code 1, never another failure.
            EXPECT_EQ (result.exitCode, 1) << result.output;
            EXPECT_TRUE (result.output.contains ("it is a named pipe, not a regular file")) << result.output;
        }
    }
    // The swapper stops and is joined before the test ends and TearDown deletes the folder.
    stop = true;
    swapper.join();
    EXPECT_EQ (rendered + refused, 20);
}

TEST_F (RenderTool, FullDiskGivesTheSystemsReasonAndLeavesNoFile)
{
    // A 64 KB filesystem, when this machine lets us mount one (root in most CI containers).
    const auto small = folder.getChildFile ("small");
    ASSERT_TRUE (small.createDirectory());
    // A 64 KB tmpfs mounted on the small folder; mount's error output is discarded.
    const auto mountCommand = "mount -t tmpfs -o size=64k corvane-test \"" + small.getFullPathName() + "\" 2>/dev/null";
    // Without permission to mount, the test is skipped instead of failing.
    if (std::system (mountCommand.toRawUTF8()) != 0)
        GTEST_SKIP() << "cannot mount a small tmpfs here; the file-size limit case covers the write error";

    // The default input renders to far more than 64 KB, so the write must run out of space.
    const auto run = runRender ({ input.getFullPathName(), small.getChildFile ("out.wav").getFullPathName() });
    EXPECT_EQ (run.exitCode, 1) << run.output;
    EXPECT_TRUE (run.output.contains ("No space left on device")) << run.output;
    // No partial file may remain on the small filesystem.
    EXPECT_TRUE (small.findChildFiles (juce::File::findFiles, false, "*", juce::File::FollowSymlinks::no).isEmpty());
    // Unmounted before TearDown removes the folder.
    EXPECT_EQ (std::system (("umount \"" + small.getFullPathName() + "\"").toRawUTF8()), 0);
}

TEST (RenderToolUsage, HelpDescribesTheFormatAndExitCodes)
{
    // --help must succeed without any input or output paths.
    const auto run = runRender ({ "--help" });
    EXPECT_EQ (run.exitCode, 0);
    // Each of these terms must appear somewhere in the help text; the failing one is printed.
    for (const auto* text : { "--preset", "--set ID=VALUE", "--block", "--rate", "--demo", "32-bit float", "latency" })
        EXPECT_TRUE (run.output.contains (text)) << text;
}

} // namespace
