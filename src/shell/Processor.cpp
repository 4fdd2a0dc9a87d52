#include "shell/Processor.h"

#include "dsp/Presets.h"
#include "views/CorvaneEditor.h"
#include "views/ScaledEditor.h"
#include "shared/SharedTables.h"

#include <algorithm>
#include <cmath>
#include <cstring>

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
      apvts (*this, nullptr, "VeskCorvane", layout (eqFine)),
      spectrumShare (&scope, "Guitar", 48000.0),
      grInfo ([this] { return raw (P::bypass) > 0.5f ? 0.0f : compGainReductionDb.load(); })
{
    for (size_t i = 0; i < handles.size(); ++i)
        handles[i] = apvts.getRawParameterValue (kHandleIds[i]);

    juce::StringArray moduleIds;
    for (const auto* id : vesk::kModuleIds)
        moduleIds.add (id);
    groupLink = std::make_unique<vesk::GroupLink> (
        apvts, [] (int group) -> vesk::GroupStore& {
            return vesk::groupStore<kGroupStoreProduct> (group, static_cast<int> (vesk::kModuleIds.size()));
        },
        moduleIds);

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

namespace
{
/** Calls fn (ringOffset, blockOffset, length) for each contiguous stretch of ring that
    numSamples samples starting at writePos cover, so the loops inside can vectorise. */
template <typename Fn>
void forEachRingStretch (int writePos, int numSamples, Fn&& fn) noexcept
{
    for (int done = 0; done < numSamples;)
    {
        const int at = (writePos + done) & vesk::ScopeBuffers::mask;
        const int len = std::min (numSamples - done, vesk::ScopeBuffers::size - at);
        fn (at, done, len);
        done += len;
    }
}

/** Writes the mono mix of the processed channels into a scope ring, starting at writePos.
    Returns false if the mix holds a NaN or an infinity (an all-ones exponent), which any
    non-finite sample in either channel produces. */
bool tapMonoMix (std::array<float, vesk::ScopeBuffers::size>& ring, float* const* channels, int nch, int numSamples,
                 int writePos) noexcept
{
    uint32_t nonFinite = 0;
    forEachRingStretch (writePos, numSamples, [&] (int at, int from, int len) {
        float* dst = ring.data() + at;
        const float* left = channels[0] + from;
        const float* right = nch > 1 ? channels[1] + from : nullptr;
        for (int i = 0; i < len; ++i)
        {
            const float mix = right != nullptr ? (left[i] + right[i]) * 0.5f : left[i];
            dst[i] = mix;
            uint32_t bits;
            std::memcpy (&bits, &mix, sizeof (bits));
            nonFinite |= static_cast<uint32_t> ((bits & 0x7f800000u) == 0x7f800000u);
        }
    });
    return nonFinite == 0;
}

void clearRing (std::array<float, vesk::ScopeBuffers::size>& ring, int numSamples, int writePos) noexcept
{
    forEachRingStretch (writePos, numSamples, [&] (int at, int, int len) {
        std::fill (ring.begin() + at, ring.begin() + at + len, 0.0f);
    });
}
} // namespace

//==============================================================================
bool CorvaneProcessor::faceInUse() const noexcept
{
    return raw (P::drive) > 0.05f && raw (P::drivebyp) < 0.5f;
}

int CorvaneProcessor::latencyTarget() const noexcept
{
    return faceInUse() ? latencySamples.load() : 0;
}

void CorvaneProcessor::prepareToPlay (double newSampleRate, int samplesPerBlock)
{
    sampleRate = newSampleRate;
    spectrumShare.setSampleRate (newSampleRate);
    maxBlock = samplesPerBlock < 17 ? 16 : samplesPerBlock;

    inputStage.prepare (sampleRate);
    tightStage.prepare (sampleRate);
    compressor.prepare (sampleRate);
    equaliser.prepare (sampleRate);
    tameStage.prepare (sampleRate);
    faceStage.prepare (sampleRate, maxBlock);
    latencySamples.store (faceStage.latencySamples());
    widthOutput.prepare (sampleRate);

    prepared.store (true);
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
    const int writePos = scope.writePos.load (std::memory_order_relaxed);

    tapMonoMix (scope.input, channels, nch, numSamples, writePos);
    clearRing (scope.face, numSamples, writePos);

    const bool bypassed = raw (P::bypass) > 0.5f;
    if (! bypassed)
        runMainChain (channels, nch, numSamples);

    // In Your Face stays in the path under the global bypass (without saturating), so the
    // latency and crossover phase do not change when the user toggles "bypass".
    faceStage.process (channels, nch, numSamples, faceSettings(), scope, writePos);

    if (! bypassed)
    {
        tameStage.process (channels, nch, numSamples, tameSettings());
        widthOutput.process (channels, nch, numSamples, widthSettings());
    }
    else
    {
        compressor.resetMeter();
    }

    if (tapMonoMix (scope.output, channels, nch, numSamples, writePos))
    {
        publishMeters (bypassed, numSamples);
    }
    else
    {
        recoverFromNonFiniteBlock (channels, nch, numSamples, writePos);
        publishMeters (true, numSamples);
    }
    scope.writePos.store ((writePos + numSamples) & vesk::ScopeBuffers::mask, std::memory_order_relaxed);
}

int CorvaneProcessor::currentBassLinkState() const noexcept
{
    // Maps the table on first use; no table counts as no live bass instance.
    return vesk::bassLinkStateFrom (vesk::bassTable(), vesk::nowMs());
}

void CorvaneProcessor::runMainChain (float* const* channels, int nch, int numSamples) noexcept
{
    auto input = inputSettings();
    input.bassState = vesk::InputStage::bassModeActive (input) ? currentBassLinkState() : 2;
    bassLinkState.exchange (input.bassState);
    inputStage.process (channels, nch, numSamples, input);

    tightStage.process (channels, nch, numSamples, tightSettings());

    compressor.process (channels, nch, numSamples, compressorSettings());
    makeupDb.exchange (compressor.getMakeupDb());

    equaliser.process (channels, nch, numSamples, equaliserSettings());
}

void CorvaneProcessor::publishMeters (bool bypassed, int numSamples) noexcept
{
    if (bypassed)
    {
        compGainReductionDb.exchange (0.0f);
        tightReductionDb.exchange (0.0f);
        tightLevel.exchange (0.0f);
        tameReductionDb.exchange (0.0f);
        tameActivity.exchange (0.0f);
        return;
    }
    compressor.updateMeter (numSamples);
    compGainReductionDb.exchange (compressor.getMeterDb());
    tightReductionDb.exchange (tightStage.getBlockReductionDb());
    tightLevel.exchange (tightStage.getBlockLevel());
    tameReductionDb.exchange (tameStage.tameReductionDb());
    tameActivity.exchange (tameStage.tameActivity());
}

void CorvaneProcessor::recoverFromNonFiniteBlock (float* const* channels, int nch, int numSamples, int writePos) noexcept
{
    // A NaN or infinity from the host would stay in every filter and envelope for good.
    // The block goes out silent and the chain restarts clean; none of these allocates.
    for (int c = 0; c < nch; ++c)
        std::fill (channels[c], channels[c] + numSamples, 0.0f);
    clearRing (scope.input, numSamples, writePos);
    clearRing (scope.output, numSamples, writePos);

    inputStage.prepare (sampleRate);
    tightStage.prepare (sampleRate);
    compressor.prepare (sampleRate);
    equaliser.prepare (sampleRate);
    tameStage.prepare (sampleRate);
    widthOutput.prepare (sampleRate);
    // A block with the stage out of use marks In Your Face inactive, so its next block
    // resets the oversamplers and clears its states.
    faceStage.process (channels, nch, 0, { 0.0f, 1.0f, 30.0f, 20000.0f, 0.0f }, scope, writePos);
}

//==============================================================================
void CorvaneProcessor::timerCallback()
{
    eqFine->store (raw (P::fine) > 0.5f);

    if (prepared && getLatencySamples() != latencyTarget())
        setLatencySamples (latencyTarget());

    // A state may be loaded from another thread while this runs. Acting only when no load
    // began or ended meanwhile, and only if the memory was not reset to -1 since it was
    // read, guarantees that a loaded project's preset is never applied over its settings.
    const uint32_t loadsBefore = stateLoads.load();
    const int preset = juce::roundToInt (raw (P::preset));
    int seen = lastPreset.load();
    if ((loadsBefore & 1u) != 0 || stateLoads.load() != loadsBefore)
        return;
    if (seen < 0)
    {
        // A new or restored instance adopts the stored choice without applying it.
        lastPreset.compare_exchange_strong (seen, preset);
    }
    else if (preset != seen && lastPreset.compare_exchange_strong (seen, preset) && preset > 0)
    {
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

    stateLoads.fetch_add (1);
    apvts.replaceState (juce::ValueTree::fromXml (*xml));
    lastPreset.store (-1);
    stateLoads.fetch_add (1);
}

juce::AudioProcessorEditor* CorvaneProcessor::createEditor()
{
    auto content = std::make_unique<CorvaneEditor> (*this, CorvaneEditor::makeGenericEditor (*this));
    return new vesk::ScaledEditor (*this, std::move (content));
}
