#pragma once

// A processor that does nothing but hold parameters: the base of the small fixtures that test
// parameter-driven code (the editor, link groups) without the product's processor.
#include <juce_audio_processors/juce_audio_processors.h>

namespace corvane::test
{
class SilentProcessor : public juce::AudioProcessor
{
public:
    SilentProcessor (juce::String processorName, const BusesProperties& buses)
        : juce::AudioProcessor (buses), name (std::move (processorName))
    {
    }

    const juce::String getName() const override { return name; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    bool hasEditor() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}

private:
    juce::String name;
};
} // namespace corvane::test
