// corvane-frame-bench: message-thread cost of one frame of the plug-in's whole window at
// 100 % scale (every timer that is due, then painting exactly the region those ticks made
// dirty, as a window would), with the demo phrase playing through the processor between
// frames. Reported as percent of one core at 30 frames per second. Not part of ctest:
//   build/bench/corvane-frame-bench [--frames N] [--whole] [--silence] [--png FILE]
// --whole repaints the entire generic editor on every tick, as its timer once did, for
// comparison. --silence feeds digital silence after the warm-up and measures from 4 s later
// (what an open window costs while nothing plays). Times are the thread's CPU time, so other processes on a busy machine
// inflate them less than wall-clock time would. For a count that load does not move:
//   valgrind --tool=callgrind --collect-atstart=no --toggle-collect='*frameWork*'
//            build/bench/corvane-frame-bench --frames 150
// and divide the instructions by 210 (150 frames and 60 warm-up frames; with --silence the
// warm-up is not counted: divide by 150).

#include "../../tests/support/ProductWindow.h"
#include "../../tests/support/RecordingPeer.h"
#include "common/DemoPhrase.h"
#include "BenchParameters.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <ctime>
#include <numeric>
#include <vector>

namespace
{
constexpr double kRate = 48000.0;
constexpr double kFrameMs = 1000.0 / 30.0;
constexpr int kBlock = 400;

double threadMs()
{
    timespec ts {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &ts);
    return (double) ts.tv_sec * 1.0e3 + (double) ts.tv_nsec * 1.0e-6;
}

struct Series
{
    std::vector<double> v;
    void add (double x) { v.push_back (x); }
    double median() const
    {
        auto c = v;
        std::nth_element (c.begin(), c.begin() + (long) (c.size() / 2), c.end());
        return c[c.size() / 2];
    }
    double mean() const { return std::accumulate (v.begin(), v.end(), 0.0) / (double) v.size(); }
};

double corePercent (double msPerFrame) { return msPerFrame * 30.0 / 10.0; }

/** Plays the demo phrase through the processor in host-sized blocks, looping it. */
struct Player
{
    explicit Player (CorvaneProcessor& p) : proc (p) {}

    CorvaneProcessor& proc;
    juce::AudioBuffer<float> phrase = vesk::DemoPhrase::render (kRate, 2);
    juce::AudioBuffer<float> block { 2, kBlock };
    juce::MidiBuffer midi;
    double position = 0.0;
    int read = 0;
    bool silent = false;

    void play (double ms)
    {
        position += ms * kRate / 1000.0;
        while (position >= kBlock)
        {
            position -= kBlock;
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < kBlock; ++i)
                    block.setSample (ch, i, silent ? 0.0f : phrase.getSample (ch, (read + i) % phrase.getNumSamples()));
            read = (read + kBlock) % phrase.getNumSamples();
            proc.processBlock (block, midi);
        }
    }
};

/** One frame's message-thread work: the due timers, then the painting they asked for.
    Kept out of line so an instruction counter (valgrind --toggle-collect=*frameWork*) can
    count exactly this. */
[[gnu::noinline]] void frameWork (const std::function<void()>& work) { work(); }

/** The same for frames that are not counted (the sound and the settling before silence). */
[[gnu::noinline]] void uncountedWork (const std::function<void()>& work) { work(); }

} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juceInit;
    int frames = 900;
    bool whole = false, silence = false;
    juce::String png;
    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp (argv[i], "--frames") == 0 && i + 1 < argc)
            frames = std::max (30, std::atoi (argv[++i]));
        else if (std::strcmp (argv[i], "--whole") == 0)
            whole = true;
        else if (std::strcmp (argv[i], "--silence") == 0)
            silence = true;
        else if (std::strcmp (argv[i], "--png") == 0 && i + 1 < argc)
            png = argv[++i];
    }

    CorvaneProcessor proc;
    proc.setPlayConfigDetails (2, 2, kRate, kBlock);
    proc.prepareToPlay (kRate, kBlock);
    // "High Gain" with a lower threshold and In Your Face switched on: meter, both threshold
    // arcs, the band overlay, the harmonics curve and the face bars all move.
    proc.applyPreset (4);
    setPlain (proc, "thr", -24.0f); // deep enough that the phrase keeps the gain-reduction meter moving
    setPlain (proc, "drive", 6.0f);
    setPlain (proc, "facelo", 150.0f);
    setPlain (proc, "facehi", 6000.0f);

    Player player (proc);
    corvane::test::ProductWindow window (proc);
    corvane::test::RecordingWindow host (window);
    auto& peer = host.peer();
    peer.paintPending(); // the first full paint of an opened window is not a frame

    Series total, paint, editorPaint, stripPaint, editorTick, scopeTick, barsTick, otherTick, area;
    std::vector<double> due (window.ticks.size(), 0.0);
    const int playingWarmup = 60;
    const int warmup = playingWarmup + (silence ? 120 : 0);

    for (int f = 0; f < frames + warmup; ++f)
    {
        player.silent = silence && f >= playingWarmup;
        player.play (kFrameMs);

        double te = 0.0, ts = 0.0, tb = 0.0, to = 0.0, t0 = 0.0, t1 = 0.0, tm = 0.0, t2 = 0.0;
        long long pixels = 0;
        (silence && f < warmup ? uncountedWork : frameWork) ([&] {
            t0 = threadMs();
            for (size_t i = 0; i < window.ticks.size(); ++i)
            {
                due[i] += kFrameMs;
                if (due[i] + 1.0e-6 < window.ticks[i].intervalMs)
                    continue;
                due[i] -= window.ticks[i].intervalMs;
                auto* timer = window.ticks[i].timer;
                const double a = threadMs();
                timer->timerCallback();
                if (whole && timer == static_cast<juce::Timer*> (window.editor))
                    window.editor->repaint();
                const double d = threadMs() - a;
                if (timer == static_cast<juce::Timer*> (window.editor))
                    te += d;
                else if (timer == static_cast<juce::Timer*> (window.scope))
                    ts += d;
                else if (timer == static_cast<juce::Timer*> (window.bars))
                    tb += d;
                else
                    to += d;
            }
            t1 = threadMs();
            // Painted in two calls so the time splits between the editor and the strip below it.
            const auto editorArea = window.editor != nullptr
                                        ? window.getLocalArea (window.editor, window.editor->getLocalBounds())
                                        : juce::Rectangle<int>();
            pixels = peer.paintPending (editorArea);
            tm = threadMs();
            pixels += peer.paintPending();
            t2 = threadMs();
        });

        if (f >= warmup)
        {
            total.add (t2 - t0);
            paint.add (t2 - t1);
            editorPaint.add (tm - t1);
            stripPaint.add (t2 - tm);
            editorTick.add (te);
            scopeTick.add (ts);
            barsTick.add (tb);
            otherTick.add (to);
            area.add ((double) pixels);
        }
    }

    if (png.isNotEmpty())
    {
        juce::File file (juce::File::getCurrentWorkingDirectory().getChildFile (png));
        file.deleteFile();
        juce::FileOutputStream out (file);
        juce::PNGImageFormat().writeImageToStream (peer.getScreen(), out);
    }

    std::printf ("## Whole window frame, %d x %d at 100 %%, %s, %s, %d frames (thread CPU time)\n\n", window.getWidth(),
                 window.getHeight(), whole ? "generic editor repainted whole every tick" : "as built",
                 silence ? "silence from 4 s after the phrase stopped" : "the phrase playing", frames);
    std::printf ("| part | median ms | mean ms | mean %% of one core at 30 fps |\n|---|---:|---:|---:|\n");
    const auto row = [] (const char* name, const Series& s) {
        std::printf ("| %s | %.3f | %.3f | %.2f |\n", name, s.median(), s.mean(), corePercent (s.mean()));
    };
    row ("generic editor tick", editorTick);
    row ("scope tick", scopeTick);
    row ("face bars tick", barsTick);
    row ("other timers", otherTick);
    row ("paint of the dirty region", paint);
    row ("of which inside the generic editor", editorPaint);
    row ("of which below it (scope strip, bars)", stripPaint);
    std::printf ("| **whole frame** | **%.3f** | **%.3f** | **%.2f** (median: %.2f) |\n", total.median(), total.mean(),
                 corePercent (total.mean()), corePercent (total.median()));
    std::printf ("\nPainted area per frame: median %.0f px, mean %.0f px of %d.\n", area.median(), area.mean(),
                 window.getWidth() * window.getHeight());
    return 0;
}
