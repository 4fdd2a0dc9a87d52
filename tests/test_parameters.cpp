// The parameter set is part of every saved project and every host's automation
// lanes, so it is checked here against an independent table, field by field.
#include "shell/Processor.h"

#include <gtest/gtest.h>

namespace
{
// One float parameter's expected range and display: start, end, step (compared against the range's
// interval), skew, default plain value and unit label.
struct FloatRow
{
    float start, end, step, skew, def;
    const char* label;
};

// One parameter in host order; isChoice decides which half is checked, so choice rows leave f
// value-initialised and float rows leave choices empty with an unused defaultIndex of 0.
struct Row
{
    const char* id;
    const char* name;
    bool isChoice;
    FloatRow f;                             // float parameters
    std::vector<const char*> choices;       // choice parameters
    int defaultIndex;
};

// Built once on first call as a function-local static and shared by every test here; the row order
// must match getParameters() index for index, and there are 45 rows.
const std::vector<Row>& expectedParameters()
{
    static const std::vector<Row> rows {
        { "bypass", "Bypass", true, {}, { "Active", "Bypass" }, 0 },
        { "in", "Input", false, { -12, 12, 0.1f, 1, 0, "dB" }, {}, 0 },
        { "pol", "Polarity", true, {}, { "Normal", "Inverted" }, 0 },
        { "hpf", "High Pass", false, { 40, 300, 1, 0.5f, 80, "Hz" }, {}, 0 },
        { "hpfbyp", "High Pass (off)", true, {}, { "Active", "Off" }, 1 },
        { "hpfbass", "High Pass Only With Bass", true, {}, { "Always", "With Vesk Bass" }, 0 },
        { "lpf", "Low Pass", false, { 4000, 16000, 10, 0.6f, 10000, "Hz" }, {}, 0 },
        { "lpfbyp", "Low Pass (off)", true, {}, { "Active", "Off" }, 1 },
        { "tight", "Tight", false, { 0, 48, 0.1f, 1, 0, "" }, {}, 0 },
        { "tightbyp", "Tight (bypass)", true, {}, { "Active", "Bypass" }, 0 },
        { "tightf", "Tight Freq", false, { 80, 300, 1, 0.6f, 160, "Hz" }, {}, 0 },
        { "tightr", "Tight Range", false, { 0, 12, 0.1f, 1, 6, "dB" }, {}, 0 },
        { "thr", "Threshold", false, { -40, 0, 0.1f, 1, 0, "dB" }, {}, 0 },
        { "compbyp", "Compressor (bypass)", true, {}, { "Active", "Bypass" }, 0 },
        { "ratio", "Ratio", true, {}, { "4", "8", "12", "20" }, 0 },
        { "att", "Attack", false, { 0.1f, 30, 0.1f, 0.5f, 10, "ms" }, {}, 0 },
        { "rel", "Release", false, { 50, 500, 1, 0.6f, 150, "ms" }, {}, 0 },
        { "arel", "Auto Release", true, {}, { "Off", "On" }, 1 },
        { "makeup", "Makeup", false, { 0, 12, 0.1f, 1, 0, "dB" }, {}, 0 },
        { "amakeup", "Auto Makeup", true, {}, { "Off", "On" }, 1 },
        { "mix", "Mix", false, { 0, 100, 1, 1, 100, "%" }, {}, 0 },
        { "lf", "Low Freq", true, {}, { "100 Hz", "200 Hz", "400 Hz" }, 0 },
        { "lg", "Low", false, { -12, 12, 0.1f, 1, 0, "dB" }, {}, 0 },
        { "lshape", "Low Shape", true, {}, { "Shelf", "Bell" }, 0 },
        { "lbyp", "Low (bypass)", true, {}, { "Active", "Bypass" }, 0 },
        { "mf", "Mid Freq", true, {}, { "400 Hz", "800 Hz", "1.5 kHz", "3 kHz", "5 kHz" }, 2 },
        { "mg", "Mid", false, { -12, 12, 0.1f, 1, 0, "dB" }, {}, 0 },
        { "mbyp", "Mid (bypass)", true, {}, { "Active", "Bypass" }, 0 },
        { "hf", "High Freq", true, {}, { "5 kHz", "7 kHz", "10 kHz" }, 2 },
        { "hg", "High", false, { -12, 12, 0.1f, 1, 0, "dB" }, {}, 0 },
        { "hshape", "High Shape", true, {}, { "Shelf", "Bell" }, 0 },
        { "hbyp", "High (bypass)", true, {}, { "Active", "Bypass" }, 0 },
        { "fine", "EQ Fine", true, {}, { "2 dB steps", "Fine" }, 0 },
        { "harsh", "Tame", false, { 0, 42, 0.1f, 1, 0, "" }, {}, 0 },
        { "harshhi", "Tame High", true, {}, { "Normal", "High" }, 0 },
        { "harshbyp", "Tame (off)", true, {}, { "Active", "Off" }, 1 },
        { "drive", "In Your Face", false, { 0, 24, 0.1f, 1, 0, "dB" }, {}, 0 },
        { "drivebyp", "In Your Face (bypass)", true, {}, { "Active", "Bypass" }, 0 },
        { "facelo", "Face Low Cut", false, { 30, 2000, 1, 0.4f, 30, "Hz" }, {}, 0 },
        { "facehi", "Face High Cut", false, { 500, 20000, 10, 0.4f, 20000, "Hz" }, {}, 0 },
        { "width", "Width", false, { 0, 100, 1, 1, 0, "%" }, {}, 0 },
        { "widthbyp", "Width (bypass)", true, {}, { "Active", "Bypass" }, 0 },
        { "out", "Output", false, { -12, 12, 0.1f, 1, 0, "dB" }, {}, 0 },
        { "link", "Link Group", true, {}, { "Off", "A", "B", "C", "D" }, 0 },
        { "preset", "Preset", true, {}, { "-", "Clean", "Arpeggios", "Crunch", "High Gain", "Solo" }, 0 },
    };
    return rows;
}

// Formats a plain value through the parameter's own range without changing the parameter: the
// value is normalised first, then getText renders it with at most 100 characters, so "thr" at -18
// gives "-18.0".
juce::String textOf (juce::RangedAudioParameter& p, float plainValue)
{
    return p.getText (p.convertTo0to1 (plainValue), 100);
}

// Normalises the plain value and sets it the way a host edit would, so listeners hear of it;
// "fine" at 1.0 becomes normalised 1, index 1, "Fine".
void setPlain (juce::RangedAudioParameter& p, float plainValue)
{
    p.setValueNotifyingHost (p.convertTo0to1 (plainValue));
}
} // namespace

TEST (Parameters, MatchTheTableInHostOrder)
{
    CorvaneProcessor proc;
    const auto& params = proc.getParameters();
    const auto& rows = expectedParameters();
    // Both counts are asserted before the loop, so a mismatch stops the test before any index runs
    // past either list.
    ASSERT_EQ (params.size(), 45);
    ASSERT_EQ (rows.size(), 45u);

    for (size_t i = 0; i < rows.size(); ++i)
    {
        const auto& row = rows[i];
        // Every failure inside this iteration is tagged with the row's id.
        SCOPED_TRACE (row.id);
        // A parameter of any other class casts to null, and the ASSERT then ends the test instead
        // of dereferencing it.
        auto* withId = dynamic_cast<juce::RangedAudioParameter*> (params[static_cast<int> (i)]);
        ASSERT_NE (withId, nullptr);
        EXPECT_EQ (withId->getParameterID(), row.id);
        EXPECT_EQ (withId->getName (100), row.name);
        EXPECT_EQ (withId->getVersionHint(), 1);
        EXPECT_TRUE (withId->isAutomatable());
        EXPECT_FALSE (withId->isMetaParameter());

        // Choice rows check the choice list and index; other rows check the float range and
        // default.
        if (row.isChoice)
        {
            auto* choice = dynamic_cast<juce::AudioParameterChoice*> (withId);
            ASSERT_NE (choice, nullptr);
            // The sizes must match before the element loop, which indexes both lists by the same
            // position.
            ASSERT_EQ (choice->choices.size(), static_cast<int> (row.choices.size()));
            for (size_t c = 0; c < row.choices.size(); ++c)
                EXPECT_EQ (choice->choices[static_cast<int> (c)], row.choices[c]);
            // A fresh processor sits at its default; "mf" with default 2 should read index 2, text
            // "1.5 kHz" and a raw value of 2.0f.
            EXPECT_EQ (choice->getIndex(), row.defaultIndex);
            EXPECT_EQ (choice->getCurrentValueAsText(), row.choices[static_cast<size_t> (row.defaultIndex)]);
            // The raw value from the state tree is the choice index as a float, not the normalised
            // value.
            EXPECT_FLOAT_EQ (proc.apvts.getRawParameterValue (row.id)->load(), static_cast<float> (row.defaultIndex));
        }
        else
        {
            auto* flt = dynamic_cast<juce::AudioParameterFloat*> (withId);
            ASSERT_NE (flt, nullptr);
            // Each range field is compared separately, so a changed step or skew alone fails.
            const auto& range = flt->getNormalisableRange();
            EXPECT_FLOAT_EQ (range.start, row.f.start);
            EXPECT_FLOAT_EQ (range.end, row.f.end);
            EXPECT_FLOAT_EQ (range.interval, row.f.step);
            EXPECT_FLOAT_EQ (range.skew, row.f.skew);
            EXPECT_FALSE (range.symmetricSkew);
            // get() checks the fresh current value, while the next line checks the declared
            // default itself, read through the base-class interface as a normalised value and
            // converted back to plain units.
            EXPECT_NEAR (flt->get(), row.f.def, 1e-4f);
            EXPECT_NEAR (flt->convertFrom0to1 (static_cast<juce::AudioProcessorParameter*> (flt)->getDefaultValue()), row.f.def, 1e-4f);
            EXPECT_EQ (flt->getLabel(), row.f.label);
        }
    }
}

// The module ids are the table's ids minus the five per-instance ones, in table order except for
// one swapped pair.
TEST (Parameters, ModuleIdsAreEveryIdButTheFivePerInstanceOnes)
{
    std::vector<std::string> expected;
    for (const auto& row : expectedParameters())
    {
        const std::string id = row.id;
        // Dropping these five leaves 40 ids, with "harshhi" at position 32 and "harshbyp" at 33
        // before the swap.
        if (id != "bypass" && id != "in" && id != "out" && id != "link" && id != "preset")
            expected.push_back (id);
    }
    // "harshbyp" is listed before "harshhi" in the module list, unlike the host order.
    std::swap (expected[static_cast<size_t> (std::find (expected.begin(), expected.end(), "harshhi") - expected.begin())],
               expected[static_cast<size_t> (std::find (expected.begin(), expected.end(), "harshbyp") - expected.begin())]);

    // After the swap "harshbyp" sits at 32 and "harshhi" at 33; the size is asserted first,
    // because the loop indexes kModuleIds by the expected list's positions.
    ASSERT_EQ (vesk::kModuleIds.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ (vesk::kModuleIds[i], expected[i]) << "at " << i;
}

TEST (Parameters, EqGainTextFollowsTheFineFlag)
{
    struct Case
    {
        bool fine;
        float value;
        const char* text;
    };
    const Case cases[] {
        { false, 3.0f, "+4" },  { false, -1.0f, "-2" }, { false, 0.9f, "0" },    { false, -0.5f, "0" },
        { false, 1.0f, "+2" },  { false, 2.9f, "+2" },  { false, -12.0f, "-12" }, { false, 12.0f, "+12" },
        { true, 3.0f, "+3.0" }, { true, -2.5f, "-2.5" }, { true, 0.03f, "0.0" },  { true, -0.03f, "0.0" },
        { true, 0.05f, "+0.1" }, { true, 0.0f, "0.0" },
    };
    // The failure message names the value and the mode, because several cases share the same
    // expected text.
    for (const auto& c : cases)
        EXPECT_EQ (vesk::eqGainText (c.value, c.fine), c.text) << c.value << (c.fine ? " fine" : " steps");
}

// The gain texts depend on "fine", but setting "fine" alone does not update them; a tick or a
// processed block must follow, and the stored gains never move.
TEST (Parameters, EqGainTextsChangeWithFineOnTheNextTickWithoutTouchingValues)
{
    CorvaneProcessor proc;
    auto& lg = *proc.apvts.getParameter ("lg");
    auto& mg = *proc.apvts.getParameter ("mg");
    auto& hg = *proc.apvts.getParameter ("hg");
    // In step mode 3.0 displays as "+4", but the stored value stays 3.0, as the raw-value check
    // further down confirms.
    setPlain (lg, 3.0f);
    setPlain (mg, -2.5f);
    setPlain (hg, 0.9f);
    EXPECT_EQ (textOf (lg, 3.0f), "+4");
    EXPECT_EQ (lg.getCurrentValueAsText(), "+4");
    EXPECT_EQ (mg.getCurrentValueAsText(), "-2");
    EXPECT_EQ (hg.getCurrentValueAsText(), "0");

    // Setting "fine" is not enough by itself; the texts switch only after the tick that follows.
    setPlain (*proc.apvts.getParameter ("fine"), 1.0f);
    proc.tick();

    EXPECT_EQ (lg.getCurrentValueAsText(), "+3.0");
    EXPECT_EQ (mg.getCurrentValueAsText(), "-2.5");
    EXPECT_EQ (hg.getCurrentValueAsText(), "+0.9");
    // Only the display changed; the raw gain is still 3.0, not snapped to a 2 dB step.
    EXPECT_NEAR (proc.apvts.getRawParameterValue ("lg")->load(), 3.0f, 1e-4f);

    // A processed block sets the flag too, without waiting for the timer.
    setPlain (*proc.apvts.getParameter ("fine"), 0.0f);
    // processBlock needs a prepared processor, so the sample rate and the 64-sample block size are
    // set before the buffer is built to match them.
    proc.prepareToPlay (48000.0, 64);
    juce::AudioBuffer<float> buffer (2, 64);
    buffer.clear();
    juce::MidiBuffer midi;
    proc.processBlock (buffer, midi);
    // With "fine" back at 0, the processed block alone brings the "+4" step text back.
    EXPECT_EQ (lg.getCurrentValueAsText(), "+4");
}

// The number of decimals follows each parameter's step: step 0.1 gives "-18.0" and "10.0", while
// step 1 gives "80".
TEST (Parameters, FloatTextsUseTheStepsDecimals)
{
    CorvaneProcessor proc;
    EXPECT_EQ (textOf (*proc.apvts.getParameter ("thr"), -18.0f), "-18.0");
    EXPECT_EQ (textOf (*proc.apvts.getParameter ("hpf"), 80.0f), "80");
    EXPECT_EQ (textOf (*proc.apvts.getParameter ("att"), 10.0f), "10.0");
}

// These are the processor's constant answers to host queries, checked on a fresh instance.
TEST (Processor, FixedAnswers)
{
    CorvaneProcessor proc;
    EXPECT_EQ (proc.getName(), "Vesk Corvane");
    EXPECT_EQ (proc.getNumPrograms(), 1);
    EXPECT_EQ (proc.getCurrentProgram(), 0);
    EXPECT_EQ (proc.getProgramName (0), "");
    // A 0.05 second tail, which is 2400 samples at 48 kHz.
    EXPECT_DOUBLE_EQ (proc.getTailLengthSeconds(), 0.05);
    EXPECT_FALSE (proc.acceptsMidi());
    EXPECT_FALSE (proc.producesMidi());
    EXPECT_TRUE (proc.hasEditor());
    EXPECT_EQ (proc.getBypassParameter(), nullptr); // "bypass" is an ordinary parameter, not the host's
    EXPECT_EQ (proc.getBusCount (true), 1);
    EXPECT_EQ (proc.getBusCount (false), 1);
    EXPECT_EQ (proc.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (proc.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (proc.getMainBusNumInputChannels(), 2);
    EXPECT_EQ (proc.getMainBusNumOutputChannels(), 2);
}

TEST (Processor, LayoutCheck)
{
    using Set = juce::AudioChannelSet;
    struct Case
    {
        Set in, out;
        bool accepted;
    };
    // Only matching mono/mono or stereo/stereo pairs are accepted; mixed widths, disabled buses
    // and surround sets are all rejected.
    const Case cases[] {
        { Set::stereo(), Set::stereo(), true },        { Set::mono(), Set::mono(), true },
        { Set::mono(), Set::stereo(), false },         { Set::stereo(), Set::mono(), false },
        { Set::disabled(), Set::stereo(), false },     { Set::stereo(), Set::disabled(), false },
        { Set::disabled(), Set::disabled(), false },   { Set::create5point1(), Set::create5point1(), false },
        { Set::quadraphonic(), Set::quadraphonic(), false },
    };
    CorvaneProcessor proc;
    for (const auto& c : cases)
    {
        // Each case builds a layout with exactly one input bus and one output bus.
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.in);
        layout.outputBuses.add (c.out);
        EXPECT_EQ (proc.checkBusesLayoutSupported (layout), c.accepted)
            << c.in.getDescription() << " -> " << c.out.getDescription();
    }
    // A layout with an output bus but no input bus at all must also be refused.
    juce::AudioProcessor::BusesLayout noInput;
    noInput.outputBuses.add (Set::stereo());
    EXPECT_FALSE (proc.checkBusesLayoutSupported (noInput));
}
