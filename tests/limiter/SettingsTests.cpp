/*
 * Checks how settings act on a working limiter stage. Each test builds a stage with the engine's
 * settings, changes some of them by index, runs a signal through it in place and measures what
 * comes out. Where no reset follows a change, the setting meets whatever state the stage already
 * holds. Output lags input by the reported latency, so sample comparisons shift by it.
 */
#include "LimiterTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace limitertest;

namespace
{
// Covers from up to but not including to; the range must not be empty.
double rms(const Signal& x, int from, int to)
{
    double s = 0.0;
    for (int i = from; i < to; ++i)
        s += static_cast<double>(x[static_cast<std::size_t>(i)]) * x[static_cast<std::size_t>(i)];
    return std::sqrt(s / (to - from));
}
} // namespace

TEST(LookAheadLimiterSettings, NonFiniteSettingsLeaveTheLimiterWorking)
{
    const double rate = 48000.0;
    auto stage = makeStage1(rate);
    const int latency = limiterGetLatency(stage.get());
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // 1.0e300 is finite, so a check for NaN and infinity alone would let it through.
    for (unsigned index : { 0u, 3u, 10u })
        for (double v : { nan, inf, -inf, 1.0e300 })
            limiterSetParameter(stage.get(), index, v);
    limiterSetParameter(stage.get(), 3, 3.0);
    limiterSetParameter(stage.get(), 0, 2.0);
    limiterSetParameter(stage.get(), 10, 1.0);
    limiterPrepare(stage.get(), nan); // ignored: the stage keeps its rate
    limiterPrepare(stage.get(), inf);
    EXPECT_EQ(limiterGetLatency(stage.get()), latency);
    limiterSetParameter(stage.get(), 10, 3.0); // no filters for factor 3: rejected
    EXPECT_EQ(limiterGetLatency(stage.get()), latency);
    limiterSetParameter(stage.get(), 11, 5.0); // no such setting
    EXPECT_EQ(limiterGetLatency(stage.get()), latency);

    Stereo x = sine(rate, 0.2, 997.0, 0.2, 0.0);
    process(stage.get(), x);
    // 0.2 is about -14 dBFS, well under the -2.3 dB threshold, so the sine must keep its own
    // level, 0.2 / sqrt(2) = 0.141. A NaN in the output fails this too, since no comparison with
    // NaN holds.
    EXPECT_NEAR(rms(x.l, latency + 2000, x.size()), 0.2 / std::sqrt(2.0), 1e-3);
}

TEST(LookAheadLimiterSettings, AChangedLookAheadWithTheHoldOnKeepsTheSignalAudible)
{
    // Rebuilding the hold window used to fill it with zero gain, silencing the output until a reset.
    const double rate = 48000.0;
    auto stage = makeStage1(rate);
    limiterSetParameter(stage.get(), 6, 1.0); // hold and band allocation
    limiterReset(stage.get());
    Stereo before = sine(rate, 0.1, 997.0, 0.2, 0.0);
    process(stage.get(), before);
    limiterSetParameter(stage.get(), 3, 5.0); // new look-ahead: a longer hold window
    Stereo after = sine(rate, 0.1, 997.0, 0.2, 0.0);
    process(stage.get(), after);
    const int latency = limiterGetLatency(stage.get());
    // Measured straight after the latency, where a gap left by the change would show. The
    // undisturbed level is 0.141, so 0.1 allows a dip of about 3 dB.
    EXPECT_GT(rms(after.l, latency, latency + 1000), 0.1);
}

TEST(LookAheadLimiterSettings, MidSideOnMonoInputGivesEqualChannels)
{
    const double rate = 44100.0;
    auto stage = makeStage1(rate);
    limiterSetParameter(stage.get(), 7, 1.0);
    // At 3.0, about 9.5 dB over full scale, the limiter has to reduce gain while the channels are
    // compared.
    Stereo x = sine(rate, 0.3, 440.0, 3.0, 0.0);
    process(stage.get(), x);
    EXPECT_TRUE(x.l == x.r);
}

TEST(OutputLimiterSettings, SwitchingFromClippingToLookAheadFadesInTheSignalNotAStep)
{
    // The idle look-ahead path used to take 1.0 instead of the input, so a later switch faded in a DC step.
    const double rate = 48000.0;
    auto stage = makeStage2(rate);
    outputLimiterSetParameter(stage.get(), 1, 0.0); // clipping
    outputLimiterReset(stage.get());
    const Stereo in = sine(rate, 0.6, 997.0, 0.3, 0.0);
    Stereo a{ Signal(in.l.begin(), in.l.begin() + 9600), Signal(in.r.begin(), in.r.begin() + 9600) };
    Stereo b{ Signal(in.l.begin() + 9600, in.l.end()), Signal(in.r.begin() + 9600, in.r.end()) };
    process(stage.get(), a);
    outputLimiterSetParameter(stage.get(), 1, 1.0);
    process(stage.get(), b);
    const int latency = outputLimiterGetLatency(stage.get());
    double worst = 0.0;
    // b[0] is output frame 9600 and answers to input frame 9600 - latency, which still lies in a.
    // At 0.3 the sine stays below the ceiling, so the fade between modes must give the plain
    // delayed input.
    for (int i = 9600; i < in.size(); ++i)
        worst = std::max(worst, std::abs(static_cast<double>(b.l[static_cast<std::size_t>(i - 9600)])
                                         - in.l[static_cast<std::size_t>(i - latency)]));
    EXPECT_LT(worst, 1e-6);
}

TEST(OutputLimiterSettings, CeilingAndInputGainTakeEffect)
{
    const double rate = 44100.0;
    // The input is a constant 2.0. A gain of -6 dB leaves 1.002, above the 0.501 ceiling, so the
    // ceiling decides; -12 dB leaves 0.502, under full scale, so only the gain shows.
    struct Case
    {
        double ceilingDb, inputGainDb, expected;
    } cases[] = { { 0.0, 0.0, std::pow(10.0, -0.01 / 20.0) }, // 0 dB is held just below full scale
                  { -0.2, 0.0, std::pow(10.0, -0.2 / 20.0) },
                  { -6.0, -6.0, std::pow(10.0, -6.0 / 20.0) },
                  { 0.0, -12.0, 2.0 * std::pow(10.0, -12.0 / 20.0) } };
    for (const auto& c : cases)
    {
        auto stage = makeStage2(rate);
        outputLimiterSetParameter(stage.get(), 2, c.ceilingDb);
        outputLimiterSetParameter(stage.get(), 0, c.inputGainDb);
        Stereo x;
        x.l.assign(4000, 2.0f);
        x.r = x.l;
        process(stage.get(), x);
        EXPECT_NEAR(x.l[3999], c.expected, 1e-4) << c.ceilingDb << " dB ceiling, " << c.inputGainDb << " dB gain";
    }
}

TEST(OutputLimiterSettings, ClippingModeClipsAtTheCeiling)
{
    const double rate = 48000.0;
    auto stage = makeStage2(rate);
    outputLimiterSetParameter(stage.get(), 1, 0.0);
    outputLimiterSetParameter(stage.get(), 2, -6.0);
    outputLimiterReset(stage.get());
    const Stereo in = sine(rate, 0.1, 997.0, 1.0, 0.0);
    Stereo x = in;
    process(stage.get(), x);
    const int latency = outputLimiterGetLatency(stage.get());
    const double t = std::pow(10.0, -6.0 / 20.0);
    for (int i = latency; i < x.size(); ++i)
    {
        const double v = in.l[static_cast<std::size_t>(i - latency)];
        // Samples below t = 0.501 must pass unchanged; the comparison is exact, with one rounding
        // to float.
        const double expected = std::abs(v) < t ? v : (v > 0 ? t : -t);
        ASSERT_EQ(x.l[static_cast<std::size_t>(i)], static_cast<float>(expected)) << i;
    }
}
