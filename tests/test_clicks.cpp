// Clicks on parameter changes: every continuous parameter and every stage switch is changed at
// a block boundary while a steady 100 Hz sine at 0.3 peak plays, and the largest step between
// two output samples around the change is compared with the largest step of the steady output
// (before the change and once the new setting has settled). A gain or mix that jumps at the
// block boundary shows as a step many times the signal's own; a ramp keeps it near 1.

#include "support/ProcessorFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace
{
using corvane::test::setPlain;
using Settings = std::vector<std::pair<const char*, float>>;

constexpr double kRate = 48000.0;
constexpr int kBlock = 512;
constexpr double kSineHz = 100.0;
constexpr float kPeak = 0.3f;

struct ClickCase
{
    const char* id;
    float from, to;
    Settings context;           // what makes the change audible
    const char* exempt = nullptr; // why the step is not a gain or mix jumping, if it is exempt
};

// In Your Face brings the strip's only latency: switching it in delays the whole signal by the
// oversamplers' latency (the host compensates once the new latency is reported), a jump in time
// that no ramp of a gain removes.
constexpr const char* kFaceLatency = "In Your Face brings its latency in";

// Stages switched in for the cases that need them.
const Settings kComp { { "thr", -20.0f } };
const Settings kTight { { "tight", 36.0f }, { "tightf", 100.0f } };
const Settings kTame { { "harshbyp", 0.0f }, { "harsh", 30.0f } };
const Settings kFace { { "drive", 12.0f } };
const Settings kWidth { { "width", 80.0f } };

std::vector<ClickCase> clickCases()
{
    return {
        // Continuous parameters.
        { "in", 0.0f, 12.0f, {} },
        { "hpf", 40.0f, 300.0f, { { "hpfbyp", 0.0f } } },
        { "lpf", 16000.0f, 4000.0f, { { "lpfbyp", 0.0f } } },
        { "tight", 0.0f, 48.0f, { { "tightf", 100.0f } } },
        { "tightf", 300.0f, 80.0f, kTight },
        { "tightr", 0.0f, 12.0f, kTight },
        { "thr", -20.0f, -40.0f, {} },
        { "thr", 0.0f, -30.0f, {} },
        { "thr", -30.0f, 0.0f, {} },
        { "att", 30.0f, 0.1f, kComp },
        { "rel", 500.0f, 50.0f, kComp },
        { "makeup", 0.0f, 12.0f, { { "thr", -20.0f }, { "amakeup", 0.0f } } },
        { "mix", 100.0f, 0.0f, kComp },
        { "mix", 0.0f, 100.0f, kComp },
        { "lg", 0.0f, 12.0f, {} },
        { "lg", -12.0f, 12.0f, {} },
        { "mg", -12.0f, 12.0f, { { "mf", 0.0f } } },
        { "hg", 0.0f, 12.0f, {} },
        { "harsh", 0.0f, 42.0f, { { "harshbyp", 0.0f } } },
        { "drive", 0.0f, 24.0f, {}, kFaceLatency },
        { "drive", 6.0f, 24.0f, {} },
        { "facelo", 30.0f, 2000.0f, kFace },
        { "facehi", 20000.0f, 500.0f, kFace },
        { "width", 0.0f, 100.0f, {} },
        { "out", 0.0f, 12.0f, {} },
        // Choices that change a gain.
        { "pol", 0.0f, 1.0f, {} },
        { "ratio", 0.0f, 3.0f, kComp },
        { "amakeup", 1.0f, 0.0f, kComp },
        { "arel", 1.0f, 0.0f, kComp },
        { "lshape", 0.0f, 1.0f, { { "lg", 12.0f } } },
        { "lf", 0.0f, 2.0f, { { "lg", 12.0f } } },
        { "fine", 0.0f, 1.0f, { { "lg", 12.0f } } },
        { "harshhi", 0.0f, 1.0f, kTame },
        // Stage switches.
        { "bypass", 0.0f, 1.0f, kComp },
        { "bypass", 1.0f, 0.0f, kComp },
        { "bypass", 0.0f, 1.0f, kFace }, // the saturation fades out, the band split stays
        { "bypass", 1.0f, 0.0f, kFace },
        { "hpfbyp", 1.0f, 0.0f, { { "hpf", 300.0f } } },
        { "hpfbass", 0.0f, 1.0f, { { "hpfbyp", 0.0f }, { "hpf", 300.0f } } },
        { "lpfbyp", 1.0f, 0.0f, { { "lpf", 4000.0f } } },
        { "tightbyp", 1.0f, 0.0f, kTight },
        { "compbyp", 0.0f, 1.0f, kComp },
        { "compbyp", 1.0f, 0.0f, kComp },
        { "lbyp", 1.0f, 0.0f, { { "lg", 12.0f } } },
        { "mbyp", 1.0f, 0.0f, { { "mg", 12.0f }, { "mf", 0.0f } } },
        { "hbyp", 1.0f, 0.0f, { { "hg", 12.0f } } },
        { "harshbyp", 1.0f, 0.0f, { { "harsh", 30.0f } } },
        { "drivebyp", 1.0f, 0.0f, kFace, kFaceLatency },
        { "widthbyp", 1.0f, 0.0f, kWidth },
    };
}

/** The largest |y[n] - y[n-1]| over [from, to) of each channel's output. */
float largestStep (const std::vector<std::vector<float>>& out, int from, int to)
{
    float largest = 0.0f;
    for (const auto& channel : out)
        for (int n = std::max (from, 1); n < to; ++n)
            largest = std::max (largest, std::abs (channel[(size_t) n] - channel[(size_t) n - 1]));
    return largest;
}

struct ClickMeasure
{
    float steady = 0.0f; // the steady output's largest step, before the change or once settled after it
    float change = 0.0f; // the largest step from the change on
    float ratio() const { return change / steady; }
};

/** Plays the sine, changes the parameter at a block boundary that falls on a peak of the input,
    and measures the steps. */
ClickMeasure measure (const ClickCase& c, int numChannels)
{
    CorvaneProcessor p;
    for (const auto& [id, value] : c.context)
        setPlain (p, id, value);
    setPlain (p, c.id, c.from);
    p.prepareToPlay (kRate, kBlock);

    constexpr int settleBlocks = 180;             // 1.9 s: envelopes, glides and the slow release settle
    constexpr int changeAt = settleBlocks * kBlock;
    constexpr int totalBlocks = 2 * settleBlocks;
    constexpr int length = totalBlocks * kBlock;
    constexpr int window = 12000;                  // 250 ms of steady output on each side

    std::vector<std::vector<float>> out ((size_t) numChannels, std::vector<float> ((size_t) length));
    juce::AudioBuffer<float> buffer (numChannels, kBlock);
    juce::MidiBuffer midi;
    const double w = 2.0 * M_PI * kSineHz / kRate;

    for (int block = 0; block < totalBlocks; ++block)
    {
        if (block == settleBlocks)
            setPlain (p, c.id, c.to);
        for (int ch = 0; ch < numChannels; ++ch)
            for (int i = 0; i < kBlock; ++i)
            {
                const int n = block * kBlock + i;
                // Cosine: the change lands on a peak. The right channel leads a little so Width acts.
                buffer.setSample (ch, i, kPeak * (float) std::cos (w * (n - changeAt) + 0.4 * ch));
            }
        p.processBlock (buffer, midi);
        for (int ch = 0; ch < numChannels; ++ch)
            std::copy (buffer.getReadPointer (ch), buffer.getReadPointer (ch) + kBlock,
                       out[(size_t) ch].begin() + block * kBlock);
    }

    ClickMeasure m;
    m.steady = std::max (largestStep (out, changeAt - window, changeAt), largestStep (out, length - window, length));
    m.change = largestStep (out, changeAt - 1, length - window);
    return m;
}

std::string caseName (const ClickCase& c)
{
    char text[96];
    std::snprintf (text, sizeof (text), "%s %g -> %g", c.id, (double) c.from, (double) c.to);
    return text;
}
} // namespace

TEST (Clicks, NoParameterChangeOrStageSwitchStepsFarBeyondTheSignal)
{
    // A gain moved over a ramp of 3 ms adds about (gain change x 0.3) / 144 per sample, comparable
    // to the sine's own step (0.3 x 2 pi 100 / 48000 = 0.0039), and a stage settling on its new
    // setting (a compressor envelope attacking, a redesigned filter) may briefly swing further:
    // three times the larger steady step leaves room for both. A gain or mix jumping at a block
    // boundary on a peak of the signal steps 4 to 130 times further.
    constexpr float bound = 3.0f;

    std::printf ("| parameter | change | stereo | mono |\n|---|---|---|---|\n");
    for (const auto& c : clickCases())
    {
        SCOPED_TRACE (caseName (c));
        const auto stereo = measure (c, 2);
        const auto mono = measure (c, 1);
        std::printf ("| %s | %g -> %g | %.2f | %.2f |%s%s\n", c.id, (double) c.from, (double) c.to,
                     (double) stereo.ratio(), (double) mono.ratio(), c.exempt != nullptr ? " not a ramp fault: " : "",
                     c.exempt != nullptr ? c.exempt : "");
        ASSERT_GT (stereo.steady, 0.0f);
        ASSERT_GT (mono.steady, 0.0f);
        if (c.exempt != nullptr)
            continue;
        EXPECT_LT (stereo.ratio(), bound) << "stereo: step " << stereo.change << " against " << stereo.steady;
        EXPECT_LT (mono.ratio(), bound) << "mono: step " << mono.change << " against " << mono.steady;
    }
}

TEST (Clicks, TheMeasureSeesAGainJumpingAtABlockBoundary)
{
    // The same measure on the signal itself with its gain doubled at the change: far beyond the
    // bound, so a pass above means the ramps work, not that the measure is blind.
    constexpr int length = 9600, changeAt = 4800;
    std::vector<std::vector<float>> jumped (1, std::vector<float> ((size_t) length));
    for (int n = 0; n < length; ++n)
        jumped[0][(size_t) n] = (n < changeAt ? kPeak : 2.0f * kPeak) * (float) std::cos (2.0 * M_PI * kSineHz * (n - changeAt) / kRate);
    const float steady = std::max (largestStep (jumped, 1, changeAt), largestStep (jumped, changeAt + 1, length));
    EXPECT_GT (largestStep (jumped, changeAt - 1, changeAt + 1) / steady, 30.0f);
}
