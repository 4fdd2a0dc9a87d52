/*
 * Tests the three-band equaliser. It covers how a set gain is quantised and decides whether a band
 * is active, how a raw index picks a frequency from a band's table, how bell Q follows gain, and
 * that bell and shelf coefficients match their static designs and analogue prototypes across
 * sample rates. Each test prepares an Equaliser, builds Settings from flat(), runs audio or an
 * impulse through runner, then reads the band's coefficients back with getBandCoeffs. The state
 * tests run plain BiquadState references beside the stage to pin down fades on shape changes and
 * re-enabling, the low-mid-high order on each channel, and that prepare drops designs made for an
 * earlier rate.
 */
#include "dsp/Equaliser.h"
#include "support/SignalUtils.h"
#include "support/TestNames.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

using corvane::test::kMaxBlock;
using corvane::test::pi;
using corvane::test::runner;
using vesk::Equaliser;

namespace
{
/** Settings with every band at 0 dB (inactive). */
Equaliser::Settings flat()
{
    // The tests rely on these defaults giving shelves for the low and high bands and quantised
    // gains, because they switch on only lowBell, highBell or fineGains where they need them.
    return {};
}

// Magnitude of the unwarped analogue peaking prototype (s² + sA/Q + 1) / (s² + s/(AQ) + 1) at s =
// j·f/f0, using the stage's own gain-dependent Q. At f = f0, s² = -1, so H = A², which is exactly
// gainDb; for 12 dB, A ≈ 1.995 and A² ≈ 3.98.
double analogueBellDb (double f, double f0, double gainDb)
{
    // A is the square root of the linear gain, so the full gain appears as A² and half of it, in
    // dB, as A.
    const double a = std::pow (10.0, gainDb / 40.0);
    const double q = Equaliser::bellQ (gainDb);
    const std::complex<double> s { 0.0, f / f0 };
    return corvane::test::toDb (std::abs ((s * s + s * (a / q) + 1.0) / (s * s + s / (a * q) + 1.0)));
}

/** Slope-1 shelves (Q = 1/sqrt 2) at the bilinear-warped frequency. */
double analogueShelfDb (bool high, double f, double f0, double gainDb, double sr)
{
    const double a = std::pow (10.0, gainDb / 40.0);
    const double k = std::sqrt (a) * std::sqrt (2.0);
    // Warping with tan(π f / rate) makes the prototype match a bilinear design exactly, and s is j
    // at the corner f = f0.
    const std::complex<double> s { 0.0, std::tan (pi * f / sr) / std::tan (pi * f0 / sr) };
    // At s = j both forms reduce to |H| = A, which is half the gain in dB. For the low shelf, s →
    // 0 gives A² and s → ∞ gives 1 (0 dB); the high shelf has these ends swapped.
    const auto h = high ? a * (a * s * s + k * s + 1.0) / (s * s + k * s + a)
                        : a * (s * s + k * s + a) / (a * s * s + k * s + 1.0);
    return corvane::test::toDb (std::abs (h));
}
} // namespace

// ---------------------------------------------------------------------------------------------
// Gain quantisation and activity

struct GainCase
{
    // The raw gain setting in dB, before quantisation.
    float gain;
    // fineGains applies the gain unstepped; enabled false bypasses the band whatever its gain.
    bool fineGains, enabled;
    // The value effectiveGainDb must return. In step mode the rows show 2 dB steps, with the
    // midpoints 1, 3 and -11 going away from zero and 0.9 and -0.5 going to 0.
    float expectedDb;
};

class EqualiserGain : public ::testing::TestWithParam<GainCase>
{
};

TEST_P (EqualiserGain, StepsAndActivity)
{
    const auto c = GetParam();
    // Checks the pure function first, then the same setting through a running stage.
    EXPECT_EQ (Equaliser::effectiveGainDb (c.gain, c.enabled, c.fineGains), c.expectedDb);

    // Through the stage: an inactive band leaves the signal untouched, an active one does not.
    Equaliser eq;
    eq.prepare (48000.0, kMaxBlock);
    auto s = flat();
    s.lowGainDb = c.gain;
    s.fineGains = c.fineGains;
    s.lowEnabled = c.enabled;
    // A 100 Hz sine, 2048 samples, processed below in 512-sample blocks so the band has to persist
    // across calls.
    const auto in = corvane::test::makeSine (100.0, 48000.0, 2048, 0.5f);
    auto out = in;
    corvane::test::processInBlocks (runner (eq, s), out, nullptr, 512);
    // The 0.04 dB threshold follows the fine rows: ±0.04 is inactive, while 0.05 is active.
    const bool active = std::abs (c.expectedDb) > 0.04f;
    EXPECT_EQ (eq.isBandActive (Equaliser::low), active);
    if (active)
    {
        // lowHz is left at its default, so the check at 100 Hz relies on that default being the
        // shelf corner.
        EXPECT_NE (out, in);
        // Low shelf at 100 Hz: half the gain at its corner.
        EXPECT_NEAR (corvane::test::biquadMagnitudeDb (eq.getBandCoeffs (Equaliser::low), 100.0, 48000.0),
                     c.expectedDb / 2.0, 3.0e-3);
    }
    else
    {
        // An inactive band must return the samples bit for bit, not just close to them.
        EXPECT_EQ (out, in);
    }
}

INSTANTIATE_TEST_SUITE_P (Steps, EqualiserGain,
                          ::testing::Values (GainCase { 0.9f, false, true, 0.0f }, GainCase { 1.0f, false, true, 2.0f },
                                             GainCase { -1.0f, false, true, -2.0f }, GainCase { 2.9f, false, true, 2.0f },
                                             GainCase { 3.0f, false, true, 4.0f }, GainCase { -3.0f, false, true, -4.0f },
                                             GainCase { -0.5f, false, true, 0.0f }, GainCase { -11.0f, false, true, -12.0f },
                                             GainCase { 12.0f, false, true, 12.0f },
                                             // Fine: applied as is, active above 0.04 dB.
                                             GainCase { 3.0f, true, true, 3.0f }, GainCase { 0.04f, true, true, 0.04f },
                                             GainCase { -0.04f, true, true, -0.04f }, GainCase { 0.05f, true, true, 0.05f },
                                             GainCase { -2.5f, true, true, -2.5f },
                                             // Bypassed bands apply nothing.
                                             GainCase { 6.0f, false, false, 0.0f }, GainCase { -6.0f, true, false, 0.0f }),
                          [] (const auto& row)
                          {
                              using namespace corvane::test;
                              // Gain, mode and bypass together keep every row's test name unique;
                              // the two 3 dB rows differ only by Steps versus Fine.
                              return joinedName ({ labelled ("Gain", row.param.gain), row.param.fineGains ? "Fine" : "Steps",
                                                   row.param.enabled ? "Active" : "Bypass" });
                          });

TEST (EqualiserFrequencyChoice, RawIndexRoundsToTheNearestEntryAndStaysInTheTable)
{
    struct Case
    {
        float rawIndex, expectedHz;
    };
    // Raw indices round to the nearest entry, with 2.4 going to 2 and 2.5 to 3, and clamp at both
    // ends: 7 gives the last mid entry, 5000 Hz, and -1 gives the first, 400 Hz.
    for (const auto c : { Case { 0.0f, 400.0f }, Case { 2.0f, 1500.0f }, Case { 2.4f, 1500.0f }, Case { 2.5f, 3000.0f },
                          Case { 4.0f, 5000.0f }, Case { 7.0f, 5000.0f }, Case { -1.0f, 400.0f } })
        EXPECT_EQ (vesk::eqChoiceHz (vesk::kMidHz, c.rawIndex), c.expectedHz) << c.rawIndex;
    // Index 7 is past the end of the low table and clamps to its last entry.
    EXPECT_EQ (vesk::eqChoiceHz (vesk::kLowHz, 7.0f), 400.0f);
    EXPECT_EQ (vesk::eqChoiceHz (vesk::kHighHz, 0.0f), 5000.0f);
}

TEST (EqualiserBell, BandwidthFollowsTheGain)
{
    struct Case
    {
        double gain, q;
    };
    // Q depends only on the gain's size, never its sign, and narrows as the gain grows: 0.5 at 2
    // dB and below, 1.1 at 6 dB, 1.4 at 8 dB, 2.0 at 12 dB. The 1e-12 tolerance asks for exact
    // values.
    for (const auto c : { Case { 12.0, 2.0 }, Case { -12.0, 2.0 }, Case { 2.0, 0.5 }, Case { -2.0, 0.5 }, Case { 6.0, 1.1 },
                          Case { -6.0, 1.1 }, Case { 8.0, 1.4 }, Case { 1.0, 0.5 }, Case { 0.05, 0.5 } })
        EXPECT_NEAR (Equaliser::bellQ (c.gain), c.q, 1.0e-12) << c.gain;
}

// ---------------------------------------------------------------------------------------------
// Responses

struct BellCase
{
    double sampleRate;
    Equaliser::Band band;
    float frequencyHz;
    float gain;
    // Example: a 10 kHz high band at 22.05 kHz is designed at 0.45 × 22050 = 9922.5 Hz.
    double designedAt; // centre after the 0.45 * rate limit
};

std::string bandName (Equaliser::Band band)
{
    // Used only to build readable parameterised test names.
    return band == Equaliser::low ? "Low" : band == Equaliser::mid ? "Mid" : "High";
}

class EqualiserBellResponse : public ::testing::TestWithParam<BellCase>
{
};

TEST_P (EqualiserBellResponse, FullGainAtTheCentreAndCloseToTheAnaloguePrototype)
{
    const auto c = GetParam();
    Equaliser eq;
    eq.prepare (c.sampleRate, kMaxBlock);
    auto s = flat();
    // Fine gains pass each case's gain to the design unstepped, so the expected designBell call
    // uses the same value.
    s.fineGains = true;
    if (c.band == Equaliser::low)
    {
        // The low and high bands need their bell flags; the mid band is designed as a bell without
        // one.
        s.lowHz = c.frequencyHz, s.lowGainDb = c.gain, s.lowBell = true;
    }
    else if (c.band == Equaliser::mid)
    {
        s.midHz = c.frequencyHz, s.midGainDb = c.gain;
    }
    else
    {
        s.highHz = c.frequencyHz, s.highGainDb = c.gain, s.highBell = true;
    }

    // The impulse response is measured at single frequencies with responseDbAt and compared with
    // the coefficient magnitudes.
    const auto ir = corvane::test::impulseResponse (runner (eq, s), 32768);
    const auto& coeffs = eq.getBandCoeffs (c.band);
    const auto expected = Equaliser::designBell (c.designedAt, c.gain, c.sampleRate);
    // Exact equality of b0 and a1 with designBell at designedAt shows the stage applied its
    // frequency limit before designing and uses those coefficients unchanged.
    EXPECT_EQ (coeffs.b0, expected.b0);
    EXPECT_EQ (coeffs.a1, expected.a1);

    const double f0 = c.designedAt;
    // Full gain at the centre, within 0.01 dB.
    EXPECT_NEAR (corvane::test::responseDbAt (ir, f0, c.sampleRate), c.gain, 0.01);

    for (double ratio : { 0.1, 0.25, 0.5, 0.7, 0.9, 1.1, 1.4, 2.0, 4.0 })
    {
        const double f = f0 * ratio;
        // Skips probes near or above Nyquist; for example, ratio 4 on a 10 kHz centre at 44.1 kHz
        // would be 40 kHz.
        if (f > 0.49 * c.sampleRate)
            continue;
        const double measured = corvane::test::responseDbAt (ir, f, c.sampleRate);
        const double designed = corvane::test::biquadMagnitudeDb (coeffs, f, c.sampleRate);
        const double analogue = analogueBellDb (f, f0, c.gain);
        // Agreement within 0.01 dB shows the stage runs exactly the coefficients it reports.
        EXPECT_NEAR (measured, designed, 0.01) << f;
        // No warping: the matched design stays within 0.1 dB of the analogue bell up to 0.3 * rate,
        // unless the centre itself had to be pulled below Nyquist.
        if (f < 0.3 * c.sampleRate && f0 < 0.4 * c.sampleRate)
        {
            // The condition skips the 22.05 kHz high case, whose centre of 9922.5 Hz sits at 0.45
            // of the rate.
            EXPECT_NEAR (designed, analogue, 0.1) << f;
        }
    }
}

INSTANTIATE_TEST_SUITE_P (
    Rates, EqualiserBellResponse,
    ::testing::Values (BellCase { 44100.0, Equaliser::mid, 5000.0f, 12.0f, 5000.0 },
                       BellCase { 44100.0, Equaliser::mid, 5000.0f, -12.0f, 5000.0 },
                       BellCase { 44100.0, Equaliser::high, 10000.0f, 12.0f, 10000.0 },
                       BellCase { 44100.0, Equaliser::high, 10000.0f, -6.0f, 10000.0 },
                       BellCase { 44100.0, Equaliser::low, 100.0f, 6.0f, 100.0 },
                       BellCase { 48000.0, Equaliser::mid, 1500.0f, 2.0f, 1500.0 },
                       BellCase { 48000.0, Equaliser::high, 7000.0f, -12.0f, 7000.0 },
                       BellCase { 96000.0, Equaliser::mid, 400.0f, 8.0f, 400.0 },
                       BellCase { 96000.0, Equaliser::high, 10000.0f, 12.0f, 10000.0 },
                       BellCase { 192000.0, Equaliser::low, 400.0f, -10.0f, 400.0 },
                       BellCase { 192000.0, Equaliser::mid, 3000.0f, 4.0f, 3000.0 },
                       BellCase { 22050.0, Equaliser::high, 10000.0f, 12.0f, 9922.5 },
                       BellCase { 22050.0, Equaliser::mid, 5000.0f, -8.0f, 5000.0 }),
    [] (const auto& row)
    {
        using namespace corvane::test;
        return joinedName ({ labelled ("Rate", row.param.sampleRate), bandName (row.param.band),
                             labelled ("Freq", row.param.frequencyHz), labelled ("Gain", row.param.gain) });
    });

TEST (EqualiserBell, FullGainAtTheCentreAt44100ForTheHighestCentres)
{
    // Bilinear bells would be squeezed here; the matched design reaches its gain exactly.
    for (double f0 : { 5000.0, 7000.0, 10000.0 })
        for (double gain : { -12.0, -4.0, 6.0, 12.0 })
        {
            const auto c = Equaliser::designBell (f0, gain, 44100.0);
            // Checks the design functions directly, with no stage involved, at centres up to about
            // 0.23 of the rate.
            EXPECT_NEAR (corvane::test::biquadMagnitudeDb (c, f0, 44100.0), gain, 0.01) << f0 << " " << gain;
            // The peak sits at the centre: half a semitone away it is lower.
            EXPECT_LT (std::abs (corvane::test::biquadMagnitudeDb (c, f0 * 1.03, 44100.0)), std::abs (gain));
            // 1.03 is close to half a semitone (2^(1/24) ≈ 1.029) on each side of the centre.
            EXPECT_LT (std::abs (corvane::test::biquadMagnitudeDb (c, f0 / 1.03, 44100.0)), std::abs (gain));
        }
}

struct ShelfCase
{
    double sampleRate;
    bool high;
    float frequencyHz;
    float gain;
    double designedAt;
};

class EqualiserShelfResponse : public ::testing::TestWithParam<ShelfCase>
{
};

TEST_P (EqualiserShelfResponse, HalfGainAtTheCornerAndTheAnalogueSlopeOneShelf)
{
    const auto c = GetParam();
    Equaliser eq;
    eq.prepare (c.sampleRate, kMaxBlock);
    auto s = flat();
    s.fineGains = true;
    // Shelves are the default shape for both outer bands, so only frequency and gain are set.
    const auto band = c.high ? Equaliser::high : Equaliser::low;
    if (c.high)
    {
        s.highHz = c.frequencyHz, s.highGainDb = c.gain;
    }
    else
    {
        s.lowHz = c.frequencyHz, s.lowGainDb = c.gain;
    }

    // Twice the bell test's length, giving low-corner shelves room to settle before the response
    // is measured.
    const auto ir = corvane::test::impulseResponse (runner (eq, s), 65536);
    const auto& coeffs = eq.getBandCoeffs (band);
    const auto expected = c.high ? Equaliser::designHighShelf (c.designedAt, c.gain, c.sampleRate)
                                 : Equaliser::designLowShelf (c.designedAt, c.gain, c.sampleRate);
    // Exact b0 and a2 against the design at designedAt show the 0.45 × rate limit also applies to
    // shelves.
    EXPECT_EQ (coeffs.b0, expected.b0);
    EXPECT_EQ (coeffs.a2, expected.a2);

    const double f0 = c.designedAt;
    // A 100 Hz corner at 96 kHz and above leaves float coefficient rounding visible (~0.02 dB).
    const double designTolerance = f0 / c.sampleRate < 0.0015 ? 0.03 : 0.01;
    // designTolerance is 0.03 only where f0/rate < 0.0015. A 100 Hz corner at 96 kHz gives
    // 0.00104; 100 Hz at 44.1 kHz (0.00227) and 400 Hz at 192 kHz (0.00208) keep 0.01.
    EXPECT_NEAR (corvane::test::biquadMagnitudeDb (coeffs, f0, c.sampleRate), c.gain / 2.0, designTolerance);
    EXPECT_NEAR (corvane::test::responseDbAt (ir, f0, c.sampleRate), c.gain / 2.0, 0.01);

    for (double ratio : { 0.05, 0.2, 0.5, 0.8, 1.25, 2.0, 5.0, 20.0 })
    {
        const double f = f0 * ratio;
        // Probes below 5 Hz are skipped as well, so 100 Hz × 0.05 = 5 Hz is still checked.
        if (f > 0.49 * c.sampleRate || f < 5.0)
            continue;
        const double measured = corvane::test::responseDbAt (ir, f, c.sampleRate);
        const double designed = corvane::test::biquadMagnitudeDb (coeffs, f, c.sampleRate);
        EXPECT_NEAR (measured, designed, 0.01) << f;
        // The warped prototype should track the digital shelf across the whole band, not just at
        // the corner.
        EXPECT_NEAR (designed, analogueShelfDb (c.high, f, f0, c.gain, c.sampleRate), designTolerance) << f;
    }

    // The plateaus: full gain far on the shelf side, nothing far on the other.
    const double shelfSide = c.high ? 0.49 * c.sampleRate : 5.0;
    const double flatSide = c.high ? 20.0 : 0.49 * c.sampleRate;
    // High shelves with corners at or above 0.1 of the rate, such as 10 kHz at 44.1 kHz, are not
    // far enough below 0.49 × rate to check the plateau there within 0.25 dB.
    if (! c.high || f0 < 0.1 * c.sampleRate)
    {
        EXPECT_NEAR (corvane::test::biquadMagnitudeDb (coeffs, shelfSide, c.sampleRate), c.gain, 0.25);
    }
    // The flat side is 20 Hz for high shelves and 0.49 × rate for low ones.
    EXPECT_NEAR (corvane::test::biquadMagnitudeDb (coeffs, flatSide, c.sampleRate), 0.0, 0.02);
}

INSTANTIATE_TEST_SUITE_P (
    Rates, EqualiserShelfResponse,
    ::testing::Values (ShelfCase { 44100.0, false, 100.0f, 12.0f, 100.0 }, ShelfCase { 44100.0, false, 400.0f, -6.0f, 400.0 },
                       ShelfCase { 48000.0, false, 200.0f, 4.0f, 200.0 }, ShelfCase { 96000.0, false, 100.0f, -12.0f, 100.0 },
                       ShelfCase { 192000.0, false, 400.0f, 8.0f, 400.0 }, ShelfCase { 22050.0, false, 200.0f, -4.0f, 200.0 },
                       ShelfCase { 44100.0, true, 10000.0f, 12.0f, 10000.0 }, ShelfCase { 44100.0, true, 5000.0f, -6.0f, 5000.0 },
                       ShelfCase { 48000.0, true, 7000.0f, 6.0f, 7000.0 }, ShelfCase { 96000.0, true, 10000.0f, -12.0f, 10000.0 },
                       ShelfCase { 192000.0, true, 5000.0f, 10.0f, 5000.0 },
                       ShelfCase { 22050.0, true, 10000.0f, 12.0f, 9922.5 }, // limited to 0.45 * rate
                       ShelfCase { 22050.0, true, 7000.0f, -8.0f, 7000.0 }),
    [] (const auto& row)
    {
        using namespace corvane::test;
        return joinedName ({ labelled ("Rate", row.param.sampleRate), row.param.high ? "HighShelf" : "LowShelf",
                             labelled ("Freq", row.param.frequencyHz), labelled ("Gain", row.param.gain) });
    });

// ---------------------------------------------------------------------------------------------
// State handling

namespace
{
// Filters a copy of x with one persistent state, so calling it again with the same state continues
// the same filter.
std::vector<float> filterWith (vesk::BiquadState& state, const vesk::BiquadCoeffs& c, std::vector<float> x)
{
    for (auto& v : x)
        v = state.process (c, v);
    return x;
}
} // namespace

TEST (EqualiserState, ShapeChangeHandsOverToTheNewDesignStartedFromSilence)
{
    constexpr double sr = 48000.0;
    Equaliser eq;
    eq.prepare (sr, kMaxBlock);
    auto s = flat();
    s.lowGainDb = 6.0f;
    s.lowHz = 200.0f;
    const auto x1 = corvane::test::makeSine (150.0, sr, 700, 0.5f);
    const auto x2 = corvane::test::makeSine (230.0, sr, 700, 0.5f, 0.4);
    auto y1 = x1, y2 = x2;
    // A block size of 700 makes each call a single block, so the shape change lands exactly at
    // sample 0 of y2.
    corvane::test::processInBlocks (runner (eq, s), y1, nullptr, 700);
    s.lowBell = true;
    corvane::test::processInBlocks (runner (eq, s), y2, nullptr, 700);

    // The new design starts from silence and runs unheard for 3 ms (144 samples) while the old one
    // runs on alone; then the old fades into the new over another 3 ms, after which the output is
    // exactly the new design's, as if it had started at the change.
    constexpr size_t ramp = 144;
    vesk::BiquadState ref, fresh;
    // The first block must equal the shelf run from silence, bit for bit.
    EXPECT_EQ (y1, filterWith (ref, Equaliser::designLowShelf (200.0, 6.0, sr), x1));
    // The same ref state carries on into x2: the old shelf as if nothing had changed.
    const auto oldDesign = filterWith (ref, Equaliser::designLowShelf (200.0, 6.0, sr), x2);
    const auto newDesign = filterWith (fresh, Equaliser::designBell (200.0, 6.0, sr), x2);
    // 144 samples is 3 ms at 48 kHz; for that long only the old design is heard.
    EXPECT_EQ (std::vector<float> (y2.begin(), y2.begin() + ramp), std::vector<float> (oldDesign.begin(), oldDesign.begin() + ramp));
    // From sample 288 (two ramps) on, the output equals the bell as if it had started at the
    // change.
    EXPECT_EQ (std::vector<float> (y2.begin() + 2 * ramp, y2.end()), std::vector<float> (newDesign.begin() + 2 * ramp, newDesign.end()));
    // Sample 216, in the middle of the fade, is still a mix, so the handover is not a jump.
    EXPECT_NE (y2[ramp + ramp / 2], newDesign[ramp + ramp / 2]);
}

TEST (EqualiserState, ReenabledBandStartsFromSilenceAndIdleBandIsUntouched)
{
    constexpr double sr = 44100.0;
    Equaliser eq;
    eq.prepare (sr, kMaxBlock);
    auto s = flat();
    s.midGainDb = -8.0f;
    s.midHz = 3000.0f;
    const auto x = corvane::test::makeSine (2500.0, sr, 500, 0.5f);
    auto y = x;
    // This first pass leaves the mid band active with its state filled.
    corvane::test::processInBlocks (runner (eq, s), y, nullptr, 500);

    // Switching a band out or in fades it over 3 ms (132 samples at 44.1 kHz) instead of jumping.
    constexpr size_t fade = 132;
    // 3 ms at 44.1 kHz is 132.3 samples, truncated to 132.
    const auto tail = [] (const std::vector<float>& v) { return std::vector<float> (v.begin() + fade, v.end()); };

    s.midEnabled = false;
    auto bypassed = x;
    corvane::test::processInBlocks (runner (eq, s), bypassed, nullptr, 500);
    EXPECT_EQ (tail (bypassed), tail (x));
    // Sample 1 still carries some of the band, so switching out fades rather than cutting.
    EXPECT_NE (bypassed[1], x[1]);
    EXPECT_FALSE (eq.isBandActive (Equaliser::mid));

    auto idle = x;
    corvane::test::processInBlocks (runner (eq, s), idle, nullptr, 500);
    // Once bypassed and faded, a further block passes untouched.
    EXPECT_EQ (idle, x);

    // Switched back in, the band starts from silence and runs unheard for 3 ms, so its start-up
    // transient is not heard; then it fades in over another 3 ms.
    s.midEnabled = true;
    auto back = x;
    corvane::test::processInBlocks (runner (eq, s), back, nullptr, 500);
    vesk::BiquadState fresh;
    // Reference for the re-enabled band: a fresh state, not the one left from before the bypass.
    const auto fromSilence = filterWith (fresh, Equaliser::designBell (3000.0, -8.0, sr), x);
    // The restarted band is unheard for the first fade length, so the output is the dry input.
    EXPECT_EQ (std::vector<float> (back.begin(), back.begin() + fade), std::vector<float> (x.begin(), x.begin() + fade));
    // After two fade lengths the output is exactly the band run from silence.
    EXPECT_EQ (std::vector<float> (back.begin() + 2 * fade, back.end()), std::vector<float> (fromSilence.begin() + 2 * fade, fromSilence.end()));
}

TEST (EqualiserState, BandsRunLowMidHighOnEachChannel)
{
    constexpr double sr = 96000.0;
    Equaliser eq;
    eq.prepare (sr, kMaxBlock);
    auto s = flat();
    s.lowGainDb = 4.0f, s.lowHz = 400.0f;
    s.midGainDb = -6.0f, s.midHz = 800.0f;
    s.highGainDb = 10.0f, s.highHz = 5000.0f, s.highBell = true;
    auto left = corvane::test::makeSine (300.0, sr, 1000, 0.5f);
    auto right = corvane::test::makeSine (6000.0, sr, 1000, 0.5f);
    const auto inL = left, inR = right;
    // Both channels are processed together in 256-sample blocks, and each must match its own
    // single-channel reference.
    corvane::test::processInBlocks (runner (eq, s), left, &right, 256);

    // Each channel gets fresh reference states, so any state shared between channels would break
    // the equality.
    for (const auto& [in, out] : { std::pair { inL, left }, std::pair { inR, right } })
    {
        vesk::BiquadState lo, mi, hi;
        auto ref = filterWith (lo, Equaliser::designLowShelf (400.0, 4.0, sr), in);
        ref = filterWith (mi, Equaliser::designBell (800.0, -6.0, sr), ref);
        ref = filterWith (hi, Equaliser::designBell (5000.0, 10.0, sr), ref);
        // Exact equality makes the band order visible through float rounding, since a different
        // order would round differently.
        EXPECT_EQ (out, ref);
    }
}

TEST (EqualiserState, PrepareResetsCachesSoTheNewRateIsDesigned)
{
    Equaliser eq;
    eq.prepare (44100.0, kMaxBlock);
    auto s = flat();
    s.highGainDb = 6.0f;
    std::vector<float> block (64, 0.0f);
    // The first pass designs the high band at 44.1 kHz and caches it.
    corvane::test::processInBlocks (runner (eq, s), block, nullptr, 64);
    eq.prepare (22050.0, kMaxBlock);
    // After prepare the band reports inactive until a block is processed at the new rate.
    EXPECT_FALSE (eq.isBandActive (Equaliser::high));
    corvane::test::processInBlocks (runner (eq, s), block, nullptr, 64);
    const auto expected = Equaliser::designHighShelf (10000.0, 6.0, 22050.0);
    // Matching designHighShelf at 22050 Hz exactly shows the design cached at 44.1 kHz was
    // dropped.
    EXPECT_EQ (eq.getBandCoeffs (Equaliser::high).b0, expected.b0);
    EXPECT_EQ (eq.getBandCoeffs (Equaliser::high).a1, expected.a1);
}
