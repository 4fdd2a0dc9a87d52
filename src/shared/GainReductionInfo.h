#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wnon-virtual-dtor", "-Wshadow", "-Wconversion", "-Wunused-parameter",
                                     "-Wextra", "-Wdeprecated")
#include <juce_audio_processors/format_types/pslextensions/ipslgainreduction.h>
#include <juce_audio_processors/format_types/pslextensions/ipslcontextinfo.h>
JUCE_END_IGNORE_WARNINGS_GCC_LIKE

#include <functional>

namespace vesk
{

/** Reports the compressor's gain reduction to hosts that ask through the
    PreSonus extensions of the VST3 edit controller.

    JUCE 7.0.5's VST3 wrapper looks the extensions up with a dynamic_cast on
    the processor itself, so the processor derives from
    juce::VST3ClientExtensions and forwards queryIEditController and
    setIComponentHandler to its member of this type. The object counts no
    references: it lives exactly as long as its processor. (The COM-style
    interfaces have no virtual destructors by design; nobody deletes through them.) */
JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wnon-virtual-dtor")
class GainReductionInfo : public juce::VST3ClientExtensions,
                          public Presonus::IGainReductionInfo,
                          public Presonus::IContextInfoHandler
{
public:
    /** `reductionDb` returns the current reduction as a positive dB value
        (0 while bypassed); it is called from host threads, so it must only
        read atomics. */
    explicit GainReductionInfo (std::function<float()> reductionDb);
    ~GainReductionInfo() override;

    // juce::VST3ClientExtensions
    int32_t queryIEditController (const Steinberg::TUID iid, void** obj) override;
    void setIComponentHandler (Steinberg::FUnknown*) override {}

    // Steinberg::FUnknown
    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID iid, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override   { return 1000; }
    Steinberg::uint32 PLUGIN_API release() override  { return 1000; }

    // Presonus::IGainReductionInfo
    double PLUGIN_API getGainReductionValueInDb() override;

    // Presonus::IContextInfoHandler
    void PLUGIN_API notifyContextInfoChange() override {}

private:
    std::function<float()> reductionDb;

    JUCE_DECLARE_NON_COPYABLE (GainReductionInfo)
};
JUCE_END_IGNORE_WARNINGS_GCC_LIKE

} // namespace vesk
