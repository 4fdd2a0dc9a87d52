// What each stage is told, from the parameters as a host sets them: every parameter the audio
// reads must reach the right field of the right stage, in the right units and sense (a stage
// switch at "Active" runs the stage, a two-way option at its second text is on).
#include "shell/Processor.h"
#include "support/ProcessorFixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>

namespace
{
using namespace corvane::test;

// One row of the table: the parameter id and the plain value set on it, then the field's name
// (used only in failure messages), a reader that pulls that field from a processor as a float, and
// the value the field must hold afterwards.
struct SettingCase
{
    const char* id;
    float plainValue; // a choice's index
    const char* field;
    std::function<float (const CorvaneProcessor&)> read;
    float expected;
};

// Turns a boolean field into 1 or 0, so switch and option fields can share the float comparison
// used for gains and frequencies.
float flag (bool b)
{
    return b ? 1.0f : 0.0f;
}

// Built once on first call and returned by reference, so the tests below can tell rows apart by
// address. For stage switches index 0 runs the stage: "hpfbyp" at 0 expects highPassOn 1, while
// "tightbyp" at 1 expects enabled 0. Choice fields expect the index itself (ratio 2 gives
// ratioIndex 2), except the equaliser frequencies, which expect hertz.
const std::vector<SettingCase>& settingCases()
{
    using P = const CorvaneProcessor&;
    static const std::vector<SettingCase> cases {
        { "in", 3.5f, "inputGainDb", [] (P p) { return p.inputSettings().inputGainDb; }, 3.5f },
        { "pol", 1.0f, "inverted", [] (P p) { return flag (p.inputSettings().inverted); }, 1.0f },
        { "hpf", 150.0f, "highPassHz", [] (P p) { return p.inputSettings().highPassHz; }, 150.0f },
        { "hpfbyp", 0.0f, "highPassOn", [] (P p) { return flag (p.inputSettings().highPassOn); }, 1.0f },
        { "hpfbass", 1.0f, "highPassFollowsBass", [] (P p) { return flag (p.inputSettings().highPassFollowsBass); }, 1.0f },
        { "lpf", 6000.0f, "lowPassHz", [] (P p) { return p.inputSettings().lowPassHz; }, 6000.0f },
        { "lpfbyp", 0.0f, "lowPassOn", [] (P p) { return flag (p.inputSettings().lowPassOn); }, 1.0f },

        { "tight", 14.0f, "amount", [] (P p) { return p.tightSettings().amount; }, 14.0f },
        { "tightbyp", 1.0f, "enabled", [] (P p) { return flag (p.tightSettings().enabled); }, 0.0f },
        { "tightf", 200.0f, "bandHz", [] (P p) { return p.tightSettings().bandHz; }, 200.0f },
        { "tightr", 4.0f, "rangeDb", [] (P p) { return p.tightSettings().rangeDb; }, 4.0f },

        { "thr", -18.0f, "thresholdDb", [] (P p) { return p.compressorSettings().thresholdDb; }, -18.0f },
        { "compbyp", 1.0f, "enabled", [] (P p) { return flag (p.compressorSettings().enabled); }, 0.0f },
        { "ratio", 2.0f, "ratioIndex", [] (P p) { return static_cast<float> (p.compressorSettings().ratioIndex); }, 2.0f },
        { "att", 5.0f, "attackMs", [] (P p) { return p.compressorSettings().attackMs; }, 5.0f },
        { "rel", 300.0f, "releaseMs", [] (P p) { return p.compressorSettings().releaseMs; }, 300.0f },
        { "arel", 0.0f, "autoRelease", [] (P p) { return flag (p.compressorSettings().autoRelease); }, 0.0f },
        { "makeup", 6.0f, "makeupDb", [] (P p) { return p.compressorSettings().makeupDb; }, 6.0f },
        { "amakeup", 0.0f, "autoMakeup", [] (P p) { return flag (p.compressorSettings().autoMakeup); }, 0.0f },
        { "mix", 70.0f, "mixPercent", [] (P p) { return p.compressorSettings().mixPercent; }, 70.0f },

        // Frequency choices arrive as the frequency their text names.
        { "lf", 1.0f, "lowHz", [] (P p) { return p.equaliserSettings().lowHz; }, 200.0f },
        { "lg", -4.0f, "lowGainDb", [] (P p) { return p.equaliserSettings().lowGainDb; }, -4.0f },
        { "lshape", 1.0f, "lowBell", [] (P p) { return flag (p.equaliserSettings().lowBell); }, 1.0f },
        { "lbyp", 1.0f, "lowEnabled", [] (P p) { return flag (p.equaliserSettings().lowEnabled); }, 0.0f },
        { "mf", 4.0f, "midHz", [] (P p) { return p.equaliserSettings().midHz; }, 5000.0f },
        { "mg", 3.0f, "midGainDb", [] (P p) { return p.equaliserSettings().midGainDb; }, 3.0f },
        { "mbyp", 1.0f, "midEnabled", [] (P p) { return flag (p.equaliserSettings().midEnabled); }, 0.0f },
        { "hf", 0.0f, "highHz", [] (P p) { return p.equaliserSettings().highHz; }, 5000.0f },
        { "hg", 5.0f, "highGainDb", [] (P p) { return p.equaliserSettings().highGainDb; }, 5.0f },
        { "hshape", 1.0f, "highBell", [] (P p) { return flag (p.equaliserSettings().highBell); }, 1.0f },
        { "hbyp", 1.0f, "highEnabled", [] (P p) { return flag (p.equaliserSettings().highEnabled); }, 0.0f },
        { "fine", 1.0f, "fineGains", [] (P p) { return flag (p.equaliserSettings().fineGains); }, 1.0f },

        { "drive", 7.0f, "driveDb", [] (P p) { return p.faceSettings().driveDb; }, 7.0f },
        { "drivebyp", 1.0f, "enabled", [] (P p) { return flag (p.faceSettings().enabled); }, 0.0f },
        { "facelo", 200.0f, "lowCutHz", [] (P p) { return p.faceSettings().lowCutHz; }, 200.0f },
        { "facehi", 8000.0f, "highCutHz", [] (P p) { return p.faceSettings().highCutHz; }, 8000.0f },
        { "bypass", 1.0f, "chainBypassed", [] (P p) { return flag (p.faceSettings().chainBypassed); }, 1.0f },

        { "harsh", 16.0f, "amount", [] (P p) { return p.tameSettings().amount; }, 16.0f },
        { "harshhi", 1.0f, "high", [] (P p) { return flag (p.tameSettings().high); }, 1.0f },
        { "harshbyp", 0.0f, "enabled", [] (P p) { return flag (p.tameSettings().enabled); }, 1.0f },

        { "width", 40.0f, "widthPercent", [] (P p) { return p.widthSettings().widthPercent; }, 40.0f },
        { "widthbyp", 1.0f, "widthEnabled", [] (P p) { return flag (p.widthSettings().widthEnabled); }, 0.0f },
        { "out", -3.0f, "outputGainDb", [] (P p) { return p.widthSettings().outputGainDb; }, -3.0f },
    };
    return cases;
}
} // namespace

TEST (StageSettings, EachParameterReachesItsOwnField)
{
    for (const auto& c : settingCases())
    {
        // All cases share one test, so every failure inside the loop is tagged with the parameter
        // id and its field.
        SCOPED_TRACE (std::string (c.id) + " -> " + c.field);
        // A new processor for each case, so values set by earlier cases cannot carry over.
        CorvaneProcessor proc;
        // At the defaults the field holds something else, so the check below can tell.
        ASSERT_NE (c.read (proc), c.expected);
        // The plain value, not a normalised one: for a choice it is the index, so "mf" at 4 must
        // read back as 5000 Hz.
        setPlain (proc, c.id, c.plainValue);
        EXPECT_EQ (c.read (proc), c.expected);

        // No other case's field moved: a parameter wired to two fields, or two parameters
        // wired to one, shows here.
        CorvaneProcessor untouched;
        // The comparison is against a processor left at its defaults, so with 43 rows each case
        // checks the other 42 fields.
        for (const auto& other : settingCases())
        {
            // Skips only the row under test, found by its address in the static table.
            if (&other != &c)
            {
                EXPECT_EQ (other.read (proc), other.read (untouched)) << other.field << " of " << other.id;
            }
        }
    }
}

TEST (StageSettings, EveryParameterTheAudioReadsIsCovered)
{
    // "link" is read by the link group, "preset" by the timer; every other parameter feeds a stage.
    std::set<std::string> covered;
    // Collects the ids the table sets, so that a parameter added without a row fails below.
    for (const auto& c : settingCases())
        covered.insert (c.id);
    for (const auto& info : vesk::kParameters)
    {
        const std::string id = info.id;
        if (id != "link" && id != "preset")
        {
            EXPECT_EQ (covered.count (id), 1u) << id;
        }
    }
}

TEST (StageSettings, RatioChoicesSelectTheirRatio)
{
    // The ratio's texts name the ratio the compressor applies.
    const auto& texts = vesk::parameterInfo (vesk::Param::ratio).choices;
    // The choice list and the ratio table must be the same length, otherwise indexing kRatios by
    // the selected ratioIndex could run past its end.
    ASSERT_EQ (texts.size, vesk::Compressor::kRatios.size());
    for (size_t i = 0; i < texts.size; ++i)
    {
        CorvaneProcessor proc;
        setPlain (proc, "ratio", static_cast<float> (i));
        const auto index = static_cast<size_t> (proc.compressorSettings().ratioIndex);
        // getFloatValue reads the leading number of the choice text, and the exact comparison
        // requires it to equal the ratio the compressor's table holds at the selected index.
        EXPECT_EQ (juce::String (texts[i]).getFloatValue(), vesk::Compressor::kRatios[index]) << texts[i];
    }
}

TEST (StageSettings, FrequencyChoicesSelectTheFrequencyTheirTextNames)
{
    // Pairs each frequency choice parameter with a reader for the equaliser field it drives, so
    // one loop covers the low, mid and high bands.
    struct Band
    {
        vesk::Param param;
        std::function<float (const vesk::Equaliser::Settings&)> frequency;
    };
    const Band bands[] { { vesk::Param::lf, [] (const auto& s) { return s.lowHz; } },
                         { vesk::Param::mf, [] (const auto& s) { return s.midHz; } },
                         { vesk::Param::hf, [] (const auto& s) { return s.highHz; } } };
    for (const auto& band : bands)
    {
        const auto& info = vesk::parameterInfo (band.param);
        for (size_t i = 0; i < info.choices.size; ++i)
        {
            // "400 Hz", "1.5 kHz", ...
            const juce::String text (info.choices[i]);
            // Scales by 1000 when the text ends in kHz: "1.5 kHz" parses to 1.5 and becomes 1500,
            // while "400 Hz" stays 400.
            const auto named = text.getFloatValue() * (text.endsWith ("kHz") ? 1000.0f : 1.0f);
            CorvaneProcessor proc;
            setPlain (proc, info.id, static_cast<float> (i));
            // The comparison is exact: the stage must receive the very number the text names, not
            // a value rounded somewhere else.
            EXPECT_EQ (band.frequency (proc.equaliserSettings()), named) << info.id << " " << text;
        }
    }
}
