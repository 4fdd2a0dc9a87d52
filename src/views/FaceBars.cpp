/*
 * Draws the face stage's low and high cut as two bars on a transparent overlay above the scope,
 * and lets the mouse drag them or reset them. Mouse handlers find a bar with barAt, turn the
 * pointer's x into a frequency with hzAtX, clamp it with limitedValue and write the matching
 * parameter. A drag does this between a begin and an end change gesture. The timer keeps the
 * overlay the scope's size, and repaints only when the state to draw differs from what paint last
 * stored in painted. dragBar and hoverBar are shared by the mouse handlers, paint and the timer.
 */
#include "views/FaceBars.h"

#include "shell/Processor.h"
#include "views/ScopeGraph.h"
#include "editor/Palette.h"

#include <algorithm>
#include <cmath>

namespace
{
using vesk::PlotGeometry;
using P = CorvaneProcessor::P;

// The two defaults equal PlotGeometry's lowHz and highHz, so a bar at its default stands on the
// plot's edge.
constexpr float kLowCutDefaultHz = 30.0f;
constexpr float kHighCutDefaultHz = 20000.0f;
constexpr float kLowCutMaxHz = 2000.0f;
constexpr float kHighCutMinHz = 500.0f;
constexpr float kMinRatio = 1.4f;  // the high cut stays at least this far above the low cut
constexpr float kMaxRatio = 0.7f;  // and the low cut at most this far below the high cut

const juce::Colour kShade { 0x38000000 };
const juce::Colour kLabelBox { 0xc710131c };

struct BarStyle
{
    juce::Colour colour;
    float width;
    juce::uint8 labelAlpha;
};

// A dragged or hovered bar is full violet and 3 px wide. Otherwise a moved bar is nearly opaque,
// and an unmoved one is dimmer, label included.
BarStyle styleFor (bool active, bool moved) noexcept
{
    using vesk::kViolet;
    if (active)
        return { kViolet, 3.0f, 0xff };
    if (moved)
        return { kViolet.withAlpha (static_cast<juce::uint8> (0xe6)), 2.0f, 0xff };
    return { kViolet.withAlpha (static_cast<juce::uint8> (0x8c)), 2.0f, 0xb2 };
}
} // namespace

FaceBars::FaceBars (CorvaneProcessor& processorToEdit, vesk::ScopeGraph& scope)
    : processor (processorToEdit), scopeGraph (&scope)
{
    startTimer (tickMs);
}

FaceBars::~FaceBars()
{
    stopTimer();
}

bool FaceBars::shown() const noexcept
{
    const auto face = processor.faceSettings();
    return vesk::FaceStage::isInUse (face) && ! face.chainBypassed;
}

float FaceBars::valueOf (int bar) const noexcept
{
    return processor.raw (bar == highCut ? P::facehi : P::facelo);
}

juce::RangedAudioParameter* FaceBars::parameterOf (int bar) const noexcept
{
    return processor.apvts.getParameter (bar == highCut ? "facehi" : "facelo");
}

int FaceBars::barAt (juce::Point<float> p) const noexcept
{
    const auto g = plot();
    // Only the plot's height takes a bar; above or below it, or while hidden, nothing does.
    if (! shown() || p.y < PlotGeometry::top || p.y > g.bottom())
        return none;

    const auto dLow = std::abs (p.x - g.xOf (valueOf (lowCut)));
    const auto dHigh = std::abs (p.x - g.xOf (valueOf (highCut)));
    if (std::min (dLow, dHigh) > grabDistance)
        return none;
    return dHigh <= dLow ? highCut : lowCut;
}

bool FaceBars::isMoved (int bar, float value) noexcept
{
    // The thresholds sit just inside the defaults, so a high cut of 19950 Hz still reads "off".
    return bar == highCut ? value < 19900.0f : value > 31.0f;
}

juce::String FaceBars::labelText (int bar, float value)
{
    juce::String text (bar == highCut ? "HIGH CUT " : "LOW CUT ");
    if (! isMoved (bar, value))
        return text + "off";
    // For example, 250.4 gives "LOW CUT 250 Hz" and 4500 gives "HIGH CUT 4.5 k".
    if (value < 1000.0f)
        return text + juce::String (static_cast<int> (std::nearbyint (value))) + " Hz";
    return text + juce::String (value / 1000.0f, 1) + " k";
}

double FaceBars::hzAtX (const PlotGeometry& g, float x) noexcept
{
    // t is the pointer's fraction of the plot width. For t = 0.5 the result is 30 x
    // sqrt(20000/30), about 775 Hz. A NaN or negative t gives 30 Hz, and t above 1 is capped at 20
    // kHz.
    const auto t = (x - PlotGeometry::left) / g.width;
    if (! (t >= 0.0f))
        return PlotGeometry::lowHz;
    return PlotGeometry::lowHz * std::pow (PlotGeometry::highHz / PlotGeometry::lowHz, std::min (t, 1.0f));
}

float FaceBars::limitedValue (int bar, double hz, float lowCutHz, float highCutHz) noexcept
{
    const auto f = static_cast<float> (hz);
    if (bar == highCut)
    {
        // With the low cut at 1000 Hz, the floor is max(1400, 500) = 1400, so a drag to 900 Hz
        // sets 1400 Hz.
        const auto floor = std::max (kMinRatio * lowCutHz, kHighCutMinHz);
        return f < floor ? floor : std::min (f, kHighCutDefaultHz);
    }
    // With the high cut at 4000 Hz, a drag to 5000 Hz sets min(5000, 2800, 2000) = 2000 Hz. A drag
    // below 30 Hz sets 30 Hz.
    return f < kLowCutDefaultHz ? kLowCutDefaultHz : std::min ({ f, kMaxRatio * highCutHz, kLowCutMaxHz });
}

bool FaceBars::hitTest (int x, int y)
{
    // During a drag every point belongs to the overlay, so the drag goes on off the bars.
    // Otherwise only points near a bar do.
    return dragBar != none || barAt ({ static_cast<float> (x), static_cast<float> (y) }) != none;
}

void FaceBars::mouseMove (const juce::MouseEvent& e)
{
    const auto bar = barAt (e.position);
    if (bar != hoverBar)
        repaint();
    hoverBar = bar;
    setMouseCursor (juce::MouseCursor::LeftRightResizeCursor);
}

void FaceBars::mouseExit (const juce::MouseEvent&)
{
    if (hoverBar != none)
        repaint();
    hoverBar = none;
}

void FaceBars::mouseDown (const juce::MouseEvent& e)
{
    // The bar chosen here is the one whose gesture mouseUp ends.
    dragBar = barAt (e.position);
    if (dragBar != none)
        if (auto* p = parameterOf (dragBar))
            p->beginChangeGesture();
}

void FaceBars::mouseDrag (const juce::MouseEvent& e)
{
    const auto g = plot();
    if (dragBar == none || ! (g.width > 0.0f))
        return;

    // Both bars are read fresh from the processor, so the other bar's current value bounds this
    // one.
    const auto value = limitedValue (dragBar, hzAtX (g, e.position.x), valueOf (lowCut), valueOf (highCut));
    if (auto* p = parameterOf (dragBar))
        p->setValueNotifyingHost (p->convertTo0to1 (value));
    repaint();
}

void FaceBars::mouseUp (const juce::MouseEvent&)
{
    if (dragBar != none)
        if (auto* p = parameterOf (dragBar))
            p->endChangeGesture();
    dragBar = none;
    repaint();
}

void FaceBars::mouseDoubleClick (const juce::MouseEvent& e)
{
    const auto bar = barAt (e.position);
    if (bar != none)
        if (auto* p = parameterOf (bar))
            p->setValueNotifyingHost (p->getDefaultValue());
}

void FaceBars::timerCallback()
{
    if (scopeGraph != nullptr)
    {
        // The overlay follows the scope's size, so plot() gives the same geometry the scope's own
        // width and height do.
        const auto target = scopeGraph->getLocalBounds();
        if (getBounds() != target)
            setBounds (target);
    }

    // Follow changes made elsewhere (automation, knobs). Only a change of what is
    // drawn repaints: the scope underneath would otherwise be redrawn with it.
    const PaintedState now { shown(), valueOf (lowCut), valueOf (highCut), dragBar, hoverBar };
    if (now != painted)
        repaint();
}

void FaceBars::paintBar (juce::Graphics& gr, int bar, float x, float value, const PlotGeometry& g) const
{
    const auto style = styleFor (bar == dragBar || bar == hoverBar, isMoved (bar, value));

    gr.setColour (style.colour);
    gr.fillRect (juce::Rectangle<float> (x - style.width / 2.0f, PlotGeometry::top, style.width, g.height));
    // A small grip handle at a fixed height near the top of the bar.
    gr.fillRoundedRectangle (juce::Rectangle<float> (x - 5.0f, 66.0f, 10.0f, 16.0f), 3.0f);

    // The low label sits right of its bar, the high label left of its bar.
    const juce::Rectangle<float> box (bar == highCut ? x - 112.0f : x + 8.0f, 49.0f, 104.0f, 17.0f);
    gr.setColour (kLabelBox);
    gr.fillRoundedRectangle (box, 4.0f);

    gr.setColour (vesk::kViolet.withAlpha (style.labelAlpha));
    gr.setFont (juce::Font (10.5f, juce::Font::bold));
    gr.drawText (labelText (bar, value), box, juce::Justification::centred, true);
}

void FaceBars::paint (juce::Graphics& gr)
{
    // The state is stored before the early return, so a hidden overlay also counts as painted for
    // the timer's comparison.
    painted = { shown(), valueOf (lowCut), valueOf (highCut), dragBar, hoverBar };
    if (! painted.shown)
        return;

    const auto g = plot();
    const auto lo = painted.lowCut;
    const auto hi = painted.highCut;
    const auto xLo = g.xOf (lo);
    const auto xHi = g.xOf (hi);

    gr.setColour (kShade);
    // Shades the cut regions: from the plot's left edge to the low bar, and from the high bar to
    // the right edge.
    gr.fillRect (juce::Rectangle<float> (PlotGeometry::left, PlotGeometry::top, xLo - PlotGeometry::left, g.height));
    gr.fillRect (juce::Rectangle<float> (xHi, PlotGeometry::top, g.right() - xHi, g.height));

    paintBar (gr, lowCut, xLo, lo, g);
    paintBar (gr, highCut, xHi, hi, g);
}
