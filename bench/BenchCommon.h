#pragma once

#include "shell/Processor.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vesk::bench
{

/** A named set of parameter values (plain units, choices as index) applied over the defaults. */
struct Config
{
    std::string name;
    std::vector<std::pair<std::string, float>> params;
    bool viewer = false;
};

/** The configurations every table uses, in print order. */
std::vector<Config> standardConfigs();
/** The whole strip with every stage working. */
Config wholeStrip (bool viewer);
/** A configuration by name from standardConfigs() (the whole strip if unknown). */
Config configNamed (const std::string& name);

/** A fresh processor with the configuration applied and prepared at the rate and block size. */
std::unique_ptr<CorvaneProcessor> makeProcessor (const Config& config, double sampleRate, int blockSize);

/** The bench signal: the built-in DI guitar phrase (plucked notes with pauses), with a -90 dBFS
    noise floor like a real DI, and the right channel a few ms late with its own noise, so the
    stereo-linked detectors see two different channels. Channels: 1 or 2. */
juce::AudioBuffer<float> guitarSignal (double sampleRate, int numChannels, bool noiseFloor = true);

/** Statistics of one timed run. */
struct RunStats
{
    double audioSeconds = 0.0, cpuSeconds = 0.0;
    double median = 0.0, p999 = 0.0, max = 0.0; // block time / block duration
    double rtf() const { return cpuSeconds > 0.0 ? audioSeconds / cpuSeconds : 0.0; }
    double corePercent() const { return audioSeconds > 0.0 ? 100.0 * cpuSeconds / audioSeconds : 0.0; }
};

/** Collects per-block times without allocating while timing. */
class BlockTimer
{
public:
    explicit BlockTimer (size_t capacity) { times.reserve (capacity); }

    static double now() noexcept
    {
        return std::chrono::duration<double> (std::chrono::steady_clock::now().time_since_epoch()).count();
    }
    void add (double seconds) { times.push_back (seconds); }
    RunStats stats (double blockSeconds, double audioSeconds) const;
    double total() const;

private:
    std::vector<double> times;
};

/** Runs the processor over the signal (looped to at least `seconds`) in blocks of blockSize
    after an untimed warm-up of warmSeconds, timing every processBlock. */
RunStats timeProcessor (CorvaneProcessor& processor, const juce::AudioBuffer<float>& signal, double sampleRate,
                        int blockSize, double seconds, double warmSeconds = 1.0);

/** Output of the configuration over `signal` in blocks of blockSize (A/B check); the scope's
    harmonics ring is appended when the viewer is on. */
std::vector<float> renderOutput (const Config& config, const juce::AudioBuffer<float>& signal, double sampleRate,
                                 int blockSize);

void printTableHeader (const char* firstColumn);
void printRow (const std::string& label, const RunStats& s);

int runStageBreakdown (double seconds);
/** The strip's own oversampler alone, as In Your Face calls it, repeated for a steadier figure. */
int runOversamplerCost (double seconds);
int runMemory();
int runAbCheck (const std::string& file, bool save);

} // namespace vesk::bench
