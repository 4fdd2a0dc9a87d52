#include "dsp/FaceStage.h"

#include "dsp/DspMath.h"

#include <algorithm>
#include <cmath>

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
    for (auto& ch : crossover)
        ch.reset();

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

    driveCurrent.fill (-1.0f);
    wasFaceActive = false;
}

bool FaceStage::isInUse (const FaceSettings& s) noexcept
{
    const float drive = s.drivebyp > 0.5f ? 0.0f : s.drive;
    return drive > 0.05f;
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
                         ScopeBuffers& scope, int writePos) noexcept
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
        ctx.driveTarget = dbToGain (s.drive);
        ctx.lowCutOn = s.facelo > 31.0f;
        ctx.highCutOn = s.facehi < 19900.0f;

        // Cut coefficients at the oversampled rate.
        const float g = std::tan (pi * std::min (0.45f * srf, s.facehi) / (4.0f * srf));
        const float k = std::sqrt (2.0f);
        ctx.h1 = 1.0f / (1.0f + g * (g + k));
        ctx.h2 = g * ctx.h1;
        ctx.h3 = g * ctx.h2;
        ctx.cl = 1.0f - std::exp (-2.0f * pi * s.facelo / (4.0f * srf));
        ctx.monitorScale = 1.0f / static_cast<float> (nch);

        const bool saturating = ! (s.bypass > 0.5f);

        for (int pos = 0; pos < numSamples;)
        {
            const int len = std::min (numSamples - pos, maxBlock);
            const int upLen = oversamplingFactor * len;

            split (channels, nch, pos, len);

            ctx.monitorOn = scope.viewers.load (std::memory_order_relaxed) > 0 && saturating;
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

            if (saturating)
                saturate (up, nch, upLen, ctx);
            driveCurrent.fill (ctx.driveTarget);

            // The bands are summed at the oversampled rate and downsampled once, by band 0's oversampler.
            // The downsampler is linear and time-invariant, and the three oversamplers are identical and
            // always reset together, so each one's downsampling state is the same linear function of its
            // past input: down (b0) + down (b1) + down (b2) = down (b0 + b1 + b2), up to float rounding.
            // Bands 1 and 2 only upsample; their downsampling state stays cleared and unused. The latency
            // is the same oversampler's, and startClean() resets band 0's downsampler with the others.
            for (int c = 0; c < nch; ++c)
            {
                float* sum = up[static_cast<size_t> (c)];
                const float* mid = up[static_cast<size_t> (maxChannels + c)];
                const float* high = up[static_cast<size_t> (2 * maxChannels + c)];
                for (int j = 0; j < upLen; ++j)
                    sum[j] = (sum[j] + mid[j]) + high[j];
            }

            juce::dsp::AudioBlock<float> lowBlock (bandBuffers[0]);
            auto chunk = lowBlock.getSubBlock (0, static_cast<size_t> (len));
            faceOversamplers[0]->processSamplesDown (chunk);

            for (int c = 0; c < nch; ++c)
                juce::FloatVectorOperations::copy (channels[c] + pos, bandBuffers[0].getReadPointer (c), len);

            if (ctx.monitorOn)
                writeMonitor (scope, writePos + pos, len);

            pos += len;
        }
    }

    wasFaceActive = faceOn;
}

void FaceStage::split (float* const* channels, int nch, int pos, int len) noexcept
{
    for (int c = 0; c < nch; ++c)
    {
        auto& xo = crossover[static_cast<size_t> (c)];
        const float* in = channels[c] + pos;
        float* lowBand = bandBuffers[0].getWritePointer (c);
        float* midBand = bandBuffers[1].getWritePointer (c);
        float* highBand = bandBuffers[2].getWritePointer (c);

        for (int i = 0; i < len; ++i)
        {
            const float x = in[i];
            const float low = xo.low200.process (lp200, x);
            const float rest = xo.high200.process (hp200, x);
            // The low band passes the fx pair as an all-pass so all three bands share its phase turn.
            lowBand[i] = xo.allPassLow.process (lpFx, low) + xo.allPassHigh.process (hpFx, low);
            midBand[i] = xo.lowFx.process (lpFx, rest);
            highBand[i] = xo.highFx.process (hpFx, rest);
        }
    }
}

void FaceStage::saturate (const Lanes& up, int nch, int numUp, const ChunkContext& ctx) noexcept
{
    const bool anyCut = ctx.lowCutOn || ctx.highCutOn;
    for (int band = 0; band < numBands; ++band)
    {
        const float start = driveCurrent[static_cast<size_t> (band)] < 0.0f ? ctx.driveTarget
                                                                           : driveCurrent[static_cast<size_t> (band)];
        const float step = (ctx.driveTarget - start) / static_cast<float> (numUp);

        for (int c = 0; c < nch; ++c)
        {
            float* d = up[static_cast<size_t> (band * maxChannels + c)];
            auto& st = cuts[static_cast<size_t> (band)][static_cast<size_t> (c)];

            for (int j = 1; j <= numUp; ++j)
            {
                const float gain = start + static_cast<float> (j) * step;
                const float x = gain * d[j - 1];
                const float kk = x < 0.0f ? 1.5f : 0.7f;
                const float sat = 4.0f * std::tanh (kk * x / 4.0f) / kk;
                float e = sat - x;
                float out = sat;

                if (anyCut)
                {
                    if (ctx.lowCutOn)
                    {
                        st.lowCutState += (e - st.lowCutState) * ctx.cl;
                        e -= st.lowCutState;
                    }
                    if (ctx.highCutOn)
                    {
                        const float p = e - st.highCutState2;
                        const float q = ctx.h1 * st.highCutState1 + ctx.h2 * p;
                        const float r = st.highCutState2 + ctx.h2 * st.highCutState1 + ctx.h3 * p;
                        st.highCutState1 = 2.0f * q - st.highCutState1;
                        st.highCutState2 = 2.0f * r - st.highCutState2;
                        e = r;
                    }
                    out = x + e;
                }

                d[j - 1] = out;
                if (ctx.monitorOn)
                    faceAccumulator[static_cast<size_t> (j - 1)] += e * ctx.monitorScale;
            }
        }
    }
}

void FaceStage::writeMonitor (ScopeBuffers& scope, int ringStart, int len) noexcept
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
        scope.face[static_cast<size_t> ((ringStart + i) & ScopeBuffers::mask)] = harmonics[i];
}

} // namespace vesk
