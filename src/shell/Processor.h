#pragma once

#include "dsp/Chain.h"
#include "shell/BypassFade.h"
#include "dsp/ScopeBuffers.h"
#include "shared/BassFollow.h"
#include "shared/GainReductionInfo.h"
#include "shared/GroupLink.h"
#include "util/RealtimeAnnotations.h"
#include "shared/SpectrumShare.h"
#include "shell/Parameters.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <memory>
#include <optional>
#include <vector>

/** One instance of the strip: parameters, saved state, the processing frame
    that runs the stages in chain order, and the timer that keeps latency and
    presets in step. */
class CorvaneProcessor : public juce::AudioProcessor,
                         private juce::Timer,
                         public juce::VST3ClientExtensions
{
    // Hosts may destroy an instance on a thread of their own while the plug-in's message thread
    // runs timers (LV2 hosts do; so do VST3 hosts before a window was opened). The destructor
    // takes the message manager's lock here, so the message thread waits between two messages
    // until every member is gone and no timer of ours or of the parameter tree ticks into a
    // half-destroyed instance. The first member, so the last one destroyed.
    std::optional<juce::MessageManagerLock> destructionLock;

public:
    /** A parameter's position in host order (see shell/ParameterTable.h). */
    using P = vesk::Param;

    CorvaneProcessor();
    ~CorvaneProcessor() override;

    static juce::AudioProcessorValueTreeState::ParameterLayout layout (vesk::SharedFlag eqFine);
    /** "-" then the factory presets' names, the texts of "preset". */
    static const juce::StringArray& presetNames();

    //==============================================================================
    const juce::String getName() const override { return "Vesk Corvane"; }
    void prepareToPlay (double newSampleRate, int samplesPerBlock) override;
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) CORVANE_NONBLOCKING override;
    using juce::AudioProcessor::processBlock;
    /** The host's own bypass (the VST3 host bypass, LV2's lv2:enabled) acts exactly like
        "bypass": the latency and crossover phase stay as reported, so toggling it neither
        shifts the audio nor breaks it. The parameter itself is left alone. */
    void processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&) CORVANE_NONBLOCKING override;
    using juce::AudioProcessor::processBlockBypassed;
    double getTailLengthSeconds() const override { return 0.05; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    bool hasEditor() const override { return true; }
    juce::AudioProcessorEditor* createEditor() override;
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    // The VST3 wrapper finds client extensions by casting the processor; the answers come from grInfo.
    int32_t queryIEditController (const Steinberg::TUID iid, void** obj) override
    {
        return grInfo.queryIEditController (iid, obj);
    }
    void setIComponentHandler (Steinberg::FUnknown* handler) override { grInfo.setIComponentHandler (handler); }

    /** What the timer does each period: mirrors "fine" into the eq texts, keeps the reported
        latency in step while no audio runs and applies a newly chosen preset. Message thread
        only; tests call it to step without waiting for the timer. */
    void tick();

    /** Resets the 40 module parameters and applies factory preset 1..5, each as a host-visible gesture. */
    void applyPreset (int index);

    /** The reported latency once "drive" is in use (valid after prepareToPlay). */
    int getFaceLatencySamples() const noexcept { return latencySamples.load(); }

    // Each stage's settings from the current parameter values: what the frame hands the
    // stages every block (the benchmark's per-stage timing uses the same).
    vesk::InputStage::Settings inputSettings() const noexcept;
    vesk::TightStage::Settings tightSettings() const noexcept;
    vesk::Compressor::Settings compressorSettings() const noexcept;
    vesk::Equaliser::Settings equaliserSettings() const noexcept;
    vesk::FaceSettings faceSettings() const noexcept;
    vesk::TameSettings tameSettings() const noexcept;
    vesk::WidthSettings widthSettings() const noexcept;
    vesk::ChainSettings chainSettings() const noexcept
    {
        return { inputSettings(), tightSettings(), compressorSettings(), equaliserSettings(),
                 faceSettings(),  tameSettings(),  widthSettings() };
    }

    /** The input ring's analysis that the spectrum share publishes from, for an open scope
        to share instead of transforming the same signal again. */
    vesk::InputSpectrum* inputAnalysis() noexcept { return spectrumShare.inputSpectrum(); }

    /** A parameter's raw value: in its own units, a choice's index. */
    float raw (P id) const noexcept
    {
        const auto* h = handles[static_cast<size_t> (id)];
        return h != nullptr ? h->load (std::memory_order_relaxed) : 0.0f;
    }

    //==============================================================================
    vesk::SharedFlag eqFine;
    juce::AudioProcessorValueTreeState apvts;

    std::atomic<float> compGainReductionDb { 0.0f };
    std::atomic<float> tightReductionDb { 0.0f };
    std::atomic<float> tightLevel { 0.0f };
    std::atomic<float> tameReductionDb { 0.0f };
    std::atomic<float> tameActivity { 0.0f };
    std::atomic<float> makeupDb { 0.0f };
    std::atomic<bool> stereo { true };
    std::atomic<int> bassLinkState { 2 };

    vesk::ScopeBuffers scope;

private:
    void timerCallback() override;
    int latencyTarget() const noexcept;
    int currentBassLinkState() const noexcept;
    void process (juce::AudioBuffer<float>& buffer, bool hostBypassed) noexcept CORVANE_NONBLOCKING;
    void publishMeters (bool bypassed, int numSamples) noexcept;
    void recoverFromNonFiniteBlock (float* const* channels, int nch, int numSamples, int writePos) noexcept;

    std::unique_ptr<vesk::GroupLink> groupLink;
    vesk::BassFollow bassFollow;
    std::array<std::atomic<float>*, vesk::kNumParameters> handles {};
    double sampleRate = 48000.0;
    int maxBlock = 16;
    // Written by prepareToPlay, read by the message-thread timer.
    std::atomic<int> latencySamples { 0 };
    std::atomic<bool> prepared { false };
    std::atomic<int> lastPreset { -1 }; // the host may load a state from any thread
    std::atomic<uint32_t> stateLoads { 0 }; // odd while a load is replacing the parameters

    vesk::Chain chain;
    vesk::BypassFade bypassFade;

    vesk::SpectrumShare spectrumShare;
    vesk::GainReductionInfo grInfo;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CorvaneProcessor)
};
