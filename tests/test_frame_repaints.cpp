// The window repaints only the areas a tick can change and draws the scope's unchanging layer
// from a cache; these tests hold that to showing exactly the picture of a window that repaints
// the whole editor on every tick and draws the strip directly.
#include "support/ProcessorFixture.h"
#include "support/ProductWindow.h"
#include "support/RecordingPeer.h"
#include "support/ViewTestUtils.h"

#include "common/DemoPhrase.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>

namespace
{
using corvane::test::ProductWindow;
using corvane::test::RecordingWindow;
using corvane::test::setPlain;

constexpr double kFrameMs = 1000.0 / 30.0;
constexpr int kBlock = 400;

/** Pixels where two pictures differ by more than `tolerance` in a channel, and where. */
struct Difference
{
    int count = 0;
    juce::Point<int> first { -1, -1 };
    juce::Rectangle<int> area {};
};

Difference compare (const juce::Image& a, const juce::Image& b, int tolerance = 0)
{
    Difference d;
    if (a.getBounds() != b.getBounds())
        return { -1, {}, {} };
    const juce::Image::BitmapData da (a, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData db (b, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < a.getHeight(); ++y)
    {
        for (int x = 0; x < a.getWidth(); ++x)
        {
            const auto ca = da.getPixelColour (x, y), cb = db.getPixelColour (x, y);
            const int worst = std::max ({ std::abs (ca.getRed() - cb.getRed()), std::abs (ca.getGreen() - cb.getGreen()),
                                          std::abs (ca.getBlue() - cb.getBlue()) });
            if (worst <= tolerance)
                continue;
            if (d.count++ == 0)
                d.first = { x, y };
            d.area = d.area.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1) : d.area.getUnion ({ x, y, 1, 1 });
        }
    }
    return d;
}

/** A component drawn as a window shows it: on an opaque RGB surface filled with the window colour. */
juce::Image renderOnWindowBackground (juce::Component& c)
{
    juce::Image image (juce::Image::RGB, c.getWidth(), c.getHeight(), true, juce::SoftwareImageType());
    juce::Graphics g (image);
    g.fillAll (vesk::kBg);
    c.paintEntireComponent (g, true);
    return image;
}

class FrameRepaints : public ::testing::Test
{
protected:
    void SetUp() override
    {
        proc.setPlayConfigDetails (2, 2, 48000.0, kBlock);
        proc.prepareToPlay (48000.0, kBlock);
        phrase = vesk::DemoPhrase::render (48000.0, 2);
    }

    /** Plays one frame's worth of the demo phrase (or silence) through the processor. */
    void play (bool sound)
    {
        juce::AudioBuffer<float> block (2, kBlock);
        juce::MidiBuffer midi;
        for (int n = 0; n < 4; ++n)
        {
            block.clear();
            if (sound)
                for (int ch = 0; ch < 2; ++ch)
                    block.copyFrom (ch, 0, phrase, ch, read, kBlock);
            read = (read + kBlock) % (phrase.getNumSamples() - kBlock);
            proc.processBlock (block, midi);
        }
    }

    CorvaneProcessor proc;
    juce::AudioBuffer<float> phrase;
    int read = 0;
};

TEST_F (FrameRepaints, ShowTheSamePictureAsRepaintingEverythingEveryTick)
{
    proc.applyPreset (4);
    setPlain (proc, "drive", 6.0f);
    setPlain (proc, "facelo", 150.0f);
    setPlain (proc, "facehi", 6000.0f);

    ProductWindow fast (proc);
    ProductWindow reference (proc);
    ASSERT_NE (fast.editor, nullptr);
    ASSERT_NE (fast.scope, nullptr);
    fast.scope->setBackgroundColour (vesk::kBg); // the cached strip, as the window uses it
    reference.scope->setBackgroundColour (juce::Colours::transparentBlack); // drawn directly over the window
    RecordingWindow fastHost (fast), referenceHost (reference);

    // Things that change the picture from outside the ticks, at chosen frames.
    const std::vector<std::pair<int, std::function<void()>>> events {
        { 20, [&] { proc.setLatencySamples (64); } },
        { 35, [&] { setPlain (proc, "thr", -20.0f); } },
        { 50, [&] { setPlain (proc, "tightbyp", 1.0f); } },
        { 65, [&] { setPlain (proc, "amakeup", 0.0f); } },
        { 80, [&] { proc.prepareToPlay (44100.0, kBlock); } },
        { 95, [&] { setPlain (proc, "tightbyp", 0.0f); setPlain (proc, "drivebyp", 1.0f); } },
    };

    long long fastArea = 0, referenceArea = 0;
    for (int frame = 0; frame < 150; ++frame)
    {
        for (const auto& [at, event] : events)
            if (at == frame)
                event();
        play (frame < 120); // then silence, so meter, arcs and curves fall

        fast.advance (kFrameMs);
        reference.advance (kFrameMs);
        reference.editor->repaint();

        fastArea += fastHost.peer().paintPending();
        referenceArea += referenceHost.peer().paintPending();

        // JUCE's rasteriser clamps a path to the clip's right edge, which can shift the last
        // column of a partly repainted path fill by one level: every partial repaint does that,
        // a widget's own included. Anything stale or missing differs by far more.
        const auto d = compare (fastHost.peer().getScreen(), referenceHost.peer().getScreen(), 2);
        if (d.count != 0)
        {
            corvane::test::savePng (fastHost.peer().getScreen(), "frame_repaints_fast_failed.png");
            corvane::test::savePng (referenceHost.peer().getScreen(), "frame_repaints_reference_failed.png");
        }
        ASSERT_EQ (d.count, 0) << "frame " << frame << ", first different pixel at " << d.first.x << ", " << d.first.y
                              << ", all within " << d.area.toString();
    }
    corvane::test::savePng (fastHost.peer().getScreen(), "frame_repaints_window.png");

    // And it is cheaper: far less area painted over the run.
    EXPECT_LT (fastArea, referenceArea / 2);
}

TEST_F (FrameRepaints, AWindowAtRestPaintsNothing)
{
    ProductWindow window (proc);
    ASSERT_NE (window.editor, nullptr);
    RecordingWindow host (window);
    host.peer().paintPending();

    long long area = 0;
    for (int frame = 0; frame < 60; ++frame)
    {
        play (false);
        window.advance (kFrameMs);
        const auto painted = host.peer().paintPending();
        if (frame >= 30)
            area += painted;
    }
    EXPECT_EQ (area, 0);
}

TEST_F (FrameRepaints, ARisingThresholdArcRepaintsPartOfItsKnobOnly)
{
    ProductWindow window (proc);
    ASSERT_NE (window.editor, nullptr);
    RecordingWindow host (window);
    for (int frame = 0; frame < 30; ++frame)
    {
        window.advance (kFrameMs);
        host.peer().paintPending();
    }

    // 0.6 of the travel: the arcs run from 0.4 of the way round to the end, the upper right.
    proc.tightLevel = 0.6f;
    window.advance (kFrameMs);
    const auto dirty = host.peer().getDirtyRegion().getBounds();
    auto* tight = window.editor->getKnob ("tight");
    ASSERT_NE (tight, nullptr);
    const auto knobInWindow = window.getLocalArea (window.editor, tight->getBounds());
    EXPECT_FALSE (dirty.isEmpty());
    EXPECT_TRUE (knobInWindow.contains (dirty)) << dirty.toString() << " in " << knobInWindow.toString();
    EXPECT_LT (dirty.getWidth(), knobInWindow.getWidth());
    EXPECT_EQ (dirty.getRight(), knobInWindow.getRight());
}

TEST_F (FrameRepaints, TheCachedStripMatchesTheDirectOneAfterAResizeAndASplitChange)
{
    vesk::ScopeGraph cached (proc.scope, [] { return 48000.0; }, "TIGHT / TAME");
    vesk::ScopeGraph direct (proc.scope, [] { return 48000.0; }, "TIGHT / TAME");
    cached.setBackgroundColour (vesk::kBg);

    for (auto size : { juce::Point<int> (884, 230), juce::Point<int> (700, 180) })
    {
        for (double splitLow : { 300.0, 250.0 })
        {
            play (true);
            for (auto* s : { &cached, &direct })
            {
                s->splitLow = splitLow;
                s->setSize (size.x, size.y);
                s->timerCallback();
            }
            const auto a = renderOnWindowBackground (cached);
            const auto b = renderOnWindowBackground (direct);
            const auto d = compare (a, b);
            EXPECT_EQ (d.count, 0) << size.x << " x " << size.y << ", split " << splitLow << ": first at " << d.first.x
                                   << ", " << d.first.y;
        }
    }
}
} // namespace
