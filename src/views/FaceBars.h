#pragma once

#include "views/PlotGeometry.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

class CorvaneProcessor;

namespace vesk
{
class ScopeGraph;
}

/** The "In Your Face" low and high cut as two bars on the scope's frequency
    axis: shaded outside, draggable sideways, reset by a double-click. A
    transparent overlay over the whole scope that takes the mouse only on the
    bars, and only while the stage is in use. */
class FaceBars : public juce::Component,
                 public juce::Timer
{
public:
    static constexpr int tickMs = 50;
    static constexpr float grabDistance = 7.0f; // pixels either side of a bar that still take it

    enum Bar { none = -1, lowCut = 0, highCut = 1 };

    FaceBars (CorvaneProcessor& processor, vesk::ScopeGraph& scopeGraph);
    ~FaceBars() override;

    /** True while "In Your Face" is in use and the plug-in is not bypassed. */
    bool shown() const noexcept;

    /** The bar at a point in this overlay's coordinates, or none. Equally near both, the high cut wins. */
    int barAt (juce::Point<float> p) const noexcept;

    /** A bar's label: "LOW CUT " / "HIGH CUT " and the value, or "off" at its default end. */
    static juce::String labelText (int bar, float value);

    /** Whether a bar's value has left its default end (the dim "off" state otherwise). */
    static bool isMoved (int bar, float value) noexcept;

    /** The frequency a drag to horizontal position x asks for: 30 Hz at the plot's left edge, 20 kHz at its right. */
    static double hzAtX (const vesk::PlotGeometry& g, float x) noexcept;

    /** The value a drag of `bar` to `hz` sets, keeping the bars apart: the high cut stays at
        least 1.4 x the low cut (and 500 Hz), the low cut at most 0.7 x the high cut (and 2 kHz). */
    static float limitedValue (int bar, double hz, float lowCutHz, float highCutHz) noexcept;

    int draggedBar() const noexcept { return dragBar; }
    int hoveredBar() const noexcept { return hoverBar; }

    bool hitTest (int x, int y) override;
    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void timerCallback() override;

private:
    vesk::PlotGeometry plot() const noexcept { return vesk::PlotGeometry::forSize (getWidth(), getHeight()); }
    juce::RangedAudioParameter* parameterOf (int bar) const noexcept;
    float valueOf (int bar) const noexcept;
    void paintBar (juce::Graphics&, int bar, float x, float value, const vesk::PlotGeometry& g) const;

    /** What the last paint showed; the timer repaints only when this changes. */
    struct PaintedState
    {
        bool shown = false;
        float lowCut = 0.0f, highCut = 0.0f;
        int dragBar = -1, hoverBar = -1;

        bool operator!= (const PaintedState& o) const noexcept
        {
            return shown != o.shown || lowCut != o.lowCut || highCut != o.highCut || dragBar != o.dragBar
                   || hoverBar != o.hoverBar;
        }
    };

    CorvaneProcessor& processor;
    vesk::ScopeGraph* scopeGraph;
    int dragBar = none;
    int hoverBar = none;
    PaintedState painted;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FaceBars)
};
