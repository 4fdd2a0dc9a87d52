#include "dsp/Compressor.h"

#include "dsp/DspMath.h"
#include "dsp/FastMath.h"
#include "dsp/vector/Kernels.h"

#include <algorithm>
#include <cmath>

namespace vesk
{

namespace
{
/** Detector levels to the static curve's reduction in dB, in place. No state: vectorises. */
VESK_WIDE_VECTOR_CLONES void staticCurve (float* __restrict levels, int count, float thr, float ratio,
                                          float knee) noexcept
{
    for (int i = 0; i < count; ++i)
        levels[i] = Compressor::staticReductionDb (vec::detectorLevelDb (levels[i]) - thr, ratio, knee);
}

/** The reduction envelope in dB to the gain, mixed with the dry part, applied in place. */
VESK_WIDE_VECTOR_CLONES void applyGain (float* __restrict samples, const float* __restrict reductionDb, int count,
                                        float mix, float mk) noexcept
{
    for (int i = 0; i < count; ++i)
        samples[i] *= vec::reductionGain (reductionDb[i]) * mix * mk + (1.0f - mix);
}
} // namespace

void Compressor::prepare (double newSampleRate, int /*maxBlock*/) noexcept
{
    sampleRate = newSampleRate;
    rampSamples = clickFreeRampSamples (newSampleRate);
    reset();
}

void Compressor::reset() noexcept
{
    makeupRamp.reset();
    mixRamp.reset();
    onRamp.reset();
    detectorLowpass = {};
    grEnvelope = grSlow = grMeterHeld = 0.0f;
    blockReductionDb = makeupInUseDb = 0.0f;
}

namespace
{
int clampedRatioIndex (int index) noexcept
{
    return std::clamp (index, 0, static_cast<int> (Compressor::kRatios.size()) - 1);
}
} // namespace

int Compressor::ratioIndex (float rawRatio) noexcept
{
    return clampedRatioIndex (static_cast<int> (std::lround (rawRatio)));
}

void Compressor::process (float* const* channels, int numChannels, int numSamples, const Settings& s) noexcept
{
    blockReductionDb = 0.0f;
    if (numSamples <= 0)
        return;

    const float thr = s.thresholdDb;
    const float mix = s.mixPercent * 0.01f;
    const auto index = static_cast<size_t> (clampedRatioIndex (s.ratioIndex));
    const float ratio = kRatios[index];
    const float knee = kKnees[index];
    const float slope = curveSlope (ratio);

    const float attC = onePoleCoeff (std::max (s.attackMs * 0.001f, 0.00001f), sampleRate);
    const bool autoRelease = s.autoRelease;
    const float releaseSeconds = autoRelease ? 0.09f : s.releaseMs * 0.001f;
    const float relC = onePoleCoeff (std::max (releaseSeconds, 0.00001f), sampleRate);

    const bool compOn = isOn (s);
    const float makeupDb = s.autoMakeup ? -0.35f * thr * slope : s.makeupDb;
    makeupInUseDb = compOn ? makeupDb : 0.0f;
    const float mk = dbToGain (makeupDb);

    // -2 pi 100 in single precision, as the detector was always tuned with.
    const float c100 = 1.0f - std::exp (-628.3185f / static_cast<float> (sampleRate));

    // The slow envelope's rise and fall constants; double keeps them distinct from 1 at high rates.
    const double slowRise = std::exp (-1.0 / (0.5 * sampleRate));
    const double slowFall = std::exp (-1.0 / (1.2 * sampleRate));

    makeupRamp.setTarget (mk, rampSamples);
    mixRamp.setTarget (mix, rampSamples);
    onRamp.setTarget (compOn ? 1.0f : 0.0f, rampSamples);

    // Switched off, the compressor keeps working until it has faded out.
    const bool running = compOn || onRamp.isMoving();
    if (! running)
        grEnvelope = grSlow = 0.0f;

    const int nch = std::min (numChannels, 2);

    // Local copies keep the envelopes in registers across the buffer writes.
    float lowpass[2] = { detectorLowpass[0], detectorLowpass[1] };
    float env = grEnvelope, slow = grSlow, largest = 0.0f;

    // Slices in four passes: the detector's low-pass recursion; the level and static curve, which have
    // no state and vectorise; the envelope recursions; the gain, vectorised again. Every value comes
    // from the same expression as in one per-sample loop.
    constexpr int slice = 64;
    alignas (16) float detector[slice], reduction[slice];

    for (int offset = 0; offset < numSamples; offset += slice)
    {
        const int count = std::min (slice, numSamples - offset);

        for (int i = 0; i < count; ++i)
        {
            float d = 0.0f;
            for (int c = 0; c < nch; ++c)
            {
                const float x = channels[c][offset + i];
                lowpass[c] += (x - lowpass[c]) * c100;
                d = std::max (d, std::abs (x - lowpass[c]));
            }
            detector[i] = d;
        }

        // Off (and faded out), the gain is 1: the samples stay as they are and the envelopes rest at 0.
        if (! compOn && ! onRamp.isMoving())
            continue;

        staticCurve (detector, count, thr, ratio, knee);

        for (int i = 0; i < count; ++i)
        {
            const float gr = detector[i];
            if (autoRelease)
            {
                if (gr > env)
                {
                    env = attC * env + (1.0f - attC) * gr;
                }
                else
                {
                    // Release quickly towards 60 % of the slow envelope, never below it: short peaks
                    // recover fast while sustained compression lets go slowly.
                    const float floor = std::min (0.6f * slow, env);
                    env = floor + (env - floor) * relC;
                }
                env = std::max (env, 0.0f);

                const double cs = env > slow ? slowRise : slowFall;
                slow = static_cast<float> (cs * slow + (1.0 - cs) * env);
            }
            else
            {
                const float cm = env < gr ? attC : relC;
                env = cm * env + (1.0f - cm) * gr;
                slow = env;
            }

            largest = std::max (largest, env);
            reduction[i] = env;
        }

        if (makeupRamp.isMoving() || mixRamp.isMoving() || onRamp.isMoving())
            applyRampedGain (channels, nch, offset, reduction, count);
        else
            for (int c = 0; c < nch; ++c)
                applyGain (channels[c] + offset, reduction, count, mix, mk);
    }

    if (! compOn && ! onRamp.isMoving())
        env = slow = 0.0f;

    detectorLowpass = { lowpass[0], lowpass[1] };
    grEnvelope = env;
    grSlow = slow;
    blockReductionDb = compOn ? largest : 0.0f;
}

void Compressor::applyRampedGain (float* const* channels, int nch, int offset, const float* reductionDb,
                                  int count) noexcept
{
    for (int i = 0; i < count; ++i)
    {
        const float g = vec::reductionGain (reductionDb[i]);
        const float mk = makeupRamp.next(), mix = mixRamp.next(), on = onRamp.next();
        const float gain = on * (g * mix * mk + (1.0f - mix)) + (1.0f - on);
        for (int c = 0; c < nch; ++c)
            channels[c][offset + i] *= gain;
    }
}

void Compressor::updateMeter (int numSamples) noexcept
{
    const auto fall = static_cast<float> (60.0 * numSamples / sampleRate);
    grMeterHeld = std::max (grMeterHeld - fall, blockReductionDb);
    blockReductionDb = 0.0f;
}

} // namespace vesk
