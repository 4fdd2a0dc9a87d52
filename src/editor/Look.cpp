/*
 * Draws the editor's buttons, combo boxes and rotary knobs on top of JUCE's version-4 look, taking
 * colours from the shared palette. drawButtonBackground tests the "veskFlat" component property to
 * pick the flat or raised painter, and drawButtonText falls back to the base class unless
 * "veskPower" is set. Disabled buttons get half alpha through enabledAlpha, and every float-to-int
 * rounding uses roundHalfEven. Each painter clamps sizes at zero and insets rectangles so outlines
 * stay inside the component.
 */
#include "editor/Look.h"
#include "editor/Palette.h"
#include "editor/Rounding.h"

namespace vesk
{
namespace
{
/** A disabled widget shows its colours at half their alpha. */
juce::Colour enabledAlpha (juce::Colour c, const juce::Component& component)
{
    // Halving with ties to even: alpha 255 gives 127.5, which becomes 128; alpha 101 gives 50.5,
    // which becomes 50.
    const double factor = component.isEnabled() ? 1.0 : 0.5;
    return c.withAlpha ((juce::uint8) std::min (255, roundHalfEven (c.getAlpha() * factor)));
}

// Only the combo-box chevron uses this fixed 1.5 px stroke; roundStroke builds the same curved,
// round-capped style at any width.
const juce::PathStrokeType kRoundStroke (1.5f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);

juce::PathStrokeType roundStroke (float width)
{
    return { width, juce::PathStrokeType::curved, juce::PathStrokeType::rounded };
}

void drawFlatBackground (juce::Graphics& g, juce::Button& button, juce::Colour base, bool highlighted, bool down)
{
    // The 0.75 inset keeps the 0.7 px outline inside the bounds, and widths under 1.5 px clamp to
    // an empty rectangle.
    const juce::Rectangle<float> r (0.75f, 0.75f, std::max ((float) button.getWidth() - 1.5f, 0.0f),
                                    std::max ((float) button.getHeight() - 1.5f, 0.0f));
    auto fill = base;
    // A pressed button is brightened twice as much as a hovered one, and pressed wins when both
    // flags are set.
    if (down)
        fill = base.brighter (0.12f);
    else if (highlighted)
        fill = base.brighter (0.06f);
    g.setColour (fill);
    g.fillRoundedRectangle (r, 6.0f);

    // A toggled-on button gets a light outline and every other button a faint cream one.
    g.setColour (button.getToggleState() ? juce::Colour (0x59ffffff) : kCream.withAlpha ((juce::uint8) 0x52));
    g.drawRoundedRectangle (r, 6.0f, 0.7f);
}

void drawRaisedBackground (juce::Graphics& g, juce::Button& button, juce::Colour base, bool highlighted, bool down)
{
    // When pressed, the body sits 0.5 px lower. The 2 px taken from the height leave room for the
    // shadow copy drawn at y 1.5.
    const juce::Rectangle<float> r (0.5f, down ? 1.0f : 0.5f, std::max ((float) button.getWidth() - 1.0f, 0.0f),
                                    std::max ((float) button.getHeight() - 2.0f, 0.0f));
    // Short buttons become pills: height 10 gives a body 8 high and a radius of 4.
    const float radius = std::min (r.getHeight() / 2.0f, 6.0f);
    if (highlighted && ! down)
        base = base.brighter (0.08f);

    // Drawn before the body, so only its lowest pixel shows as a drop edge; pressed buttons lose
    // it and look flush.
    if (! down)
    {
        g.setColour (juce::Colour (0x61000000));
        g.fillRoundedRectangle (r.withY (1.5f), radius);
    }

    const bool on = button.getToggleState();
    auto top = on ? base.brighter (0.14f) : base.brighter (0.13f);
    auto bottom = on ? base.darker (0.14f) : base.darker (0.2f);
    // Swapping the stops puts the dark end on top, so the pressed button looks pushed in.
    if (down)
        std::swap (top, bottom);
    g.setGradientFill (juce::ColourGradient (top, 0.0f, r.getY(), bottom, 0.0f, r.getBottom(), false));
    g.fillRoundedRectangle (r, radius);

    if (! down)
    {
        // Restores the clip at the end of the block so the outline below is not cut off.
        juce::Graphics::ScopedSaveState saved (g);
        // Clips to a top band max(radius, 2) px tall, so the highlight stroke shows only along the
        // upper edge.
        g.reduceClipRegion (juce::Rectangle<int> (0, 0, roundHalfEven (r.getWidth()), roundHalfEven (std::max (radius, 2.0f))));
        g.setColour (highlighted ? juce::Colour (0x38ffffff) : juce::Colour (0x12ffffff));
        g.drawRoundedRectangle (r.reduced (0.6f), radius, 1.0f);
    }

    if (! on)
    {
        // Off buttons borrow the ComboBox outline colour, looked up on the button itself.
        g.setColour (button.findColour (juce::ComboBox::outlineColourId));
        g.drawRoundedRectangle (r, radius, 1.0f);
    }
}
} // namespace

void Look::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                                 bool highlighted, bool down)
{
    const auto base = enabledAlpha (backgroundColour, button);
    // Only the property's presence matters, not its value.
    if (button.getProperties().contains ("veskFlat"))
        drawFlatBackground (g, button, base, highlighted, down);
    else
        drawRaisedBackground (g, button, base, highlighted, down);
}

void Look::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool highlighted, bool down)
{
    if (! button.getProperties().contains ("veskPower"))
    {
        LookAndFeel_V4::drawButtonText (g, button, highlighted, down);
        return;
    }

    const bool on = button.getToggleState();
    const float w = (float) button.getWidth();
    const float h = (float) button.getHeight();
    // The icon diameter is the height minus 10, capped at 13: height 24 gives 13, height 20 gives
    // 10 with its centre at x 14.
    const float d = std::min (h - 10.0f, 13.0f);
    const float r = d / 2.0f;
    const float cx = 9.0f + r;
    const float cy = h / 2.0f + 0.5f;

    g.setColour (on ? juce::Colours::white : kCyan);
    juce::Path ring;
    // JUCE arc angles run clockwise from 12 o'clock, so skipping 0.62 rad on each side leaves a
    // gap at the top for the stem.
    ring.addCentredArc (cx, cy, r, r, 0.0f, 0.62f, juce::MathConstants<float>::twoPi - 0.62f, true);
    g.strokePath (ring, roundStroke (1.6f));
    // The stem runs from 1.5 px above the ring through the gap down to the vertical middle.
    g.drawLine (cx, cy - r - 1.5f, cx, h / 2.0f, 1.6f);

    g.setColour (button.findColour (on ? juce::TextButton::textColourOnId : juce::TextButton::textColourOffId));
    g.setFont (getTextButtonFont (button, button.getHeight()));
    // The text area starts right of the icon and keeps a 5 px right margin: with d 13 it starts at
    // x 25 and is w - 30 wide.
    g.drawText (button.getButtonText(), juce::Rectangle<float> (d + 12.0f, 0.0f, std::max (w - d - 17.0f, 0.0f), h),
                juce::Justification::centred, true);
}

// The button geometry arguments are ignored; the chevron is always placed 11 to 19 px from the
// right edge.
void Look::drawComboBox (juce::Graphics& g, int width, int height, bool, int, int, int, int, juce::ComboBox& box)
{
    const float w = (float) width, h = (float) height;
    const juce::Rectangle<float> r (0.75f, 0.75f, std::max (w - 1.5f, 0.0f), std::max (h - 1.5f, 0.0f));
    g.setColour (box.findColour (juce::ComboBox::backgroundColourId));
    g.fillRoundedRectangle (r, 5.0f);
    g.setColour (box.findColour (juce::ComboBox::outlineColourId));
    g.drawRoundedRectangle (r, 5.0f, 0.7f);

    juce::Path chevron;
    chevron.startNewSubPath (w - 19.0f, h / 2.0f - 2.0f);
    chevron.lineTo (w - 15.0f, h / 2.0f + 2.0f);
    chevron.lineTo (w - 11.0f, h / 2.0f - 2.0f);
    // A disabled box fades its arrow far more than its body.
    g.setColour (box.findColour (juce::ComboBox::arrowColourId).withAlpha ((juce::uint8) (box.isEnabled() ? 0xe6 : 0x33)));
    g.strokePath (chevron, kRoundStroke);
}

void Look::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float pos, float start,
                             float end, juce::Slider& slider)
{
    const juce::Rectangle<float> area ((float) x + 6.0f, (float) y + 6.0f, std::max ((float) width - 12.0f, 0.0f),
                                       std::max ((float) height - 12.0f, 0.0f));
    const float diameter = std::min (area.getWidth(), area.getHeight());
    const float cx = area.getCentreX(), cy = area.getCentreY();
    // Radii derive from the inset square: for 80x80 the area is 68, so the knob body k is 23, the
    // shadow s is 31 and the track t is 31.
    const float k = (diameter - 22.0f) / 2.0f;
    const float s = k + 8.0f;
    const float t = diameter / 2.0f - 3.0f;
    const float angle = start + pos * (end - start);

    // Drop shadow, a little below the knob.
    if (s > 0.0f)
    {
        juce::ColourGradient shadow (juce::Colour (0x99000000), cx, cy + 3.5f, juce::Colours::transparentBlack, cx + s, cy + 3.5f, true);
        // Keeps the shadow dark until just inside the knob's edge (23/31 gives 0.68). The clamp
        // covers a negative k while s is still positive.
        shadow.addColour (juce::jlimit (0.0, 1.0, 0.92 * k / s), juce::Colour (0x73000000));
        g.setGradientFill (shadow);
        g.fillEllipse (cx - s, cy + 3.5f - s, 2.0f * s, 2.0f * s);
    }

    if (t > 0.0f)
    {
        juce::Path track;
        track.addCentredArc (cx, cy, t, t, 0.0f, start, end, true);
        g.setColour (kPanel.brighter (0.25f));
        g.strokePath (track, roundStroke (5.0f));

        juce::Path value;
        value.addCentredArc (cx, cy, t, t, 0.0f, start, angle, true);
        // Only an explicitly set fill colour overrides cyan, so sliders without one keep the
        // palette accent.
        g.setColour (slider.isColourSpecified (juce::Slider::rotarySliderFillColourId)
                         ? slider.findColour (juce::Slider::rotarySliderFillColourId)
                         : kCyan);
        g.strokePath (value, roundStroke (5.0f));
    }

    // Tiny sliders still get their track arcs but no knob.
    if (k <= 0.0f)
        return;

    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff4a546c), cx, cy - k, juce::Colour (0xff07090d), cx, cy + k, false));
    g.fillEllipse (cx - k, cy - k, 2.0f * k, 2.0f * k);

    // The cap is inset by 11% of k but at least 2 px: k 23 gives a 2.53 px margin and c of 20.47.
    const float margin = std::max (0.11f * k, 2.0f);
    const float c = std::max (k - margin, 0.0f);
    if (c <= 0.0f)
        return;
    juce::ColourGradient cap (juce::Colour (0xff353d52), cx - 0.4f * c, cy - 0.55f * c,
                              juce::Colour (0xff10131c), cx + 0.5f * c, cy + 1.05f * c, true);
    cap.addColour (0.55, juce::Colour (0xff1c2130));
    g.setGradientFill (cap);
    g.fillEllipse (cx - c, cy - c, 2.0f * c, 2.0f * c);

    const float rim = c - 0.8f;
    juce::Path topRim, bottomRim;
    // A light arc spans ±1.25 rad around 12 o'clock and a dark arc ±1.1 rad around 6 o'clock, 0.8
    // px inside the cap edge.
    topRim.addCentredArc (cx, cy, rim, rim, 0.0f, -1.25f, 1.25f, true);
    bottomRim.addCentredArc (cx, cy, rim, rim, 0.0f, juce::MathConstants<float>::pi - 1.1f,
                             juce::MathConstants<float>::pi + 1.1f, true);
    g.setColour (juce::Colour (0x29ffffff));
    g.strokePath (topRim, juce::PathStrokeType (1.2f));
    g.setColour (juce::Colour (0x59000000));
    g.strokePath (bottomRim, juce::PathStrokeType (1.2f));

    // The pointers are built pointing up from the origin, then rotated by the value angle and
    // moved to the centre.
    const auto turn = juce::AffineTransform::rotation (angle).translated (cx, cy);
    juce::Path shadowPointer, pointer;
    // The shadow pointer is wider and 1 px longer at each end than the pointer, so it outlines it.
    shadowPointer.addRoundedRectangle (-2.6f, 2.0f - c, 5.2f, c / 2.0f + 2.0f, 2.6f);
    pointer.addRoundedRectangle (-1.5f, 3.0f - c, 3.0f, c / 2.0f, 1.5f);
    g.setColour (juce::Colour (0x73000000));
    g.fillPath (shadowPointer, turn);
    g.setColour (kCream);
    g.fillPath (pointer, turn);
}
} // namespace vesk
