#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <ostream>
#include <vector>

namespace vesk::host
{

/** One hosted instance, driven like a DAW drives it: prepared, fed blocks of a
    sine, and with the message loop pumped between blocks so that everything the
    plug-in sends back asynchronously (VST3 restarts, LV2 patch messages) arrives. */
class HostSession
{
public:
    static constexpr double sampleRate = 48000.0;
    static constexpr int blockSize = 512;

    explicit HostSession (juce::AudioPluginInstance& instance);
    ~HostSession();

    juce::AudioPluginInstance& plugin() { return instance; }

    struct BlockStats
    {
        bool finite = true;
        float peak = 0.0f;
        double rms = 0.0;
    };

    /** Processes `seconds` of a 1 kHz sine at -12 dBFS on every channel. */
    BlockStats process (double seconds);

    /** Processes blocks and pumps the message loop for about `milliseconds`. */
    void run (int milliseconds);

    /** The parameter with this name (as hosts show it), or nullptr. */
    juce::AudioProcessorParameter* parameterNamed (const juce::String& name) const;

    /** Sets a parameter by name to a normalised value, as a host-notified gesture. */
    bool set (const juce::String& name, float normalised);

    std::vector<float> normalisedValues() const;

private:
    juce::AudioPluginInstance& instance;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    double phase = 0.0;
};

/** Writes one line per parameter: index, ID, name, default (normalised) and its text. */
void printParameters (juce::AudioPluginInstance& instance, std::ostream& out);

} // namespace vesk::host
