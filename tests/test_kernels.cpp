// The shared DSP kernels: a kernel run on four vector lanes must give, lane for lane, exactly what
// it gives on floats (the stages mix both, and the renders are compared to the bit), and the static
// gain curve must have the shape the dynamics stages rely on.

#include "dsp/Biquad.h"
#include "dsp/Compressor.h"
#include "dsp/vector/Kernels.h"
#include "dsp/vector/Lanes.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace
{
using vesk::BiquadCoeffs;
using vesk::BiquadState;
using vesk::vec::Lanes4;

uint32_t bitsOf (float f)
{
    uint32_t b;
    std::memcpy (&b, &f, sizeof (b));
    return b;
}

/** Four different noise signals, one per lane. */
std::array<std::vector<float>, 4> laneSignals (int length)
{
    std::mt19937 rng (7);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
    std::array<std::vector<float>, 4> x;
    for (auto& lane : x)
    {
        lane.resize (static_cast<size_t> (length));
        for (auto& v : lane)
            v = dist (rng);
    }
    return x;
}

Lanes4 at (const std::array<std::vector<float>, 4>& x, size_t i)
{
    return vesk::vec::lanes (x[0][i], x[1][i], x[2][i], x[3][i]);
}

void expectSameBits (float scalar, float vector, const std::string& where)
{
    EXPECT_EQ (bitsOf (scalar), bitsOf (vector)) << where << ": scalar " << scalar << ", lane " << vector;
}
} // namespace

// ---------------------------------------------------------------------------------------------
// Filters: four lanes against four scalar runs

TEST (Kernels, BiquadLanesMatchScalarSectionsToTheBit)
{
    constexpr double sr = 48000.0;
    const std::array<BiquadCoeffs, 4> designs { BiquadCoeffs::lowPass (200.0, sr, 1.41421356),
                                                BiquadCoeffs::highPass (4000.0, sr, 1.41421356),
                                                BiquadCoeffs::bandPass (3000.0, sr, 5.0), BiquadCoeffs {} };
    const int length = 2000;
    const auto x = laneSignals (length);

    std::array<BiquadState, 4> scalar {};
    // The vector run starts from the scalar states of a warmed-up first half and hands its states back
    // at the end, so gathering and scattering the states is checked too.
    const int half = length / 2;
    for (int i = 0; i < half; ++i)
        for (size_t l = 0; l < 4; ++l)
            scalar[l].process (designs[l], x[l][static_cast<size_t> (i)]);
    auto lanes = vesk::vec::gather (scalar[0], scalar[1], scalar[2], scalar[3]);
    const auto coeffs = vesk::vec::laneCoeffs (designs[0], designs[1], designs[2], designs[3]);

    for (int i = half; i < length; ++i)
    {
        const auto n = static_cast<size_t> (i);
        const Lanes4 y = lanes.process (coeffs, at (x, n));
        for (size_t l = 0; l < 4; ++l)
            expectSameBits (scalar[l].process (designs[l], x[l][n]), vesk::vec::lane (y, l),
                            "sample " + std::to_string (i) + " lane " + std::to_string (l));
    }

    std::array<BiquadState, 4> handedBack {};
    vesk::vec::scatter (lanes, handedBack[0], handedBack[1], handedBack[2], handedBack[3]);
    for (size_t l = 0; l < 4; ++l)
    {
        expectSameBits (scalar[l].z1, handedBack[l].z1, "z1 lane " + std::to_string (l));
        expectSameBits (scalar[l].z2, handedBack[l].z2, "z2 lane " + std::to_string (l));
    }
}

TEST (Kernels, StereoPairRunsBothChannelsInTheirLanes)
{
    const auto design = BiquadCoeffs::highPass (80.0, 44100.0, 1.4142);
    const auto x = laneSignals (500);
    BiquadState left, right;
    auto pair = vesk::vec::gatherPair (left, right);
    const auto coeffs = vesk::vec::pairCoeffs (design);
    for (size_t i = 0; i < x[0].size(); ++i)
    {
        const Lanes4 y = pair.process (coeffs, vesk::vec::lanes (x[0][i], x[1][i]));
        expectSameBits (left.process (design, x[0][i]), vesk::vec::lane (y, 0), "left");
        expectSameBits (right.process (design, x[1][i]), vesk::vec::lane (y, 1), "right");
        EXPECT_EQ (vesk::vec::lane (y, 2), 0.0f); // the idle lanes stay silent
        EXPECT_EQ (vesk::vec::lane (y, 3), 0.0f);
    }
}

namespace
{
struct CutCase
{
    const char* name;
    bool lowCut, highCut;
};
} // namespace

class KernelsCuts : public ::testing::TestWithParam<CutCase>
{
};

TEST_P (KernelsCuts, LanesMatchScalarCutsToTheBit)
{
    const auto c = GetParam();
    const auto h = vesk::vec::svfLowPassDesign (std::tan (3.14159265f * 8000.0f / (4.0f * 48000.0f)), 1.41421356f);
    const vesk::vec::SvfCoeffs<Lanes4> hLanes { vesk::vec::splat (h.h1), vesk::vec::splat (h.h2),
                                               vesk::vec::splat (h.h3) };
    const float cl = 1.0f - std::exp (-2.0f * 3.14159265f * 100.0f / (4.0f * 48000.0f));

    const auto x = laneSignals (3000);
    std::array<vesk::vec::OnePoleLowCut<float>, 4> low {};
    std::array<vesk::vec::SvfLowPass<float>, 4> high {};
    vesk::vec::OnePoleLowCut<Lanes4> lowLanes;
    vesk::vec::SvfLowPass<Lanes4> highLanes;
    for (size_t i = 0; i < x[0].size(); ++i)
    {
        Lanes4 v = at (x, i);
        if (c.lowCut)
            v = lowLanes.process (v, vesk::vec::splat (cl));
        if (c.highCut)
            v = highLanes.process (v, hLanes);
        for (size_t l = 0; l < 4; ++l)
        {
            float s = x[l][i];
            if (c.lowCut)
                s = low[l].process (s, cl);
            if (c.highCut)
                s = high[l].process (s, h);
            expectSameBits (s, vesk::vec::lane (v, l), std::string (c.name) + " lane " + std::to_string (l));
        }
    }
}

INSTANTIATE_TEST_SUITE_P (Cuts, KernelsCuts,
                          ::testing::Values (CutCase { "low", true, false }, CutCase { "high", false, true },
                                             CutCase { "both", true, true }),
                          [] (const auto& row) { return std::string (row.param.name); });

TEST (Kernels, CutsPassAndStopWhereTheyShould)
{
    // Low cut at 100 Hz and the 8 kHz state-variable low-pass, at 192 kHz: DC is removed by the
    // first and kept by the second; the second's output at a quarter of the rate is far down.
    const float fs = 192000.0f;
    const float cl = 1.0f - std::exp (-2.0f * 3.14159265f * 100.0f / fs);
    const auto h = vesk::vec::svfLowPassDesign (std::tan (3.14159265f * 8000.0f / fs), 1.41421356f);

    vesk::vec::OnePoleLowCut<float> low;
    vesk::vec::SvfLowPass<float> high;
    float lowOut = 1.0f, highOut = 0.0f;
    for (int i = 0; i < 48000; ++i)
    {
        lowOut = low.process (1.0f, cl);
        highOut = high.process (1.0f, h);
    }
    EXPECT_NEAR (lowOut, 0.0f, 1.0e-4f);
    EXPECT_NEAR (highOut, 1.0f, 1.0e-4f);

    vesk::vec::SvfLowPass<float> fresh;
    float peak = 0.0f;
    for (int i = 0; i < 4000; ++i)
    {
        const float y = fresh.process (i % 4 < 2 ? 1.0f : -1.0f, h); // fs / 4 square wave
        if (i > 2000)
            peak = std::max (peak, std::abs (y));
    }
    EXPECT_LT (peak, 0.12f); // 48 kHz is 2.6 octaves above 8 kHz: about -32 dB at 12 dB/octave
}

TEST (Kernels, FollowerLanesMatchScalarAndAttackOnlyWhileRising)
{
    const auto k = vesk::vec::followerCoeffs<float> (0.9f, 0.999f);
    const auto kLanes = vesk::vec::followerCoeffs<Lanes4> (0.9f, 0.999f);
    const auto x = laneSignals (1000);
    std::array<float, 4> env {};
    Lanes4 envLanes = vesk::vec::splat (0.0f);
    for (size_t i = 0; i < x[0].size(); ++i)
    {
        envLanes = vesk::vec::follow (envLanes, vesk::vec::absolute (at (x, i)), kLanes);
        for (size_t l = 0; l < 4; ++l)
        {
            env[l] = vesk::vec::follow (env[l], std::abs (x[l][i]), k);
            expectSameBits (env[l], vesk::vec::lane (envLanes, l), "lane " + std::to_string (l));
        }
    }

    // Rising: the attack coefficient; falling: the release one.
    EXPECT_FLOAT_EQ (vesk::vec::follow (0.5f, 1.0f, k), 0.9f * 0.5f + 0.1f * 1.0f);
    EXPECT_FLOAT_EQ (vesk::vec::follow (0.5f, 0.0f, k), 0.999f * 0.5f);
}

// ---------------------------------------------------------------------------------------------
// Lane plumbing

TEST (Kernels, TransposeTurnsRowsIntoColumns)
{
    std::array<Lanes4, 4> r;
    for (size_t row = 0; row < 4; ++row)
        r[row] = vesk::vec::lanes (static_cast<float> (10 * row), static_cast<float> (10 * row + 1),
                                   static_cast<float> (10 * row + 2), static_cast<float> (10 * row + 3));
    vesk::vec::transpose (r[0], r[1], r[2], r[3]);
    for (size_t row = 0; row < 4; ++row)
        for (size_t col = 0; col < 4; ++col)
            EXPECT_EQ (vesk::vec::lane (r[row], col), static_cast<float> (10 * col + row)) << row << "," << col;

    const Lanes4 v = vesk::vec::lanes (1.0f, 2.0f, 3.0f, 4.0f);
    const Lanes4 s = vesk::vec::shuffle<2, 2, 3, 0> (v);
    EXPECT_EQ (vesk::vec::lane (s, 0), 3.0f);
    EXPECT_EQ (vesk::vec::lane (s, 1), 3.0f);
    EXPECT_EQ (vesk::vec::lane (s, 2), 4.0f);
    EXPECT_EQ (vesk::vec::lane (s, 3), 1.0f);
}

TEST (Kernels, SelectKeepsEveryBitOfTheChosenSide)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::array<float, 4> a { -0.0f, nan, 1.5f, -std::numeric_limits<float>::infinity() };
    const std::array<float, 4> b { 0.0f, 2.0f, -0.0f, 7.0f };
    const std::array<bool, 4> takeA { true, true, false, true };

    const Lanes4 la = vesk::vec::lanes (a[0], a[1], a[2], a[3]);
    const Lanes4 lb = vesk::vec::lanes (b[0], b[1], b[2], b[3]);
    // Lane mask from a comparison: a lane is taken from a where 1 > threshold lane.
    const auto mask = vesk::vec::greater (vesk::vec::splat (1.0f), vesk::vec::lanes (0.0f, 0.0f, 2.0f, 0.0f));
    const Lanes4 picked = vesk::vec::select (mask, la, lb);
    for (size_t l = 0; l < 4; ++l)
    {
        const float expected = takeA[l] ? a[l] : b[l];
        EXPECT_EQ (bitsOf (vesk::vec::select (takeA[l], a[l], b[l])), bitsOf (expected)) << "scalar lane " << l;
        EXPECT_EQ (bitsOf (vesk::vec::lane (picked, l)), bitsOf (expected)) << "vector lane " << l;
    }

    const Lanes4 magnitudes = vesk::vec::absolute (vesk::vec::lanes (-0.0f, -3.0f, 2.0f, -nan));
    EXPECT_EQ (bitsOf (vesk::vec::lane (magnitudes, 0)), bitsOf (0.0f));
    EXPECT_EQ (vesk::vec::lane (magnitudes, 1), 3.0f);
    EXPECT_EQ (vesk::vec::lane (magnitudes, 2), 2.0f);
    EXPECT_TRUE (std::isnan (vesk::vec::lane (magnitudes, 3)));
    EXPECT_FALSE (std::signbit (vesk::vec::lane (magnitudes, 3)));
}

// ---------------------------------------------------------------------------------------------
// The soft-knee gain computer, for the curves the dynamics stages use

struct KneeShape
{
    const char* user;
    float slope, kneeDb, capDb;
};

class SoftKnee : public ::testing::TestWithParam<KneeShape>
{
};

TEST_P (SoftKnee, ZeroBelowQuadraticKneeStraightLineAboveCapped)
{
    const auto c = GetParam();
    const auto curve = [&] (float over) { return vesk::vec::softKneeReductionDb (over, c.slope, c.kneeDb, c.capDb); };
    const float half = 0.5f * c.kneeDb;

    // Below the knee nothing; at its lower edge the curve leaves zero with zero slope.
    EXPECT_EQ (curve (-40.0f), 0.0f);
    EXPECT_EQ (curve (-half), 0.0f);
    const float e = 0.01f;
    EXPECT_NEAR (curve (-half + e), c.slope * e * e / (2.0f * c.kneeDb), 1.0e-6f);

    // At the threshold: a quarter of the knee times the slope over two.
    EXPECT_NEAR (curve (0.0f), c.slope * c.kneeDb / 8.0f, 1.0e-5f);

    // The knee's top meets the straight line in value and in slope (unless the cap is lower).
    const auto capped = [&] (float r) { return std::min (r, c.capDb); };
    EXPECT_NEAR (curve (half - e), capped (c.slope * (half - e) + c.slope * e * e / (2.0f * c.kneeDb)), 1.0e-5f);
    EXPECT_NEAR (curve (half), capped (c.slope * half), 1.0e-5f);
    EXPECT_NEAR (curve (half + e), capped (c.slope * (half + e)), 1.0e-5f);

    // Above: the output rises 1 - slope dB per dB (1/ratio), until the cap.
    const float below = std::min (c.capDb / c.slope, 30.0f) - 1.0f;
    if (below > half + 1.0f)
    {
        EXPECT_NEAR (curve (below) - curve (below - 1.0f), c.slope, 1.0e-4f);
    }
    EXPECT_EQ (curve (1000.0f), c.capDb);

    // Never falls as the level rises.
    float previous = 0.0f;
    for (float over = -20.0f; over < 80.0f; over += 0.05f)
    {
        const float r = curve (over);
        EXPECT_GE (r, previous) << over;
        previous = r;
    }
}

INSTANTIATE_TEST_SUITE_P (
    Curves, SoftKnee,
    ::testing::Values (KneeShape { "compressor_4_to_1", 0.75f, 4.0f, vesk::Compressor::kMaxReductionDb },
                       KneeShape { "compressor_8_to_1", 0.875f, 3.0f, vesk::Compressor::kMaxReductionDb },
                       KneeShape { "compressor_20_to_1", 0.95f, 2.0f, vesk::Compressor::kMaxReductionDb },
                       KneeShape { "tight", 0.75f, 6.0f, 12.0f }, KneeShape { "tight_small_range", 0.75f, 6.0f, 1.0f },
                       KneeShape { "tame_high", 0.875f, 4.0f, 18.0f }),
    [] (const auto& row) { return std::string (row.param.user); });

TEST (Kernels, DetectorLevelAndReductionGainEdges)
{
    EXPECT_EQ (vesk::vec::detectorLevelDb (0.0f), -120.0f);
    EXPECT_EQ (vesk::vec::detectorLevelDb (1.0e-9f), -120.0f); // -180 dB floors at -120
    EXPECT_NEAR (vesk::vec::detectorLevelDb (1.0f), 0.0f, 1.0e-5f);
    EXPECT_NEAR (vesk::vec::detectorLevelDb (0.1f), -20.0f, 1.0e-4f);

    EXPECT_NEAR (vesk::vec::reductionGain (0.0f), 1.0f, 1.0e-6f);
    EXPECT_NEAR (vesk::vec::reductionGain (20.0f), 0.1f, 1.0e-6f);
    EXPECT_GT (vesk::vec::reductionGain (99.0f), 0.0f);
    EXPECT_EQ (vesk::vec::reductionGain (100.0f), 0.0f);
    EXPECT_EQ (vesk::vec::reductionGain (1.0e6f), 0.0f);
}
