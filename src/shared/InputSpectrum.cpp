/*
 * Windows the newest fftSize samples of the scope's input ring and keeps their magnitude spectrum
 * with the time it was taken, so a caller within its age limit reuses that result instead of
 * transforming again.
 */
#include "shared/InputSpectrum.h"

#include "shared/SharedTables.h"

#include <cmath>

namespace vesk
{

InputSpectrum::InputSpectrum (const ScopeBuffers& scopeToRead) : scope (scopeToRead) {}

std::vector<float> InputSpectrum::periodicHann (int size)
{
    std::vector<float> w (static_cast<size_t> (size));
    for (int n = 0; n < size; ++n)
        w[static_cast<size_t> (n)] = static_cast<float> (0.5 - 0.5 * std::cos (juce::MathConstants<double>::twoPi * n / size));
    return w;
}

const float* InputSpectrum::at (int writePos) noexcept
{
    // The audio thread keeps writing while we copy; a torn sample or two only blurs one
    // analysis.
    auto* samples = transform.samples();
    for (int n = 0; n < fftSize; ++n)
        samples[n] = static_cast<float> (scope.input[static_cast<size_t> ((writePos + n) & ScopeBuffers::mask)])
                     * window[static_cast<size_t> (n)];

    magnitudes = transform.transform();
    analysedMs = nowMs();
    ++transforms;
    return magnitudes;
}

const float* InputSpectrum::recent (uint32_t maxAgeMs) noexcept
{
    // The first call always analyses because no magnitudes exist yet.
    if (magnitudes != nullptr && nowMs() - analysedMs <= maxAgeMs)
        return magnitudes;
    return at (scope.writePos.load (std::memory_order_acquire));
}

} // namespace vesk
