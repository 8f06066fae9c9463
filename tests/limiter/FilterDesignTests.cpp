// Checks of the limiter's building blocks against their defining properties.
#include "Dynamics.h"
#include "Filters.h"
#include "LimiterCore.h"
#include "OutputLimiterImpl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

using namespace tavrel::limiter;

// Calls the limiter's building blocks directly, with no limiter around them. Filter designs are
// judged by their coefficients: unit sum, symmetry, zero taps and the polyphase layout built from
// them. The half-band pair and the delay line are fed sample streams, so what they return depends
// on earlier calls in the same test. The gain functions are checked against worked values and a
// densely sampled curve.
TEST(LimiterFilterDesign, HalfBandDesignIsSymmetricWithExactZerosAndUnitGain)
{
    const auto h = designWindowedSinc(345, 4.0, 2, 0);
    ASSERT_EQ(h.size(), 345u);
    EXPECT_NEAR(std::accumulate(h.begin(), h.end(), 0.0), 1.0, 1e-14);
    for (int i = 0; i < 345; ++i)
    {
        EXPECT_NEAR(h[static_cast<std::size_t>(i)], h[static_cast<std::size_t>(344 - i)], 1e-16);
        // The centre tap, 172, is even, so the even indexes lie an even distance from it, where a
        // half-band response is zero. EXPECT_EQ wants literal zeros, not the tiny residue std::sin
        // leaves at multiples of pi.
        if (i % 2 == 0 && i != 172)
        {
            EXPECT_EQ(h[static_cast<std::size_t>(i)], 0.0) << i;
        }
    }
}

TEST(LimiterFilterDesign, TruePeakDesignIsTrimmedAfterWindowingWithZerosEveryFourthTap)
{
    // Trimming 128 taps from each end leaves 1025 - 256 = 769 and moves the centre from 512 to
    // 384.
    const auto h = designWindowedSinc(1025, 8.0, 1, 128);
    ASSERT_EQ(h.size(), 769u);
    EXPECT_NEAR(std::accumulate(h.begin(), h.end(), 0.0), 1.0, 1e-14);
    EXPECT_EQ(std::max_element(h.begin(), h.end()) - h.begin(), 384);
    for (int i = 384 % 4; i < 769; i += 4)
        if (i != 384)
        {
            EXPECT_EQ(h[static_cast<std::size_t>(i)], 0.0) << i;
        }

    PolyphaseInterpolator p;
    p.build(h, 4.0);
    // Phase 0 takes taps 0, 4, ... 768, which is 193 taps, all zero but the centre one. That one
    // sits at 384 / 4 = 96, so the phase only delays by 96 samples. Each other phase has 768 / 4 =
    // 192 taps.
    EXPECT_TRUE(p.phase0IsPureDelay);
    EXPECT_EQ(p.phase0Age, 96);
    EXPECT_EQ(p.fractionalTaps, 192);
    EXPECT_EQ(p.historyLength, 193);
}

TEST(LimiterFilterDesign, RecursiveDesignsHaveUnitGainAtDcAndPassThroughAtHalfTheRate)
{
    for (double fn : { 0.001, 0.01, 0.1, 0.3 })
    {
        const auto a = designOnePoleLowPass(fn);
        // Gain at DC is the transfer function at z = 1. Feedback coefficients are stored with the
        // sign that adds them, hence 1 minus their sum.
        EXPECT_NEAR((a.b0 + a.b1) / (1.0 - a.a1), 1.0, 1e-9);
        const auto b = designBesselLowPass3(fn);
        EXPECT_NEAR((b.b0 + b.b1 + b.b2 + b.b3) / (1.0 - b.d1 - b.d2 - b.d3), 1.0, 1e-9);
        const auto c = designSecondOrderLowPass(fn);
        EXPECT_NEAR((c.b0 + c.b1 + c.b2) / (1.0 - c.a1 - c.a2), 1.0, 1e-9);
    }
    const auto quarter = designOnePoleLowPass(0.25);
    EXPECT_NEAR(quarter.b0, 0.5, 1e-12);
    EXPECT_NEAR(quarter.a1, 0.0, 1e-12);
    // NaN fails every ordered comparison, so a plain fn >= 0.5 test in a design would miss it; it
    // must still end in b0 = 1.
    for (double fn : { 0.5, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN() })
    {
        EXPECT_EQ(designOnePoleLowPass(fn).b0, 1.0);
        EXPECT_EQ(designBesselLowPass3(fn).b0, 1.0);
        EXPECT_EQ(designSecondOrderLowPass(fn).b0, 1.0);
    }
}

TEST(LimiterFilterDesign, TwiceUpAndDownReturnsABandLimitedSignalDelayed171Frames)
{
    HalfBandFilter up, down;
    up.build(345, 2.0, false);
    down.build(345, 1.0, true);
    std::vector<Frame> in(2000), out(2000);
    for (int i = 0; i < 2000; ++i)
        in[static_cast<std::size_t>(i)] = Frame{ std::sin(0.3 * i), std::cos(0.05 * i) };
    // Blocks of 25 frames become 50 in mid and then 25 again; the filters must carry their history
    // across all 80 blocks.
    for (int k = 0; k < 2000; k += 25)
    {
        Frame mid[50];
        up.upsampleTwice(in.data() + k, mid, 25);
        down.downsampleTwice(mid, out.data() + k, 25);
    }
    // Two 345-tap filters at the doubled rate reach back about 345 frames, so from 400 on no
    // output depends on the silence before the input.
    for (int i = 400; i < 2000; ++i)
    {
        EXPECT_NEAR(out[static_cast<std::size_t>(i)].l, in[static_cast<std::size_t>(i - 171)].l, 1e-5);
        EXPECT_NEAR(out[static_cast<std::size_t>(i)].r, in[static_cast<std::size_t>(i - 171)].r, 1e-5);
    }
}

TEST(LimiterFilterDesign, AResizedDelayContinuesFromItsHistory)
{
    MonoDelayLine d;
    d.resize(10, 0.0);
    for (int i = 0; i < 20; ++i)
        d.process(static_cast<double>(i));
    d.resize(5, 0.0);
    for (int i = 20; i < 30; ++i)
        EXPECT_EQ(d.process(static_cast<double>(i)), static_cast<double>(i - 5));
    // Growing from 5 to 8 puts three fill values ahead of the kept history 25 to 29, so -1 comes
    // out three times before 25.
    d.resize(8, -1.0);
    EXPECT_EQ(d.process(30.0), -1.0);
    EXPECT_EQ(d.process(31.0), -1.0);
    EXPECT_EQ(d.process(32.0), -1.0);
    EXPECT_EQ(d.process(33.0), 25.0);
}

TEST(LimiterGainComputer, KneeGainFollowsItsDefinition)
{
    SoftKnee knee; // 1.5 dB
    EXPECT_EQ(kneeGain(knee, 0.5), 1.0);
    EXPECT_DOUBLE_EQ(kneeGain(knee, 2.0), 0.5);
    EXPECT_NEAR(kneeGain(knee, knee.end), 1.0 / knee.end, 1e-9);
    EXPECT_DOUBLE_EQ(kneeGain(knee, -1.05), kneeGain(knee, 1.05));
    for (double x = 0.0; x < 3.0; x += 0.0005)
        EXPECT_LE(x * kneeGain(knee, x), 1.0 + 0.0008) << x;
    SoftKnee hard;
    hard.setKneeRatio(1.0);
    EXPECT_EQ(kneeGain(hard, 1.0), 1.0);
}

TEST(LimiterGainComputer, SoftMinimumAndBandAllocationFollowTheirDefinitions)
{
    EXPECT_DOUBLE_EQ(softMinimumGain(0.5, 1.0), 0.5);
    EXPECT_NEAR(softMinimumGain(0.9, 0.95), 0.8947, 1e-3);
    EXPECT_LT(softMinimumGain(0.9, 0.95), 0.9);
    double gL, gM, gH;
    allocateBandGains(0.3, 0.3, 0.3, 0.9, 1.0, 0.2, 0.2, 0.2, 0.6, gL, gM, gH);
    EXPECT_EQ(gL, 1.0);
    // The total 1.2 times the gain 0.5 gives a target of 0.6; three equal bands of 0.4 reach it
    // with a gain of 0.5 each.
    allocateBandGains(0.4, 0.4, 0.4, 1.2, 0.5, 0.3, 0.3, 0.3, 0.9, gL, gM, gH);
    EXPECT_DOUBLE_EQ(gL, gM);
    EXPECT_DOUBLE_EQ(gM, gH);
    EXPECT_NEAR(0.4 * (gL + gM + gH), 0.6, 1e-7); // the bands meet the target level
}

TEST(LimiterGainComputer, InterSamplePeakOfACubicIsFoundBetweenThePoints)
{
    // A cubic peaking between the points at 1/4 and 1/2; its maximum found by dense sampling.
    const auto p = [](double t) { return 1.0 - 4.0 * (t - 0.375) * (t - 0.375) + 0.5 * std::pow(t - 0.375, 3.0); };
    double densePeak = 0.0;
    for (int i = 0; i <= 100000; ++i)
        densePeak = std::max(densePeak, std::abs(p(i / 100000.0)));
    EXPECT_NEAR(estimateInterSamplePeak(p(0), p(0.25), p(0.5), p(0.75)), densePeak, 1e-9);
    EXPECT_NEAR(estimateInterSamplePeak(0.2, 0.4, 0.6, 0.8), 1.0, 1e-12); // linear: p(1) = 1
}
