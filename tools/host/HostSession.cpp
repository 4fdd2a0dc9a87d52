/*
 * Drives one plug-in instance at a fixed 48 kHz and 512-sample blocks. The constructor prepares it
 * and the destructor releases it, so a session's lifetime brackets all processing. process() feeds
 * a continuous sine and measures the output, while run() interleaves single blocks with
 * message-loop slices. Parameters are found and set by display name, and printParameters lists
 * them.
 */
#include "HostSession.h"

#include <cmath>

namespace vesk::host
{

HostSession::HostSession (juce::AudioPluginInstance& pluginInstance)
    : instance (pluginInstance)
{
    // The rate and block size are set before prepareToPlay so that the instance sees them while it
    // prepares.
    instance.setRateAndBufferSizeDetails (sampleRate, blockSize);
    instance.prepareToPlay (sampleRate, blockSize);
    // The buffer serves both inputs and outputs, so it needs the larger count; for example, mono
    // in and stereo out gives 2 channels, and at least 1 is always allocated.
    const auto channels = juce::jmax (instance.getTotalNumInputChannels(), instance.getTotalNumOutputChannels(), 1);
    buffer.setSize (channels, blockSize);
}

HostSession::~HostSession()
{
    instance.releaseResources();
}

HostSession::BlockStats HostSession::process (double seconds)
{
    BlockStats stats;
    // For example, 0.5 s gives 0.5 × 48000 / 512 = 46.875, rounded up to 47 blocks, while 0 s
    // still processes one block, which is what run() relies on.
    const auto numBlocks = juce::jmax (1, static_cast<int> (std::ceil (seconds * sampleRate / blockSize)));
    // The per-sample phase step for 1 kHz is 2π × 1000 / 48000. phase is a member kept across
    // calls, so the sine continues without a jump from block to block.
    const auto step = juce::MathConstants<double>::twoPi * 1000.0 / sampleRate;
    double sumSquares = 0.0;
    long long count = 0;

    for (int b = 0; b < numBlocks; ++b)
    {
        for (int i = 0; i < blockSize; ++i)
        {
            const auto x = static_cast<float> (0.25 * std::sin (phase));
            phase = std::fmod (phase + step, juce::MathConstants<double>::twoPi);
            for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                buffer.setSample (ch, i, x);
        }

        // The plug-in may write into the MIDI buffer, so it is emptied before each block.
        midi.clear();
        instance.processBlock (buffer, midi);

        // Only output channels are measured. With no outputs, count stays 0 and rms is 0.
        for (int ch = 0; ch < instance.getTotalNumOutputChannels(); ++ch)
            for (int i = 0; i < blockSize; ++i)
            {
                const auto y = buffer.getSample (ch, i);
                stats.finite = stats.finite && std::isfinite (y);
                stats.peak = juce::jmax (stats.peak, std::abs (y));
                sumSquares += double (y) * y;
                ++count;
            }
    }

    stats.rms = count > 0 ? std::sqrt (sumSquares / double (count)) : 0.0;
    return stats;
}

void HostSession::run (int milliseconds)
{
    constexpr int sliceMs = 20;
    // This makes ceil(ms / 20) rounds of one block plus 20 ms of dispatch; for example, 100 ms
    // gives 5 rounds.
    for (int elapsed = 0; elapsed < milliseconds; elapsed += sliceMs)
    {
        process (0.0);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (sliceMs);
    }
}

juce::AudioProcessorParameter* HostSession::parameterNamed (const juce::String& name) const
{
    // Names are compared exactly, and the first match wins if names repeat.
    for (auto* p : instance.getParameters())
        if (p->getName (1024) == name)
            return p;
    return nullptr;
}

bool HostSession::set (const juce::String& name, float normalised)
{
    auto* p = parameterNamed (name);
    if (p == nullptr)
        return false;

    // Wrapping the change in a gesture makes it look like a user edit to the instance.
    p->beginChangeGesture();
    p->setValueNotifyingHost (normalised);
    p->endChangeGesture();
    return true;
}

std::vector<float> HostSession::normalisedValues() const
{
    std::vector<float> values;
    for (auto* p : instance.getParameters())
        values.push_back (p->getValue());
    return values;
}

void printParameters (juce::AudioPluginInstance& instance, std::ostream& out)
{
    const auto& params = instance.getParameters();
    out << "params\t" << params.size() << '\n';

    for (auto* p : params)
    {
        // Hosted parameters report their format's ID; any others fall back to their index.
        const auto id = [p]
        {
            if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (p))
                return hosted->getParameterID();
            return juce::String (p->getParameterIndex());
        }();

        const auto defaultValue = p->getDefaultValue();
        out << "param\t" << p->getParameterIndex() << '\t' << id << '\t' << p->getName (1024) << '\t'
            << juce::String (defaultValue, 6) << '\t' << p->getText (defaultValue, 1024) << '\n';
    }
}

} // namespace vesk::host
