#include "support/ViewTestUtils.h"
#include "views/ScopeGraph.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>

using vesk::ScopeBuffers;
using vesk::ScopeGraph;

namespace
{
constexpr double kTwoPi = 6.283185307179586;

/** Scope rings and a graph reading them at a settable sample rate. */
struct ScopeFixture : testing::Test
{
    std::unique_ptr<ScopeBuffers> scope = std::make_unique<ScopeBuffers>();
    double rate = 48000.0;
    std::unique_ptr<ScopeGraph> graph = std::make_unique<ScopeGraph> (*scope, [this] { return rate; }, "TIGHT / TAME");

    /** Writes numSamples of a signal into one ring as the audio thread does, advancing the write position. */
    template <typename Signal>
    void write (Signal&& signal, int numSamples, bool toOutput = false)
    {
        auto w = scope->writePos.load();
        for (int n = 0; n < numSamples; ++n)
        {
            const auto v = static_cast<float> (signal (n));
            scope->input[static_cast<size_t> ((w + n) & ScopeBuffers::mask)] = v;
            if (toOutput)
                scope->output[static_cast<size_t> ((w + n) & ScopeBuffers::mask)] = v;
        }
        scope->writePos = (w + numSamples) & ScopeBuffers::mask;
    }

    void writeSine (double hz, double amplitude = 1.0)
    {
        write ([&] (int n) { return amplitude * std::sin (kTwoPi * hz * n / rate); }, ScopeBuffers::size, true);
    }

    void ticks (int n)
    {
        for (int i = 0; i < n; ++i)
            graph->timerCallback();
    }

    static int nearestPoint (double hz)
    {
        int best = 0;
        for (int k = 1; k < ScopeGraph::numPoints; ++k)
            if (std::abs (std::log (ScopeGraph::pointHz (k) / hz)) < std::abs (std::log (ScopeGraph::pointHz (best) / hz)))
                best = k;
        return best;
    }

    static double tiltDb (double hz) { return 3.0 * std::log2 (hz / 1000.0); }
};

/** Bands as the product configures them, with a settable activity. */
struct BandFixture : ScopeFixture
{
    std::vector<float> activity = std::vector<float> (7, 0.0f);

    BandFixture()
    {
        graph->bandEdges = { 30, 90, 280, 1400, 2450, 3450, 5000, 20000 };
        graph->bandActivity = [this] (int i) { return activity[static_cast<size_t> (i)]; };
        graph->bandRange = 12.0f;
        graph->bandDisplay.assign (7, 0.0f);
    }
};
} // namespace

TEST_F (ScopeFixture, CountsItselfAsAViewerWhileItExists)
{
    EXPECT_EQ (scope->viewers.load(), 1);
    {
        ScopeGraph second (*scope, [] { return 44100.0; }, "");
        EXPECT_EQ (scope->viewers.load(), 2);
    }
    EXPECT_EQ (scope->viewers.load(), 1);
    graph.reset();
    EXPECT_EQ (scope->viewers.load(), 0);
}

TEST_F (ScopeFixture, StartsAtTheBottomAndSilenceStaysThere)
{
    graph->setSize (884, 230);
    const auto plot = graph->plot();
    ticks (40);
    for (int k = 0; k < ScopeGraph::numPoints; ++k)
    {
        const auto i = static_cast<size_t> (k);
        EXPECT_LT (graph->inputSpectrum[i], -96.0f) << k;
        EXPECT_EQ (plot.yOf (graph->inputSpectrum[i]), plot.bottom());
        EXPECT_EQ (plot.yOf (graph->faceSpectrum[i]), plot.bottom());
    }
}

TEST_F (ScopeFixture, ToneBetweenFewBinsReadsFullScalePlusTiltAtItsFrequency)
{
    // Low down, a display point sits between two bins; a tone on a bin centre reads 0 dB there.
    for (const double r : { 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE (r);
        rate = r;
        const auto hz = 16.0 * r / ScopeGraph::fftSize;
        graph.reset(); // before the rings it reads
        scope = std::make_unique<ScopeBuffers>();
        graph = std::make_unique<ScopeGraph> (*scope, [this] { return rate; }, "");
        writeSine (hz);
        ticks (40);

        const auto& s = graph->inputSpectrum;
        const auto peak = static_cast<int> (std::max_element (s.begin(), s.end()) - s.begin());
        EXPECT_LE (std::abs (peak - nearestPoint (hz)), 1);
        EXPECT_NEAR (s[static_cast<size_t> (peak)], tiltDb (ScopeGraph::pointHz (peak)), 0.6);
    }
}

TEST_F (ScopeFixture, ToneHigherUpSpreadsItsPowerOverTheAveragedBinsAndSitsOnTheTopEdge)
{
    graph->setSize (884, 230);
    for (const double hz : { 500.0, 2000.0 })
    {
        SCOPED_TRACE (hz);
        writeSine (hz);
        ticks (40);

        const auto k = nearestPoint (hz);
        const auto f = ScopeGraph::pointHz (k);
        const auto c = f / (rate / ScopeGraph::fftSize);
        const auto averaged = std::ceil (c * 1.03) - std::floor (c / 1.03) + 1.0;
        // A Hann-windowed sine puts 1.5 x its peak bin's power into its bins, all inside the average.
        const auto expected = 10.0 * std::log10 (1.5 / averaged) + tiltDb (f);
        EXPECT_NEAR (graph->inputSpectrum[static_cast<size_t> (k)], expected, 0.3);
        EXPECT_EQ (graph->plot().yOf (graph->inputSpectrum[static_cast<size_t> (k)]), 16.0f);
    }
}

TEST_F (ScopeFixture, WhiteNoiseReadsAsTheTiltAlone)
{
    // Flat power per bin averages to the same level everywhere, so what remains is the +3 dB/octave tilt.
    std::mt19937 rng (7);
    std::uniform_real_distribution<float> uniform (-1.0f, 1.0f);
    for (int i = 0; i < 60; ++i)
    {
        write ([&] (int) { return uniform (rng); }, 1600);
        graph->timerCallback();
    }

    // Uniform noise of variance 1/3 through the Hann window: 10 log10 (6 x (1/3) / 8192).
    const auto expected = 10.0 * std::log10 (2.0 / ScopeGraph::fftSize);
    for (const double octaveStart : { 250.0, 1000.0, 4000.0, 10000.0 })
    {
        double sum = 0.0;
        int count = 0;
        for (int k = 0; k < ScopeGraph::numPoints; ++k)
        {
            const auto f = ScopeGraph::pointHz (k);
            if (f >= octaveStart && f < 2.0 * octaveStart)
            {
                sum += graph->inputSpectrum[static_cast<size_t> (k)] - tiltDb (f);
                ++count;
            }
        }
        EXPECT_NEAR (sum / count, expected, 1.5) << octaveStart;
    }
}

TEST_F (ScopeFixture, RisesFastAndFallsSlowly)
{
    const auto k = static_cast<size_t> (nearestPoint (1000.0));
    writeSine (1000.0);
    ticks (40);
    const auto settled = graph->inputSpectrum[k];

    write ([] (int) { return 0.0; }, ScopeBuffers::size, true);
    graph->timerCallback();
    const auto afterOneSilentTick = graph->inputSpectrum[k];
    EXPECT_LT (afterOneSilentTick, settled);
    EXPECT_GT (afterOneSilentTick, settled - 0.25f * (settled + 180.0f)); // falls by under a quarter of the way

    writeSine (1000.0);
    graph->timerCallback();
    EXPECT_GT (graph->inputSpectrum[k], afterOneSilentTick + 0.5f * (settled - afterOneSilentTick)); // rises over half
}

TEST_F (BandFixture, BandRisesAtOnceCappedAtOneAndAHalfRangesAndFallsAQuarterDbPerTick)
{
    activity[1] = 30.0f;
    graph->timerCallback();
    EXPECT_FLOAT_EQ (graph->bandDisplay[1], 18.0f);
    EXPECT_FLOAT_EQ (graph->bandDisplay[0], 0.0f);

    activity[1] = 0.0f;
    for (int i = 1; i <= 8; ++i)
    {
        graph->timerCallback();
        EXPECT_FLOAT_EQ (graph->bandDisplay[1], 18.0f - 0.25f * static_cast<float> (i));
    }

    activity[1] = 17.5f; // above the falling display: jumps straight there
    graph->timerCallback();
    EXPECT_FLOAT_EQ (graph->bandDisplay[1], 17.5f);

    activity[1] = -5.0f; // negative activity counts as none
    for (int i = 0; i < 100; ++i)
        graph->timerCallback();
    EXPECT_FLOAT_EQ (graph->bandDisplay[1], 0.0f);
}

TEST_F (BandFixture, BandValueJoinsTheBandsSmoothlyBetweenTheirCentres)
{
    graph->bandDisplay = { 0, 12, 0, 6, 6, 6, 0 };
    const auto centreHz = [&] (size_t j)
    {
        return std::sqrt (std::max (graph->bandEdges[j], 30.0) * std::min (graph->bandEdges[j + 1], 20000.0));
    };

    EXPECT_FLOAT_EQ (graph->bandValueAt (30.0), 0.0f);
    EXPECT_FLOAT_EQ (graph->bandValueAt (centreHz (1)), 12.0f);
    EXPECT_FLOAT_EQ (graph->bandValueAt (centreHz (4)), 6.0f);
    EXPECT_FLOAT_EQ (graph->bandValueAt (20000.0), 0.0f);

    // Halfway (in log frequency) between two centres the smoothstep gives the mean.
    EXPECT_NEAR (graph->bandValueAt (std::sqrt (centreHz (1) * centreHz (2))), 6.0f, 1e-4);
    // Near a centre it stays flat: a quarter of the way over moves 15.6 % of the difference.
    const auto quarter = std::exp (0.75 * std::log (centreHz (1)) + 0.25 * std::log (centreHz (2)));
    EXPECT_NEAR (graph->bandValueAt (quarter), 12.0f - 12.0f * 0.15625f, 1e-3);
}

namespace
{
bool looksOrange (juce::Colour c)
{
    return c.getRed() > 150 && c.getGreen() > 80 && c.getGreen() < 210 && c.getBlue() < 120;
}
} // namespace

TEST_F (BandFixture, ReducedCurveNeverLeavesThePlot)
{
    graph->setSize (884, 230);
    writeSine (3000.0, 0.01); // a quiet input: a 36 dB reduction would reach far below the plot
    activity = { 0, 30, 0, 30, 30, 30, 0 };
    ticks (40);

    const auto image = corvane::test::render (*graph);
    const auto plot = graph->plot();
    int orangeInPlot = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (looksOrange (image.getPixelAt (x, y)))
            {
                EXPECT_LT (y, static_cast<int> (plot.bottom())) << x;
                ++orangeInPlot;
            }
    EXPECT_GT (orangeInPlot, 200);
}

TEST_F (BandFixture, DrawsTheSpectrumTheOverlayAndTheCaptions)
{
    graph->setSize (884, 230);
    graph->caption = "IN YOUR FACE";
    graph->captionColour = juce::Colour (0xffc77dff);
    graph->captionOn = true;

    // Guitar-like: a few harmonics over a noise floor; harmonics in the face ring.
    std::mt19937 rng (3);
    std::normal_distribution<float> noise (0.0f, 0.003f);
    write ([&] (int n) {
        double v = 0.0;
        for (int h = 1; h <= 12; ++h)
            v += 0.3 / h * std::sin (kTwoPi * 110.0 * h * n / rate);
        return v + noise (rng);
    }, ScopeBuffers::size, true);
    for (int n = 0; n < ScopeBuffers::size; ++n)
        scope->face[static_cast<size_t> (n)] = 0.02f * static_cast<float> (std::sin (kTwoPi * 330.0 * n / rate) + std::sin (kTwoPi * 550.0 * n / rate));
    activity = { 0, 4, 0, 3, 5, 2, 0 };
    ticks (12);

    const auto image = corvane::test::render (*graph);
    corvane::test::savePng (corvane::test::render (*graph, juce::Colour (0xff10131c)), "scope_graph.png");

    // Panel colour (0x99181d2a over transparent) inside the panel, nothing outside it.
    EXPECT_EQ (image.getPixelAt (2, 2).getAlpha(), 0);
    EXPECT_EQ (image.getPixelAt (15, 120).getAlpha(), 0x99);

    // Somewhere in the plot the overlay is orange and the input fill is cyan-tinted.
    const auto plot = graph->plot();
    int orange = 0, cyan = 0, violet = 0;
    for (int y = 16; y < static_cast<int> (plot.bottom()); ++y)
        for (int x = 22; x < static_cast<int> (plot.right()); ++x)
        {
            const auto c = image.getPixelAt (x, y);
            orange += looksOrange (c) ? 1 : 0;
            cyan += (c.getGreen() > 150 && c.getBlue() > 140 && c.getRed() < 100) ? 1 : 0;
            violet += (c.getRed() > 150 && c.getBlue() > 200 && c.getGreen() < 150) ? 1 : 0;
        }
    EXPECT_GT (orange, 100);
    EXPECT_GT (cyan, 100);
    EXPECT_GT (violet, 50);
}

TEST_F (ScopeFixture, FlatStripHasNoPlotButStillPaints)
{
    graph->setSize (300, 40);
    writeSine (1000.0);
    ticks (3);
    const auto plot = graph->plot();
    EXPECT_EQ (plot.height, 0.0f);
    EXPECT_EQ (plot.yOf (0.0f), 16.0f);
    EXPECT_EQ (plot.yOf (-200.0f), 16.0f);
    const auto image = corvane::test::render (*graph);
    EXPECT_EQ (image.getWidth(), 300);
}

TEST_F (BandFixture, RepaintsOnlyWhileThePictureChanges)
{
    graph->setSize (884, 230);
    writeSine (3000.0, 0.05); // a steady tone inside a Tame band
    activity[4] = 6.0f;
    ticks (5);
    corvane::test::render (*graph);
    EXPECT_FALSE (graph->needsRepaint());

    // The cut stops: the band falls back over 24 ticks and the curves settle, then the picture stands still.
    activity[4] = 0.0f;
    int paints = 0;
    for (int i = 0; i < 400; ++i)
    {
        graph->timerCallback();
        if (graph->needsRepaint())
        {
            corvane::test::render (*graph);
            ++paints;
        }
    }
    EXPECT_GE (paints, 24);
    EXPECT_LT (paints, 300);
    EXPECT_FALSE (graph->needsRepaint());

    // Anything that changes the picture asks for a paint again.
    activity[4] = 1.0f;
    graph->timerCallback();
    EXPECT_TRUE (graph->needsRepaint());
    corvane::test::render (*graph);
    graph->caption = "IN YOUR FACE";
    graph->captionOn = true;
    EXPECT_TRUE (graph->needsRepaint());
    corvane::test::render (*graph);
    graph->setSize (800, 230);
    EXPECT_TRUE (graph->needsRepaint());
}

namespace
{
/** Copies every ring and the write position of one scope into another. */
void copyRings (const ScopeBuffers& from, ScopeBuffers& to)
{
    for (size_t i = 0; i < static_cast<size_t> (ScopeBuffers::size); ++i)
    {
        to.input[i] = static_cast<float> (from.input[i]);
        to.output[i] = static_cast<float> (from.output[i]);
        to.face[i] = static_cast<float> (from.face[i]);
    }
    to.writePos = from.writePos.load();
}

void silence (ScopeBuffers& rings)
{
    for (size_t i = 0; i < static_cast<size_t> (ScopeBuffers::size); ++i)
        rings.input[i] = rings.output[i] = rings.face[i] = 0.0f;
}

bool sameSpectra (const ScopeGraph& a, const ScopeGraph& b)
{
    return a.inputSpectrum == b.inputSpectrum && a.outputSpectrum == b.outputSpectrum && a.faceSpectrum == b.faceSpectrum;
}
} // namespace

TEST_F (ScopeFixture, SilentRingsSkipTheTransformAndFallExactlyAsATransformOfSilenceWould)
{
    // The twin's rings hold the same samples but for their oldest, which the window's zero at
    // its first point removes before the transform: the same spectrum, always the long way.
    // Rings near enough to zero take the short way and must fall to the bit as the twin's do.
    struct Residue
    {
        const char* name;
        double size;        // of each sample
        bool random;        // sizes up to `size` with random signs, else all equal
        bool transformed;   // whether the input ring still needs its transform
    };
    const Residue residues[] = {
        { "zeros", 0.0, false, false },
        { "the harmonics ring idling", 2.4e-36, false, false },
        { "random, the sum just under 2^-50", std::ldexp (0.9, -63), true, false },
        { "random, far too loud to skip", 1.0e-7, true, true },
    };

    ScopeBuffers twinRings;
    ScopeGraph twin (twinRings, [this] { return rate; }, "");
    vesk::InputSpectrum counted (*scope);
    graph->shareInputAnalysis (counted);
    std::mt19937 random (11);

    for (const auto& residue : residues)
    {
        SCOPED_TRACE (residue.name);
        for (const double hz : { 80.0, 1000.0, 9000.0 })
        {
            silence (*scope);
            writeSine (hz, 0.5);
            for (size_t i = 0; i < static_cast<size_t> (ScopeBuffers::size); ++i)
                scope->face[i] = 0.1f * static_cast<float> (scope->input[i]);
            copyRings (*scope, twinRings);
            ticks (3);
            for (int i = 0; i < 3; ++i)
                twin.timerCallback();
            ASSERT_TRUE (sameSpectra (*graph, twin)) << hz;

            // The sound stops; what is left of it is the residue.
            std::uniform_real_distribution<double> size (-residue.size, residue.size);
            for (size_t i = 0; i < static_cast<size_t> (ScopeBuffers::size); ++i)
                for (auto* ring : { &scope->input, &scope->output, &scope->face })
                    (*ring)[i] = static_cast<float> (residue.random ? size (random) : residue.size);
            copyRings (*scope, twinRings);
            const auto oldest = static_cast<size_t> (twinRings.writePos.load());
            twinRings.input[oldest] = 0.5f;
            twinRings.output[oldest] = -0.25f;
            twinRings.face[oldest] = 0.125f;

            const auto transformsBefore = counted.transformCount();
            for (int tick = 0; tick < 60; ++tick)
            {
                graph->timerCallback();
                twin.timerCallback();
                ASSERT_TRUE (sameSpectra (*graph, twin)) << hz << " Hz, tick " << tick;
            }
            EXPECT_EQ (counted.transformCount() != transformsBefore, residue.transformed) << hz;
            EXPECT_LT (graph->inputSpectrum[static_cast<size_t> (nearestPoint (hz))], -96.0f) << hz;
        }
    }
}

TEST_F (ScopeFixture, SharedInputAnalysisDrawsTheSameInputCurveToTheBit)
{
    ScopeGraph ownAnalysis (*scope, [this] { return rate; }, "");
    vesk::InputSpectrum shared (*scope);
    graph->shareInputAnalysis (shared);

    std::mt19937 random (7);
    std::normal_distribution<double> noise (0.0, 0.1);
    for (const double sampleRate : { 44100.0, 48000.0, 96000.0 })
    {
        rate = sampleRate;
        for (int block = 0; block < 6; ++block)
        {
            write ([&] (int n) { return 0.3 * std::sin (kTwoPi * 220.0 * (block + 1) * n / rate) + noise (random); }, 1600);
            const auto before = shared.transformCount();
            graph->timerCallback();
            ownAnalysis.timerCallback();
            EXPECT_EQ (shared.transformCount(), before + 1);
            ASSERT_EQ (graph->inputSpectrum, ownAnalysis.inputSpectrum) << sampleRate << " Hz, block " << block;
        }
    }
}

TEST_F (ScopeFixture, RestingViewStopsCountingAsAViewerAndComesBackWithoutOldHarmonics)
{
    ASSERT_TRUE (graph->isTimerRunning());
    for (auto& sample : scope->face)
        sample = 0.5f;

    graph->setTicking (false);
    EXPECT_FALSE (graph->isTimerRunning());
    EXPECT_EQ (scope->viewers.load(), 0);
    graph->setTicking (false); // twice: still one count less, not two
    EXPECT_EQ (scope->viewers.load(), 0);

    graph->setTicking (true);
    EXPECT_TRUE (graph->isTimerRunning());
    EXPECT_EQ (graph->getTimerInterval(), ScopeGraph::tickMs);
    EXPECT_EQ (scope->viewers.load(), 1);
    graph->setTicking (true);
    EXPECT_EQ (scope->viewers.load(), 1);
    EXPECT_TRUE (std::all_of (scope->face.begin(), scope->face.end(), [] (float x) { return x == 0.0f; }));

    // Destroyed while resting, it gives back only the count it holds.
    graph->setTicking (false);
    ScopeGraph other (*scope, [] { return 48000.0; }, "");
    graph.reset();
    EXPECT_EQ (scope->viewers.load(), 1);
}
