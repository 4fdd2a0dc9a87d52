/*
 * Scales up to two channels in place by a ramped signed gain, then runs a high-pass and a low-pass
 * biquad over them. process first settles the per-block targets: it glides the high-pass
 * frequency, redesigns a section only when its frequency moved, and sets the presence and handover
 * ramps. It then picks a loop: runFading while any ramp moves, otherwise the run specialisation
 * for the filters that are on. Filter states and ramps carry across blocks, and prepare must come
 * first, since it sets the rate and ramp length.
 */
#include "dsp/InputStage.h"

#include "dsp/DspMath.h"

#include <algorithm>
#include <cmath>

namespace vesk
{

void InputStage::prepare (double newSampleRate, int /*maxBlock*/) noexcept
{
    sampleRate = newSampleRate;
    rampSamples = clickFreeRampSamples (newSampleRate);
    reset();
}

void InputStage::reset() noexcept
{
    hpfPresence.reset();
    lpfPresence.reset();
    lpfHandover.reset();
    inputGain.reset();
    hpfFreqCurrent = hpfFreqDesigned = lpfFreqDesigned = -1.0f;
    for (int c = 0; c < 2; ++c)
    {
        hpfState[c].reset();
        lpfState[c].reset();
    }
}

void InputStage::glideHighPass (float target, int numSamples) noexcept
{
    // -1 means no glide has run since reset, so the first block lands straight on the target
    // instead of gliding from nothing.
    if (hpfFreqCurrent < 0.0f)
    {
        hpfFreqCurrent = target;
        return;
    }

    if (hpfFreqCurrent == target)
        return;

    // Opening up is quick, closing down is gentle; the glide is logarithmic so it sounds even.
    const float timeConstant = target > hpfFreqCurrent ? 0.06f : 0.3f;
    // A one-pole step in log frequency over the block: at 48 kHz, a 480-sample block closing from
    // 80 Hz to 20 Hz gives a = 1 - e^(-480/14400) ≈ 0.033, so 80 · 0.25^0.033 ≈ 76.4 Hz.
    const float a = 1.0f - std::exp (-static_cast<float> (numSamples) / (static_cast<float> (sampleRate) * timeConstant));
    hpfFreqCurrent = hpfFreqCurrent * std::pow (target / hpfFreqCurrent, a);

    // Snapping the last 0.3 Hz ends the glide, so the coefficients stop being redesigned every
    // block.
    if (std::abs (hpfFreqCurrent - target) <= 0.3f)
        hpfFreqCurrent = target;
}

void InputStage::process (float* const* channels, int numChannels, int numSamples, const Settings& s) noexcept
{
    if (numSamples <= 0)
        return;

    const float g = dbToGain (s.inputGainDb);
    inputGain.setTarget (s.inverted ? -g : g, rampSamples);

    float hpfTarget = s.highPassHz;
    // Bass state 1 opens the high-pass to 20 Hz only while it is on and linked.
    if (bassModeActive (s) && s.bassState == 1)
        hpfTarget = kBassOpenHz;

    // The glide runs even while the filter is off, so switching it on lands on the right frequency.
    glideHighPass (hpfTarget, numSamples);

    // A settled high-pass keeps its coefficients, so it costs no design work per block.
    if (hpfFreqCurrent != hpfFreqDesigned)
    {
        hpfFreqDesigned = hpfFreqCurrent;
        hpfCoeffs = BiquadCoeffs::highPass (hpfFreqCurrent, sampleRate, kDamping);
    }

    // A change that arrives while the low-pass hands over to its last design is taken once that is done.
    if (s.lowPassHz != lpfFreqDesigned && ! lpfHandover.isMoving())
    {
        // The handover only starts when an earlier design exists and the low-pass is audible;
        // otherwise the new coefficients take over at once.
        if (lpfFreqDesigned >= 0.0f && s.lowPassOn && lpfPresence.getCurrent() > 0.0f)
            lpfHandover.begin (lpfCoeffs, lpfState, rampSamples);
        lpfFreqDesigned = s.lowPassHz;
        // The design frequency is clamped to 0.45 of the rate: at 44.1 kHz, a 22 kHz setting is
        // designed at 19845 Hz.
        lpfCoeffs = BiquadCoeffs::lowPass (std::min (0.45 * sampleRate, static_cast<double> (s.lowPassHz)), sampleRate, kDamping);
    }

    const bool hpfOn = s.highPassOn;
    const bool lpfOn = s.lowPassOn;
    const int nch = std::min (numChannels, 2);

    // A filter switched back in starts from silence rather than from stale state.
    for (int c = 0; c < 2; ++c)
    {
        if (hpfOn && hpfPresence.getCurrent() <= 0.0f)
            hpfState[c].reset();
        if (lpfOn && lpfPresence.getCurrent() <= 0.0f)
            lpfState[c].reset();
    }
    hpfPresence.setTarget (hpfOn ? 1.0f : 0.0f, rampSamples);
    lpfPresence.setTarget (lpfOn ? 1.0f : 0.0f, rampSamples);

    // Any moving ramp needs the per-sample blend; otherwise the templated loops leave out the
    // filters that are off.
    if (hpfPresence.isMoving() || lpfPresence.isMoving() || lpfHandover.isMoving())
        runFading (channels, nch, numSamples);
    else if (hpfOn && lpfOn)
        run<true, true> (channels, nch, numSamples);
    else if (hpfOn)
        run<true, false> (channels, nch, numSamples);
    else if (lpfOn)
        run<false, true> (channels, nch, numSamples);
    else
        run<false, false> (channels, nch, numSamples);
}

template <bool hpfOn, bool lpfOn>
void InputStage::run (float* const* channels, int nch, int numSamples) noexcept
{
    // Both channels in one pass from local copies, so the two filter recursions overlap.
    const BiquadCoeffs hp = hpfCoeffs, lp = lpfCoeffs;
    // Both slots are copied and written back even for one channel, so the unused channel's state
    // comes back unchanged.
    BiquadState hs[2] = { hpfState[0], hpfState[1] };
    BiquadState ls[2] = { lpfState[0], lpfState[1] };

    if (nch == 2)
    {
        // The two channels as lanes 0 and 1 of one vector: the same operations per lane as the
        // scalar section, half the instructions.
        using vec::Lanes4;
        const auto hpLanes = vec::pairCoeffs (hp);
        const auto lpLanes = vec::pairCoeffs (lp);
        auto hpPair = vec::gatherPair (hs[0], hs[1]);
        auto lpPair = vec::gatherPair (ls[0], ls[1]);
        float* left = channels[0];
        float* right = channels[1];
        for (int i = 0; i < numSamples; ++i)
        {
            // One gain step per frame, shared by both channels so they stay in step.
            const float gain = inputGain.next();
            Lanes4 x = vec::lanes (left[i], right[i]) * gain;
            if (hpfOn)
                x = hpPair.process (hpLanes, x);
            if (lpfOn)
                x = lpPair.process (lpLanes, x);
            left[i] = vec::lane (x, 0);
            right[i] = vec::lane (x, 1);
        }
        vec::scatterPair (hpPair, hs[0], hs[1]);
        vec::scatterPair (lpPair, ls[0], ls[1]);
    }
    else
    {
        for (int i = 0; i < numSamples; ++i)
        {
            const float gain = inputGain.next();
            for (int c = 0; c < nch; ++c)
            {
                float x = channels[c][i] * gain;
                if (hpfOn)
                    x = hs[c].process (hp, x);
                if (lpfOn)
                    x = ls[c].process (lp, x);
                channels[c][i] = x;
            }
        }
    }

    hpfState[0] = hs[0];
    hpfState[1] = hs[1];
    lpfState[0] = ls[0];
    lpfState[1] = ls[1];
}

void InputStage::runFading (float* const* channels, int nch, int numSamples) noexcept
{
    // A filter fading out keeps running until its presence reaches zero, so its output stays valid
    // for the blend.
    const bool hpfRuns = hpfPresence.getTarget() > 0.0f || hpfPresence.isMoving();
    const bool lpfRuns = lpfPresence.getTarget() > 0.0f || lpfPresence.isMoving();
    const bool lpfHanding = lpfHandover.isMoving();
    // At amount 1 the filtered value is returned exactly, so a fully present filter gives the same
    // result as the unblended loops.
    const auto blend = [] (float x, float y, float amount) { return amount >= 1.0f ? y : x + (y - x) * amount; };

    for (int i = 0; i < numSamples; ++i)
    {
        const float gain = inputGain.next();
        const float hpfAmount = hpfPresence.next();
        const float lpfAmount = lpfPresence.next();
        const float lpfNewShare = lpfHanding ? lpfHandover.next() : 1.0f;
        for (int c = 0; c < nch; ++c)
        {
            float x = channels[c][i] * gain;
            if (hpfRuns)
                x = blend (x, hpfState[c].process (hpfCoeffs, x), hpfAmount);
            if (lpfRuns)
            {
                float y = lpfState[c].process (lpfCoeffs, x);
                if (lpfHanding)
                    y = blend (lpfHandover.state[c].process (lpfHandover.coeffs, x), y, lpfNewShare);
                x = blend (x, y, lpfAmount);
            }
            channels[c][i] = x;
        }
    }
}

} // namespace vesk
