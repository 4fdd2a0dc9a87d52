#pragma once

#include "dsp/Biquad.h"
#include "dsp/vector/Kernels.h"

namespace vesk
{

/** "Tight": a dynamic cut of one low band. A band-pass isolates the band, a peak envelope drives a
    soft-knee 4:1 gain computer, and the smoothed reduction is applied by subtracting part of the
    band from the signal. One decision per sample for both channels. */
class TightStage
{
public:
    struct Settings
    {
        float amount = 0.0f;    // "tight": the threshold is -amount dB
        bool enabled = true;    // the stage switch
        float bandHz = 160.0f;  // band centre
        float rangeDb = 6.0f;   // largest cut
    };

    /** The cut can engage: the stage is enabled and its amount above 0.05. */
    static bool isOn (const Settings& s) noexcept { return s.enabled && s.amount > 0.05f; }

    /** Takes the rate (the stage sizes no memory) and starts clean, as reset() leaves it. */
    void prepare (double newSampleRate, int maxBlock) noexcept;
    /** Clears the band-pass, the envelope, the reduction and the block meters. */
    void reset() noexcept;
    void process (float* const* channels, int numChannels, int numSamples, const Settings& s) noexcept;

    /** Wanted reduction in dB for a detector level (dB) and amount: 6 dB soft knee, 4:1, capped at rangeDb.
        The stage's vectorised gain computer runs this for every sample. */
    static float targetReductionDb (float levelDb, float amount, float rangeDb) noexcept
    {
        return vec::softKneeReductionDb (levelDb + amount, 0.75f, 6.0f, rangeDb);
    }

    /** Largest value of clamp((L + 48) / 48, 0, 1) over the last block. */
    float getBlockLevel() const noexcept { return blockLevel; }
    /** Largest smoothed reduction of the last block in dB (0 if it never exceeded 0.01 dB). */
    float getBlockReductionDb() const noexcept { return blockReductionDb; }

    float getReductionDb() const noexcept { return tightReduction; }
    float getEnvelope() const noexcept { return tightEnvelope; }
    float getFreqDesigned() const noexcept { return tightFreqDesigned; }
    const BiquadCoeffs& getBandPassCoeffs() const noexcept { return bandCoeffs; }

    static constexpr double kAlphaDivisor = 2.2; // Q 1.1

private:
    double sampleRate = 44100.0;
    float tightFreqDesigned = -1.0f;
    BiquadCoeffs bandCoeffs;
    BiquadState bandState[2];
    float tightEnvelope = 0.0f, tightReduction = 0.0f;
    float blockLevel = 0.0f, blockReductionDb = 0.0f;
};

} // namespace vesk
