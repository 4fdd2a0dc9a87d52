#pragma once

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

    std::array<float, size> input {};
    std::array<float, size> output {};
    std::array<float, size> face {};
    std::atomic<int> writePos { 0 };  // ring index of the next write
    std::atomic<int> viewers { 0 };   // open scope views; > 0 enables the harmonics ring
};

} // namespace vesk
