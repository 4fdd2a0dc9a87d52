#pragma once

#include "util/RelaxedFloat.h"

#include <atomic>

namespace vesk
{

/** Where "In Your Face" writes the harmonics it adds, for whoever displays them: a ring of
    mask + 1 samples and a listener count read once per block (the ring is only written while it
    is above zero). The stage knows nothing else about the rings around it; the owner of the
    storage hands this view in with every block. */
struct HarmonicsMonitor
{
    RelaxedFloat* ring = nullptr;               // nullptr: nothing to write to
    int mask = 0;                               // ring size - 1 (a power of two)
    const std::atomic<int>* listeners = nullptr;

    bool enabled() const noexcept
    {
        return ring != nullptr && listeners != nullptr && listeners->load (std::memory_order_relaxed) > 0;
    }

    void write (int ringIndex, float sample) const noexcept
    {
        ring[static_cast<unsigned> (ringIndex & mask)] = sample;
    }
};

} // namespace vesk
