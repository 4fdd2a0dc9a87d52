#pragma once

#include <array>
#include <cstddef>
#include <type_traits>

namespace vesk
{

/** Every parameter, in the order hosts list them. Hosts and saved automation address parameters
    by this position, so new parameters go at the end (before count) and none is ever reordered. */
enum class Param
{
    bypass, in, pol, hpf, hpfbyp, hpfbass, lpf, lpfbyp, tight, tightbyp, tightf, tightr, thr, compbyp, ratio,
    att, rel, arel, makeup, amakeup, mix, lf, lg, lshape, lbyp, mf, mg, mbyp, hf, hg, hshape, hbyp, fine, harsh,
    harshhi, harshbyp, drive, drivebyp, facelo, facehi, width, widthbyp, out, link, preset,
    count
};

inline constexpr std::size_t kNumParameters = static_cast<std::size_t> (Param::count);

constexpr std::size_t indexOf (Param p) noexcept { return static_cast<std::size_t> (p); }

/** A choice parameter's texts; its raw value is the index of the chosen one. */
struct ChoiceTexts
{
    static constexpr std::size_t capacity = 6;
    std::array<const char*, capacity> texts {};
    std::size_t size = 0;

    constexpr ChoiceTexts() = default;

    template <typename... Text, typename = std::enable_if_t<(std::is_same_v<Text, const char*> && ...)>>
    constexpr ChoiceTexts (Text... list) : texts { list... }, size (sizeof...(list))
    {
        static_assert (sizeof...(list) <= capacity, "raise ChoiceTexts::capacity");
    }

    constexpr const char* operator[] (std::size_t i) const noexcept { return texts[i]; }
    constexpr const char* const* begin() const noexcept { return texts.data(); }
    constexpr const char* const* end() const noexcept { return texts.data() + size; }
};

/** A float parameter's juce::NormalisableRange (the symmetric-skew flag is never set). */
struct ValueRange
{
    float start, end, step, skew;
};

/** How a float parameter's value turns into text. */
enum class ValueText
{
    number, // the framework's default: the number with as many decimals as the step needs
    eqGain  // eqGainText: 2 dB steps unless "fine" is on, as the equaliser applies them
};

/** Marks a parameter that presets leave alone and link groups do not share. */
inline constexpr int kPerInstance = -1;

/** One parameter as hosts see it. IDs, ranges, defaults and texts are stored in projects and
    automation: change none of them. */
struct ParameterInfo
{
    Param param;         // the row's own position, checked below
    const char* id;      // version hint 1
    const char* name;
    bool isChoice;
    ValueRange range;    // a choice's is 0 .. (number of texts - 1) in steps of 1
    ChoiceTexts choices; // empty for a float parameter
    float defaultValue;  // in the parameter's own units; a choice's index
    const char* label;   // the unit hosts show beside the number; empty for choices
    ValueText text;
    /** A "module" parameter's place in kModuleIds, the list presets reset and link groups share
        (every ID but "bypass", "in", "out", "link" and "preset"); kPerInstance for the others.
        Link-group stores keep their values by this slot, so a slot never moves: a new module
        parameter takes the next free one. */
    int moduleSlot;
};

namespace table
{
constexpr ParameterInfo number (Param p, const char* id, const char* name, ValueRange range, float defaultValue,
                                const char* label, int moduleSlot, ValueText text = ValueText::number) noexcept
{
    return { p, id, name, false, range, {}, defaultValue, label, text, moduleSlot };
}

constexpr ParameterInfo choice (Param p, const char* id, const char* name, ChoiceTexts choices, int defaultIndex,
                                int moduleSlot) noexcept
{
    const ValueRange range { 0.0f, static_cast<float> (choices.size) - 1.0f, 1.0f, 1.0f };
    return { p, id, name, true, range, choices, static_cast<float> (defaultIndex), "", ValueText::number, moduleSlot };
}
} // namespace table

/** The parameter set, in host order: the one place a parameter is declared. The layout, the
    processor's raw-value handles, kModuleIds and the preset names all come from here. */
inline constexpr std::array<ParameterInfo, kNumParameters> kParameters { {
    // clang-format off
    // position, ID, name, range (start, end, step, skew) or choice texts, default, [label,] module slot
    table::choice (Param::bypass, "bypass", "Bypass", { "Active", "Bypass" }, 0, kPerInstance),
    table::number (Param::in, "in", "Input", { -12.0f, 12.0f, 0.1f, 1.0f }, 0.0f, "dB", kPerInstance),
    table::choice (Param::pol, "pol", "Polarity", { "Normal", "Inverted" }, 0, 0),
    table::number (Param::hpf, "hpf", "High Pass", { 40.0f, 300.0f, 1.0f, 0.5f }, 80.0f, "Hz", 1),
    table::choice (Param::hpfbyp, "hpfbyp", "High Pass (off)", { "Active", "Off" }, 1, 2),
    table::choice (Param::hpfbass, "hpfbass", "High Pass Only With Bass", { "Always", "With Vesk Bass" }, 0, 3),
    table::number (Param::lpf, "lpf", "Low Pass", { 4000.0f, 16000.0f, 10.0f, 0.6f }, 10000.0f, "Hz", 4),
    table::choice (Param::lpfbyp, "lpfbyp", "Low Pass (off)", { "Active", "Off" }, 1, 5),
    table::number (Param::tight, "tight", "Tight", { 0.0f, 48.0f, 0.1f, 1.0f }, 0.0f, "", 6),
    table::choice (Param::tightbyp, "tightbyp", "Tight (bypass)", { "Active", "Bypass" }, 0, 7),
    table::number (Param::tightf, "tightf", "Tight Freq", { 80.0f, 300.0f, 1.0f, 0.6f }, 160.0f, "Hz", 8),
    table::number (Param::tightr, "tightr", "Tight Range", { 0.0f, 12.0f, 0.1f, 1.0f }, 6.0f, "dB", 9),
    table::number (Param::thr, "thr", "Threshold", { -40.0f, 0.0f, 0.1f, 1.0f }, 0.0f, "dB", 10),
    table::choice (Param::compbyp, "compbyp", "Compressor (bypass)", { "Active", "Bypass" }, 0, 11),
    table::choice (Param::ratio, "ratio", "Ratio", { "4", "8", "12", "20" }, 0, 12),
    table::number (Param::att, "att", "Attack", { 0.1f, 30.0f, 0.1f, 0.5f }, 10.0f, "ms", 13),
    table::number (Param::rel, "rel", "Release", { 50.0f, 500.0f, 1.0f, 0.6f }, 150.0f, "ms", 14),
    table::choice (Param::arel, "arel", "Auto Release", { "Off", "On" }, 1, 15),
    table::number (Param::makeup, "makeup", "Makeup", { 0.0f, 12.0f, 0.1f, 1.0f }, 0.0f, "dB", 16),
    table::choice (Param::amakeup, "amakeup", "Auto Makeup", { "Off", "On" }, 1, 17),
    table::number (Param::mix, "mix", "Mix", { 0.0f, 100.0f, 1.0f, 1.0f }, 100.0f, "%", 18),
    table::choice (Param::lf, "lf", "Low Freq", { "100 Hz", "200 Hz", "400 Hz" }, 0, 19),
    table::number (Param::lg, "lg", "Low", { -12.0f, 12.0f, 0.1f, 1.0f }, 0.0f, "dB", 20, ValueText::eqGain),
    table::choice (Param::lshape, "lshape", "Low Shape", { "Shelf", "Bell" }, 0, 21),
    table::choice (Param::lbyp, "lbyp", "Low (bypass)", { "Active", "Bypass" }, 0, 22),
    table::choice (Param::mf, "mf", "Mid Freq", { "400 Hz", "800 Hz", "1.5 kHz", "3 kHz", "5 kHz" }, 2, 23),
    table::number (Param::mg, "mg", "Mid", { -12.0f, 12.0f, 0.1f, 1.0f }, 0.0f, "dB", 24, ValueText::eqGain),
    table::choice (Param::mbyp, "mbyp", "Mid (bypass)", { "Active", "Bypass" }, 0, 25),
    table::choice (Param::hf, "hf", "High Freq", { "5 kHz", "7 kHz", "10 kHz" }, 2, 26),
    table::number (Param::hg, "hg", "High", { -12.0f, 12.0f, 0.1f, 1.0f }, 0.0f, "dB", 27, ValueText::eqGain),
    table::choice (Param::hshape, "hshape", "High Shape", { "Shelf", "Bell" }, 0, 28),
    table::choice (Param::hbyp, "hbyp", "High (bypass)", { "Active", "Bypass" }, 0, 29),
    table::choice (Param::fine, "fine", "EQ Fine", { "2 dB steps", "Fine" }, 0, 30),
    table::number (Param::harsh, "harsh", "Tame", { 0.0f, 42.0f, 0.1f, 1.0f }, 0.0f, "", 31),
    // The link-group stores have always kept "harshbyp" before "harshhi", unlike the host order.
    table::choice (Param::harshhi, "harshhi", "Tame High", { "Normal", "High" }, 0, 33),
    table::choice (Param::harshbyp, "harshbyp", "Tame (off)", { "Active", "Off" }, 1, 32),
    table::number (Param::drive, "drive", "In Your Face", { 0.0f, 24.0f, 0.1f, 1.0f }, 0.0f, "dB", 34),
    table::choice (Param::drivebyp, "drivebyp", "In Your Face (bypass)", { "Active", "Bypass" }, 0, 35),
    table::number (Param::facelo, "facelo", "Face Low Cut", { 30.0f, 2000.0f, 1.0f, 0.4f }, 30.0f, "Hz", 36),
    table::number (Param::facehi, "facehi", "Face High Cut", { 500.0f, 20000.0f, 10.0f, 0.4f }, 20000.0f, "Hz", 37),
    table::number (Param::width, "width", "Width", { 0.0f, 100.0f, 1.0f, 1.0f }, 0.0f, "%", 38),
    table::choice (Param::widthbyp, "widthbyp", "Width (bypass)", { "Active", "Bypass" }, 0, 39),
    table::number (Param::out, "out", "Output", { -12.0f, 12.0f, 0.1f, 1.0f }, 0.0f, "dB", kPerInstance),
    table::choice (Param::link, "link", "Link Group", { "Off", "A", "B", "C", "D" }, 0, kPerInstance),
    table::choice (Param::preset, "preset", "Preset",
                   { "-", "Clean", "Arpeggios", "Crunch", "High Gain", "Solo" }, 0, kPerInstance),
    // clang-format on
} };

constexpr const ParameterInfo& parameterInfo (Param p) noexcept { return kParameters[indexOf (p)]; }

namespace table
{
constexpr bool rowsSitAtTheirOwnPosition() noexcept
{
    for (std::size_t i = 0; i < kParameters.size(); ++i)
        if (indexOf (kParameters[i].param) != i)
            return false;
    return true;
}

constexpr std::size_t countModuleParameters() noexcept
{
    std::size_t n = 0;
    for (const auto& row : kParameters)
        n += row.moduleSlot >= 0 ? 1 : 0;
    return n;
}

/** Each slot 0 .. n-1 taken exactly once. */
constexpr bool moduleSlotsAreDistinctAndDense() noexcept
{
    const auto n = static_cast<int> (countModuleParameters());
    for (const auto& row : kParameters)
        if (row.moduleSlot >= n || row.moduleSlot < kPerInstance)
            return false;
    for (int slot = 0; slot < n; ++slot)
    {
        int holders = 0;
        for (const auto& row : kParameters)
            holders += row.moduleSlot == slot ? 1 : 0;
        if (holders != 1)
            return false;
    }
    return true;
}
} // namespace table

static_assert (table::rowsSitAtTheirOwnPosition(), "each row of kParameters must sit at its Param's position");
static_assert (table::moduleSlotsAreDistinctAndDense(), "module slots must be 0 .. n-1, each used once");

inline constexpr std::size_t kNumModuleParameters = table::countModuleParameters();

/** The module parameters in slot order. */
inline constexpr std::array<Param, kNumModuleParameters> kModuleParams = [] {
    std::array<Param, kNumModuleParameters> params {};
    for (const auto& row : kParameters)
        if (row.moduleSlot >= 0)
            params[static_cast<std::size_t> (row.moduleSlot)] = row.param;
    return params;
}();

/** Their IDs, the list presets reset and link groups share. */
inline constexpr std::array<const char*, kNumModuleParameters> kModuleIds = [] {
    std::array<const char*, kNumModuleParameters> ids {};
    for (std::size_t i = 0; i < ids.size(); ++i)
        ids[i] = parameterInfo (kModuleParams[i]).id;
    return ids;
}();

/** The factory presets' names, index 0 ("-") meaning none: the texts of "preset". */
inline constexpr const ChoiceTexts& kPresetNames = parameterInfo (Param::preset).choices;

//==============================================================================
// Reading a choice's raw value (its index as a float). Two-way choices are tested against 0.5.

/** A stage switch ("hpfbyp", "compbyp", "drivebyp", ... and "bypass" itself): index 0
    ("Active") lets the stage run, index 1 ("Bypass" or "Off") takes it out. */
constexpr bool switchIsActive (float rawSwitch) noexcept { return rawSwitch < 0.5f; }

/** A two-way option ("pol", "arel", "amakeup", "lshape", "hshape", "fine", "harshhi",
    "hpfbass"): index 1 ("Inverted", "On", "Bell", "Fine", "High", "With Vesk Bass") is chosen. */
constexpr bool optionIsOn (float rawChoice) noexcept { return rawChoice > 0.5f; }

} // namespace vesk
