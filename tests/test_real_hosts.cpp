// The built VST3 and LV2 bundles, loaded by corvane-host through JUCE's hosting
// classes exactly as a DAW loads them: parameters, processing, latency, state.

#include "shell/ParameterTable.h"
#include "support/TestNames.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace
{

struct ExpectedParameter
{
    const char* id;
    const char* name;
    float start, end, skew;
    float defaultValue;           // plain value; a choice's index
    const char* defaultChoice;    // nullptr for a float parameter
};

// The parameters in host order as the plug-in declares them, with the ranges that define their
// normalisation: the built bundles must show a host exactly these. (test_parameters.cpp checks the
// declaration itself against an independent table.)
std::vector<ExpectedParameter> declaredParameters()
{
    std::vector<ExpectedParameter> list;
    for (const auto& info : vesk::kParameters)
        list.push_back ({ info.id, info.name, info.range.start, info.range.end, info.range.skew, info.defaultValue,
                          info.isChoice ? info.choices[static_cast<size_t> (info.defaultValue)] : nullptr });
    return list;
}

const std::vector<ExpectedParameter> kExpected = declaredParameters();

constexpr const char* kLv2Uri = "https://veskwood.audio/plugins/corvane";

struct HostedParameter
{
    int index = -1;
    juce::String id, name, defaultText;
    float defaultNormalised = 0.0f;
};

/** What corvane-host printed: its tab-separated lines, keyed by their first field. */
struct HostReport
{
    int exitCode = -1;
    juce::String text;
    std::vector<HostedParameter> parameters;
    std::map<juce::String, juce::StringArray> lines; // "latency\tdrive=on" -> fields after it

    juce::String field (const juce::String& key, int index = 0) const
    {
        const auto it = lines.find (key);
        return it != lines.end() ? it->second[index] : juce::String();
    }
};

/** A home folder of the host's own: JUCE's LV2 host also reads ~/.lv2, where the set-up
    script installs the plug-in, and an installed copy must never stand in for the build. */
const juce::File& privateHome()
{
    static const juce::File home = [] {
        auto folder = juce::File::createTempFile ("corvane-host-home");
        folder.createDirectory();
        return folder;
    }();
    return home;
}

HostReport parseReport (int exitCode, const juce::String& text);

HostReport runHost (const juce::StringArray& args, const juce::File& home = privateHome(),
                    int streams = juce::ChildProcess::wantStdOut)
{
    // LV2_PATH names the build's folder alone for any LV2 lookup besides JUCE's own.
    juce::StringArray command { "env", "HOME=" + home.getFullPathName(),
                                "LV2_PATH=" + juce::File (CORVANE_LV2_BUNDLE_DIR).getParentDirectory().getFullPathName(),
                                CORVANE_HOST_EXE };
    command.addArray (args);

    HostReport report;
    juce::ChildProcess child;
    if (! child.start (command, streams))
        return report;
    const auto text = child.readAllProcessOutput();
    child.waitForProcessToFinish (120000);
    return parseReport (static_cast<int> (child.getExitCode()), text);
}

HostReport parseReport (int exitCode, const juce::String& text)
{
    HostReport report;
    report.exitCode = exitCode;
    report.text = text;

    for (const auto& line : juce::StringArray::fromLines (report.text))
    {
        auto fields = juce::StringArray::fromTokens (line, "\t", "");
        if (fields.size() < 2)
            continue;

        if (fields[0] == "param" && fields.size() >= 6)
            report.parameters.push_back ({ fields[1].getIntValue(), fields[2], fields[3], fields[5],
                                           fields[4].getFloatValue() });
        else if (fields[0] == "latency" || fields[0] == "state" || fields[0] == "gr" || fields[0] == "bypass"
                 || fields[0] == "clicks")
        {
            const auto key = fields[0] + "\t" + fields[1];
            fields.removeRange (0, 2);
            report.lines[key] = fields;
        }
        else
        {
            const auto key = fields[0];
            fields.remove (0);
            report.lines[key] = fields;
        }
    }
    return report;
}

juce::StringArray vst3Location() { return { "--vst3", CORVANE_VST3_BUNDLE }; }
juce::StringArray lv2Location() { return { "--lv2", CORVANE_LV2_BUNDLE_DIR, "--uri", kLv2Uri }; }

/** The newest modification time among the host and both bundles: a report made before a rebuild is stale. */
juce::int64 newestBuildTime()
{
    auto newest = juce::File (CORVANE_HOST_EXE).getLastModificationTime().toMilliseconds();
    for (const auto& bundle : { juce::File (CORVANE_VST3_BUNDLE), juce::File (CORVANE_LV2_BUNDLE_DIR) })
        for (const auto& entry : juce::RangedDirectoryIterator (bundle, true, "*", juce::File::findFiles))
            newest = std::max (newest, entry.getModificationTime().toMilliseconds());
    return newest;
}

/** Where one test run keeps a format's check report: in the run's temporary folder (around each
    process's private scratch folder), named after the launching process (one ctest run), the build
    folder and the build's time, so a later run, another build or a rebuilt plug-in checks afresh. */
juce::File savedCheckFile (const juce::String& format)
{
    const char* runFolder = std::getenv ("CORVANE_RUN_TMPDIR");
    const auto folder = runFolder != nullptr ? juce::File (runFolder)
                                             : juce::File::getSpecialLocation (juce::File::tempDirectory);
    const auto name = juce::StringArray { "corvane-check", format, juce::String (static_cast<int> (::getppid())),
                                          juce::String (juce::String (CORVANE_HOST_EXE).hashCode64()),
                                          juce::String (newestBuildTime()) }
                          .joinIntoString ("-");
    return folder.getChildFile (name + ".txt");
}

/** Runs `check` for a format, or reads what another case of the same test run saved of it.

    ctest starts every case in a process of its own, so an in-process cache alone would still load
    each format once per case. An exclusive lock makes the cases that start together wait for the
    first one's check instead of each running their own. */
HostReport sharedCheckReport (const juce::String& format)
{
    const auto saved = savedCheckFile (format);
    saved.getParentDirectory().createDirectory();

    const int lock = ::open (saved.withFileExtension ("lock").getFullPathName().toRawUTF8(), O_CREAT | O_RDWR, 0600);
    if (lock >= 0)
        ::flock (lock, LOCK_EX);

    HostReport report;
    if (saved.existsAsFile())
    {
        const auto text = saved.loadFileAsString();
        report = parseReport (text.upToFirstOccurrenceOf ("\n", false, false).getIntValue(),
                              text.fromFirstOccurrenceOf ("\n", false, false));
    }
    else
    {
        auto args = format == "VST3" ? vst3Location() : lv2Location();
        args.insert (0, "check");
        report = runHost (args);
        // Only a finished check is worth sharing; a failed start is retried by the next case.
        if (report.exitCode >= 0)
            saved.replaceWithText (juce::String (report.exitCode) + "\n" + report.text, false, false, nullptr);
    }

    if (lock >= 0)
    {
        ::flock (lock, LOCK_UN);
        ::close (lock);
    }
    return report;
}

/** Each format is loaded once for all the checks: a full check takes a few seconds. */
const HostReport& checkReport (const juce::String& format)
{
    static std::map<juce::String, HostReport> reports;
    auto it = reports.find (format);
    if (it == reports.end())
        it = reports.emplace (format, sharedCheckReport (format)).first;
    return it->second;
}

float juceNormalised (const ExpectedParameter& p)
{
    return juce::NormalisableRange<float> (p.start, p.end, 0.0f, p.skew).convertTo0to1 (p.defaultValue);
}

//==============================================================================
class RealHost : public ::testing::TestWithParam<const char*>
{
};

TEST_P (RealHost, LoadsProcessesAndPassesEveryCheck)
{
    const auto& report = checkReport (GetParam());
    ASSERT_EQ (report.exitCode, 0) << report.text;
    EXPECT_EQ (report.field ("plugin", 0), "Vesk Corvane");
    EXPECT_EQ (report.field ("plugin", 1), GetParam());
    EXPECT_EQ (report.field ("process", 0), "finite=1");
    EXPECT_GT (report.field ("process", 1).fromFirstOccurrenceOf ("=", false, false).getFloatValue(), 0.1f);
    EXPECT_EQ (report.field ("result"), "ok");
}

TEST_P (RealHost, ReportsLatencyOnlyWhileInYourFaceIsInUse)
{
    const auto& report = checkReport (GetParam());
    ASSERT_EQ (report.exitCode, 0) << report.text;

    // 4x oversampling with half-band equiripple FIR stages: 61 samples at 48 kHz.
    EXPECT_EQ (report.field ("latency\tdrive=off"), "0");
    EXPECT_EQ (report.field ("latency\tdrive=on"), "61");
    EXPECT_EQ (report.field ("latency\tdrive=on-bypassed"), "0");
    EXPECT_EQ (report.field ("latency\tdrive=off-again"), "0");
}

TEST_P (RealHost, StateRestoresIntoASecondInstance)
{
    const auto& report = checkReport (GetParam());
    ASSERT_EQ (report.exitCode, 0) << report.text;

    for (const auto* phase : { "state\tdefaults", "state\tchanged" })
    {
        SCOPED_TRACE (phase);
        EXPECT_EQ (report.field (phase, 1), "mismatches=0") << report.text;
        EXPECT_GT (report.field (phase, 0).fromFirstOccurrenceOf ("=", false, false).getIntValue(), 100);
    }
    EXPECT_FALSE (report.text.contains ("mismatch\t"));
}

TEST_P (RealHost, HostBypassKeepsTheLatencyAndSwitchesWithoutAGapOrJump)
{
    auto args = juce::String (GetParam()) == "VST3" ? vst3Location() : lv2Location();
    args.insert (0, "bypass");
    const auto report = runHost (args);
    ASSERT_EQ (report.exitCode, 0) << report.text;

    // With "In Your Face" on, the host-bypassed output lines up with the unbypassed one and is
    // exactly what the plug-in's own "Bypass" gives.
    EXPECT_EQ (report.field ("bypass\tlag"), "0") << report.text;
    ASSERT_TRUE (report.field ("bypass\town").isNotEmpty()) << report.text;
    EXPECT_LT (report.field ("bypass\town").getFloatValue(), 1.0e-6f) << report.text;

    // Switched on and off mid-stream: no step beyond what the steady outputs make (a ramp of a
    // few milliseconds), and no silent stretch longer than the sine's own zero crossings.
    const auto step = report.field ("bypass\ttoggle", 0).fromFirstOccurrenceOf ("step=", false, false).getFloatValue();
    const auto silence = report.field ("bypass\ttoggle", 1).fromFirstOccurrenceOf ("silence=", false, false);
    ASSERT_TRUE (silence.isNotEmpty()) << report.text;
    EXPECT_GT (step, 0.5f) << report.text;
    EXPECT_LT (step, 2.0f) << report.text;
    EXPECT_LE (silence.getIntValue(), 2) << report.text;
}

INSTANTIATE_TEST_SUITE_P (Formats, RealHost, ::testing::Values ("VST3", "LV2"), corvane::test::TextName {});

//==============================================================================
struct ClickRun
{
    const char* format;
    int block;
};

class HostClicks : public ::testing::TestWithParam<ClickRun>
{
};

TEST_P (HostClicks, ChangesBetweenSmallBlocksStayWithinThreeTimesTheSteadySignal)
{
    // Changes made between blocks of the sizes guitarists track at, as a host makes them: the largest
    // step at each change at most 3x the steady output's own, and no splash above 12 kHz beyond 3x the
    // steady level there either (a gain that moves once a block zippers there at 32 samples already).
    const auto [format, block] = GetParam();
    juce::StringArray args { "clicks", "--block", juce::String (block) };
    args.addArray (juce::String (format) == "VST3" ? vst3Location() : lv2Location());
    const auto report = runHost (args);
    ASSERT_EQ (report.field ("clicks\tblock"), juce::String (block)) << report.text;

    const char* const changes[] = {
        "pol Normal -> Inverted",    "pol Inverted -> Normal",    "in -12 -> 12",           "in 12 -> -12",
        "out 0 -> 12",               "out 12 -> 0",               "out 12 -> -12",          "out -12 -> 12",
        "width 0 -> 100",            "width 100 -> 0",            "harshbyp Active -> Off", "harshbyp Off -> Active",
        "widthbyp Active -> Bypass", "widthbyp Bypass -> Active",
    };
    const juce::StringArray ratioNames { "step100", "step3k", "high3k" };
    for (const auto* change : changes)
    {
        SCOPED_TRACE (change);
        const auto it = report.lines.find (juce::String ("clicks\t") + change);
        ASSERT_NE (it, report.lines.end()) << report.text;
        ASSERT_EQ (it->second.size(), ratioNames.size()) << report.text;
        for (int i = 0; i < ratioNames.size(); ++i)
        {
            const auto& ratio = it->second[i];
            const auto value = ratio.fromFirstOccurrenceOf ("=", false, false);
            EXPECT_EQ (ratio.upToFirstOccurrenceOf ("=", false, false), ratioNames[i]);
            ASSERT_TRUE (value.isNotEmpty() && value.containsOnly ("0123456789.")) << ratio; // no nan or inf
            EXPECT_LE (value.getFloatValue(), 3.0f) << ratio;
        }
    }
    EXPECT_EQ (report.field ("result"), juce::String ("ok"));
    EXPECT_EQ (report.exitCode, 0);
}

INSTANTIATE_TEST_SUITE_P (Formats, HostClicks,
                          ::testing::Values (ClickRun { "VST3", 16 }, ClickRun { "VST3", 32 }, ClickRun { "LV2", 16 },
                                             ClickRun { "LV2", 32 }),
                          [] (const ::testing::TestParamInfo<ClickRun>& row) {
                              return std::string (row.param.format) + "_Block" + std::to_string (row.param.block);
                          });

//==============================================================================
TEST (RealHostVst3, ListsThe45ParametersInOrderWithNamesAndDefaults)
{
    const auto& report = checkReport ("VST3");
    ASSERT_EQ (report.exitCode, 0) << report.text;

    // JUCE's VST3 wrapper always appends its own host bypass after the plug-in's parameters.
    ASSERT_EQ (report.parameters.size(), kExpected.size() + 1);
    EXPECT_EQ (report.parameters.back().name, "Bypass");
    EXPECT_EQ (report.parameters.back().index, static_cast<int> (kExpected.size()));

    for (size_t i = 0; i < kExpected.size(); ++i)
    {
        const auto& expected = kExpected[i];
        const auto& hosted = report.parameters[i];
        SCOPED_TRACE (expected.id);
        EXPECT_EQ (hosted.index, static_cast<int> (i));
        EXPECT_EQ (hosted.name, expected.name);
        EXPECT_NEAR (hosted.defaultNormalised, juceNormalised (expected), 1.0e-5f);

        if (expected.defaultChoice != nullptr)
            EXPECT_EQ (hosted.defaultText, expected.defaultChoice);
        else
            EXPECT_NEAR (hosted.defaultText.getFloatValue(), expected.defaultValue, 1.0e-3f);
    }
}

TEST (RealHostLv2, ExposesThe45ParametersWithNamesAndDefaults)
{
    const auto& report = checkReport ("LV2");
    ASSERT_EQ (report.exitCode, 0) << report.text;

    // JUCE's LV2 host lists parameters sorted by URI, after the host bypass port "enabled";
    // match them by the ID the URI ends with. LV2 ranges are linear in plain units.
    std::map<juce::String, HostedParameter> byId;
    int others = 0;
    for (const auto& p : report.parameters)
    {
        if (p.id.startsWith (juce::String ("des:") + kLv2Uri + ":"))
            byId[p.id.fromLastOccurrenceOf (":", false, false)] = p;
        else
            ++others;
    }
    EXPECT_EQ (others, 1);
    ASSERT_EQ (byId.size(), kExpected.size());

    for (const auto& expected : kExpected)
    {
        SCOPED_TRACE (expected.id);
        const auto it = byId.find (expected.id);
        ASSERT_NE (it, byId.end());
        EXPECT_EQ (it->second.name, expected.name);
        const auto linear = (expected.defaultValue - expected.start) / (expected.end - expected.start);
        EXPECT_NEAR (it->second.defaultNormalised, linear, 1.0e-5f);
    }
}

TEST (RealHostLv2, BundleDeclaresTheParametersInHostOrder)
{
    // The order a host may show is the order the plug-in declares them in.
    const auto ttl = juce::File (CORVANE_LV2_BUNDLE_DIR).getChildFile ("dsp.ttl").loadFileAsString();
    const auto writable = ttl.fromFirstOccurrenceOf ("patch:writable", false, false).upToFirstOccurrenceOf (";", false, false);
    ASSERT_TRUE (writable.isNotEmpty()) << ttl.substring (0, 2000);

    juce::StringArray declared;
    for (auto token : juce::StringArray::fromTokens (writable, ", \t\n", ""))
        if (token.startsWith ("plug:"))
            declared.add (token.fromFirstOccurrenceOf ("plug:", false, false));

    juce::StringArray expectedIds;
    for (const auto& p : kExpected)
        expectedIds.add (p.id);
    EXPECT_EQ (declared, expectedIds);
}

TEST (RealHostVst3, EditControllerReportsCompressorGainReduction)
{
    const auto report = runHost ([] { auto a = vst3Location(); a.insert (0, "gr"); return a; }());
    ASSERT_EQ (report.exitCode, 0) << report.text;
    EXPECT_EQ (report.field ("gr\tinterface"), "yes");
    EXPECT_NEAR (report.field ("gr\trest").getDoubleValue(), 0.0, 1.0e-6);
    // A -12 dBFS sine against a -30 dB threshold at ratio 4: around 13 dB, reported as negative.
    EXPECT_LT (report.field ("gr\tcompressing").getDoubleValue(), -6.0);
    EXPECT_NEAR (report.field ("gr\tbypassed").getDoubleValue(), 0.0, 1.0e-6);
}

TEST (RealHostLv2, NeverLoadsAnotherCopyThanTheBuild)
{
    // A newer-looking copy of the bundle in ~/.lv2, as an earlier install leaves it: JUCE's
    // LV2 host finds it first. The host must refuse it rather than test the wrong binary.
    const auto home = juce::File::createTempFile ("corvane-host-decoy");
    const juce::File build (CORVANE_LV2_BUNDLE_DIR);
    const auto decoy = home.getChildFile (".lv2").getChildFile (build.getFileName());
    ASSERT_TRUE (decoy.createDirectory());
    for (const auto& f : build.findChildFiles (juce::File::findFiles, false))
        ASSERT_TRUE (f.copyFileTo (decoy.getChildFile (f.getFileName())));
    const auto dsp = decoy.getChildFile ("dsp.ttl");
    ASSERT_TRUE (dsp.replaceWithText (dsp.loadFileAsString().replace ("lv2:minorVersion 1 ;", "lv2:minorVersion 99 ;")));

    const auto args = [] { auto a = lv2Location(); a.insert (0, "params"); return a; }();
    const auto withDecoy = runHost (args, home, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr);
    EXPECT_EQ (withDecoy.exitCode, 1) << withDecoy.text;
    EXPECT_TRUE (withDecoy.text.contains (decoy.getFullPathName())) << withDecoy.text;

    const auto alone = runHost (args);
    EXPECT_EQ (alone.exitCode, 0) << alone.text;
    home.deleteRecursively();
}

TEST (RealHostTool, RefusesIncompleteArguments)
{
    for (const auto& args : { juce::StringArray { "check" }, juce::StringArray { "check", "--lv2", "/tmp" },
                              juce::StringArray { "fly", "--vst3", CORVANE_VST3_BUNDLE },
                              juce::StringArray { "clicks", "--vst3", CORVANE_VST3_BUNDLE, "--block", "24" },
                              juce::StringArray { "gr", "--lv2", CORVANE_LV2_BUNDLE_DIR, "--uri", kLv2Uri } })
        EXPECT_EQ (runHost (args).exitCode, 2) << args.joinIntoString (" ");

    EXPECT_EQ (runHost ({ "params", "--vst3", "/nonexistent/Nothing.vst3" }).exitCode, 1);
}

} // namespace
