// The optional neon backdrop: glows, a bottom fade, two ribbons of wavy strands and a dark
// vignette behind the logo. Rendered once per editor size at twice the resolution.
#include "editor/Editor.h"
#include "editor/Rounding.h"

#include <cmath>

namespace vesk
{
namespace
{
// Scales the alpha of every glow and ribbon in renderNeon.
constexpr float kIntensity = 0.55f;

juce::uint8 alphaByte (float a)
{
    // Clamps to 0..1 before scaling: 0.5 gives 127.5, which becomes 128.
    if (a <= 0.0f)
        return 0;
    if (a >= 1.0f)
        return 255;
    return (juce::uint8) roundHalfEven (255.0 * a);
}

juce::Colour withAlpha (juce::Colour c, float a)
{
    return c.withAlpha (alphaByte (a));
}

void glow (juce::Graphics& g, juce::Rectangle<int> area, float cx, float cy, float radius, juce::Colour colour, float a)
{
    // Radial fade from alpha a at the centre through 0.3a at mid-radius to transparent at radius;
    // the whole area is filled, so beyond the radius it adds nothing.
    juce::ColourGradient gradient (withAlpha (colour, a), cx, cy, colour.withAlpha ((juce::uint8) 0), cx + radius, cy, true);
    gradient.addColour (0.5, withAlpha (colour, 0.3f * a));
    g.setGradientFill (gradient);
    g.fillRect (area);
}

struct Ribbon
{
    juce::Point<float> a, b;
    float amplitude, cycles, phase;
    int lines;
    float spread, intensity;

    // t runs 0..1 from a to b, and strand j maps to u in 0..1 across the spread; lines must be at
    // least 2 or u divides by zero.
    juce::Point<float> point (int j, float t) const
    {
        const auto d = b - a;
        // The floor of 1 stops coincident endpoints from producing an infinite normal.
        const float length = std::max (std::hypot (d.x, d.y), 1.0f);
        const juce::Point<float> normal (-d.y / length, d.x / length);
        const float u = (float) j / (float) (lines - 1);
        const float offset = (u - 0.5f) * spread;
        // The envelope is 0 at both ends, so every strand meets at a and b. The max with 0 keeps a
        // slightly negative float sin near t 1 from feeding pow a negative base.
        const float e = std::pow (std::max (std::sin (juce::MathConstants<float>::pi * t), 0.0f), 1.3f);
        const float along = offset * e * (1.0f + 0.35f * std::sin (5.0f * t + 2.0f * u))
                            + amplitude * e * std::sin (juce::MathConstants<float>::twoPi * cycles * t + phase + 0.9f * u);
        return a + d * t + normal * along;
    }

    juce::ColourGradient strandGradient (bool highlighted, float alphaScale) const
    {
        const auto mid = kPurple.interpolatedWith (kCyan, 0.35f);
        auto stop = [&] (juce::Colour c, float alpha) {
            const auto byte = alphaByte (alpha);
            // alphaScale applies after the byte conversion, which lets the wide glow stroke reuse
            // the same stops at 16%.
            return c.withAlpha ((juce::uint8) std::min (255, roundHalfEven (byte * alphaScale)));
        };
        juce::ColourGradient gradient (stop (kCyan, (highlighted ? 0.9f : 0.45f) * intensity), a,
                                       stop (kPurple, (highlighted ? 1.0f : 0.6f) * intensity), b, false);
        gradient.addColour (0.45, stop (mid, (highlighted ? 1.0f : 0.5f) * intensity));
        return gradient;
    }

    void draw (juce::Graphics& g) const
    {
        // Fills between strand pairs (0,1), (2,3) and (4,5); with an odd count the last strand
        // gets no band.
        for (int j = 0; j + 1 < lines; j += 2)
        {
            juce::Path band;
            band.startNewSubPath (point (j, 0.0f));
            for (int i = 1; i <= 120; ++i)
                band.lineTo (point (j, (float) i / 120.0f));
            // Walks the partner strand backwards so the outline closes into one band.
            for (int i = 120; i >= 0; --i)
                band.lineTo (point (j + 1, (float) i / 120.0f));
            band.closeSubPath();
            g.setGradientFill (juce::ColourGradient (withAlpha (kCyan, 0.10f * intensity), a,
                                                     withAlpha (kPurple, 0.16f * intensity), b, false));
            g.fillPath (band);
        }

        for (int j = 0; j < lines; ++j)
        {
            juce::Path strand;
            strand.startNewSubPath (point (j, 0.0f));
            for (int i = 1; i <= 160; ++i)
                strand.lineTo (point (j, (float) i / 160.0f));

            // Strands 0 and 3 get a wide faint stroke under a thin bright one; the rest get a
            // single hairline.
            const bool highlighted = j == 0 || j == 3;
            if (highlighted)
            {
                g.setGradientFill (strandGradient (true, 0.16f));
                g.strokePath (strand, juce::PathStrokeType (5.0f));
                g.setGradientFill (strandGradient (true, 1.0f));
                g.strokePath (strand, juce::PathStrokeType (1.3f));
            }
            else
            {
                g.setGradientFill (strandGradient (false, 1.0f));
                g.strokePath (strand, juce::PathStrokeType (0.7f));
            }
        }
    }
};

void renderNeon (juce::Graphics& g, juce::Rectangle<int> area)
{
    const float x = (float) area.getX(), y = (float) area.getY();
    const float w = (float) area.getWidth(), h = (float) area.getHeight();
    const float right = x + w, bottom = y + h;
    const float k = kIntensity;

    // Glow centres sit near or beyond the corners, so only part of each halo falls inside the
    // area.
    glow (g, area, x - 40.0f, bottom - 125.0f, 200.0f, kCyan, 0.18f * k);
    glow (g, area, x + 30.0f, bottom - 35.0f, 230.0f, kPurple, 0.32f * k);
    glow (g, area, right - 90.0f, y - 40.0f, 250.0f, kPurple, 0.24f * k);
    glow (g, area, right - 300.0f, y - 60.0f, 200.0f, kCyan, 0.08f * k);

    // Fades to solid background from 44 px above the bottom to 2 px above it.
    g.setGradientFill (juce::ColourGradient (kBg.withAlpha ((juce::uint8) 0), 0.0f, bottom - 44.0f,
                                             kBg, 0.0f, bottom - 2.0f, false));
    g.fillRect (juce::Rectangle<float> (x, bottom - 44.0f, w, 44.0f));

    Ribbon { { x - 50.0f, bottom - 90.0f }, { x + 186.0f, bottom - 14.0f }, 10.0f, 0.62f, 2.5f, 6, 34.0f, 0.85f * k }.draw (g);
    Ribbon { { right - 330.0f, y + 34.0f }, { right + 40.0f, y + 2.0f }, 11.0f, 1.0f, 0.3f, 6, 16.0f, 0.8f * k }.draw (g);

    // Keep the logo column legible over the glows.
    juce::ColourGradient vignette (juce::Colour (0xeb10131c), x + 95.0f, y + h / 2.0f,
                                   juce::Colour (0x0010131c), x + 95.0f + 135.0f, y + h / 2.0f, true);
    vignette.addColour (0.62, juce::Colour (0xcc10131c));
    g.setGradientFill (vignette);
    g.fillRect (area);
}
} // namespace

void Editor::setNeonBackdrop (bool bright)
{
    // Clearing the cache forces the next paint to render again.
    backdropCache = {};
    backdropPainter = [this, bright] (juce::Graphics& g, juce::Rectangle<int> area) {
        juce::ignoreUnused (bright); // only the standard variant exists
        paintNeon (g, area);
    };
    repaint();
}

void Editor::paintNeon (juce::Graphics& g, juce::Rectangle<int> area)
{
    if (area.isEmpty())
        return;

    // Renders at twice the size: the transform moves the area's origin to 0, then scales by 2.
    const int cw = area.getWidth() * 2, ch = area.getHeight() * 2;
    // The cache is keyed on size alone, so the same size at a new position reuses the old image.
    if (! backdropCache.isValid() || backdropCache.getWidth() != cw || backdropCache.getHeight() != ch)
    {
        backdropCache = juce::Image (juce::Image::ARGB, cw, ch, true, juce::NativeImageType());
        juce::Graphics cacheGraphics (backdropCache);
        cacheGraphics.addTransform (juce::AffineTransform::translation ((float) -area.getX(), (float) -area.getY()).scaled (2.0f));
        renderNeon (cacheGraphics, area);
        // Counts full renders, one per new cache.
        ++backdropRenders;
    }
    g.setOpacity (1.0f);
    // Draws the double-size image scaled down into the area.
    g.drawImage (backdropCache, area.toFloat());
}
} // namespace vesk
