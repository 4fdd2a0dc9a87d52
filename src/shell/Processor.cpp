#include "shell/Processor.h"

#include "shell/Presets.h"
#include "shell/StateReader.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

namespace
{
/** The root element's name in saved states; a block with another one is not ours. */
constexpr const char* kStateType = "VeskCorvane";

/** Parameter positions sorted by ID: the order states have always been written in (the
    framework's own order for a fresh instance), so blocks saved by earlier builds save
    again to the same bytes. */
const std::array<size_t, vesk::kNumParameters>& idOrder()
{
    static const auto order = [] {
        std::array<size_t, vesk::kNumParameters> sorted {};
        for (size_t i = 0; i < sorted.size(); ++i)
            sorted[i] = i;
        std::sort (sorted.begin(), sorted.end(), [] (size_t a, size_t b) {
            return std::strcmp (vesk::kParameters[a].id, vesk::kParameters[b].id) < 0;
        });
        return sorted;
    }();
    return order;
}
} // namespace

CorvaneProcessor::CorvaneProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      eqFine (std::make_shared<std::atomic<bool>> (false)),
      apvts (*this, nullptr, kStateType, layout (eqFine)),
      spectrumShare (&scope, "Guitar", 48000.0),
      grInfo ([this] { return vesk::switchIsActive (raw (P::bypass)) ? compGainReductionDb.load() : 0.0f; })
{
    for (size_t i = 0; i < handles.size(); ++i)
        handles[i] = apvts.getRawParameterValue (vesk::kParameters[i].id);

    juce::StringArray moduleIds;
    for (const auto* id : vesk::kModuleIds)
        moduleIds.add (id);
    groupLink = std::make_unique<vesk::GroupLink> (
        apvts, [] (int group) -> vesk::GroupStore& {
            return vesk::groupStore<vesk::kCorvaneGroupKey> (group, static_cast<int> (vesk::kModuleIds.size()));
        },
        moduleIds);

    startTimer (100);
}

CorvaneProcessor::~CorvaneProcessor()
{
    // No tick may run on a partly destroyed processor. On the message thread the lock is taken
    // at once; elsewhere it waits for the message thread to finish its current message.
    destructionLock.emplace();
    stopTimer();
}

juce::AudioProcessorValueTreeState::ParameterLayout CorvaneProcessor::layout (vesk::SharedFlag flag)
{
    return vesk::createParameterLayout (std::move (flag));
}

const juce::StringArray& CorvaneProcessor::presetNames()
{
    static const juce::StringArray names (vesk::kPresetNames.begin(), static_cast<int> (vesk::kPresetNames.size));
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
    Returns false if a channel holds a NaN or an infinity (an all-ones exponent). The channels
    are tested, not the mix: two huge but finite samples would overflow a sum. Each channel is
    halved before the sum for the same reason, which gives the same bits as halving the sum. */
bool tapMonoMix (vesk::ScopeBuffers::Ring& ring, float* const* channels, int nch, int numSamples,
                 int writePos) noexcept
{
    const auto nonFiniteBit = [] (float x) noexcept {
        uint32_t bits;
        std::memcpy (&bits, &x, sizeof (bits));
        return static_cast<uint32_t> ((bits & 0x7f800000u) == 0x7f800000u);
    };

    uint32_t nonFinite = 0;
    forEachRingStretch (writePos, numSamples, [&] (int at, int from, int len) {
        auto* dst = ring.data() + at;
        const float* left = channels[0] + from;
        if (nch > 1)
        {
            const float* right = channels[1] + from;
            for (int i = 0; i < len; ++i)
            {
                dst[i] = left[i] * 0.5f + right[i] * 0.5f;
                nonFinite |= nonFiniteBit (left[i]) | nonFiniteBit (right[i]);
            }
        }
        else
        {
            for (int i = 0; i < len; ++i)
            {
                dst[i] = left[i];
                nonFinite |= nonFiniteBit (left[i]);
            }
        }
    });
    return nonFinite == 0;
}

void clearRing (vesk::ScopeBuffers::Ring& ring, int numSamples, int writePos) noexcept
{
    forEachRingStretch (writePos, numSamples, [&] (int at, int, int len) {
        for (auto* sample = ring.data() + at; sample != ring.data() + at + len; ++sample)
            *sample = 0.0f;
    });
}
} // namespace

//==============================================================================
vesk::InputStage::Settings CorvaneProcessor::inputSettings() const noexcept
{
    vesk::InputStage::Settings s;
    s.inputGainDb = raw (P::in);
    s.inverted = vesk::optionIsOn (raw (P::pol));
    s.highPassHz = raw (P::hpf);
    s.highPassOn = vesk::switchIsActive (raw (P::hpfbyp));
    s.highPassFollowsBass = vesk::optionIsOn (raw (P::hpfbass));
    s.lowPassHz = raw (P::lpf);
    s.lowPassOn = vesk::switchIsActive (raw (P::lpfbyp));
    return s;
}

vesk::TightStage::Settings CorvaneProcessor::tightSettings() const noexcept
{
    vesk::TightStage::Settings s;
    s.amount = raw (P::tight);
    s.enabled = vesk::switchIsActive (raw (P::tightbyp));
    s.bandHz = raw (P::tightf);
    s.rangeDb = raw (P::tightr);
    return s;
}

vesk::Compressor::Settings CorvaneProcessor::compressorSettings() const noexcept
{
    vesk::Compressor::Settings s;
    s.thresholdDb = raw (P::thr);
    s.enabled = vesk::switchIsActive (raw (P::compbyp));
    s.ratioIndex = vesk::Compressor::ratioIndex (raw (P::ratio));
    s.attackMs = raw (P::att);
    s.releaseMs = raw (P::rel);
    s.autoRelease = vesk::optionIsOn (raw (P::arel));
    s.makeupDb = raw (P::makeup);
    s.autoMakeup = vesk::optionIsOn (raw (P::amakeup));
    s.mixPercent = raw (P::mix);
    return s;
}

vesk::Equaliser::Settings CorvaneProcessor::equaliserSettings() const noexcept
{
    vesk::Equaliser::Settings s;
    s.lowHz = vesk::eqChoiceHz (vesk::kLowHz, raw (P::lf));
    s.lowGainDb = raw (P::lg);
    s.lowBell = vesk::optionIsOn (raw (P::lshape));
    s.lowEnabled = vesk::switchIsActive (raw (P::lbyp));
    s.midHz = vesk::eqChoiceHz (vesk::kMidHz, raw (P::mf));
    s.midGainDb = raw (P::mg);
    s.midEnabled = vesk::switchIsActive (raw (P::mbyp));
    s.highHz = vesk::eqChoiceHz (vesk::kHighHz, raw (P::hf));
    s.highGainDb = raw (P::hg);
    s.highBell = vesk::optionIsOn (raw (P::hshape));
    s.highEnabled = vesk::switchIsActive (raw (P::hbyp));
    s.fineGains = vesk::optionIsOn (raw (P::fine));
    return s;
}

vesk::FaceSettings CorvaneProcessor::faceSettings() const noexcept
{
    vesk::FaceSettings s;
    s.driveDb = raw (P::drive);
    s.enabled = vesk::switchIsActive (raw (P::drivebyp));
    s.lowCutHz = raw (P::facelo);
    s.highCutHz = raw (P::facehi);
    s.chainBypassed = ! vesk::switchIsActive (raw (P::bypass));
    return s;
}

vesk::TameSettings CorvaneProcessor::tameSettings() const noexcept
{
    vesk::TameSettings s;
    s.amount = raw (P::harsh);
    s.high = vesk::optionIsOn (raw (P::harshhi));
    s.enabled = vesk::switchIsActive (raw (P::harshbyp));
    return s;
}

vesk::WidthSettings CorvaneProcessor::widthSettings() const noexcept
{
    vesk::WidthSettings s;
    s.widthPercent = raw (P::width);
    s.widthEnabled = vesk::switchIsActive (raw (P::widthbyp));
    s.outputGainDb = raw (P::out);
    return s;
}

int CorvaneProcessor::latencyTarget() const noexcept
{
    return vesk::FaceStage::isInUse (faceSettings()) ? latencySamples.load() : 0;
}

void CorvaneProcessor::prepareToPlay (double newSampleRate, int samplesPerBlock)
{
    sampleRate = newSampleRate;
    spectrumShare.setSampleRate (newSampleRate);
    maxBlock = samplesPerBlock < 17 ? 16 : samplesPerBlock;

    chain.prepare (sampleRate, maxBlock);
    latencySamples.store (chain.face.latencySamples());
    bypassFade.prepare (sampleRate);

    prepared.store (true);
    setLatencySamples (latencyTarget());
}

void CorvaneProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    process (buffer, false);
}

void CorvaneProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    process (buffer, true);
}

void CorvaneProcessor::process (juce::AudioBuffer<float>& buffer, bool hostBypassed) noexcept
{
    juce::ScopedNoDenormals noDenormals;

    const int numChannels = buffer.getNumChannels();
    const int numSamples = buffer.getNumSamples();
    if (numChannels <= 0 || numSamples <= 0)
        return;

    stereo.exchange (numChannels >= 2);
    eqFine->store (vesk::optionIsOn (raw (P::fine)));

    const int nch = std::min (numChannels, 2);
    float* channels[2] = { buffer.getWritePointer (0), nch > 1 ? buffer.getWritePointer (1) : nullptr };
    const int writePos = scope.writePos.load (std::memory_order_relaxed);

    tapMonoMix (scope.input, channels, nch, numSamples, writePos);
    clearRing (scope.face, numSamples, writePos);

    // Switching either bypass fades: the sections around In Your Face run on along the fade and
    // are blended with what they would have passed on (In Your Face fades its own part).
    const bool bypassed = hostBypassed || ! vesk::switchIsActive (raw (P::bypass));
    bypassFade.beginBlock (bypassed, numSamples);
    const bool sectionsRun = bypassFade.sectionLength() > 0;

    auto settings = chainSettings();
    // The bass link is read (and published) only for blocks the input stage runs.
    if (sectionsRun)
    {
        auto& input = settings.input;
        input.bassState = vesk::InputStage::bassModeActive (input) ? currentBassLinkState() : 2;
        bassLinkState.exchange (input.bassState);
    }
    // In Your Face stays in the path under either bypass (without saturating), so the
    // latency and crossover phase do not change when the user or the host toggles it.
    settings.face.chainBypassed = bypassed;

    chain.process (channels, nch, numSamples, settings, bypassFade, scope.harmonicsMonitor(), writePos);

    if (sectionsRun)
        makeupDb.exchange (chain.compressor.getMakeupDb());
    if (bypassed)
        chain.compressor.resetMeter();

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
    // Published by a message-thread timer: the block never touches the shared file.
    return bassFollow.state();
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
    chain.compressor.updateMeter (numSamples);
    compGainReductionDb.exchange (chain.compressor.getMeterDb());
    tightReductionDb.exchange (chain.tight.getBlockReductionDb());
    tightLevel.exchange (chain.tight.getBlockLevel());
    tameReductionDb.exchange (chain.tame.tameReductionDb());
    tameActivity.exchange (chain.tame.tameActivity());
}

void CorvaneProcessor::recoverFromNonFiniteBlock (float* const* channels, int nch, int numSamples, int writePos) noexcept
{
    // A NaN or infinity from the host would stay in every filter and envelope for good.
    // The block goes out silent and the chain restarts clean; none of these allocates.
    for (int c = 0; c < nch; ++c)
        std::fill (channels[c], channels[c] + numSamples, 0.0f);
    clearRing (scope.input, numSamples, writePos);
    clearRing (scope.output, numSamples, writePos);
    chain.reset();
}

//==============================================================================
void CorvaneProcessor::timerCallback()
{
    tick();
}

void CorvaneProcessor::tick()
{
    JUCE_ASSERT_MESSAGE_THREAD
    eqFine->store (vesk::optionIsOn (raw (P::fine)));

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
        if (auto* param = apvts.getParameter (vesk::parameterInfo (id).id))
            setAsGesture (*param, param->convertTo0to1 (value));
}

//==============================================================================
void CorvaneProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    // Written from the parameters themselves, not from the value-tree state's children: the
    // framework flushes a value into its child only when it changed, so after a load a child
    // can lack its value or keep the text it was loaded with. This way every parameter is
    // written with its value, and the same values always give the same bytes.
    juce::ValueTree tree (kStateType);
    for (const auto index : idOrder())
        tree.appendChild (juce::ValueTree ("PARAM", { { "id", vesk::kParameters[index].id },
                                                       { "value", static_cast<double> (raw (static_cast<P> (index))) } }),
                          nullptr);

    if (const auto xml = tree.createXml())
        copyXmlToBinary (*xml, destData);
}

void CorvaneProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // Our own strict reader, not the framework's XML parser: a project file can carry any
    // bytes, and a general parser is too much surface for them (it can loop or overread).
    const auto entries = vesk::readStateBlock (data, static_cast<size_t> (juce::jmax (0, sizeInBytes)), kStateType);
    if (! entries)
        return;

    // The first entry of each parameter we have counts, its value clamped to the range; an
    // entry without a value keeps the current one (earlier builds wrote such entries), and a
    // parameter the block does not mention returns to its default. Every child gets a value,
    // so the tree the parameters connect to is always complete.
    std::array<std::optional<double>, vesk::kNumParameters> values;
    for (const auto& entry : *entries)
    {
        const auto info = std::find_if (vesk::kParameters.begin(), vesk::kParameters.end(),
                                        [&entry] (const auto& p) { return entry.id == p.id; });
        if (info != vesk::kParameters.end() && ! values[vesk::indexOf (info->param)])
            values[vesk::indexOf (info->param)] = entry.value.value_or (raw (info->param));
    }

    juce::ValueTree tree (kStateType);
    for (size_t i = 0; i < vesk::kNumParameters; ++i)
    {
        const auto* id = vesk::kParameters[i].id;
        const auto* param = apvts.getParameter (id);
        const auto& range = param->getNormalisableRange();
        const auto value = values[i] ? juce::jlimit<double> (range.start, range.end, *values[i])
                                     : static_cast<double> (param->convertFrom0to1 (param->getDefaultValue()));
        tree.appendChild (juce::ValueTree ("PARAM", { { "id", id }, { "value", value } }), nullptr);
    }

    stateLoads.fetch_add (1);
    apvts.replaceState (tree);
    lastPreset.store (-1);
    stateLoads.fetch_add (1);
}

