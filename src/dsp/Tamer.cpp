#include "dsp/Tamer.h"

#include "dsp/DspMath.h"
#include "dsp/FastMath.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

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

/** Envelope levels to dB in place (no state: vectorises). */
VESK_WIDE_VECTOR_CLONES void levelsToDb (float* __restrict levels, int count) noexcept
{
    for (int i = 0; i < count; ++i)
        levels[i] = fast::gainToDb (levels[i] + levelFloor);
}

/** Cut through the second-order band: a peaking cut of Q 2.5 as deep as the reduction, where the
    reduction is above 0.01 dB. Computed for every sample and selected through a bit mask: a conditional
    computation (or a ternary) keeps the loop from vectorising. */
VESK_WIDE_VECTOR_CLONES void applyCut (float* __restrict samples, const float* __restrict band,
                                       const float* __restrict reductionDb, int count) noexcept
{
    for (int i = 0; i < count; ++i)
    {
        const float r = reductionDb[i];
        const float cut = band[i] * (fast::dbToGain (-r) - 1.0f);
        const uint32_t on = 0u - static_cast<uint32_t> (r > 0.01f);
        samples[i] += fast::detail::fromBits (fast::detail::toBits (cut) & on);
    }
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
    run<1> ({ this }, { samples }, numSamples, harsh, harshhi);
}

void Tamer::processPair (Tamer& left, Tamer& right, float* leftSamples, float* rightSamples, int numSamples,
                         float harsh, float harshhi) noexcept
{
    run<2> ({ &left, &right }, { leftSamples, rightSamples }, numSamples, harsh, harshhi);
}

template <size_t numUnits>
void Tamer::run (const std::array<Tamer*, numUnits>& units, const std::array<float*, numUnits>& channels,
                 int numSamples, float harsh, float harshhi) noexcept
{
    const bool amountOn = harsh > 0.05f;
    const float threshold = 42.0f - harsh;
    const float strength = harshhi > 0.5f ? 0.875f : 0.75f;

    // Every piece of state in locals for the loops, so it stays in registers or at least off the
    // objects; the units' chains are independent, so the loops interleave them.
    struct Live
    {
        float envA, envR, grA, grR, dt, fall, riseFast, riseSlow;
        std::array<BiquadCoeffs, numBands> c;
        std::array<BiquadState, numBands> first, second;
        std::array<float, numBands> bandEnv, reduction;
        float wide, active, refDb, act, peakActivity, peakReduction;
    };
    std::array<Live, numUnits> live;
    for (size_t u = 0; u < numUnits; ++u)
    {
        const Tamer& t = *units[u];
        auto& l = live[u];
        l = Live { t.envAttack, t.envRelease, t.grAttack, t.grRelease, t.invSampleRate, t.refFall, t.refRiseFast,
                   t.refRiseSlow, { t.coeffs[0], t.coeffs[1], t.coeffs[2] },
                   { t.bands[0].first, t.bands[1].first, t.bands[2].first },
                   { t.bands[0].second, t.bands[1].second, t.bands[2].second },
                   { t.bands[0].envelope, t.bands[1].envelope, t.bands[2].envelope },
                   { t.bands[0].reductionDb, t.bands[1].reductionDb, t.bands[2].reductionDb },
                   t.wideEnvelope, t.activeTime, t.referenceDb, t.activity, 0.0f, 0.0f };
    }

    // The block runs in slices, each in four passes: the recursive filters and envelopes; the level
    // conversions, which have no state and vectorise; the recursive reference and reductions; the cuts,
    // vectorised again. Every value is computed by the same expression as in a single per-sample loop.
    constexpr int slice = 64;
    struct Scratch
    {
        float wideLevel[slice], levelDb[slice];
        float y1[numBands][slice], bandDb[numBands][slice], cutDb[numBands][slice];
    };
    std::array<Scratch, numUnits> scratch;

    for (int offset = 0; offset < numSamples; offset += slice)
    {
        const int count = std::min (slice, numSamples - offset);

        for (int i = 0; i < count; ++i)
            for (size_t u = 0; u < numUnits; ++u)
            {
                auto& l = live[u];
                auto& sc = scratch[u];
                const float x = channels[u][offset + i];
                l.wide = follow (l.wide, std::abs (x), l.envA, l.envR);
                sc.wideLevel[i] = l.wide;
                // The three bands are independent chains: written out so they overlap.
                const float a0 = l.first[0].process (l.c[0], x);
                const float a1 = l.first[1].process (l.c[1], x);
                const float a2 = l.first[2].process (l.c[2], x);
                sc.y1[0][i] = a0;
                sc.y1[1][i] = a1;
                sc.y1[2][i] = a2;
                l.bandEnv[0] = follow (l.bandEnv[0], std::abs (l.second[0].process (l.c[0], a0)), l.envA, l.envR);
                l.bandEnv[1] = follow (l.bandEnv[1], std::abs (l.second[1].process (l.c[1], a1)), l.envA, l.envR);
                l.bandEnv[2] = follow (l.bandEnv[2], std::abs (l.second[2].process (l.c[2], a2)), l.envA, l.envR);
                sc.bandDb[0][i] = l.bandEnv[0];
                sc.bandDb[1][i] = l.bandEnv[1];
                sc.bandDb[2][i] = l.bandEnv[2];
            }

        for (auto& sc : scratch)
        {
            std::copy (sc.wideLevel, sc.wideLevel + count, sc.levelDb);
            levelsToDb (sc.levelDb, count);
            for (auto& band : sc.bandDb)
                levelsToDb (band, count);
        }

        for (int i = 0; i < count; ++i)
            for (size_t u = 0; u < numUnits; ++u)
            {
                auto& l = live[u];
                auto& sc = scratch[u];
                const float w = sc.wideLevel[i];
                const float ldb = sc.levelDb[i];
                if (w > gateLevel)
                {
                    // The reference climbs quickly to the material's level and falls back over a minute.
                    const float ref = l.active > 0.0f ? l.refDb : std::max (-14.0f, ldb);
                    l.active += l.dt;
                    const float glide = ! (ldb > ref) ? l.fall : (l.active < armSeconds ? l.riseFast : l.riseSlow);
                    l.refDb = ref + (ldb - ref) * glide;
                }

                const bool gated = w > gateLevel && l.active > armSeconds;

                float sampleActivity = 0.0f;
                for (size_t k = 0; k < numBands; ++k)
                {
                    float gr = 0.0f;
                    if (gated)
                    {
                        const float bdb = sc.bandDb[k][i];
                        const float m = std::clamp (std::min (bdb - ldb + 36.0f, bdb - l.refDb + 46.0f), 0.0f, 42.0f);
                        sampleActivity = std::max (sampleActivity, m);
                        const float o = m - threshold;
                        gr = o > 2.0f ? strength * o : (o > -2.0f ? strength * (o + 2.0f) * (o + 2.0f) * 0.125f : 0.0f);
                        gr = std::min (gr, maxBandCutDb);
                        if (! amountOn)
                            gr = 0.0f;
                    }

                    const float a = gr > l.reduction[k] ? l.grA : l.grR;
                    l.reduction[k] = a * l.reduction[k] + (1.0f - a) * gr;
                    sc.cutDb[k][i] = l.reduction[k];
                    l.peakReduction = std::max (l.peakReduction, l.reduction[k]);
                }

                l.act = sampleActivity > l.act ? sampleActivity : sampleActivity * (1.0f - l.grR) + l.act * l.grR;
                l.peakActivity = std::max (l.peakActivity, l.act);
            }

        for (size_t u = 0; u < numUnits; ++u)
            for (size_t k = 0; k < numBands; ++k)
                applyCut (channels[u] + offset, scratch[u].y1[k], scratch[u].cutDb[k], count);
    }

    for (size_t u = 0; u < numUnits; ++u)
    {
        Tamer& t = *units[u];
        const auto& l = live[u];
        for (size_t k = 0; k < numBands; ++k)
        {
            t.bands[k].first = l.first[k];
            t.bands[k].second = l.second[k];
            t.bands[k].envelope = l.bandEnv[k];
            t.bands[k].reductionDb = l.reduction[k];
        }
        t.wideEnvelope = l.wide;
        t.activeTime = l.active;
        t.referenceDb = l.refDb;
        t.activity = l.act;
        t.maxActivity = l.peakActivity;
        t.maxReductionDb = l.peakReduction;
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
    if (nch == 2)
        Tamer::processPair (units[0], units[1], channels[0], channels[1], numSamples, s.harsh, s.harshhi);
    else if (nch == 1)
        units[0].process (channels[0], numSamples, s.harsh, s.harshhi);

    for (int c = 0; c < nch; ++c)
    {
        const auto& unit = units[static_cast<size_t> (c)];
        reductionDb = std::max (reductionDb, unit.blockReductionDb());
        activityValue = std::max (activityValue, unit.blockActivity());
    }
}

} // namespace vesk
