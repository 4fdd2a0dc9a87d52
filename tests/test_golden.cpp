// Every factory preset rendered on the demo phrase through corvane-render, compared
// with stored references, so a refactor or optimisation that changes the sound is caught.
//
// References: tests/data/golden/<preset>.wav holds a 0.25 s stereo excerpt from the
// busiest part of the phrase (sample-exact comparison at 2e-4), <preset>.env holds the
// level of every 10 ms of the whole render per channel (compared at 0.05 dB).
// Regenerate after an intended change of sound with CORVANE_UPDATE_GOLDEN=1.

#include "shell/ParameterTable.h"
#include "support/TestNames.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_core/juce_core.h>
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

namespace
{
// The excerpt covers samples 96000 to 108000, so the render must be longer than 108000 samples,
// which the test asserts before copying.
constexpr int kExcerptStart = 96000; // 2 s into the phrase at 48 kHz
constexpr int kExcerptLength = 12000;
constexpr int kEnvelopeBlock = 480;  // 10 ms
constexpr float kSampleTolerance = 2.0e-4f;
constexpr double kEnvelopeToleranceDb = 0.05;

juce::File goldenFolder()
{
    return juce::File (CORVANE_TEST_DATA_DIR).getChildFile ("golden");
}

// Only the exact value 1 switches to writing references; any other value, or an unset variable,
// compares instead.
bool updating()
{
    return juce::SystemStats::getEnvironmentVariable ("CORVANE_UPDATE_GOLDEN", {}) == "1";
}

// Returns an empty buffer when the file can't be opened as WAV, which the callers' channel-count
// asserts then catch; the reader takes ownership of the stream.
juce::AudioBuffer<float> readWav (const juce::File& file, double* sampleRate = nullptr)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
    if (reader == nullptr)
        return {};
    if (sampleRate != nullptr)
        *sampleRate = reader->sampleRate;
    juce::AudioBuffer<float> audio (static_cast<int> (reader->numChannels), static_cast<int> (reader->lengthInSamples));
    reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
    return audio;
}

// The file is deleted first because a JUCE file output stream writes after any existing content,
// so an old reference would otherwise remain in front of the new one.
void writeWav (const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRate)
{
    file.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (file.createOutputStream().release(), sampleRate,
                             static_cast<unsigned> (audio.getNumChannels()), 32, {}, 0));
    ASSERT_NE (writer, nullptr);
    writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
}

/** RMS in dB of every 10 ms block, one line per block, channels separated by a space. */
juce::StringArray envelopeOf (const juce::AudioBuffer<float>& audio)
{
    juce::StringArray lines;
    // Only whole blocks count: 1000 samples give blocks at 0 and 480, and the last 40 samples are
    // dropped.
    for (int pos = 0; pos + kEnvelopeBlock <= audio.getNumSamples(); pos += kEnvelopeBlock)
    {
        juce::String line;
        for (int c = 0; c < audio.getNumChannels(); ++c)
        {
            const float rms = audio.getRMSLevel (c, pos, kEnvelopeBlock);
            // The 1e-9 floor keeps a silent block finite at about -180 dB, and four decimals
            // resolve 0.0001 dB, far finer than the 0.05 dB tolerance.
            line << (c > 0 ? " " : "") << juce::String (20.0 * std::log10 (rms + 1.0e-9), 4);
        }
        lines.add (line);
    }
    return lines;
}

// Runs the renderer in its own process on the demo for one preset and reads back the WAV it wrote;
// a failed start gives an empty buffer, and a non-zero exit fails the test with the process output
// attached.
juce::AudioBuffer<float> render (const juce::String& preset, const juce::File& output)
{
    juce::ChildProcess child;
    if (! child.start (juce::StringArray { CORVANE_RENDER_EXE, "--preset", preset, "--demo", output.getFullPathName() }))
        return {};
    const auto text = child.readAllProcessOutput();
    child.waitForProcessToFinish (120000);
    EXPECT_EQ (child.getExitCode(), 0u) << text;
    return readWav (output);
}

class Golden : public ::testing::TestWithParam<const char*>
{
};
} // namespace

TEST_P (Golden, PresetRenderOfTheDemoMatchesItsReference)
{
    const juce::String preset (GetParam());
    // The reference name is the preset name with spaces turned to dashes and lower-cased, so "Big
    // Room" would map to big-room.wav and big-room.env.
    const auto name = preset.replaceCharacter (' ', '-').toLowerCase();
    const juce::TemporaryFile temp (".wav");
    const auto audio = render (preset, temp.getFile());
    ASSERT_EQ (audio.getNumChannels(), 2);
    ASSERT_GT (audio.getNumSamples(), kExcerptStart + kExcerptLength);

    // Sanity of the whole render: finite, no denormals, a plausible level.
    float peak = 0.0f;
    for (int c = 0; c < audio.getNumChannels(); ++c)
        for (int i = 0; i < audio.getNumSamples(); ++i)
        {
            const float x = audio.getSample (c, i);
            ASSERT_TRUE (std::isfinite (x)) << c << " " << i;
            // Any non-zero sample smaller in magnitude than FLT_MIN is subnormal; the test stops
            // at the first one.
            ASSERT_TRUE (x == 0.0f || std::abs (x) >= FLT_MIN) << "denormal at " << c << " " << i;
            peak = std::max (peak, std::abs (x));
        }
    // The overall RMS is taken from the left channel only.
    const float rmsDb = 20.0f * std::log10 (audio.getRMSLevel (0, 0, audio.getNumSamples()));
    EXPECT_GT (20.0f * std::log10 (peak), -12.0f) << preset;
    EXPECT_LT (20.0f * std::log10 (peak), 6.0f) << preset;
    EXPECT_GT (rmsDb, -40.0f) << preset;
    EXPECT_LT (rmsDb, -6.0f) << preset;

    juce::AudioBuffer<float> excerpt (2, kExcerptLength);
    for (int c = 0; c < 2; ++c)
        excerpt.copyFrom (c, 0, audio, c, kExcerptStart, kExcerptLength);
    const auto envelope = envelopeOf (audio);
    const auto wavFile = goldenFolder().getChildFile (name + ".wav");
    const auto envFile = goldenFolder().getChildFile (name + ".env");

    // In update mode the fresh excerpt and envelope replace the references and the test is
    // skipped, so nothing is compared in that run.
    if (updating())
    {
        goldenFolder().createDirectory();
        writeWav (wavFile, excerpt, 48000.0);
        envFile.replaceWithText (envelope.joinIntoString ("\n") + "\n");
        GTEST_SKIP() << "references written for " << preset;
    }

    double rate = 0.0;
    const auto reference = readWav (wavFile, &rate);
    ASSERT_EQ (reference.getNumChannels(), 2) << wavFile.getFullPathName();
    ASSERT_EQ (reference.getNumSamples(), kExcerptLength);
    float worst = 0.0f;
    // Only the sample index of the worst difference is kept, not its channel.
    int worstAt = 0;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < kExcerptLength; ++i)
        {
            const float d = std::abs (excerpt.getSample (c, i) - reference.getSample (c, i));
            if (d > worst)
            {
                worst = d;
                worstAt = i;
            }
        }
    EXPECT_LE (worst, kSampleTolerance) << preset << ": largest difference at excerpt sample " << worstAt;

    juce::StringArray expected;
    expected.addLines (envFile.loadFileAsString());
    // Drops the empty line left by the trailing newline written in update mode, so the line count
    // equals the block count.
    expected.removeEmptyStrings();
    // A render whose number of whole 10 ms blocks changed fails here, before any level is
    // compared.
    ASSERT_EQ (expected.size(), envelope.size()) << envFile.getFullPathName();
    double worstDb = 0.0;
    int worstBlock = 0;
    for (int b = 0; b < envelope.size(); ++b)
    {
        const auto now = juce::StringArray::fromTokens (envelope[b], " ", "");
        const auto was = juce::StringArray::fromTokens (expected[b], " ", "");
        for (int c = 0; c < now.size(); ++c)
        {
            const double a = now[c].getDoubleValue(), e = was[c].getDoubleValue();
            // Blocks where both values sit below -120 dB count as silence, so wobble of the 1e-9
            // floor near -180 dB can't fail the run.
            if (a < -120.0 && e < -120.0)
                continue; // both silent
            if (std::abs (a - e) > worstDb)
            {
                worstDb = std::abs (a - e);
                worstBlock = b;
            }
        }
    }
    EXPECT_LE (worstDb, kEnvelopeToleranceDb) << preset << ": largest level change in 10 ms block " << worstBlock;
}

INSTANTIATE_TEST_SUITE_P (FactoryPresets, Golden,
                          // Every name of "preset" after "-" (none).
                          ::testing::ValuesIn (vesk::kPresetNames.begin() + 1, vesk::kPresetNames.end()),
                          corvane::test::TextName {});
