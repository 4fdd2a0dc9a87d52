/*
 * Tests the overlay that marks and drags the two cut frequencies, "facelo" and "facehi", on top of
 * a ScopeGraph. The fixture builds a processor, an 884 x 230 graph and the bars as the graph's
 * child. A timer tick copies the graph's size onto the bars, a drive of 6 makes the bars visible,
 * and a listener is attached last so that it sees only what each test does. Tests call the bars'
 * mouse handlers directly and read parameters back in plain units, turning frequencies into pixels
 * with the graph's own plot mapping. They cover visibility, hit tests, which bar a click picks,
 * drag limits, host gestures, double-click resets, label text and rendered colours.
 */
#include "support/ProcessorFixture.h"
#include "support/ViewTestUtils.h"
#include "views/FaceBars.h"
#include "views/ScopeGraph.h"

#include <gtest/gtest.h>

#include <cmath>

using corvane::test::mouseAt;
using corvane::test::plain;
using corvane::test::setPlain;

namespace
{
/** Counts the gestures and changes the processor reports to its host. */
namespace
{
// Records the parameter index passed to each gesture and change callback, in call order.
// Whole-processor change notifications are ignored.
struct HostSpy : juce::AudioProcessorListener
{
    // Tests compare these against single-element arrays, so a duplicate or a stray begin or end
    // fails them.
    juce::Array<int> begins, ends, changes;
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override { changes.add (index); }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override { begins.add (index); }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override { ends.add (index); }
};
} // namespace

struct FaceBarsFixture : testing::Test
{
    CorvaneProcessor proc;
    // Reads the processor's scope rings and gets a callable that is fixed at 48000.0. It is
    // declared before the bars because they take it by reference in their initialiser.
    vesk::ScopeGraph graph { proc.scope, [] { return 48000.0; }, "TIGHT / TAME" };
    FaceBars bars { proc, graph };
    HostSpy spy;

    FaceBarsFixture()
    {
        graph.setSize (884, 230);
        // The bars must be a child of the graph before the timer tick, which sizes them from their
        // parent.
        graph.addAndMakeVisible (bars);
        bars.timerCallback(); // takes the scope's size
        // Drive is set before the spy is attached, so this setup change is not counted. A positive
        // drive is what makes the bars shown.
        setPlain (proc, "drive", 6.0f);
        proc.addListener (&spy);
    }
    ~FaceBarsFixture() override { proc.removeListener (&spy); }

    // Converts the parameter's plain value to a plot x coordinate, so the tests never depend on
    // the layout of the plot.
    float xOf (const char* id) { return graph.plot().xOf (plain (proc, id)); }
    static int indexOf (CorvaneProcessor& p, const char* id) { return p.apvts.getParameter (id)->getParameterIndex(); }

    // y 120 lies inside the band where bars can be picked. The release ends the drag, which later
    // checks rely on.
    void drag (float fromX, float toX)
    {
        bars.mouseDown (mouseAt (bars, { fromX, 120.0f }));
        bars.mouseDrag (mouseAt (bars, { toX, 120.0f }));
        bars.mouseUp (mouseAt (bars, { toX, 120.0f }));
    }
};
} // namespace

// The bars' bounds follow the graph only after a timer tick, as the resize step here shows.
TEST_F (FaceBarsFixture, FollowsTheScopeGraphsSize)
{
    EXPECT_EQ (bars.getBounds(), juce::Rectangle<int> (0, 0, 884, 230));
    graph.setSize (700, 200);
    bars.timerCallback();
    EXPECT_EQ (bars.getBounds(), juce::Rectangle<int> (0, 0, 700, 200));
}

TEST_F (FaceBarsFixture, HiddenUnlessInYourFaceIsInUse)
{
    // Any positive drive shows the bars (even 0.1), drive 0 hides them, and either the stage
    // bypass or the global bypass hides them.
    struct Case { float drive, drivebyp, bypass; bool shown; };
    for (const auto& c : { Case { 6, 0, 0, true }, Case { 0, 0, 0, false }, Case { 0.1f, 0, 0, true },
                           Case { 6, 1, 0, false }, Case { 6, 0, 1, false } })
    {
        setPlain (proc, "drive", c.drive);
        setPlain (proc, "drivebyp", c.drivebyp);
        setPlain (proc, "bypass", c.bypass);
        SCOPED_TRACE (testing::Message() << c.drive << " " << c.drivebyp << " " << c.bypass);

        EXPECT_EQ (bars.shown(), c.shown);
        const auto x = juce::roundToInt (xOf ("facelo"));
        // Clicking on the low-cut bar hits it only while it is shown.
        EXPECT_EQ (bars.hitTest (x, 100), c.shown); // hidden bars let every click through

        int drawn = 0;
        const auto image = corvane::test::render (bars);
        // Samples every second pixel in both directions and counts any that is not fully
        // transparent.
        for (int y = 0; y < image.getHeight(); y += 2)
            for (int px = 0; px < image.getWidth(); px += 2)
                drawn += image.getPixelAt (px, y).getAlpha() > 0 ? 1 : 0;
        EXPECT_EQ (drawn > 0, c.shown);
    }
}

TEST_F (FaceBarsFixture, PicksTheNearerBarWithinSevenPixelsAndTiesGoToTheHighCut)
{
    // Automation can bring the bars close together; pixels then decide.
    setPlain (proc, "facelo", 900.0f);
    setPlain (proc, "facehi", 1000.0f);
    const auto lo = xOf ("facelo");
    const auto hi = xOf ("facehi");
    // A precondition, not a behaviour under test: it checks that the overlap is real.
    ASSERT_LT (hi - lo, 14.0f);
    const auto mid = 0.5f * (lo + hi);

    struct Case { float x, y; int bar; };
    const auto pb = graph.plot().bottom();
    // An exact tie at the midpoint goes to the high cut, and half a pixel either side goes to the
    // nearer bar. Exactly 7 px outside a bar still picks it, while 7.5 px picks nothing.
    // Vertically the pick band runs from y 16 to the plot's bottom inclusive: 15.5 and bottom +
    // 0.5 miss.
    for (const auto& c : { Case { mid, 100, FaceBars::highCut }, Case { mid - 0.5f, 100, FaceBars::lowCut },
                           Case { mid + 0.5f, 100, FaceBars::highCut }, Case { lo - 7.0f, 100, FaceBars::lowCut },
                           Case { lo - 7.5f, 100, FaceBars::none }, Case { hi + 7.0f, 100, FaceBars::highCut },
                           Case { hi + 7.5f, 100, FaceBars::none }, Case { mid, 15.5f, FaceBars::none },
                           Case { mid, 16, FaceBars::highCut }, Case { mid, pb, FaceBars::highCut },
                           Case { mid, pb + 0.5f, FaceBars::none } })
        EXPECT_EQ (bars.barAt ({ c.x, c.y }), c.bar) << c.x << ", " << c.y;
}

TEST_F (FaceBarsFixture, DraggingStopsAtTheLimitsThatKeepTheBarsApart)
{
    struct Case { const char* id; float lo, hi, toX, expected; };
    const auto right = graph.plot().right();
    // The high cut stops at the larger of 500 Hz and 1.4 x the low cut, for example 1000 becomes
    // 1400. The low cut stops at the smaller of 2 kHz and 0.7 x the high cut, for example 1000
    // becomes 700. Dragging past either plot edge pins the value at 30 or 20000 Hz.
    for (const auto& c : { Case { "facehi", 30, 20000, 0, 500 },         // far left: 500 Hz floor
                           Case { "facehi", 1000, 20000, 0, 1400 },      // 1.4 x the low cut
                           Case { "facehi", 30, 8000, right + 50, 20000 }, // beyond the right edge
                           Case { "facelo", 30, 20000, right + 50, 2000 }, // 2 kHz ceiling
                           Case { "facelo", 30, 1000, right + 50, 700 },   // 0.7 x the high cut
                           Case { "facelo", 500, 20000, 5, 30 },           // left of the plot
                           Case { "facelo", 500, 20000, 22 + 0.5f * (right - 22), 775 } }) // log middle: sqrt (30 x 20000)
    {
        SCOPED_TRACE (testing::Message() << c.id << " from " << c.lo << "/" << c.hi << " to x " << c.toX);
        setPlain (proc, "facelo", c.lo);
        setPlain (proc, "facehi", c.hi);
        // The drag starts exactly on the chosen bar's x, so the press picks that bar.
        drag (xOf (c.id), c.toX);
        EXPECT_NEAR (plain (proc, c.id), c.expected, 1.0f);
        EXPECT_EQ (bars.draggedBar(), FaceBars::none);
    }
}

TEST_F (FaceBarsFixture, ADragIsOneHostGestureOnTheDraggedParameter)
{
    const auto hiIndex = indexOf (proc, "facehi");
    // With default cuts the high-cut bar is at the plot's right edge, far from the low one.
    bars.mouseDown (mouseAt (bars, { xOf ("facehi"), 100.0f }));
    EXPECT_EQ (bars.draggedBar(), FaceBars::highCut);
    EXPECT_TRUE (bars.hitTest (5, 5)); // the drag keeps the mouse wherever it goes
    for (const float x : { 700.0f, 600.0f, 500.0f })
        bars.mouseDrag (mouseAt (bars, { x, 100.0f }));
    bars.mouseUp (mouseAt (bars, { 500.0f, 100.0f }));

    EXPECT_EQ (spy.begins, juce::Array<int> (hiIndex));
    EXPECT_EQ (spy.ends, juce::Array<int> (hiIndex));
    // Each of the three moves reports one change. The press and the release report none.
    EXPECT_EQ (spy.changes.size(), 3);
    EXPECT_TRUE (spy.changes.contains (hiIndex));
    EXPECT_LT (plain (proc, "facehi"), 5000.0f);
    // Dragging one bar leaves the other at its default.
    EXPECT_EQ (plain (proc, "facelo"), 30.0f);
}

TEST_F (FaceBarsFixture, APressAwayFromTheBarsStartsNothing)
{
    // x 400 is far from both default bars at the plot edges, so the press picks nothing and the
    // drag moves nothing.
    bars.mouseDown (mouseAt (bars, { 400.0f, 100.0f }));
    bars.mouseDrag (mouseAt (bars, { 10.0f, 100.0f }));
    bars.mouseUp (mouseAt (bars, { 10.0f, 100.0f }));
    EXPECT_TRUE (spy.begins.isEmpty());
    EXPECT_TRUE (spy.changes.isEmpty());
}

TEST_F (FaceBarsFixture, DoubleClickOnABarResetsItAndElsewhereDoesNothing)
{
    setPlain (proc, "facelo", 200.0f);
    setPlain (proc, "facehi", 6000.0f);

    bars.mouseDoubleClick (mouseAt (bars, { 400.0f, 100.0f }, 2));
    EXPECT_EQ (plain (proc, "facelo"), 200.0f);
    EXPECT_EQ (plain (proc, "facehi"), 6000.0f);

    // A double-click 3 px off a bar is within its 7 px pick zone and returns that bar to its
    // default.
    bars.mouseDoubleClick (mouseAt (bars, { xOf ("facelo") + 3.0f, 100.0f }, 2));
    EXPECT_EQ (plain (proc, "facelo"), 30.0f);
    EXPECT_EQ (plain (proc, "facehi"), 6000.0f);

    bars.mouseDoubleClick (mouseAt (bars, { xOf ("facehi") - 3.0f, 100.0f }, 2));
    EXPECT_EQ (plain (proc, "facehi"), 20000.0f);
}

TEST (FaceBarsLabels, ReadOffAtTheDefaultEndsAndTheValueOtherwise)
{
    struct Case { int bar; float value; const char* text; };
    // Within about 1 Hz of the default end the label reads "off" (31 Hz off, 31.5 Hz shows 32). At
    // the top end, 19900 is off and 19890 shows 19.9 k. The unit is picked from the unrounded
    // value: 999.6 shows "1000 Hz" and 1000 shows "1.0 k".
    for (const auto& c : { Case { FaceBars::lowCut, 30.0f, "LOW CUT off" }, Case { FaceBars::lowCut, 31.0f, "LOW CUT off" },
                           Case { FaceBars::lowCut, 31.5f, "LOW CUT 32 Hz" }, Case { FaceBars::lowCut, 32.5f, "LOW CUT 32 Hz" },
                           Case { FaceBars::lowCut, 120.0f, "LOW CUT 120 Hz" }, Case { FaceBars::lowCut, 1500.0f, "LOW CUT 1.5 k" },
                           Case { FaceBars::highCut, 20000.0f, "HIGH CUT off" }, Case { FaceBars::highCut, 19900.0f, "HIGH CUT off" },
                           Case { FaceBars::highCut, 19890.0f, "HIGH CUT 19.9 k" },
                           Case { FaceBars::highCut, 999.6f, "HIGH CUT 1000 Hz" }, Case { FaceBars::highCut, 1000.0f, "HIGH CUT 1.0 k" },
                           Case { FaceBars::highCut, 8500.0f, "HIGH CUT 8.5 k" }, Case { FaceBars::highCut, 500.0f, "HIGH CUT 500 Hz" } })
        EXPECT_EQ (FaceBars::labelText (c.bar, c.value), juce::String (c.text)) << c.value;
}

TEST_F (FaceBarsFixture, ShadesOutsideTheBarsAndDrawsThemInViolet)
{
    setPlain (proc, "facelo", 150.0f);
    setPlain (proc, "facehi", 6000.0f);
    const auto image = corvane::test::render (bars);
    // Saves the whole graph for inspection by eye. This picture is not checked.
    corvane::test::savePng (corvane::test::render (graph), "face_bars_on_scope.png");

    const auto lo = juce::roundToInt (xOf ("facelo"));
    const auto hi = juce::roundToInt (xOf ("facehi"));
    // x 40 lies left of the 150 Hz low cut, in the shaded region.
    EXPECT_EQ (image.getPixelAt (40, 150).getARGB(), 0x38000000u);   // cut-away lows shaded
    EXPECT_EQ (image.getPixelAt (hi + 20, 150).getARGB(), 0x38000000u);
    EXPECT_EQ (image.getPixelAt ((lo + hi) / 2, 150).getAlpha(), 0); // the passband is left clear
    const auto bar = image.getPixelAt (static_cast<int> (xOf ("facelo")), 150); // the bar, moved and idle: violet
    EXPECT_GT (bar.getRed(), 150);
    EXPECT_GT (bar.getBlue(), 200);
    EXPECT_LT (bar.getGreen(), 150);
    EXPECT_GT (bar.getAlpha(), 0xc0);
    const auto box = image.getPixelAt (lo + 11, 57); // inside the label box, left of its text
    EXPECT_EQ (box.getAlpha(), 0xc7);
    EXPECT_NEAR (box.getRed(), 0x10, 1);
    EXPECT_NEAR (box.getGreen(), 0x13, 1);
    EXPECT_NEAR (box.getBlue(), 0x1c, 1);
}

TEST_F (FaceBarsFixture, SitOnTopOfARunningScope)
{
    // A chord-like signal in the rings, bands cutting, the bars moved in: the picture a user sees.
    auto& scope = proc.scope;
    // Fills every ring slot with five fundamentals, each with eight harmonics at 0.06 / h, sampled
    // at the graph's 48 kHz. Output is the input at 0.6, and the face ring holds 0.3 v squared.
    for (int n = 0; n < vesk::ScopeBuffers::size; ++n)
    {
        double v = 0.0;
        for (const double hz : { 82.4, 123.5, 164.8, 246.9, 329.6 })
            for (int h = 1; h <= 8; ++h)
                v += 0.06 / h * std::sin (6.283185307179586 * hz * h * n / 48000.0);
        scope.input[static_cast<size_t> (n)] = static_cast<float> (v);
        scope.output[static_cast<size_t> (n)] = static_cast<float> (0.6 * v);
        scope.face[static_cast<size_t> (n)] = static_cast<float> (0.3 * v * v);
    }
    // Eight edges bound seven bands, which matches the seven display entries below.
    graph.bandEdges = { 30, 90, 280, 1400, 2450, 3450, 5000, 20000 };
    graph.bandActivity = [] (int band) { return band == 1 ? 2.5f : (band >= 3 && band <= 5 ? 4.0f : 0.0f); };
    graph.bandRange = 12.0f;
    graph.bandDisplay.assign (7, 0.0f);
    graph.caption = "IN YOUR FACE";
    graph.captionOn = true;
    // Twelve ticks run the graph's timer logic before it is rendered.
    for (int i = 0; i < 12; ++i)
        graph.timerCallback();
    setPlain (proc, "facelo", 120.0f);
    setPlain (proc, "facehi", 8000.0f);

    const auto image = corvane::test::render (graph, juce::Colour (0xff10131c));
    corvane::test::savePng (image, "scope_with_face_bars.png");

    // The bars are drawn over the curves: violet all the way down the plot at the low cut.
    const auto x = static_cast<int> (xOf ("facelo"));
    // Checks several heights from near the top to near the bottom of the plot.
    for (const int y : { 30, 100, 150, 190 })
    {
        const auto c = image.getPixelAt (x, y);
        EXPECT_GT (c.getBlue(), 180) << y;
        EXPECT_GT (c.getRed(), 120) << y;
        EXPECT_LT (c.getGreen(), 140) << y;
    }
}
