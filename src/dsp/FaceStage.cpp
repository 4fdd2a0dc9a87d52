#include "dsp/FaceStage.h"

#include "dsp/DspMath.h"
#include "dsp/FastMath.h"
#include "dsp/vector/Kernels.h"

#include <algorithm>
#include <cmath>

namespace vesk
{

namespace
{
constexpr int oversamplingFactor = Oversampler::factor;
constexpr double butterworthDivisor = 1.41421356;
} // namespace

struct FaceStage::ChunkContext
{
    float driveTarget;
    bool lowCutOn, highCutOn;
    float cl;
    vec::SvfCoeffs<float> highCut;
    bool monitorOn;
    float monitorScale;
};

FaceStage::FaceStage() = default;
FaceStage::~FaceStage() = default;

void FaceStage::CrossoverChannel::reset() noexcept
{
    low200.reset();
    high200.reset();
    lowFx.reset();
    highFx.reset();
    allPassLow.reset();
    allPassHigh.reset();
}

void FaceStage::prepare (double newSampleRate, int newMaxBlock)
{
    sampleRate = newSampleRate;
    maxBlock = std::max (16, newMaxBlock);

    const double fx = std::min (0.45 * sampleRate, 4000.0);
    lp200 = BiquadCoeffs::lowPass (200.0, sampleRate, butterworthDivisor);
    hp200 = BiquadCoeffs::highPass (200.0, sampleRate, butterworthDivisor);
    lpFx = BiquadCoeffs::lowPass (fx, sampleRate, butterworthDivisor);
    hpFx = BiquadCoeffs::highPass (fx, sampleRate, butterworthDivisor);

    bandOversampler.prepare (maxLanes, maxChannels + 1, maxBlock);

    for (auto& buffer : bandBuffers)
    {
        buffer.setSize (maxChannels, maxBlock);
        buffer.clear();
    }

    monitorBuffer.setSize (1, maxBlock);
    monitorBuffer.clear();
    faceAccumulator.assign (static_cast<size_t> (oversamplingFactor * maxBlock + 16), 0.0f);

    latency = juce::roundToInt (bandOversampler.latencySamples());

    saturationFadeSamples = oversamplingFactor * clickFreeRampSamples (sampleRate);
    for (auto& sum : drySums)
        sum.assign (static_cast<size_t> (oversamplingFactor * maxBlock), 0.0f);

    prepared = true;
    reset();
}

void FaceStage::reset() noexcept
{
    if (! prepared)
        return; // not prepared: nothing to clear

    startClean();
    bandOversampler.reset(); // the monitor's harmonics too
    saturationRamp.reset();
    wasFaceActive = false;
}

bool FaceStage::isInUse (const FaceSettings& s) noexcept
{
    return s.enabled && s.driveDb > 0.05f;
}

void FaceStage::startClean() noexcept
{
    bandOversampler.reset (maxLanes, maxChannels);
    for (auto& ch : crossover)
        ch.reset();
    driveGain.reset();
    for (auto& band : cuts)
        band.fill (CutState {});
}

void FaceStage::process (float* const* channels, int numHostChannels, int numSamples, const FaceSettings& s,
                         const HarmonicsMonitor& monitor, int writePos) noexcept
{
    const bool faceOn = isInUse (s);

    if (faceOn && numSamples > 0 && prepared)
    {
        const int nch = std::clamp (numHostChannels, 1, maxChannels);

        if (! wasFaceActive)
            startClean();

        const auto srf = static_cast<float> (sampleRate);
        const float pi = juce::MathConstants<float>::pi;
        ChunkContext ctx {};
        ctx.driveTarget = dbToGain (s.driveDb);
        driveGain.setTarget (ctx.driveTarget, saturationFadeSamples);
        ctx.lowCutOn = s.lowCutHz > 31.0f;
        ctx.highCutOn = s.highCutHz < 19900.0f;

        // Cut coefficients at the oversampled rate.
        const float g = std::tan (pi * std::min (0.45f * srf, s.highCutHz) / (4.0f * srf));
        ctx.highCut = vec::svfLowPassDesign (g, std::sqrt (2.0f));
        ctx.cl = 1.0f - std::exp (-2.0f * pi * s.lowCutHz / (4.0f * srf));
        ctx.monitorScale = 1.0f / static_cast<float> (nch);

        const bool saturating = ! s.chainBypassed;
        // A stage that starts clean starts at its target; otherwise the saturation fades in or out.
        if (! wasFaceActive)
            saturationRamp.reset();
        saturationRamp.setTarget (saturating ? 1.0f : 0.0f, saturationFadeSamples);

        for (int pos = 0; pos < numSamples;)
        {
            const int len = std::min (numSamples - pos, maxBlock);
            const int upLen = oversamplingFactor * len;

            split (channels, nch, pos, len);

            ctx.monitorOn = monitor.enabled() && saturating;
            if (ctx.monitorOn)
                std::fill (faceAccumulator.begin(), faceAccumulator.begin() + upLen, 0.0f);

            // A mono block feeds the second channel silence, so its filters hold what they would if the
            // host later sends two channels (once they have died away, it costs nothing).
            std::array<const float*, maxLanes> bandSignals {};
            for (int b = 0; b < numBands; ++b)
                for (int c = 0; c < maxChannels; ++c)
                    bandSignals[static_cast<size_t> (b * maxChannels + c)] =
                        c < nch ? bandBuffers[static_cast<size_t> (b)].getReadPointer (c) : nullptr;
            bandOversampler.processUp (bandSignals.data(), maxLanes, len);
            Lanes up {};
            for (size_t lane = 0; lane < maxLanes; ++lane)
                up[lane] = bandOversampler.upsampled (static_cast<int> (lane));

            const bool fading = saturationRamp.isMoving();
            if (fading)
                keepDryBands (up, nch, upLen);

            // With a cut on, saturate() sums the bands into band 0 itself.
            const bool summed = (saturating || fading) && saturate (up, nch, upLen, ctx);
            if (! (saturating || fading))
                driveGain.jumpTo (ctx.driveTarget); // nothing is driven: nothing to ramp

            // The bands are summed at the oversampled rate and downsampled once, in band 0's places.
            // The downsampler is linear and time-invariant, so down (b0) + down (b1) + down (b2) =
            // down (b0 + b1 + b2), up to float rounding: only two signals come down, and startClean()
            // clears their history with the upsamplers'.
            for (int c = 0; c < (summed ? 0 : nch); ++c)
            {
                float* sum = up[static_cast<size_t> (c)];
                const float* mid = up[static_cast<size_t> (maxChannels + c)];
                const float* high = up[static_cast<size_t> (2 * maxChannels + c)];
                for (int j = 0; j < upLen; ++j)
                    sum[j] = (sum[j] + mid[j]) + high[j];
            }

            if (fading)
                blendWithDryBands (up, nch, upLen);

            downsample (nch, up, ctx.monitorOn, len);

            for (int c = 0; c < nch; ++c)
                juce::FloatVectorOperations::copy (channels[c] + pos, bandBuffers[0].getReadPointer (c), len);

            if (ctx.monitorOn)
                writeMonitor (monitor, writePos + pos, len);

            pos += len;
        }
    }

    wasFaceActive = faceOn;
}

void FaceStage::keepDryBands (const Lanes& up, int nch, int upLen) noexcept
{
    // Summed as the unsaturated path sums the bands, so the fade ends on exactly its output.
    for (int c = 0; c < nch; ++c)
    {
        const float* low = up[static_cast<size_t> (c)];
        const float* mid = up[static_cast<size_t> (maxChannels + c)];
        const float* high = up[static_cast<size_t> (2 * maxChannels + c)];
        auto& sum = drySums[static_cast<size_t> (c)];
        for (int j = 0; j < upLen; ++j)
            sum[static_cast<size_t> (j)] = (low[j] + mid[j]) + high[j];
    }
}

void FaceStage::blendWithDryBands (const Lanes& up, int nch, int upLen) noexcept
{
    for (int j = 0; j < upLen; ++j)
    {
        const float amount = saturationRamp.next();
        for (int c = 0; c < nch; ++c)
        {
            const float dry = drySums[static_cast<size_t> (c)][static_cast<size_t> (j)];
            float* wet = up[static_cast<size_t> (c)] + j;
            *wet = amount >= 1.0f ? *wet : amount <= 0.0f ? dry : dry + (*wet - dry) * amount;
        }
    }
}

void FaceStage::split (float* const* channels, int nch, int pos, int len) noexcept
{
    if (nch == 2)
        splitStereoLanes (channels, pos, len);
    else
        splitChannels<1> (channels, pos, len);
}

void FaceStage::splitStereoLanes (float* const* channels, int pos, int len) noexcept
{
    // Both channels' six Linkwitz-Riley pairs as vector lanes: low200 and high200 of both channels in
    // one vector; then per channel the four fx sections (the low band's all-pass pair, lowFx and highFx
    // on the rest) in one vector each. Each lane runs the same operations as the scalar chain.
    using vec::gather, vec::Lanes4, vec::lane;
    const auto first = vec::laneCoeffs (lp200, hp200, lp200, hp200);
    const auto fx = vec::laneCoeffs (lpFx, hpFx, lpFx, hpFx);
    auto& l = crossover[0];
    auto& r = crossover[1];
    auto splitA = gather (l.low200.first, l.high200.first, r.low200.first, r.high200.first);
    auto splitB = gather (l.low200.second, l.high200.second, r.low200.second, r.high200.second);
    auto leftA = gather (l.allPassLow.first, l.allPassHigh.first, l.lowFx.first, l.highFx.first);
    auto leftB = gather (l.allPassLow.second, l.allPassHigh.second, l.lowFx.second, l.highFx.second);
    auto rightA = gather (r.allPassLow.first, r.allPassHigh.first, r.lowFx.first, r.highFx.first);
    auto rightB = gather (r.allPassLow.second, r.allPassHigh.second, r.lowFx.second, r.highFx.second);

    const float* inL = channels[0] + pos;
    const float* inR = channels[1] + pos;
    float* lowL = bandBuffers[0].getWritePointer (0);
    float* lowR = bandBuffers[0].getWritePointer (1);
    float* midL = bandBuffers[1].getWritePointer (0);
    float* midR = bandBuffers[1].getWritePointer (1);
    float* highL = bandBuffers[2].getWritePointer (0);
    float* highR = bandBuffers[2].getWritePointer (1);

    for (int i = 0; i < len; ++i)
    {
        const Lanes4 x = vec::lanes (inL[i], inL[i], inR[i], inR[i]);
        const Lanes4 s = splitB.process (first, splitA.process (first, x)); // low L, rest L, low R, rest R
        const Lanes4 yl = leftB.process (fx, leftA.process (fx, vec::shuffle<0, 0, 1, 1> (s)));
        const Lanes4 yr = rightB.process (fx, rightA.process (fx, vec::shuffle<2, 2, 3, 3> (s)));
        lowL[i] = lane (yl, 0) + lane (yl, 1);
        midL[i] = lane (yl, 2);
        highL[i] = lane (yl, 3);
        lowR[i] = lane (yr, 0) + lane (yr, 1);
        midR[i] = lane (yr, 2);
        highR[i] = lane (yr, 3);
    }

    vec::scatter (splitA, l.low200.first, l.high200.first, r.low200.first, r.high200.first);
    vec::scatter (splitB, l.low200.second, l.high200.second, r.low200.second, r.high200.second);
    vec::scatter (leftA, l.allPassLow.first, l.allPassHigh.first, l.lowFx.first, l.highFx.first);
    vec::scatter (leftB, l.allPassLow.second, l.allPassHigh.second, l.lowFx.second, l.highFx.second);
    vec::scatter (rightA, r.allPassLow.first, r.allPassHigh.first, r.lowFx.first, r.highFx.first);
    vec::scatter (rightB, r.allPassLow.second, r.allPassHigh.second, r.lowFx.second, r.highFx.second);
}

template <int nch>
void FaceStage::splitChannels (float* const* channels, int pos, int len) noexcept
{
    // Filter states and coefficients in locals (the band buffers could otherwise alias them, which
    // forces a reload after every store), and the channels in one loop so their chains overlap.
    const BiquadCoeffs lowCoeffs = lp200, highCoeffs = hp200, fxLowCoeffs = lpFx, fxHighCoeffs = hpFx;
    std::array<CrossoverChannel, nch> xo;
    std::array<const float*, nch> in {};
    std::array<float*, nch> lowBand {}, midBand {}, highBand {};
    for (int c = 0; c < nch; ++c)
    {
        const auto ch = static_cast<size_t> (c);
        xo[ch] = crossover[ch];
        in[ch] = channels[c] + pos;
        lowBand[ch] = bandBuffers[0].getWritePointer (c);
        midBand[ch] = bandBuffers[1].getWritePointer (c);
        highBand[ch] = bandBuffers[2].getWritePointer (c);
    }

    for (int i = 0; i < len; ++i)
        for (size_t c = 0; c < nch; ++c)
        {
            auto& x = xo[c];
            const float v = in[c][i];
            const float low = x.low200.process (lowCoeffs, v);
            const float rest = x.high200.process (highCoeffs, v);
            // The low band passes the fx pair as an all-pass so all three bands share its phase turn.
            lowBand[c][i] = x.allPassLow.process (fxLowCoeffs, low) + x.allPassHigh.process (fxHighCoeffs, low);
            midBand[c][i] = x.lowFx.process (fxLowCoeffs, rest);
            highBand[c][i] = x.highFx.process (fxHighCoeffs, rest);
        }

    for (size_t c = 0; c < nch; ++c)
        crossover[c] = xo[c];
}

namespace
{
/** The clipper over one slice of one lane: d becomes the clipped signal s; x (the driven signal) and
    e = s - x are kept for the cuts and the monitor. No state, so it vectorises. */
VESK_WIDE_VECTOR_CLONES void shapeSlice (float* __restrict d, float* __restrict driven, float* __restrict added,
                                         const float* __restrict gain, int count) noexcept
{
    for (int i = 0; i < count; ++i)
    {
        const float x = gain[i] * d[i];
        const float kk = x < 0.0f ? 1.5f : 0.7f;
        const float sat = 4.0f * fast::tanh (kk * x / 4.0f) / kk;
        driven[i] = x;
        added[i] = sat - x;
        // The fast tanh maps NaN to a finite value; adding 0 * x (exactly 0 for finite x) lets a NaN
        // or infinite input through, as the library tanh does, so the processor sees it and recovers.
        d[i] = sat + 0.0f * x;
    }
}
} // namespace

namespace
{
/** The three bands' outputs (driven signal plus added part) summed in the order process() sums them. */
VESK_WIDE_VECTOR_CLONES void sumDrivenAndAdded (float* __restrict sum, const float* __restrict x0,
                                                const float* __restrict e0, const float* __restrict x1,
                                                const float* __restrict e1, const float* __restrict x2,
                                                const float* __restrict e2, int count) noexcept
{
    for (int i = 0; i < count; ++i)
        sum[i] = ((x0[i] + e0[i]) + (x1[i] + e1[i])) + (x2[i] + e2[i]);
}
} // namespace

bool FaceStage::saturate (const Lanes& up, int nch, int numUp, const ChunkContext& ctx) noexcept
{
    const bool anyCut = ctx.lowCutOn || ctx.highCutOn;

    for (int offset = 0; offset < numUp; offset += sliceLength)
    {
        const int count = std::min (sliceLength, numUp - offset);
        for (int i = 0; i < count; ++i)
            sliceGain[static_cast<size_t> (i)] = driveGain.next();

        for (int b = 0; b < numBands; ++b)
            for (int c = 0; c < nch; ++c)
            {
                const auto lane = static_cast<size_t> (b * maxChannels + c);
                shapeSlice (up[lane] + offset, sliceDriven[lane].data(), sliceAdded[lane].data(), sliceGain.data(), count);
            }

        if (anyCut)
        {
            // The cut recursions of all lanes in one loop: independent chains the CPU overlaps.
            if (nch == 1)
            {
                if (ctx.lowCutOn && ctx.highCutOn)
                    runCuts<1, true, true> (count, ctx);
                else if (ctx.lowCutOn)
                    runCuts<1, true, false> (count, ctx);
                else
                    runCuts<1, false, true> (count, ctx);
            }
            else
            {
                if (ctx.lowCutOn && ctx.highCutOn)
                    runCuts<2, true, true> (count, ctx);
                else if (ctx.lowCutOn)
                    runCuts<2, true, false> (count, ctx);
                else
                    runCuts<2, false, true> (count, ctx);
            }

            // With a cut on, each band's output is the driven signal plus the band-limited added part;
            // the three are summed here into band 0, as process() would sum them.
            for (int c = 0; c < nch; ++c)
            {
                const auto low = static_cast<size_t> (c), mid = static_cast<size_t> (maxChannels + c),
                           high = static_cast<size_t> (2 * maxChannels + c);
                sumDrivenAndAdded (up[low] + offset, sliceDriven[low].data(), sliceAdded[low].data(),
                                   sliceDriven[mid].data(), sliceAdded[mid].data(), sliceDriven[high].data(),
                                   sliceAdded[high].data(), count);
            }
        }

        if (ctx.monitorOn)
        {
            float* acc = faceAccumulator.data() + offset;
            for (int b = 0; b < numBands; ++b)
                for (int c = 0; c < nch; ++c)
                {
                    const float* e = sliceAdded[static_cast<size_t> (b * maxChannels + c)].data();
                    for (int i = 0; i < count; ++i)
                        acc[i] += e[i] * ctx.monitorScale;
                }
        }
    }
    return anyCut;
}

template <int nch, bool lowCutOn, bool highCutOn>
void FaceStage::runCuts (int count, const ChunkContext& ctx) noexcept
{
    using vec::Lanes4;
    // The lanes (band b, channel c at b * nch + c) in groups of four, one lane per vector element, the
    // last group padded with silent lanes: four samples of a group are transposed so each vector holds
    // one sample of four lanes, then the recursions run on whole vectors.
    constexpr int lanes = numBands * nch;
    constexpr int groups = (lanes + 3) / 4;
    std::array<float*, 4 * groups> e {};
    alignas (16) std::array<float, 4 * groups> low {}, s1 {}, s2 {};
    for (size_t l = 0; l < e.size(); ++l)
    {
        if (l >= static_cast<size_t> (lanes))
        {
            e[l] = silentLane.data();
            continue;
        }
        const auto b = l / nch, c = l % nch;
        const auto& st = cuts[b][c];
        e[l] = sliceAdded[b * maxChannels + c].data();
        low[l] = st.lowCutState;
        s1[l] = st.highCutState1;
        s2[l] = st.highCutState2;
    }

    std::array<vec::OnePoleLowCut<Lanes4>, groups> lowCut {};
    std::array<vec::SvfLowPass<Lanes4>, groups> highCut {};
    for (size_t g = 0; g < groups; ++g)
    {
        lowCut[g].state = vec::load (low.data() + 4 * g);
        highCut[g] = { vec::load (s1.data() + 4 * g), vec::load (s2.data() + 4 * g) };
    }
    const Lanes4 cl = vec::splat (ctx.cl);
    const vec::SvfCoeffs<Lanes4> h { vec::splat (ctx.highCut.h1), vec::splat (ctx.highCut.h2),
                                     vec::splat (ctx.highCut.h3) };

    for (int i = 0; i < count; i += 4) // count is a multiple of 4: four oversampled samples per input sample
    {
        std::array<std::array<Lanes4, 4>, groups> v;
        for (size_t g = 0; g < groups; ++g)
        {
            for (size_t k = 0; k < 4; ++k)
                v[g][k] = vec::load (e[4 * g + k] + i);
            vec::transpose (v[g][0], v[g][1], v[g][2], v[g][3]);
        }
        // Sample by sample, the groups side by side so their chains overlap.
        for (size_t k = 0; k < 4; ++k)
            for (size_t g = 0; g < groups; ++g)
            {
                if constexpr (lowCutOn)
                    v[g][k] = lowCut[g].process (v[g][k], cl);
                if constexpr (highCutOn)
                    v[g][k] = highCut[g].process (v[g][k], h);
            }
        for (size_t g = 0; g < groups; ++g)
        {
            vec::transpose (v[g][0], v[g][1], v[g][2], v[g][3]);
            for (size_t k = 0; k < 4; ++k)
                vec::store (v[g][k], e[4 * g + k] + i);
        }
    }

    for (size_t g = 0; g < groups; ++g)
    {
        vec::store (lowCut[g].state, low.data() + 4 * g);
        vec::store (highCut[g].s1, s1.data() + 4 * g);
        vec::store (highCut[g].s2, s2.data() + 4 * g);
    }
    // A cut that is off leaves its state untouched.
    for (size_t l = 0; l < static_cast<size_t> (lanes); ++l)
    {
        auto& st = cuts[l / nch][l % nch];
        if constexpr (lowCutOn)
            st.lowCutState = low[l];
        if constexpr (highCutOn)
        {
            st.highCutState1 = s1[l];
            st.highCutState2 = s2[l];
        }
    }
}

void FaceStage::downsample (int nch, const Lanes& up, bool monitorOn, int len) noexcept
{
    // The harmonics come down beside the bands' sum so the ring lags the input by the same latency.
    const std::array<const float*, maxChannels + 1> upsampled {
        up[0], nch < 2 && bandOversampler.upsampledSilence (1) ? nullptr : up[1], faceAccumulator.data()
    };
    const std::array<float*, maxChannels + 1> downsampled { bandBuffers[0].getWritePointer (0),
                                                            bandBuffers[0].getWritePointer (1),
                                                            monitorBuffer.getWritePointer (0) };
    bandOversampler.processDown (upsampled.data(), downsampled.data(), monitorOn ? monitorSignal + 1 : maxChannels, len);
}

void FaceStage::writeMonitor (const HarmonicsMonitor& monitor, int ringStart, int len) noexcept
{
    const float* harmonics = monitorBuffer.getReadPointer (0);
    for (int i = 0; i < len; ++i)
        monitor.write (ringStart + i, harmonics[i]);
}

} // namespace vesk
