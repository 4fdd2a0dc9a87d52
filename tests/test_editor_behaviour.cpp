// The editor's live side: enable rules, label texts, the meter, clicks on dormant and
// bypassed knobs, cycling buttons, bypass captions, and every click as one host gesture.
#include "support/EditorTestProcessor.h"
#include "support/TestNames.h"

#include <gtest/gtest.h>

using corvane::test::EditorTestProcessor;
using corvane::test::GestureCounter;
using corvane::test::makeEditor;
using corvane::test::mouseAt;

namespace
{
// Linear search by paramID over the processor's parameters; the returned index keys the
// GestureCounter arrays, and -1 means no parameter has that id.
int indexOf (juce::AudioProcessor& proc, const juce::String& id)
{
    for (auto* p : proc.getParameters())
        if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (p); withId != nullptr && withId->paramID == id)
            return p->getParameterIndex();
    return -1;
}

// Takes the value in the parameter's own units, such as 6.0 for gain or 150.0 for freq, and
// converts it to 0..1 before notifying, so listeners see it at once; the id must name an existing
// parameter.
void setRaw (juce::AudioProcessorValueTreeState& apvts, const juce::String& id, float value)
{
    auto* p = apvts.getParameter (id);
    p->setValueNotifyingHost (p->convertTo0to1 (value));
}

/** Clicks a button the way the framework does and lets its command message arrive. */
void click (juce::Button& button)
{
    button.triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
}

// In the layout lines, "freq>byp" gives freq a bypass button bound to byp. The first tick applies
// every enable rule whatever the widget's state; later ticks act only when a predicate's result
// changes. Rules on a combo box ("five") or an unknown id ("nosuch") do nothing.
TEST (EditorBehaviour, TheFirstTickAppliesEveryEnableRuleThenOnlyChanges)
{
    EditorTestProcessor proc;
    auto editor = makeEditor (proc, proc.apvts, { "gain", "freq>byp", "five" });
    auto& gain = *editor->getKnob ("gain");
    gain.setEnabled (false); // changed elsewhere: the first tick still applies "enabled"
    bool freqEnabled = false;
    editor->setEnabledWhen ("gain", [] { return true; });
    editor->setEnabledWhen ("freq", [&] { return freqEnabled; });
    editor->setEnabledWhen ("five", [] { return false; }); // a combo box has no knob: untouched
    editor->setEnabledWhen ("nosuch", [] { return false; });

    // On the first tick gain comes back enabled though it was disabled by hand, while freq's false
    // rule disables its knob and button, dims both to 0.3 and dims the label to 0.45.
    editor->timerCallback();
    EXPECT_TRUE (gain.isEnabled());
    auto& freq = *editor->findControl ("freq");
    EXPECT_FALSE (freq.knob->isEnabled());
    EXPECT_NEAR (freq.knob->getAlpha(), 0.3f, 0.003f);
    EXPECT_NEAR (freq.label.getAlpha(), 0.45f, 0.003f);
    EXPECT_FALSE (freq.button->isEnabled());
    EXPECT_NEAR (freq.button->getAlpha(), 0.3f, 0.003f);
    EXPECT_TRUE (editor->findControl ("five")->combo->isEnabled());

    // The rule acts on changes only: a state set elsewhere stays until the predicate changes.
    gain.setEnabled (false);
    editor->timerCallback();
    EXPECT_FALSE (gain.isEnabled());

    // Flipping the captured flag is a change, so the next tick restores full alpha and enables
    // freq's knob and button again.
    freqEnabled = true;
    editor->timerCallback();
    EXPECT_TRUE (freq.knob->isEnabled());
    EXPECT_NEAR (freq.knob->getAlpha(), 1.0f, 0.003f);
    EXPECT_NEAR (freq.label.getAlpha(), 1.0f, 0.003f);
    EXPECT_TRUE (freq.button->isEnabled());
}

// Each tick calls the stored function and writes its result into the label, so a change in the
// captured string shows on the following tick; registering for an unknown id is ignored.
TEST (EditorBehaviour, LabelTextsFollowTheirFunctionOnEveryTick)
{
    EditorTestProcessor proc;
    auto editor = makeEditor (proc, proc.apvts, { "gain", "freq" });
    juce::String text = "Makeup";
    editor->setLabelText ("gain", [&] { return text; });
    editor->setLabelText ("nosuch", [] { return juce::String ("x"); });
    editor->setLabelText ("freq", {}); // an empty function does nothing

    EXPECT_EQ (editor->getLabel ("gain")->getText(), "Gain"); // only from the next tick on
    editor->timerCallback();
    EXPECT_EQ (editor->getLabel ("gain")->getText(), "Makeup");
    text = "Makeup +4.2";
    editor->timerCallback();
    EXPECT_EQ (editor->getLabel ("gain")->getText(), "Makeup +4.2");
    EXPECT_EQ (editor->getLabel ("freq")->getText(), "Freq");
}

// Each tick the level becomes the larger of the input and 0.8 times the previous level. Trace: 6
// gives 6; 0 gives 4.8, then 3.84; 10 jumps to 10; -5 gives 8.0, the decay of 10; 9 is above 0.8 ×
// 8 = 6.4, so it is taken at once.
TEST (EditorBehaviour, MeterRisesAtOnceAndFallsExponentially)
{
    EditorTestProcessor proc;
    float source = 6.0f;
    auto editor = makeEditor (proc, proc.apvts, {}, [&] { return source; });
    const struct { float in, level; } steps[] = {
        { 6.0f, 6.0f }, { 0.0f, 4.8f }, { 0.0f, 3.84f }, { 10.0f, 10.0f }, { -5.0f, 8.0f }, { 9.0f, 9.0f },
    };
    for (const auto& s : steps)
    {
        source = s.in;
        editor->timerCallback();
        EXPECT_NEAR (editor->getMeterLevel(), s.level, 1.0e-5f) << s.in;
    }

    // No meter function: the meter stays at rest.
    auto silent = std::make_unique<vesk::Editor> (proc, proc.apvts, juce::StringArray(), "T", "GR", nullptr);
    silent->timerCallback();
    EXPECT_EQ (silent->getMeterLevel(), 0.0f);
}

// 33 ms is about 30 ticks a second, so 400 ms of message loop should give about 12 meter calls;
// requiring only 4 leaves room for slow scheduling.
TEST (EditorBehaviour, TheTimerTicksEvery33Milliseconds)
{
    EditorTestProcessor proc;
    int calls = 0;
    auto editor = makeEditor (proc, proc.apvts, {}, [&] { ++calls; return 0.0f; });
    EXPECT_TRUE (editor->isTimerRunning());
    EXPECT_EQ (editor->getTimerInterval(), 33);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (400);
    EXPECT_GE (calls, 4);
}

// A "?" prefix makes the knob start dormant, drawn at alpha 0.38 with its label at 0.55. The first
// click goes to the editor and only wakes the knob; the second reaches the knob itself.
TEST (EditorBehaviour, DormantKnobWakesOnTheFirstClickAndTurnsOnTheNext)
{
    EditorTestProcessor proc;
    auto editor = makeEditor (proc, proc.apvts, { "?gain" });
    editor->setVisible (true); // so hit-testing answers as it does in a window
    auto& c = *editor->findControl ("gain");
    auto& knob = *c.knob;
    EXPECT_TRUE (c.dormant);
    EXPECT_NEAR (knob.getAlpha(), 0.38f, 0.003f);
    EXPECT_NEAR (c.label.getAlpha(), 0.55f, 0.003f);

    const auto centre = knob.getBounds().getCentre();
    // A dormant knob is click-through: the editor receives the click.
    EXPECT_EQ (editor->getComponentAt (centre), editor.get());
    const float before = proc.apvts.getRawParameterValue ("gain")->load();
    // The click is sent to the editor, where hit-testing routed it; the editor wakes the dormant
    // knob under that point.
    editor->mouseDown (mouseAt (*editor, centre.toFloat()));
    EXPECT_FALSE (c.dormant);
    EXPECT_NEAR (knob.getAlpha(), 1.0f, 0.003f);
    EXPECT_NEAR (c.label.getAlpha(), 1.0f, 0.003f);
    EXPECT_EQ (proc.apvts.getRawParameterValue ("gain")->load(), before); // the waking click does not turn it

    // The next click lands on the knob, and dragging it up turns the parameter.
    EXPECT_EQ (editor->getComponentAt (centre), &knob);
    const auto local = knob.getLocalBounds().getCentre().toFloat();
    knob.mouseDown (mouseAt (knob, local));
    // Dragging 60 pixels upward on the rotary knob must raise gain by more than 1 unit from where
    // it was.
    knob.mouseDrag (mouseAt (knob, local.translated (0.0f, -60.0f), 1, true, local));
    knob.mouseUp (mouseAt (knob, local.translated (0.0f, -60.0f), 1, true, local));
    EXPECT_GT (proc.apvts.getRawParameterValue ("gain")->load(), before + 1.0f);
}

// With byp at 1 the knob is bypassed: the button shows "BYPASS" and is lit, and the knob is dimmed
// to 0.35 and lets clicks through to the editor. A click at the knob's centre clears byp as
// exactly one begin/end gesture and restores the value caption.
TEST (EditorBehaviour, ClickOnABypassedKnobBringsItsStageBack)
{
    EditorTestProcessor proc;
    GestureCounter gestures (proc);
    auto editor = makeEditor (proc, proc.apvts, { "gain>byp", "freq" });
    editor->setVisible (true);
    auto& c = *editor->findControl ("gain");
    // While not bypassed, the bypass button's caption is the knob's value text, not a fixed word.
    const auto valueText = c.knob->getTextFromValue (c.knob->getValue());
    EXPECT_EQ (c.button->getButtonText(), valueText);

    setRaw (proc.apvts, "byp", 1.0f);
    EXPECT_EQ (c.button->getButtonText(), "BYPASS");
    EXPECT_TRUE (c.button->getToggleState());
    EXPECT_NEAR (c.knob->getAlpha(), 0.35f, 0.003f);
    EXPECT_EQ (editor->getComponentAt (c.knob->getBounds().getCentre()), editor.get());

    editor->mouseDown (mouseAt (*editor, c.knob->getBounds().getCentre().toFloat()));
    EXPECT_EQ (proc.apvts.getRawParameterValue ("byp")->load(), 0.0f);
    // indexOf maps the id to the slot GestureCounter uses; one begin and one end show the click
    // was wrapped as a single host gesture.
    EXPECT_EQ (gestures.begins[indexOf (proc, "byp")], 1);
    EXPECT_EQ (gestures.ends[indexOf (proc, "byp")], 1);
    EXPECT_EQ (c.button->getButtonText(), valueText);
    EXPECT_FALSE (c.button->getToggleState());
    EXPECT_NEAR (c.knob->getAlpha(), 1.0f, 0.003f);
    EXPECT_EQ (editor->getComponentAt (c.knob->getBounds().getCentre()), c.knob.get());

    // A click elsewhere on the editor does nothing.
    setRaw (proc.apvts, "byp", 1.0f);
    editor->mouseDown (mouseAt (*editor, { 5.0f, 300.0f }));
    EXPECT_EQ (proc.apvts.getRawParameterValue ("byp")->load(), 1.0f);

    // The bypass button toggles, one gesture per click; the caption follows the knob's value.
    click (*c.button);
    EXPECT_EQ (proc.apvts.getRawParameterValue ("byp")->load(), 0.0f);
    // The second begin counts the button click on top of the earlier click on the knob.
    EXPECT_EQ (gestures.begins[indexOf (proc, "byp")], 2);
    setRaw (proc.apvts, "gain", 6.0f);
    // The caption follows gain's new value without any timer tick.
    EXPECT_EQ (c.button->getButtonText(), c.knob->getTextFromValue (6.0));
}

// Both ids serve as bypass parameters here; byp gives a blue "BYPASS" caption with white text,
// while off gives a grey "OFF" caption.
TEST (EditorBehaviour, BypassCaptionsBlueForBypassGreyForOff)
{
    EditorTestProcessor proc;
    auto editor = makeEditor (proc, proc.apvts, { "gain>byp", "freq>off" });
    setRaw (proc.apvts, "byp", 1.0f);
    setRaw (proc.apvts, "off", 1.0f);
    auto& blue = *editor->findControl ("gain")->button;
    auto& grey = *editor->findControl ("freq")->button;
    EXPECT_EQ (blue.getButtonText(), "BYPASS");
    EXPECT_EQ (blue.findColour (juce::TextButton::buttonOnColourId), vesk::kBlue);
    EXPECT_EQ (blue.findColour (juce::TextButton::textColourOnId), juce::Colours::white);
    EXPECT_EQ (grey.getButtonText(), "OFF");
    EXPECT_EQ (grey.findColour (juce::TextButton::buttonOnColourId), juce::Colour (0xff3a4050));
    EXPECT_EQ (grey.findColour (juce::TextButton::textColourOnId), juce::Colour (0xccf7ecd2));
}

// One cycling-button case: the layout line to build, the choice parameter it drives, and the
// expectations for each index.
struct CycleCase
{
    const char* name;
    const char* line;
    const char* param;
    std::vector<int> indices;         // the index after each click, starting from 0
    std::vector<juce::uint32> colour; // on colour at that index
    // Whether the button is lit while the parameter sits at that index.
    std::vector<bool> lit;
};

// Lets GoogleTest print a case by its name in failure messages instead of dumping its bytes.
void PrintTo (const CycleCase& c, std::ostream* os)
{
    *os << c.name;
}

class EditorTriState : public testing::TestWithParam<CycleCase>
{
};

// Each round checks that the button shows the current choice's text, on colour and lit state, then
// clicks and expects the next index from the case. The final counts prove every click was one
// begin/end gesture.
TEST_P (EditorTriState, ClicksCycleTheChoicesAsGestures)
{
    EditorTestProcessor proc;
    GestureCounter gestures (proc);
    auto editor = makeEditor (proc, proc.apvts, { GetParam().line });
    auto* choice = dynamic_cast<juce::AudioParameterChoice*> (proc.apvts.getParameter (GetParam().param));
    auto& button = *editor->getControls()[0]->button;
    const auto& p = GetParam();

    for (size_t i = 0; i < p.indices.size(); ++i)
    {
        const int index = choice->getIndex();
        SCOPED_TRACE (index);
        EXPECT_EQ (button.getButtonText(), choice->choices[index]);
        EXPECT_EQ (button.findColour (juce::TextButton::buttonOnColourId).getARGB(), p.colour[(size_t) index]);
        EXPECT_EQ (button.getToggleState(), p.lit[(size_t) index]);
        click (button);
        EXPECT_EQ (choice->getIndex(), p.indices[i]);
    }
    EXPECT_EQ (gestures.begins[choice->getParameterIndex()], (int) p.indices.size());
    EXPECT_EQ (gestures.ends[choice->getParameterIndex()], (int) p.indices.size());
}

// From index 0, "~triOff" steps 2, 1, 0, with a different on colour at index 2 and index 0 unlit;
// "~three" steps 1, 2, 0 and is lit at every index in one colour.
INSTANTIATE_TEST_SUITE_P (
    Cases, EditorTriState,
    testing::Values (CycleCase { "withOff", "~triOff", "triOff", { 2, 1, 0 }, { 0xff19f0d8, 0xff19f0d8, 0xffff9f43 }, { false, true, true } },
                     CycleCase { "withoutOff", "~three", "three", { 1, 2, 0 }, { 0xff19f0d8, 0xff19f0d8, 0xff19f0d8 }, { true, true, true } }),
    corvane::test::NameField {});

// "two" starts at its first choice, "Normal", unlit; "~byp" starts lit on "Active". Two clicks
// bring two back to 0 as two gestures, and one click moves byp to "Bypass", unlit.
TEST (EditorBehaviour, TwoStateTogglesShowTheirChoiceAndFlip)
{
    EditorTestProcessor proc;
    GestureCounter gestures (proc);
    auto editor = makeEditor (proc, proc.apvts, { "two", "~byp" });
    auto& plain = *editor->findControl ("two")->button;
    auto& inverted = *editor->findControl ("byp")->button;
    EXPECT_EQ (plain.getButtonText(), "Normal");
    EXPECT_FALSE (plain.getToggleState());
    EXPECT_EQ (inverted.getButtonText(), "Active");
    EXPECT_TRUE (inverted.getToggleState()); // "~" lights the first choice

    click (plain);
    EXPECT_EQ (plain.getButtonText(), "Inverted");
    EXPECT_TRUE (plain.getToggleState());
    click (plain);
    EXPECT_EQ (proc.apvts.getRawParameterValue ("two")->load(), 0.0f);
    EXPECT_EQ (gestures.begins[indexOf (proc, "two")], 2);
    EXPECT_EQ (gestures.ends[indexOf (proc, "two")], 2);

    click (inverted);
    EXPECT_EQ (inverted.getButtonText(), "Bypass");
    EXPECT_FALSE (inverted.getToggleState());
}

// "!power" adds a header button bound to power, captioned "BYPASS". addMiniToggle puts a small
// toggle for two, captioned "INV", beside gain's label, and it lights in orange. Each click is one
// gesture, and a host change through setRaw moves the button without adding one.
TEST (EditorBehaviour, PowerButtonAndMiniTogglesFlipTheirParameter)
{
    EditorTestProcessor proc;
    GestureCounter gestures (proc);
    auto editor = makeEditor (proc, proc.apvts, { "!power", "gain" });
    editor->addMiniToggle ("gain", "two", "INV");
    auto& power = *editor->getPowerButton();
    auto& mini = *editor->getMinis()[0].button;
    EXPECT_EQ (power.getButtonText(), "BYPASS");
    EXPECT_FALSE (power.getToggleState());
    EXPECT_FALSE (mini.getToggleState());

    click (power);
    EXPECT_TRUE (power.getToggleState());
    EXPECT_EQ (proc.apvts.getRawParameterValue ("power")->load(), 1.0f);
    click (mini);
    EXPECT_TRUE (mini.getToggleState());
    EXPECT_EQ (proc.apvts.getRawParameterValue ("two")->load(), 1.0f);
    EXPECT_EQ (mini.findColour (juce::TextButton::buttonOnColourId), vesk::kOrange);

    setRaw (proc.apvts, "power", 0.0f); // host automation reaches the button
    EXPECT_FALSE (power.getToggleState());
    for (const char* id : { "power", "two" })
    {
        EXPECT_EQ (gestures.begins[indexOf (proc, id)], 1) << id;
        EXPECT_EQ (gestures.ends[indexOf (proc, id)], 1) << id;
    }
}

// A "*" line makes a button whose caption comes before the colon and whose comma-separated ids,
// trimmed of spaces, are reset on click: gain back to 0 and freq back to 80, one gesture each.
// "nosuch" is skipped, and "five", not listed, keeps 3.
TEST (EditorBehaviour, ResetButtonReturnsEachListedParameterAsOneGesture)
{
    EditorTestProcessor proc;
    GestureCounter gestures (proc);
    auto editor = makeEditor (proc, proc.apvts, { "gain", "*Reset: gain , freq,nosuch", "*Nothing" });
    setRaw (proc.apvts, "gain", 7.0f);
    setRaw (proc.apvts, "freq", 150.0f);
    setRaw (proc.apvts, "five", 3.0f);

    // Controls keep layout order, so index 1 is the reset line.
    auto& reset = *editor->getControls()[1]->button;
    EXPECT_EQ (reset.getButtonText(), "Reset");
    click (reset);
    EXPECT_EQ (proc.apvts.getRawParameterValue ("gain")->load(), 0.0f);
    EXPECT_EQ (proc.apvts.getRawParameterValue ("freq")->load(), 80.0f);
    EXPECT_EQ (proc.apvts.getRawParameterValue ("five")->load(), 3.0f);
    for (const char* id : { "gain", "freq" })
    {
        EXPECT_EQ (gestures.begins[indexOf (proc, id)], 1) << id;
        EXPECT_EQ (gestures.ends[indexOf (proc, id)], 1) << id;
    }

    auto& nothing = *editor->getControls()[2]->button;
    EXPECT_EQ (nothing.getButtonText(), "Nothing");
    click (nothing); // no list: nothing to reset, nothing breaks
    EXPECT_EQ (proc.apvts.getRawParameterValue ("five")->load(), 3.0f);
}

// "!nosuch" gives no power button, and with two "!" lines the button binds to the later one, two.
// Knobs and combo boxes follow parameter changes without a tick, and empty functions passed to the
// enable and threshold registrations are ignored.
TEST (EditorBehaviour, KnobsFollowTheHostAndEmptyRegistrationsAreHarmless)
{
    EditorTestProcessor proc;
    auto editor = makeEditor (proc, proc.apvts, { "gain", "five", "!nosuch" });
    EXPECT_EQ (editor->getPowerButton(), nullptr);
    auto twoPowers = makeEditor (proc, proc.apvts, { "!power", "gain", "!two" });
    ASSERT_NE (twoPowers->getPowerButton(), nullptr);
    click (*twoPowers->getPowerButton()); // the later line wins
    EXPECT_EQ (proc.apvts.getRawParameterValue ("two")->load(), 1.0f);
    EXPECT_EQ (proc.apvts.getRawParameterValue ("power")->load(), 0.0f);

    setRaw (proc.apvts, "gain", -3.0f);
    EXPECT_DOUBLE_EQ (editor->getKnob ("gain")->getValue(), -3.0);
    setRaw (proc.apvts, "five", 4.0f);
    // A combo box item id is the choice index plus one, so index 4 selects id 5.
    EXPECT_EQ (editor->findControl ("five")->combo->getSelectedId(), 5);

    editor->setEnabledWhen ("gain", {});
    editor->addKnobThreshold ("gain", {});
    editor->timerCallback();
    EXPECT_TRUE (editor->getKnob ("gain")->isEnabled());
    // Painting into a snapshot must produce a valid image, which runs the paint code with this
    // layout.
    auto image = editor->createComponentSnapshot (editor->getLocalBounds());
    EXPECT_TRUE (image.isValid());
}
} // namespace
