#pragma once

#include "dsp/Biquad.h"
#include "dsp/DspMath.h"
#include "dsp/HarmonicsMonitor.h"
#include "dsp/Oversampler.h"

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <memory>
#include <vector>

namespace vesk
{

/** What "In Your Face" is set to. */
struct FaceSettings
{
    float driveDb = 0.0f;        // 0..24
    bool enabled = true;         // the stage switch
    float lowCutHz = 30.0f;      // low cut of the added part (off at 31 Hz and below)
    float highCutHz = 20000.0f;  // high cut of the added part (off at 19900 Hz and above)
    bool chainBypassed = false;  // the global bypass: keeps split and resampling, skips the saturation
};

/** "In Your Face": a three-band saturator running at four times the sample rate.
    The bands are split with a fixed Linkwitz-Riley crossover, each band is clipped
    by an asymmetric tanh curve and only the part the clipper adds is band-limited
    before the bands are summed back. The oversamplers are the only latency of the chain. */
class FaceStage
{
public:
    static constexpr int numBands = 3;
    static constexpr int maxChannels = 2;

    FaceStage();
    ~FaceStage();

    /** Designs the crossover, creates the oversamplers and sizes every buffer for blocks
        of up to maxBlock samples (at least 16), then starts clean. Not real-time safe. */
    void prepare (double sampleRate, int maxBlock);

    /** Clears the crossover, the oversamplers (the harmonics monitor's too), the cuts and the
        saturation fade: the next block starts as the first after prepare. Allocates nothing. */
    void reset() noexcept;

    /** The stage is in use: enabled with a drive above 0.05 dB. The one test of it: the
        processor reports the oversampling latency exactly while this holds. */
    static bool isInUse (const FaceSettings& settings) noexcept;

    /** Runs the stage in place on the first numHostChannels (1 or 2) host channels, in chunks of at
        most the prepared capacity, when it is in use; always records whether it was.
        While the monitor is enabled (and the global bypass is off) the harmonics signal is written
        into its ring starting at ring index writePos (the ring position of the block's first sample). */
    void process (float* const* channels, int numHostChannels, int numSamples, const FaceSettings& settings,
                  const HarmonicsMonitor& monitor, int writePos) noexcept;

    /** The same without a harmonics monitor. */
    void process (float* const* channels, int numHostChannels, int numSamples, const FaceSettings& settings) noexcept
    {
        process (channels, numHostChannels, numSamples, settings, HarmonicsMonitor {}, 0);
    }

    /** Oversampling latency in whole samples (valid after prepare). */
    int latencySamples() const noexcept { return latency; }

    bool wasActive() const noexcept { return wasFaceActive; }
    int capacity() const noexcept { return maxBlock; }

private:
    struct LinkwitzRiley
    {
        BiquadState first, second;
        float process (const BiquadCoeffs& c, float x) noexcept { return second.process (c, first.process (c, x)); }
        void reset() noexcept { first.reset(); second.reset(); }
    };

    struct CrossoverChannel
    {
        LinkwitzRiley low200, high200, lowFx, highFx, allPassLow, allPassHigh;
        void reset() noexcept;
    };

    struct CutState
    {
        float lowCutState = 0.0f, highCutState1 = 0.0f, highCutState2 = 0.0f;
    };

    struct ChunkContext;

    // The clipper runs over the oversampled chunk in slices of this many samples per band and channel
    // ("lane"): a vectorised pass for the curve, then one pass for the cut recursions of all lanes, four
    // lanes to a vector.
    static constexpr int sliceLength = 256;
    static constexpr int maxLanes = numBands * maxChannels;
    using Lanes = std::array<float*, maxLanes>;

    void startClean() noexcept;
    void split (float* const* channels, int nch, int pos, int len) noexcept;
    void splitStereoLanes (float* const* channels, int pos, int len) noexcept;
    template <int nch>
    void splitChannels (float* const* channels, int pos, int len) noexcept;
    /** Clips every lane; returns whether it also summed the bands into band 0 (with a cut on). */
    bool saturate (const Lanes& up, int nch, int numUp, const ChunkContext& ctx) noexcept;
    template <int nch, bool lowCutOn, bool highCutOn>
    void runCuts (int count, const ChunkContext& ctx) noexcept;
    void downsample (int nch, const Lanes& up, bool monitorOn, int len) noexcept;
    void writeMonitor (const HarmonicsMonitor& monitor, int ringStart, int len) noexcept;
    /** Keeps the chunk's unsaturated band sum per channel, for the fade between saturating and not. */
    void keepDryBands (const Lanes& up, int nch, int upLen) noexcept;
    /** Blends the chunk's saturated sum (in band 0) with its unsaturated sum along the fade. */
    void blendWithDryBands (const Lanes& up, int nch, int upLen) noexcept;

    double sampleRate = 44100.0;
    int maxBlock = 16;
    int latency = 0;

    BiquadCoeffs lp200, hp200, lpFx, hpFx;
    std::array<CrossoverChannel, maxChannels> crossover {};

    // The six band signals (band b, channel c at b * maxChannels + c) go up together; only band 0's
    // two come down (see process()), with the monitor's harmonics as the third while it is on.
    static constexpr int monitorSignal = maxChannels;
    Oversampler bandOversampler;
    bool prepared = false;
    std::array<juce::AudioBuffer<float>, numBands> bandBuffers;
    juce::AudioBuffer<float> monitorBuffer;
    std::vector<float> faceAccumulator;

    // The drive gain of all bands, ramped at the oversampled rate; one slice of it at a time.
    Ramp driveGain;
    alignas (16) std::array<float, sliceLength> sliceGain {};
    std::array<std::array<CutState, maxChannels>, numBands> cuts {};
    // Per lane: the driven signal x and the added part e of the current slice.
    alignas (16) std::array<std::array<float, sliceLength>, maxLanes> sliceDriven {};
    alignas (16) std::array<std::array<float, sliceLength>, maxLanes> sliceAdded {};
    // Silent filler for the unused places of the last group of four cut lanes (stays all zeros).
    alignas (16) std::array<float, sliceLength> silentLane {};
    bool wasFaceActive = false;

    // The global bypass takes the saturation out (and puts it back) over a short fade at the
    // oversampled rate instead of at once; the chunk's unsaturated band sums are kept for it.
    Ramp saturationRamp;
    int saturationFadeSamples = 4;
    std::array<std::vector<float>, maxChannels> drySums;
};

} // namespace vesk
