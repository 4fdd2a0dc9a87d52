#include "dsp/Compressor.h"

#include "dsp/DspMath.h"
#include "dsp/FastMath.h"

#include <algorithm>
#include <cmath>

namespace vesk
{

void Compressor::prepare (double newSampleRate) noexcept
{
    sampleRate = newSampleRate;
    detectorLowpass = {};
    grEnvelope = grSlow = grMeterHeld = 0.0f;
    blockReductionDb = makeupInUseDb = 0.0f;
}

int Compressor::ratioIndex (float rawRatio) noexcept
{
    return std::clamp (static_cast<int> (std::lround (rawRatio)), 0, static_cast<int> (kRatios.size()) - 1);
}

float Compressor::staticReductionDb (float overshootDb, float ratio, float kneeDb) noexcept
{
    const float slope = 1.0f - 1.0f / ratio;
    float gr = 0.0f;
    if (overshootDb > kneeDb * 0.5f)
        gr = overshootDb * slope;
    else if (overshootDb > -kneeDb * 0.5f)
        gr = slope * (overshootDb + kneeDb * 0.5f) * (overshootDb + kneeDb * 0.5f) / (2.0f * kneeDb);
    return std::min (gr, kMaxReductionDb);
}

void Compressor::process (float* const* channels, int numChannels, int numSamples, const Settings& s) noexcept
{
    blockReductionDb = 0.0f;
    if (numSamples <= 0)
        return;

    const float thr = s.thr;
    const float mix = s.mix * 0.01f;
    const int index = ratioIndex (s.ratio);
    const float ratio = kRatios[static_cast<size_t> (index)];
    const float knee = kKnees[static_cast<size_t> (index)];
    const float slope = 1.0f - 1.0f / ratio;

    const float attC = onePoleCoeff (std::max (s.att * 0.001f, 0.00001f), sampleRate);
    const bool autoRelease = s.arel > 0.5f;
    const float releaseSeconds = autoRelease ? 0.09f : s.rel * 0.001f;
    const float relC = onePoleCoeff (std::max (releaseSeconds, 0.00001f), sampleRate);

    const bool compOn = isOn (s);
    const float makeupDb = s.amakeup > 0.5f ? -0.35f * thr * slope : s.makeup;
    makeupInUseDb = compOn ? makeupDb : 0.0f;
    const float mk = dbToGain (makeupDb);

    // -2 pi 100 in single precision, as the detector was always tuned with.
    const float c100 = 1.0f - std::exp (-628.3185f / static_cast<float> (sampleRate));

    // The slow envelope's rise and fall constants; double keeps them distinct from 1 at high rates.
    const double slowRise = std::exp (-1.0 / (0.5 * sampleRate));
    const double slowFall = std::exp (-1.0 / (1.2 * sampleRate));

    if (! compOn)
        grEnvelope = grSlow = 0.0f;

    const int nch = std::min (numChannels, 2);

    // Local copies keep the envelopes in registers across the buffer writes.
    float lowpass[2] = { detectorLowpass[0], detectorLowpass[1] };
    float env = grEnvelope, slow = grSlow, largest = 0.0f;

    for (int i = 0; i < numSamples; ++i)
    {
        float detector = 0.0f;
        for (int c = 0; c < nch; ++c)
        {
            const float x = channels[c][i];
            lowpass[c] += (x - lowpass[c]) * c100;
            detector = std::max (detector, std::abs (x - lowpass[c]));
        }

        float gain = 1.0f;
        if (compOn)
        {
            const float levelDb = detector > 0.0f ? std::max (fast::gainToDb (detector), -120.0f) : -120.0f;
            const float gr = staticReductionDb (levelDb - thr, ratio, knee);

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

            const float g = env >= 100.0f ? 0.0f : fast::dbToGain (-env);
            gain = g * mix * mk + (1.0f - mix);
        }

        for (int c = 0; c < nch; ++c)
            channels[c][i] *= gain;
    }

    detectorLowpass = { lowpass[0], lowpass[1] };
    grEnvelope = env;
    grSlow = slow;
    blockReductionDb = largest;
}

void Compressor::updateMeter (int numSamples) noexcept
{
    const auto fall = static_cast<float> (60.0 * numSamples / sampleRate);
    grMeterHeld = std::max (grMeterHeld - fall, blockReductionDb);
    blockReductionDb = 0.0f;
}

} // namespace vesk
