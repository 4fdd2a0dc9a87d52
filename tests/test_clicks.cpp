// Clicks on parameter changes, swept over every parameter the host can automate: each one goes from
// its minimum to its maximum and back (a choice from its first entry to its last and back) at a block
// boundary that falls on a peak of a steady sine, at the block sizes guitarists track at and at a large
// one, with a low probe (100 Hz) and a high probe (3 kHz), stereo and mono.
//
// Two measures, each against the steady output's own level (before the change, and once the new
// setting has been heard for a while):
//  - the largest step between two output samples: a gain or mix that jumps shows as a step many times
//    the sine's own;
//  - for a switch or a choice, the peak of the output above 12 kHz with the high probe: a fade whose
//    shape has corners (or no fade at all) splashes energy there, far above the probe's own residue.

#include "dsp/Ramp.h"
#include "support/ProcessorFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace
{
using corvane::test::setPlain;
using Settings = std::vector<std::pair<const char*, float>>;
using Channels = std::vector<std::vector<float>>;

constexpr double kRate = 48000.0;
constexpr float kPeak = 0.3f;
constexpr float kBound = 3.0f;

// The timeline, in samples. Everything before the measured part runs in blocks of 512 (the envelopes,
// glides and Tame's arming settle); from there on the case's block size. Both changes land on a peak
// of either probe: the gap between them is a whole number of periods of 100 Hz and of 3 kHz, and a
// whole number of 512-sample blocks.
constexpr int kSettleBlock = 512;
constexpr int kMeasuredFrom = 36 * kSettleBlock;
constexpr int kSteadyLength = 3 * kSettleBlock;                // 32 ms, three periods of the low probe
constexpr int kFirstChange = kMeasuredFrom + kSteadyLength;
constexpr int kGap = 15 * kSettleBlock;                        // 160 ms
constexpr int kSecondChange = kFirstChange + kGap;
constexpr int kLength = kSecondChange + kGap;

/** A change the strip may make audibly, and why that is not a fault. */
struct Exemption
{
    bool up = false, down = false; // minimum to maximum, maximum back to minimum
    const char* why = nullptr;
};

// In Your Face brings the strip's only latency: switching it in or out moves the whole signal by the
// oversamplers' latency (the host compensates once the new latency is reported), a jump in time that
// no ramp of a gain removes.
constexpr Exemption kFaceLatency { true, true, "In Your Face switched in or out moves the signal by its latency" };
// The compressor switched in starts from an envelope at rest and attacks: the stage's own sound.
constexpr Exemption kCompressorAttack { false, true, "the compressor switched in attacks from an envelope at rest" };
constexpr Exemption kCompressorAttackUp { true, false, "the compressor switched in attacks from an envelope at rest" };

struct SweepCase
{
    std::string id;
    float from, to;        // plain values: the sweep goes from -> to -> from
    bool isSwitch;         // a stage switch or a choice: the spectrum is checked too
    Settings context;      // what makes the change audible
    Exemption exempt {};
};

// Stages switched in for the parameters that act only inside them.
const Settings kComp { { "thr", -20.0f } };
const Settings kTight { { "tight", 36.0f }, { "tightf", 100.0f } };
const Settings kTame { { "harshbyp", 0.0f }, { "harsh", 30.0f } };
const Settings kFace { { "drive", 12.0f } };

/** Every automatable parameter that reaches the audio, min to max and back, with the context that makes
    it audible, and a few extra rows for changes that the plain sweep does not reach. */
std::vector<SweepCase> sweepCases()
{
    const std::map<std::string, std::pair<Settings, Exemption>> context {
        { "hpf", { { { "hpfbyp", 0.0f } }, {} } },
        { "hpfbyp", { { { "hpf", 300.0f } }, {} } },
        { "hpfbass", { { { "hpfbyp", 0.0f }, { "hpf", 300.0f } }, {} } },
        { "lpf", { { { "lpfbyp", 0.0f } }, {} } },
        { "lpfbyp", { { { "lpf", 4000.0f } }, {} } },
        { "tight", { { { "tightf", 100.0f } }, {} } },
        { "tightbyp", { kTight, {} } },
        { "tightf", { kTight, {} } },
        { "tightr", { kTight, {} } },
        { "thr", { {}, kCompressorAttack } },
        { "compbyp", { kComp, kCompressorAttack } },
        { "ratio", { kComp, {} } },
        { "att", { kComp, {} } },
        { "rel", { { { "thr", -20.0f }, { "arel", 0.0f } }, {} } },
        { "arel", { kComp, {} } },
        { "makeup", { { { "thr", -20.0f }, { "amakeup", 0.0f } }, {} } },
        { "amakeup", { kComp, {} } },
        { "mix", { kComp, {} } },
        { "lf", { { { "lg", 11.0f } }, {} } },
        { "lshape", { { { "lg", 11.0f } }, {} } },
        { "lbyp", { { { "lg", 11.0f } }, {} } },
        { "mf", { { { "mg", 11.0f } }, {} } },
        { "mbyp", { { { "mg", 11.0f } }, {} } },
        { "hf", { { { "hg", 11.0f } }, {} } },
        { "hshape", { { { "hg", 11.0f } }, {} } },
        { "hbyp", { { { "hg", 11.0f } }, {} } },
        { "fine", { { { "lg", 11.0f }, { "mg", 5.0f }, { "hg", -7.0f } }, {} } },
        { "harsh", { { { "harshbyp", 0.0f } }, {} } },
        { "harshhi", { kTame, {} } },
        { "harshbyp", { { { "harsh", 30.0f } }, {} } },
        { "drive", { {}, kFaceLatency } },
        { "drivebyp", { kFace, kFaceLatency } },
        { "facelo", { kFace, {} } },
        { "facehi", { kFace, {} } },
        { "widthbyp", { { { "width", 80.0f } }, {} } },
        { "bypass", { kComp, {} } },
    };

    std::vector<SweepCase> cases;
    CorvaneProcessor p;
    for (auto* parameter : p.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        if (ranged == nullptr)
            continue;
        const auto id = ranged->paramID.toStdString();
        if (id == "link" || id == "preset")
            continue; // applied by message-thread timers as changes of the other parameters
        const auto& range = ranged->getNormalisableRange();
        const bool isSwitch = dynamic_cast<juce::AudioParameterChoice*> (ranged) != nullptr;
        const auto found = context.find (id);
        SweepCase c { id, range.start, range.end, isSwitch, {}, {} };
        if (found != context.end())
        {
            c.context = found->second.first;
            c.exempt = found->second.second;
        }
        cases.push_back (c);
    }

    // Changes inside a running stage, which the sweeps above only reach through a switch.
    cases.push_back ({ "drive", 6.0f, 24.0f, false, {}, {} });
    cases.push_back ({ "thr", -10.0f, -40.0f, false, {}, {} });
    cases.push_back ({ "compbyp", 1.0f, 0.0f, true, kComp, kCompressorAttackUp });
    cases.push_back ({ "bypass", 0.0f, 1.0f, true, kFace, {} }); // the saturation fades, the band split stays
    cases.push_back ({ "bypass", 0.0f, 1.0f, true, kTame, {} });
    return cases;
}

//==============================================================================
/** A sixth-order Butterworth high-pass at 12 kHz in double precision: the probe at 3 kHz comes through
    84 dB down, so what a fade splashes above 12 kHz stands out. */
class Above12k
{
public:
    static constexpr int kSections = 3;
    explicit Above12k (double sampleRate)
    {
        // Sections with Q = 1 / (2 sin (pi (2k + 1) / 12)).
        for (int k = 0; k < kSections; ++k)
        {
            const double q = 1.0 / (2.0 * std::sin (M_PI * (2 * k + 1) / (4.0 * kSections)));
            const double w = 2.0 * M_PI * 12000.0 / sampleRate, cw = std::cos (w), alpha = std::sin (w) / (2.0 * q);
            const double a0 = 1.0 + alpha;
            sections[(size_t) k] = { (1.0 + cw) / 2.0 / a0, -(1.0 + cw) / a0, (1.0 + cw) / 2.0 / a0, -2.0 * cw / a0, (1.0 - alpha) / a0 };
        }
    }

    std::vector<float> filter (const std::vector<float>& x)
    {
        std::vector<float> y (x.size());
        std::array<std::array<double, 2>, kSections> state {};
        for (size_t n = 0; n < x.size(); ++n)
        {
            double v = x[n];
            for (size_t k = 0; k < sections.size(); ++k)
            {
                const auto& c = sections[k];
                auto& s = state[k];
                const double out = c[0] * v + s[0];
                s[0] = c[1] * v - c[3] * out + s[1];
                s[1] = c[2] * v - c[4] * out;
                v = out;
            }
            y[n] = (float) v;
        }
        return y;
    }

private:
    std::array<std::array<double, 5>, kSections> sections {};
};

float largestStep (const Channels& out, int from, int to)
{
    float largest = 0.0f;
    for (const auto& channel : out)
        for (int n = std::max (from, 1); n < to; ++n)
            largest = std::max (largest, std::abs (channel[(size_t) n] - channel[(size_t) n - 1]));
    return largest;
}

float peak (const Channels& out, int from, int to)
{
    float largest = 0.0f;
    for (const auto& channel : out)
        for (int n = from; n < to; ++n)
            largest = std::max (largest, std::abs (channel[(size_t) n]));
    return largest;
}

/** What one change did against the steady output around it. */
struct ChangeMeasure
{
    float step = 0.0f, steadyStep = 0.0f; // largest sample-to-sample step
    float high = 0.0f, steadyHigh = 0.0f; // peak above 12 kHz
    float stepRatio() const { return step / steadyStep; }
    float highRatio() const { return high / steadyHigh; }
};

/** Measures the two changes of a timeline: the steady parts are the last kSteadyLength samples before
    each change and before the end; a change is measured from the sample before it to the next steady part. */
std::array<ChangeMeasure, 2> measureChanges (const Channels& out)
{
    const int steadyEnds[] = { kFirstChange, kSecondChange, kLength };
    Channels high;
    Above12k filter (kRate);
    for (const auto& channel : out)
        high.push_back (filter.filter (channel));

    float steadyStep = 0.0f, steadyHigh = 0.0f;
    for (const int end : steadyEnds)
    {
        steadyStep = std::max (steadyStep, largestStep (out, end - kSteadyLength, end));
        steadyHigh = std::max (steadyHigh, peak (high, end - kSteadyLength, end));
    }

    std::array<ChangeMeasure, 2> m;
    for (size_t k = 0; k < 2; ++k)
    {
        const int change = steadyEnds[k], next = steadyEnds[k + 1] - kSteadyLength;
        m[k] = { largestStep (out, change - 1, next), steadyStep, peak (high, change - 1, next), steadyHigh };
    }
    return m;
}

/** The probe: a cosine, so both changes land on a peak. The right channel leads a little so Width acts. */
float probe (double hz, int n, int channel)
{
    return kPeak * (float) std::cos (2.0 * M_PI * hz * (n - kFirstChange) / kRate + 0.4 * channel);
}

/** Runs the strip over the timeline with the parameter at `from`, `to` from the first change, `from`
    again from the second. */
Channels render (const SweepCase& c, double probeHz, int numChannels, int blockSize)
{
    CorvaneProcessor p;
    for (const auto& [id, value] : c.context)
        setPlain (p, id, value);
    setPlain (p, c.id.c_str(), c.from);
    p.prepareToPlay (kRate, std::max (blockSize, kSettleBlock));

    Channels out ((size_t) numChannels, std::vector<float> ((size_t) kLength));
    juce::AudioBuffer<float> buffer (numChannels, kSettleBlock);
    juce::MidiBuffer midi;
    for (int pos = 0; pos < kLength;)
    {
        if (pos == kFirstChange)
            setPlain (p, c.id.c_str(), c.to);
        if (pos == kSecondChange)
            setPlain (p, c.id.c_str(), c.from);
        const int length = pos < kMeasuredFrom ? kSettleBlock : blockSize;
        buffer.setSize (numChannels, length, false, false, true);
        for (int ch = 0; ch < numChannels; ++ch)
            for (int i = 0; i < length; ++i)
                buffer.setSample (ch, i, probe (probeHz, pos + i, ch));
        p.processBlock (buffer, midi);
        for (int ch = 0; ch < numChannels; ++ch)
            std::copy (buffer.getReadPointer (ch), buffer.getReadPointer (ch) + length, out[(size_t) ch].begin() + pos);
        pos += length;
    }
    return out;
}

struct SweepParams
{
    int blockSize;
    double probeHz;
    int numChannels;
};

class ClickSweep : public ::testing::TestWithParam<SweepParams>
{
};

TEST_P (ClickSweep, EveryChangeStaysWithinThreeTimesTheSteadySignal)
{
    const auto [blockSize, probeHz, numChannels] = GetParam();
    const bool highProbe = probeHz > 1000.0;
    std::printf ("block %d, %g Hz probe, %s: step ratio (and above-12-kHz ratio) of min -> max, max -> min\n",
                 blockSize, probeHz, numChannels == 2 ? "stereo" : "mono");

    for (const auto& c : sweepCases())
    {
        const auto changes = measureChanges (render (c, probeHz, numChannels, blockSize));
        const float values[] = { c.to, c.from };
        const bool exempt[] = { c.exempt.up, c.exempt.down };
        for (size_t k = 0; k < 2; ++k)
        {
            const auto& m = changes[k];
            char name[96];
            std::snprintf (name, sizeof (name), "%s %g -> %g", c.id.c_str(), (double) values[1 - k], (double) values[k]);
            SCOPED_TRACE (name);
            std::printf ("  %-24s %7.2f", name, (double) m.stepRatio());
            if (c.isSwitch && highProbe)
                std::printf (" %7.2f", (double) m.highRatio());
            if (exempt[k])
                std::printf ("   exempt: %s", c.exempt.why);
            std::printf ("\n");

            ASSERT_GT (m.steadyStep, 0.0f);
            if (exempt[k])
                continue;
            EXPECT_LE (m.stepRatio(), kBound) << "step " << m.step << " against " << m.steadyStep;
            if (c.isSwitch && highProbe)
            {
                EXPECT_LE (m.highRatio(), kBound) << "above 12 kHz " << m.high << " against " << m.steadyHigh;
            }
        }
    }
}

std::vector<SweepParams> sweepParams()
{
    std::vector<SweepParams> params;
    for (const int block : { 1, 16, 32, 512 })
        for (const double hz : { 100.0, 3000.0 })
            for (const int channels : { 2, 1 })
                params.push_back ({ block, hz, channels });
    return params;
}

INSTANTIATE_TEST_SUITE_P (BlockProbeLayout, ClickSweep, ::testing::ValuesIn (sweepParams()),
                          [] (const ::testing::TestParamInfo<SweepParams>& row) {
                              return "block" + std::to_string (row.param.blockSize) + "_"
                                     + std::to_string ((int) row.param.probeHz) + "Hz_"
                                     + (row.param.numChannels == 2 ? "stereo" : "mono");
                          });

//==============================================================================
// The measure itself: a change made the way the strip must not make it fails, the way it makes it passes.

/** The high probe (stereo) through a gain that goes from 1 to `to` at the first change and back at the
    second, along `shape` (0 at the change, 1 once arrived; shape (t) for t >= 1 is 1). */
Channels gainChange (double probeHz, float to, const std::function<float (double)>& shape, int fadeSamples)
{
    Channels out (2, std::vector<float> ((size_t) kLength));
    for (int n = 0; n < kLength; ++n)
    {
        float gain = 1.0f;
        if (n >= kFirstChange && n < kSecondChange)
            gain = 1.0f + (to - 1.0f) * shape ((n - kFirstChange + 1) / (double) fadeSamples);
        else if (n >= kSecondChange)
            gain = to + (1.0f - to) * shape ((n - kSecondChange + 1) / (double) fadeSamples);
        for (int ch = 0; ch < 2; ++ch)
            out[(size_t) ch][(size_t) n] = gain * probe (probeHz, n, ch);
    }
    return out;
}

const int kFade = vesk::clickFreeRampSamples (kRate);

TEST (ClickMeasure, AGainWithoutARampFailsTheStepBound)
{
    // +6 dB at once on a peak of the low probe, and back.
    const auto jumped = measureChanges (gainChange (100.0, 2.0f, [] (double) { return 1.0f; }, 1));
    for (const auto& m : jumped)
        EXPECT_GT (m.stepRatio(), 10.0f * kBound);
}

TEST (ClickMeasure, ASwitchWithoutAFadeFailsTheSpectrumBound)
{
    // A polarity flip (and a stage cutting 12 dB) at once with the high probe: a peak above 12 kHz
    // far beyond the probe's own residue there.
    for (const float to : { -1.0f, 0.25f })
    {
        SCOPED_TRACE (to);
        const auto switched = measureChanges (gainChange (3000.0, to, [] (double) { return 1.0f; }, 1));
        for (const auto& m : switched)
            EXPECT_GT (m.highRatio(), 10.0f * kBound);
    }
}

TEST (ClickMeasure, ARaisedCosineFadePassesWhereAStraightOneMayNot)
{
    // The same changes over the strip's ramp time: the raised cosine the strip uses passes both bounds,
    // even for a full polarity flip; a straight line of the same length, with its two corners, does not.
    const auto raisedCosine = [] (double t) { return t >= 1.0 ? 1.0f : (float) (0.5 - 0.5 * std::cos (M_PI * t)); };
    const auto straight = [] (double t) { return (float) std::min (t, 1.0); };
    vesk::Ramp ramp;
    for (const float to : { -1.0f, 0.25f })
    {
        SCOPED_TRACE (to);
        for (const auto& m : measureChanges (gainChange (3000.0, to, raisedCosine, kFade)))
        {
            EXPECT_LE (m.stepRatio(), kBound);
            EXPECT_LE (m.highRatio(), kBound);
        }
        EXPECT_GT (measureChanges (gainChange (3000.0, to, straight, kFade))[0].highRatio(), kBound);
    }

    // The ramp type the stages share follows that curve.
    ramp.setTarget (1.0f, kFade);
    ramp.setTarget (-1.0f, kFade);
    for (int i = 1; i <= kFade + 2; ++i)
        ASSERT_NEAR (ramp.next(), 1.0f - 2.0f * raisedCosine (i / (double) kFade), 1.0e-5f) << i;
}
} // namespace
