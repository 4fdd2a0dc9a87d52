// The processor's own timer: presets as host-visible gestures, and latency that
// follows "drive" while no audio runs. The tests step the processor's tick() by
// hand; one lets the real timer run, to show it does the same.
#include "shell/Presets.h"
#include "shell/Processor.h"
#include "support/ProcessorFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

namespace
{
using namespace corvane::test;

/** Records what a host would see: gestures and value changes per parameter index. */
namespace
{
struct HostSpy : juce::AudioProcessorListener
{
    std::map<int, int> begins, ends, changes;
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override { ++changes[index]; }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override { ++begins[index]; }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override { ++ends[index]; }
};
} // namespace

int indexOf (CorvaneProcessor& proc, const char* id)
{
    return proc.apvts.getParameter (id)->getParameterIndex();
}
} // namespace

TEST (Presets, CrunchResetsModulesAndKeepsInputAndOutput)
{
    CorvaneProcessor proc;
    proc.tick(); // the first tick adopts "-" as already seen
    setPlain (proc, "width", 40);
    setPlain (proc, "ratio", 2);
    setPlain (proc, "in", 3);
    setPlain (proc, "out", -2);

    HostSpy spy;
    proc.addListener (&spy);
    setPlain (proc, "preset", 3);
    proc.tick();
    proc.removeListener (&spy);

    EXPECT_NEAR (plain (proc, "width"), 0.0f, 1e-6f);
    EXPECT_NEAR (plain (proc, "ratio"), 0.0f, 1e-6f);
    EXPECT_NEAR (plain (proc, "drive"), 5.0f, 1e-4f);
    EXPECT_NEAR (plain (proc, "hpf"), 80.0f, 1e-4f);
    EXPECT_NEAR (plain (proc, "lpf"), 12000.0f, 1e-2f);
    EXPECT_NEAR (plain (proc, "lpfbyp"), 0.0f, 1e-6f);
    EXPECT_NEAR (plain (proc, "tight"), 14.0f, 1e-4f);
    EXPECT_NEAR (plain (proc, "tightr"), 4.0f, 1e-4f);
    EXPECT_NEAR (plain (proc, "thr"), -10.0f, 1e-4f);
    EXPECT_NEAR (plain (proc, "mf"), 2.0f, 1e-6f);
    EXPECT_NEAR (plain (proc, "mg"), 2.0f, 1e-4f);
    EXPECT_NEAR (plain (proc, "in"), 3.0f, 1e-4f);
    EXPECT_NEAR (plain (proc, "out"), -2.0f, 1e-4f);
    EXPECT_NEAR (plain (proc, "preset"), 3.0f, 1e-6f);

    // Every module parameter got a complete gesture for the reset; the preset's own values a second one.
    const int width = indexOf (proc, "width"), drive = indexOf (proc, "drive"), in = indexOf (proc, "in");
    EXPECT_EQ (spy.begins[width], 1);
    EXPECT_EQ (spy.ends[width], 1);
    EXPECT_EQ (spy.begins[drive], 2);
    EXPECT_EQ (spy.ends[drive], 2);
    EXPECT_EQ (spy.begins[in], 0);
    EXPECT_EQ (spy.changes[in], 0);
}

TEST (Presets, SoloSetsItsChoiceIndices)
{
    CorvaneProcessor proc;
    proc.tick();
    setPlain (proc, "preset", 5);
    proc.tick();
    EXPECT_NEAR (plain (proc, "mf"), 1.0f, 1e-6f);
    EXPECT_NEAR (plain (proc, "hf"), 0.0f, 1e-6f);
    EXPECT_NEAR (plain (proc, "hshape"), 1.0f, 1e-6f);
    EXPECT_NEAR (plain (proc, "harshbyp"), 0.0f, 1e-6f);
    EXPECT_NEAR (plain (proc, "harsh"), 16.0f, 1e-4f);
    EXPECT_NEAR (plain (proc, "drive"), 7.0f, 1e-4f);
    EXPECT_NEAR (plain (proc, "mg"), 4.0f, 1e-4f);
}

TEST (Presets, ChoosingDashThenTheSamePresetReappliesIt)
{
    CorvaneProcessor proc;
    proc.tick();
    setPlain (proc, "preset", 1);
    proc.tick();
    ASSERT_NEAR (plain (proc, "thr"), -18.0f, 1e-4f);

    setPlain (proc, "thr", -30);
    proc.tick();
    EXPECT_NEAR (plain (proc, "thr"), -30.0f, 1e-4f); // same index: nothing re-applied

    setPlain (proc, "preset", 0);
    proc.tick();
    EXPECT_NEAR (plain (proc, "thr"), -30.0f, 1e-4f); // "-" changes nothing
    setPlain (proc, "preset", 1);
    proc.tick();
    EXPECT_NEAR (plain (proc, "thr"), -18.0f, 1e-4f);
}

TEST (Presets, StoredPresetOfANewInstanceIsNotApplied)
{
    CorvaneProcessor proc;
    setPlain (proc, "preset", 4); // set before the first tick, as a host restoring automation would
    proc.tick();
    proc.tick();
    EXPECT_NEAR (plain (proc, "thr"), 0.0f, 1e-6f);
    EXPECT_NEAR (plain (proc, "harshbyp"), 1.0f, 1e-6f);
}

TEST (Presets, HighGainLoadedStateKeepsCustomSettings)
{
    CorvaneProcessor a;
    a.tick();
    setPlain (a, "preset", 4);
    a.tick();
    setPlain (a, "harsh", 30);
    setPlain (a, "thr", -3);
    juce::MemoryBlock block;
    a.getStateInformation (block);

    CorvaneProcessor b;
    b.tick();
    b.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
    b.tick();
    b.tick();
    EXPECT_NEAR (plain (b, "harsh"), 30.0f, 1e-4f);
    EXPECT_NEAR (plain (b, "thr"), -3.0f, 1e-4f);
    EXPECT_NEAR (plain (b, "preset"), 4.0f, 1e-6f);
}

TEST (Presets, EveryPresetValueLandsAsWrittenAndTheRestAtDefaults)
{
    // A preset value outside its parameter's range or off its step would be moved by the
    // parameter and the preset would not sound as voiced.
    for (int index = 1; index <= vesk::kNumFactoryPresets; ++index)
    {
        SCOPED_TRACE (vesk::kPresetNames[static_cast<size_t> (index)]);
        const auto& settings = vesk::factoryPreset (index);
        ASSERT_FALSE (settings.empty());

        CorvaneProcessor proc;
        setPlain (proc, "width", 40); // a module parameter no preset sets
        proc.applyPreset (index);

        std::set<vesk::Param> set;
        for (const auto& [param, value] : settings)
        {
            EXPECT_FLOAT_EQ (plain (proc, vesk::parameterInfo (param).id), value) << vesk::parameterInfo (param).id;
            set.insert (param);
        }
        for (const auto param : vesk::kModuleParams)
        {
            const auto& info = vesk::parameterInfo (param);
            if (set.count (param) == 0)
            {
                EXPECT_FLOAT_EQ (plain (proc, info.id), info.defaultValue) << info.id;
            }
        }
    }
}

TEST (ProcessorTimer, LatencyFollowsDriveWhileAudioIsStopped)
{
    CorvaneProcessor proc;
    setPlain (proc, "drive", 3);
    proc.tick();
    EXPECT_EQ (proc.getLatencySamples(), 0); // never prepared: not touched

    proc.prepareToPlay (48000.0, 512);
    const int faceLatency = proc.getFaceLatencySamples();
    ASSERT_GT (faceLatency, 0);
    EXPECT_EQ (proc.getLatencySamples(), faceLatency);

    setPlain (proc, "drive", 0);
    proc.tick();
    EXPECT_EQ (proc.getLatencySamples(), 0);
    setPlain (proc, "drive", 3);
    proc.tick();
    EXPECT_EQ (proc.getLatencySamples(), faceLatency);
    setPlain (proc, "drivebyp", 1);
    proc.tick();
    EXPECT_EQ (proc.getLatencySamples(), 0);
}

TEST (ProcessorTimer, TheRunningTimerAppliesAChosenPreset)
{
    CorvaneProcessor proc;
    proc.tick(); // adopts "-"
    setPlain (proc, "preset", 1);
    EXPECT_TRUE (pumpUntil ([&] { return std::abs (plain (proc, "thr") + 18.0f) < 1e-4f; }));
}
