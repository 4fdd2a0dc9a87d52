// The 33 ms tick (header, mini toggles, enable rules, label texts, meter, repaints) and the editor's own clicks.
#include "editor/Editor.h"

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

    auto texts = meterTexts (meterLevel, meterCaption, meterTextSource);
    if (meterLevel != meterLevelShown || meterTickStep != meterTickStepShown || texts != meterTextsShown)
    {
        meterLevelShown = meterLevel;
        meterTickStepShown = meterTickStep;
        meterTextsShown = std::move (texts);
        repaint (meterBounds.getX() - 30, meterBounds.getY() - 22,
                 std::max (0, meterBounds.getWidth() + 60), std::max (0, meterBounds.getHeight() + 44));
    }

    // An arc moves while its level or its smoothed display is above the drawing floor; below
    // it nothing is drawn and the next rise sets the display outright, so resting arcs need no
    // paint. Each arc lies inside its knob's slider area.
    for (const auto& threshold : knobThresholds)
    {
        const float level = threshold.level ? juce::jlimit (0.0f, 1.0f, threshold.level()) : 0.0f;
        if (level <= kArcFloor && threshold.display <= kArcFloor)
            continue;
        for (const auto& c : controls)
            if (c->id == threshold.id && c->knob != nullptr && c->knob->isVisible())
                repaint (c->knob->getBounds());
    }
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
            setAlphaIfChanged (*c->knob, enabled ? 1.0f : 0.3f);
            setAlphaIfChanged (c->label, enabled ? 1.0f : 0.45f);
            if (c->button != nullptr)
            {
                c->button->setEnabled (enabled);
                setAlphaIfChanged (*c->button, enabled ? 1.0f : 0.3f);
            }
        }
    }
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
