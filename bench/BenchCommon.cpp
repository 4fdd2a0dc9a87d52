/*
 * Builds the benchmark's configurations, processors, test signal and timed or rendered runs. A
 * Config's parameter list goes through makeProcessor, which applies each value and prepares the
 * processor. timeProcessor and renderOutput then feed it the signal block by block through
 * fillBlock, which loops the signal by wrapping positions modulo its length. Per-block times
 * collect in a BlockTimer, whose stats express them relative to a block's duration, and
 * printTableHeader and printRow print them as a Markdown table.
 */
#include "BenchCommon.h"

#include "common/DemoPhrase.h"

#include <algorithm>
#include <cstdio>
#include <numeric>

namespace vesk::bench
{

namespace
{
using Params = std::vector<std::pair<std::string, float>>;

// Values are in plain units, with choices given as an index; each group clears its own bypass
// flags so its stage works.
const Params kInput { { "in", 3.0f }, { "hpfbyp", 0.0f }, { "hpf", 80.0f }, { "lpfbyp", 0.0f }, { "lpf", 9000.0f } };
const Params kTight { { "tightbyp", 0.0f }, { "tight", 30.0f }, { "tightf", 160.0f }, { "tightr", 6.0f } };
const Params kComp { { "compbyp", 0.0f }, { "thr", -18.0f }, { "ratio", 0.0f }, { "arel", 1.0f }, { "amakeup", 1.0f } };
// Low shelf 100 Hz +4, mid bell 800 Hz -4, high bell 5 kHz +4 (2 dB steps).
const Params kEq { { "lbyp", 0.0f }, { "lf", 0.0f }, { "lg", 4.0f },  { "lshape", 0.0f }, { "mbyp", 0.0f },
                   { "mf", 1.0f },   { "mg", -4.0f }, { "hbyp", 0.0f }, { "hf", 0.0f },     { "hg", 4.0f },
                   { "hshape", 1.0f } };
const Params kFace { { "drivebyp", 0.0f }, { "drive", 12.0f }, { "facelo", 100.0f }, { "facehi", 8000.0f } };
const Params kTame { { "harshbyp", 0.0f }, { "harsh", 30.0f }, { "harshhi", 0.0f } };
const Params kWidth { { "widthbyp", 0.0f }, { "width", 50.0f } };
const Params kBypass { { "bypass", 1.0f } };

// Concatenates the groups in the order given; makeProcessor applies pairs in sequence, so a later
// duplicate id would win.
Params joined (std::initializer_list<const Params*> parts)
{
    Params all;
    for (const auto* p : parts)
        all.insert (all.end(), p->begin(), p->end());
    return all;
}
} // namespace

Config wholeStrip (bool viewer)
{
    return { viewer ? "whole+viewer" : "whole", joined ({ &kInput, &kTight, &kComp, &kEq, &kFace, &kTame, &kWidth }),
             viewer };
}

// Rebuilt on every call. "defaults" applies nothing, and "bypass+drive" sets the drive values and
// then the global bypass.
std::vector<Config> standardConfigs()
{
    return {
        { "bypass", kBypass, false },
        { "all-off",
          { { "hpfbyp", 1.0f }, { "lpfbyp", 1.0f }, { "tightbyp", 1.0f }, { "compbyp", 1.0f }, { "lbyp", 1.0f },
            { "mbyp", 1.0f }, { "hbyp", 1.0f }, { "drivebyp", 1.0f }, { "harshbyp", 1.0f }, { "widthbyp", 1.0f } },
          false },
        { "defaults", {}, false },
        { "input+filters", kInput, false },
        { "tight", kTight, false },
        { "comp", kComp, false },
        { "eq", kEq, false },
        { "face", kFace, false },
        { "tame", kTame, false },
        { "width", kWidth, false },
        wholeStrip (false),
        wholeStrip (true),
        { "bypass+drive", joined ({ &kFace, &kBypass }), false },
    };
}

// An unknown name falls back to the whole strip without viewer rather than failing.
Config configNamed (const std::string& name)
{
    for (auto& c : standardConfigs())
        if (c.name == name)
            return c;
    return wholeStrip (false);
}

// Values go through convertTo0to1 because setValueNotifyingHost takes the normalised range. An
// unknown id exits with code 2, so a renamed parameter can't leave a run quietly on its defaults.
// The bus layout is always two in and two out, even for a mono signal.
std::unique_ptr<CorvaneProcessor> makeProcessor (const Config& config, double sampleRate, int blockSize)
{
    auto processor = std::make_unique<CorvaneProcessor>();
    for (const auto& [id, value] : config.params)
    {
        auto* param = processor->apvts.getParameter (id);
        if (param == nullptr)
        {
            std::fprintf (stderr, "unknown parameter %s\n", id.c_str());
            std::exit (2);
        }
        param->setValueNotifyingHost (param->convertTo0to1 (value));
    }
    processor->setPlayConfigDetails (2, 2, sampleRate, blockSize);
    processor->prepareToPlay (sampleRate, blockSize);
    processor->scope.viewers.store (config.viewer ? 1 : 0);
    return processor;
}

// Channel 0 is the phrase's channel 0. Each later channel is the same signal, delayed and scaled
// by 0.93; at 48 kHz the delay is 0.004 * 48000 = 192 samples, which start as zeros plus noise.
// One fixed-seed generator runs through all channels, so each channel's noise differs but every
// call returns the same buffer.
juce::AudioBuffer<float> guitarSignal (double sampleRate, int numChannels, bool noiseFloor)
{
    const auto phrase = DemoPhrase::render (sampleRate, 1);
    const int n = phrase.getNumSamples();
    juce::AudioBuffer<float> out (numChannels, n);
    const int offset = static_cast<int> (0.004 * sampleRate); // the right channel trails by 4 ms
    juce::Random rng (0x5eed);
    const float noise = noiseFloor ? 3.16e-5f : 0.0f;          // -90 dBFS
    for (int c = 0; c < numChannels; ++c)
    {
        const float* src = phrase.getReadPointer (0);
        float* dst = out.getWritePointer (c);
        const int shift = c == 0 ? 0 : offset;
        const float gain = c == 0 ? 1.0f : 0.93f;
        for (int i = 0; i < n; ++i)
        {
            const float x = i >= shift ? src[i - shift] * gain : 0.0f;
            dst[i] = x + noise * (rng.nextFloat() * 2.0f - 1.0f);
        }
    }
    return out;
}

double BlockTimer::total() const
{
    return std::accumulate (times.begin(), times.end(), 0.0);
}

// Sorts a copy and takes index floor(q * (size - 1)): with 1000 blocks the median is sorted[499]
// and p99.9 is sorted[998]. Dividing by blockSeconds makes 1.0 mean a block took as long as the
// audio it holds. With no times, the three figures stay 0.
RunStats BlockTimer::stats (double blockSeconds, double audioSeconds) const
{
    RunStats s;
    s.audioSeconds = audioSeconds;
    s.cpuSeconds = total();
    if (times.empty())
        return s;
    auto sorted = times;
    std::sort (sorted.begin(), sorted.end());
    const auto at = [&] (double q) { return sorted[static_cast<size_t> (q * static_cast<double> (sorted.size() - 1))]; };
    s.median = at (0.5) / blockSeconds;
    s.p999 = at (0.999) / blockSeconds;
    s.max = sorted.back() / blockSeconds;
    return s;
}

namespace
{
/** Copies block `index` of the (looped) signal into buffer. */
void fillBlock (juce::AudioBuffer<float>& buffer, const juce::AudioBuffer<float>& signal, int64_t start, int blockSize)
{
    const int n = signal.getNumSamples();
    for (int c = 0; c < buffer.getNumChannels(); ++c)
    {
        // Buffer channels past the signal's last channel reuse that channel, so a mono signal
        // fills both sides of a stereo buffer.
        const float* src = signal.getReadPointer (std::min (c, signal.getNumChannels() - 1));
        float* dst = buffer.getWritePointer (c);
        for (int i = 0; i < blockSize; ++i)
            dst[i] = src[(start + i) % n];
    }
}
} // namespace

// The warm-up is untimed, and pos then restarts at 0 so the timed pass plays the same audio from
// the start. For example, 12 s at 48 kHz in 64-frame blocks gives 9000 timed blocks, and never
// fewer than 1; the timer reserves them all so add doesn't reallocate mid-run.
RunStats timeProcessor (CorvaneProcessor& processor, const juce::AudioBuffer<float>& signal, double sampleRate,
                        int blockSize, double seconds, double warmSeconds)
{
    juce::AudioBuffer<float> buffer (signal.getNumChannels(), blockSize);
    juce::MidiBuffer midi;
    const auto warmBlocks = static_cast<int64_t> (warmSeconds * sampleRate / blockSize);
    const auto blocks = std::max<int64_t> (1, static_cast<int64_t> (seconds * sampleRate / blockSize));
    BlockTimer timer (static_cast<size_t> (blocks));

    int64_t pos = 0;
    for (int64_t b = 0; b < warmBlocks; ++b, pos += blockSize)
    {
        fillBlock (buffer, signal, pos, blockSize);
        processor.processBlock (buffer, midi);
    }
    pos = 0;
    for (int64_t b = 0; b < blocks; ++b, pos += blockSize)
    {
        fillBlock (buffer, signal, pos, blockSize);
        const double t0 = BlockTimer::now();
        processor.processBlock (buffer, midi);
        timer.add (BlockTimer::now() - t0);
    }
    const double blockSeconds = blockSize / sampleRate;
    return timer.stats (blockSeconds, static_cast<double> (blocks) * blockSeconds);
}

// The processor is prepared for at most 512 frames even when blocks are larger. Only whole blocks
// are rendered and a shorter tail is dropped. The output is laid out by block, with each block's
// channels one after another.
std::vector<float> renderOutput (const Config& config, const juce::AudioBuffer<float>& signal, double sampleRate,
                                 int blockSize)
{
    auto processor = makeProcessor (config, sampleRate, std::min (blockSize, 512));
    const int nch = signal.getNumChannels();
    const int n = signal.getNumSamples();
    juce::AudioBuffer<float> buffer (nch, blockSize);
    juce::MidiBuffer midi;
    std::vector<float> out;
    out.reserve (static_cast<size_t> (n * nch) + ScopeBuffers::size);
    for (int pos = 0; pos + blockSize <= n; pos += blockSize)
    {
        fillBlock (buffer, signal, pos, blockSize);
        processor->processBlock (buffer, midi);
        for (int c = 0; c < nch; ++c)
            out.insert (out.end(), buffer.getReadPointer (c), buffer.getReadPointer (c) + blockSize);
    }
    if (config.viewer)
        out.insert (out.end(), processor->scope.face.begin(), processor->scope.face.end());
    return out;
}

void printTableHeader (const char* firstColumn)
{
    std::printf ("| %-34s | %8s | %7s | %7s | %7s | %7s |\n", firstColumn, "rtf", "core %", "median", "p99.9", "max");
    std::printf ("|%s|---------:|--------:|--------:|--------:|--------:|\n", std::string (36, '-').c_str());
}

void printRow (const std::string& label, const RunStats& s)
{
    std::printf ("| %-34s | %8.1f | %7.3f | %7.4f | %7.4f | %7.4f |\n", label.c_str(), s.rtf(), s.corePercent(), s.median,
                 s.p999, s.max);
    // Flushed after every row so results show while slower runs continue, even when stdout is a
    // pipe.
    std::fflush (stdout);
}

} // namespace vesk::bench
