#include "dsp/Tamer.h"

#include "dsp/DspMath.h"
#include "dsp/FastMath.h"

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

    // Every piece of state in locals for the loops, so it stays in registers.
    const float envA = envAttack, envR = envRelease, grA = grAttack, grR = grRelease, dt = invSampleRate;
    const float fall = refFall, riseFast = refRiseFast, riseSlow = refRiseSlow;
    const BiquadCoeffs c0 = coeffs[0], c1 = coeffs[1], c2 = coeffs[2];
    std::array<BiquadState, numBands> first { bands[0].first, bands[1].first, bands[2].first };
    std::array<BiquadState, numBands> second { bands[0].second, bands[1].second, bands[2].second };
    std::array<float, numBands> bandEnv { bands[0].envelope, bands[1].envelope, bands[2].envelope };
    std::array<float, numBands> reduction { bands[0].reductionDb, bands[1].reductionDb, bands[2].reductionDb };
    float wide = wideEnvelope, active = activeTime, refDb = referenceDb, act = activity;
    float peakActivity = 0.0f, peakReduction = 0.0f;

    // The block runs in slices, each in four passes: the recursive filters and envelopes; the level
    // conversions, which have no state and vectorise; the recursive reference and reductions; the cuts,
    // vectorised again. Every value is computed by the same expression as in a single per-sample loop.
    constexpr int slice = 64;
    float wideLevel[slice], levelDb[slice];
    float y1[numBands][slice], bandDb[numBands][slice], cutDb[numBands][slice];

    for (int offset = 0; offset < numSamples; offset += slice)
    {
        float* block = samples + offset;
        const int count = std::min (slice, numSamples - offset);

        for (int i = 0; i < count; ++i)
        {
            const float x = block[i];
            wide = follow (wide, std::abs (x), envA, envR);
            wideLevel[i] = wide;
            // The three bands are independent chains: written out so they overlap.
            const float a0 = first[0].process (c0, x), a1 = first[1].process (c1, x), a2 = first[2].process (c2, x);
            y1[0][i] = a0;
            y1[1][i] = a1;
            y1[2][i] = a2;
            bandEnv[0] = follow (bandEnv[0], std::abs (second[0].process (c0, a0)), envA, envR);
            bandEnv[1] = follow (bandEnv[1], std::abs (second[1].process (c1, a1)), envA, envR);
            bandEnv[2] = follow (bandEnv[2], std::abs (second[2].process (c2, a2)), envA, envR);
            bandDb[0][i] = bandEnv[0];
            bandDb[1][i] = bandEnv[1];
            bandDb[2][i] = bandEnv[2];
        }

        for (int i = 0; i < count; ++i)
            levelDb[i] = fast::gainToDb (wideLevel[i] + levelFloor);
        for (auto& band : bandDb)
            for (int i = 0; i < count; ++i)
                band[i] = fast::gainToDb (band[i] + levelFloor);

        for (int i = 0; i < count; ++i)
        {
            const float w = wideLevel[i];
            const float ldb = levelDb[i];
            if (w > gateLevel)
            {
                // The reference climbs quickly to the material's level and falls back over a minute.
                const float ref = active > 0.0f ? refDb : std::max (-14.0f, ldb);
                active += dt;
                const float glide = ! (ldb > ref) ? fall : (active < armSeconds ? riseFast : riseSlow);
                refDb = ref + (ldb - ref) * glide;
            }

            const bool gated = w > gateLevel && active > armSeconds;

            float sampleActivity = 0.0f;
            for (size_t k = 0; k < numBands; ++k)
            {
                float gr = 0.0f;
                if (gated)
                {
                    const float bdb = bandDb[k][i];
                    const float m = std::clamp (std::min (bdb - ldb + 36.0f, bdb - refDb + 46.0f), 0.0f, 42.0f);
                    sampleActivity = std::max (sampleActivity, m);
                    const float o = m - threshold;
                    gr = o > 2.0f ? strength * o : (o > -2.0f ? strength * (o + 2.0f) * (o + 2.0f) * 0.125f : 0.0f);
                    gr = std::min (gr, maxBandCutDb);
                    if (! amountOn)
                        gr = 0.0f;
                }

                const float a = gr > reduction[k] ? grA : grR;
                reduction[k] = a * reduction[k] + (1.0f - a) * gr;
                cutDb[k][i] = reduction[k];
                peakReduction = std::max (peakReduction, reduction[k]);
            }

            act = sampleActivity > act ? sampleActivity : sampleActivity * (1.0f - grR) + act * grR;
            peakActivity = std::max (peakActivity, act);
        }

        // Cut through the second-order band: a peaking cut of Q 2.5 as deep as the reduction.
        for (size_t k = 0; k < numBands; ++k)
            for (int i = 0; i < count; ++i)
            {
                const float r = cutDb[k][i];
                block[i] += r > 0.01f ? y1[k][i] * (fast::dbToGain (-r) - 1.0f) : 0.0f;
            }
    }

    for (size_t k = 0; k < numBands; ++k)
    {
        bands[k].first = first[k];
        bands[k].second = second[k];
        bands[k].envelope = bandEnv[k];
        bands[k].reductionDb = reduction[k];
    }
    wideEnvelope = wide;
    activeTime = active;
    referenceDb = refDb;
    activity = act;
    maxActivity = peakActivity;
    maxReductionDb = peakReduction;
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
