#pragma once

#include "editor/Editor.h"
#include "shell/Processor.h"
#include "views/FaceBars.h"
#include "views/ScopeGraph.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

namespace corvane::test
{

/** The plug-in's window contents as the processor's createEditor() makes them, with the
    parts a frame driver needs found by type (the generic editor, the scope graph, the face
    bars) and every timer of the tree, which the driver runs itself, frame by frame. */
class ProductWindow final : public juce::Component
{
public:
    struct Tick
    {
        juce::Timer* timer = nullptr;
        int intervalMs = 0;
    };

    explicit ProductWindow (CorvaneProcessor& processor)
    {
        created.reset (processor.createEditor());
        addAndMakeVisible (*created);
        collect (*created);
        setSize (created->getWidth(), created->getHeight());

        // The frame driver runs the timers itself, one frame at a time.
        findTimers (*this);
        for (auto& t : ticks)
            t.timer->stopTimer();
    }

    ~ProductWindow() override { created.reset(); }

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

    std::unique_ptr<juce::Component> created;
    std::vector<double> due;
};

} // namespace corvane::test
