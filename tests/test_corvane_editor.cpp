// The product's window as a host opens it: the generic editor with this strip's controls,
// the scope strip under it, the ratio selector beside the threshold knob, the live label
// texts and enable rules, and the scope's viewer count.

#include "support/HostedEditor.h"
#include "support/PrivateHome.h"
#include "support/ProcessorFixture.h"
#include "support/ViewTestUtils.h"
#include "views/CorvaneEditor.h"
#include "views/ScaledEditor.h"

#include <gtest/gtest.h>

namespace
{

using corvane::test::pump;
using corvane::test::ScopedPrivateHome;
using corvane::test::setPlain;

class CorvaneWindow : public ::testing::Test
{
protected:
    void SetUp() override { processor.prepareToPlay (48000.0, 256); }

    /** The window exactly as the host gets it. */
    void open()
    {
        window.reset (dynamic_cast<vesk::ScaledEditor*> (processor.createEditorIfNeeded()));
        ASSERT_NE (window, nullptr);
        content = dynamic_cast<CorvaneEditor*> (&window->getInner());
        ASSERT_NE (content, nullptr);
    }

    vesk::Editor& generic() { return content->getGenericEditor(); }

    /** One tick of the generic editor: label texts and enable rules are applied. */
    void tick() { generic().timerCallback(); }

    juce::String labelText (const char* id)
    {
        auto* label = generic().getLabel (id);
        return label != nullptr ? label->getText() : juce::String ("(no label)");
    }

    bool knobEnabled (const char* id)
    {
        auto* knob = generic().getKnob (id);
        return knob != nullptr && knob->isEnabled();
    }

    std::vector<int> litRatioButtons()
    {
        std::vector<int> lit;
        for (int i = 0; i < 4; ++i)
            if (content->getRatioButton (i).getToggleState())
                lit.push_back (i);
        return lit;
    }

    ScopedPrivateHome home; // before the window, which reads its size from below HOME
    CorvaneProcessor processor;
    corvane::test::HostedEditor<vesk::ScaledEditor> window;
    CorvaneEditor* content = nullptr;
};

TEST_F (CorvaneWindow, OpensAt884By859WithTheScopeStripUnderTheControls)
{
    open();
    EXPECT_EQ (window->getWidth(), 884);
    EXPECT_EQ (window->getHeight(), 859);

    // The scope strip is exactly the 230 pixels the content adds under the generic editor.
    EXPECT_EQ (content->getWidth(), generic().getWidth());
    EXPECT_EQ (content->getHeight(), generic().getHeight() + 230);
    EXPECT_EQ (generic().getBounds(), juce::Rectangle<int> (0, 0, 884, 603));
    EXPECT_EQ (content->getScopeGraph().getBounds(), juce::Rectangle<int> (0, 603, 884, 230));
    EXPECT_EQ (content->getFaceBars().getParentComponent(), &content->getScopeGraph());
}

TEST_F (CorvaneWindow, RatioSelectorSitsAgainstTheThresholdKnob)
{
    open();
    auto* thr = generic().getKnob ("thr");
    ASSERT_NE (thr, nullptr);
    const auto k = thr->getBounds();
    const auto cx = k.getX() + k.getWidth() / 2, cy = k.getY() + k.getHeight() / 2;

    EXPECT_EQ (content->getRatioLabel().getBounds(), juce::Rectangle<int> (cx + 54, k.getY() + 2, 100, 18));
    EXPECT_EQ (content->getRatioLabel().getText(), "Ratio");
    EXPECT_EQ (content->getRatioLabel().getParentComponent(), &generic());

    const struct { const char* text; int dx, dy; } expected[] = {
        { "4", 60, -12 }, { "8", 106, -12 }, { "12", 60, 16 }, { "20", 106, 16 },
    };
    for (int i = 0; i < 4; ++i)
    {
        SCOPED_TRACE (expected[i].text);
        auto& button = content->getRatioButton (i);
        EXPECT_EQ (button.getButtonText(), expected[i].text);
        EXPECT_EQ (button.getBounds(), juce::Rectangle<int> (cx + expected[i].dx, cy + expected[i].dy, 42, 22));
        EXPECT_EQ (button.getParentComponent(), &generic());
        EXPECT_TRUE (button.isShowing() || button.isVisible());
        // Right of the knob and clear of it.
        EXPECT_GE (button.getX(), k.getCentreX());
    }
}

TEST_F (CorvaneWindow, RatioSelectorLightsTheAutomatedChoiceOnly)
{
    setPlain (processor, "ratio", 1.0f);
    open();
    EXPECT_EQ (litRatioButtons(), std::vector<int> { 1 }); // shown as soon as the window opens

    for (const int index : { 3, 0, 2, 1 })
    {
        SCOPED_TRACE (index);
        setPlain (processor, "ratio", static_cast<float> (index)); // host automation
        pump (20);
        EXPECT_EQ (litRatioButtons(), std::vector<int> { index });
    }
}

/** Counts the host-visible gestures and changes of one parameter. */
struct GestureCounter : juce::AudioProcessorListener
{
    explicit GestureCounter (int watchedIndex) : index (watchedIndex) {}
    void audioProcessorParameterChanged (juce::AudioProcessor*, int i, float) override { changes += i == index; }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int i) override { begins += i == index; }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int i) override { ends += i == index; }

    int index, changes = 0, begins = 0, ends = 0;
};

TEST_F (CorvaneWindow, ClickingARatioButtonSetsRatioAsOneGesture)
{
    open();
    auto* ratio = processor.apvts.getParameter ("ratio");
    GestureCounter counter (ratio->getParameterIndex());
    processor.addListener (&counter);

    content->getRatioButton (2).triggerClick(); // what a mouse click on "12" does
    pump (20);

    EXPECT_EQ (corvane::test::plain (processor, "ratio"), 2.0f);
    EXPECT_EQ (counter.begins, 1);
    EXPECT_EQ (counter.ends, 1);
    EXPECT_EQ (counter.changes, 1);
    EXPECT_EQ (litRatioButtons(), std::vector<int> { 2 });
    processor.removeListener (&counter);
}

TEST_F (CorvaneWindow, HighPassLabelFollowsItsModeAndTheBassLink)
{
    open();
    const struct
    {
        float withBass, off;
        int bassLink;
        const char* text;
    } cases[] = {
        { 0, 0, 0, "High Pass" },        // "Always": the bass link does not matter
        { 1, 1, 0, "High Pass" },        // stage off
        { 1, 0, 0, "HP: no Vesk Bass" }, // no bass instance running
        { 1, 0, 1, "HP: open" },         // a bass instance, switched off
        { 1, 0, 2, "HP: bass on" },      // a bass instance playing
        { 0, 0, 2, "High Pass" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        setPlain (processor, "hpfbass", c.withBass);
        setPlain (processor, "hpfbyp", c.off);
        processor.bassLinkState = c.bassLink;
        tick();
        EXPECT_EQ (labelText ("hpf"), c.text);
    }
}

TEST_F (CorvaneWindow, MakeupLabelShowsAutoMakeupAndTheKnobOnlyWorksWhenManual)
{
    open();
    const struct
    {
        float autoOn, makeupDb;
        const char* text;
        bool knobEnabled;
    } cases[] = {
        { 1, 4.24f, "Makeup +4.2", false },
        { 1, 11.96f, "Makeup +12.0", false },
        { 1, 0.04f, "Makeup", false }, // too little to mention
        { 0, 4.24f, "Makeup", true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        setPlain (processor, "amakeup", c.autoOn);
        processor.makeupDb = c.makeupDb;
        tick();
        EXPECT_EQ (labelText ("makeup"), c.text);
        EXPECT_EQ (knobEnabled ("makeup"), c.knobEnabled);
    }
}

TEST_F (CorvaneWindow, ReleaseKnobOnlyWorksWithAutoReleaseOff)
{
    open();
    for (const auto autoRelease : { 1.0f, 0.0f, 1.0f })
    {
        setPlain (processor, "arel", autoRelease);
        tick();
        EXPECT_EQ (knobEnabled ("rel"), autoRelease < 0.5f);
    }
}

TEST_F (CorvaneWindow, WidthIsDisabledOnAMonoBus)
{
    // A host that puts the strip on a mono track: the processor learns it from the first block.
    processor.releaseResources();
    ASSERT_TRUE (processor.setBusesLayout ({ { juce::AudioChannelSet::mono() }, { juce::AudioChannelSet::mono() } }));
    processor.prepareToPlay (48000.0, 256);
    juce::AudioBuffer<float> mono (1, 256);
    mono.clear();
    juce::MidiBuffer midi;
    processor.processBlock (mono, midi);
    ASSERT_FALSE (processor.stereo.load());

    open();
    tick();
    EXPECT_FALSE (knobEnabled ("width"));
    EXPECT_TRUE (knobEnabled ("out")); // the other knob of the ring stays usable

    processor.stereo = true;
    tick();
    EXPECT_TRUE (knobEnabled ("width"));
}

TEST_F (CorvaneWindow, AKnobDisabledOrBypassedShowsTheDimmerOfTheTwoFromTheFirstTick)
{
    const struct
    {
        bool stereo;
        float bypassed;
        float alpha;
    } cases[] = {
        { true, 0, 1.0f },   // working
        { true, 1, 0.35f },  // bypassed: dim although its enable rule says yes
        { false, 0, 0.3f },  // mono bus: disabled
        { false, 1, 0.3f },  // both: the dimmer
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.stereo ? "stereo" : "mono") + (c.bypassed > 0.5f ? ", bypassed" : ""));
        processor.stereo = c.stereo;
        setPlain (processor, "widthbyp", c.bypassed);
        open();
        tick(); // the first tick applies every enable rule
        auto* width = generic().getKnob ("width");
        ASSERT_NE (width, nullptr);
        EXPECT_NEAR (width->getAlpha(), c.alpha, 0.005f); // alpha is kept as a byte

        // Switching the stage while the rule holds still: the bypass side alone changes.
        setPlain (processor, "widthbyp", 1.0f - c.bypassed);
        pump (20);
        tick();
        const float flipped = c.stereo ? (c.bypassed > 0.5f ? 1.0f : 0.35f) : 0.3f;
        EXPECT_NEAR (width->getAlpha(), flipped, 0.005f);
        window.reset();
    }
}

TEST_F (CorvaneWindow, MiniTogglesStayClearOfOtherLabelsAndOfRingFrames)
{
    open();
    const auto& controls = generic().getControls();

    // Where a label's text is drawn: centred in the label, as wide as its font makes it.
    const auto textExtent = [] (const juce::Label& label) {
        const float w = label.getFont().getStringWidthFloat (label.getText());
        const auto b = label.getBounds().toFloat();
        return juce::Rectangle<float> (b.getCentreX() - w / 2.0f, b.getY(), w, b.getHeight());
    };
    // The frames the editor draws around its rings.
    std::vector<juce::Rectangle<float>> frames;
    for (const auto& ring : generic().getRings())
    {
        const auto& f = *controls[(size_t) ring.first];
        const auto& l = *controls[(size_t) ring.last];
        frames.emplace_back ((float) (f.x + 193), (float) (f.y + 47), (float) (l.x - f.x + 98), (float) (f.size + 10));
    }

    // Every text the high-pass and makeup labels can show, the longest ("HP: no Vesk Bass") included.
    const struct
    {
        float withBass;
        int bassLink;
        float makeupDb;
    } states[] = { { 0, 0, 0.0f }, { 1, 0, 0.0f }, { 1, 1, 12.0f }, { 1, 2, 4.2f } };
    for (const auto& state : states)
    {
        setPlain (processor, "hpfbass", state.withBass);
        setPlain (processor, "hpfbyp", 0.0f);
        setPlain (processor, "amakeup", 1.0f);
        processor.bassLinkState = state.bassLink;
        processor.makeupDb = state.makeupDb;
        tick(); // new label texts
        tick(); // toggles placed beside them
        if (state.withBass > 0.5f && state.bassLink == 0)
            corvane::test::savePng (corvane::test::render (generic()), "editor_longest_labels.png");

        for (const auto& mini : generic().getMinis())
        {
            const auto toggle = mini.button->getBounds().toFloat();
            SCOPED_TRACE (mini.control->id + " " + mini.button->getButtonText() + " beside " + mini.control->label.getText());

            for (const auto& c : controls)
            {
                if (c.get() != mini.control && c->label.isVisible() && c->label.getText().isNotEmpty())
                {
                    EXPECT_FALSE (toggle.intersects (textExtent (c->label))) << "covers the text of " << c->id;
                }
            }

            // Its own text keeps its gap to it: 4 px, less what rounding the text's width takes.
            const auto own = textExtent (mini.control->label);
            EXPECT_TRUE (own.getRight() <= toggle.getX() - 2.5f || own.getX() >= toggle.getRight() + 2.5f)
                << "text " << own.toString() << ", toggle " << toggle.toString();

            // A ring's edge is a line 1 px wide: the toggle lies wholly inside or outside each frame.
            for (const auto& frame : frames)
            {
                const auto inside = frame.reduced (0.5f).contains (toggle);
                const auto apart = ! frame.expanded (0.5f).intersects (toggle);
                EXPECT_TRUE (inside || apart) << "crosses the frame at x " << frame.getX() << " to " << frame.getRight();
            }
        }
    }

    // Labels with room keep their font at full width.
    EXPECT_EQ (generic().getLabel ("lg")->getFont().getHorizontalScale(), 1.0f);
    EXPECT_EQ (generic().getLabel ("rel")->getFont().getHorizontalScale(), 1.0f);
}

TEST_F (CorvaneWindow, GainReductionMeterRestsWhileTheStripIsBypassed)
{
    open();
    processor.compGainReductionDb = 9.0f;
    for (int i = 0; i < 60; ++i)
        tick();
    EXPECT_GT (generic().getMeterLevel(), 8.0f);

    setPlain (processor, "bypass", 1.0f);
    for (int i = 0; i < 200; ++i)
        tick();
    EXPECT_NEAR (generic().getMeterLevel(), 0.0f, 0.05f);
}

TEST_F (CorvaneWindow, ScopeOverlayShowsTightAndTameInTheirBands)
{
    open();
    auto& scope = content->getScopeGraph();
    ASSERT_EQ (scope.bandEdges.size(), 8u);
    ASSERT_TRUE (scope.bandActivity);

    processor.tightReductionDb = 5.0f;
    processor.tameReductionDb = 3.0f;
    const std::vector<float> expected { 0, 5, 0, 3, 3, 3, 0 };
    for (int band = 0; band < 7; ++band)
        EXPECT_EQ (scope.bandActivity (band), expected[(size_t) band]) << band;

    // At the centre of the Tight band the overlay shows Tight's reduction once the timer has run.
    for (int i = 0; i < 3; ++i)
        scope.timerCallback();
    EXPECT_NEAR (scope.bandValueAt (std::sqrt (90.0 * 280.0)), 5.0f, 0.3f);
}

TEST_F (CorvaneWindow, ClosingTheWindowWithdrawsTheViewerAndStopsTheHarmonicsMonitor)
{
    setPlain (processor, "drive", 12.0f);
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    const auto play = [&] {
        for (int b = 0; b < 40; ++b)
        {
            for (int i = 0; i < 256; ++i)
                buffer.setSample (0, i, 0.5f * std::sin (0.05f * static_cast<float> (b * 256 + i)));
            buffer.copyFrom (1, 0, buffer, 0, 0, 256);
            processor.processBlock (buffer, midi);
        }
    };
    const auto faceEnergy = [&] {
        double sum = 0.0;
        for (const float x : processor.scope.face)
            sum += std::abs (x);
        return sum;
    };

    open();
    EXPECT_EQ (processor.scope.viewers.load(), 1);
    play();
    EXPECT_GT (faceEnergy(), 0.0); // the added harmonics are computed for the open scope

    window.reset();
    EXPECT_EQ (processor.scope.viewers.load(), 0);
    EXPECT_EQ (processor.getActiveEditor(), nullptr);

    processor.scope.face.fill (0.0f);
    play();
    EXPECT_EQ (faceEnergy(), 0.0); // nobody watches: the monitor is off
}

} // namespace
