#pragma once

#include "dsp/ScopeBuffers.h"
#include "shared/RealSpectrum.h"

#include <cstdint>
#include <vector>

namespace vesk
{

/** The magnitude spectrum of the input ring: its newest 8192 samples, oldest first, through a
    periodic Hann window. The scope and the spectrum share both show the input, so one
    analysis serves both: the scope analyses on every tick, and the share, which asks less
    often, takes the scope's latest result while it is fresh instead of windowing and
    transforming the same signal again. Message thread only. */
class InputSpectrum
{
public:
    static constexpr int fftOrder = 13;
    static constexpr int fftSize = 1 << fftOrder;

    explicit InputSpectrum (const ScopeBuffers& scope);

    /** Analyses the ring as it stands at `writePos` (the next write position) and returns the
        magnitudes of bins 0 to fftSize / 2. */
    const float* at (int writePos) noexcept;

    /** The last analysis if it is at most `maxAgeMs` old, otherwise a new one at the ring's
        present position. */
    const float* recent (uint32_t maxAgeMs) noexcept;

    /** How many transforms have run: what sharing saves shows here. */
    int transformCount() const noexcept { return transforms; }

    /** w[n] = 0.5 - 0.5 cos (2 pi n / size): the window of a continuous stream, so a
        full-scale sine at a bin centre gains exactly size / 4. */
    static std::vector<float> periodicHann (int size);

private:
    const ScopeBuffers& scope;
    RealSpectrum transform { fftOrder };
    std::vector<float> window = periodicHann (fftSize);
    const float* magnitudes = nullptr;
    uint32_t analysedMs = 0;
    int transforms = 0;
};

} // namespace vesk
