// libFuzzer target: arbitrary bytes as a saved state. Whatever arrives, loading must return
// (no hang), stay inside the block (AddressSanitizer), avoid undefined behaviour (UBSan) and
// leave every parameter finite and inside its range.
#include "shell/Processor.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>

namespace
{

CorvaneProcessor& processor()
{
    // One instance for the whole run, as a host keeps one while a project loads state after state.
    static juce::ScopedJuceInitialiser_GUI juceInit;
    static const auto instance = std::make_unique<CorvaneProcessor>();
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
    auto& proc = processor();
    if (size > static_cast<std::size_t> (std::numeric_limits<int>::max()))
        return 0;
    proc.setStateInformation (data, static_cast<int> (size));
    requireFiniteAndInRange (proc);
    return 0;
}
