// The editor's grid: columns and window size from the layout lines, headings, rings,
// which widget each line makes, and where every widget lands.
#include "shell/Processor.h"
#include "support/EditorTestProcessor.h"
#include "support/TestNames.h"

#include <gtest/gtest.h>

using corvane::test::EditorTestProcessor;
using corvane::test::makeEditor;
using R = juce::Rectangle<int>;

namespace
{
// One window-size case: the layout lines and the expected column count, width and height.
struct SizeCase
{
    const char* name;
    juce::StringArray lines;
    int columns, width, height;
};

void PrintTo (const SizeCase& c, std::ostream* os)
{
    *os << c.name;
}

class EditorSize : public testing::TestWithParam<SizeCase>
{
};

// Width is 260 plus 104 per column: 364 for one, 572 for three, 884 for six. Height stacks rows of
// 126 with 12 between them, then 56, plus 7 when a ring is present; the single-row cases expect
// 220, which is more than 126 + 56.
TEST_P (EditorSize, ColumnsAndWindowSizeFollowTheLines)
{
    EditorTestProcessor proc;
    auto editor = makeEditor (proc, proc.apvts, GetParam().lines);
    EXPECT_EQ (editor->getColumns(), GetParam().columns);
    EXPECT_EQ (editor->getWidth(), GetParam().width);
    EXPECT_EQ (editor->getHeight(), GetParam().height);
}

// Columns are the count of column-taking lines, capped at six; further cells wrap to a new row.
INSTANTIATE_TEST_SUITE_P (
    Cases, EditorSize,
    testing::Values (
        SizeCase { "empty", {}, 1, 364, 220 },
        // "#" and "!" lines take no column; "_", "*" and control lines do.
        SizeCase { "headingAndPowerTakeNoColumn", { "#Head", "!power", "gain", "_", "*Reset:gain" }, 3, 572, 220 },
        // Seven cells in six columns: the second row starts 12 below the first row's 126.
        SizeCase { "wrapsAfterSixColumns", { "gain", "freq", "_", "_", "_", "_", "two" }, 6, 884, 126 + 12 + 126 + 56 },
        // A full last row takes its trailing gap back.
        SizeCase { "fullRows", { "gain", "freq", "two", "gain" }, 4, 676, 220 },
        SizeCase { "twoFullRows", { "gain", "freq", "two", "five", "_", "_", "_", "_", "_", "_", "_", "_" }, 6, 884, 126 + 12 + 126 + 56 },
        // A fader row is 210 high; rings add 7 below.
        SizeCase { "faderInRing", { "[|gain]", "freq" }, 2, 468, 210 + 56 + 7 },
        // Unknown parameters keep their cell.
        SizeCase { "unknownKeepsCell", { "nosuch", "gain", "[nosuch2]", "_", "_", "_", "freq" }, 6, 884, 126 + 12 + 126 + 56 + 7 }),
    corvane::test::NameField {});

// The shipped layout lines give 23 controls on a six-column grid of four rows 138 apart, so the
// grid is 414 + 126 = 540 high. In the row starting with thr, x 104 holds no control.
TEST (EditorLayout, ProductLinesGiveSixColumnsFourRowsAndItsWindow)
{
    CorvaneProcessor proc;
    auto editor = makeEditor (proc, proc.apvts, corvane::test::productLines());
    EXPECT_EQ (editor->getColumns(), 6);
    EXPECT_EQ (editor->getWidth(), 884);
    EXPECT_EQ (editor->getHeight(), 603); // grid 540 + 56 + 7 for the rings
    EXPECT_NE (editor->getPowerButton(), nullptr);

    struct Cell { const char* id; int x, y; };
    const Cell cells[] = {
        { "in", 0, 0 },       { "hpf", 104, 0 },   { "lpf", 208, 0 },    { "tight", 312, 0 },   { "tightf", 416, 0 },
        { "tightr", 520, 0 }, { "thr", 0, 138 },   { "att", 208, 138 },  { "rel", 312, 138 },   { "makeup", 416, 138 },
        { "mix", 520, 138 },  { "lg", 0, 276 },    { "lf", 104, 276 },   { "mg", 208, 276 },    { "mf", 312, 276 },
        { "hg", 416, 276 },   { "hf", 520, 276 },  { "drive", 0, 414 },  { "harsh", 104, 414 }, { "width", 208, 414 },
        { "out", 312, 414 },  { "link", 416, 414 }, { "preset", 520, 414 },
    };
    ASSERT_EQ (editor->getControls().size(), std::size (cells));
    for (const auto& cell : cells)
    {
        auto* c = editor->findControl (cell.id);
        ASSERT_NE (c, nullptr) << cell.id;
        EXPECT_EQ (c->x, cell.x) << cell.id;
        EXPECT_EQ (c->y, cell.y) << cell.id;
    }

    // Rings are inclusive index ranges into the control list: in through lpf, tight through
    // tightr, thr through mix, lg through hf, drive and harsh alone, and width with out; link and
    // preset lie outside every ring.
    const std::vector<std::pair<int, int>> expectedRings { { 0, 2 }, { 3, 5 }, { 6, 10 }, { 11, 16 }, { 17, 17 }, { 18, 18 }, { 19, 20 } };
    ASSERT_EQ (editor->getRings().size(), expectedRings.size());
    for (size_t i = 0; i < expectedRings.size(); ++i)
    {
        EXPECT_EQ (editor->getRings()[i].first, expectedRings[i].first) << i;
        EXPECT_EQ (editor->getRings()[i].last, expectedRings[i].second) << i;
    }
    EXPECT_FALSE (editor->findControl ("link")->inRing);
    EXPECT_NE (editor->findControl ("link")->combo, nullptr);
    EXPECT_NE (editor->findControl ("preset")->combo, nullptr);
    EXPECT_TRUE (editor->findControl ("hpf")->hasBypass);
    // The high-pass starts off ("Off" is its second choice): grey "OFF" caption, dimmed knob.
    EXPECT_EQ (editor->findControl ("hpf")->button->getButtonText(), "OFF");
    EXPECT_NEAR (editor->getKnob ("hpf")->getAlpha(), 0.35f, 0.003f);
    EXPECT_EQ (editor->getLabel ("in")->getText(), "Input");

    // Meter and power button in the header at the product's size.
    EXPECT_EQ (editor->getMeterBounds(), R (838, 66, 22, 511));
    EXPECT_EQ (editor->getContentBounds(), R (190, 48, 624, 547));
    EXPECT_EQ (editor->getPowerButton()->getBounds(), R (708, 11, 98, 24));
}

// The first heading at the top sits at y 0 with its controls 30 below; a later heading, or a first
// one below a grid row, gets a 10-pixel gap above it.
TEST (EditorLayout, HeadingsGetAGapExceptTheFirstAtTheTop)
{
    EditorTestProcessor proc;
    {
        auto editor = makeEditor (proc, proc.apvts, { "#One", "gain", "freq", "#Two", "two" });
        ASSERT_EQ (editor->getSections().size(), 2u);
        EXPECT_EQ (editor->getSections()[0].text, "One");
        EXPECT_EQ (editor->getSections()[0].y, 0);
        EXPECT_EQ (editor->findControl ("gain")->y, 30);
        // "#Two" finishes the half-filled row (30 + 126), then a 10-pixel gap.
        EXPECT_EQ (editor->getSections()[1].y, 166);
        EXPECT_EQ (editor->findControl ("two")->y, 196);
        EXPECT_EQ (editor->findControl ("two")->x, 0);
        EXPECT_EQ (editor->getHeight(), 196 + 126 + 56);
    }
    {
        // A first heading below a grid row still gets its gap.
        auto editor = makeEditor (proc, proc.apvts, { "gain", "#Below" });
        ASSERT_EQ (editor->getSections().size(), 1u);
        // A full row's y step of 138 already includes the 12-pixel row gap, so the heading sits at
        // 148.
        EXPECT_EQ (editor->getSections()[0].y, 138 + 10);
    }
}

// One ring case: the layout lines, the expected inclusive index ranges, and each control's inRing
// flag in list order.
struct RingCase
{
    const char* name;
    juce::StringArray lines;
    std::vector<std::pair<int, int>> rings;
    std::vector<bool> inRing;
};

void PrintTo (const RingCase& c, std::ostream* os)
{
    *os << c.name;
}

class EditorRings : public testing::TestWithParam<RingCase>
{
};

TEST_P (EditorRings, RangesFollowTheBrackets)
{
    EditorTestProcessor proc;
    auto editor = makeEditor (proc, proc.apvts, GetParam().lines);
    const auto& rings = editor->getRings();
    ASSERT_EQ (rings.size(), GetParam().rings.size());
    for (size_t i = 0; i < rings.size(); ++i)
    {
        EXPECT_EQ (rings[i].first, GetParam().rings[i].first) << i;
        EXPECT_EQ (rings[i].last, GetParam().rings[i].second) << i;
    }
    ASSERT_EQ (editor->getControls().size(), GetParam().inRing.size());
    for (size_t i = 0; i < GetParam().inRing.size(); ++i)
        EXPECT_EQ (editor->getControls()[i]->inRing, GetParam().inRing[i]) << i;
}

// "[" opens a ring at its control and "]" closes it at its control. A new "[" while one is open
// closes the open ring at the control before it; an unclosed ring runs to the last control; a
// stray "]" is ignored. "_" cells add no control, and a reset button inside a ring counts in its
// range but is not marked inRing.
INSTANTIATE_TEST_SUITE_P (
    Cases, EditorRings,
    testing::Values (
        RingCase { "oneControl", { "gain", "[freq]", "two" }, { { 1, 1 } }, { false, true, false } },
        RingCase { "openInsideOpen", { "[gain", "freq", "[two", "three]" }, { { 0, 1 }, { 2, 3 } }, { true, true, true, true } },
        RingCase { "unclosed", { "gain", "[freq", "two" }, { { 1, 2 } }, { false, true, true } },
        RingCase { "strayClose", { "gain]", "freq" }, {}, { false, false } },
        RingCase { "emptyCellIsNoControl", { "[gain", "_", "freq]" }, { { 0, 1 } }, { true, true } },
        RingCase { "resetInsideStaysOutside", { "[gain", "*R:gain", "freq]" }, { { 0, 2 } }, { true, false, true } }),
    corvane::test::NameField {});

// The widget expected for one layout line; none means the line named no parameter, so no widget is
// made and the label is hidden.
enum class Kind { knob, fader, combo, toggle, triState, bypassKnob, none };

struct KindCase
{
    const char* name;
    const char* line;
    Kind kind;
};

void PrintTo (const KindCase& c, std::ostream* os)
{
    *os << c.name;
}

class EditorControlKind : public testing::TestWithParam<KindCase>
{
};

// Markers: "|" makes a vertical fader, ">id" adds a bypass button when id exists, "=" forces a
// combo box, and "~" turns a two- or three-choice parameter into a button but leaves five choices
// as a combo box. Without "~", two choices give a toggle and three or more give a combo box.
TEST_P (EditorControlKind, ChoiceCountAndMarkerPickTheWidget)
{
    EditorTestProcessor proc;
    auto editor = makeEditor (proc, proc.apvts, { GetParam().line });
    ASSERT_EQ (editor->getControls().size(), 1u);
    const auto& c = *editor->getControls()[0];

    switch (GetParam().kind)
    {
        case Kind::knob:
            ASSERT_NE (c.knob, nullptr);
            EXPECT_EQ (c.knob->getSliderStyle(), juce::Slider::RotaryHorizontalVerticalDrag);
            EXPECT_EQ (c.knob->getTextBoxPosition(), juce::Slider::TextBoxBelow);
            EXPECT_EQ (c.button, nullptr);
            break;
        case Kind::fader:
            ASSERT_NE (c.knob, nullptr);
            EXPECT_EQ (c.knob->getSliderStyle(), juce::Slider::LinearVertical);
            EXPECT_EQ (c.size, 206);
            break;
        case Kind::bypassKnob:
            ASSERT_NE (c.knob, nullptr);
            EXPECT_EQ (c.knob->getTextBoxPosition(), juce::Slider::NoTextBox);
            EXPECT_TRUE (c.hasBypass);
            EXPECT_NE (c.button, nullptr);
            break;
        case Kind::combo:
            ASSERT_NE (c.combo, nullptr);
            EXPECT_EQ (c.button, nullptr);
            EXPECT_EQ (c.knob, nullptr);
            EXPECT_EQ (c.combo->getNumItems(), dynamic_cast<juce::AudioParameterChoice*> (proc.apvts.getParameter (c.id))->choices.size());
            break;
        case Kind::toggle:
        case Kind::triState:
            ASSERT_NE (c.button, nullptr);
            EXPECT_EQ (c.combo, nullptr);
            EXPECT_EQ (c.knob, nullptr);
            EXPECT_FALSE (c.hasBypass);
            break;
        case Kind::none:
            EXPECT_EQ (c.knob, nullptr);
            EXPECT_EQ (c.combo, nullptr);
            EXPECT_EQ (c.button, nullptr);
            EXPECT_FALSE (c.label.isVisible());
            break;
    }
    EXPECT_EQ (c.label.isVisible(), GetParam().kind != Kind::none);
}

// "?" and ">" are ignored on a choice parameter, which still gives a toggle.
INSTANTIATE_TEST_SUITE_P (
    Cases, EditorControlKind,
    testing::Values (KindCase { "float", "gain", Kind::knob },
                     KindCase { "fader", "|gain", Kind::fader },
                     KindCase { "bypassKnob", "gain>byp", Kind::bypassKnob },
                     KindCase { "unknownBypassIgnored", "gain>nosuch", Kind::knob },
                     KindCase { "twoChoices", "two", Kind::toggle },
                     KindCase { "twoChoicesTilde", "~two", Kind::toggle },
                     KindCase { "twoChoicesForcedCombo", "=two", Kind::combo },
                     KindCase { "threeChoices", "three", Kind::combo },
                     KindCase { "threeChoicesTilde", "~three", Kind::triState },
                     KindCase { "fiveChoices", "five", Kind::combo },
                     KindCase { "fiveChoicesTilde", "~five", Kind::combo },
                     KindCase { "choiceIgnoresDormantAndBypass", "?two>byp", Kind::toggle },
                     KindCase { "unknownParameter", "nosuch", Kind::none }),
    corvane::test::NameField {});

// Row 0 is 210 high because it holds a fader. Knob and fader label boxes start at y 48, while
// button and combo box cells sit 34 lower at y 82. A bypass knob shrinks from 104 to 84 high, with
// a 76-wide button 14 in and directly below it; a ringed toggle is 84 wide and 10 in, instead of
// 92 wide and 6 in.
TEST (EditorLayout, WidgetBoundsInTheGrid)
{
    EditorTestProcessor proc;
    auto editor = makeEditor (proc, proc.apvts, { "gain", "freq>byp", "|gain>byp", "two", "[two]", "five", "*Reset:gain" });
    // Row 0: x 190 + 104 n, y 48. The reset button wraps to row 1 (y 48 + 210 + 12).
    struct Expect { int index; R label, knob, button, combo; };
    const Expect cases[] = {
        { 0, R (190, 48, 104, 18), R (190, 66, 104, 104), {}, {} },
        { 1, R (294, 48, 104, 18), R (294, 66, 104, 84), R (308, 150, 76, 20), {} },
        { 2, R (398, 48, 104, 18), R (398, 66, 104, 168), R (412, 234, 76, 20), {} },
        { 3, R (502, 82, 104, 18), {}, R (508, 104, 92, 28), {} },
        { 4, R (606, 82, 104, 18), {}, R (616, 104, 84, 28), {} },
        { 5, R (710, 82, 104, 18), {}, {}, R (716, 105, 92, 26) },
        { 6, R (190, 304, 104, 18), {}, R (196, 326, 92, 28), {} },
    };
    const auto& controls = editor->getControls();
    ASSERT_EQ (controls.size(), std::size (cases));
    for (const auto& e : cases)
    {
        const auto& c = *controls[(size_t) e.index];
        SCOPED_TRACE (e.index);
        EXPECT_EQ (c.label.getBounds(), e.label);
        EXPECT_EQ (c.knob != nullptr ? c.knob->getBounds() : R(), e.knob);
        EXPECT_EQ (c.button != nullptr ? c.button->getBounds() : R(), e.button);
        EXPECT_EQ (c.combo != nullptr ? c.combo->getBounds() : R(), e.combo);
    }
    EXPECT_FALSE (controls[6]->label.isVisible()); // a reset button has no label
    // A fader's cell: 206 budget, 188 for the fader without a bypass button.
    auto fader = makeEditor (proc, proc.apvts, { "|gain" });
    EXPECT_EQ (fader->getKnob ("gain")->getBounds(), R (190, 66, 104, 188));
}

// Below the grid's size the content keeps the two columns' width of 208, while its height follows
// the window, 80 − 56 = 24, and the meter's width and height clamp to 0.
TEST (EditorLayout, NarrowAndShortWindows)
{
    EditorTestProcessor proc;
    auto editor = makeEditor (proc, proc.apvts, { "gain", "freq" });

    editor->setSize (150, 80);
    EXPECT_EQ (editor->getContentBounds(), R (190, 48, 208, 24));
    EXPECT_EQ (editor->getLabel ("gain")->getBounds(), R (150, 48, 104, 18)); // grid starts at the right edge
    EXPECT_EQ (editor->getLabel ("freq")->getBounds(), R (254, 48, 104, 18));
    EXPECT_EQ (editor->getMeterBounds(), R (174, 66, 0, 0));

    editor->setSize (468, 91); // 48 + 44 would be needed for a meter of height 1
    EXPECT_EQ (editor->getMeterBounds(), R (422, 66, 22, 0));
    editor->setSize (468, 92);
    EXPECT_EQ (editor->getMeterBounds(), R (422, 66, 22, 0));
    editor->setSize (468, 93);
    // Meter height is the window height minus 92 and never below 0: 91 and 92 give 0, and 93 gives
    // 1.
    EXPECT_EQ (editor->getMeterBounds(), R (422, 66, 22, 1));

    editor->setSize (230, 40); // 40 px of grid width: the meter strip shrinks with it
    EXPECT_EQ (editor->getMeterBounds(), R (214, 40 + 18, 0, 0));
}

// One mini-toggle width case: the caption and its expected width in pixels.
struct MiniCase
{
    const char* name;
    const char* caption;
    int width;
};

void PrintTo (const MiniCase& c, std::ostream* os)
{
    *os << c.name;
}

class EditorMiniWidth : public testing::TestWithParam<MiniCase>
{
};

// Setting freq's label to "F" and ticking once makes the label text narrow before the toggle is
// placed. The first toggle sits at the cell's right edge, 294 + 104, minus its width, plus 4, at y
// 50.
TEST_P (EditorMiniWidth, WidthFollowsCaptionLengthAndFirstSitsRight)
{
    EditorTestProcessor proc;
    auto editor = makeEditor (proc, proc.apvts, { "gain", "freq" });
    editor->setLabelText ("freq", [] { return juce::String ("F"); });
    editor->timerCallback();
    editor->addMiniToggle ("freq", "two", juce::String::fromUTF8 (GetParam().caption));
    ASSERT_EQ (editor->getMinis().size(), 1u);
    // "F" is narrow, so the toggle overhangs the label's right end by 4 pixels.
    const int b = GetParam().width;
    EXPECT_EQ (editor->getMinis()[0].button->getBounds(), R (294 + 104 - b + 4, 50, b, 14));
}

// Widths by caption length are 18 for one character, 32 for two to four, and 40 for five. The
// two-byte character still gives 18, so length is counted in characters, not bytes.
INSTANTIATE_TEST_SUITE_P (Cases, EditorMiniWidth,
                          testing::Values (MiniCase { "oneChar", "\xc3\x98", 18 }, // one code point, two bytes
                                           MiniCase { "twoChars", "HI", 32 },
                                           MiniCase { "fourChars", "BASS", 32 },
                                           MiniCase { "fiveChars", "LOUDS", 40 }),
                          corvane::test::NameField {});

// The first toggle sits at the label's right end and overhangs it by 4; the second sits at the
// left, x 186, 4 past the cell's left edge of 190; a third takes the second's place. When the
// label text is wider than the cell, the toggles move out to the text's edges.
TEST (EditorLayout, MiniTogglesFlankTheLabelAndMoveOutForLongTexts)
{
    EditorTestProcessor proc;
    auto editor = makeEditor (proc, proc.apvts, { "gain", "long" });
    editor->addMiniToggle ("gain", "two", "A");
    editor->addMiniToggle ("gain", "byp", "BB");
    editor->addMiniToggle ("gain", "off", "CCC"); // a third lands on the second
    ASSERT_EQ (editor->getMinis().size(), 3u);
    EXPECT_EQ (editor->getMinis()[0].button->getBounds(), R (190 + 104 - 18 + 4, 50, 18, 14));
    EXPECT_EQ (editor->getMinis()[1].button->getBounds(), R (186, 50, 32, 14));
    EXPECT_EQ (editor->getMinis()[2].button->getBounds(), R (186, 50, 32, 14));

    // The long name is wider than the cell: the toggles keep a 4-pixel gap to the text.
    editor->addMiniToggle ("long", "two", "ABCDE");
    editor->addMiniToggle ("long", "byp", "ABCDE");
    const auto& label = *editor->getLabel ("long");
    // The expected positions depend on font metrics, so the text width is measured with the
    // label's own font; the 1-pixel tolerance covers rounding of tw / 2.
    const int tw = juce::roundToInt (label.getFont().getStringWidthFloat (label.getText()));
    ASSERT_GT (tw, 104);
    const int mid = 294 + 52;
    // Indices 3 and 4 are the two toggles on long. The right one sits at the centre plus half the
    // text plus 4; the left one at the centre minus half the text, minus the 40-pixel width of a
    // five-letter toggle, minus 4.
    EXPECT_NEAR (editor->getMinis()[3].button->getX(), mid + tw / 2 + 4, 1);
    EXPECT_NEAR (editor->getMinis()[4].button->getX(), mid - tw / 2 - 40 - 4, 1);

    // Unknown control or parameter: nothing is added.
    editor->addMiniToggle ("nosuch", "two", "X");
    editor->addMiniToggle ("gain", "nosuch", "X");
    EXPECT_EQ (editor->getMinis().size(), 5u);
}

// Toggles are repositioned from their label each tick and are hidden when the label is hidden.
TEST (EditorLayout, MiniTogglesFollowLabelTextAndVisibilityOnEveryTick)
{
    EditorTestProcessor proc;
    auto editor = makeEditor (proc, proc.apvts, { "gain" });
    editor->addMiniToggle ("gain", "two", "A");
    const int before = editor->getMinis()[0].button->getX();

    editor->setLabelText ("gain", [] { return juce::String ("A Much Longer Label Text Here"); });
    editor->timerCallback(); // toggles are placed before label texts: the new text counts from the next tick
    editor->timerCallback();
    EXPECT_GT (editor->getMinis()[0].button->getX(), before);

    // Hiding the label by hand is picked up on the next tick.
    editor->getLabel ("gain")->setVisible (false);
    editor->timerCallback();
    EXPECT_FALSE (editor->getMinis()[0].button->isVisible());
}
} // namespace
