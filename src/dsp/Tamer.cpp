#include "dsp/Tamer.h"

#include "dsp/DspMath.h"
#include "dsp/FastMath.h"
#include "dsp/vector/Kernels.h"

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

/** Envelope levels to dB in place (no state: vectorises). */
VESK_WIDE_VECTOR_CLONES void levelsToDb (float* __restrict levels, int count) noexcept
{
    for (int i = 0; i < count; ++i)
        levels[i] = fast::gainToDb (levels[i] + levelFloor);
}

/** The cuts of the three bands through their second-order bands: a peaking cut of Q 2.5 as deep as
    the reduction, where the reduction is above 0.01 dB, added band after band. The inputs hold four
    lanes per sample (the three bands and the wide level). Computed for every sample and selected
    through a bit mask: a conditional computation (or a ternary) keeps the loop from vectorising. */
VESK_WIDE_VECTOR_CLONES void applyCuts (float* __restrict samples, const float (*__restrict band)[4],
                                        const float (*__restrict reductionDb)[4], int count) noexcept
{
    for (int i = 0; i < count; ++i)
    {
        float s = samples[i];
        for (int k = 0; k < 3; ++k)
        {
            const float r = reductionDb[i][k];
            const float cut = band[i][k] * (fast::dbToGain (-r) - 1.0f);
            s += vec::select (r > 0.01f, cut, 0.0f);
        }
        samples[i] = s;
    }
}

/** Per sample: each band's wanted reduction from its level against the wide level and the reference
    (0 where the gate is shut or the amount is off), and the sample's activity (the largest band
    measure, 0 where the gate is shut). Lane 3 of the targets is 0. No state, so it vectorises. */
VESK_WIDE_VECTOR_CLONES void bandTargets (const float (*__restrict levelDb)[4], const float* __restrict referenceDb,
                                          const float* __restrict gated, float (*__restrict target)[4],
                                          float* __restrict activity, int count, float threshold, float strength,
                                          bool amountOn) noexcept
{
    for (int i = 0; i < count; ++i)
    {
        const float ldb = levelDb[i][3];
        const float ref = referenceDb[i];
        const bool open = gated[i] > 0.5f;
        float sampleActivity = 0.0f;
        for (int k = 0; k < 3; ++k)
        {
            const float bdb = levelDb[i][k];
            const float m = std::clamp (std::min (bdb - ldb + 36.0f, bdb - ref + 46.0f), 0.0f, 42.0f);
            sampleActivity = std::max (sampleActivity, m);
            // 4 dB soft knee around the threshold, capped.
            const float gr = vec::softKneeReductionDb (m - threshold, strength, 4.0f, maxBandCutDb);
            target[i][k] = vec::select (open && amountOn, gr, 0.0f);
        }
        target[i][3] = 0.0f;
        activity[i] = vec::select (open, sampleActivity, 0.0f);
    }
}
} // namespace

void Tamer::prepare (double sampleRate) noexcept
{
    static constexpr double centres[numBands] { 2000.0, 3000.0, 4000.0 };
    // alpha = sin w / 5: Q 2.5 with 0 dB peak gain.
    for (int k = 0; k < numBands; ++k)
        coeffs[k] = BiquadCoeffs::bandPass (std::min (0.45 * sampleRate, centres[k]), sampleRate, 5.0);

    envAttack = onePoleCoeff (0.002f, sampleRate);
    envRelease = onePoleCoeff (0.030f, sampleRate);
    grAttack = onePoleCoeff (0.004f, sampleRate);
    grRelease = onePoleCoeff (0.080f, sampleRate);
    invSampleRate = static_cast<float> (1.0 / sampleRate);
    refFall = 1.0f - std::exp (-invSampleRate / 60.0f);
    refRiseFast = 1.0f - std::exp (-invSampleRate / 0.02f);
    refRiseSlow = 1.0f - std::exp (-invSampleRate / 0.15f);
    reset();
}

void Tamer::reset() noexcept
{
    bands.fill (Band {});
    wideEnvelope = 1.0e-6f;
    activeTime = 0.0f;
    referenceDb = 0.0f;
    activity = 0.0f;
    maxActivity = 0.0f;
    maxReductionDb = 0.0f;
}

void Tamer::process (float* samples, int numSamples, float amount, bool high) noexcept
{
    run<1> ({ this }, { samples }, numSamples, amount, high);
}

void Tamer::processPair (Tamer& left, Tamer& right, float* leftSamples, float* rightSamples, int numSamples,
                         float amount, bool high) noexcept
{
    run<2> ({ &left, &right }, { leftSamples, rightSamples }, numSamples, amount, high);
}

template <size_t numUnits>
void Tamer::run (const std::array<Tamer*, numUnits>& units, const std::array<float*, numUnits>& channels,
                 int numSamples, float amount, bool high) noexcept
{
    const bool amountOn = amount > 0.05f;
    const float threshold = 42.0f - amount;
    const float strength = high ? 0.875f : 0.75f;

    // Every piece of state in locals for the loops, so it stays in registers or at least off the
    // objects; the units' chains are independent, so the loops interleave them. The first pass runs
    // each unit's three band filters and its four envelopes (three bands and the wide level) as the
    // lanes of one vector; the wide lane's filters pass the input through (b0 = 1, the rest 0).
    using vec::Lanes4, vec::splat;
    struct Filters
    {
        vec::SectionCoeffs<Lanes4> coeffs;
        vec::BiquadSection<Lanes4> first, second;
        Lanes4 env;
        vec::FollowerCoeffs<Lanes4> follower;
    };
    struct Live
    {
        float grA, grR, dt, fall, riseFast, riseSlow;
        float active, refDb, act, peakActivity;
    };
    // The three bands' reductions as lanes (the fourth stays 0) and their peaks over the block.
    struct Reductions
    {
        Lanes4 value, peak;
        vec::FollowerCoeffs<Lanes4> follower;
    };
    std::array<Reductions, numUnits> reductions;
    std::array<Filters, numUnits> filters;
    std::array<Live, numUnits> live;
    for (size_t u = 0; u < numUnits; ++u)
    {
        const Tamer& t = *units[u];
        const auto& c = t.coeffs;
        const auto& b = t.bands;
        // The wide lane's design is the default one, which passes its input through.
        const BiquadState idle;
        filters[u] = Filters { vec::laneCoeffs (c[0], c[1], c[2], BiquadCoeffs {}),
                               vec::gather (b[0].first, b[1].first, b[2].first, idle),
                               vec::gather (b[0].second, b[1].second, b[2].second, idle),
                               vec::lanes (b[0].envelope, b[1].envelope, b[2].envelope, t.wideEnvelope),
                               vec::followerCoeffs<Lanes4> (t.envAttack, t.envRelease) };
        live[u] = Live { t.grAttack, t.grRelease, t.invSampleRate, t.refFall, t.refRiseFast, t.refRiseSlow,
                         t.activeTime, t.referenceDb, t.activity, 0.0f };
        reductions[u] = Reductions { vec::lanes (b[0].reductionDb, b[1].reductionDb, b[2].reductionDb, 0.0f),
                                     splat (0.0f), vec::followerCoeffs<Lanes4> (t.grAttack, t.grRelease) };
    }

    // The block runs in slices, each in four passes: the recursive filters and envelopes; the level
    // conversions, which have no state and vectorise; the recursive reference and reductions; the cuts,
    // vectorised again. Every value is computed by the same expression as in a single per-sample loop.
    // Lane k < 3 of a row is band k, lane 3 the wide level.
    constexpr int slice = 64;
    struct Scratch
    {
        alignas (16) float level[slice][4];
        alignas (16) float levelDb[slice][4];
        alignas (16) float y1[slice][4];
        alignas (16) float cutDb[slice][4];
        alignas (16) float referenceDb[slice];
        alignas (16) float gated[slice];
        alignas (16) float activity[slice];
    };
    std::array<Scratch, numUnits> scratch;
    constexpr size_t wideLane = 3;

    for (int offset = 0; offset < numSamples; offset += slice)
    {
        const int count = std::min (slice, numSamples - offset);

        for (int i = 0; i < count; ++i)
            for (size_t u = 0; u < numUnits; ++u)
            {
                auto& f = filters[u];
                auto& sc = scratch[u];
                const Lanes4 x = splat (channels[u][offset + i]);
                const Lanes4 a = f.first.process (f.coeffs, x);
                const Lanes4 y = f.second.process (f.coeffs, a);
                vec::store (a, sc.y1[i]);
                f.env = vec::follow (f.env, vec::absolute (y), f.follower);
                vec::store (f.env, sc.level[i]);
            }

        for (auto& sc : scratch)
        {
            std::copy (&sc.level[0][0], &sc.level[0][0] + 4 * count, &sc.levelDb[0][0]);
            levelsToDb (&sc.levelDb[0][0], 4 * count);
        }

        // The reference and the gate: one recursion per unit.
        for (int i = 0; i < count; ++i)
            for (size_t u = 0; u < numUnits; ++u)
            {
                auto& l = live[u];
                auto& sc = scratch[u];
                const float w = sc.level[i][wideLane];
                const float ldb = sc.levelDb[i][wideLane];
                if (w > gateLevel)
                {
                    // The reference climbs quickly to the material's level and falls back over a minute.
                    const float ref = l.active > 0.0f ? l.refDb : std::max (-14.0f, ldb);
                    l.active += l.dt;
                    const float glide = ! (ldb > ref) ? l.fall : (l.active < armSeconds ? l.riseFast : l.riseSlow);
                    l.refDb = ref + (ldb - ref) * glide;
                }
                sc.referenceDb[i] = l.refDb;
                sc.gated[i] = w > gateLevel && l.active > armSeconds ? 1.0f : 0.0f;
            }

        // Each band's wanted reduction and the sample's activity: no state, vectorises.
        for (auto& sc : scratch)
            bandTargets (sc.levelDb, sc.referenceDb, sc.gated, sc.cutDb, sc.activity, count, threshold, strength,
                         amountOn);

        // The reductions (the three bands as lanes) and the activity meter: one recursion per unit.
        for (int i = 0; i < count; ++i)
            for (size_t u = 0; u < numUnits; ++u)
            {
                auto& l = live[u];
                auto& r = reductions[u];
                auto& sc = scratch[u];
                r.value = vec::follow (r.value, vec::load (sc.cutDb[i]), r.follower);
                vec::store (r.value, sc.cutDb[i]);
                r.peak = vec::select (vec::greater (r.value, r.peak), r.value, r.peak);

                const float sampleActivity = sc.activity[i];
                l.act = sampleActivity > l.act ? sampleActivity : sampleActivity * (1.0f - l.grR) + l.act * l.grR;
                l.peakActivity = std::max (l.peakActivity, l.act);
            }

        for (size_t u = 0; u < numUnits; ++u)
            applyCuts (channels[u] + offset, scratch[u].y1, scratch[u].cutDb, count);
    }

    for (size_t u = 0; u < numUnits; ++u)
    {
        Tamer& t = *units[u];
        const auto& f = filters[u];
        const auto& l = live[u];
        BiquadState idle;
        vec::scatter (f.first, t.bands[0].first, t.bands[1].first, t.bands[2].first, idle);
        vec::scatter (f.second, t.bands[0].second, t.bands[1].second, t.bands[2].second, idle);
        for (size_t k = 0; k < numBands; ++k)
        {
            t.bands[k].envelope = vec::lane (f.env, k);
            t.bands[k].reductionDb = vec::lane (reductions[u].value, k);
        }
        t.wideEnvelope = vec::lane (f.env, wideLane);
        t.activeTime = l.active;
        t.referenceDb = l.refDb;
        t.activity = l.act;
        t.maxActivity = l.peakActivity;
        float peakReduction = 0.0f;
        for (size_t k = 0; k < numBands; ++k)
            peakReduction = std::max (peakReduction, vec::lane (reductions[u].peak, k));
        t.maxReductionDb = peakReduction;
    }
}

void TameStage::prepare (double sampleRate, int /*maxBlock*/)
{
    for (auto& unit : units)
        unit.prepare (sampleRate);
    rampSamples = clickFreeRampSamples (sampleRate);
    for (auto& dry : fadeDry)
        dry.assign (static_cast<size_t> (rampSamples), 0.0f);
    reset();
}

void TameStage::reset() noexcept
{
    for (auto& unit : units)
        unit.reset();
    presence.reset();
    reductionDb = 0.0f;
    activityValue = 0.0f;
}

void TameStage::runUnits (float* const* channels, int nch, int numSamples, const TameSettings& s) noexcept
{
    if (nch == 2)
        Tamer::processPair (units[0], units[1], channels[0], channels[1], numSamples, s.amount, s.high);
    else if (nch == 1)
        units[0].process (channels[0], numSamples, s.amount, s.high);
}

void TameStage::process (float* const* channels, int numChannels, int numSamples, const TameSettings& s) noexcept
{
    reductionDb = 0.0f;
    activityValue = 0.0f;
    if (numSamples <= 0)
        return;

    // Switched in after it had faded out: a clean start, never the state it stopped with.
    if (s.enabled && presence.isSet() && presence.getCurrent() <= 0.0f && ! presence.isMoving())
        for (auto& unit : units)
            unit.reset();
    presence.setTarget (s.enabled ? 1.0f : 0.0f, rampSamples);

    const int nch = std::clamp (numChannels, 0, static_cast<int> (units.size()));
    const int fadeLength = std::min (numSamples, presence.remainingSamples());
    if (fadeLength > 0)
    {
        // The fade covers the start of the block: those samples blend the stage's output with its input.
        for (int c = 0; c < nch; ++c)
            std::copy (channels[c], channels[c] + fadeLength, fadeDry[static_cast<size_t> (c)].begin());
        runUnits (channels, nch, s.enabled ? numSamples : fadeLength, s);
        for (int i = 0; i < fadeLength; ++i)
        {
            const float amount = presence.next();
            for (int c = 0; c < nch; ++c)
            {
                const float dry = fadeDry[static_cast<size_t> (c)][static_cast<size_t> (i)];
                channels[c][i] = dry + (channels[c][i] - dry) * amount;
            }
        }
    }
    else if (s.enabled)
    {
        runUnits (channels, nch, numSamples, s);
    }

    if (! s.enabled)
        return;
    for (int c = 0; c < nch; ++c)
    {
        const auto& unit = units[static_cast<size_t> (c)];
        reductionDb = std::max (reductionDb, unit.blockReductionDb());
        activityValue = std::max (activityValue, unit.blockActivity());
    }
}

} // namespace vesk
