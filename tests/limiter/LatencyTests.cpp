/*
 * Checks that the latency both limiters report is the delay their audio really has. Fixed tables
 * pin the reported numbers, impulses show where the peak comes out, and quiet noise is compared
 * with the input shifted by that latency. The signals stay below the level where limiting starts,
 * so any difference comes from the delay or the filters and not from gain reduction. Processing is
 * in place, so a test that needs the input later keeps a copy.
 */
#include "LimiterTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace limitertest;

namespace
{
// The strict comparison keeps the first of equal peaks. An empty or silent signal gives 0.
int argmaxAbs(const Signal& x)
{
    int best = 0;
    for (int i = 1; i < static_cast<int>(x.size()); ++i)
        if (std::abs(x[static_cast<std::size_t>(i)]) > std::abs(x[static_cast<std::size_t>(best)]))
            best = i;
    return best;
}

// The right channel gets the opposite sign, so exchanged channels would fail the signed check on
// the left output. The index at must lie within length.
Stereo impulse(int length, int at, float value)
{
    Stereo s;
    s.l.assign(static_cast<std::size_t>(length), 0.0f);
    s.r = s.l;
    s.l[static_cast<std::size_t>(at)] = value;
    s.r[static_cast<std::size_t>(at)] = -value;
    return s;
}
} // namespace

TEST(LookAheadLimiterLatency, MatchesTheWorkedValuesAtLookAheadScaleThree)
{
    // Factor 2 adds 171 samples to the factor 1 latency at each rate, and factor 4 adds 13 more:
    // at 48000 Hz, 20, 191 and 204.
    struct Case
    {
        double rate;
        int factor;
        int latency;
    } cases[] = { { 44100, 1, 18 }, { 44100, 2, 189 }, { 44100, 4, 202 }, { 48000, 1, 20 }, { 48000, 2, 191 },
                  { 48000, 4, 204 }, { 96000, 1, 39 }, { 96000, 2, 210 }, { 96000, 4, 223 } };
    for (const auto& c : cases)
    {
        EngineSettings s;
        s.oversampling = c.factor;
        // The temporary stage lives until the full expression ends, so the pointer stays valid
        // during the call.
        EXPECT_EQ(limiterGetLatency(makeStage1(c.rate, s).get()), c.latency) << c.rate << " Hz, factor " << c.factor;
    }
}

TEST(LookAheadLimiterLatency, AnImpulseComesOutAtExactlyTheReportedLatencyAtEveryRateAndFactor)
{
    for (double rate : supportedRates)
        for (int factor : { 1, 2, 4 })
        {
            EngineSettings s;
            s.oversampling = factor;
            auto stage = makeStage1(rate, s);
            const int latency = limiterGetLatency(stage.get());
            Stereo x = impulse(2048, 300, 0.25f);
            // With blocks of 64 the impulse enters in the fifth block, at offset 44, and may leave
            // in a later one, so the delay must hold across block edges.
            process(stage.get(), x, 64);
            EXPECT_EQ(argmaxAbs(x.l), 300 + latency) << rate << " Hz, factor " << factor;
            EXPECT_EQ(argmaxAbs(x.r), 300 + latency) << rate << " Hz, factor " << factor;
            if (factor == 1)
            {
                // Without oversampling the impulse passes untouched, only delayed.
                EXPECT_EQ(x.l[static_cast<std::size_t>(300 + latency)], 0.25f);
                // No other output sample is larger than the impulse itself.
                EXPECT_EQ(samplePeak(x.l), 0.25);
            }
            else
            {
                // Linear-phase filters: the response is symmetric about the latency.
                const std::size_t c = static_cast<std::size_t>(300 + latency);
                for (std::size_t k = 1; k < 40; ++k)
                    EXPECT_NEAR(x.l[c - k], x.l[c + k], 1e-6) << rate << " Hz, factor " << factor << ", tap " << k;
            }
        }
}

TEST(LookAheadLimiterLatency, BelowTheThresholdTheOutputIsTheInputDelayedByTheLatency)
{
    for (double rate : supportedRates)
        for (int factor : { 1, 2, 4 })
        {
            EngineSettings s;
            s.oversampling = factor;
            auto stage = makeStage1(rate, s);
            const int latency = limiterGetLatency(stage.get());
            const Stereo in = bandLimitedPinkNoise(rate, 0.3, 0.1, 7);
            Stereo out = in;
            process(stage.get(), out);
            double worst = 0.0;
            // The first latency outputs have no matching input sample, so the comparison starts
            // after them.
            for (int i = latency; i < in.size(); ++i)
            {
                const std::size_t o = static_cast<std::size_t>(i), n = static_cast<std::size_t>(i - latency);
                worst = std::max(worst, static_cast<double>(std::abs(out.l[o] - in.l[n])));
                worst = std::max(worst, static_cast<double>(std::abs(out.r[o] - in.r[n])));
            }
            // The error is taken relative to the noise peak of 0.1, so the -60 dB limit allows a
            // difference of just under 0.0001.
            if (factor == 1)
                EXPECT_EQ(worst, 0.0) << rate << " Hz"; // the three bands add back exactly
            else
                // The half-band filters pass the audio band; what differs is their ripple and the edge of
                // the band-limited noise near the transition band.
                EXPECT_LT(toDb(worst / 0.1), -60.0) << rate << " Hz, factor " << factor;
        }
}

TEST(OutputLimiterLatency, AnImpulseBelowTheCeilingComesOutUnchangedAtTheReportedLatency)
{
    const struct
    {
        double rate;
        int latency;
    } cases[] = { { 44100, 157 }, { 48000, 164 }, { 88200, 217 }, { 96000, 220 }, { 176400, 220 }, { 192000, 220 } };
    for (const auto& c : cases)
    {
        auto stage = makeStage2(c.rate);
        const int latency = outputLimiterGetLatency(stage.get());
        EXPECT_EQ(latency, c.latency) << c.rate;
        Stereo x = impulse(1024, 100, 0.5f);
        const Stereo in = bandLimitedPinkNoise(c.rate, 0.2, 0.5, 3);
        // 37 does not divide 1024: 27 full blocks are followed by one of 25 samples, which covers
        // uneven block sizes.
        process(stage.get(), x, 37);
        EXPECT_EQ(x.l[static_cast<std::size_t>(100 + latency)], 0.5f);
        EXPECT_EQ(samplePeak(x.l), 0.5);
        EXPECT_EQ(samplePeak(x.r), 0.5);

        // A fresh stage is needed, since the first one has already processed the impulse and its
        // history would mix into the noise.
        auto quiet = makeStage2(c.rate);
        Stereo out = in;
        process(quiet.get(), out);
        for (int i = latency; i < in.size(); ++i)
            ASSERT_EQ(out.l[static_cast<std::size_t>(i)], in.l[static_cast<std::size_t>(i - latency)]) << c.rate << " " << i;
    }
}
