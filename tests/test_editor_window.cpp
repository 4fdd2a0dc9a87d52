// The built VST3 and LV2 open their window in corvane-host on a private X server while
// audio plays, as they would in a DAW: opened, shown, resized and closed many times, with
// the audio thread watched for allocations and locks, and pictured by the snapshot command.

#include "support/VirtualDisplay.h"
#include "support/TestNames.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_gui_basics/juce_gui_basics.h>
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>

namespace
{

using corvane::test::VirtualDisplay;

constexpr const char* kLv2Uri = "https://veskwood.audio/plugins/corvane";

/** corvane-host's tab-separated report: first field -> the fields after it. */
struct WindowReport
{
    int exitCode = -1;
    juce::String text;
    std::map<juce::String, juce::StringArray> lines;

    juce::String field (const juce::String& key, int index = 0) const
    {
        const auto it = lines.find (key);
        return it != lines.end() ? it->second[index] : juce::String();
    }

    /** Ran to its end and passed. JUCE reports a child killed by a signal as exit code 0, so
        the final "result" line is what shows that the host did not crash on the way. */
    bool completed() const { return exitCode == 0 && field ("result") == "ok"; }

    /** The number after "name=" among a line's fields. */
    double value (const juce::String& key, const juce::String& name) const
    {
        const auto it = lines.find (key);
        if (it != lines.end())
            for (const auto& f : it->second)
                if (f.startsWith (name + "="))
                    return f.fromFirstOccurrenceOf ("=", false, false).getDoubleValue();
        return -1.0;
    }
};

/** Two seconds of a 220 Hz tone at 0.3 peak: unlike the demo phrase, which has pauses, it
    keeps every phase of a window run audible however short the phase is. */
juce::File writeSteadyTone (const juce::File& folder)
{
    const auto file = folder.getChildFile ("steady-tone.wav");
    constexpr double rate = 48000.0;
    juce::AudioBuffer<float> tone (2, static_cast<int> (2.0 * rate));
    for (int i = 0; i < tone.getNumSamples(); ++i)
    {
        const auto x = 0.3f * static_cast<float> (std::sin (juce::MathConstants<double>::twoPi * 220.0 * i / rate));
        tone.setSample (0, i, x);
        tone.setSample (1, i, x);
    }
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (file.createOutputStream().release(), rate, 2, 32, {}, 0));
    if (writer == nullptr || ! writer->writeFromAudioSampleBuffer (tone, 0, tone.getNumSamples()))
        return {};
    return file;
}

/** Runs corvane-host with DISPLAY (empty: none) and HOME set for it alone. */
WindowReport runHost (const juce::String& display, const juce::File& home, const juce::StringArray& args)
{
    juce::StringArray command { "/usr/bin/env", display.isEmpty() ? "-u" : "DISPLAY=" + display };
    if (display.isEmpty())
        command.add ("DISPLAY");
    command.add ("HOME=" + home.getFullPathName());
    command.add (CORVANE_HOST_EXE);
    command.addArray (args);

    WindowReport report;
    juce::ChildProcess child;
    if (! child.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return report;
    report.text = child.readAllProcessOutput();
    child.waitForProcessToFinish (300000);
    report.exitCode = static_cast<int> (child.getExitCode());

    for (const auto& line : juce::StringArray::fromLines (report.text))
    {
        auto fields = juce::StringArray::fromTokens (line, "\t", "");
        if (fields.size() < 2)
            continue;
        auto key = fields[0];
        fields.remove (0);
        if (key == "rt")
        {
            key << "\t" << fields[0];
            fields.remove (0);
        }
        report.lines[key] = fields;
    }
    return report;
}

juce::StringArray locationOf (const juce::String& format)
{
    if (format == "VST3")
        return { "--vst3", CORVANE_VST3_BUNDLE };
    return { "--lv2", CORVANE_LV2_BUNDLE_DIR, "--uri", kLv2Uri };
}

class EditorWindow : public ::testing::TestWithParam<const char*>
{
protected:
    void SetUp() override
    {
        if (! VirtualDisplay::installed())
            GTEST_SKIP() << "Xvfb is not installed (scripts/install-deps.sh installs it)";
        ASSERT_TRUE (display.available()) << "Xvfb did not start";
        ASSERT_TRUE (home.createDirectory());
    }

    void TearDown() override { home.deleteRecursively(); }

    WindowReport host (const juce::String& command, const juce::StringArray& options = {})
    {
        auto args = locationOf (GetParam());
        args.insert (0, command);
        args.addArray (options);
        return runHost (display.name(), home, args);
    }

    VirtualDisplay display;
    // A private home: the window keeps its scale in a file below it.
    juce::File home = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("home", "");
};

TEST_P (EditorWindow, OpensResizesAndClosesTwentyTimesWhileAudioPlays)
{
    const auto tone = writeSteadyTone (home);
    ASSERT_TRUE (tone.existsAsFile());
    const auto report = host ("editor-cycle", { "--cycles", "20", "--wav", tone.getFullPathName() });
    ASSERT_TRUE (report.completed()) << report.text;
    EXPECT_EQ (report.value ("cycle", "opened"), 20.0) << report.text;

    for (const auto* phase : { "rt\tclosed", "rt\tcycling", "rt\topen", "rt\tafter" })
    {
        SCOPED_TRACE (phase);
        EXPECT_GT (report.value (phase, "blocks"), 20.0) << report.text;
        EXPECT_EQ (report.value (phase, "finite"), 1.0);
        EXPECT_GT (report.value (phase, "peak"), 0.01);
    }
}

TEST_P (EditorWindow, AudioThreadDoesNoMoreWithTheWindowOpenThanClosed)
{
    const auto report = host ("editor-cycle", { "--cycles", "8" });
    ASSERT_TRUE (report.completed()) << report.text;

    // The host's side of the format (JUCE's VST3 and LV2 hosting) allocates or locks a few
    // times on every block of its own; that shows with the window closed as the fewest per
    // block. Opening, showing, resizing and closing the plug-in's window must add nothing:
    // every block then does exactly that much and no more.
    const auto steady = report.value ("rt\tclosed", "fewest");
    ASSERT_GE (steady, 0.0) << report.text;

    for (const auto* phase : { "rt\tcycling", "rt\topen", "rt\tafter" })
    {
        SCOPED_TRACE (phase);
        EXPECT_EQ (report.value (phase, "worst"), steady) << report.text;
        EXPECT_EQ (report.value (phase, "violations"), steady * report.value (phase, "blocks")) << report.text;
    }
}

TEST_P (EditorWindow, SnapshotWritesThePictureOfTheWindowAtItsSize)
{
    const auto png = home.getChildFile ("window.png");
    const auto report = host ("snapshot", { "--out", png.getFullPathName(), "--seconds", "1" });
    ASSERT_TRUE (report.completed()) << report.text;

    const auto image = juce::ImageFileFormat::loadFrom (png);
    ASSERT_TRUE (image.isValid());
    EXPECT_EQ (image.getWidth(), report.field ("window", 0).getIntValue());
    EXPECT_EQ (image.getHeight(), report.field ("window", 1).getIntValue());

    // A real window, not a blank surface: count distinct colours on a coarse grid.
    std::set<juce::uint32> colours;
    for (int y = 0; y < image.getHeight(); y += 7)
        for (int x = 0; x < image.getWidth(); x += 7)
            colours.insert (image.getPixelAt (x, y).getARGB());
    EXPECT_GT (colours.size(), 8u);
}

TEST_P (EditorWindow, SnapshotRefusesUnknownSettingsBeforeOpeningAWindow)
{
    const auto png = home.getChildFile ("never.png");
    for (const auto& options : { juce::StringArray { "--set", "nosuch=1" }, juce::StringArray { "--set", "thr=5" },
                                 juce::StringArray { "--set", "ratio=7" }, juce::StringArray { "--preset", "Loud" } })
    {
        auto args = options;
        args.addArray ({ "--out", png.getFullPathName() });
        const auto report = host ("snapshot", args);
        EXPECT_EQ (report.exitCode, 2) << options.joinIntoString (" ") << "\n" << report.text;
        EXPECT_FALSE (png.exists());
    }
}

TEST_P (EditorWindow, ScopeStripMovesWhileAudioPlays)
{
    const auto report = host ("editor-cycle", { "--cycles", "1" });
    ASSERT_TRUE (report.completed()) << report.text;
    EXPECT_EQ (report.field ("window", 0), "884");
    EXPECT_EQ (report.field ("window", 1), "859");

    // Pictures of the open window over 1.5 s with the demo phrase playing: the rows that
    // changed, in runs. The 230-pixel scope strip at the bottom must be among them over
    // most of its height (the Tight knob's level marker moves too).
    const auto height = static_cast<int> (report.value ("motion", "height"));
    const auto rows = report.field ("motion", 2).fromFirstOccurrenceOf ("rows=", false, false);
    int stripRows = 0;
    for (const auto& run : juce::StringArray::fromTokens (rows, ",", ""))
    {
        const auto first = run.upToFirstOccurrenceOf ("-", false, false).getIntValue();
        const auto last = run.fromFirstOccurrenceOf ("-", false, false).getIntValue();
        stripRows += juce::jmax (0, last - juce::jmax (first, height - 230) + 1);
    }
    EXPECT_GT (stripRows, 100) << report.text;
}

TEST_P (EditorWindow, OpensAtTheStoredWindowSize)
{
    const auto scaleFile = home.getChildFile (".config/Application Support/Veskwood Audio/window-size.txt");
    const struct { const char* stored; const char* width; const char* height; } cases[] = {
        { nullptr, "884", "859" }, { "85", "751", "734" }, { "75", "663", "651" }, { "100", "884", "859" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.stored != nullptr ? c.stored : "no file");
        if (c.stored != nullptr)
        {
            ASSERT_TRUE (scaleFile.getParentDirectory().createDirectory() && scaleFile.replaceWithText (c.stored));
        }

        const auto report = host ("snapshot", { "--out", home.getChildFile ("w.png").getFullPathName(), "--seconds", "0.3" });
        ASSERT_TRUE (report.completed()) << report.text;
        EXPECT_EQ (report.field ("window", 0), c.width);
        EXPECT_EQ (report.field ("window", 1), c.height);
    }
}

INSTANTIATE_TEST_SUITE_P (Formats, EditorWindow, ::testing::Values ("VST3", "LV2"), corvane::test::TextName {});

TEST (EditorWindowTool, SnapshotWithoutADisplayFailsWithAReason)
{
    const auto home = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("no-display-home");
    const auto png = home.getChildFile ("x.png");
    const auto report = runHost ({}, home, { "snapshot", "--vst3", CORVANE_VST3_BUNDLE, "--out", png.getFullPathName() });
    EXPECT_EQ (report.exitCode, 1) << report.text;
    EXPECT_TRUE (report.text.contains ("display")) << report.text;
    EXPECT_FALSE (png.exists());
}

TEST (EditorWindowTool, WindowOptionsNeedValues)
{
    const auto home = juce::File::getSpecialLocation (juce::File::tempDirectory);
    for (const auto& options : { juce::StringArray { "--seconds", "0" }, juce::StringArray { "--cycles", "2.5" },
                                 juce::StringArray { "--set", "thr" }, juce::StringArray { "--out" } })
    {
        auto args = juce::StringArray { "editor-cycle", "--vst3", CORVANE_VST3_BUNDLE };
        args.addArray (options);
        EXPECT_EQ (runHost ({}, home, args).exitCode, 2) << options.joinIntoString (" ");
    }
    EXPECT_EQ (runHost ({}, home, { "snapshot", "--vst3", CORVANE_VST3_BUNDLE }).exitCode, 2);
}

} // namespace
