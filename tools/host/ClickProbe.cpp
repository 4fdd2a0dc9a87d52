#include "ClickProbe.h"

#include "HostedParameters.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <memory>
#include <utility>
#include <variant>
#include <vector>

namespace vesk::host
{

namespace
{
using Settings = std::vector<std::pair<juce::String, juce::String>>;
using Channels = std::vector<std::vector<float>>;

constexpr double kRate = 48000.0;
constexpr float kPeak = 0.3f;
constexpr float kBound = 3.0f;

// The timeline, in samples. The start settles the envelopes and glides. Both changes land on a peak
// of either probe: the gap is a whole number of periods of 100 Hz and 3 kHz, and of 512 samples.
constexpr int kSteadyLength = 1536; // three periods of the low probe
constexpr int kFirstChange = 39 * 512;
constexpr int kGap = 15 * 512;
constexpr int kSecondChange = kFirstChange + kGap;
constexpr int kLength = kSecondChange + kGap;

struct ClickCase
{
    const char* id;
    const char* from;
    const char* to;
    Settings context; // what makes the change audible
};

const std::vector<ClickCase>& clickCases()
{
    static const std::vector<ClickCase> cases {
        { "pol", "Normal", "Inverted", {} },
        { "in", "-12", "12", {} },
        { "out", "0", "12", {} },
        { "out", "12", "-12", {} },
        { "width", "0", "100", {} },
        { "harshbyp", "Active", "Off", { { "harsh", "20" } } },
        { "widthbyp", "Active", "Bypass", { { "width", "80" } } },
    };
    return cases;
}

/** The probe: a cosine, so both changes land on a peak. The right channel leads a little so Width acts. */
float probe (double hz, int n, int channel)
{
    return kPeak * (float) std::cos (juce::MathConstants<double>::twoPi * hz * (n - kFirstChange) / kRate + 0.4 * channel);
}

/** A fresh instance over the timeline with the parameter at `from`, `to` from the first change,
    `from` again from the second: the output channels, or why it could not run. */
std::variant<Channels, juce::String> render (PluginLoader& loader, const PluginLocation& where, const ClickCase& c,
                                             double probeHz, int blockSize)
{
    auto created = loader.create (where, kRate, blockSize);
    if (auto* error = std::get_if<juce::String> (&created))
        return *error;
    auto& instance = *std::get<std::unique_ptr<juce::AudioPluginInstance>> (created);

    instance.setRateAndBufferSizeDetails (kRate, blockSize);
    instance.prepareToPlay (kRate, blockSize);
    auto settings = c.context;
    settings.emplace_back (c.id, c.from);
    if (auto problem = applySettings (instance, settings))
        return *problem;

    const int numInputs = instance.getTotalNumInputChannels();
    juce::AudioBuffer<float> buffer (juce::jmax (1, numInputs, instance.getTotalNumOutputChannels()), blockSize);
    juce::MidiBuffer midi;
    Channels output ((size_t) instance.getTotalNumOutputChannels(), std::vector<float> ((size_t) kLength));
    for (int pos = 0; pos < kLength; pos += blockSize)
    {
        // Between blocks, as a host does: the plug-in gets the change with the next block.
        if (pos == kFirstChange || pos == kSecondChange)
            applySettings (instance, { { c.id, pos == kFirstChange ? c.to : c.from } });
        buffer.clear();
        for (int ch = 0; ch < numInputs; ++ch)
            for (int i = 0; i < blockSize; ++i)
                buffer.setSample (ch, i, probe (probeHz, pos + i, ch));
        midi.clear();
        instance.processBlock (buffer, midi);
        for (size_t ch = 0; ch < output.size(); ++ch)
            std::copy (buffer.getReadPointer ((int) ch), buffer.getReadPointer ((int) ch) + blockSize,
                       output[ch].begin() + pos);
    }
    instance.releaseResources();
    return output;
}

/** A sixth-order Butterworth high-pass at 12 kHz: the 3 kHz probe comes through about 84 dB down,
    so what a change splashes above 12 kHz stands out (a gain that moves in steps or with corners,
    once a block, splashes there before its steps grow larger than the sine's own). */
Channels above12k (Channels signal)
{
    for (auto& channel : signal)
        for (int k = 0; k < 3; ++k)
        {
            juce::IIRFilter section;
            const double q = 1.0 / (2.0 * std::sin (juce::MathConstants<double>::pi * (2 * k + 1) / 12.0));
            section.setCoefficients (juce::IIRCoefficients::makeHighPass (kRate, 12000.0, q));
            section.processSamples (channel.data(), (int) channel.size());
        }
    return signal;
}

/** The largest step between two samples of any channel over [from, to). */
float largestStep (const Channels& signal, int from, int to)
{
    float largest = 0.0f;
    for (const auto& x : signal)
        for (int n = juce::jmax (from, 1); n < to; ++n)
            largest = juce::jmax (largest, std::abs (x[(size_t) n] - x[(size_t) n - 1]));
    return largest;
}

/** The peak of any channel over [from, to). */
float peak (const Channels& signal, int from, int to)
{
    float largest = 0.0f;
    for (const auto& x : signal)
        largest = juce::jmax (largest, juce::FloatVectorOperations::findMaximum (x.data() + from, to - from),
                              -juce::FloatVectorOperations::findMinimum (x.data() + from, to - from));
    return largest;
}

/** For both changes, `measure` over the stretch from the sample before the change to the next steady
    part, against its largest value over the steady parts (before each change and before the end). */
template <typename Measure>
std::array<float, 2> ratiosAtChanges (const Channels& signal, Measure measure)
{
    const int steadyEnds[] = { kFirstChange, kSecondChange, kLength };
    float steady = 0.0f;
    for (const int end : steadyEnds)
        steady = juce::jmax (steady, measure (signal, end - kSteadyLength, end));
    std::array<float, 2> ratios {};
    for (size_t k = 0; k < 2; ++k)
        ratios[k] = measure (signal, steadyEnds[k] - 1, steadyEnds[k + 1] - kSteadyLength) / steady;
    return ratios;
}
} // namespace

bool isClickProbeBlockSize (int blockSize)
{
    return blockSize >= 1 && blockSize <= 512 && juce::isPowerOfTwo (blockSize);
}

bool probeClicks (PluginLoader& loader, const PluginLocation& where, int blockSize, std::ostream& out)
{
    out << "clicks\tblock\t" << blockSize << '\n';
    bool ok = true;
    for (const auto& c : clickCases())
    {
        auto low = render (loader, where, c, 100.0, blockSize);
        auto high = render (loader, where, c, 3000.0, blockSize);
        for (const auto* rendered : { &low, &high })
            if (const auto* error = std::get_if<juce::String> (rendered))
            {
                out << "FAIL\t" << c.id << ": " << *error << '\n';
                return false;
            }

        const auto& lowOut = std::get<Channels> (low);
        const auto& highOut = std::get<Channels> (high);
        const auto stepLow = ratiosAtChanges (lowOut, largestStep);
        const auto stepHigh = ratiosAtChanges (highOut, largestStep);
        const auto spectrum = ratiosAtChanges (above12k (highOut), peak);

        const char* values[] = { c.from, c.to, c.from };
        for (size_t k = 0; k < 2; ++k)
        {
            char line[160];
            std::snprintf (line, sizeof (line), "clicks\t%s %s -> %s\tstep100=%.2f\tstep3k=%.2f\thigh3k=%.2f", c.id,
                           values[k], values[k + 1], (double) stepLow[k], (double) stepHigh[k], (double) spectrum[k]);
            out << line << '\n';
            const bool within = stepLow[k] <= kBound && stepHigh[k] <= kBound && spectrum[k] <= kBound;
            ok = ok && within;
        }
    }
    out << "result\t" << (ok ? "ok" : "FAIL") << '\n';
    return ok;
}

} // namespace vesk::host
