#pragma once

#include "dsp/HarmonicsMonitor.h"
#include "util/RelaxedFloat.h"

#include <array>
#include <atomic>

namespace vesk
{

/** Analysis rings written by the audio thread without a lock and read by the
    views and the spectrum share, which tolerate torn reads. */
struct ScopeBuffers
{
    static constexpr int size = 8192;
    static constexpr int mask = size - 1;

    using Ring = std::array<RelaxedFloat, size>;

    Ring input {};
    Ring output {};
    Ring face {};
    std::atomic<int> writePos { 0 };  // ring index of the next write
    std::atomic<int> viewers { 0 };   // open scope views; > 0 enables the harmonics ring

    /** The harmonics ring as the saturation stage sees it. */
    HarmonicsMonitor harmonicsMonitor() noexcept { return { face.data(), mask, &viewers }; }
};

} // namespace vesk
