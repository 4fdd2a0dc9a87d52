#include "dsp/Oversampler.h"

#include "dsp/FastMath.h"
#include "dsp/vector/Lanes.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>

namespace vesk
{

namespace
{
// Consecutive outputs computed side by side: each one is its own sum, added term by term in the
// framework's order, so the compiler may put them in vector lanes without changing a bit.
constexpr int tile = 32;

struct Taps
{
    const float* pairs;
    int numPairs, span, centreOffset;
    float centre;
};

Taps tapsOf (const Oversampler::HalfBand& f) noexcept
{
    return { f.pairs.data(), static_cast<int> (f.pairs.size()), f.span, f.centreOffset, f.centre };
}

/** One lane type V (float, vec::Lanes8 or vec::Lanes16) per tile of `vectors` of them: acc = sum over j
    of (h[j] + h[span - j]) * pairs[j] for each output, from 0 and in that order. knownPairs, when not 0,
    is the number of pairs, fixed at compile time so the loop unrolls and the coefficients stay in
    registers from tile to tile. */
template <int knownPairs, typename V, int vectors>
[[gnu::always_inline]] inline void pairSums (V (&acc)[vectors], const float* h, const Taps& t) noexcept
{
    constexpr int lanes = static_cast<int> (sizeof (V) / sizeof (float));
    const int numPairs = knownPairs > 0 ? knownPairs : t.numPairs;
    for (auto& a : acc)
        a = V {};
    for (int j = 0; j < numPairs; ++j)
    {
        const float c = t.pairs[j];
        for (int v = 0; v < vectors; ++v)
        {
            V a, b;
            vec::loadConsecutive (a, h + lanes * v + j);
            vec::loadConsecutive (b, h + lanes * v + t.span - j);
            acc[v] += (a + b) * c;
        }
    }
}

template <int knownPairs, typename V, int vectors>
[[gnu::always_inline]] inline void upTile (float* out, const float* h, const Taps& t, float scale) noexcept
{
    constexpr int lanes = static_cast<int> (sizeof (V) / sizeof (float));
    V acc[vectors];
    pairSums<knownPairs> (acc, h, t);
    for (int v = 0; v < vectors; ++v)
    {
        V odd;
        vec::loadConsecutive (odd, h + lanes * v + t.centreOffset);
        const V even = acc[v] * scale;
        odd = (odd * t.centre) * scale;
        vec::storeInterleaved (even, odd, out + 2 * lanes * v);
    }
}

template <int knownPairs, typename V, int vectors>
[[gnu::always_inline]] inline void downTile (float* out, const float* even, const float* odd, const Taps& t) noexcept
{
    constexpr int lanes = static_cast<int> (sizeof (V) / sizeof (float));
    V acc[vectors];
    pairSums<knownPairs> (acc, even, t);
    for (int v = 0; v < vectors; ++v)
    {
        V delayed;
        vec::loadConsecutive (delayed, odd + lanes * v);
        acc[v] += delayed * t.centre;
        vec::storeConsecutive (acc[v], out + lanes * v);
    }
}

template <int knownPairs>
[[gnu::always_inline]] inline void upBlock (float* __restrict out, const float* __restrict h, int count, const Taps& t,
                                            float scale) noexcept
{
    int i = 0;
    for (; i + tile <= count; i += tile)
        upTile<knownPairs, vec::Lanes16, tile / 16> (out + 2 * i, h + i, t, scale);
    for (; i + 16 <= count; i += 16)
        upTile<knownPairs, vec::Lanes16, 1> (out + 2 * i, h + i, t, scale);
    for (; i + 8 <= count; i += 8)
        upTile<knownPairs, vec::Lanes8, 1> (out + 2 * i, h + i, t, scale);
    for (; i < count; ++i)
        upTile<knownPairs, float, 1> (out + 2 * i, h + i, t, scale);
}

template <int knownPairs>
[[gnu::always_inline]] inline void downBlock (float* __restrict out, const float* __restrict even,
                                              const float* __restrict odd, int count, const Taps& t) noexcept
{
    int i = 0;
    for (; i + tile <= count; i += tile)
        downTile<knownPairs, vec::Lanes16, tile / 16> (out + i, even + i, odd + i, t);
    for (; i + 16 <= count; i += 16)
        downTile<knownPairs, vec::Lanes16, 1> (out + i, even + i, odd + i, t);
    for (; i + 8 <= count; i += 8)
        downTile<knownPairs, vec::Lanes8, 1> (out + i, even + i, odd + i, t);
    for (; i < count; ++i)
        downTile<knownPairs, float, 1> (out + i, even + i, odd + i, t);
}

// The pair counts at maximum quality of the filters short enough for their coefficients to stay in
// registers when the compiler knows them (all but the first upsampling stage's 30).
constexpr int upSecondPairs = 13, downFirstPairs = 20, downSecondPairs = 9;

/** count input samples (after span of history in h) to 2 * count outputs, each multiplied by scale
    (2 when they feed the next stage, which doubles its input; 1 otherwise: exact either way). */
VESK_WIDEST_VECTOR_CLONES void halfBandUp (float* __restrict out, const float* __restrict h, int count, Taps t,
                                           float scale) noexcept
{
    if (t.numPairs == upSecondPairs)
        upBlock<upSecondPairs> (out, h, count, t, scale);
    else
        upBlock<0> (out, h, count, t, scale);
}

/** count outputs from the even inputs (after span of history) and the odd ones (after centreOffset). */
VESK_WIDEST_VECTOR_CLONES void halfBandDown (float* __restrict out, const float* __restrict even,
                                             const float* __restrict odd, int count, Taps t) noexcept
{
    if (t.numPairs == downSecondPairs)
        downBlock<downSecondPairs> (out, even, odd, count, t);
    else if (t.numPairs == downFirstPairs)
        downBlock<downFirstPairs> (out, even, odd, count, t);
    else
        downBlock<0> (out, even, odd, count, t);
}

Oversampler::HalfBand designHalfBand (float transitionWidth, float stopbandDb, bool upward)
{
    const auto fir = juce::dsp::FilterDesign<float>::designFIRLowpassHalfBandEquirippleMethod (transitionWidth, stopbandDb);
    const float* c = fir->getRawCoefficients();
    const auto halfLength = static_cast<int> (fir->getFilterOrder() + 1) / 2;
    // The framework reads its odd upsampler tap at an even place of its state only for an odd halfLength.
    jassert (halfLength % 2 == 1);

    Oversampler::HalfBand f;
    f.span = halfLength;
    for (int k = 0; k < halfLength; k += 2)
        f.pairs.push_back (c[k]);
    f.centre = c[halfLength];
    // Silence through a silent history then gives +0 as the framework's filters give (see allPositiveZero).
    jassert (f.centre > 0.0f);
    f.centreOffset = upward ? (halfLength + 1) / 2 : halfLength / 2 + 1;
    return f;
}

/** The framework's latency of a stage: the mean of its two filter orders, as a float. */
float stageLatency (const Oversampler::HalfBand& upF, const Oversampler::HalfBand& downF) noexcept
{
    return static_cast<float> ((2 * upF.span) + (2 * downF.span)) * 0.5f;
}

/** Every value +0 (not -0): silence in leaves such a filter as it is and gives +0 out, as the
    framework's filters do, since every product with +0 input is a zero whose sum is +0. */
bool allPositiveZero (const std::vector<float>& values) noexcept
{
    return std::all_of (values.begin(), values.end(), [] (float v) { return vec::toBits (v) == 0u; });
}

/** The last n samples before end move to the front of the state. */
void keepTail (std::vector<float>& state, const float* end) noexcept
{
    std::copy (end - state.size(), end, state.begin());
}
} // namespace

bool Oversampler::UpState::isSilent() const noexcept
{
    return allPositiveZero (first) && allPositiveZero (second);
}

bool Oversampler::DownState::isSilent() const noexcept
{
    return allPositiveZero (secondEven) && allPositiveZero (secondOdd) && allPositiveZero (firstEven)
           && allPositiveZero (firstOdd) && vec::toBits (lastInput) == 0u && vec::toBits (lastOutput) == 0u;
}

void Oversampler::prepare (int numUpSignals, int numDownSignals, int newMaxBlock)
{
    maxBlock = std::max (1, newMaxBlock);

    // The framework's parameters for maximum quality: stage n (0 nearest the base rate) gets half the
    // transition width at n = 0 and 10 dB less stopband attenuation per stage.
    for (size_t n = 0; n < 2; ++n)
    {
        const float widthScale = n == 0 ? 0.5f : 1.0f;
        up[n] = designHalfBand (0.10f * widthScale, -90.0f + 10.0f * static_cast<float> (n), true);
        down[n] = designHalfBand (0.12f * widthScale, -75.0f + 10.0f * static_cast<float> (n), false);
    }

    float uncompensated = 0.0f;
    float order = 1.0f;
    for (size_t n = 0; n < 2; ++n)
    {
        order *= 2.0f;
        uncompensated += stageLatency (up[n], down[n]) / order;
    }

    // The framework's integer-latency delay: a first-order Thiran all-pass of the missing fraction
    // (moved above 0.618 samples by a whole sample, where the all-pass behaves).
    float fractional = 1.0f - (uncompensated - std::floor (uncompensated));
    if (fractional == 1.0f)
        fractional = 0.0f;
    else if (fractional < 0.618f)
        fractional += 1.0f;
    float delayFraction = fractional - std::floor (fractional);
    if (delayFraction < 0.618f && std::floor (fractional) >= 1.0f)
        delayFraction += 1.0f;
    // Every setting here leaves the fraction in the all-pass with no whole samples before it.
    jassert (fractional > 0.0f && delayFraction == fractional);
    delayAlpha = (1.0f - delayFraction) / (1.0f + delayFraction);
    latency = uncompensated + fractional;

    upStates.assign (static_cast<size_t> (numUpSignals), {});
    for (auto& s : upStates)
    {
        s.first.assign (static_cast<size_t> (up[0].span), 0.0f);
        s.second.assign (static_cast<size_t> (up[1].span), 0.0f);
    }
    downStates.assign (static_cast<size_t> (numDownSignals), {});
    for (auto& s : downStates)
    {
        s.secondEven.assign (static_cast<size_t> (down[1].span), 0.0f);
        s.secondOdd.assign (static_cast<size_t> (down[1].centreOffset), 0.0f);
        s.firstEven.assign (static_cast<size_t> (down[0].span), 0.0f);
        s.firstOdd.assign (static_cast<size_t> (down[0].centreOffset), 0.0f);
    }
    upOutput.assign (static_cast<size_t> (numUpSignals), std::vector<float> (static_cast<size_t> (factor * maxBlock)));

    const int upScratch = up[0].span + maxBlock + up[1].span + 2 * maxBlock;
    const int downScratch = down[1].span + down[1].centreOffset + 8 * maxBlock + down[0].span + down[0].centreOffset;
    scratch.assign (static_cast<size_t> (std::max (upScratch, downScratch)), 0.0f);
    reset();
}

void Oversampler::reset (int numUpSignals, int numDownSignals) noexcept
{
    jassert (numUpSignals <= static_cast<int> (upStates.size()) && numDownSignals <= static_cast<int> (downStates.size()));
    for (size_t i = 0; i < static_cast<size_t> (numUpSignals); ++i)
    {
        auto& s = upStates[i];
        s.skipped = false;
        std::fill (s.first.begin(), s.first.end(), 0.0f);
        std::fill (s.second.begin(), s.second.end(), 0.0f);
    }
    for (size_t i = 0; i < static_cast<size_t> (numDownSignals); ++i)
    {
        auto& s = downStates[i];
        for (auto* v : { &s.secondEven, &s.secondOdd, &s.firstEven, &s.firstOdd })
            std::fill (v->begin(), v->end(), 0.0f);
        s.lastInput = s.lastOutput = 0.0f;
    }
}

void Oversampler::processUp (const float* const* input, int numSignals, int len) noexcept
{
    jassert (len <= maxBlock && numSignals <= static_cast<int> (upStates.size()));
    const Taps firstTaps = tapsOf (up[0]), secondTaps = tapsOf (up[1]);
    float* first = scratch.data();
    float* second = first + up[0].span + maxBlock;

    for (size_t s = 0; s < static_cast<size_t> (numSignals); ++s)
    {
        auto& state = upStates[s];
        const float* in = input[s];
        state.skipped = in == nullptr && state.isSilent();
        if (state.skipped)
        {
            std::fill (upOutput[s].begin(), upOutput[s].begin() + factor * len, 0.0f);
            continue;
        }
        // Each stage's history, then its new input: the framework's first stage doubles its input,
        // and the first stage's outputs arrive doubled for the second.
        std::copy (state.first.begin(), state.first.end(), first);
        float* firstNew = first + up[0].span;
        for (int i = 0; i < len; ++i)
            firstNew[i] = in != nullptr ? 2.0f * in[i] : 0.0f;
        keepTail (state.first, firstNew + len);

        std::copy (state.second.begin(), state.second.end(), second);
        halfBandUp (second + up[1].span, first, len, firstTaps, 2.0f);
        keepTail (state.second, second + up[1].span + 2 * len);

        halfBandUp (upOutput[s].data(), second, 2 * len, secondTaps, 1.0f);
    }
}

void Oversampler::processDown (const float* const* input, float* const* output, int numSignals, int len) noexcept
{
    jassert (len <= maxBlock && numSignals <= static_cast<int> (downStates.size()));
    const Taps secondTaps = tapsOf (down[1]), firstTaps = tapsOf (down[0]);
    float* secondEven = scratch.data();
    float* secondOdd = secondEven + down[1].span + 2 * maxBlock;
    float* middle = secondOdd + down[1].centreOffset + 2 * maxBlock;
    float* firstEven = middle + 2 * maxBlock;
    float* firstOdd = firstEven + down[0].span + maxBlock;

    const auto split = [] (const float* in, int count, std::vector<float>& evenState, float* even,
                           std::vector<float>& oddState, float* odd) noexcept {
        std::copy (evenState.begin(), evenState.end(), even);
        std::copy (oddState.begin(), oddState.end(), odd);
        float* evenNew = even + evenState.size();
        float* oddNew = odd + oddState.size();
        if (in == nullptr)
        {
            std::fill (evenNew, evenNew + count, 0.0f);
            std::fill (oddNew, oddNew + count, 0.0f);
        }
        else
        {
            for (int i = 0; i < count; ++i)
            {
                evenNew[i] = in[2 * i];
                oddNew[i] = in[2 * i + 1];
            }
        }
        keepTail (evenState, evenNew + count);
        keepTail (oddState, oddNew + count);
    };

    for (size_t s = 0; s < static_cast<size_t> (numSignals); ++s)
    {
        auto& state = downStates[s];
        float* out = output[s];
        state.skipped = input[s] == nullptr && state.isSilent();
        if (state.skipped)
        {
            std::fill (out, out + len, 0.0f);
            continue;
        }
        split (input[s], 2 * len, state.secondEven, secondEven, state.secondOdd, secondOdd);
        halfBandDown (middle, secondEven, secondOdd, 2 * len, secondTaps);
        split (middle, len, state.firstEven, firstEven, state.firstOdd, firstOdd);
        halfBandDown (out, firstEven, firstOdd, len, firstTaps);
    }

    // The fractional delay of the signals that were filtered (a silent one's stays all +0).
    static_assert (delaysSideBySide == 3, "the groups below run one, two or three recursions");
    DelayGroup group {};
    size_t grouped = 0;
    const auto delayGroup = [&] {
        if (grouped == 3)
            fractionalDelay<3> (group, output, len);
        else if (grouped == 2)
            fractionalDelay<2> (group, output, len);
        else if (grouped == 1)
            fractionalDelay<1> (group, output, len);
        grouped = 0;
    };
    for (size_t s = 0; s < static_cast<size_t> (numSignals); ++s)
    {
        if (downStates[s].skipped)
            continue;
        group[grouped++] = s;
        if (grouped == delaysSideBySide)
            delayGroup();
    }
    delayGroup();
}

template <int n>
void Oversampler::fractionalDelay (const DelayGroup& signals, float* const* output, int len) noexcept
{
    // y[n] = x[n - 1] + alpha * (x[n] - y[n - 1]), in the framework's order, for each signal.
    const float alpha = delayAlpha;
    std::array<float*, n> io;
    std::array<float, n> x1, y1;
    for (size_t k = 0; k < n; ++k)
    {
        const auto& state = downStates[signals[k]];
        io[k] = output[signals[k]];
        x1[k] = state.lastInput;
        y1[k] = state.lastOutput;
    }
    for (int i = 0; i < len; ++i)
        for (size_t k = 0; k < n; ++k)
        {
            const float x = io[k][i];
            y1[k] = x1[k] + alpha * (x - y1[k]);
            x1[k] = x;
            io[k][i] = y1[k];
        }
    for (size_t k = 0; k < n; ++k)
    {
        auto& state = downStates[signals[k]];
        state.lastInput = x1[k];
        state.lastOutput = y1[k];
    }
}

} // namespace vesk
