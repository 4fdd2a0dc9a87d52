#pragma once

#include "dsp/Biquad.h"
#include "dsp/Ramp.h"

#include <array>
#include <vector>

namespace vesk
{

/** What "Tame" is set to. */
struct TameSettings
{
    float amount = 0.0f;   // "harsh", 0..42
    bool high = false;     // the "High" variant: a harder cut
    bool enabled = false;  // the stage switch; the stage starts "Off"
};

/** One channel of "Tame": three band-pass detectors at 2, 3 and 4 kHz that cut a band
    when it stands out from the full-band level or from the material's long-term level. */
class Tamer
{
public:
    static constexpr int numBands = 3;

    /** Designs the band filters and the time constants, then starts clean as reset() leaves it. */
    void prepare (double sampleRate) noexcept;
    /** Clears the band filters and every envelope, the reference, the timers and the meters. */
    void reset() noexcept;

    /** Processes one channel in place. Resets and then accumulates the block meters. */
    void process (float* samples, int numSamples, float amount, bool high) noexcept;

    /** Processes two independent units (the two channels) in one loop, so their recursions overlap.
        The same result as left.process (...) and right.process (...). */
    static void processPair (Tamer& left, Tamer& right, float* leftSamples, float* rightSamples, int numSamples,
                             float amount, bool high) noexcept;

    /** Largest activity value (0..42) seen in the last processed block. */
    float blockActivity() const noexcept { return maxActivity; }
    /** Largest band reduction in dB seen in the last processed block. */
    float blockReductionDb() const noexcept { return maxReductionDb; }

private:
    template <size_t numUnits>
    static void run (const std::array<Tamer*, numUnits>& units, const std::array<float*, numUnits>& channels,
                     int numSamples, float amount, bool high) noexcept;

    struct Band
    {
        BiquadState first, second;
        float envelope = 1.0e-6f;
        float reductionDb = 0.0f;
    };

    BiquadCoeffs coeffs[numBands] {};
    std::array<Band, numBands> bands {};

    float envAttack = 0.0f, envRelease = 0.0f; // 2 ms / 30 ms
    float grAttack = 0.0f, grRelease = 0.0f;   // 4 ms / 80 ms
    float invSampleRate = 0.0f;
    // Reference glide per sample for the three time constants (1 - exp(-1/(T sr))).
    float refFall = 0.0f, refRiseFast = 0.0f, refRiseSlow = 0.0f;

    float wideEnvelope = 1.0e-6f;
    float activeTime = 0.0f;
    float referenceDb = 0.0f;
    float activity = 0.0f;

    float maxActivity = 0.0f;
    float maxReductionDb = 0.0f;
};

/** The "Tame" stage: one Tamer per processed channel, running only while enabled. Switching it fades:
    switched out, its cut fades out and the units stop once it is gone; switched in, the units start
    clean (no envelope, cut or filter state from when it last ran) and the stage fades in. */
class TameStage
{
public:
    /** Prepares both units for the rate and sizes the fade; they start clean. Allocates. */
    void prepare (double sampleRate, int maxBlock);
    /** Clears both units and the meters: the next block starts as the first after prepare. */
    void reset() noexcept;

    /** Processes the first numChannels (1 or 2) channels in place; once switched out and faded, leaves
        them and the units untouched. */
    void process (float* const* channels, int numChannels, int numSamples, const TameSettings& settings) noexcept;

    /** Block meters for the processor to publish; 0 for a block in which the stage was switched out. */
    float tameReductionDb() const noexcept { return reductionDb; }
    float tameActivity() const noexcept { return activityValue; }

private:
    void runUnits (float* const* channels, int nch, int numSamples, const TameSettings& s) noexcept;

    std::array<Tamer, 2> units;
    // How much of the stage is heard (0 out, 1 in), and the input of the samples it fades over.
    Ramp presence;
    int rampSamples = 1;
    std::array<std::vector<float>, 2> fadeDry;
    float reductionDb = 0.0f;
    float activityValue = 0.0f;
};

} // namespace vesk
