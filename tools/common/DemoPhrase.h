#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace vesk
{

/** A built-in phrase of DI electric guitar (no amp): an arpeggio, palm-muted chugs
    with power chords, strummed open chords and a short lick with vibrato, with
    pauses between the phrases. Plucked-string synthesis with a fixed seed, so
    every render at a given rate is identical; the peak sits at -6 dBFS.

    A DI guitar is a mono source, but the plug-in usually sits on a stereo track:
    the phrase is written into every requested channel identically. */
class DemoPhrase
{
public:
    static constexpr double lengthSeconds = 12.0;
    static constexpr float peakGain = 0.5011872f; // -6 dBFS

    /** The phrase at sampleRate, copied into numChannels (at least 1) identical channels. */
    static juce::AudioBuffer<float> render (double sampleRate, int numChannels);
};

} // namespace vesk
