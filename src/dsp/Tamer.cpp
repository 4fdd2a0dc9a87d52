#include "dsp/Tamer.h"

#include "dsp/DspMath.h"

#include <algorithm>
#include <cmath>

namespace vesk
{

namespace
{
constexpr float levelFloor = 1.0e-9f;
constexpr float gateLevel = 0.001f;
constexpr float armSeconds = 0.3f;
constexpr float maxBandCutDb = 18.0f;

inline float follow (float envelope, float input, float attack, float release) noexcept
{
    const float a = input > envelope ? attack : release;
    return a * envelope + (1.0f - a) * input;
}
} // namespace

void Tamer::prepare (double sampleRate) noexcept
{
    static constexpr double centres[numBands] { 2000.0, 3000.0, 4000.0 };
    for (int k = 0; k < numBands; ++k)
    {
        // alpha = sin w / 5: Q 2.5 with 0 dB peak gain.
        coeffs[k] = BiquadCoeffs::bandPass (std::min (0.45 * sampleRate, centres[k]), sampleRate, 5.0);
        bands[static_cast<size_t> (k)] = Band {};
    }

    envAttack = onePoleCoeff (0.002f, sampleRate);
    envRelease = onePoleCoeff (0.030f, sampleRate);
    grAttack = onePoleCoeff (0.004f, sampleRate);
    grRelease = onePoleCoeff (0.080f, sampleRate);
    invSampleRate = static_cast<float> (1.0 / sampleRate);
    refFall = 1.0f - std::exp (-invSampleRate / 60.0f);
    refRiseFast = 1.0f - std::exp (-invSampleRate / 0.02f);
    refRiseSlow = 1.0f - std::exp (-invSampleRate / 0.15f);

    wideEnvelope = 1.0e-6f;
    activeTime = 0.0f;
    referenceDb = 0.0f;
    activity = 0.0f;
    maxActivity = 0.0f;
    maxReductionDb = 0.0f;
}

void Tamer::process (float* samples, int numSamples, float harsh, float harshhi) noexcept
{
    const bool amountOn = harsh > 0.05f;
    const float threshold = 42.0f - harsh;
    const float strength = harshhi > 0.5f ? 0.875f : 0.75f;

    maxActivity = 0.0f;
    maxReductionDb = 0.0f;

    for (int i = 0; i < numSamples; ++i)
    {
        const float x = samples[i];
        wideEnvelope = follow (wideEnvelope, std::abs (x), envAttack, envRelease);
        const float levelDb = 20.0f * std::log10 (wideEnvelope + levelFloor);

        if (wideEnvelope > gateLevel)
        {
            // The reference climbs quickly to the material's level and falls back over a minute.
            const float ref = activeTime > 0.0f ? referenceDb : std::max (-14.0f, levelDb);
            activeTime += invSampleRate;
            const float glide = ! (levelDb > ref) ? refFall : (activeTime < armSeconds ? refRiseFast : refRiseSlow);
            referenceDb = ref + (levelDb - ref) * glide;
        }

        const bool gated = wideEnvelope > gateLevel && activeTime > armSeconds;

        float act = 0.0f;
        float out = x;
        for (int k = 0; k < numBands; ++k)
        {
            auto& band = bands[static_cast<size_t> (k)];
            const float y1 = band.first.process (coeffs[k], x);
            const float y2 = band.second.process (coeffs[k], y1);
            band.envelope = follow (band.envelope, std::abs (y2), envAttack, envRelease);

            float gr = 0.0f;
            if (gated)
            {
                const float bandDb = 20.0f * std::log10 (band.envelope + levelFloor);
                const float m = std::clamp (std::min (bandDb - levelDb + 36.0f, bandDb - referenceDb + 46.0f), 0.0f, 42.0f);
                act = std::max (act, m);
                const float o = m - threshold;
                gr = o > 2.0f ? strength * o : (o > -2.0f ? strength * (o + 2.0f) * (o + 2.0f) * 0.125f : 0.0f);
                gr = std::min (gr, maxBandCutDb);
                if (! amountOn)
                    gr = 0.0f;
            }

            const float a = gr > band.reductionDb ? grAttack : grRelease;
            band.reductionDb = a * band.reductionDb + (1.0f - a) * gr;

            // Cut through the second-order band: a peaking cut of Q 2.5 as deep as the reduction.
            if (band.reductionDb > 0.01f)
                out += y1 * (std::pow (10.0f, -band.reductionDb / 20.0f) - 1.0f);

            maxReductionDb = std::max (maxReductionDb, band.reductionDb);
        }

        activity = act > activity ? act : act * (1.0f - grRelease) + activity * grRelease;
        maxActivity = std::max (maxActivity, activity);
        samples[i] = out;
    }
}

void TameStage::prepare (double sampleRate) noexcept
{
    for (auto& unit : units)
        unit.prepare (sampleRate);
    reductionDb = 0.0f;
    activityValue = 0.0f;
}

void TameStage::process (float* const* channels, int numChannels, int numSamples, const TameSettings& s) noexcept
{
    reductionDb = 0.0f;
    activityValue = 0.0f;
    if (! (s.harshbyp < 0.5f))
        return;

    const int nch = std::clamp (numChannels, 0, static_cast<int> (units.size()));
    for (int c = 0; c < nch; ++c)
    {
        auto& unit = units[static_cast<size_t> (c)];
        unit.process (channels[c], numSamples, s.harsh, s.harshhi);
        reductionDb = std::max (reductionDb, unit.blockReductionDb());
        activityValue = std::max (activityValue, unit.blockActivity());
    }
}

} // namespace vesk
