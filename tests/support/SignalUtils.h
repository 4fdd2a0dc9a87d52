#pragma once

#include "dsp/Biquad.h"

#include <complex>
#include <functional>
#include <vector>

namespace corvane::test
{

/** Processes one block in place: (channels, numChannels, numSamples). */
using BlockProcessor = std::function<void (float* const*, int, int)>;

/** The longest block the stage tests prepare a stage for; the stages take longer ones as well. */
constexpr int kMaxBlock = 512;

constexpr double pi = 3.14159265358979323846;

/** Runs `stage` with fixed settings, block by block: any stage with the common
    `process (channels, numChannels, numSamples, settings)`. Holds the stage by reference. */
template <typename Stage, typename Settings>
BlockProcessor runner (Stage& stage, const Settings& settings)
{
    return [&stage, settings] (float* const* ch, int nch, int n) { stage.process (ch, nch, n, settings); };
}

std::vector<float> makeSine (double freq, double sampleRate, int numSamples, float amplitude = 1.0f, double phase = 0.0);

double rms (const float* data, int numSamples);
double rms (const std::vector<float>& data);
double peakAbs (const std::vector<float>& data);

double toDb (double linear);

/** Sum of x[k] e^{-j w k} over the given samples: the signal's component at one frequency. */
std::complex<double> dftAt (const float* data, int numSamples, double freq, double sampleRate);

/** Analytic response of a biquad (a0 = 1) at a frequency. */
std::complex<double> biquadResponse (const vesk::BiquadCoeffs& c, double freq, double sampleRate);
double biquadMagnitudeDb (const vesk::BiquadCoeffs& c, double freq, double sampleRate);

/** Runs the signal through `process` in blocks of blockSize (mono, or stereo when right is given). */
void processInBlocks (const BlockProcessor& process, std::vector<float>& left, std::vector<float>* right, int blockSize);

/** Impulse response of a stage (mono), length samples. */
std::vector<float> impulseResponse (const BlockProcessor& process, int length, int blockSize = 512);

/** Magnitude in dB of an impulse response at a frequency. */
double responseDbAt (const std::vector<float>& impulse, double freq, double sampleRate);

/** Gain in dB of a stage for a steady sine: settleSeconds are discarded, then the output's
    component at freq over a whole number of cycles is compared with the input's. */
double sineGainDb (const BlockProcessor& process, double freq, double sampleRate, float amplitude = 0.5f,
                   double settleSeconds = 0.5, double measureSeconds = 0.5, int blockSize = 512);

} // namespace corvane::test
