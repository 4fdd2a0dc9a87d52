// The 33 ms tick (header, mini toggles, enable rules, label texts, meter, repaints) and the editor's own clicks.
#include "editor/Editor.h"

#include <algorithm>

namespace vesk
{
namespace
{
void setAlphaIfChanged (juce::Component& component, float alpha)
{
    if (component.getAlpha() != alpha)
        component.setAlpha (alpha); // setAlpha notifies the component itself
}
} // namespace

void Editor::timerCallback()
{
    placeRings();
    applyEnableRules();
    applyLabelTexts();
    updateMeter();
    repaintChangedAreas();
}

void Editor::repaintChangedAreas()
{
    // Only what this surface draws from live values can change between ticks: the header's
    // latency, the meter and the threshold arcs. Widgets repaint themselves when they change,
    // so repainting just these areas shows the same picture as repainting everything.
    if (processor.getLatencySamples() != latencyShown || processor.getSampleRate() != latencyRateShown)
        repaint (0, 0, getWidth(), kGridY);

    repaintMeterChanges();

    // An arc moves while its level or its smoothed display is above the drawing floor; below
    // it nothing is drawn and the next rise sets the display outright, so resting arcs need no
    // paint. The area covers the arcs on screen now (drawn at most at the last reach or the
    // current display) and those the next paint draws.
    for (auto& threshold : knobThresholds)
    {
        const float level = threshold.level ? juce::jlimit (0.0f, 1.0f, threshold.level()) : 0.0f;
        if (level <= kArcFloor && threshold.display <= kArcFloor)
        {
            threshold.reach = 0.0f;
            continue;
        }
        const float next = nextArcDisplay (threshold.display, level);
        const float reach = std::max ({ threshold.reach, threshold.display, next });
        threshold.reach = std::max (threshold.display, next);
        for (const auto& c : controls)
            if (c->id == threshold.id && c->knob != nullptr && c->knob->isVisible())
                repaint (arcArea (*c->knob, reach));
    }
}

void Editor::repaintMeterChanges()
{
    auto texts = meterTexts (meterLevel, meterCaption, meterTextSource);
    const auto m = meterBounds;

    if (meterTickStepShown != meterTickStep || texts.second != meterTextsShown.second)
    {
        // First tick, or the scale or caption changed: the whole meter with its texts.
        repaint (m.getX() - 30, m.getY() - 22, std::max (0, m.getWidth() + 60), std::max (0, m.getHeight() + 44));
    }
    else
    {
        if (texts.first != meterTextsShown.first)
            repaint (m.getX() - 30, m.getY() - 22, std::max (0, m.getWidth() + 60), 22);

        // The bar's end moved: the rows between its old and new ends, with room for the
        // rounded corners and edge smoothing. A bar shorter than its corners reshapes whole.
        const float before = meterBarFraction (meterLevelShown), now = meterBarFraction (meterLevel);
        if (before != now)
        {
            const float h = (float) m.getHeight();
            const float low = std::min (before, now) * h, high = std::max (before, now) * h;
            const int top = low < 12.0f ? m.getY() - 2 : m.getY() + (int) std::floor (low) - 6;
            const int bottom = std::min (m.getBottom() + 2, m.getY() + (int) std::ceil (high) + 6);
            repaint (m.getX() - 2, top, m.getWidth() + 4, std::max (0, bottom - top));
        }
    }

    meterLevelShown = meterLevel;
    meterTickStepShown = meterTickStep;
    meterTextsShown = std::move (texts);
}

void Editor::applyEnableRules()
{
    for (auto& rule : enableWhens)
    {
        if (! rule.predicate)
            continue;

        const int state = rule.predicate() ? 1 : 0;
        if (state == rule.lastState)
            continue;
        rule.lastState = state;

        const bool enabled = state == 1;
        for (auto& c : controls)
        {
            if (c->id != rule.id || c->knob == nullptr)
                continue;
            c->knob->setEnabled (enabled);
            setAlphaIfChanged (*c->knob, knobAlpha (*c));
            setAlphaIfChanged (c->label, enabled ? 1.0f : 0.45f);
            if (c->button != nullptr)
            {
                c->button->setEnabled (enabled);
                setAlphaIfChanged (*c->button, enabled ? 1.0f : 0.3f);
            }
        }
    }
}

float Editor::knobAlpha (const Control& control)
{
    // Disabled and bypassed at once, a knob shows the dimmer of the two.
    const bool bypassed = control.bypassParam != nullptr && control.bypassParam->getValue() > 0.5f;
    const bool enabled = control.knob == nullptr || control.knob->isEnabled();
    return std::min (enabled ? 1.0f : 0.3f, bypassed ? 0.35f : 1.0f);
}

void Editor::applyLabelTexts()
{
    for (const auto& entry : labelTexts)
    {
        if (! entry.text)
            continue;
        for (auto& c : controls)
        {
            if (c->id != entry.id)
                continue;
            const auto text = entry.text();
            if (c->label.getText() != text)
                c->label.setText (text, juce::dontSendNotification);
        }
    }
}

float Editor::meterBarFraction (float level) const noexcept
{
    const float fraction = juce::jlimit (0.0f, 1.0f, level / meterRange);
    return fraction * (float) meterBounds.getHeight() < 1.0f / 1024.0f ? 0.0f : fraction;
}

void Editor::updateMeter()
{
    const float v = meterSource ? std::max (meterSource(), 0.0f) : 0.0f;
    meterLevel = meterLevel < v ? v : 0.8f * meterLevel + 0.2f * v; // instant rise, exponential fall
}

void Editor::mouseDown (const juce::MouseEvent& event)
{
    const auto pos = event.getEventRelativeTo (this).getPosition();
    for (auto& cp : controls)
    {
        auto& c = *cp;
        if (c.knob == nullptr || ! c.knob->getBounds().contains (pos))
            continue;

        if (c.dormant)
        {
            // Waking takes this click; the next one turns the knob.
            c.dormant = false;
            c.knob->setAlpha (1.0f);
            c.label.setAlpha (1.0f);
            c.knob->setInterceptsMouseClicks (true, true);
            refreshBypass (c);
            return;
        }

        if (c.bypassParam != nullptr && c.bypassParam->getValue() > 0.5f && c.buttonAttachment != nullptr)
        {
            // Reaching for a dimmed knob means the user wants that stage back.
            c.buttonAttachment->setValueAsCompleteGesture (0.0f);
            return;
        }
    }
}
} // namespace vesk
