// The fast approximations must stay within 1e-6 relative error over the ranges the chain uses.

#include "dsp/FastMath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

namespace
{
struct Bound
{
    std::string name;
    std::function<double (float)> fast, exact;
    double from, to;      // input range, swept geometrically when logSweep
    bool logSweep;
    double tolerance;     // on the error measure below
    bool relative;        // relative to |exact|, else absolute
};

double worstError (const Bound& b, double& worstAt)
{
    double worst = 0.0;
    const int steps = 400000;
    for (int i = 0; i <= steps; ++i)
    {
        const double u = static_cast<double> (i) / steps;
        const double x = b.logSweep ? b.from * std::pow (b.to / b.from, u) : b.from + (b.to - b.from) * u;
        const auto xf = static_cast<float> (x);
        const double exact = b.exact (xf); // exact maths on the float input actually used
        const double err = std::abs (b.fast (xf) - exact) / (b.relative ? std::abs (exact) : 1.0);
        if (err > worst)
        {
            worst = err;
            worstAt = xf;
        }
    }
    return worst;
}
} // namespace

TEST (FastMath, ErrorBoundsOverTheRangesUsed)
{
    using namespace vesk;
    const std::vector<Bound> bounds {
        // Levels: envelopes and detectors from -140 dB (the 1e-9 floors) to +36 dB.
        { "log", [] (float x) { return fast::log (x); }, [] (float x) { return std::log (double (x)); }, 1.0e-7, 64.0,
          true, 1.0e-6, false },
        // 1e-6 relative on the linear level is 8.69e-6 dB; Tame's floors reach -180 dB.
        { "gainToDb", [] (float x) { return fast::gainToDb (x); }, [] (float x) { return 20.0 * std::log10 (double (x)); },
          1.0e-9, 64.0, true, 8.69e-6, false },
        // Gains and reductions: -120 dB (below that gains are 0) to +40 dB.
        { "dbToGain", [] (float d) { return fast::dbToGain (d); }, [] (float d) { return std::pow (10.0, double (d) / 20.0); },
          -120.0, 40.0, false, 1.0e-6, true },
        { "exp2", [] (float y) { return fast::exp2 (y); }, [] (float y) { return std::exp2 (double (y)); }, -126.0, 126.0,
          false, 1.0e-6, true },
        { "exp", [] (float y) { return fast::exp (y); }, [] (float y) { return std::exp (double (y)); }, -20.0, 20.0, false,
          1.0e-6, true },
        // The saturator's argument: up to 24 dB of drive on full-scale bands, both signs.
        { "tanh+", [] (float x) { return fast::tanh (x); }, [] (float x) { return std::tanh (double (x)); }, 1.0e-12, 60.0,
          true, 1.0e-6, true },
        { "tanh-", [] (float x) { return fast::tanh (-x); }, [] (float x) { return std::tanh (-double (x)); }, 1.0e-12,
          60.0, true, 1.0e-6, true },
    };
    for (const auto& b : bounds)
    {
        double at = 0.0;
        const double worst = worstError (b, at);
        EXPECT_LE (worst, b.tolerance) << b.name << " worst at " << at;
    }
}

TEST (FastMath, ExactPointsAndLimits)
{
    using namespace vesk;
    EXPECT_EQ (fast::log (1.0f), 0.0f);
    EXPECT_EQ (fast::exp2 (0.0f), 1.0f);
    EXPECT_EQ (fast::exp2 (10.0f), 1024.0f);
    EXPECT_EQ (fast::tanh (0.0f), 0.0f);
    EXPECT_EQ (fast::tanh (1.0e-20f), 1.0e-20f); // tiny inputs pass unchanged, not flushed
    EXPECT_EQ (fast::tanh (1.0e6f), 1.0f);       // saturates exactly, no overflow
    EXPECT_EQ (fast::tanh (-1.0e30f), -1.0f);
    // Levels of silence stay finite (callers clamp them): zero must not give -inf or NaN.
    EXPECT_TRUE (std::isfinite (fast::gainToDb (0.0f)));
    EXPECT_LT (fast::gainToDb (0.0f), -700.0f);
}
