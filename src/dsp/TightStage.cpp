#include "dsp/TightStage.h"

#include "dsp/DspMath.h"
#include "dsp/FastMath.h"

#include <algorithm>
#include <cmath>

namespace vesk
{

void TightStage::prepare (double newSampleRate) noexcept
{
    sampleRate = newSampleRate;
    tightFreqDesigned = -1.0f;
    bandState[0].reset();
    bandState[1].reset();
    tightEnvelope = tightReduction = 0.0f;
    blockLevel = blockReductionDb = 0.0f;
}

float TightStage::targetReductionDb (float levelDb, float tight, float tightr) noexcept
{
    const float over = levelDb + tight;
    float r = 0.0f;
    if (over > 3.0f)
        r = 0.75f * over;
    else if (over > -3.0f)
        r = 0.75f * (over + 3.0f) * (over + 3.0f) / 12.0f;
    return std::min (r, tightr);
}

void TightStage::process (float* const* channels, int numChannels, int numSamples, const Settings& s) noexcept
{
    blockLevel = blockReductionDb = 0.0f;
    if (numSamples <= 0)
        return;

    if (s.tightf != tightFreqDesigned)
    {
        tightFreqDesigned = s.tightf;
        bandCoeffs = BiquadCoeffs::bandPass (s.tightf, sampleRate, kAlphaDivisor);
    }

    const float e5 = onePoleCoeff (0.005f, sampleRate);
    const float e80 = onePoleCoeff (0.08f, sampleRate);
    const float e3 = onePoleCoeff (0.003f, sampleRate);
    const bool tightOn = s.tightbyp < 0.5f && s.tight > 0.05f;
    const int nch = std::min (numChannels, 2);

    // Work on local copies: the compiler cannot keep members in registers across the buffer writes.
    const BiquadCoeffs coeffs = bandCoeffs;
    BiquadState state[2] = { bandState[0], bandState[1] };
    float envelope = tightEnvelope, reduction = tightReduction;
    float level = 0.0f, largestReduction = 0.0f;

    for (int i = 0; i < numSamples; ++i)
    {
        float band[2] = { 0.0f, 0.0f };
        float peak = 0.0f;
        for (int c = 0; c < nch; ++c)
        {
            // The band-pass always runs so its state is warm when the cut engages.
            band[c] = state[c].process (coeffs, channels[c][i]);
            peak = std::max (peak, std::abs (band[c]));
        }

        const float envCoeff = peak > envelope ? e5 : e80;
        envelope = envCoeff * envelope + (1.0f - envCoeff) * peak;

        const float levelDb = envelope > 0.0f ? std::max (fast::gainToDb (envelope), -120.0f) : -120.0f;
        level = std::max (level, std::clamp ((levelDb + 48.0f) / 48.0f, 0.0f, 1.0f));

        const float wanted = tightOn ? targetReductionDb (levelDb, s.tight, s.tightr) : 0.0f;
        const float redCoeff = wanted > reduction ? e3 : e80;
        reduction = redCoeff * reduction + (1.0f - redCoeff) * wanted;

        if (reduction > 0.01f)
        {
            const float k = reduction >= 100.0f ? -1.0f : fast::dbToGain (-reduction) - 1.0f;
            for (int c = 0; c < nch; ++c)
                channels[c][i] += k * band[c];
            largestReduction = std::max (largestReduction, reduction);
        }
    }

    bandState[0] = state[0];
    bandState[1] = state[1];
    tightEnvelope = envelope;
    tightReduction = reduction;
    blockLevel = level;
    blockReductionDb = largestReduction;
}

} // namespace vesk
