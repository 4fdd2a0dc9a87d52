#pragma once

#include <juce_graphics/juce_graphics.h>

namespace vesk::viewColours
{
// The maker's colours as the views use them (same values as the editor's palette).
inline const juce::Colour kBg { 0xff10131c };
inline const juce::Colour kPanel { 0xff181d2a };
inline const juce::Colour kCyan { 0xff19f0d8 };
inline const juce::Colour kCream { 0xfff7ecd2 };

// Orange marks the band overlay; violet is everything of "In Your Face".
inline const juce::Colour kOrange { 0xffff9f43 };
inline const juce::Colour kViolet { 0xffc77dff };
} // namespace vesk::viewColours
