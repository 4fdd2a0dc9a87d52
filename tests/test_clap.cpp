// The built .clap in a host written on the CLAP headers alone (clap_host.h): what it tells a host
// (descriptor, parameters, texts, latency), its state, and its sound, which must be the
// processor's to the bit: the same processor the VST3, LV2 and renderer wrap.

#include "clap_fixture.h"

#include "shell/ParameterTable.h"
#include "shell/Processor.h"
#include "support/ProcessorFixture.h"
#include "support/TestNames.h"
#include "common/DemoPhrase.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace
{
using namespace corvane::test::clap;
using corvane::test::ClapInstance;

//==============================================================================
TEST (ClapPlugin, FactoryDescribesTheStripWithItsFeatures)
{
    const auto& lib = library();
    ASSERT_EQ (lib.descriptors.size(), 1u);
    const auto& d = *lib.descriptors.front();
    EXPECT_STREQ (d.id, kClapId);
    EXPECT_STREQ (d.name, "Vesk Corvane");
    EXPECT_STREQ (d.vendor, "Veskwood Audio");
    EXPECT_STREQ (d.version, "0.1.0");

    std::set<std::string> features;
    for (auto* f = d.features; f != nullptr && *f != nullptr; ++f)
        features.insert (*f);
    const std::set<std::string> expected { CLAP_PLUGIN_FEATURE_AUDIO_EFFECT, CLAP_PLUGIN_FEATURE_STEREO,
                                           CLAP_PLUGIN_FEATURE_MONO,         CLAP_PLUGIN_FEATURE_COMPRESSOR,
                                           CLAP_PLUGIN_FEATURE_EQUALIZER,    CLAP_PLUGIN_FEATURE_DISTORTION };
    EXPECT_EQ (features, expected);

    ClapInstance unknown (lib, "audio.veskwood.nothing");
    EXPECT_FALSE (unknown.created());
}

TEST (ClapPlugin, HasOneStereoInputAndOutputProcessedInPlace)
{
    // One main stereo port each way; a host feeds a mono track's signal to both channels.
    ClapInstance plugin (library(), kClapId);
    const auto* ports = plugin.audioPorts();
    ASSERT_NE (ports, nullptr);
    for (const bool isInput : { true, false })
    {
        SCOPED_TRACE (isInput ? "input" : "output");
        ASSERT_EQ (ports->count (plugin.raw(), isInput), 1u);
        clap_audio_port_info info {};
        ASSERT_TRUE (ports->get (plugin.raw(), 0, isInput, &info));
        EXPECT_EQ (info.channel_count, 2u);
        EXPECT_STREQ (info.port_type, CLAP_PORT_STEREO);
        EXPECT_TRUE (info.flags & CLAP_AUDIO_PORT_IS_MAIN);
        EXPECT_NE (info.in_place_pair, CLAP_INVALID_ID);
        EXPECT_STREQ (info.name, isInput ? "Input" : "Output");
    }
}

TEST (ClapPlugin, ShowsThe45ParametersInOrderWithTheirRangesDefaultsAndTexts)
{
    ClapInstance plugin (library(), kClapId);
    ASSERT_TRUE (plugin.created());
    CorvaneProcessor reference;

    // No host bypass of the wrapper's own: "bypass" is the plug-in's ordinary parameter.
    const auto& hosted = plugin.parameters();
    ASSERT_EQ (hosted.size(), vesk::kParameters.size());

    std::set<clap_id> ids;
    for (size_t i = 0; i < hosted.size(); ++i)
    {
        const auto& info = vesk::kParameters[i];
        const auto& p = hosted[i];
        SCOPED_TRACE (info.id);
        EXPECT_EQ (p.name, info.name);
        // Automation is stored against the id: derived from the parameter's ID text alone, so it
        // stays the same from one build to the next.
        EXPECT_EQ (p.id, static_cast<clap_id> (juce::String (info.id).hashCode()));
        ids.insert (p.id);
        EXPECT_EQ (p.min, info.range.start);
        EXPECT_EQ (p.max, info.range.end);
        // The default goes through the normalised value, so a skewed range may add a rounding.
        const auto tolerance = 1.0e-5 * (info.range.end - info.range.start);
        EXPECT_NEAR (p.defaultValue, info.defaultValue, tolerance);
        EXPECT_NEAR (plugin.value (p.id).value_or (-1.0e9), info.defaultValue, tolerance);
        EXPECT_TRUE (p.flags & CLAP_PARAM_IS_AUTOMATABLE);

        // The text of the start, the default, the end and a point between: what the
        // processor's own parameter shows (and so every other format).
        auto* own = reference.apvts.getParameter (info.id);
        ASSERT_NE (own, nullptr);
        for (const double v : { double (info.range.start), double (info.defaultValue), double (info.range.end),
                                info.range.start + 0.37 * (info.range.end - info.range.start) })
        {
            const auto snapped = own->convertFrom0to1 (own->convertTo0to1 (static_cast<float> (v)));
            EXPECT_EQ (plugin.text (p.id, snapped), own->getText (own->convertTo0to1 (snapped), 256).toStdString())
                << "at " << v;
        }
    }
    EXPECT_EQ (ids.size(), hosted.size()) << "two parameters share an id";
}

TEST (ClapPlugin, EqGainTextsFollowFine)
{
    ClapInstance plugin (library(), kClapId);
    const auto lg = clapParameter (plugin, infoOf ("lg"));
    const auto fine = clapParameter (plugin, infoOf ("fine"));

    EXPECT_EQ (plugin.text (lg.id, 3.0), "+4");
    EXPECT_EQ (plugin.text (lg.id, -1.0), "-2");
    plugin.set (fine.id, 1.0);
    plugin.serviceMainThread (250); // the processor's timer mirrors "fine" into the texts
    EXPECT_EQ (plugin.text (lg.id, 3.0), "+3.0");
    EXPECT_EQ (plugin.text (lg.id, -2.5), "-2.5");
}

//==============================================================================
/** A stereo excerpt of the demo phrase (its busiest part) with the right channel a little later
    and quieter, so width and the stereo paths see two different channels. */
const std::vector<std::vector<float>>& testSignal()
{
    static const auto signal = [] {
        constexpr int start = 96000, length = 12000, offset = 37;
        const auto phrase = vesk::DemoPhrase::render (kRate, 1);
        std::vector<std::vector<float>> channels (2, std::vector<float> (length));
        for (int i = 0; i < length; ++i)
        {
            channels[0][static_cast<size_t> (i)] = phrase.getSample (0, start + i);
            channels[1][static_cast<size_t> (i)] = 0.7f * phrase.getSample (0, start + i - offset);
        }
        return channels;
    }();
    return signal;
}

struct SoundCase
{
    const char* name;
    int preset; // 0: none
    std::vector<Setting> settings;
};

std::vector<SoundCase> soundCases()
{
    std::vector<SoundCase> cases;
    for (size_t i = 1; i < vesk::kPresetNames.size; ++i)
        cases.push_back ({ vesk::kPresetNames[i], static_cast<int> (i), {} });

    cases.push_back ({ "Defaults", 0, {} });
    cases.push_back ({ "WholeStrip",
                       0,
                       { { "in", 3.0f },      { "pol", 1.0f },     { "hpfbyp", 0.0f },  { "hpf", 120.0f },
                         { "lpfbyp", 0.0f },  { "lpf", 8000.0f },  { "tight", 30.0f },  { "tightf", 140.0f },
                         { "tightr", 9.0f },  { "thr", -24.0f },   { "ratio", 2.0f },   { "att", 3.0f },
                         { "rel", 300.0f },   { "arel", 0.0f },    { "amakeup", 0.0f }, { "makeup", 4.0f },
                         { "mix", 70.0f },    { "lf", 1.0f },      { "lg", 5.0f },      { "lshape", 1.0f },
                         { "mf", 3.0f },      { "mg", -6.0f },     { "hf", 0.0f },      { "hg", 3.3f },
                         { "hshape", 1.0f },  { "fine", 1.0f },    { "harshbyp", 0.0f }, { "harsh", 20.0f },
                         { "harshhi", 1.0f }, { "drive", 12.0f },  { "facelo", 200.0f }, { "facehi", 6000.0f },
                         { "width", 60.0f },  { "out", -3.0f } } });
    cases.push_back ({ "HardCompressionAutoMakeup", 0, { { "thr", -40.0f }, { "ratio", 3.0f }, { "att", 0.1f } } });
    cases.push_back ({ "PluginBypass", 3, { { "bypass", 1.0f } } });
    cases.push_back ({ "StagesSwitchedOff",
                       4,
                       { { "tightbyp", 1.0f }, { "compbyp", 1.0f }, { "lbyp", 1.0f }, { "mbyp", 1.0f },
                         { "hbyp", 1.0f }, { "drivebyp", 1.0f }, { "widthbyp", 1.0f } } });
    return cases;
}

struct SoundRun
{
    SoundCase sound;
    int blockSize;
    std::string name;
};

std::vector<SoundRun> soundRuns()
{
    std::vector<SoundRun> runs;
    for (const auto& sound : soundCases())
        for (const int block : { 1, 64, 512 })
            runs.push_back ({ sound, block,
                              corvane::test::joinedName ({ corvane::test::identifierName (sound.name),
                                                           corvane::test::labelled ("Block", block) }) });
    return runs;
}

/** The reference: the processor itself, set up and run as a host does, block by block. */
std::vector<std::vector<float>> processorOutput (const SoundCase& sound, int blockSize, std::vector<float>& values)
{
    CorvaneProcessor proc;
    proc.tick(); // the first tick adopts the stored choice; a preset chosen after it applies
    if (sound.preset > 0)
    {
        corvane::test::setPlain (proc, "preset", static_cast<float> (sound.preset));
        proc.tick();
    }
    for (const auto& s : sound.settings)
        corvane::test::setPlain (proc, s.id, s.value);
    proc.tick();
    for (const auto& info : vesk::kParameters)
        values.push_back (corvane::test::plain (proc, info.id));

    proc.setRateAndBufferSizeDetails (kRate, blockSize);
    proc.prepareToPlay (kRate, blockSize);
    auto out = testSignal();
    juce::MidiBuffer midi;
    const auto length = static_cast<int> (out[0].size());
    for (int pos = 0; pos < length; pos += blockSize)
    {
        const auto n = std::min (blockSize, length - pos);
        float* channels[2] = { out[0].data() + pos, out[1].data() + pos };
        juce::AudioBuffer<float> view (channels, 2, n);
        proc.processBlock (view, midi);
    }
    return out;
}

/** The same through the .clap: settings go in as parameter events, the preset through the
    plug-in's own timer on the host's main thread, as a host that loads a project does. */
std::vector<std::vector<float>> clapOutput (const SoundCase& sound, int blockSize, std::vector<float>& values)
{
    ClapInstance plugin (library(), kClapId);
    EXPECT_TRUE (plugin.created());
    if (sound.preset > 0)
    {
        // Applied by the processor's timer: every preset moves some module parameter off its default.
        const auto moduleValues = [&plugin] {
            std::vector<std::optional<double>> now;
            for (const auto& info : vesk::kParameters)
                if (info.moduleSlot != vesk::kPerInstance)
                    now.push_back (plugin.value (clapParameter (plugin, info).id));
            return now;
        };
        const auto before = moduleValues();
        plugin.serviceMainThread (250); // the first tick adopts the stored choice; a preset chosen after it applies
        plugin.set (idOf (plugin, "preset"), sound.preset);
        for (int waited = 0; waited < 5000 && moduleValues() == before; waited += 20)
            plugin.serviceMainThread (20);
        EXPECT_NE (moduleValues(), before) << "the preset was not applied";
    }
    for (const auto& s : sound.settings)
        plugin.set (idOf (plugin, s.id), s.value);
    plugin.serviceMainThread (150);
    for (const auto& info : vesk::kParameters)
        values.push_back (static_cast<float> (plugin.value (clapParameter (plugin, info).id).value_or (-1.0e9)));

    EXPECT_TRUE (plugin.activate (kRate, static_cast<uint32_t> (blockSize)));
    const auto& in = testSignal();
    std::vector<std::vector<float>> out (2, std::vector<float> (in[0].size()));
    const auto length = static_cast<int> (in[0].size());
    for (int pos = 0; pos < length; pos += blockSize)
    {
        const auto n = std::min (blockSize, length - pos);
        const float* inputs[2] = { in[0].data() + pos, in[1].data() + pos };
        float* outputs[2] = { out[0].data() + pos, out[1].data() + pos };
        EXPECT_TRUE (plugin.process (inputs, outputs, static_cast<uint32_t> (n)));
    }
    return out;
}

class ClapSound : public ::testing::TestWithParam<SoundRun>
{
};

TEST_P (ClapSound, OutputIsTheProcessorsToTheBit)
{
    const auto& run = GetParam();
    std::vector<float> ownValues, clapValues;
    const auto expected = processorOutput (run.sound, run.blockSize, ownValues);
    const auto heard = clapOutput (run.sound, run.blockSize, clapValues);

    // The preset and the settings arrived as the same values...
    for (size_t i = 0; i < vesk::kParameters.size(); ++i)
        EXPECT_EQ (clapValues[i], ownValues[i]) << vesk::kParameters[i].id;

    // ...and give the same sound, sample for sample, at every block size.
    for (size_t c = 0; c < 2; ++c)
    {
        const auto mismatch = std::mismatch (heard[c].begin(), heard[c].end(), expected[c].begin());
        EXPECT_EQ (mismatch.first, heard[c].end())
            << "channel " << c << " differs first at sample " << (mismatch.first - heard[c].begin()) << ": "
            << (mismatch.first != heard[c].end() ? *mismatch.first : 0.0f) << " instead of "
            << (mismatch.first != heard[c].end() ? *mismatch.second : 0.0f);
    }
    // Not silence: a sound case that lets nothing through would compare equal trivially.
    EXPECT_GT (*std::max_element (heard[0].begin(), heard[0].end()), 0.01f);
}

INSTANTIATE_TEST_SUITE_P (Settings, ClapSound, ::testing::ValuesIn (soundRuns()),
                          corvane::test::NameField {});

#if defined(CORVANE_HOST_EXE)
/** The same through the built VST3, rendered by corvane-host in a process of its own: the preset
    by its name, the settings as the texts a user types, the signal through raw float files. */
std::vector<std::vector<float>> vst3Output (const SoundCase& sound, int blockSize)
{
    const auto& in = testSignal();
    std::vector<float> interleaved;
    for (size_t i = 0; i < in[0].size(); ++i)
        interleaved.insert (interleaved.end(), { in[0][i], in[1][i] });

    const juce::TemporaryFile input (".f32"), output (".f32"), home;
    home.getFile().createDirectory();
    EXPECT_TRUE (input.getFile().replaceWithData (interleaved.data(), interleaved.size() * sizeof (float)));

    juce::StringArray command { "env", "HOME=" + home.getFile().getFullPathName(), CORVANE_HOST_EXE, "render",
                                "--vst3", CORVANE_VST3_BUNDLE, "--block", juce::String (blockSize),
                                "--in", input.getFile().getFullPathName(), "--out", output.getFile().getFullPathName() };
    if (sound.preset > 0)
        command.addArray ({ "--preset", vesk::kPresetNames[static_cast<size_t> (sound.preset)] });
    for (const auto& s : sound.settings)
    {
        char digits[32]; // the shortest text that reads back as the same float
        const auto end = std::to_chars (digits, digits + sizeof (digits), s.value).ptr;
        command.addArray ({ "--set", juce::String (s.id) + "=" + juce::String (digits, static_cast<size_t> (end - digits)) });
    }

    juce::ChildProcess host;
    EXPECT_TRUE (host.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr));
    const auto said = host.readAllProcessOutput();
    EXPECT_TRUE (host.waitForProcessToFinish (60000));
    EXPECT_EQ (host.getExitCode(), 0u) << said;

    juce::MemoryBlock bytes;
    output.getFile().loadFileAsData (bytes);
    std::vector<std::vector<float>> out (2, std::vector<float> (in[0].size()));
    if (bytes.getSize() != interleaved.size() * sizeof (float))
    {
        ADD_FAILURE() << "the host wrote " << bytes.getSize() << " bytes: " << said;
        return out;
    }
    const auto* samples = static_cast<const float*> (bytes.getData());
    for (size_t i = 0; i < in[0].size(); ++i)
        for (size_t c = 0; c < 2; ++c)
            out[c][i] = samples[2 * i + c];
    return out;
}

class ClapAgainstVst3 : public ::testing::TestWithParam<SoundRun>
{
};

TEST_P (ClapAgainstVst3, OutputIsTheVst3sToTheBit)
{
    // A project moved between hosts that load different formats must sound the same.
    const auto& run = GetParam();
    std::vector<float> clapValues;
    const auto heard = clapOutput (run.sound, run.blockSize, clapValues);
    const auto expected = vst3Output (run.sound, run.blockSize);

    for (size_t c = 0; c < 2; ++c)
    {
        const auto mismatch = std::mismatch (heard[c].begin(), heard[c].end(), expected[c].begin());
        EXPECT_EQ (mismatch.first, heard[c].end())
            << "channel " << c << " differs first at sample " << (mismatch.first - heard[c].begin()) << ": "
            << (mismatch.first != heard[c].end() ? *mismatch.first : 0.0f) << " from the CLAP, "
            << (mismatch.first != heard[c].end() ? *mismatch.second : 0.0f) << " from the VST3";
    }
    EXPECT_GT (*std::max_element (expected[0].begin(), expected[0].end()), 0.01f);
}

INSTANTIATE_TEST_SUITE_P (Vst3, ClapAgainstVst3, ::testing::ValuesIn (soundRuns()), corvane::test::NameField {});
#endif

//==============================================================================
class ClapAutomation : public ::testing::TestWithParam<uint32_t>
{
};

TEST_P (ClapAutomation, AChangeTakesEffectAtItsOwnSample)
{
    // Two changes at one sample of the third 512-sample block: the output must be the
    // processor's when the block is cut at that sample and the values set between the pieces.
    constexpr int blockSize = 512, blocks = 6, changedBlock = 2;
    const auto at = static_cast<int> (GetParam());
    const std::vector<Setting> changes { { "out", -9.0f }, { "thr", -30.0f } };
    const auto& in = testSignal();

    CorvaneProcessor proc;
    proc.setRateAndBufferSizeDetails (kRate, blockSize);
    proc.prepareToPlay (kRate, blockSize);
    auto expected = in;
    juce::MidiBuffer midi;
    const auto run = [&] (int start, int length) {
        if (length == 0)
            return;
        float* channels[2] = { expected[0].data() + start, expected[1].data() + start };
        juce::AudioBuffer<float> view (channels, 2, length);
        proc.processBlock (view, midi);
    };

    ClapInstance plugin (library(), kClapId);
    ASSERT_TRUE (plugin.activate (kRate, blockSize));
    std::vector<std::vector<float>> heard (2, std::vector<float> (in[0].size()));

    for (int b = 0; b < blocks; ++b)
    {
        const int start = b * blockSize;
        if (b == changedBlock)
        {
            run (start, at);
            for (const auto& c : changes)
            {
                corvane::test::setPlain (proc, c.id, c.value);
                plugin.set (idOf (plugin, c.id), c.value, static_cast<uint32_t> (at));
            }
            run (start + at, blockSize - at);
        }
        else
            run (start, blockSize);

        const float* inputs[2] = { in[0].data() + start, in[1].data() + start };
        float* outputs[2] = { heard[0].data() + start, heard[1].data() + start };
        ASSERT_TRUE (plugin.process (inputs, outputs, blockSize));
    }

    const auto length = static_cast<size_t> (blocks * blockSize);
    for (size_t c = 0; c < 2; ++c)
    {
        const auto mismatch = std::mismatch (heard[c].begin(), heard[c].begin() + static_cast<long> (length), expected[c].begin());
        EXPECT_EQ (mismatch.first - heard[c].begin(), static_cast<long> (length)) << "channel " << c;
    }
}

INSTANTIATE_TEST_SUITE_P (EventTimes, ClapAutomation, ::testing::Values (0u, 1u, 37u, 300u, 511u),
                          [] (const auto& row) { return "Sample" + std::to_string (row.param); });

//==============================================================================
TEST (ClapPlugin, StateIsTheProcessorsBytesAndRestoresIntoASecondInstance)
{
    const std::vector<Setting> changes { { "thr", -17.3f }, { "ratio", 2.0f }, { "mf", 4.0f }, { "mg", 4.4f },
                                         { "fine", 1.0f },  { "drive", 9.5f }, { "facehi", 7310.0f },
                                         { "link", 2.0f },  { "out", -1.2f } };
    ClapInstance writer (library(), kClapId);
    CorvaneProcessor reference;
    for (const auto& s : changes)
    {
        writer.set (idOf (writer, s.id), s.value);
        corvane::test::setPlain (reference, s.id, s.value);
    }
    const auto saved = writer.saveState();
    ASSERT_TRUE (saved.has_value());

    juce::MemoryBlock own;
    reference.getStateInformation (own);
    const std::vector<uint8_t> ownBytes (static_cast<const uint8_t*> (own.getData()),
                                         static_cast<const uint8_t*> (own.getData()) + own.getSize());
    EXPECT_EQ (*saved, ownBytes) << "a project saved with the CLAP must load in the other formats and back";

    ClapInstance reader (library(), kClapId);
    ASSERT_TRUE (reader.loadState (*saved));
    for (const auto& info : vesk::kParameters)
    {
        const auto id = clapParameter (reader, info).id;
        EXPECT_EQ (reader.value (id), writer.value (id)) << info.id;
    }
    const auto changed = std::find_if (changes.begin(), changes.end(), [] (const Setting& s) { return s.id == std::string ("thr"); });
    EXPECT_NEAR (*reader.value (idOf (reader, "thr")), changed->value, 1.0e-4);
    EXPECT_EQ (reader.saveState(), saved);
}

//==============================================================================
struct LatencyCase
{
    const char* name;
    float drive, drivebyp;
    uint32_t latency;
};

class ClapLatency : public ::testing::TestWithParam<LatencyCase>
{
};

/** Plays a train of clicks, 1024 samples apart, through the plug-in and returns how far after
    each click the loudest output sample comes, or -1 when the clicks disagree. */
int delayHeard (ClapInstance& plugin)
{
    constexpr int block = 256, spacing = 1024, clicks = 6;
    std::vector<float> in (spacing * clicks, 0.0f), outL (in.size()), outR (in.size());
    for (int k = 0; k < clicks; ++k)
        in[static_cast<size_t> (k * spacing + 200)] = 0.5f;
    for (size_t pos = 0; pos < in.size(); pos += block)
    {
        const float* inputs[2] = { in.data() + pos, in.data() + pos };
        float* outputs[2] = { outL.data() + pos, outR.data() + pos };
        plugin.process (inputs, outputs, block);
    }
    std::set<int> delays;
    for (int k = 1; k < clicks; ++k) // the first lets the switch's ramp pass
    {
        const auto first = outL.begin() + k * spacing;
        const auto loudest = std::max_element (first, first + spacing, [] (float a, float b) { return std::abs (a) < std::abs (b); });
        delays.insert (static_cast<int> (loudest - first) - 200);
    }
    return delays.size() == 1 ? *delays.begin() : -1;
}

TEST_P (ClapLatency, ReportedLatencyIsTheDelayHeardAndItsChangeIsAnnounced)
{
    const auto& c = GetParam();
    ClapInstance plugin (library(), kClapId);
    ASSERT_TRUE (plugin.activate (kRate, 256));
    EXPECT_EQ (plugin.latency(), 0u);

    // Changed while playing, as automation or a click in the window would.
    plugin.set (idOf (plugin, "drive"), c.drive);
    plugin.set (idOf (plugin, "drivebyp"), c.drivebyp);
    std::vector<float> silence (256, 0.0f), out (256);
    const float* inputs[2] = { silence.data(), silence.data() };
    float* outputs[2] = { out.data(), out.data() };
    ASSERT_TRUE (plugin.process (inputs, outputs, 256)); // delivers the changes
    plugin.serviceMainThread (400);

    EXPECT_EQ (plugin.latency(), c.latency);
    const bool changed = c.latency != 0;
    EXPECT_EQ (plugin.requests().restart > 0, changed) << "the host must restart the plug-in to apply a new latency";
    EXPECT_EQ (plugin.requests().latencyChanged > 0, changed);
    EXPECT_TRUE (plugin.active());

    // The plug-in's own "Bypass" keeps the latency and passes each click on, unsaturated, to
    // where a host that compensates the reported latency expects it. The crossovers of In Your
    // Face stay in the path (so bypassing does not move the phase); the one at 20 kHz turns the
    // click's highest partials and moves its peak by up to a sample.
    plugin.set (idOf (plugin, "bypass"), 1.0f);
    EXPECT_NEAR (delayHeard (plugin), static_cast<int> (plugin.latency()), 1);
}

INSTANTIATE_TEST_SUITE_P (Drive, ClapLatency,
                          ::testing::Values (LatencyCase { "Off", 0.0f, 0.0f, 0 }, LatencyCase { "On", 6.0f, 0.0f, 61 },
                                             LatencyCase { "OnButBypassed", 6.0f, 1.0f, 0 }),
                          corvane::test::NameField {});

} // namespace
