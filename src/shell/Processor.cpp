#include "shell/Processor.h"

#include "dsp/Presets.h"

#include <cmath>

const std::array<const char*, CorvaneProcessor::kNumHandles> CorvaneProcessor::kHandleIds {
    "bypass", "in",     "pol",   "hpf",     "hpfbyp", "hpfbass", "lpf",     "lpfbyp",  "tight",  "tightbyp", "tightf",
    "tightr", "thr",    "compbyp", "ratio", "att",    "rel",     "arel",    "makeup",  "amakeup", "mix",     "lf",
    "lg",     "lshape", "lbyp",  "mf",      "mg",     "mbyp",    "hf",      "hg",      "hshape", "hbyp",     "fine",
    "harsh",  "harshhi", "harshbyp", "drive", "drivebyp", "facelo", "facehi", "width", "widthbyp", "out",    "preset"
};

CorvaneProcessor::CorvaneProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      eqFine (std::make_shared<std::atomic<bool>> (false)),
      apvts (*this, nullptr, "VeskCorvane", layout (eqFine))
{
    for (size_t i = 0; i < handles.size(); ++i)
        handles[i] = apvts.getRawParameterValue (kHandleIds[i]);

    startTimer (100);
}

CorvaneProcessor::~CorvaneProcessor()
{
    // No tick may run on a partly destroyed processor.
    stopTimer();
}

juce::AudioProcessorValueTreeState::ParameterLayout CorvaneProcessor::layout (vesk::SharedFlag flag)
{
    return vesk::createParameterLayout (std::move (flag));
}

const juce::StringArray& CorvaneProcessor::presetNames()
{
    static const juce::StringArray names { "-", "Clean", "Arpeggios", "Crunch", "High Gain", "Solo" };
    return names;
}

bool CorvaneProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto in = layouts.getMainInputChannelSet();
    const auto out = layouts.getMainOutputChannelSet();
    return in == out && (out == juce::AudioChannelSet::mono() || out == juce::AudioChannelSet::stereo());
}

//==============================================================================
bool CorvaneProcessor::faceInUse() const noexcept
{
    return raw (P::drive) > 0.05f && raw (P::drivebyp) < 0.5f;
}

int CorvaneProcessor::latencyTarget() const noexcept
{
    return faceInUse() ? latencySamples : 0;
}

void CorvaneProcessor::prepareToPlay (double newSampleRate, int samplesPerBlock)
{
    sampleRate = newSampleRate;
    sharedSampleRate.exchange (newSampleRate);
    maxBlock = samplesPerBlock < 17 ? 16 : samplesPerBlock;

    prepared = true;
    setLatencySamples (latencyTarget());
}

void CorvaneProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    const int numChannels = buffer.getNumChannels();
    const int numSamples = buffer.getNumSamples();
    if (numChannels <= 0 || numSamples <= 0)
        return;

    stereo.exchange (numChannels >= 2);
    eqFine->store (raw (P::fine) > 0.5f);

    const int nch = std::min (numChannels, 2);
    float* channels[2] = { buffer.getWritePointer (0), nch > 1 ? buffer.getWritePointer (1) : nullptr };
    const float mixScale = 1.0f / static_cast<float> (nch);
    const int writePos = scope.writePos.load (std::memory_order_relaxed);

    for (int i = 0; i < numSamples; ++i)
    {
        const int at = (writePos + i) & vesk::ScopeBuffers::mask;
        float sum = channels[0][i];
        if (nch > 1)
            sum += channels[1][i];
        scope.input[static_cast<size_t> (at)] = sum * mixScale;
        scope.face[static_cast<size_t> (at)] = 0.0f;
    }

    const bool bypassed = raw (P::bypass) > 0.5f;
    juce::ignoreUnused (bypassed);

    for (int i = 0; i < numSamples; ++i)
    {
        const int at = (writePos + i) & vesk::ScopeBuffers::mask;
        float sum = channels[0][i];
        if (nch > 1)
            sum += channels[1][i];
        scope.output[static_cast<size_t> (at)] = sum * mixScale;
    }
    scope.writePos.store ((writePos + numSamples) & vesk::ScopeBuffers::mask, std::memory_order_relaxed);
}

//==============================================================================
void CorvaneProcessor::timerCallback()
{
    eqFine->store (raw (P::fine) > 0.5f);

    if (prepared && getLatencySamples() != latencyTarget())
        setLatencySamples (latencyTarget());

    const int preset = juce::roundToInt (raw (P::preset));
    if (lastPreset < 0)
    {
        // A new or restored instance adopts the stored choice without applying it.
        lastPreset = preset;
    }
    else if (preset != lastPreset)
    {
        lastPreset = preset;
        if (preset > 0)
            applyPreset (preset);
    }
}

void CorvaneProcessor::applyPreset (int index)
{
    const auto& settings = vesk::factoryPreset (index);
    if (settings.empty())
        return;

    auto setAsGesture = [] (juce::RangedAudioParameter& param, float normalised) {
        param.beginChangeGesture();
        param.setValueNotifyingHost (normalised);
        param.endChangeGesture();
    };

    for (const auto* id : vesk::kModuleIds)
        if (auto* param = apvts.getParameter (id))
            setAsGesture (*param, param->getDefaultValue());

    for (const auto& [id, value] : settings)
        if (auto* param = apvts.getParameter (id))
            setAsGesture (*param, param->convertTo0to1 (value));
}

//==============================================================================
void CorvaneProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    const auto state = apvts.copyState();
    if (! state.isValid())
        return;

    if (const auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void CorvaneProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const auto xml = getXmlFromBinary (data, sizeInBytes);
    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (apvts.state.getType().toString()))
        return;

    apvts.replaceState (juce::ValueTree::fromXml (*xml));
    lastPreset = -1;
}

juce::AudioProcessorEditor* CorvaneProcessor::createEditor()
{
    return new juce::GenericAudioProcessorEditor (*this);
}
