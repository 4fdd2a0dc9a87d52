// The keyboard stays with the host: clicks anywhere in the window leave keyboard focus where it
// was, in the window's components and in the host's window; only a value typed into a knob's
// text box holds it, and only while the text box is open.

#include "editor/Editor.h"
#include "shell/Processor.h"
#include "support/HostedEditor.h"
#include "support/HostFrame.h"
#include "support/MessageLoop.h"
#include "support/PrivateHome.h"
#include "views/CorvaneEditor.h"
#include "views/ScaledEditor.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace
{
using corvane::test::HostFrame;

class HostKeyboardTest : public ::testing::Test
{
protected:
    HostKeyboardTest()
    {
        processor.prepareToPlay (48000.0, 256);
        window.reset (dynamic_cast<vesk::ScaledEditor*> (processor.createEditorIfNeeded()));
        frame = std::make_unique<HostFrame> (*window);
        content = dynamic_cast<CorvaneEditor*> (&window->getInner());
    }
    ~HostKeyboardTest() override
    {
        frame.reset();
        window.reset();
    }

    void click (juce::Point<float> at)
    {
        corvane::test::clickAt (*frame, at, time);
        corvane::test::pump (5); // focus news is delivered asynchronously
    }

    juce::Point<float> centreOf (juce::Component& c)
    {
        return frame->getLocalPoint (&c, c.getLocalBounds().getCentre().toFloat());
    }

    /** On the knob's dial, above its value box. */
    juce::Point<float> onKnob (juce::Slider& knob)
    {
        return frame->getLocalPoint (&knob, juce::Point<int> (knob.getWidth() / 2, knob.getHeight() / 3).toFloat());
    }

    bool keyboardInWindow() const
    {
        auto* focused = juce::Component::getCurrentlyFocusedComponent();
        return focused != nullptr && frame->isParentOf (focused);
    }

    corvane::test::ScopedPrivateHome home;
    CorvaneProcessor processor;
    corvane::test::HostedEditor<vesk::ScaledEditor> window;
    std::unique_ptr<HostFrame> frame;
    CorvaneEditor* content = nullptr;
    juce::int64 time = 1000000;
};
} // namespace

TEST_F (HostKeyboardTest, NoClickOnAKnobButtonOrSurfaceTakesTheKeyboard)
{
    ASSERT_NE (content, nullptr);
    auto& generic = content->getGenericEditor();

    struct Target
    {
        juce::String what;
        juce::Point<float> at;
    };
    std::vector<Target> targets;
    for (const auto& c : generic.getControls())
    {
        if (c->knob != nullptr)
            targets.push_back ({ c->id + " knob", onKnob (*c->knob) });
        if (c->button != nullptr)
            targets.push_back ({ c->id + " button", centreOf (*c->button) });
    }
    for (const auto& mini : generic.getMinis())
        targets.push_back ({ mini.button->getButtonText() + " mini toggle", centreOf (*mini.button) });
    targets.push_back ({ "power button", centreOf (*generic.getPowerButton()) });
    for (int i = 0; i < 4; ++i)
        targets.push_back ({ "ratio " + juce::String (i), centreOf (content->getRatioButton (i)) });
    targets.push_back ({ "logo", frame->getLocalPoint (&generic, juce::Point<float> (95.0f, 300.0f)) });
    targets.push_back ({ "scope", centreOf (content->getScopeGraph()) });
    // The size button last: it changes the window's size.
    targets.push_back ({ "size button", centreOf (window->getScaleButton()) });

    for (const auto& target : targets)
    {
        SCOPED_TRACE (target.what);
        click (target.at);
        EXPECT_EQ (frame->peer().keyboardGrabs, 0);
        EXPECT_FALSE (keyboardInWindow());
    }
}

TEST_F (HostKeyboardTest, ATypedValueHoldsTheKeyboardOnlyWhileItsTextBoxIsOpen)
{
    ASSERT_NE (content, nullptr);
    auto* knob = content->getGenericEditor().getKnob ("att"); // a knob with a value box under it
    ASSERT_NE (knob, nullptr);
    juce::Label* valueBox = nullptr;
    for (auto* child : knob->getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
            valueBox = label;
    ASSERT_NE (valueBox, nullptr);

    click (centreOf (*valueBox));
    auto* typing = valueBox->getCurrentTextEditor();
    ASSERT_NE (typing, nullptr);
    EXPECT_TRUE (typing->hasKeyboardFocus (false));
    EXPECT_EQ (frame->peer().keyboardGrabs, 1);

    typing->setText ("25", false);
    typing->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    corvane::test::pump (5);

    EXPECT_EQ (valueBox->getCurrentTextEditor(), nullptr);
    EXPECT_NEAR (processor.apvts.getRawParameterValue ("att")->load(), 25.0f, 0.01f);
    EXPECT_FALSE (keyboardInWindow());

    // And the next click on the knob leaves it alone again.
    const auto grabs = frame->peer().keyboardGrabs;
    click (onKnob (*knob));
    EXPECT_EQ (frame->peer().keyboardGrabs, grabs);
    EXPECT_FALSE (keyboardInWindow());
}
