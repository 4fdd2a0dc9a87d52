// corvane-bench: CPU cost, block-time spread, silence cost and memory of the strip.
// Not part of ctest; run through bench/run.sh (Release build).

#include "BenchCommon.h"

#include <juce_events/juce_events.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <sched.h>

using namespace vesk::bench;

namespace
{
// label also keys the summary columns, so labels must be distinct.
struct Setting
{
    const char* label;
    double sampleRate;
    int channels;
    int block;
};

// Grid settings in column order; --whole alone keeps only the 48 kHz ones.
const Setting kSettings[] {
    { "48k st 16", 48000.0, 2, 16 },    { "48k st 64", 48000.0, 2, 64 },      { "48k st 512", 48000.0, 2, 512 },
    { "48k st 2048", 48000.0, 2, 2048 }, { "48k mono 16", 48000.0, 1, 16 },   { "48k mono 64", 48000.0, 1, 64 },
    { "48k mono 512", 48000.0, 1, 512 }, { "48k mono 2048", 48000.0, 1, 2048 }, { "44.1k st 512", 44100.0, 2, 512 },
    { "96k st 512", 96000.0, 2, 512 },   { "192k st 512", 192000.0, 2, 512 },
};

// Times every configuration at every setting (or only whole at 48 kHz), printing one row per run,
// and records core percent by configuration and setting label for the summary. order keeps
// configurations in first-seen order, since the map would sort them by name.
int runGrid (double seconds, bool wholeOnly)
{
    std::map<std::string, std::map<std::string, double>> corePct;
    std::vector<std::string> order;

    std::printf ("\n## Cost per configuration (block time as a fraction of the block's duration)\n\n");
    printTableHeader ("configuration @ setting");
    for (const auto& setting : kSettings)
    {
        if (wholeOnly && setting.sampleRate != 48000.0)
            continue;
        const auto signal = guitarSignal (setting.sampleRate, setting.channels);
        for (const auto& config : standardConfigs())
        {
            if (wholeOnly && config.name != "whole")
                continue;
            auto processor = makeProcessor (config, setting.sampleRate, setting.block);
            const auto stats = timeProcessor (*processor, signal, setting.sampleRate, setting.block, seconds);
            printRow (config.name + " @ " + setting.label, stats);
            if (corePct.find (config.name) == corePct.end())
                order.push_back (config.name);
            corePct[config.name][setting.label] = stats.corePercent();
        }
    }

    // Columns use the same filter as the timing loop, so each header lines up with a recorded
    // cell.
    std::printf ("\n## Percent of one core (summary)\n\n| configuration |");
    for (const auto& setting : kSettings)
        if (! wholeOnly || setting.sampleRate == 48000.0)
            std::printf (" %s |", setting.label);
    std::printf ("\n|---|");
    for (const auto& setting : kSettings)
        if (! wholeOnly || setting.sampleRate == 48000.0)
            std::printf ("---:|");
    std::printf ("\n");
    for (const auto& name : order)
    {
        std::printf ("| %s |", name.c_str());
        for (const auto& setting : kSettings)
            if (! wholeOnly || setting.sampleRate == 48000.0)
                std::printf (" %.3f |", corePct[name][setting.label]);
        std::printf ("\n");
    }
    return 0;
}

/** Signal, then digital silence: the decaying tails must not cost more than the music. */
int runSilence (double seconds)
{
    std::printf ("\n## Silence after signal (whole strip, 48 kHz stereo)\n\n");
    std::printf ("| block | signal core %% | silence core %% | silence / signal |\n|---:|---:|---:|---:|\n");
    for (const int block : { 64, 512 })
    {
        const double sr = 48000.0;
        // Builds up to seconds of noise-free music followed by twice as long of zeros, so the tail
        // is true digital silence.
        const auto music = guitarSignal (sr, 2, false);
        const int musicLen = std::min (music.getNumSamples(), static_cast<int> (seconds * sr));
        const int silenceLen = static_cast<int> (2.0 * seconds * sr);
        juce::AudioBuffer<float> signal (2, musicLen + silenceLen);
        signal.clear();
        for (int c = 0; c < 2; ++c)
            signal.copyFrom (c, 0, music, c, 0, musicLen);

        auto processor = makeProcessor (wholeStrip (false), sr, block);
        juce::AudioBuffer<float> buffer (2, block);
        juce::MidiBuffer midi;
        double musicTime = 0.0, silenceTime = 0.0;
        int musicBlocks = 0, silenceBlocks = 0;
        // The same processor plays the buffer twice, and only the second pass is timed.
        for (int rep = 0; rep < 2; ++rep)
            for (int pos = 0; pos + block <= signal.getNumSamples(); pos += block)
            {
                for (int c = 0; c < 2; ++c)
                    buffer.copyFrom (c, 0, signal, c, pos, block);
                const double t0 = BlockTimer::now();
                processor->processBlock (buffer, midi);
                const double dt = BlockTimer::now() - t0;
                if (rep == 0)
                    continue; // warm-up pass
                // A block straddling the end of the music counts in neither total; for example,
                // with 288000 music samples and block 512, the block at 287744 is skipped.
                if (pos + block <= musicLen)
                {
                    musicTime += dt;
                    ++musicBlocks;
                }
                else if (pos >= musicLen)
                {
                    silenceTime += dt;
                    ++silenceBlocks;
                }
            }
        // Percent of one core: summed time over the audio duration of the counted blocks.
        const double musicPct = 100.0 * musicTime / (musicBlocks * block / sr);
        const double silencePct = 100.0 * silenceTime / (silenceBlocks * block / sr);
        std::printf ("| %d | %.3f | %.3f | %.2f |\n", block, musicPct, silencePct, silencePct / musicPct);
    }
    return 0;
}

// Pins the calling thread to one CPU; on failure it prints the error and the run continues
// unpinned.
void pinTo (int cpu)
{
    cpu_set_t set;
    CPU_ZERO (&set);
    CPU_SET (cpu, &set);
    if (sched_setaffinity (0, sizeof (set), &set) != 0)
        std::perror ("sched_setaffinity");
}

void usage()
{
    std::printf ("usage: corvane-bench [--seconds S] [--cpu N] [--whole] [--grid] [--stages] [--silence] [--memory]\n"
                 "                     [--oversamplers] [--ab-save FILE | --ab-check FILE]\n"
                 "  no section flag: every section. --whole: the whole strip at 48 kHz only.\n");
}
} // namespace

// Options apply in order: --cpu pins as soon as it is read, and --ab-save or --ab-check runs at
// once and returns, ignoring any later option. An unknown option, or one missing its value, prints
// usage and returns 2; --help returns 0.
int main (int argc, char** argv)
{
    // Keeps JUCE initialised until main returns, including on the early returns.
    juce::ScopedJuceInitialiser_GUI juceInit;
    double seconds = 12.0;
    bool grid = false, whole = false, stages = false, silence = false, memory = false, oversamplers = false;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--seconds" && hasValue)
            seconds = std::atof (argv[++i]);
        else if (arg == "--cpu" && hasValue)
            pinTo (std::atoi (argv[++i]));
        else if (arg == "--grid")
            grid = true;
        else if (arg == "--whole")
            whole = true;
        else if (arg == "--stages")
            stages = true;
        else if (arg == "--silence")
            silence = true;
        else if (arg == "--memory")
            memory = true;
        else if (arg == "--oversamplers")
            oversamplers = true;
        else if ((arg == "--ab-save" || arg == "--ab-check") && hasValue)
            return runAbCheck (argv[++i], arg == "--ab-save");
        else
        {
            usage();
            return arg == "--help" ? 0 : 2;
        }
    }
    // With no section flag, grid, stages, silence and memory run; the oversampler section runs
    // only when asked for.
    if (! (grid || whole || stages || silence || memory || oversamplers))
        grid = stages = silence = memory = true;

    // --whole without --grid limits the grid to the whole strip at 48 kHz. Section return values
    // are ignored, so main returns 0 once the options parse.
    if (grid || whole)
        runGrid (seconds, whole && ! grid);
    if (stages)
        runStageBreakdown (seconds);
    // Capped at 6 s of music, which caps the silence at 12 s.
    if (silence)
        runSilence (std::min (seconds, 6.0));
    if (memory)
        runMemory();
    if (oversamplers)
        runOversamplerCost (seconds);
    return 0;
}
