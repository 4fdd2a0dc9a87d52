/*
 * A three-band equaliser: once per block, each band's settings become one biquad design (bell, low
 * shelf or high shelf), and each channel's state runs through it. updateBand redesigns a band only
 * when its frequency, gain or shape changed. When a band comes in, goes out or changes design, it
 * switches by crossfading rather than jumping: a presence ramp blends dry and filtered signal, and
 * a handover blends the old design into the new one. While any of these is moving, process runs
 * the slow per-sample path runFading. Otherwise runCascade runs only the active bands, in one
 * pass, from local copies. prepare sets the rate and ramp length that every design and fade uses.
 */
#include "dsp/Equaliser.h"

#include <algorithm>
#include <cmath>

namespace vesk
{

namespace
{
constexpr double twoPi = 2.0 * 3.14159265358979323846;
} // namespace

void Equaliser::prepare (double newSampleRate, int /*maxBlock*/) noexcept
{
    sampleRate = newSampleRate;
    rampSamples = clickFreeRampSamples (newSampleRate);
    reset();
}

void Equaliser::reset() noexcept
{
    for (auto& band : bands)
    {
        band.presence.reset();
        band.handover.reset();
        band.active = false;
        // shape is only ever 0 or 1, so -99 makes the first active update after a reset always
        // count as a change and get a design.
        band.cachedFreq = band.cachedGain = band.cachedShape = -99.0f;
        band.state[0].reset();
        band.state[1].reset();
    }
}

float Equaliser::effectiveGainDb (float gainDb, bool enabled, bool fineGains) noexcept
{
    // A disabled band asks for 0 dB, which updateBand then treats like any other near-zero gain.
    if (! enabled)
        return 0.0f;
    // Without fine gains the value snaps to 2 dB steps: 2.9 dB gives 2 dB, and 3.0 dB gives 4 dB.
    return fineGains ? gainDb : steppedEqGainDb (gainDb);
}

double Equaliser::bellQ (double gainDb) noexcept
{
    // Q grows with the size of the gain: 0.5 up to 2 dB, 1.1 at 6 dB (0.5 + 4 x 0.15), and 2.0
    // from 12 dB on, either sign.
    return std::clamp (0.5 + (std::abs (gainDb) - 2.0) * 1.5 / 10.0, 0.5, 2.0);
}

BiquadCoeffs Equaliser::designBell (double freq, double gainDb, double sr) noexcept
{
    // Matched design: impulse-invariant poles, zeros chosen so the magnitude equals the analogue
    // prototype at DC and at the centre, with the peak at the centre. No frequency warping.
    const double G = std::pow (10.0, gainDb / 20.0);
    const double Q = bellQ (gainDb);
    // The centre is capped at 0.45 of the rate, keeping it below Nyquist: 10 kHz at 16 kHz becomes
    // 7.2 kHz.
    const double w0 = twoPi * std::min (0.45 * sr, freq) / sr;
    // Damping of the analogue prototype's poles; a boost (G above 1) lowers it, so the poles sit
    // closer to the unit circle.
    const double z = 1.0 / (2.0 * Q * std::sqrt (G));

    const double a2 = std::exp (-2.0 * z * w0);
    // Above critical damping (z over 1) the poles are real, so cosh takes the place of cos.
    const double a1 = z <= 1.0 ? -2.0 * std::exp (-z * w0) * std::cos (std::sqrt (1.0 - z * z) * w0)
                               : -2.0 * std::exp (-z * w0) * std::cosh (std::sqrt (z * z - 1.0) * w0);

    const double sinHalf = std::sin (w0 / 2.0);
    const double phi1 = sinHalf * sinHalf;
    const double phi0 = 1.0 - phi1;
    const double phi2 = 4.0 * phi0 * phi1;

    // A0 and A1 are the squared denominator magnitude at DC and at Nyquist; the phi terms weight
    // them at other frequencies.
    const double A0 = (1.0 + a1 + a2) * (1.0 + a1 + a2);
    const double A1 = (1.0 - a1 + a2) * (1.0 - a1 + a2);
    const double A2 = -4.0 * a2;

    const double R1 = (A0 * phi0 + A1 * phi1 + A2 * phi2) * G * G;
    const double R2 = (A1 - A0 + 4.0 * (phi0 - phi1) * A2) * G * G;

    // The numerator's squared magnitude at DC equals the denominator's, so the gain at DC is 1.
    const double B0 = A0;
    const double B2 = (R1 - R2 * phi1 - B0) / (4.0 * phi1 * phi1);
    const double B1 = R2 + B0 + 4.0 * (phi1 - phi0) * B2;

    const double rootB0 = std::sqrt (B0);
    // The clamps at 0 keep rounding from feeding a negative value to sqrt.
    const double rootB1 = std::sqrt (std::max (B1, 0.0));
    const double W = (rootB0 + rootB1) / 2.0;
    const double b0 = (W + std::sqrt (std::max (W * W + B2, 0.0))) / 2.0;
    const double b1 = (rootB0 - rootB1) / 2.0;
    const double b2 = -B2 / (4.0 * b0);

    // a0 is 1 here, so normalised divides by 1.
    return BiquadCoeffs::normalised (b0, b1, b2, 1.0, a1, a2);
}

BiquadCoeffs Equaliser::designLowShelf (double freq, double gainDb, double sr) noexcept
{
    const double A = std::pow (10.0, gainDb / 40.0);
    // Unlike the bell and the high shelf, the low shelf's frequency is not capped; its largest
    // choice is far below any audio rate.
    const double w0 = twoPi * freq / sr;
    const double cw = std::cos (w0);
    // alpha for a shelf with Q of 1/sqrt 2.
    const double alpha = std::sin (w0) * 0.5 * std::sqrt (2.0);
    const double beta = 2.0 * std::sqrt (A) * alpha;

    return BiquadCoeffs::normalised (A * ((A + 1.0) - (A - 1.0) * cw + beta),
                                     2.0 * A * ((A - 1.0) - (A + 1.0) * cw),
                                     A * ((A + 1.0) - (A - 1.0) * cw - beta),
                                     (A + 1.0) + (A - 1.0) * cw + beta,
                                     -2.0 * ((A - 1.0) + (A + 1.0) * cw),
                                     (A + 1.0) + (A - 1.0) * cw - beta);
}

BiquadCoeffs Equaliser::designHighShelf (double freq, double gainDb, double sr) noexcept
{
    const double A = std::pow (10.0, gainDb / 40.0);
    const double w0 = twoPi * std::min (0.45 * sr, freq) / sr;
    const double cw = std::cos (w0);
    const double alpha = std::sin (w0) * 0.5 * std::sqrt (2.0);
    const double beta = 2.0 * std::sqrt (A) * alpha;

    return BiquadCoeffs::normalised (A * ((A + 1.0) + (A - 1.0) * cw + beta),
                                     -2.0 * A * ((A - 1.0) + (A + 1.0) * cw),
                                     A * ((A + 1.0) + (A - 1.0) * cw - beta),
                                     (A + 1.0) - (A - 1.0) * cw + beta,
                                     2.0 * ((A - 1.0) - (A + 1.0) * cw),
                                     (A + 1.0) - (A - 1.0) * cw - beta);
}

void Equaliser::updateBand (BandState& band, float freq, float gainDb, bool bell, bool isHigh) noexcept
{
    // An inactive band keeps its last design and state; process fades it out through its presence
    // ramp.
    const bool active = std::abs (gainDb) > kActiveThresholdDb;
    if (active)
    {
        const float shape = bell ? 1.0f : 0.0f;
        // A change that arrives while the band hands over to its last design is taken once that is done.
        const bool changed = freq != band.cachedFreq || gainDb != band.cachedGain || shape != band.cachedShape;
        // A deferred change leaves the cached values as they were, so it still counts as changed
        // on the first block after the handover ends.
        if (changed && ! (band.active && band.handover.isMoving()))
        {
            band.cachedFreq = freq;
            band.cachedGain = gainDb;
            band.cachedShape = shape;
            // Only a band already in the signal hands over from its old design; a band coming in
            // just takes the new design.
            if (band.active)
                band.handover.begin (band.coeffs, band.state, rampSamples);
            if (bell)
                band.coeffs = designBell (freq, gainDb, sampleRate);
            else if (isHigh)
                band.coeffs = designHighShelf (freq, gainDb, sampleRate);
            else
                band.coeffs = designLowShelf (freq, gainDb, sampleRate);
        }

        // A band switched back in after it had faded out starts from silence rather than from stale
        // state, and is handed over to from a straight pass-through: it warms up unheard, then fades in.
        // (Right after prepare it is simply there.)
        if (! band.active)
        {
            const bool fadedOut = band.presence.getCurrent() <= 0.0f && ! band.presence.isMoving();
            // States are cleared both when the band has fully faded out and when its presence was
            // never set.
            if (fadedOut || ! band.presence.isSet())
            {
                band.state[0].reset();
                band.state[1].reset();
            }
            // Only a faded-out band gets a handover from the pass-through design. Its presence
            // jumps to 1, so the fade-in comes from the handover alone.
            if (fadedOut && band.presence.isSet())
            {
                band.handover.begin (BiquadCoeffs {}, band.state, rampSamples);
                band.presence.jumpTo (1.0f);
            }
        }
    }
    // Stored even for an inactive band, so the next activation knows it was out.
    band.active = active;
}

void Equaliser::process (float* const* channels, int numChannels, int numSamples, const Settings& s) noexcept
{
    if (numSamples <= 0)
        return;

    updateBand (bands[low], s.lowHz, effectiveGainDb (s.lowGainDb, s.lowEnabled, s.fineGains), s.lowBell, false);
    // The mid band is always a bell.
    updateBand (bands[mid], s.midHz, effectiveGainDb (s.midGainDb, s.midEnabled, s.fineGains), true, false);
    updateBand (bands[high], s.highHz, effectiveGainDb (s.highGainDb, s.highEnabled, s.fineGains), s.highBell, true);

    const int nch = std::min (numChannels, 2);

    bool fading = false;
    for (auto& band : bands)
    {
        // A band going inactive ramps its presence to 0 over rampSamples, and keeps running until
        // then.
        band.presence.setTarget (band.active ? 1.0f : 0.0f, rampSamples);
        // One moving band sends the whole block down the per-sample path for all bands.
        fading = fading || band.presence.isMoving() || band.handover.isMoving();
    }
    if (fading)
    {
        runFading (channels, nch, numSamples);
        return;
    }

    // With no active band the samples pass unchanged.
    std::array<BandState*, 3> active {};
    int numActive = 0;
    for (auto& band : bands)
        if (band.active)
            active[static_cast<size_t> (numActive++)] = &band;

    switch (numActive)
    {
        case 1: runCascade<1> (active, channels, nch, numSamples); break;
        case 2: runCascade<2> (active, channels, nch, numSamples); break;
        case 3: runCascade<3> (active, channels, nch, numSamples); break;
        default: break;
    }
}

void Equaliser::runFading (float* const* channels, int nch, int numSamples) noexcept
{
    for (auto& band : bands)
    {
        // Bands run one after another over the whole block, low then mid then high, each feeding
        // the next; a band that is out and fully faded is skipped.
        if (! band.active && ! band.presence.isMoving())
            continue;

        auto& handover = band.handover;
        // Decided once per block: a handover that ends mid-block keeps the crossfade code until
        // the block ends, with newShare at 1.
        const bool handing = handover.isMoving();
        for (int i = 0; i < numSamples; ++i)
        {
            const float amount = band.presence.next();
            const float newShare = handing ? handover.next() : 1.0f;
            for (int c = 0; c < nch; ++c)
            {
                const float x = channels[c][i];
                float y = band.state[c].process (band.coeffs, x);
                if (handing)
                {
                    const float old = handover.state[c].process (handover.coeffs, x);
                    // The old design keeps running on the same input even at full share, so its
                    // state stays current until the handover ends.
                    y = newShare >= 1.0f ? y : old + (y - old) * newShare;
                }
                // Presence blends the dry input with this band's output: at 0.25, a quarter of the
                // filtered signal.
                channels[c][i] = amount >= 1.0f ? y : x + (y - x) * amount;
            }
        }
    }
}

template <int numBands>
void Equaliser::runCascade (const std::array<BandState*, 3>& active, float* const* channels, int nch,
                            int numSamples) noexcept
{
    // All active bands of both channels in one pass, from local copies: the six recursions overlap
    // in the pipeline instead of each waiting on its own feedback, and the states stay in registers.
    BiquadCoeffs coeffs[numBands];
    // Index 1 of each band's state is only used for stereo; mono copies it back unchanged.
    BiquadState state[numBands][2];
    for (int b = 0; b < numBands; ++b)
    {
        coeffs[b] = active[static_cast<size_t> (b)]->coeffs;
        state[b][0] = active[static_cast<size_t> (b)]->state[0];
        state[b][1] = active[static_cast<size_t> (b)]->state[1];
    }

    if (nch == 2)
    {
        // The two channels as lanes 0 and 1 of one vector: the same operations per lane as the
        // scalar section, half the instructions.
        constexpr auto sections = static_cast<size_t> (numBands);
        std::array<vec::SectionCoeffs<vec::Lanes4>, sections> sectionCoeffs;
        std::array<vec::BiquadSection<vec::Lanes4>, sections> section;
        for (size_t b = 0; b < sections; ++b)
        {
            sectionCoeffs[b] = vec::pairCoeffs (coeffs[b]);
            // The left and right states go into lanes 0 and 1; scatterPair takes them back out
            // after the block.
            section[b] = vec::gatherPair (state[b][0], state[b][1]);
        }

        float* left = channels[0];
        float* right = channels[1];
        for (int i = 0; i < numSamples; ++i)
        {
            auto x = vec::lanes (left[i], right[i]);
            for (size_t b = 0; b < sections; ++b)
                x = section[b].process (sectionCoeffs[b], x);
            left[i] = vec::lane (x, 0);
            right[i] = vec::lane (x, 1);
        }

        for (size_t b = 0; b < sections; ++b)
            vec::scatterPair (section[b], state[b][0], state[b][1]);
    }
    else
    {
        float* mono = channels[0];
        for (int i = 0; i < numSamples; ++i)
        {
            float x = mono[i];
            for (int b = 0; b < numBands; ++b)
                x = state[b][0].process (coeffs[b], x);
            mono[i] = x;
        }
    }

    // The states that ran go back to the bands, so the next block continues without a jump.
    for (int b = 0; b < numBands; ++b)
    {
        active[static_cast<size_t> (b)]->state[0] = state[b][0];
        active[static_cast<size_t> (b)]->state[1] = state[b][1];
    }
}

} // namespace vesk
