#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>

namespace corvane::test
{

/** A number as GoogleTest accepts it in a case name (letters, digits, '_'): -0.5 becomes "Minus0p5". */
std::string numberName (double value);

/** A label followed by its value: ("Rate", 48000) gives "Rate48000". */
std::string labelled (std::string_view label, double value);

/** Parts joined by '_': "Rate48000_Block512". */
std::string joinedName (std::initializer_list<std::string> parts);

/** Free text reduced to the characters a case name allows: "High Gain" becomes "HighGain". */
std::string identifierName (std::string_view text);

/** Case names for tables whose rows carry their own `name`. */
struct NameField
{
    template <typename Case>
    std::string operator() (const testing::TestParamInfo<Case>& info) const
    {
        return identifierName (info.param.name);
    }
};

/** Case names for rows that are plain text, such as a plug-in format ("VST3"). */
struct TextName
{
    template <typename Text>
    std::string operator() (const testing::TestParamInfo<Text>& info) const
    {
        return identifierName (info.param);
    }
};

} // namespace corvane::test
