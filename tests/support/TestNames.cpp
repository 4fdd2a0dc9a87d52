#include "support/TestNames.h"

#include <cctype>
#include <cmath>
#include <cstdio>

namespace corvane::test
{

std::string numberName (double value)
{
    // Whole numbers print without a fraction; others keep six significant digits,
    // enough to tell the rows of a table apart while staying the same from build to build.
    char text[64];
    if (value == std::round (value))
        std::snprintf (text, sizeof (text), "%.0f", std::abs (value));
    else
        std::snprintf (text, sizeof (text), "%.6g", std::abs (value));

    std::string name = value < 0.0 ? "Minus" : "";
    for (const char* c = text; *c != '\0'; ++c)
        name += (*c == '.') ? 'p' : *c;
    return name;
}

std::string labelled (std::string_view label, double value)
{
    return std::string (label) + numberName (value);
}

std::string joinedName (std::initializer_list<std::string> parts)
{
    std::string name;
    for (const auto& part : parts)
    {
        if (! name.empty())
            name += '_';
        name += part;
    }
    return name;
}

std::string identifierName (std::string_view text)
{
    std::string name;
    for (const char c : text)
        if (std::isalnum (static_cast<unsigned char> (c)) != 0 || c == '_')
            name += c;
    return name;
}

} // namespace corvane::test
