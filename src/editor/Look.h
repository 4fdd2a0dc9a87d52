#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace vesk
{
/** The editor's look: raised or flat buttons (the component property "veskFlat"
    picks flat), a power symbol on buttons marked "veskPower", rounded combo boxes
    with a chevron, and shaded knobs. Everything else is the version-4 look. */
class Look : public juce::LookAndFeel_V4
{
public:
    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    void drawButtonText (juce::Graphics&, juce::TextButton&, bool shouldDrawButtonAsHighlighted,
                         bool shouldDrawButtonAsDown) override;
    void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown, int buttonX, int buttonY,
                       int buttonW, int buttonH, juce::ComboBox&) override;
    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPosProportional,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;
};
} // namespace vesk
