/*
 * Tests for vesk::GainReductionInfo, which reads a reduction amount through a supplied function
 * and serves it to a host through two interfaces, IGainReductionInfo and IContextInfoHandler. The
 * fixture feeds it from an atomic float that each test sets before reading, so the value the host
 * sees follows that float with no other call. The remaining tests check three things: the pointer
 * each interface query hands back for each IID, that reference counting returns a fixed count, and
 * that context calls leave the reading intact.
 */
#include "shared/GainReductionInfo.h"

#include <gtest/gtest.h>

#include <atomic>

namespace
{

using Steinberg::TUID;

// Some other interface a host might ask for.
const TUID otherIid = INLINE_UID (0x12345678, 0x9ABCDEF0, 0x0FEDCBA9, 0x87654321);

// The lambda captures this, so a Fixture must stay where it was built; the tests only ever use it
// as a local.
struct Fixture
{
    std::atomic<float> reduction { 0.0f };
    vesk::GainReductionInfo info { [this] { return reduction.load(); } };

    // Each cast selects the base subobject a correct query must return, so pointer equality checks
    // the exact face and not just the object.
    void* gainFace()    { return static_cast<Presonus::IGainReductionInfo*> (&info); }
    void* contextFace() { return static_cast<Presonus::IContextInfoHandler*> (&info); }
};

TEST (GainReductionInfo, ReportsReductionAsNegativeDbAboveTheThreshold)
{
    Fixture f;
    struct Case { float value; double reported; };
    // 6, 0.05 and 24.5 come back negated, while 0.04, zero and a negative value all give 0.0, so
    // the cutoff lies between 0.04 and 0.05.
    const Case cases[] = {
        { 6.0f,   -6.0 },
        { 0.04f,   0.0 },
        { 0.05f,  -0.05f },   // a float 0.05 lies just above 0.05
        { 0.0f,    0.0 },
        { -3.0f,   0.0 },     // never a positive report
        { 24.5f, -24.5 },
    };

    for (const auto& c : cases)
    {
        f.reduction = c.value;
        EXPECT_DOUBLE_EQ (f.info.getGainReductionValueInDb(), c.reported) << c.value;
    }

    // A null source is accepted and reads as 0.0.
    vesk::GainReductionInfo noSource { nullptr };
    EXPECT_EQ (noSource.getGainReductionValueInDb(), 0.0);
}

TEST (GainReductionInfo, EditControllerQueryHandsOutBothFacesAndNothingElse)
{
    Fixture f;
    void* obj = &f;

    EXPECT_EQ (f.info.queryIEditController (Presonus::IGainReductionInfo_iid, &obj), Steinberg::kResultOk);
    EXPECT_EQ (obj, f.gainFace());

    f.reduction = 6.0f;
    EXPECT_DOUBLE_EQ (static_cast<Presonus::IGainReductionInfo*> (obj)->getGainReductionValueInDb(), -6.0);

    EXPECT_EQ (f.info.queryIEditController (Presonus::IContextInfoHandler_iid, &obj), Steinberg::kResultOk);
    EXPECT_EQ (obj, f.contextFace());

    // obj is set to a non-null value first, so the check proves a refused query writes nullptr
    // rather than leaving the pointer alone.
    obj = &f;
    EXPECT_EQ (f.info.queryIEditController (otherIid, &obj), -1);
    EXPECT_EQ (obj, nullptr);

    // The controller query is for the extensions only; FUnknown is the wrapper's business.
    obj = &f;
    EXPECT_EQ (f.info.queryIEditController (Steinberg::FUnknown_iid, &obj), -1);
    EXPECT_EQ (obj, nullptr);
}

TEST (GainReductionInfo, InterfaceQueryMapsFUnknownToTheGainReductionFace)
{
    Fixture f;
    struct Case { const char* name; const TUID* iid; void* expected; Steinberg::tresult result; };
    const Case cases[] = {
        { "IGainReductionInfo",  &Presonus::IGainReductionInfo_iid,  f.gainFace(),    Steinberg::kResultOk },
        { "FUnknown",            &Steinberg::FUnknown_iid,           f.gainFace(),    Steinberg::kResultOk },
        { "IContextInfoHandler", &Presonus::IContextInfoHandler_iid, f.contextFace(), Steinberg::kResultOk },
        { "another interface",   &otherIid,                          nullptr,         -1 },
    };

    // Through both faces: a host holds whichever it was given.
    for (auto* face : { static_cast<Steinberg::FUnknown*> (static_cast<Presonus::IGainReductionInfo*> (&f.info)),
                        static_cast<Steinberg::FUnknown*> (static_cast<Presonus::IContextInfoHandler*> (&f.info)) })
    {
        for (const auto& c : cases)
        {
            void* obj = &f;
            EXPECT_EQ (face->queryInterface (*c.iid, &obj), c.result) << c.name;
            EXPECT_EQ (obj, c.expected) << c.name;
        }
    }
}

TEST (GainReductionInfo, ReferenceCountingIsANoOpAndContextCallsAreAccepted)
{
    Fixture f;
    auto* gain = static_cast<Presonus::IGainReductionInfo*> (&f.info);
    auto* context = static_cast<Presonus::IContextInfoHandler*> (&f.info);

    for (int i = 0; i < 3; ++i)
    {
        // addRef and release both return 1000 on every call, so repeated calls never change the
        // reported count.
        EXPECT_EQ (gain->addRef(), 1000u);
        EXPECT_EQ (context->release(), 1000u);
        EXPECT_EQ (gain->release(), 1000u);
    }

    f.reduction = 3.0f;
    context->notifyContextInfoChange();
    f.info.setIComponentHandler (nullptr);
    EXPECT_DOUBLE_EQ (gain->getGainReductionValueInDb(), -3.0);
}

} // namespace
