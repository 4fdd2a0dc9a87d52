/*
 * Signal helpers for the stage tests: they build sine inputs, measure level (RMS, peak, dB), take
 * a signal's component at one frequency and evaluate a biquad's transfer function analytically.
 * processInBlocks is the common path: impulseResponse and sineGainDb both run their signal through
 * it in place, then measure the result with dftAt. No state is kept between calls.
 */
#include "support/SignalUtils.h"

#include <algorithm>
#include <cmath>

namespace corvane::test
{

namespace
{
constexpr double twoPi = 2.0 * 3.14159265358979323846;
}

std::vector<float> makeSine (double freq, double sampleRate, int numSamples, float amplitude, double phase)
{
    // A negative count is clamped to zero, so it gives an empty vector rather than a huge size_t
    // allocation.
    std::vector<float> out (static_cast<size_t> (std::max (numSamples, 0)));
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = amplitude * static_cast<float> (std::sin (twoPi * freq * static_cast<double> (i) / sampleRate + phase));
    return out;
}

double rms (const float* data, int numSamples)
{
    if (numSamples <= 0)
        return 0.0;
    double sum = 0.0;
    for (int i = 0; i < numSamples; ++i)
        sum += static_cast<double> (data[i]) * data[i];
    // The sum is in double, and the mean is taken before the root: samples 1, -1, 1, -1 give sum 4
    // and sqrt (4 / 4) = 1.
    return std::sqrt (sum / numSamples);
}

double rms (const std::vector<float>& data)
{
    return rms (data.data(), static_cast<int> (data.size()));
}

double peakAbs (const std::vector<float>& data)
{
    double peak = 0.0;
    for (auto x : data)
        peak = std::max (peak, static_cast<double> (std::abs (x)));
    return peak;
}

double toDb (double linear)
{
    // The floor of 1e-30 turns zero or negative input into -600 dB rather than -inf or NaN.
    return 20.0 * std::log10 (std::max (linear, 1.0e-30));
}

std::complex<double> dftAt (const float* data, int numSamples, double freq, double sampleRate)
{
    const double w = twoPi * freq / sampleRate;
    std::complex<double> sum { 0.0, 0.0 };
    for (int k = 0; k < numSamples; ++k)
        sum += static_cast<double> (data[k]) * std::polar (1.0, -w * k);
    return sum;
}

std::complex<double> biquadResponse (const vesk::BiquadCoeffs& c, double freq, double sampleRate)
{
    // z1 is z^-1 on the unit circle, giving H = (b0 + b1 z^-1 + b2 z^-2) / (1 + a1 z^-1 + a2
    // z^-2).
    const auto z1 = std::polar (1.0, -twoPi * freq / sampleRate);
    const auto z2 = z1 * z1;
    return (static_cast<double> (c.b0) + static_cast<double> (c.b1) * z1 + static_cast<double> (c.b2) * z2)
           / (1.0 + static_cast<double> (c.a1) * z1 + static_cast<double> (c.a2) * z2);
}

double biquadMagnitudeDb (const vesk::BiquadCoeffs& c, double freq, double sampleRate)
{
    return toDb (std::abs (biquadResponse (c, freq, sampleRate)));
}

void processInBlocks (const BlockProcessor& process, std::vector<float>& left, std::vector<float>* right, int blockSize)
{
    const auto total = static_cast<int> (left.size());
    for (int start = 0; start < total; start += blockSize)
    {
        // Only the last block can be shorter: 1000 samples in blocks of 512 run as 512, then 488.
        const int n = std::min (blockSize, total - start);
        // For mono the second pointer is null and numChannels is 1.
        float* channels[2] = { left.data() + start, right != nullptr ? right->data() + start : nullptr };
        process (channels, right != nullptr ? 2 : 1, n);
    }
}

std::vector<float> impulseResponse (const BlockProcessor& process, int length, int blockSize)
{
    if (length <= 0)
        return {};
    std::vector<float> signal (static_cast<size_t> (length), 0.0f);
    // A unit impulse at sample 0, so the output is the stage's impulse response.
    signal.front() = 1.0f;
    processInBlocks (process, signal, nullptr, blockSize);
    return signal;
}

double responseDbAt (const std::vector<float>& impulse, double freq, double sampleRate)
{
    return toDb (std::abs (dftAt (impulse.data(), static_cast<int> (impulse.size()), freq, sampleRate)));
}

double sineGainDb (const BlockProcessor& process, double freq, double sampleRate, float amplitude,
                   double settleSeconds, double measureSeconds, int blockSize)
{
    const auto settle = static_cast<int> (settleSeconds * sampleRate);
    // A whole number of cycles keeps the single-frequency projection free of leakage.
    const double cycles = std::max (1.0, std::round (measureSeconds * freq));
    // For example, 40 Hz at 48000 Hz over 0.5 s gives 20 cycles, which is 24000 samples.
    const auto measure = static_cast<int> (std::lround (cycles * sampleRate / freq));

    const auto input = makeSine (freq, sampleRate, settle + measure, amplitude);
    auto output = input;
    processInBlocks (process, output, nullptr, blockSize);

    // Dividing the two projections over the same span cancels the amplitude and the window length,
    // leaving only the stage's gain.
    const auto in = std::abs (dftAt (input.data() + settle, measure, freq, sampleRate));
    const auto out = std::abs (dftAt (output.data() + settle, measure, freq, sampleRate));
    return toDb (out / in);
}

} // namespace corvane::test
