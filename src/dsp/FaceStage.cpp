#include "dsp/FaceStage.h"

#include "dsp/DspMath.h"
#include "dsp/FastMath.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
  #include <xmmintrin.h>
#endif

namespace vesk
{

namespace
{
constexpr int oversamplingFactor = 4;
constexpr double butterworthDivisor = 1.41421356;

std::unique_ptr<juce::dsp::Oversampling<float>> makeOversampler (int channels, int maxBlock)
{
    // Two half-band stages (4x), equiripple FIR, maximum quality, integer latency.
    auto os = std::make_unique<juce::dsp::Oversampling<float>> (
        static_cast<size_t> (channels), 2,
        juce::dsp::Oversampling<float>::filterHalfBandFIREquiripple, true, true);
    os->initProcessing (static_cast<size_t> (maxBlock));
    os->reset();
    return os;
}
} // namespace

struct FaceStage::ChunkContext
{
    float driveTarget;
    bool lowCutOn, highCutOn;
    float cl, h1, h2, h3;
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

    for (auto& os : faceOversamplers)
        os = makeOversampler (maxChannels, maxBlock);

    for (auto& buffer : bandBuffers)
    {
        buffer.setSize (maxChannels, maxBlock);
        buffer.clear();
    }

    faceMonitorOversampler = makeOversampler (1, maxBlock);
    monitorBuffer.setSize (1, maxBlock);
    monitorBuffer.clear();
    faceAccumulator.assign (static_cast<size_t> (oversamplingFactor * maxBlock + 16), 0.0f);

    latency = juce::roundToInt (faceOversamplers[0]->getLatencyInSamples());

    saturationFadeSamples = oversamplingFactor * clickFreeRampSamples (sampleRate);
    for (auto& lane : dryLanes)
        lane.assign (static_cast<size_t> (oversamplingFactor * maxBlock), 0.0f);

    reset();
}

void FaceStage::reset() noexcept
{
    if (faceOversamplers[0] == nullptr)
        return; // not prepared: nothing to clear

    startClean();
    faceMonitorOversampler->reset();
    saturationRamp.reset();
    wasFaceActive = false;
}

bool FaceStage::isInUse (const FaceSettings& s) noexcept
{
    return s.enabled && s.driveDb > 0.05f;
}

void FaceStage::startClean() noexcept
{
    for (auto& os : faceOversamplers)
        os->reset();
    for (auto& ch : crossover)
        ch.reset();
    driveCurrent.fill (-1.0f);
    for (auto& band : cuts)
        band.fill (CutState {});
}

void FaceStage::process (float* const* channels, int numHostChannels, int numSamples, const FaceSettings& s,
                         const HarmonicsMonitor& monitor, int writePos) noexcept
{
    const bool faceOn = isInUse (s);

    if (faceOn && numSamples > 0 && faceOversamplers[0] != nullptr)
    {
        const int nch = std::clamp (numHostChannels, 1, maxChannels);

        if (! wasFaceActive)
            startClean();

        const auto srf = static_cast<float> (sampleRate);
        const float pi = juce::MathConstants<float>::pi;
        ChunkContext ctx {};
        ctx.driveTarget = dbToGain (s.driveDb);
        ctx.lowCutOn = s.lowCutHz > 31.0f;
        ctx.highCutOn = s.highCutHz < 19900.0f;

        // Cut coefficients at the oversampled rate.
        const float g = std::tan (pi * std::min (0.45f * srf, s.highCutHz) / (4.0f * srf));
        const float k = std::sqrt (2.0f);
        ctx.h1 = 1.0f / (1.0f + g * (g + k));
        ctx.h2 = g * ctx.h1;
        ctx.h3 = g * ctx.h2;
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

            Lanes up {};
            for (int b = 0; b < numBands; ++b)
            {
                auto& buffer = bandBuffers[static_cast<size_t> (b)];
                if (nch < 2)
                    buffer.clear (1, 0, len);

                juce::dsp::AudioBlock<float> bandBlock (buffer);
                auto upBlock = faceOversamplers[static_cast<size_t> (b)]->processSamplesUp (
                    bandBlock.getSubBlock (0, static_cast<size_t> (len)));
                for (int c = 0; c < maxChannels; ++c)
                    up[static_cast<size_t> (b * maxChannels + c)] = upBlock.getChannelPointer (static_cast<size_t> (c));
            }

            const bool fading = saturationRamp.isMoving();
            if (fading)
                keepDryBands (up, nch, upLen);

            // With a cut on, saturate() sums the bands into band 0 itself.
            const bool summed = (saturating || fading) && saturate (up, nch, upLen, ctx);
            driveCurrent.fill (ctx.driveTarget);

            // The bands are summed at the oversampled rate and downsampled once, by band 0's oversampler.
            // The downsampler is linear and time-invariant, and the three oversamplers are identical and
            // always reset together, so each one's downsampling state is the same linear function of its
            // past input: down (b0) + down (b1) + down (b2) = down (b0 + b1 + b2), up to float rounding.
            // Bands 1 and 2 only upsample; their downsampling state stays cleared and unused. The latency
            // is the same oversampler's, and startClean() resets band 0's downsampler with the others.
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

            juce::dsp::AudioBlock<float> lowBlock (bandBuffers[0]);
            auto chunk = lowBlock.getSubBlock (0, static_cast<size_t> (len));
            faceOversamplers[0]->processSamplesDown (chunk);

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
    for (int b = 0; b < numBands; ++b)
        for (int c = 0; c < nch; ++c)
        {
            const auto lane = static_cast<size_t> (b * maxChannels + c);
            std::copy (up[lane], up[lane] + upLen, dryLanes[lane].begin());
        }
}

void FaceStage::blendWithDryBands (const Lanes& up, int nch, int upLen) noexcept
{
    for (int j = 0; j < upLen; ++j)
    {
        const float amount = saturationRamp.next();
        for (int c = 0; c < nch; ++c)
        {
            // The bands summed as the unsaturated path sums them.
            const auto low = static_cast<size_t> (c), mid = static_cast<size_t> (maxChannels + c),
                       high = static_cast<size_t> (2 * maxChannels + c);
            const auto at = static_cast<size_t> (j);
            const float dry = (dryLanes[low][at] + dryLanes[mid][at]) + dryLanes[high][at];
            float* wet = up[low] + j;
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

namespace
{
/** Four float lanes of GCC/Clang's vector extension: four filter sections side by side. */
typedef float Lanes4 __attribute__ ((vector_size (16)));

struct LaneCoeffs
{
    Lanes4 b0, b1, b2, a1, a2;

    static LaneCoeffs of (const BiquadCoeffs& c0, const BiquadCoeffs& c1, const BiquadCoeffs& c2,
                          const BiquadCoeffs& c3) noexcept
    {
        return { Lanes4 { c0.b0, c1.b0, c2.b0, c3.b0 }, Lanes4 { c0.b1, c1.b1, c2.b1, c3.b1 },
                 Lanes4 { c0.b2, c1.b2, c2.b2, c3.b2 }, Lanes4 { c0.a1, c1.a1, c2.a1, c3.a1 },
                 Lanes4 { c0.a2, c1.a2, c2.a2, c3.a2 } };
    }
};

struct LaneState
{
    Lanes4 z1, z2;

    /** BiquadState::process on every lane: the same operations in the same order. */
    Lanes4 process (const LaneCoeffs& c, Lanes4 x) noexcept
    {
        const Lanes4 y = c.b0 * x + z1;
        z1 = c.b1 * x - c.a1 * y + z2;
        z2 = c.b2 * x - c.a2 * y;
        return y;
    }
};

LaneState gather (const BiquadState& s0, const BiquadState& s1, const BiquadState& s2, const BiquadState& s3) noexcept
{
    return { Lanes4 { s0.z1, s1.z1, s2.z1, s3.z1 }, Lanes4 { s0.z2, s1.z2, s2.z2, s3.z2 } };
}

void scatter (const LaneState& v, BiquadState& s0, BiquadState& s1, BiquadState& s2, BiquadState& s3) noexcept
{
    s0 = { v.z1[0], v.z2[0] };
    s1 = { v.z1[1], v.z2[1] };
    s2 = { v.z1[2], v.z2[2] };
    s3 = { v.z1[3], v.z2[3] };
}
} // namespace

void FaceStage::splitStereoLanes (float* const* channels, int pos, int len) noexcept
{
    // Both channels' six Linkwitz-Riley pairs as vector lanes: low200 and high200 of both channels in
    // one vector; then per channel the four fx sections (the low band's all-pass pair, lowFx and highFx
    // on the rest) in one vector each. Each lane runs the same operations as the scalar chain.
    const LaneCoeffs first = LaneCoeffs::of (lp200, hp200, lp200, hp200);
    const LaneCoeffs fx = LaneCoeffs::of (lpFx, hpFx, lpFx, hpFx);
    auto& l = crossover[0];
    auto& r = crossover[1];
    LaneState splitA = gather (l.low200.first, l.high200.first, r.low200.first, r.high200.first);
    LaneState splitB = gather (l.low200.second, l.high200.second, r.low200.second, r.high200.second);
    LaneState leftA = gather (l.allPassLow.first, l.allPassHigh.first, l.lowFx.first, l.highFx.first);
    LaneState leftB = gather (l.allPassLow.second, l.allPassHigh.second, l.lowFx.second, l.highFx.second);
    LaneState rightA = gather (r.allPassLow.first, r.allPassHigh.first, r.lowFx.first, r.highFx.first);
    LaneState rightB = gather (r.allPassLow.second, r.allPassHigh.second, r.lowFx.second, r.highFx.second);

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
        const Lanes4 x { inL[i], inL[i], inR[i], inR[i] };
        const Lanes4 s = splitB.process (first, splitA.process (first, x)); // low L, rest L, low R, rest R
        const Lanes4 yl = leftB.process (fx, leftA.process (fx, Lanes4 { s[0], s[0], s[1], s[1] }));
        const Lanes4 yr = rightB.process (fx, rightA.process (fx, Lanes4 { s[2], s[2], s[3], s[3] }));
        lowL[i] = yl[0] + yl[1];
        midL[i] = yl[2];
        highL[i] = yl[3];
        lowR[i] = yr[0] + yr[1];
        midR[i] = yr[2];
        highR[i] = yr[3];
    }

    scatter (splitA, l.low200.first, l.high200.first, r.low200.first, r.high200.first);
    scatter (splitB, l.low200.second, l.high200.second, r.low200.second, r.high200.second);
    scatter (leftA, l.allPassLow.first, l.allPassHigh.first, l.lowFx.first, l.highFx.first);
    scatter (leftB, l.allPassLow.second, l.allPassHigh.second, l.lowFx.second, l.highFx.second);
    scatter (rightA, r.allPassLow.first, r.allPassHigh.first, r.lowFx.first, r.highFx.first);
    scatter (rightB, r.allPassLow.second, r.allPassHigh.second, r.lowFx.second, r.highFx.second);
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
VESK_WIDE_VECTOR_CLONES void shapeSlice (float* __restrict d, float* __restrict driven, float* __restrict added, float start, float step,
                 int first, int count) noexcept
{
    for (int i = 0; i < count; ++i)
    {
        // The drive ramp gj = start + j * step, j counted from 1 across the whole chunk.
        const float gain = start + static_cast<float> (first + i + 1) * step;
        const float x = gain * d[i];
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
    std::array<float, numBands> start {}, step {};
    for (size_t b = 0; b < numBands; ++b)
    {
        start[b] = driveCurrent[b] < 0.0f ? ctx.driveTarget : driveCurrent[b];
        step[b] = (ctx.driveTarget - start[b]) / static_cast<float> (numUp);
    }
    const bool anyCut = ctx.lowCutOn || ctx.highCutOn;

    for (int offset = 0; offset < numUp; offset += sliceLength)
    {
        const int count = std::min (sliceLength, numUp - offset);

        for (int b = 0; b < numBands; ++b)
            for (int c = 0; c < nch; ++c)
            {
                const auto lane = static_cast<size_t> (b * maxChannels + c);
                shapeSlice (up[lane] + offset, sliceDriven[lane].data(), sliceAdded[lane].data(),
                            start[static_cast<size_t> (b)], step[static_cast<size_t> (b)], offset, count);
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
#if defined(__SSE2__)
    if constexpr (nch == 2)
    {
        runCutsStereoVector<lowCutOn, highCutOn> (count, ctx);
        return;
    }
#endif
    constexpr int lanes = numBands * nch;
    std::array<float*, lanes> e {};
    std::array<float, lanes> low {}, s1 {}, s2 {};
    for (int b = 0; b < numBands; ++b)
        for (int c = 0; c < nch; ++c)
        {
            const auto l = static_cast<size_t> (b * nch + c);
            const auto& st = cuts[static_cast<size_t> (b)][static_cast<size_t> (c)];
            e[l] = sliceAdded[static_cast<size_t> (b * maxChannels + c)].data();
            low[l] = st.lowCutState;
            s1[l] = st.highCutState1;
            s2[l] = st.highCutState2;
        }

    const float cl = ctx.cl, h1 = ctx.h1, h2 = ctx.h2, h3 = ctx.h3;
    for (int i = 0; i < count; ++i)
        for (size_t l = 0; l < lanes; ++l)
        {
            float v = e[l][i];
            if constexpr (lowCutOn)
            {
                low[l] += (v - low[l]) * cl;
                v -= low[l];
            }
            if constexpr (highCutOn)
            {
                // State-variable low-pass (trapezoidal integrators).
                const float p = v - s2[l];
                const float q = h1 * s1[l] + h2 * p;
                const float r = s2[l] + h2 * s1[l] + h3 * p;
                s1[l] = 2.0f * q - s1[l];
                s2[l] = 2.0f * r - s2[l];
                v = r;
            }
            e[l][i] = v;
        }

    // A cut that is off leaves its state untouched.
    for (int b = 0; b < numBands; ++b)
        for (int c = 0; c < nch; ++c)
        {
            const auto l = static_cast<size_t> (b * nch + c);
            auto& st = cuts[static_cast<size_t> (b)][static_cast<size_t> (c)];
            if constexpr (lowCutOn)
                st.lowCutState = low[l];
            if constexpr (highCutOn)
            {
                st.highCutState1 = s1[l];
                st.highCutState2 = s2[l];
            }
        }
}

template <bool lowCutOn, bool highCutOn>
void FaceStage::runCutsStereoVector (int count, const ChunkContext& ctx) noexcept
{
#if defined(__SSE2__)
    // The six lanes as two groups of four (the second padded with a silent lane), one lane per vector
    // element: four samples of a group are transposed so each vector holds one sample of four lanes,
    // then the recursions run on whole vectors. The same operations as the scalar loop, per lane.
    const std::array<float*, 8> e { sliceAdded[0].data(), sliceAdded[1].data(), sliceAdded[2].data(),
                                    sliceAdded[3].data(), sliceAdded[4].data(), sliceAdded[5].data(),
                                    silentLane.data(),    silentLane.data() };
    alignas (16) std::array<float, 8> low {}, s1 {}, s2 {};
    for (size_t l = 0; l < static_cast<size_t> (maxLanes); ++l)
    {
        const auto& st = cuts[l / maxChannels][l % maxChannels];
        low[l] = st.lowCutState;
        s1[l] = st.highCutState1;
        s2[l] = st.highCutState2;
    }
    __m128 lowA = _mm_load_ps (low.data()), lowB = _mm_load_ps (low.data() + 4);
    __m128 s1A = _mm_load_ps (s1.data()), s1B = _mm_load_ps (s1.data() + 4);
    __m128 s2A = _mm_load_ps (s2.data()), s2B = _mm_load_ps (s2.data() + 4);
    const __m128 cl = _mm_set1_ps (ctx.cl), h1 = _mm_set1_ps (ctx.h1), h2 = _mm_set1_ps (ctx.h2),
                 h3 = _mm_set1_ps (ctx.h3), two = _mm_set1_ps (2.0f);

    const auto step = [&] (__m128 v, __m128& lo, __m128& a, __m128& b) noexcept {
        if constexpr (lowCutOn)
        {
            lo = _mm_add_ps (lo, _mm_mul_ps (_mm_sub_ps (v, lo), cl));
            v = _mm_sub_ps (v, lo);
        }
        if constexpr (highCutOn)
        {
            const __m128 p = _mm_sub_ps (v, b);
            const __m128 q = _mm_add_ps (_mm_mul_ps (h1, a), _mm_mul_ps (h2, p));
            const __m128 r = _mm_add_ps (_mm_add_ps (b, _mm_mul_ps (h2, a)), _mm_mul_ps (h3, p));
            a = _mm_sub_ps (_mm_mul_ps (two, q), a);
            b = _mm_sub_ps (_mm_mul_ps (two, r), b);
            v = r;
        }
        return v;
    };

    for (int i = 0; i < count; i += 4) // count is a multiple of 4: four oversampled samples per input sample
    {
        __m128 a0 = _mm_loadu_ps (e[0] + i), a1 = _mm_loadu_ps (e[1] + i), a2 = _mm_loadu_ps (e[2] + i),
               a3 = _mm_loadu_ps (e[3] + i);
        __m128 b0 = _mm_loadu_ps (e[4] + i), b1 = _mm_loadu_ps (e[5] + i), b2 = _mm_loadu_ps (e[6] + i),
               b3 = _mm_loadu_ps (e[7] + i);
        _MM_TRANSPOSE4_PS (a0, a1, a2, a3);
        _MM_TRANSPOSE4_PS (b0, b1, b2, b3);
        // The two groups interleaved, so their chains overlap.
        a0 = step (a0, lowA, s1A, s2A);
        b0 = step (b0, lowB, s1B, s2B);
        a1 = step (a1, lowA, s1A, s2A);
        b1 = step (b1, lowB, s1B, s2B);
        a2 = step (a2, lowA, s1A, s2A);
        b2 = step (b2, lowB, s1B, s2B);
        a3 = step (a3, lowA, s1A, s2A);
        b3 = step (b3, lowB, s1B, s2B);
        _MM_TRANSPOSE4_PS (a0, a1, a2, a3);
        _MM_TRANSPOSE4_PS (b0, b1, b2, b3);
        _mm_storeu_ps (e[0] + i, a0);
        _mm_storeu_ps (e[1] + i, a1);
        _mm_storeu_ps (e[2] + i, a2);
        _mm_storeu_ps (e[3] + i, a3);
        _mm_storeu_ps (e[4] + i, b0);
        _mm_storeu_ps (e[5] + i, b1);
        _mm_storeu_ps (e[6] + i, b2);
        _mm_storeu_ps (e[7] + i, b3);
    }

    _mm_store_ps (low.data(), lowA);
    _mm_store_ps (low.data() + 4, lowB);
    _mm_store_ps (s1.data(), s1A);
    _mm_store_ps (s1.data() + 4, s1B);
    _mm_store_ps (s2.data(), s2A);
    _mm_store_ps (s2.data() + 4, s2B);
    // A cut that is off leaves its state untouched.
    for (size_t l = 0; l < static_cast<size_t> (maxLanes); ++l)
    {
        auto& st = cuts[l / maxChannels][l % maxChannels];
        if constexpr (lowCutOn)
            st.lowCutState = low[l];
        if constexpr (highCutOn)
        {
            st.highCutState1 = s1[l];
            st.highCutState2 = s2[l];
        }
    }
#else
    juce::ignoreUnused (count, ctx);
#endif
}

void FaceStage::writeMonitor (const HarmonicsMonitor& monitor, int ringStart, int len) noexcept
{
    // The harmonics go through their own oversampler so the ring lags the input by the same latency.
    monitorBuffer.clear (0, 0, len);
    juce::dsp::AudioBlock<float> block (monitorBuffer);
    auto chunk = block.getSubBlock (0, static_cast<size_t> (len));
    auto up = faceMonitorOversampler->processSamplesUp (chunk);
    std::copy (faceAccumulator.begin(), faceAccumulator.begin() + static_cast<std::ptrdiff_t> (up.getNumSamples()),
               up.getChannelPointer (0));
    faceMonitorOversampler->processSamplesDown (chunk);

    const float* harmonics = monitorBuffer.getReadPointer (0);
    for (int i = 0; i < len; ++i)
        monitor.write (ringStart + i, harmonics[i]);
}

} // namespace vesk
