#pragma once

#include <juce_graphics/juce_graphics.h>

namespace vesk
{
// The maker's colours, shared by the editor, its look and the product's views.
inline const juce::Colour kBg { 0xff10131c };
inline const juce::Colour kPanel { 0xff181d2a };
inline const juce::Colour kCyan { 0xff19f0d8 };
inline const juce::Colour kCream { 0xfff7ecd2 };
inline const juce::Colour kBlue { 0xff3d8bff };

// Accents: orange marks activity (threshold arcs, mini toggles, band overlays),
// violet belongs to everything of "In Your Face", purple only to the neon backdrop.
inline const juce::Colour kOrange { 0xffff9f43 };
inline const juce::Colour kViolet { 0xffc77dff };
inline const juce::Colour kPurple { 0xffb45cff };
} // namespace vesk
