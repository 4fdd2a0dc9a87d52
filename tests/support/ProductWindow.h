#pragma once

#include "editor/Editor.h"
#include "shell/Processor.h"
#include "views/FaceBars.h"
#include "views/ScopeGraph.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>
#include <vector>

namespace corvane::test
{

/** The plug-in's window contents as the processor's createEditor() makes them, with the
    parts a frame driver needs found by type: the generic editor, the scope graph, the
    face bars and every timer of the tree.

    While createEditor() still returns the bare generic editor, the product's decorations
    (mini toggles, label texts, enable rules, knob thresholds, the ratio selector) and the
    scope strip with its bars are added here in the product's order, so frames cost what
    the finished window costs. Once createEditor() builds them itself, they are taken from it. */
class ProductWindow final : public juce::Component
{
public:
    struct Tick
    {
        juce::Timer* timer = nullptr;
        int intervalMs = 0;
    };

    explicit ProductWindow (CorvaneProcessor& p) : processor (p)
    {
        created.reset (processor.createEditor());
        addAndMakeVisible (*created);
        collect (*created);

        if (scope == nullptr && editor != nullptr)
            addProductParts();

        setSize (created->getWidth(), created->getHeight() + (ownScope != nullptr ? stripHeight : 0));
        if (ownScope != nullptr)
            ownScope->setBounds (0, created->getHeight(), getWidth(), stripHeight);

        // The frame driver runs the timers itself, one frame at a time.
        findTimers (*this);
        for (auto& t : ticks)
            t.timer->stopTimer();
    }

    ~ProductWindow() override
    {
        ownBars.reset();
        ownScope.reset();
        ratioButtons = {};
        ratioLabel.reset();
        created.reset();
    }

    void paint (juce::Graphics& g) override { g.fillAll (vesk::kBg); }

    /** Calls every timer that is due after another `ms` milliseconds, as the message loop would. */
    void advance (double ms)
    {
        for (size_t i = 0; i < ticks.size(); ++i)
        {
            due[i] += ms;
            if (due[i] + 1.0e-6 >= ticks[i].intervalMs)
            {
                due[i] -= ticks[i].intervalMs;
                ticks[i].timer->timerCallback();
            }
        }
    }

    vesk::Editor* editor = nullptr;
    vesk::ScopeGraph* scope = nullptr;
    FaceBars* bars = nullptr;
    std::vector<Tick> ticks;

private:
    static constexpr int stripHeight = 230;

    void collect (juce::Component& c)
    {
        if (auto* e = dynamic_cast<vesk::Editor*> (&c); e != nullptr && editor == nullptr)
            editor = e;
        if (auto* s = dynamic_cast<vesk::ScopeGraph*> (&c); s != nullptr && scope == nullptr)
            scope = s;
        if (auto* b = dynamic_cast<FaceBars*> (&c); b != nullptr && bars == nullptr)
            bars = b;
        for (auto* child : c.getChildren())
            collect (*child);
    }

    void findTimers (juce::Component& c)
    {
        if (auto* t = dynamic_cast<juce::Timer*> (&c); t != nullptr && t->getTimerInterval() > 0)
        {
            ticks.push_back ({ t, t->getTimerInterval() });
            due.push_back (0.0);
        }
        for (auto* child : c.getChildren())
            findTimers (*child);
    }

    float raw (const char* id) const { return processor.apvts.getRawParameterValue (id)->load(); }

    void addProductParts()
    {
        auto& e = *editor;
        auto& p = processor;

        e.addMiniToggle ("in", "pol", juce::String::charToString ((juce::juce_wchar) 0xd8));
        e.addMiniToggle ("hpf", "hpfbass", "BASS");
        e.setLabelText ("hpf", [this, &p] {
            if (raw ("hpfbass") < 0.5f || raw ("hpfbyp") > 0.5f)
                return juce::String ("High Pass");
            const int s = p.bassLinkState.load();
            return juce::String (s == 0 ? "HP: no Vesk Bass" : (s == 1 ? "HP: open" : "HP: bass on"));
        });
        e.addMiniToggle ("rel", "arel", "AUTO");
        e.setEnabledWhen ("rel", [this] { return raw ("arel") < 0.5f; });
        e.addMiniToggle ("makeup", "amakeup", "AUTO");
        e.setEnabledWhen ("makeup", [this] { return raw ("amakeup") < 0.5f; });
        e.setLabelText ("makeup", [this, &p] {
            const float m = p.makeupDb.load();
            return raw ("amakeup") >= 0.5f && m > 0.05f ? "Makeup +" + juce::String (m, 1) : juce::String ("Makeup");
        });
        e.addMiniToggle ("lg", "lshape", "BELL");
        e.addMiniToggle ("hg", "hshape", "BELL");
        e.addMiniToggle ("mg", "fine", "FINE");
        e.addMiniToggle ("harsh", "harshhi", "HIGH");
        e.addKnobThreshold ("tight", [&p] { return p.tightLevel.load(); });
        e.addKnobThreshold ("harsh", [&p] { return p.tameActivity.load() / 42.0f; });
        if (auto* drive = e.getKnob ("drive"))
        {
            drive->setColour (juce::Slider::rotarySliderFillColourId, juce::Colour (0xffc77dff));
            e.getLabel ("drive")->setColour (juce::Label::textColourId, juce::Colour (0xffc77dff));
            drive->repaint();
        }
        e.setEnabledWhen ("width", [&p] { return p.stereo.load(); });

        ownScope = std::make_unique<vesk::ScopeGraph> (p.scope, [&p] { return p.getSampleRate(); }, "TIGHT / TAME");
        scope = ownScope.get();
        ownBars = std::make_unique<FaceBars> (p, *ownScope);
        bars = ownBars.get();
        ownScope->addAndMakeVisible (*ownBars);

        ratioLabel = std::make_unique<juce::Label> ("", "Ratio");
        ratioLabel->setJustificationType (juce::Justification::centred);
        ratioLabel->setFont (juce::Font (13.0f));
        e.addAndMakeVisible (*ratioLabel);
        const char* texts[] = { "4", "8", "12", "20" };
        for (size_t i = 0; i < ratioButtons.size(); ++i)
        {
            ratioButtons[i] = std::make_unique<juce::TextButton> (texts[i]);
            ratioButtons[i]->getProperties().set ("veskFlat", true);
            ratioButtons[i]->setColour (juce::TextButton::buttonOnColourId, vesk::kCyan);
            ratioButtons[i]->setColour (juce::TextButton::textColourOnId, vesk::kBg);
            ratioButtons[i]->setToggleState ((int) i == juce::roundToInt (raw ("ratio")), juce::dontSendNotification);
            e.addAndMakeVisible (*ratioButtons[i]);
        }
        if (auto* thr = e.getKnob ("thr"))
        {
            const auto b = thr->getBounds();
            const int cx = b.getX() + b.getWidth() / 2, cy = b.getY() + b.getHeight() / 2;
            ratioLabel->setBounds (cx + 54, b.getY() + 2, 100, 18);
            ratioButtons[0]->setBounds (cx + 60, cy - 12, 42, 22);
            ratioButtons[1]->setBounds (cx + 106, cy - 12, 42, 22);
            ratioButtons[2]->setBounds (cx + 60, cy + 16, 42, 22);
            ratioButtons[3]->setBounds (cx + 106, cy + 16, 42, 22);
        }

        ownScope->bandEdges = { 30, 90, 280, 1400, 2450, 3450, 5000, 20000 };
        ownScope->bandActivity = [&p] (int band) {
            return band == 1 ? p.tightReductionDb.load() : (band >= 3 && band <= 5 ? p.tameReductionDb.load() : 0.0f);
        };
        ownScope->bandRange = 12.0f;
        ownScope->bandDisplay.assign (7, 0.0f);
        ownScope->caption = "IN YOUR FACE";
        ownScope->captionColour = juce::Colour (0xffc77dff);
        ownScope->captionOn = true;
        ownScope->setBackgroundColour (vesk::kBg); // the window fills the same colour under the strip
        for (int i = 0; i < 12; ++i)
            ownScope->timerCallback();
        addAndMakeVisible (*ownScope);
    }

    CorvaneProcessor& processor;
    std::unique_ptr<juce::Component> created;
    std::unique_ptr<vesk::ScopeGraph> ownScope;
    std::unique_ptr<FaceBars> ownBars;
    std::unique_ptr<juce::Label> ratioLabel;
    std::array<std::unique_ptr<juce::TextButton>, 4> ratioButtons;
    std::vector<double> due;
};

} // namespace corvane::test
