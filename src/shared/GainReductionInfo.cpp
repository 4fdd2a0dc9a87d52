/*
 * Exposes the PreSonus gain-reduction and context-info interfaces to VST3 hosts. Requests arrive
 * through JUCE's queryIEditController or directly through queryInterface. Both compare the IID and
 * return this object cast to the matching interface base, or null with kNoInterface. The reported
 * reduction comes from the callback given at construction.
 */
#include "shared/GainReductionInfo.h"

namespace vesk
{

namespace
{
    // Compare against the inline identifiers: the interfaces' FUID statics
    // are defined only inside the VST3 wrapper, so using them breaks the
    // other formats' links.
    bool sameIid (const Steinberg::TUID a, const Steinberg::TUID b) noexcept
    {
        return Steinberg::FUnknownPrivate::iidEqual (a, b);
    }

    template <typename Face>
    Steinberg::tresult give (Face* face, void** obj) noexcept
    {
        *obj = face;
        // No reference is added; addRef and release return a constant, so the object's lifetime is
        // unaffected.
        return Steinberg::kResultOk;
    }

    Steinberg::tresult none (void** obj) noexcept
    {
        *obj = nullptr;
        return Steinberg::kNoInterface;
    }
}

GainReductionInfo::GainReductionInfo (std::function<float()> reduction)
    : reductionDb (std::move (reduction))
{
}

GainReductionInfo::~GainReductionInfo() = default;

int32_t GainReductionInfo::queryIEditController (const Steinberg::TUID iid, void** obj)
{
    if (sameIid (iid, Presonus::IGainReductionInfo_iid))
        return give (static_cast<Presonus::IGainReductionInfo*> (this), obj);

    if (sameIid (iid, Presonus::IContextInfoHandler_iid))
        return give (static_cast<Presonus::IContextInfoHandler*> (this), obj);

    return none (obj);
}

Steinberg::tresult PLUGIN_API GainReductionInfo::queryInterface (const Steinberg::TUID iid, void** obj)
{
    // Requests for plain FUnknown get the gain-reduction base pointer.
    if (sameIid (iid, Presonus::IGainReductionInfo_iid) || sameIid (iid, Steinberg::FUnknown_iid))
        return give (static_cast<Presonus::IGainReductionInfo*> (this), obj);

    if (sameIid (iid, Presonus::IContextInfoHandler_iid))
        return give (static_cast<Presonus::IContextInfoHandler*> (this), obj);

    return none (obj);
}

double PLUGIN_API GainReductionInfo::getGainReductionValueInDb()
{
    const auto v = reductionDb ? reductionDb() : 0.0f;
    // The value is turned negative and anything at or below 0.05 dB reads as 0: a reduction of 3
    // reports -3.0, while 0.03 or a missing callback reports 0.
    return v > 0.05 ? -(double) v : 0.0;
}

} // namespace vesk
