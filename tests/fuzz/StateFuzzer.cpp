// libFuzzer target: arbitrary bytes as a saved state. Whatever arrives, loading must return
// (no hang), stay inside the block (AddressSanitizer), avoid undefined behaviour (UBSan) and
// leave every parameter finite and inside its range; and what the instance holds then, saved,
// must reopen in another instance with the same values and save to the same bytes.
#include "shell/Processor.h"
#include "../support/StateRoundTrip.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>

namespace
{

struct Harness
{
    juce::ScopedJuceInitialiser_GUI juceInit;
    // One instance for the run, as a host loads state after state into one, and a second that
    // reopens what the first saves, after whatever it reopened before.
    CorvaneProcessor processor, reopened;
};

Harness& harness()
{
    // Never destroyed: JUCE's shutdown list is a function-local static of its own that is already
    // gone when static destructors would shut JUCE down at exit. Still reachable, so no leak report.
    static Harness* const instance = std::make_unique<Harness>().release();
    return *instance;
}

void requireFiniteAndInRange (CorvaneProcessor& proc)
{
    for (auto* p : proc.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p);
        const auto& id = ranged->getParameterID();
        const float v = proc.apvts.getRawParameterValue (id)->load();
        const auto& range = ranged->getNormalisableRange();
        if (! std::isfinite (v) || v < range.start || v > range.end)
        {
            std::fprintf (stderr, "parameter %s left at %g after a load\n", id.toRawUTF8(), static_cast<double> (v));
            std::abort();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    auto& proc = harness().processor;
    auto& reopened = harness().reopened;
    if (size > static_cast<std::size_t> (std::numeric_limits<int>::max()))
        return 0;
    proc.setStateInformation (data, static_cast<int> (size));
    requireFiniteAndInRange (proc);
    if (const auto mismatch = corvane::test::reopenMismatch (proc, reopened); ! mismatch.empty())
    {
        std::fprintf (stderr, "saved and reopened: %s\n", mismatch.c_str());
        std::abort();
    }
    return 0;
}
