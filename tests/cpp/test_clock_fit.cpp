// The fit of host time on board time: mapped times stay within their stated bound for hours of readings of
// a clock that is offset, runs fast or slow and changes its rate, with readings bracketed loosely or
// tightly; the rate is measured; a clock that goes back starts the fit afresh.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <thread>

#include "clock_fit.h"

namespace {

// A board clock in 100 ns ticks as a function of host nanoseconds: offset, then ppm fast; from changeNs on
// it runs ppmAfter fast instead.
struct SimulatedClock {
    double offsetTicks;
    double ppm;
    double ppmAfter;
    double changeNs;

    double Ticks(double hostNs) const
    {
        const double before = std::fmin(hostNs, changeNs);
        const double after = std::fmax(hostNs - changeNs, 0.0);
        return offsetTicks + (before * (1 + ppm * 1e-6) + after * (1 + ppmAfter * 1e-6)) / 100;
    }
    // The host time at which the clock reads `ticks` (the clock is monotonic: bisection).
    double HostNs(double ticks) const
    {
        double lo = 0, hi = 1e15;
        for (int i = 0; i < 200 && hi - lo > 0.5; ++i)
            (Ticks((lo + hi) / 2) < ticks ? lo : hi) = (lo + hi) / 2;
        return (lo + hi) / 2;
    }
};

struct Case {
    const char *name;
    SimulatedClock clock;
    double maxBracketNs; // a request's round trip, drawn up to this
    double hours;
};

const Case kCases[] = {
    {"on time, tight readings", {1e9, 0, 0, 1e30}, 300e3, 1},
    {"offset and 50 ppm fast", {1e9 + 3.7e9, 50, 50, 1e30}, 2e6, 4},
    {"400 ppm slow, loose readings", {5e8, -400, -400, 1e30}, 8e6, 2},
    {"rate changes from 30 to -20 ppm", {2e9, 30, -20, 1.5 * 3600e9}, 2e6, 3},
};

class ClockFitCases : public ::testing::TestWithParam<Case> {};

TEST_P(ClockFitCases, EveryMappedTimeIsWithinItsBound)
{
    const Case &c = GetParam();
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    KxClockFit fit;
    const double startNs = 1000e9;
    double worstBound = 0;
    double worstError = 0;
    for (double hostNs = startNs; hostNs < startNs + c.hours * 3600e9; hostNs += 1e9) {
        const double bracket = unit(random) * c.maxBracketNs;
        const double readAt = hostNs + unit(random) * bracket; // the board answers somewhere in the bracket
        fit.add(static_cast<Int64>(hostNs), static_cast<Int64>(hostNs + bracket),
                static_cast<Int64>(c.clock.Ticks(readAt)));
        // A frame stamped at some moment of the second that follows.
        const double frameNs = hostNs + unit(random) * 1e9;
        const auto frameTicks = static_cast<Int64>(c.clock.Ticks(frameNs));
        double mono = 0, bound = 0, ppm = 0;
        ASSERT_TRUE(fit.map(frameTicks, mono, bound, ppm));
        const double error = std::fabs(mono * 1e9 - c.clock.HostNs(static_cast<double>(frameTicks)));
        ASSERT_LE(error, bound * 1e9 + 1) << "at " << (hostNs - startNs) / 1e9 << " s";
        if (hostNs - startNs > 120e9) {
            worstBound = std::fmax(worstBound, bound);
            worstError = std::fmax(worstError, error);
        }
    }
    // Once a window of readings is in, the bound is a few round trips, not the drift of the hours.
    EXPECT_LT(worstBound, 6 * c.maxBracketNs * 1e-9 + 1e-5) << "worst error " << worstError * 1e-9 << " s";
}

INSTANTIATE_TEST_SUITE_P(Clocks, ClockFitCases, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &info) {
                             std::string name;
                             for (const char *p = info.param.name; *p; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

TEST(ClockFit, MeasuresTheRateAndAssumesOneWithASingleReading)
{
    KxClockFit fit;
    double mono = 0, bound = 0, ppm = 0;
    EXPECT_FALSE(fit.map(0, mono, bound, ppm));
    const SimulatedClock clock{0, 250, 250, 1e30};
    fit.add(10000000000, 10000000000, static_cast<Int64>(clock.Ticks(1e10)));
    ASSERT_TRUE(fit.map(static_cast<Int64>(clock.Ticks(1e10)) + 10000000, mono, bound, ppm));
    EXPECT_EQ(ppm, 0);
    EXPECT_NEAR(mono, 11.0, 1e-9);       // nominal rate: one second of ticks is one second
    EXPECT_NEAR(bound, 500e-6, 1e-9);    // what a clock within 500 ppm can stray in that second
    for (int s = 1; s <= 20; ++s)
        fit.add(10000000000 + s * 1000000000LL, 10000000000 + s * 1000000000LL,
                static_cast<Int64>(clock.Ticks(1e10 + s * 1e9)));
    ASSERT_TRUE(fit.map(0, mono, bound, ppm));
    EXPECT_NEAR(ppm, 250, 0.01);
}

TEST(ClockFit, ReadingsCloseTogetherGiveNoRateBeyondTheUsbTolerance)
{
    // The first moments of a stream: three readings 10 ms apart, each bracketed by a millisecond and
    // answered at its bracket's ends, as if the clock ran 5 % slow. The rate stays within what any USB device
    // runs at, and a frame a second later is still within its bound of the true time.
    KxClockFit fit;
    const SimulatedClock clock{3e9, 0, 0, 1e30};
    const double answeredAt[] = {1e9 + 1e6, 1.01e9 + 5e5, 1.02e9};
    for (int i = 0; i < 3; ++i) {
        const double hostNs = 1e9 + i * 1e7;
        fit.add(static_cast<Int64>(hostNs), static_cast<Int64>(hostNs + 1e6),
                static_cast<Int64>(clock.Ticks(answeredAt[i])));
    }
    const auto frameTicks = static_cast<Int64>(clock.Ticks(2.02e9));
    double mono = 0, bound = 0, ppm = 0;
    ASSERT_TRUE(fit.map(frameTicks, mono, bound, ppm));
    EXPECT_LE(std::fabs(ppm), 500.0);
    EXPECT_LE(std::fabs(mono * 1e9 - 2.02e9), bound * 1e9 + 1);
    EXPECT_LT(bound, 2e-3); // the tolerance's half millisecond in that second, and the readings' own
}

TEST(ClockFit, AClockThatGoesBackStartsAfresh)
{
    KxClockFit fit;
    for (int s = 0; s < 10; ++s)
        fit.add(s * 1000000000LL, s * 1000000000LL, 1000000000LL + s * 10000000LL);
    fit.add(20000000000LL, 20000000000LL, 5); // powered again: the clock restarted
    double mono = 0, bound = 0, ppm = 0;
    ASSERT_TRUE(fit.map(5 + 10000000, mono, bound, ppm));
    EXPECT_NEAR(mono, 21.0, 1e-9);
    EXPECT_EQ(ppm, 0); // one reading left
}

TEST(ClockFit, OneThreadAddsWhileAnotherMaps)
{
    KxClockFit fit;
    std::thread adder([&fit] {
        for (Int64 s = 0; s < 2000; ++s)
            fit.add(s * 1000000, s * 1000000 + 1000, s * 10000);
    });
    double mono = 0, bound = 0, ppm = 0;
    for (int i = 0; i < 2000; ++i)
        fit.map(5000, mono, bound, ppm);
    adder.join();
    ASSERT_TRUE(fit.map(5000, mono, bound, ppm));
    EXPECT_NEAR(mono, 0.0005, 1e-6);
}

} // namespace
