// The editor's own surface: background, logo, header, headings, ring frames, the main meter
// and, above the knobs, the threshold arcs.
#include "editor/Editor.h"
#include "editor/Rounding.h"

#include <cstdio>
#include <vector>

namespace vesk
{
namespace
{
juce::Colour withAlphaByte (juce::Colour c, int alpha)
{
    return c.withAlpha ((juce::uint8) alpha);
}

/** Where a knob's threshold arcs run: centre, radius and the knob's travel angles. */
struct ArcGeometry
{
    float cx = 0.0f, cy = 0.0f, r = 0.0f, a0 = 0.0f, a1 = 0.0f;
};

ArcGeometry arcGeometry (juce::Slider& knob)
{
    const auto area = knob.getLookAndFeel().getSliderLayout (knob).sliderBounds.toFloat() + knob.getPosition().toFloat();
    const float iw = std::max (area.getWidth() - 12.0f, 0.0f);
    const float ih = std::max (area.getHeight() - 12.0f, 0.0f);
    const auto rotary = knob.getRotaryParameters();
    return { area.getX() + 6.0f + iw / 2.0f, area.getY() + 6.0f + ih / 2.0f, std::min (iw, ih) / 2.0f - 3.0f,
             rotary.startAngleRadians, rotary.endAngleRadians };
}

/** Fills a path with the clip first narrowed to the path's surroundings. A partial repaint's
    clip is a list of rectangles, and JUCE builds a path's edge table over the bounds of the
    whole list and then cuts every gap between the rectangles out of it row by row: for the
    rings, the meter and the arcs that was most of their cost. Only at a pixel scale of 1: in a
    scaled window the narrowed clip would itself be a shape with soft edges, which costs more and
    can shade pixels differently. */
void fillWithin (juce::Graphics& g, const juce::Path& path)
{
    if (g.getInternalContext().getPhysicalPixelScaleFactor() != 1.0f)
    {
        g.fillPath (path);
        return;
    }
    const juce::Graphics::ScopedSaveState keep (g);
    if (g.reduceClipRegion (path.getBounds().getSmallestIntegerContainer().expanded (3)))
        g.fillPath (path);
}

/** Graphics::strokePath, through fillWithin. */
void strokeWithin (juce::Graphics& g, const juce::Path& path, const juce::PathStrokeType& type)
{
    juce::Path outline;
    type.createStrokedPath (outline, path, {}, g.getInternalContext().getPhysicalPixelScaleFactor());
    fillWithin (g, outline);
}

void fillRoundedWithin (juce::Graphics& g, float x, float y, float w, float h, float corner)
{
    juce::Path p;
    p.addRoundedRectangle (juce::Rectangle<float> (x, y, w, h), corner);
    fillWithin (g, p);
}

void strokeArc (juce::Graphics& g, float cx, float cy, float r, float from, float to)
{
    juce::Path arc;
    arc.addCentredArc (cx, cy, r, r, 0.0f, from, to, true);
    strokeWithin (g, arc, juce::PathStrokeType (5.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}
} // namespace

juce::String Editor::latencyText (int latencySamples, double sampleRate)
{
    if (latencySamples <= 0)
        return "ZERO LATENCY";
    const double ms = sampleRate > 0.0 ? latencySamples * 1000.0 / sampleRate : 0.0;
    const auto number = ms < 10.0 ? juce::String (ms, 1) : juce::String (roundHalfEven (ms));
    return "LATENCY " + number + " ms";
}

juce::String Editor::meterValueText (float level)
{
    // printf keeps the sign of a negated zero: a silent meter reads "-0.0 dB".
    char buffer[32];
    std::snprintf (buffer, sizeof (buffer), "%.1f dB", (double) -level);
    return buffer;
}

std::pair<juce::String, juce::String> Editor::meterTexts (float level, const juce::String& caption,
                                                         const std::function<juce::String()>& textSource)
{
    if (! textSource)
        return { meterValueText (level), caption };
    const auto s = textSource();
    const int newline = s.indexOfChar ('\n');
    if (newline < 0)
        return { s, caption };
    return { s.substring (0, newline), s.substring (newline + 1) };
}

void Editor::paint (juce::Graphics& g)
{
    const int side = std::min (getWidth(), kGridX);

    g.fillAll (kBg);
    if (backdropPainter)
        backdropPainter (g, getLocalBounds());

    paintLogo (g, side);
    paintHeader (g, side);
    paintSections (g);
    paintRings (g);
    paintMeter (g);
}

void Editor::paintLogo (juce::Graphics& g, int side)
{
    if (! logo.isValid())
        return;
    const juce::Rectangle<float> target (12.0f, 12.0f, (float) std::max (side - 24, 0), (float) std::max (getHeight() - 24, 0));
    if (target.isEmpty())
        return;
    const float scale = std::min (target.getWidth() / (float) logo.getWidth(), target.getHeight() / (float) logo.getHeight());
    const auto fitted = juce::Rectangle<float> ((float) logo.getWidth() * scale, (float) logo.getHeight() * scale)
                            .withCentre (target.getCentre());
    g.setOpacity (1.0f);
    g.drawImage (logo, fitted);
}

void Editor::paintHeader (juce::Graphics& g, int side)
{
    const int w = getWidth();
    const juce::Font titleFont (22.0f, juce::Font::bold);
    g.setColour (kCyan);
    g.setFont (titleFont);
    g.drawText (title, side + 8, 0, std::max (w - side - 8, 0), std::min (getHeight(), 44),
                juce::Justification::centredLeft, true);

    latencyShown = processor.getLatencySamples();
    latencyRateShown = processor.getSampleRate();
    const int tw = roundHalfEven (titleFont.getStringWidthFloat (title));
    g.setColour (withAlphaByte (kCream, 0x73));
    g.setFont (juce::Font (10.5f, juce::Font::bold));
    g.drawText (latencyText (latencyShown, processor.getSampleRate()), side + 22 + tw, 15, 150, 14,
                juce::Justification::centredLeft, true);
}

void Editor::paintSections (juce::Graphics& g)
{
    const int width = columns * kCellWidth - 12;
    for (const auto& section : sections)
    {
        g.setColour (kCyan);
        g.setFont (juce::Font (15.0f, juce::Font::bold));
        g.drawText (section.text.toUpperCase(), 196, section.y + kGridY, width, 24, juce::Justification::centredLeft, true);
        g.setColour (withAlphaByte (kCyan, 0x59));
        g.fillRect (196, section.y + 71, width, 1);
    }
}

bool Editor::isKeyholeRing (const Ring& ring) const
{
    if (ring.last <= ring.first || controls[(size_t) ring.first]->knob == nullptr)
        return false;
    for (int i = ring.first + 1; i <= ring.last; ++i)
        if (controls[(size_t) i]->button == nullptr || controls[(size_t) i]->knob != nullptr)
            return false;
    return true;
}

juce::Path Editor::ringShape (const Ring& ring) const
{
    const auto& f = *controls[(size_t) ring.first];
    const auto& l = *controls[(size_t) ring.last];
    const float left = (float) (f.x + 193);
    const float top = (float) (f.y + 47);
    const float width = (float) (l.x - f.x + 98);
    const float height = (float) (f.size + 10);
    const float right = left + width;
    const float bottom = top + height;

    juce::Path p;
    if (! isKeyholeRing (ring))
    {
        p.addRoundedRectangle (left, top, width, height, 8.0f);
        return p;
    }

    // Full height around the knob, then two S-curves down to a band around its buttons.
    const float cy = (float) (f.y + 66 + (f.size - 18) / 2);
    const float nt = cy - 46.0f, nb = cy + 26.0f;
    const float xa = (float) (f.x + 286), xb = xa + 40.0f, xm = xa + 20.0f;
    p.startNewSubPath (left + 8.0f, top);
    p.lineTo (xa, top);
    p.cubicTo (xm, top, xm, nt, xb, nt);
    p.lineTo (right - 8.0f, nt);
    p.quadraticTo (right, nt, right, nt + 8.0f);
    p.lineTo (right, nb - 8.0f);
    p.quadraticTo (right, nb, right - 8.0f, nb);
    p.lineTo (xb, nb);
    p.cubicTo (xm, nb, xm, bottom, xa, bottom);
    p.lineTo (left + 8.0f, bottom);
    p.quadraticTo (left, bottom, left, bottom - 8.0f);
    p.lineTo (left, top + 8.0f);
    p.quadraticTo (left, top, left + 8.0f, top);
    p.closeSubPath();
    return p;
}

void Editor::paintRings (juce::Graphics& g)
{
    for (const auto& ring : rings)
    {
        const auto shape = ringShape (ring);
        // Most repaints cover a meter or a knob: rings outside them would draw nothing.
        if (! g.clipRegionIntersects (shape.getBounds().getSmallestIntegerContainer().expanded (1)))
            continue;
        g.setColour (withAlphaByte (kCyan, 0x08));
        fillWithin (g, shape);
        g.setColour (withAlphaByte (kCyan, 0x2e));
        strokeWithin (g, shape, juce::PathStrokeType (1.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
    }
}

void Editor::paintMeter (juce::Graphics& g)
{
    const auto m = meterBounds.toFloat();
    const float mx = m.getX(), my = m.getY(), mw = m.getWidth(), mh = m.getHeight();

    g.setColour (kPanel);
    fillRoundedWithin (g, mx, my, mw, mh, 4.0f);

    // The bar hangs from the top and grows down, as gain reduction does.
    const float f = meterBarFraction (meterLevel);
    g.setColour (kCyan);
    if (f > 0.0f)
        fillRoundedWithin (g, mx, my, mw, f * mh, 4.0f);

    if (meterTickStep > 0.0f)
    {
        const auto keptFont = g.getCurrentFont();
        g.setFont (juce::Font (9.5f, juce::Font::plain));
        for (int k = 1;; ++k)
        {
            const float v = (float) k * meterTickStep;
            if (! (v < meterRange - 0.01f))
                break;
            const float ty = my + juce::jlimit (0.0f, 1.0f, v / meterRange) * mh;
            g.setColour (juce::Colour (0x73000000));
            g.fillRect (juce::Rectangle<float> (mx, ty - 0.5f, mw, 1.0f));
            g.setColour (withAlphaByte (kCream, 0x8c));
            g.fillRect (juce::Rectangle<float> (mx - 4.0f, ty - 0.5f, 3.0f, 1.0f));
            g.drawText (juce::String (roundHalfEven (v)), juce::Rectangle<float> (mx - 25.0f, ty - 6.0f, 19.0f, 12.0f),
                        juce::Justification::centredRight, true);
        }
        g.setFont (keptFont);
    }

    const auto [valueText, caption] = meterTexts (meterLevel, meterCaption, meterTextSource);

    g.setColour (kCream);
    g.setFont (juce::Font (12.0f, juce::Font::plain));
    g.drawText (caption, juce::Rectangle<float> (mx - 24.0f, my + mh + 2.0f, mw + 48.0f, 16.0f), juce::Justification::centred, true);
    g.drawText (valueText, juce::Rectangle<float> (mx - 24.0f, my - 18.0f, mw + 48.0f, 16.0f), juce::Justification::centred, true);
}

float Editor::nextArcDisplay (float display, float level) noexcept
{
    return display < level ? level : 0.85f * display + 0.15f * level; // instant rise, slow fall
}

juce::Rectangle<int> Editor::arcArea (juce::Slider& knob, float display)
{
    // Every arc of a display d lies on the circle between the angle at 1 - d of the travel and
    // the travel's end: the bounds of that arc, widened by half the stroke and edge smoothing.
    const auto a = arcGeometry (knob);
    const float from = a.a0 + (1.0f - juce::jlimit (0.0f, 1.0f, display)) * (a.a1 - a.a0);
    const auto at = [&a] (float angle) { return juce::Point<float> (a.cx + a.r * std::sin (angle), a.cy - a.r * std::cos (angle)); };

    // The arc's ends and the compass points it passes (a union of empty rectangles would drop them).
    std::vector<juce::Point<float>> points { at (from), at (a.a1) };
    const auto quarter = juce::MathConstants<float>::halfPi;
    for (float angle = std::ceil (from / quarter) * quarter; angle < a.a1; angle += quarter)
        points.push_back (at (angle));
    const auto bounds = juce::Rectangle<float>::findAreaContainingPoints (points.data(), (int) points.size());
    // The area runs on to the knob's right edge, where the knob draws nothing: JUCE's
    // rasteriser shades the last column of a clip that cuts through a shape a little
    // differently, and the knob's track would otherwise be cut there.
    const auto area = bounds.expanded (5.0f).getSmallestIntegerContainer();
    return area.withRight (std::max (area.getRight(), knob.getRight()));
}

void Editor::paintOverChildren (juce::Graphics& g)
{
    for (auto& threshold : knobThresholds)
    {
        for (const auto& cp : controls)
        {
            const auto& c = *cp;
            if (c.id != threshold.id || c.knob == nullptr || ! c.knob->isVisible())
                continue;

            const float v = threshold.level ? juce::jlimit (0.0f, 1.0f, threshold.level()) : 0.0f;
            auto& d = threshold.display;
            d = nextArcDisplay (d, v);

            auto& knob = *c.knob;
            const auto a = arcGeometry (knob);
            const float span = a.a1 - a.a0;
            const float p = (float) knob.valueToProportionOfLength (knob.getValue());
            const float t = 1.0f - d;

            if (d <= kArcFloor)
                continue;
            const float m = std::max (p, t);
            if (m < 0.999f)
            {
                g.setColour (withAlphaByte (kCream, 0x8c));
                strokeArc (g, a.cx, a.cy, a.r, a.a0 + m * span, a.a1);
            }
            if (p > t + 0.004f)
            {
                g.setColour (kOrange);
                strokeArc (g, a.cx, a.cy, a.r, a.a0 + t * span, a.a0 + p * span);
            }
        }
    }
}
} // namespace vesk
