#include "dsp/TightStage.h"

#include "dsp/DspMath.h"
#include "dsp/FastMath.h"
#include "dsp/vector/Kernels.h"

#include <algorithm>
#include <cmath>

namespace vesk
{

namespace
{
/** The detector level in dB, the meter value and the gain computer's wanted reduction for a slice of
    envelope values. No state: vectorises. */
VESK_WIDE_VECTOR_CLONES void tightLevelsAndTargets (const float* __restrict env, float* __restrict meter,
                                                    float* __restrict wanted, int count, bool tightOn,
                                                    float amount, float rangeDb) noexcept
{
    for (int i = 0; i < count; ++i)
    {
        const float levelDb = vec::detectorLevelDb (env[i]);
        meter[i] = std::clamp ((levelDb + 48.0f) / 48.0f, 0.0f, 1.0f);
        wanted[i] = vec::select (tightOn, TightStage::targetReductionDb (levelDb, amount, rangeDb), 0.0f);
    }
}

/** Subtracts the part of the band the reduction asks for, where the reduction is above 0.01 dB.
    Computed for every sample and selected, so the loop vectorises. */
VESK_WIDE_VECTOR_CLONES void tightCut (float* __restrict samples, const float* __restrict band,
                                       const float* __restrict reduction, int count) noexcept
{
    for (int i = 0; i < count; ++i)
    {
        const float r = reduction[i];
        const float k = vec::reductionGain (r) - 1.0f;
        samples[i] = vec::select (r > 0.01f, samples[i] + k * band[i], samples[i]);
    }
}
} // namespace

void TightStage::prepare (double newSampleRate, int /*maxBlock*/) noexcept
{
    sampleRate = newSampleRate;
    reset();
}

void TightStage::reset() noexcept
{
    tightFreqDesigned = -1.0f;
    bandState[0].reset();
    bandState[1].reset();
    tightEnvelope = tightReduction = 0.0f;
    blockLevel = blockReductionDb = 0.0f;
}

void TightStage::process (float* const* channels, int numChannels, int numSamples, const Settings& s) noexcept
{
    blockLevel = blockReductionDb = 0.0f;
    if (numSamples <= 0)
        return;

    if (s.bandHz != tightFreqDesigned)
    {
        tightFreqDesigned = s.bandHz;
        bandCoeffs = BiquadCoeffs::bandPass (s.bandHz, sampleRate, kAlphaDivisor);
    }

    const float e5 = onePoleCoeff (0.005f, sampleRate);
    const float e80 = onePoleCoeff (0.08f, sampleRate);
    const float e3 = onePoleCoeff (0.003f, sampleRate);
    const bool tightOn = isOn (s);
    const int nch = std::min (numChannels, 2);

    // Work on local copies: the compiler cannot keep members in registers across the buffer writes.
    const BiquadCoeffs coeffs = bandCoeffs;
    BiquadState state[2] = { bandState[0], bandState[1] };
    float envelope = tightEnvelope, reduction = tightReduction;
    float level = 0.0f, largestReduction = 0.0f;

    // Slices in four passes: the band-pass and envelope recursions; the level and gain computer, which
    // have no state and vectorise; the reduction recursion; the cut, vectorised again. Every value comes
    // from the same expression as in one per-sample loop.
    constexpr int slice = 64;
    alignas (16) float band[2][slice];
    alignas (16) float env[slice], meter[slice], wanted[slice], red[slice];

    for (int offset = 0; offset < numSamples; offset += slice)
    {
        const int count = std::min (slice, numSamples - offset);

        for (int i = 0; i < count; ++i)
        {
            float peak = 0.0f;
            for (int c = 0; c < nch; ++c)
            {
                // The band-pass always runs so its state is warm when the cut engages.
                const float b = state[c].process (coeffs, channels[c][offset + i]);
                band[c][i] = b;
                peak = std::max (peak, std::abs (b));
            }

            const float envCoeff = peak > envelope ? e5 : e80;
            envelope = envCoeff * envelope + (1.0f - envCoeff) * peak;
            env[i] = envelope;
        }

        tightLevelsAndTargets (env, meter, wanted, count, tightOn, s.amount, s.rangeDb);

        for (int i = 0; i < count; ++i)
        {
            level = std::max (level, meter[i]);
            const float redCoeff = wanted[i] > reduction ? e3 : e80;
            reduction = redCoeff * reduction + (1.0f - redCoeff) * wanted[i];
            red[i] = reduction;
            largestReduction = std::max (largestReduction, reduction > 0.01f ? reduction : 0.0f);
        }

        for (int c = 0; c < nch; ++c)
            tightCut (channels[c] + offset, band[c], red, count);
    }

    bandState[0] = state[0];
    bandState[1] = state[1];
    tightEnvelope = envelope;
    tightReduction = reduction;
    blockLevel = level;
    blockReductionDb = largestReduction;
}

} // namespace vesk
