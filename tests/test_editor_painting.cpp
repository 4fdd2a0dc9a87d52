// The editor's painting, checked on images rendered without a window: colours where they
// are fixed, the header's latency readout, the meter's texts and the neon backdrop's cache.
// Every render is also saved under the build folder (editor-renders/) for a person to look at.
#include "shell/Processor.h"
#include "support/EditorTestProcessor.h"
#include "support/TestNames.h"
#include "views/CorvaneEditor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

using corvane::test::EditorTestProcessor;
using corvane::test::makeEditor;

namespace
{
juce::Image render (juce::Component& component, const juce::String& saveAs, juce::Rectangle<int> area = {},
                   float scale = 1.0f)
{
    auto image = component.createComponentSnapshot (area.isEmpty() ? component.getLocalBounds() : area, true, scale);
    const auto dir = juce::File::getSpecialLocation (juce::File::currentExecutableFile)
                         .getParentDirectory().getSiblingFile ("editor-renders");
    dir.createDirectory();
    auto file = dir.getChildFile (saveAs + ".png");
    file.deleteFile();
    if (auto out = file.createOutputStream())
        juce::PNGImageFormat().writeImageToStream (image, *out);
    return image;
}

testing::AssertionResult colourNear (const juce::Image& image, int x, int y, juce::Colour expected, int tolerance)
{
    const auto actual = image.getPixelAt (x, y);
    const int diffs[] = { actual.getRed() - expected.getRed(), actual.getGreen() - expected.getGreen(),
                          actual.getBlue() - expected.getBlue() };
    for (int d : diffs)
        if (std::abs (d) > tolerance)
            return testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is " << actual.toDisplayString (true)
                                               << ", expected " << expected.toDisplayString (true);
    return testing::AssertionSuccess();
}

juce::Colour over (juce::Colour below, juce::uint32 argb)
{
    return below.overlaidWith (juce::Colour (argb));
}

struct NoNeon : testing::Test
{
    void SetUp() override { ::unsetenv ("VESK_NEON"); }
};

using EditorPainting = NoNeon;

TEST_F (EditorPainting, BackgroundRingFrameAndHeadingRule)
{
    EditorTestProcessor proc;
    auto editor = makeEditor (proc, proc.apvts, { "#Head", "[gain", "freq]", "five" });
    const auto image = render (*editor, "rings-and-heading");
    const int w = editor->getWidth(), h = editor->getHeight();

    EXPECT_TRUE (colourNear (image, w - 3, h - 3, vesk::kBg, 0));
    // Heading rule (196, 71) under the first heading.
    EXPECT_TRUE (colourNear (image, 300, 71, over (vesk::kBg, 0x5919f0d8), 2));
    EXPECT_TRUE (colourNear (image, 300, 73, vesk::kBg, 0));
    // Ring of gain (cell y 30): frame left 193, top 77; fill inside, outline on the edge.
    const auto fill = over (vesk::kBg, 0x0819f0d8);
    EXPECT_TRUE (colourNear (image, 196, 85, fill, 1));
    EXPECT_TRUE (colourNear (image, 192, 130, over (vesk::kBg, 0x1719f0d8), 3)); // half of the 1 px stroke
    EXPECT_TRUE (colourNear (image, 193, 130, over (fill, 0x1719f0d8), 3));
    EXPECT_TRUE (colourNear (image, 190, 130, vesk::kBg, 0));
    // Rings end 3 px inside the last cell: the combo box's cell is outside.
    EXPECT_TRUE (colourNear (image, 400, 85, vesk::kBg, 0));
}

TEST_F (EditorPainting, KeyholeRingNarrowsAroundButtons)
{
    EditorTestProcessor proc;
    auto keyhole = makeEditor (proc, proc.apvts, { "[gain", "two]" });
    auto plain = makeEditor (proc, proc.apvts, { "[gain", "freq]" });
    const auto keyImage = render (*keyhole, "ring-keyhole");
    const auto plainImage = render (*plain, "ring-plain");
    const auto fill = over (vesk::kBg, 0x0819f0d8);

    // Above the band (knob centre 118, band 72..144) in the button's cell.
    EXPECT_TRUE (colourNear (keyImage, 390, 60, vesk::kBg, 0));
    EXPECT_TRUE (colourNear (plainImage, 390, 60, fill, 1));
    EXPECT_TRUE (colourNear (keyImage, 390, 76, fill, 1));
    EXPECT_TRUE (colourNear (keyImage, 390, 160, vesk::kBg, 0));
    EXPECT_TRUE (colourNear (plainImage, 390, 160, fill, 1));
    // Full height around the knob's own cell.
    EXPECT_TRUE (colourNear (keyImage, 196, 60, fill, 1));
    EXPECT_TRUE (colourNear (keyImage, 196, 170, fill, 1));
}

TEST_F (EditorPainting, MeterPanelBarScaleAndTicks)
{
    EditorTestProcessor proc;
    float level = 9.0f;
    auto editor = makeEditor (proc, proc.apvts, {}, [&] { return level; });
    editor->meterTickStep = 3.0f;
    editor->setSize (400, 48 + 44 + 363); // a 363-pixel meter puts each tick on one pixel row
    editor->timerCallback();
    const auto m = editor->getMeterBounds();
    ASSERT_EQ (m, juce::Rectangle<int> (354, 66, 22, 363));
    const int mx = m.getX() + 11, my = m.getY();

    auto image = render (*editor, "meter-half");
    EXPECT_TRUE (colourNear (image, mx, my + 30, vesk::kCyan, 0));                          // bar, top half
    EXPECT_TRUE (colourNear (image, mx, my + 60, over (vesk::kCyan, 0x73000000), 2));        // 3 dB line across the bar
    EXPECT_TRUE (colourNear (image, mx, my + 230, vesk::kPanel, 0));                         // empty panel below
    EXPECT_TRUE (colourNear (image, mx, my + 302, over (vesk::kPanel, 0x73000000), 2));      // 15 dB line
    EXPECT_TRUE (colourNear (image, m.getX() - 3, my + 60, over (vesk::kBg, 0x8cf7ecd2), 2)); // tick left of it
    EXPECT_TRUE (colourNear (image, m.getX() - 3, my + 90, vesk::kBg, 0));                    // between ticks

    editor->meterTickStep = 0.0f;
    level = 30.0f; // beyond full scale: the bar fills the meter
    editor->timerCallback();
    image = render (*editor, "meter-full");
    EXPECT_TRUE (colourNear (image, mx, my + 302, vesk::kCyan, 0));
    EXPECT_TRUE (colourNear (image, mx, my + 350, vesk::kCyan, 0));
    EXPECT_TRUE (colourNear (image, m.getX() - 3, my + 60, vesk::kBg, 0)); // no scale
}

TEST_F (EditorPainting, AMeterBarTooShortForTheRasteriserLooksLikeNoBar)
{
    // A falling meter stops repainting once its bar is this short; at a pixel scale of 1 that
    // bar and no bar are the same picture, so the screen shows what a repaint would.
    EditorTestProcessor proc;
    float level = 0.0f;
    auto editor = makeEditor (proc, proc.apvts, {}, [&] { return level; });
    editor->setSize (400, 48 + 44 + 363);
    editor->timerCallback();
    const auto m = editor->getMeterBounds();
    const auto empty = render (*editor, "meter-empty", m.expanded (2));

    for (const float px : { 1.0f / 4096.0f, 1.0f / 2048.0f, 1.0f / 1100.0f }) // rising: each sets the level at once
    {
        level = 18.0f * px / (float) m.getHeight();
        editor->timerCallback();
        ASSERT_EQ (editor->getMeterLevel(), level);
        const auto image = render (*editor, "meter-sliver", m.expanded (2));
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                ASSERT_EQ (image.getPixelAt (x, y), empty.getPixelAt (x, y)) << px << " px, at " << x << ", " << y;
    }

    // A bar of a quarter pixel does show, in the meter's top row.
    level = 18.0f * 0.25f / (float) m.getHeight();
    editor->timerCallback();
    const auto sliver = render (*editor, "meter-quarter-pixel", m.expanded (2));
    EXPECT_NE (sliver.getPixelAt (2 + m.getWidth() / 2, 2), empty.getPixelAt (2 + m.getWidth() / 2, 2));
}

TEST_F (EditorPainting, KnobThresholdArcsMarkTheTopOfTheTravel)
{
    EditorTestProcessor proc;
    float level = 0.5f;
    auto editor = makeEditor (proc, proc.apvts, { "gain" });
    editor->addKnobThreshold ("gain", [&] { return level; });
    auto& knob = *editor->getKnob ("gain");

    const auto area = knob.getLookAndFeel().getSliderLayout (knob).sliderBounds.toFloat() + knob.getPosition().toFloat();
    const float iw = area.getWidth() - 12.0f, ih = area.getHeight() - 12.0f;
    const float cx = area.getX() + 6.0f + iw / 2.0f, cy = area.getY() + 6.0f + ih / 2.0f;
    const float r = std::min (iw, ih) / 2.0f - 3.0f;
    const auto rotary = knob.getRotaryParameters();
    auto at = [&] (float proportion) {
        const float a = rotary.startAngleRadians + proportion * (rotary.endAngleRadians - rotary.startAngleRadians);
        return juce::Point<int> (juce::roundToInt (cx + r * std::sin (a)), juce::roundToInt (cy - r * std::cos (a)));
    };
    const juce::Colour track (0xff464a54);
    const auto cream = over (track, 0x8cf7ecd2);

    knob.setValue (-12.0); // at the start: only the cream zone from 1 - 0.5
    auto image = render (*editor, "threshold-low-knob");
    EXPECT_TRUE (colourNear (image, at (0.75f).x, at (0.75f).y, cream, 8));
    EXPECT_TRUE (colourNear (image, at (0.55f).x, at (0.55f).y, cream, 8));
    EXPECT_TRUE (colourNear (image, at (0.25f).x, at (0.25f).y, track, 8));

    level = 0.0f; // falls slowly: 0.85 x 0.5 leaves the zone from 0.575
    image = render (*editor, "threshold-falling");
    EXPECT_TRUE (colourNear (image, at (0.55f).x, at (0.55f).y, track, 8));
    EXPECT_TRUE (colourNear (image, at (0.75f).x, at (0.75f).y, cream, 8));

    level = 0.5f;
    knob.setValue (12.0); // at the end of travel: only orange, over the value arc
    image = render (*editor, "threshold-high-knob");
    EXPECT_TRUE (colourNear (image, at (0.75f).x, at (0.75f).y, vesk::kOrange, 8));
    EXPECT_TRUE (colourNear (image, at (0.25f).x, at (0.25f).y, vesk::kCyan, 8));

    auto quiet = makeEditor (proc, proc.apvts, { "gain" });
    quiet->addKnobThreshold ("gain", [] { return 0.004f; }); // too small to draw
    quiet->getKnob ("gain")->setValue (-12.0);
    image = render (*quiet, "threshold-none");
    EXPECT_TRUE (colourNear (image, at (0.9f).x, at (0.9f).y, track, 8));
}

struct LatencyCase
{
    int samples;
    double rate;
    const char* text;
};

void PrintTo (const LatencyCase& c, std::ostream* os)
{
    *os << c.samples << " samples at " << c.rate;
}

class EditorLatencyText : public testing::TestWithParam<LatencyCase>
{
};

TEST_P (EditorLatencyText, Readout)
{
    EXPECT_EQ (vesk::Editor::latencyText (GetParam().samples, GetParam().rate), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P (Cases, EditorLatencyText,
                          testing::Values (LatencyCase { 0, 48000.0, "ZERO LATENCY" },
                                           LatencyCase { -5, 48000.0, "ZERO LATENCY" },
                                           LatencyCase { 64, 48000.0, "LATENCY 1.3 ms" },
                                           LatencyCase { 480, 48000.0, "LATENCY 10 ms" },
                                           LatencyCase { 61, 4000.0, "LATENCY 15 ms" },
                                           LatencyCase { 64, 0.0, "LATENCY 0.0 ms" }),
                          [] (const auto& row)
                          {
                              using namespace corvane::test;
                              return joinedName ({ labelled ("Samples", row.param.samples), labelled ("Rate", row.param.rate) });
                          });

TEST_F (EditorPainting, HeaderShowsTitleAndTheLatencyItLastDrew)
{
    EditorTestProcessor proc;
    proc.setRateAndBufferSizeDetails (48000.0, 256);
    auto editor = makeEditor (proc, proc.apvts, { "gain" });
    EXPECT_EQ (editor->getLatencyShown(), -1);
    proc.setLatencySamples (64);
    const auto image = render (*editor, "header");
    EXPECT_EQ (editor->getLatencyShown(), 64);

    auto countLit = [&] (juce::Rectangle<int> area, juce::Colour near) {
        int n = 0;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                n += colourNear (image, x, y, near, 40) ? 1 : 0;
        return n;
    };
    EXPECT_GT (countLit ({ 198, 10, 60, 24 }, vesk::kCyan), 20); // "Test" in cyan
    const juce::Font titleFont (22.0f, juce::Font::bold);
    const int readoutX = 190 + 22 + juce::roundToInt (titleFont.getStringWidthFloat ("Test"));
    EXPECT_GT (countLit ({ readoutX, 15, 80, 14 }, over (vesk::kBg, 0x73f7ecd2)), 10);
    EXPECT_EQ (countLit ({ readoutX - 12, 15, 10, 14 }, over (vesk::kBg, 0x73f7ecd2)), 0); // gap after the title
}

TEST (EditorMeterText, NegatedLevelOrTheTextSource)
{
    EXPECT_EQ (vesk::Editor::meterValueText (0.0f), "-0.0 dB");
    EXPECT_EQ (vesk::Editor::meterValueText (3.24f), "-3.2 dB");
    EXPECT_EQ (vesk::Editor::meterValueText (-2.0f), "2.0 dB");

    using vesk::Editor;
    EXPECT_EQ (Editor::meterTexts (3.24f, "GR", {}), std::make_pair (juce::String ("-3.2 dB"), juce::String ("GR")));
    EXPECT_EQ (Editor::meterTexts (3.24f, "GR", [] { return juce::String ("-14 LU"); }),
               std::make_pair (juce::String ("-14 LU"), juce::String ("GR")));
    EXPECT_EQ (Editor::meterTexts (3.24f, "GR", [] { return juce::String ("-14\nLUFS\nS"); }),
               std::make_pair (juce::String ("-14"), juce::String ("LUFS\nS")));
}

TEST (EditorNeon, BackdropIsRenderedOncePerSizeAndOnlyWhenAsked)
{
    EditorTestProcessor proc;
    ::unsetenv ("VESK_NEON");
    auto plain = makeEditor (proc, proc.apvts, { "gain", "freq" });
    const auto plainImage = render (*plain, "neon-off");
    EXPECT_EQ (plain->getBackdropRenderCount(), 0);

    ::setenv ("VESK_NEON", "", 1); // existing, even empty, is enough
    auto neon = makeEditor (proc, proc.apvts, { "gain", "freq" });
    ::unsetenv ("VESK_NEON");
    const auto neonImage = render (*neon, "neon-on");
    EXPECT_EQ (neon->getBackdropRenderCount(), 1);
    render (*neon, "neon-on-again");
    neon->repaint();
    render (*neon, "neon-on-again");
    EXPECT_EQ (neon->getBackdropRenderCount(), 1);

    // The glows light the top right corner; the plain editor is flat there.
    const int x = neon->getWidth() - 60, y = 6;
    EXPECT_TRUE (colourNear (plainImage, x, y, vesk::kBg, 0));
    EXPECT_FALSE (colourNear (neonImage, x, y, vesk::kBg, 3));

    neon->setSize (neon->getWidth() + 40, neon->getHeight() + 20);
    render (*neon, "neon-resized");
    EXPECT_EQ (neon->getBackdropRenderCount(), 2);
    render (*neon, "neon-resized");
    EXPECT_EQ (neon->getBackdropRenderCount(), 2);
}

TEST_F (EditorPainting, ProductEditorRenders)
{
    CorvaneProcessor proc;
    proc.prepareToPlay (48000.0, 256);
    // The generic editor as the product configures it (the window wraps it with the scope).
    auto editor = CorvaneEditor::makeGenericEditor (proc);
    ASSERT_NE (editor, nullptr);
    proc.compGainReductionDb.store (6.3f);
    editor->timerCallback();
    const auto image = render (*editor, "product");
    EXPECT_EQ (image.getWidth(), 884);
    EXPECT_EQ (image.getHeight(), 603);
    EXPECT_TRUE (colourNear (image, 849, 70, vesk::kCyan, 0)); // the meter shows the compressor's reduction

    ::setenv ("VESK_NEON", "1", 1);
    auto neon = CorvaneEditor::makeGenericEditor (proc);
    ::unsetenv ("VESK_NEON");
    render (*neon, "product-neon");

    // Close-ups for a person checking the drawing of buttons, knobs, combo boxes and the meter.
    render (*editor, "product-zoom-header", { 500, 0, 384, 200 }, 3.0f);
    render (*editor, "product-zoom-controls", { 190, 320, 420, 283 }, 3.0f);
}
} // namespace
