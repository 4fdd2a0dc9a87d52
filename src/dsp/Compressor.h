#pragma once

#include "dsp/DspMath.h"
#include "dsp/vector/Kernels.h"

#include <array>

namespace vesk
{

/** Feed-forward, stereo-linked peak compressor with a soft knee, manual or program-dependent
    release, wet/dry mix and makeup. The detector sees the signal through a 100 Hz high-pass so
    low notes do not pump the whole mix. */
class Compressor
{
public:
    static constexpr std::array<float, 4> kRatios { 4.0f, 8.0f, 12.0f, 20.0f };
    static constexpr std::array<float, 4> kKnees { 4.0f, 3.0f, 2.0f, 2.0f }; // dB
    static constexpr float kMaxReductionDb = 30.0f;

    struct Settings
    {
        float thresholdDb = 0.0f; // -0.05 dB or above switches the compressor off
        bool enabled = true;      // the stage switch
        int ratioIndex = 0;       // into kRatios and kKnees
        float attackMs = 10.0f;
        float releaseMs = 150.0f; // used without auto release
        bool autoRelease = true;
        float makeupDb = 0.0f;    // used without auto makeup
        bool autoMakeup = true;
        float mixPercent = 100.0f;
    };

    /** Takes the rate (the stage sizes no memory) and starts clean, as reset() leaves it. */
    void prepare (double newSampleRate, int maxBlock) noexcept;
    /** Clears the detector, the envelopes, the makeup, mix and on/off ramps and the meters. */
    void reset() noexcept;
    void process (float* const* channels, int numChannels, int numSamples, const Settings& s) noexcept;

    /** After each processed block: the held meter falls 60 dB/s and is pushed up by the block's peak reduction. */
    void updateMeter (int numSamples) noexcept;
    /** While the global bypass is on the meter reads 0. */
    void resetMeter() noexcept { grMeterHeld = 0.0f; blockReductionDb = 0.0f; }

    /** The static curve's slope above the knee for a ratio: 1 - 1/ratio. */
    static float curveSlope (float ratio) noexcept { return 1.0f - 1.0f / ratio; }
    /** Static gain computer: reduction in dB for an overshoot over the threshold (dB). The stage's
        vectorised gain computer runs the same kernel for every sample. */
    static float staticReductionDb (float overshootDb, float ratio, float kneeDb) noexcept
    {
        return vec::softKneeReductionDb (overshootDb, curveSlope (ratio), kneeDb, kMaxReductionDb);
    }
    /** The "ratio" choice's raw value as an index into kRatios, clamped to the table. */
    static int ratioIndex (float rawRatio) noexcept;
    static bool isOn (const Settings& s) noexcept { return s.enabled && s.thresholdDb < -0.05f; }

    float getMeterDb() const noexcept { return grMeterHeld; }
    /** Makeup in use in dB; 0 while the compressor is off. */
    float getMakeupDb() const noexcept { return makeupInUseDb; }
    float getBlockReductionDb() const noexcept { return blockReductionDb; }
    float getEnvelopeDb() const noexcept { return grEnvelope; }
    float getSlowEnvelopeDb() const noexcept { return grSlow; }

private:
    /** Applies the gain while makeup, mix or the on/off switch is still moving: the same gain,
        faded from unity by the switch's amount. */
    void applyRampedGain (float* const* channels, int nch, int offset, const float* reductionDb, int count) noexcept;

    double sampleRate = 44100.0;
    int rampSamples = 1;
    // Makeup (linear), mix (0..1) and how much of the compressor is in the signal (0 off, 1 on):
    // each ramps instead of jumping when a setting changes between blocks.
    Ramp makeupRamp, mixRamp, onRamp;
    std::array<float, 2> detectorLowpass {};
    float grEnvelope = 0.0f, grSlow = 0.0f, grMeterHeld = 0.0f;
    float blockReductionDb = 0.0f, makeupInUseDb = 0.0f;
};

} // namespace vesk
