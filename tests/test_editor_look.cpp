// The editor's look drawn straight into images: button styles and states, the power symbol,
// the combo box arrow and the knob's value arc.
#include "editor/Editor.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
// Fixture pairing a vesk::Look, given the colours the drawing code reads, with a 100x30 TextButton
// that draws through it; background() paints into a new image each call, so every test probes
// pixels of exactly one rendering.
struct LookFixture : testing::Test
{
    LookFixture()
    {
        // The combo outline gets the cyan at half alpha (0x80), while the arrow gets the full
        // cyan.
        look.setColour (juce::ComboBox::outlineColourId, vesk::kCyan.withAlpha ((juce::uint8) 0x80));
        look.setColour (juce::ComboBox::arrowColourId, vesk::kCyan);
        look.setColour (juce::ComboBox::backgroundColourId, vesk::kPanel);
        look.setColour (juce::TextButton::textColourOffId, vesk::kCream);
        look.setColour (juce::TextButton::textColourOnId, juce::Colours::white);
        button.setLookAndFeel (&look);
        button.setSize (100, 30);
    }
    ~LookFixture() override { button.setLookAndFeel (nullptr); }

    juce::Image background (juce::Colour colour, bool highlighted, bool down)
    {
        // The true argument clears the image to transparent, so any pixel left untouched by the
        // look reads as alpha 0.
        juce::Image image (juce::Image::ARGB, button.getWidth(), button.getHeight(), true);
        juce::Graphics g (image);
        look.drawButtonBackground (g, button, colour, highlighted, down);
        return image;
    }

    vesk::Look look;
    juce::TextButton button;
};

TEST_F (LookFixture, FlatButtonFillsItsColourBrighterWhenPressedHalfAlphaWhenDisabled)
{
    // The "veskFlat" property picks the flat style; (50, 15) is the centre of the 100x30 button.
    button.getProperties().set ("veskFlat", true);
    EXPECT_EQ (background (vesk::kPanel, false, false).getPixelAt (50, 15), vesk::kPanel);
    // Highlighted brightens the fill by 0.06; highlighted and pressed together brighten it by
    // 0.12.
    EXPECT_EQ (background (vesk::kPanel, true, false).getPixelAt (50, 15), vesk::kPanel.brighter (0.06f));
    EXPECT_EQ (background (vesk::kPanel, true, true).getPixelAt (50, 15), vesk::kPanel.brighter (0.12f));

    button.setEnabled (false);
    // A disabled button is drawn at half alpha, which is 128 of 255 give or take rounding.
    EXPECT_NEAR (background (vesk::kPanel, false, false).getPixelAt (50, 15).getAlpha(), 128, 1);
}

TEST_F (LookFixture, RaisedButtonShadowOnlyWhenNotPressed)
{
    // The shadow reaches half a pixel below the body; a pressed button has none. (Toggled on,
    // so no outline touches that row.)
    button.setToggleState (true, juce::dontSendNotification);
    // Row 29 is the last row of the 30-pixel button; the shadow there is about half of 0x61, so 48
    // with integer division, within 3.
    EXPECT_NEAR (background (vesk::kPanel, false, false).getPixelAt (50, 29).getAlpha(), 0x61 / 2, 3);
    EXPECT_EQ (background (vesk::kPanel, false, true).getPixelAt (50, 29).getAlpha(), 0);

    // Pressed: dark on top, bright below (the gradient is reversed).
    const auto up = background (vesk::kPanel, false, false);
    const auto down = background (vesk::kPanel, false, true);
    // Rows 5 and 24 sit near the top and bottom of the body, so comparing their brightness shows
    // which way the gradient runs.
    EXPECT_GT (up.getPixelAt (50, 5).getBrightness(), up.getPixelAt (50, 24).getBrightness());
    EXPECT_LT (down.getPixelAt (50, 5).getBrightness(), down.getPixelAt (50, 24).getBrightness());

    button.setEnabled (false);
    // Disabling halves the alpha for a pressed button as well.
    EXPECT_NEAR (background (vesk::kPanel, false, true).getPixelAt (50, 15).getAlpha(), 128, 1);
}

TEST_F (LookFixture, RaisedButtonOutlineVanishesWhenToggledOn)
{
    // Green minus red is large for the cyan outline and small for the panel fill, so it tells
    // whether the outline covers the left edge pixel.
    auto cyanTint = [] (juce::Colour c) { return (int) c.getGreen() - (int) c.getRed(); };
    const auto off = background (vesk::kPanel, false, false).getPixelAt (0, 15);
    button.setToggleState (true, juce::dontSendNotification);
    const auto on = background (vesk::kPanel, false, false).getPixelAt (0, 15);
    EXPECT_GT (cyanTint (off), 60);
    EXPECT_LT (cyanTint (on), 20);
}

TEST_F (LookFixture, PowerSymbolSitsLeftOfTheText)
{
    button.getProperties().set ("veskPower", true);
    button.setButtonText ("BYPASS");
    button.setSize (120, 20); // symbol diameter 10, centre (14, 10.5)
    auto draw = [&] {
        juce::Image image (juce::Image::ARGB, 120, 20, true);
        juce::Graphics g (image);
        look.drawButtonText (g, button, false, false);
        return image;
    };

    auto image = draw();
    // (19, 11) lies 5 px right of the symbol's centre, which puts it on the ring.
    EXPECT_GT (image.getPixelAt (19, 11).getGreen(), 150); // right side of the ring, cyan
    EXPECT_LT (image.getPixelAt (19, 11).getRed(), 120);
    EXPECT_GT (image.getPixelAt (14, 7).getAlpha(), 150); // the stem
    EXPECT_EQ (image.getPixelAt (14, 17).getAlpha(), 0);  // the ring is open at the top only
    EXPECT_EQ (image.getPixelAt (21, 10).getAlpha(), 0);  // gap before the text (starts at 22)

    button.setToggleState (true, juce::dontSendNotification);
    image = draw();
    EXPECT_GT (image.getPixelAt (19, 11).getRed(), 200); // white when on
}

TEST_F (LookFixture, ComboArrowDimsWhenDisabled)
{
    juce::ComboBox box;
    box.setLookAndFeel (&look);
    auto arrowAlpha = [&] {
        juce::Image image (juce::Image::ARGB, 92, 26, true);
        juce::Graphics g (image);
        look.drawComboBox (g, 92, 26, false, 0, 0, 0, 0, box);
        // The 92x26 box puts its chevron near the right end, and (74, 12) is on the chevron.
        return image.getPixelAt (74, 12); // on the chevron's left stroke
    };
    const auto enabled = arrowAlpha();
    box.setEnabled (false);
    const auto disabled = arrowAlpha();
    // The disabled arrow must lose more than 80 of its green.
    EXPECT_GT (enabled.getGreen(), disabled.getGreen() + 80);
    box.setLookAndFeel (nullptr);
}

TEST_F (LookFixture, KnobValueArcFromStartToPosition)
{
    juce::Slider knob;
    knob.setLookAndFeel (&look);
    // The knob's own rotary angles are used so the probe lands where drawRotarySlider puts the
    // arc.
    const auto rotary = knob.getRotaryParameters();
    auto draw = [&] (float position) {
        juce::Image image (juce::Image::ARGB, 104, 104, true);
        juce::Graphics g (image);
        look.drawRotarySlider (g, 0, 0, 104, 104, position, rotary.startAngleRadians, rotary.endAngleRadians, knob);
        return image;
    };
    // Track radius 43 around (52, 52); probe three quarters of the way along.
    const float a = rotary.startAngleRadians + 0.75f * (rotary.endAngleRadians - rotary.startAngleRadians);
    // The angle runs clockwise from twelve o'clock, so x = 52 + 43 sin a and y = 52 - 43 cos a,
    // rounded to the pixel on the track.
    const int x = juce::roundToInt (52.0f + 43.0f * std::sin (a)), y = juce::roundToInt (52.0f - 43.0f * std::cos (a));

    // At position 0 only the track shows (the panel colour brightened by 0.25); at 1.0 the value
    // arc covers the probe in the default cyan.
    EXPECT_EQ (draw (0.0f).getPixelAt (x, y), vesk::kPanel.brighter (0.25f));
    EXPECT_EQ (draw (1.0f).getPixelAt (x, y), vesk::kCyan);
    knob.setColour (juce::Slider::rotarySliderFillColourId, vesk::kViolet);
    EXPECT_EQ (draw (1.0f).getPixelAt (x, y), vesk::kViolet);
    // At 0.5 the arc stops short of the three-quarter probe, so the track shows even with the
    // violet fill.
    EXPECT_EQ (draw (0.5f).getPixelAt (x, y), vesk::kPanel.brighter (0.25f));
    knob.setLookAndFeel (nullptr);
}
} // namespace
