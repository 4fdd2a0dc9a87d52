#pragma once

#include "dsp/Biquad.h"
#include "dsp/DspMath.h"
#include "dsp/EqTables.h"

#include <array>

namespace vesk
{

/** Three-band equaliser with stepped frequencies: low shelf or bell, mid bell, high shelf or bell.
    Bells are magnitude-matched so they keep the analogue shape close to Nyquist. */
class Equaliser
{
public:
    struct Settings
    {
        float lowHz = 100.0f, lowGainDb = 0.0f;
        bool lowBell = false, lowEnabled = true; // a shelf unless bell
        float midHz = 1500.0f, midGainDb = 0.0f;
        bool midEnabled = true;                  // always a bell
        float highHz = 10000.0f, highGainDb = 0.0f;
        bool highBell = false, highEnabled = true;
        bool fineGains = false; // the gains as set, else in 2 dB steps
    };

    enum Band { low = 0, mid = 1, high = 2 };

    /** Takes the rate (the stage sizes no memory) and starts clean, as reset() leaves it. */
    void prepare (double newSampleRate, int maxBlock) noexcept;
    /** Clears every band's filter, fade and handover and forgets the designs: the next block
        designs and fades in the active bands as the first block after prepare does. */
    void reset() noexcept;
    void process (float* const* channels, int numChannels, int numSamples, const Settings& s) noexcept;

    /** The gain a band applies: 0 when not enabled, else the gain as set (fine) or its 2 dB step. */
    static float effectiveGainDb (float gainDb, bool enabled, bool fineGains) noexcept;
    /** Bell bandwidth: wider for small gains, narrower for large ones (0.5 at 2 dB, 2.0 at 12 dB). */
    static double bellQ (double gainDb) noexcept;

    static BiquadCoeffs designBell (double freq, double gainDb, double sampleRate) noexcept;
    static BiquadCoeffs designLowShelf (double freq, double gainDb, double sampleRate) noexcept;
    static BiquadCoeffs designHighShelf (double freq, double gainDb, double sampleRate) noexcept;

    bool isBandActive (Band b) const noexcept { return bands[static_cast<size_t> (b)].active; }
    const BiquadCoeffs& getBandCoeffs (Band b) const noexcept { return bands[static_cast<size_t> (b)].coeffs; }

    static constexpr float kActiveThresholdDb = 0.04f;

private:
    struct BandState
    {
        bool active = false;
        float cachedFreq = -99.0f, cachedGain = -99.0f, cachedShape = -99.0f;
        BiquadCoeffs coeffs;
        BiquadState state[2];
        // How much of the band is in the signal: a band switched in or out fades instead of
        // jumping (an inactive band keeps running with its last design until it has faded out).
        Ramp presence;
        // A band redesigned while it runs hands over from its old design.
        SectionHandover<BiquadCoeffs, BiquadState> handover;
    };

    void updateBand (BandState& band, float freq, float gainDb, bool bell, bool isHigh) noexcept;
    template <int numBands>
    static void runCascade (const std::array<BandState*, 3>& active, float* const* channels, int nch,
                            int numSamples) noexcept;

    /** Every band that is in or fading, each blended with its input by its presence (and
        crossfaded from its old design while it hands over). */
    void runFading (float* const* channels, int nch, int numSamples) noexcept;

    double sampleRate = 44100.0;
    int rampSamples = 1;
    std::array<BandState, 3> bands;
};

} // namespace vesk
