#pragma once

#include "dsp/Biquad.h"
#include "dsp/DspMath.h"

namespace vesk
{

/** Input gain with polarity, then the high-pass (with its per-block glide) and the low-pass. */
class InputStage
{
public:
    struct Settings
    {
        float inputGainDb = 0.0f;
        bool inverted = false;           // polarity flipped
        float highPassHz = 80.0f;
        bool highPassOn = false;
        bool highPassFollowsBass = false; // "With Vesk Bass": see bassState
        float lowPassHz = 10000.0f;
        bool lowPassOn = false;
        /** Bass link state computed by the processor from the shared table: 0 none live,
            1 live but all off (the high-pass opens to 20 Hz), 2 live and on or mode not in use. */
        int bassState = 2;
    };

    /** Takes the rate (the stage sizes no memory) and starts clean, as reset() leaves it. */
    void prepare (double newSampleRate, int maxBlock) noexcept;
    /** Clears the filters, the glide and every ramp: the next block starts as the first after prepare. */
    void reset() noexcept;
    void process (float* const* channels, int numChannels, int numSamples, const Settings& s) noexcept;

    /** True when the high-pass follows the bass plug-in for these settings. */
    static bool bassModeActive (const Settings& s) noexcept { return s.highPassOn && s.highPassFollowsBass; }

    /** The input gain (signed: polarity is its sign) and whether it has been set since the last reset. */
    const Ramp& getInputGain() const noexcept { return inputGain; }
    float getHpfFreqCurrent() const noexcept { return hpfFreqCurrent; }
    float getHpfFreqDesigned() const noexcept { return hpfFreqDesigned; }
    float getLpfFreqDesigned() const noexcept { return lpfFreqDesigned; }
    const BiquadCoeffs& getHpfCoeffs() const noexcept { return hpfCoeffs; }
    const BiquadCoeffs& getLpfCoeffs() const noexcept { return lpfCoeffs; }

    static constexpr double kDamping = 1.4142; // Butterworth-ish damping divisor, exactly as tuned
    static constexpr float kBassOpenHz = 20.0f;

private:
    void glideHighPass (float target, int numSamples) noexcept;
    template <bool hpfOn, bool lpfOn>
    void run (float* const* channels, int nch, int numSamples) noexcept;
    /** While a filter is switched in or out: each filter that is in or fading, blended with its
        input by its presence. */
    void runFading (float* const* channels, int nch, int numSamples) noexcept;

    double sampleRate = 44100.0;
    // A polarity flip is a ramp of the signed gain through zero.
    Ramp inputGain;
    float hpfFreqCurrent = -1.0f, hpfFreqDesigned = -1.0f, lpfFreqDesigned = -1.0f;
    BiquadCoeffs hpfCoeffs, lpfCoeffs;
    BiquadState hpfState[2], lpfState[2];
    // How much of each filter is in the signal, so switching one fades instead of jumping.
    Ramp hpfPresence, lpfPresence;
    // A low-pass redesigned while it runs hands over from its old design. (The high-pass
    // glides in small steps and needs none.)
    SectionHandover<BiquadCoeffs, BiquadState> lpfHandover;
    int rampSamples = 1;
};

} // namespace vesk
