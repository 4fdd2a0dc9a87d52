// corvane-views-bench: message-thread cost of one scope frame (the scope graph's 33 ms tick
// plus a full paint of the 884 x 230 strip with the face bars on it), as percent of one core
// at 30 frames per second. Not part of ctest; run by hand on a Release build:
//   build/bench/corvane-views-bench [frames]

#include "shell/Processor.h"
#include "BenchParameters.h"
#include "views/FaceBars.h"
#include "views/ScopeGraph.h"

#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;
constexpr double kRate = 48000.0;
constexpr double kFramesPerSecond = 30.0;
constexpr int kSamplesPerFrame = 1600; // 33 ms at 48 kHz

/** A plucked-guitar-like signal: decaying harmonics over a little noise. */
struct Signal
{
    // The fixed seed feeds the same noise every run, so repeated timings see identical input.
    std::mt19937 rng { 11 };
    std::normal_distribution<float> noise { 0.0f, 0.002f };
    long n = 0;

    float next()
    {
        const auto t = static_cast<double> (n++) / kRate;
        // The envelope restarts each second: at t = 1.5 s, fmod gives 0.5 and env = exp(−1.5) ≈
        // 0.22.
        const auto env = std::exp (-3.0 * std::fmod (t, 1.0));
        double v = 0.0;
        // Ten harmonics of 110 Hz at 0.4/h: 0.4 for the fundamental down to 0.04 for the tenth.
        for (int h = 1; h <= 10; ++h)
            v += 0.4 / h * std::sin (2.0 * juce::MathConstants<double>::pi * 110.0 * h * t);
        return static_cast<float> (env * v) + noise (rng);
    }
};

// Fills one frame of the three rings from writePos, wrapping with mask, then publishes the new
// writePos only after the samples are in place.
void writeFrame (vesk::ScopeBuffers& scope, Signal& signal)
{
    auto w = scope.writePos.load();
    for (int i = 0; i < kSamplesPerFrame; ++i)
    {
        const auto v = signal.next();
        const auto idx = static_cast<size_t> ((w + i) & vesk::ScopeBuffers::mask);
        scope.input[idx] = v;
        scope.output[idx] = 0.7f * v;
        scope.face[idx] = 0.05f * v * v;
    }
    scope.writePos = (w + kSamplesPerFrame) & vesk::ScopeBuffers::mask;
}

struct Timing
{
    std::vector<double> ms;
    void add (Clock::duration d) { ms.push_back (std::chrono::duration<double, std::milli> (d).count()); }
    // Returns the upper middle element for an even count. main records at least 10 frames, so the
    // vector is never empty here.
    double median()
    {
        auto v = ms;
        std::nth_element (v.begin(), v.begin() + static_cast<long> (v.size() / 2), v.end());
        return v[v.size() / 2];
    }
};

// ms per frame × 30 gives ms per second, and dividing by 10 turns that into percent of 1000 ms.
// For example, 2 ms per frame is 6 %.
double corePercent (double msPerFrame) { return msPerFrame * kFramesPerSecond / 10.0; }

} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juceInit;
    // A count that does not parse reads as 0 and is raised to 10.
    const int frames = argc > 1 ? std::max (10, std::atoi (argv[1])) : 600;

    CorvaneProcessor proc;
    setPlain (proc, "drive", 6.0f);
    setPlain (proc, "facelo", 150.0f);
    setPlain (proc, "facehi", 6000.0f);

    // Configured as the product editor does.
    vesk::ScopeGraph graph (proc.scope, [] { return kRate; }, "TIGHT / TAME");
    graph.bandEdges = { 30, 90, 280, 1400, 2450, 3450, 5000, 20000 };
    graph.bandActivity = [] (int band) { return band == 1 ? 3.0f : (band >= 3 && band <= 5 ? 4.0f : 0.0f); };
    graph.bandRange = 12.0f;
    graph.bandDisplay.assign (7, 0.0f);
    graph.caption = "IN YOUR FACE";
    graph.captionColour = juce::Colour (0xffc77dff);
    graph.captionOn = true;
    // Stopping the timers lets the loop drive each tick itself, so nothing fires between the
    // measurements.
    graph.stopTimer();
    graph.setSize (884, 230);

    FaceBars bars (proc, graph);
    bars.stopTimer();
    graph.addAndMakeVisible (bars);
    // The bars tick only once, before the loop; each frame afterwards times just their paint.
    bars.timerCallback();

    juce::Image canvas (juce::Image::RGB, 884, 230, true, juce::SoftwareImageType());
    Signal signal;
    Timing tick, scopePaint, barsPaint, fftOnly;

    juce::dsp::FFT fft (vesk::ScopeGraph::fftOrder);
    std::vector<float> buffer (2 * vesk::ScopeGraph::fftSize);

    // The 20 extra frames are run but not recorded.
    for (int f = 0; f < frames + 20; ++f)
    {
        writeFrame (proc.scope, signal);

        const auto t0 = Clock::now();
        graph.timerCallback();
        const auto tickEnd = Clock::now();
        {
            juce::Graphics g (canvas);
            g.fillAll (juce::Colour (0xff10131c)); // the product editor's background under the strip
        }
        // The background fill is outside the timed spans; t1 starts after it.
        const auto t1 = Clock::now();
        {
            juce::Graphics g (canvas);
            graph.paint (g);
        }
        const auto t2 = Clock::now();
        {
            juce::Graphics g (canvas);
            bars.paint (g);
        }
        const auto t3 = Clock::now();

        // Copies the first fftSize ring samples to give a transform something to chew on; which
        // samples they are does not change the cost.
        for (size_t i = 0; i < static_cast<size_t> (vesk::ScopeGraph::fftSize); ++i)
            buffer[i] = proc.scope.input[i];
        const auto t4 = Clock::now();
        // Three transforms, one per spectrum, to show what share of the scope tick is the FFT
        // itself.
        for (int r = 0; r < 3; ++r)
            fft.performFrequencyOnlyForwardTransform (buffer.data(), true);
        const auto t5 = Clock::now();

        if (f >= 20) // the first frames warm caches and settle the smoothing
        {
            tick.add (tickEnd - t0);
            scopePaint.add (t2 - t1);
            barsPaint.add (t3 - t2);
            fftOnly.add (t5 - t4);
        }
    }

    // This is a sum of medians, not the median of per-frame sums. The FFT-only time is left out
    // because the tick already contains it.
    const auto total = tick.median() + scopePaint.median() + barsPaint.median();
    std::printf ("## Scope frame (884 x 230, signal running, face bars shown), median of %d frames\n\n", frames);
    std::printf ("| part | ms per frame | %% of one core at 30 fps |\n|---|---:|---:|\n");
    std::printf ("| scope tick (three spectra) | %.3f | %.2f |\n", tick.median(), corePercent (tick.median()));
    std::printf ("| of which the three FFTs alone | %.3f | %.2f |\n", fftOnly.median(), corePercent (fftOnly.median()));
    std::printf ("| scope paint | %.3f | %.2f |\n", scopePaint.median(), corePercent (scopePaint.median()));
    std::printf ("| face bars paint | %.3f | %.2f |\n", barsPaint.median(), corePercent (barsPaint.median()));
    std::printf ("| **whole scope frame** | **%.3f** | **%.2f** |\n", total, corePercent (total));
    return 0;
}
