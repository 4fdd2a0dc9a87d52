// corvane-render, run as a real child process: argument and file errors, what a
// render produces, and that --set reaches the processor in the parameter's units.

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_core/juce_core.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <optional>
#include <vector>

#include <unistd.h>

namespace
{

struct ToolRun
{
    int exitCode = -1;
    juce::String output; // stdout and stderr together
};

ToolRun runRender (const juce::StringArray& args)
{
    juce::StringArray command { CORVANE_RENDER_EXE };
    command.addArray (args);

    juce::ChildProcess child;
    if (! child.start (command))
        return {};
    ToolRun run;
    run.output = child.readAllProcessOutput();
    child.waitForProcessToFinish (60000);
    run.exitCode = static_cast<int> (child.getExitCode());
    return run;
}

struct Wav
{
    juce::AudioBuffer<float> audio;
    double sampleRate = 0.0;
    int bitsPerSample = 0;
};

std::optional<Wav> readWav (const juce::File& file)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
    if (reader == nullptr)
        return std::nullopt;

    Wav result;
    result.sampleRate = reader->sampleRate;
    result.bitsPerSample = static_cast<int> (reader->bitsPerSample);
    result.audio.setSize (static_cast<int> (reader->numChannels), static_cast<int> (reader->lengthInSamples));
    reader->read (&result.audio, 0, result.audio.getNumSamples(), 0, true, true);
    return result;
}

void writeWav (const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRate)
{
    file.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (
        file.createOutputStream().release(), sampleRate, static_cast<unsigned int> (audio.getNumChannels()), 32, {}, 0));
    ASSERT_NE (writer, nullptr);
    writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
}

juce::AudioBuffer<float> sine (int channels, double sampleRate, double seconds, double freq, float amplitude)
{
    juce::AudioBuffer<float> audio (channels, static_cast<int> (seconds * sampleRate));
    for (int i = 0; i < audio.getNumSamples(); ++i)
    {
        const auto x = amplitude * static_cast<float> (std::sin (juce::MathConstants<double>::twoPi * freq * i / sampleRate));
        for (int ch = 0; ch < channels; ++ch)
            audio.setSample (ch, i, x);
    }
    return audio;
}

double rmsDb (const juce::AudioBuffer<float>& audio, int start, int length)
{
    if (length <= 0 || start < 0 || start + length > audio.getNumSamples() || audio.getNumChannels() == 0)
        return -999.0;
    double sum = 0.0;
    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
        for (int i = start; i < start + length; ++i)
            sum += double (audio.getSample (ch, i)) * audio.getSample (ch, i);
    return 10.0 * std::log10 (sum / (double (length) * audio.getNumChannels()) + 1.0e-30);
}

bool allFinite (const juce::AudioBuffer<float>& audio)
{
    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
        for (int i = 0; i < audio.getNumSamples(); ++i)
            if (! std::isfinite (audio.getSample (ch, i)))
                return false;
    return true;
}

bool identical (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return false;
    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        if (std::memcmp (a.getReadPointer (ch), b.getReadPointer (ch), sizeof (float) * (size_t) a.getNumSamples()) != 0)
            return false;
    return true;
}

class RenderTool : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = juce::File::createTempFile ("corvane-render-test");
        ASSERT_TRUE (folder.createDirectory());
        input = folder.getChildFile ("in.wav");
        output = folder.getChildFile ("out.wav");
        writeWav (input, sine (2, 48000.0, 1.0, 1000.0, 0.5f), 48000.0);
    }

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

    Wav render (juce::StringArray args, const juce::File& source)
    {
        args.add (source.getFullPathName());
        args.add (output.getFullPathName());
        const auto run = runRender (args);
        EXPECT_EQ (run.exitCode, 0) << run.output;
        auto result = readWav (output);
        EXPECT_TRUE (result.has_value());
        return result ? std::move (*result) : Wav {};
    }

    juce::File folder, input, output;
};

//==============================================================================
struct ErrorCase
{
    const char* what;
    std::function<juce::StringArray (const juce::File& folder, const juce::File& input, const juce::File& output)> args;
    int exitCode;
    const char* message;
};

TEST_F (RenderTool, RefusesBadArgumentsAndFilesWithAClearMessageAndNoOutput)
{
    const std::vector<ErrorCase> cases = {
        { "missing input", [] (auto& d, auto&, auto& o) { return juce::StringArray { d.getChildFile ("nope.wav").getFullPathName(), o.getFullPathName() }; }, 1, "cannot read" },
        { "not audio", [] (auto& d, auto&, auto& o) {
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
              const auto f = d.getChildFile ("three.wav");
              writeWav (f, sine (3, 48000.0, 0.1, 1000.0, 0.5f), 48000.0);
              return juce::StringArray { f.getFullPathName(), o.getFullPathName() }; }, 1, "3 channels" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto run = runRender (c.args (folder, input, output));
        EXPECT_EQ (run.exitCode, c.exitCode) << run.output;
        EXPECT_TRUE (run.output.contains (c.message)) << run.output;
        EXPECT_FALSE (output.exists());
        EXPECT_TRUE (strayFiles ({ "in.wav", "text.wav", "three.wav" }).isEmpty())
            << strayFiles ({ "in.wav", "text.wav", "three.wav" }).joinIntoString (", ").toStdString();
    }
    EXPECT_FALSE (juce::File ("/proc/corvane-out.wav").exists());
}

TEST_F (RenderTool, NeverWritesOverItsInputDirectlyOrThroughLinks)
{
    juce::MemoryBlock original;
    ASSERT_TRUE (input.loadFileAsData (original));

    const auto symlink = folder.getChildFile ("link.wav");
    ASSERT_TRUE (input.createSymbolicLink (symlink, true));
    const auto hardlink = folder.getChildFile ("hard.wav");
    ASSERT_EQ (::link (input.getFullPathName().toRawUTF8(), hardlink.getFullPathName().toRawUTF8()), 0);
    const auto dotted = folder.getChildFile ("sub").getFullPathName() + "/../in.wav";
    ASSERT_TRUE (folder.getChildFile ("sub").createDirectory());

    for (const auto& target : { input.getFullPathName(), symlink.getFullPathName(), hardlink.getFullPathName(), dotted })
    {
        SCOPED_TRACE (target);
        const auto run = runRender ({ "--set", "out=12", input.getFullPathName(), target });
        EXPECT_EQ (run.exitCode, 2) << run.output;
        EXPECT_TRUE (run.output.contains ("is the input file")) << run.output;

        juce::MemoryBlock now;
        ASSERT_TRUE (input.loadFileAsData (now));
        EXPECT_TRUE (now == original);
        EXPECT_TRUE (symlink.isSymbolicLink());
    }
}

TEST_F (RenderTool, DemoIsAStereoDiGuitarPhraseAtTheRequestedRate)
{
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
        EXPECT_EQ (wav->audio.getNumSamples(), static_cast<int> (std::lround (12.0 * rate)));
        EXPECT_TRUE (allFinite (wav->audio));

        // Default settings are transparent: the phrase keeps its -6 dBFS peak, and it has
        // pauses (quiet stretches) as well as notes.
        EXPECT_NEAR (juce::Decibels::gainToDecibels (wav->audio.getMagnitude (0, wav->audio.getNumSamples())), -6.0, 0.5);
        const int second = static_cast<int> (rate);
        EXPECT_GT (rmsDb (wav->audio, second, second), -40.0);
        EXPECT_LT (rmsDb (wav->audio, static_cast<int> (8.0 * rate), static_cast<int> (0.1 * rate)), -60.0);

        for (int i = 0; i < wav->audio.getNumSamples(); i += 97)
            ASSERT_EQ (wav->audio.getSample (0, i), wav->audio.getSample (1, i));
    }
}

TEST_F (RenderTool, DemoRendersAreDeterministic)
{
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
    const struct { int channels; double rate; double seconds; } cases[] = { { 1, 44100.0, 0.5 }, { 2, 96000.0, 0.3 }, { 1, 22050.0, 0.0 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.channels) + " ch at " + juce::String (c.rate));
        const auto source = folder.getChildFile ("source.wav");
        const auto audio = sine (c.channels, c.rate, c.seconds, 440.0, 0.3f);
        writeWav (source, audio, c.rate);

        // "drive" adds latency: the output must still start with the input's first sample.
        const auto wav = render ({ "--set", "drive=3", "--block", "100" }, source);
        EXPECT_EQ (wav.audio.getNumChannels(), c.channels);
        EXPECT_EQ (wav.sampleRate, c.rate);
        EXPECT_EQ (wav.audio.getNumSamples(), audio.getNumSamples());
        EXPECT_TRUE (allFinite (wav.audio));
    }
}

TEST_F (RenderTool, OutputIsAlignedWithTheInputDespiteLatency)
{
    // A click well inside the file: with "drive" on, the strip delays by its oversampling
    // latency, which the renderer removes.
    juce::AudioBuffer<float> click (1, 24000);
    click.clear();
    click.setSample (0, 12000, 0.5f);
    const auto source = folder.getChildFile ("click.wav");
    writeWav (source, click, 48000.0);

    for (const auto* drive : { "drive=0", "drive=6" })
    {
        SCOPED_TRACE (drive);
        const auto wav = render ({ "--set", drive }, source);
        ASSERT_EQ (wav.audio.getNumSamples(), click.getNumSamples());

        int loudest = 0;
        for (int i = 0; i < wav.audio.getNumSamples(); ++i)
            if (std::abs (wav.audio.getSample (0, i)) > std::abs (wav.audio.getSample (0, loudest)))
                loudest = i;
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
    writeWav (source, sine (1, 48000.0, 2.0, 1000.0, 0.5f), 48000.0);

    const juce::StringArray common { "--set", "amakeup=Off", "--set", "att=0.1" };
    auto withThreshold = [&] (const char* thr)
    {
        auto args = common;
        args.addArray ({ "--set", thr });
        const auto wav = render (args, source);
        return rmsDb (wav.audio, 48000, 48000);
    };

    const auto open = withThreshold ("thr=0");
    const auto compressed = withThreshold ("thr=-30");
    const double level = 20.0 * std::log10 (0.5) - 0.04;
    const double expected = 0.75 * (level - -30.0);

    EXPECT_NEAR (open, 20.0 * std::log10 (0.5 / std::sqrt (2.0)), 0.05);
    EXPECT_NEAR (open - compressed, expected, 1.0);
}

TEST_F (RenderTool, ChoicesByIndexAndByTextGiveTheSameOutput)
{
    const auto byIndex = render ({ "--set", "thr=-24", "--set", "ratio=2", "--set", "lf=1", "--set", "lg=6",
                                   "--set", "hshape=1", "--set", "hg=-6", "--set", "arel=0" }, input);
    const auto byText = render ({ "--set", "thr=-24", "--set", "ratio=12", "--set", "lf=200 Hz", "--set", "lg=6",
                                  "--set", "hshape=bell", "--set", "hg=-6", "--set", "arel=OFF" }, input);
    const auto otherRatio = render ({ "--set", "thr=-24", "--set", "ratio=4", "--set", "lf=200Hz", "--set", "lg=6",
                                      "--set", "hshape=Bell", "--set", "hg=-6", "--set", "arel=Off" }, input);

    EXPECT_TRUE (identical (byIndex.audio, byText.audio));
    EXPECT_FALSE (identical (byIndex.audio, otherRatio.audio)); // the choice really reaches the strip
}

TEST_F (RenderTool, PresetIsAppliedBeforeSettings)
{
    // "Crunch" sets "drive" 5 dB; a later --set wins over the preset's value.
    const auto crunch = render ({ "--preset", "Crunch" }, input);
    const auto crunchDryFace = render ({ "--preset", "CRUNCH", "--set", "drive=0" }, input);
    const auto plain = render ({}, input);
    const auto plainWithCrunchModules = render ({ "--set", "hpfbyp=0", "--set", "hpf=80", "--set", "lpfbyp=0",
                                                  "--set", "lpf=12000", "--set", "tight=14", "--set", "tightr=4",
                                                  "--set", "thr=-10", "--set", "mf=2", "--set", "mg=2" }, input);

    EXPECT_FALSE (identical (crunch.audio, plain.audio));
    EXPECT_TRUE (identical (crunchDryFace.audio, plainWithCrunchModules.audio));
}

TEST (RenderToolUsage, HelpDescribesTheFormatAndExitCodes)
{
    const auto run = runRender ({ "--help" });
    EXPECT_EQ (run.exitCode, 0);
    for (const auto* text : { "--preset", "--set ID=VALUE", "--block", "--rate", "--demo", "32-bit float", "latency" })
        EXPECT_TRUE (run.output.contains (text)) << text;
}

} // namespace
