// Per-stage breakdown, memory per instance and the A/B output check.

#include "BenchCommon.h"

#include "dsp/Oversampler.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

namespace vesk::bench
{

namespace
{
using P = CorvaneProcessor::P;

/** The strip's own chain, driven directly with each stage timed on its own. */
struct TimedChain
{
    using Stage = Chain::Stage;
    // Labels are indexed by the numeric value of Chain::Stage and printed in that order, so they
    // must follow the enum's order.
    static constexpr std::array<const char*, Chain::numStages> names { "InputStage (gain, hpf, lpf)", "TightStage",
                                                                       "Compressor", "Equaliser",
                                                                       "FaceStage (incl. oversamplers)", "TameStage",
                                                                       "WidthOutput" };

    // Prepared by the caller: runStageBreakdown calls chain->prepare and sets scope->viewers
    // before the first process.
    std::unique_ptr<Chain> chain = std::make_unique<Chain>();
    std::unique_ptr<ScopeBuffers> scope = std::make_unique<ScopeBuffers>();
    // Seconds summed per stage across blocks; the caller zeroes this at the start of each pass.
    std::array<double, Chain::numStages> seconds {};

    double& secondsOf (Stage s) { return seconds[static_cast<size_t> (s)]; }

    // The chain calls the lambda around each stage, passing a callable that runs that stage; the
    // lambda times the call and adds it to the stage's slot. Settings are read from p through
    // chainSettings, so the values makeProcessor applied there also drive this separate chain.
    void process (float* const* ch, int nch, int n, const CorvaneProcessor& p, int writePos)
    {
        const juce::ScopedNoDenormals noDenormals; // as processBlock runs them
        WholeBlock noFade (n);
        chain->process (ch, nch, n, p.chainSettings(), noFade, scope->harmonicsMonitor(), writePos,
                        [this] (Stage stage, auto&& run) {
                            const double t0 = BlockTimer::now();
                            run();
                            secondsOf (stage) += BlockTimer::now() - t0;
                        });
    }
};

// JUCE's Oversampling with factor order 2 (4x), half-band equiripple FIR, maximum quality and
// integer latency. initProcessing sizes it for block frames, and reset clears the filter state
// before any timing.
std::unique_ptr<juce::dsp::Oversampling<float>> makeFrameworkOversampler (int channels, int block)
{
    auto os = std::make_unique<juce::dsp::Oversampling<float>> (
        static_cast<size_t> (channels), 2, juce::dsp::Oversampling<float>::filterHalfBandFIREquiripple, true, true);
    os->initProcessing (static_cast<size_t> (block));
    os->reset();
    return os;
}

struct OversamplerSeconds
{
    double ours = 0.0, framework = 0.0;
};

/** Seconds the strip's own oversampler spends as In Your Face uses it: 3 stereo bands up, their
    sum down once (+ the mono monitor, down only). */
double timeOwnOversamplers (const juce::AudioBuffer<float>& signal, int block, bool monitor, int blocks)
{
    double total = 0.0;
    const int n = signal.getNumSamples();
    // Six channels carry three stereo bands, each filled from the signal's left or right channel
    // by c % 2; out takes up to three downsampled channels.
    juce::AudioBuffer<float> buffer (6, block), out (3, block);

    Oversampler bands;
    bands.prepare (6, 3, block);
    for (int b = 0; b < blocks; ++b)
    {
        // Starts wrap modulo (n - block) so a block never reads past the signal's end. For
        // example, with 48000 samples and block 512, block 93 starts at 93 * 512 mod 47488 = 128.
        const int pos = (b * block) % (n - block);
        for (int c = 0; c < 6; ++c)
            buffer.copyFrom (c, 0, signal, c % 2, pos, block);
        // Only the up and down calls are timed; the copies stay outside the measurement.
        const double t0 = BlockTimer::now();
        bands.processUp (buffer.getArrayOfReadPointers(), 6, block);
        // The sum of the bands down, and the monitor's harmonics beside it (here: band 0 again).
        const float* low[] = { bands.upsampled (0), bands.upsampled (1), bands.upsampled (0) };
        // Two channels are brought down without the monitor and three with it. The third is band
        // 0's upsampled data again, so the monitor adds one down-only channel.
        bands.processDown (low, out.getArrayOfWritePointers(), monitor ? 3 : 2, block);
        total += BlockTimer::now() - t0;
    }
    return total;
}

/** The same by the strip's own oversampler and, for comparison, by the framework's oversamplers
    doing the same work (they also upsample the monitor's silence). */
OversamplerSeconds timeOversamplers (const juce::AudioBuffer<float>& signal, int block, bool monitor, int blocks)
{
    OversamplerSeconds total;
    total.ours = timeOwnOversamplers (signal, block, monitor, blocks);
    const int n = signal.getNumSamples();

    // All four framework instances are built and prepared before the loop, so setup never enters
    // the timing.
    std::array<std::unique_ptr<juce::dsp::Oversampling<float>>, 3> frameworkBands;
    for (auto& os : frameworkBands)
        os = makeFrameworkOversampler (2, block);
    auto frameworkMono = makeFrameworkOversampler (1, block);
    juce::AudioBuffer<float> stereo (2, block), monoBuffer (1, block);
    for (int b = 0; b < blocks; ++b)
    {
        const int pos = (b * block) % (n - block);
        for (auto& os : frameworkBands)
        {
            // The first band's processSamplesDown writes back into stereo, so each band copies the
            // input again, outside the timed span.
            for (int c = 0; c < 2; ++c)
                stereo.copyFrom (c, 0, signal, c, pos, block);
            juce::dsp::AudioBlock<float> audio (stereo);
            const double t0 = BlockTimer::now();
            os->processSamplesUp (audio);
            // Compares the owning pointers, so only the first band goes down, matching the single
            // downsample of the summed bands.
            if (os == frameworkBands.front())
                os->processSamplesDown (audio);
            total.framework += BlockTimer::now() - t0;
        }
        if (monitor)
        {
            monoBuffer.copyFrom (0, 0, signal, 0, pos, block);
            juce::dsp::AudioBlock<float> audio (monoBuffer);
            const double t0 = BlockTimer::now();
            frameworkMono->processSamplesUp (audio);
            frameworkMono->processSamplesDown (audio);
            total.framework += BlockTimer::now() - t0;
        }
    }
    return total;
}
} // namespace

// For each monitor setting and block size, runs an untimed warm-up of a quarter of the blocks plus
// one, then five timed runs, each expressed as percent of one core. For example, 12 s at block 64
// is 9000 blocks, or 12 s of audio, so a run taking 0.06 s reads 0.5 %. After sorting,
// runs.front() is the best run and index 2 is the median.
int runOversamplerCost (double seconds)
{
    const double sr = 48000.0;
    const auto signal = guitarSignal (sr, 2);
    std::printf ("\n## The strip's own oversampler alone (48 kHz, percent of one core, best / median of 5)\n\n");
    std::printf ("| work | block | best | median |\n|---|---:|---:|---:|\n");
    for (const bool monitor : { false, true })
        for (const int block : { 64, 512 })
        {
            const int blocks = static_cast<int> (seconds * sr / block);
            std::array<double, 5> runs {};
            timeOwnOversamplers (signal, block, monitor, blocks / 4 + 1); // warm-up
            for (auto& r : runs)
                r = 100.0 * timeOwnOversamplers (signal, block, monitor, blocks) / (blocks * block / sr);
            std::sort (runs.begin(), runs.end());
            std::printf ("| 3 stereo up, 1 down%s | %d | %.4f | %.4f |\n", monitor ? " + mono monitor" : "", block,
                         runs.front(), runs[runs.size() / 2]);
            std::fflush (stdout);
        }
    return 0;
}

// For each viewer setting and block size, times processBlock as a whole, then a separate
// TimedChain over the same signal stage by stage, then the oversamplers alone. Every part is
// printed as percent of one core and as a share of the measured processBlock figure.
int runStageBreakdown (double seconds)
{
    const double sr = 48000.0;
    const auto signal = guitarSignal (sr, 2);
    std::printf ("\n## Per-stage breakdown (48 kHz stereo, percent of one core)\n");

    for (const bool viewer : { false, true })
        for (const int block : { 64, 512 })
        {
            const auto config = wholeStrip (viewer);
            auto processor = makeProcessor (config, sr, block);
            const auto whole = timeProcessor (*processor, signal, sr, block, seconds);

            TimedChain chain;
            chain.chain->prepare (sr, block);
            chain.scope->viewers.store (viewer ? 1 : 0);
            juce::AudioBuffer<float> buffer (2, block);
            const int blocks = static_cast<int> (seconds * sr / block);
            const int n = signal.getNumSamples();
            // seconds is zeroed at the start of each pass, so only the second pass's times remain.
            for (int pass = 0; pass < 2; ++pass) // the first pass warms up
            {
                chain.seconds = {};
                for (int b = 0; b < blocks; ++b)
                {
                    const int pos = (b * block) % (n - block);
                    for (int c = 0; c < 2; ++c)
                        buffer.copyFrom (c, 0, signal, c, pos, block);
                    // The sample position masked by ScopeBuffers::mask is the ring write position
                    // the chain receives.
                    chain.process (buffer.getArrayOfWritePointers(), 2, block, *processor, pos & ScopeBuffers::mask);
                }
            }
            // Audio seconds of one pass: the denominator pct uses for chain and oversampler times
            // alike. The whole figure comes from timeProcessor's own block count.
            const double audio = blocks * block / sr;
            // The viewer flag doubles as the monitor flag, so the viewer rows include the
            // monitor's extra downsampling.
            const auto oversampling = timeOversamplers (signal, block, viewer, blocks);
            const double os = oversampling.ours;
            const auto pct = [audio] (double s) { return 100.0 * s / audio; };

            std::printf ("\n### %s, %d frames\n\n| part | core %% | share of whole |\n|---|---:|---:|\n",
                         config.name.c_str(), block);
            double sum = 0.0;
            for (int s = 0; s < Chain::numStages; ++s)
            {
                sum += chain.seconds[static_cast<size_t> (s)];
                std::printf ("| %s | %.3f | %.1f %% |\n", TimedChain::names[static_cast<size_t> (s)],
                             pct (chain.seconds[static_cast<size_t> (s)]),
                             100.0 * pct (chain.seconds[static_cast<size_t> (s)]) / whole.corePercent());
            }
            // Shares divide by the whole processBlock percent, which is measured separately, so
            // the sum of stages need not come to 100 %.
            std::printf ("| sum of stages | %.3f | %.1f %% |\n", pct (sum), 100.0 * pct (sum) / whole.corePercent());
            std::printf ("| processBlock (whole, measured) | %.3f | 100 %% |\n", whole.corePercent());
            std::printf ("| oversamplers alone (3 stereo up, 1 down%s) | %.3f | %.1f %% |\n", viewer ? " + mono monitor" : "",
                         pct (os), 100.0 * pct (os) / whole.corePercent());
            std::printf ("| (the framework's oversamplers doing the same) | %.3f | %.1f %% |\n", pct (oversampling.framework),
                         100.0 * pct (oversampling.framework) / whole.corePercent());
            // Whole minus the strip's oversampler time, clamped at 0 because the two come from
            // separate runs and the difference can go negative.
            const double own = std::max (0.0, whole.corePercent() - pct (os));
            std::printf ("| **our own code** (whole - oversamplers) | %.3f | **%.1f %%** |\n", own,
                         100.0 * own / whole.corePercent());
            // The face stage minus the oversampler time, clamped the same way; for example, face
            // at 1.2 % and oversamplers at 0.8 % prints 0.4 %.
            std::printf ("| of which FaceStage without oversamplers | %.3f | %.1f %% |\n",
                         std::max (0.0, pct (chain.secondsOf (Chain::Stage::face)) - pct (os)),
                         100.0 * std::max (0.0, pct (chain.secondsOf (Chain::Stage::face)) - pct (os)) / whole.corePercent());
            std::fflush (stdout);
        }
    return 0;
}

namespace
{
// The second field of /proc/self/statm is the resident set in pages, which is scaled by the page
// size; a file that can't be opened or parsed gives 0.
long residentBytes()
{
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen ("/proc/self/statm", "r"))
    {
        if (std::fscanf (f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose (f);
    }
    return resident * sysconf (_SC_PAGESIZE);
}
} // namespace

// Each block size runs in a forked child that prints its row and exits. The parent waits for it,
// so rows appear in order; if fork fails, the parent skips the wait and that size gets no row.
int runMemory()
{
    constexpr int count = 50;
    std::printf ("\n## Memory per instance (resident size, %d instances prepared at 48 kHz)\n\n", count);
    std::printf ("| block | resident before | after | per instance |\n|---:|---:|---:|---:|\n");
    for (const int block : { 512, 2048 })
    {
        // Each block size in a process of its own: pages the other size's instances left behind
        // would otherwise be reused and hide part of this size's cost.
        std::fflush (stdout);
        // stdout was flushed just before, so text still in the buffer isn't written by both parent
        // and child.
        const pid_t child = fork();
        if (child != 0)
        {
            int status = 0;
            if (child > 0)
                waitpid (child, &status, 0);
            continue;
        }
        std::vector<std::unique_ptr<CorvaneProcessor>> instances;
        // One instance first, so process-wide tables and caches are not counted per instance.
        instances.push_back (makeProcessor (wholeStrip (false), 48000.0, block));
        const long before = residentBytes();
        const auto signal = guitarSignal (48000.0, 2);
        juce::AudioBuffer<float> buffer (2, block);
        juce::MidiBuffer midi;
        for (int i = 0; i < count; ++i)
        {
            instances.push_back (makeProcessor (wholeStrip (false), 48000.0, block));
            for (int c = 0; c < 2; ++c)
                buffer.copyFrom (c, 0, signal, c, 0, block);
            instances.back()->processBlock (buffer, midi); // touch every buffer once
        }
        const long after = residentBytes();
        // Growth over the 50 added instances, per instance in KiB; for example, 25 MiB of growth
        // reads 512 KiB.
        std::printf ("| %d | %.1f MiB | %.1f MiB | %.0f KiB |\n", block, static_cast<double> (before) / 1048576.0, static_cast<double> (after) / 1048576.0,
                     static_cast<double> (after - before) / count / 1024.0);
        std::fflush (stdout);
        // _exit skips static destructors and atexit handlers, which in a forked child would repeat
        // the parent's cleanup; the row was flushed just before.
        _exit (0);
    }
    return 0;
}

// Renders every case, then either writes all outputs to file or compares against it. Each record
// is a 64-bit sample count in native byte order followed by that many floats, stored in the order
// of cases, so adding, removing or reordering a case needs a new reference file.
int runAbCheck (const std::string& file, bool save)
{
    struct Case
    {
        std::string config;
        double sr;
        int channels, block;
    };
    const std::vector<Case> cases {
        { "whole", 48000.0, 2, 64 },     { "whole", 48000.0, 2, 512 },   { "whole", 48000.0, 1, 64 },
        { "whole", 44100.0, 2, 4096 },   { "whole", 96000.0, 2, 128 },  { "whole+viewer", 48000.0, 2, 64 },
        { "whole+viewer", 48000.0, 1, 512 }, { "defaults", 48000.0, 2, 64 }, { "input+filters", 48000.0, 2, 64 },
        { "tight", 48000.0, 2, 64 },     { "comp", 48000.0, 2, 64 },     { "eq", 48000.0, 2, 64 },
        { "face", 48000.0, 2, 64 },      { "tame", 48000.0, 2, 64 },     { "width", 48000.0, 2, 64 },
        { "bypass+drive", 48000.0, 2, 64 },
    };

    std::vector<std::vector<float>> outputs;
    for (const auto& c : cases)
    {
        auto signal = guitarSignal (c.sr, c.channels);
        // setSize keeps the existing samples, so the first 6 s of the phrase remain; this bounds
        // both render time and file size.
        signal.setSize (c.channels, static_cast<int> (6.0 * c.sr), true); // first 6 s
        outputs.push_back (renderOutput (configNamed (c.config), signal, c.sr, c.block));
    }

    if (save)
    {
        std::ofstream out (file, std::ios::binary);
        for (const auto& o : outputs)
        {
            const auto size = static_cast<uint64_t> (o.size());
            out.write (reinterpret_cast<const char*> (&size), sizeof (size));
            out.write (reinterpret_cast<const char*> (o.data()), static_cast<std::streamsize> (size * sizeof (float)));
        }
        std::printf ("saved %zu reference outputs to %s\n", outputs.size(), file.c_str());
        // Success is the stream state after every write, so a failed open or write returns 1.
        return out ? 0 : 1;
    }

    std::ifstream in (file, std::ios::binary);
    if (! in)
    {
        std::fprintf (stderr, "cannot read %s\n", file.c_str());
        return 1;
    }
    // Three stages take decisions that jump: Tight applies its cut only above 0.01 dB, the
    // compressor's auto release switches between two different paths on the sign of (gain
    // reduction - envelope), and Tame's gate at -60 dB arms and freezes its reference. Any rounding
    // change upstream flips a few of those decisions, which moves the whole strip's output by a few
    // 1e-5 of its peak (about -90 dB). Every stage alone must stay within 1e-5, the chain within 1e-4.
    constexpr double tolerance = 1.0e-5, wholeTolerance = 1.0e-4;
    bool ok = true;
    std::printf ("| case | max abs diff | peak | relative to peak | worst sample relative |\n|---|---:|---:|---:|---:|\n");
    for (size_t k = 0; k < cases.size(); ++k)
    {
        // Records are read in case order. A short read leaves the stream failed, which counts as a
        // size mismatch for this case and every later one.
        uint64_t size = 0;
        in.read (reinterpret_cast<char*> (&size), sizeof (size));
        std::vector<float> ref (size);
        in.read (reinterpret_cast<char*> (ref.data()), static_cast<std::streamsize> (size * sizeof (float)));
        const auto& now = outputs[k];
        if (! in || ref.size() != now.size())
        {
            std::printf ("| %s: size mismatch |\n", cases[k].config.c_str());
            ok = false;
            continue;
        }
        double maxDiff = 0.0, peak = 0.0, worstRel = 0.0;
        for (size_t i = 0; i < ref.size(); ++i)
        {
            const double d = std::abs (static_cast<double> (now[i]) - ref[i]);
            maxDiff = std::max (maxDiff, d);
            peak = std::max (peak, std::abs (static_cast<double> (ref[i])));
            // Relative per sample, with a floor at -60 dB of the peak (below it only the absolute error matters).
            worstRel = std::max (worstRel, d / std::max (std::abs (static_cast<double> (ref[i])), 1.0e-3));
        }
        // The worst absolute difference over the reference's peak, or the raw difference for an
        // all-zero reference. For example, peak 0.5 and max diff 2e-5 gives 4e-5, which is within
        // only the whole-strip limit.
        const double rel = peak > 0.0 ? maxDiff / peak : maxDiff;
        const bool withCompressor = cases[k].config == "whole" || cases[k].config == "whole+viewer";
        const double limit = withCompressor ? wholeTolerance : tolerance;
        // Pass or fail rests on rel alone; worstRel is only printed, and every case still prints
        // after a failure.
        ok = ok && rel <= limit;
        std::printf ("| %s %.1fk %s b%d | %.3g | %.3f | %.3g%s | %.3g |\n", cases[k].config.c_str(), cases[k].sr / 1000.0,
                     cases[k].channels == 2 ? "st" : "mono", cases[k].block, maxDiff, peak, rel,
                     rel <= limit ? "" : " FAIL", worstRel);
    }
    std::printf ("A/B %s (tolerance %.0e of the peak, %.0e for the whole strip)\n",
                 ok ? "OK" : "FAILED", tolerance, wholeTolerance);
    return ok ? 0 : 1;
}

} // namespace vesk::bench
