#include "LimiterTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>

using namespace limitertest;

namespace
{
Stereo silence(double rate, double seconds)
{
    Stereo s;
    s.l.assign(static_cast<std::size_t>(seconds * rate), 0.0f);
    s.r = s.l;
    return s;
}
} // namespace

TEST(LookAheadLimiterGainReduction, ReadsZeroBeforeAudioTracksABurstAndRecoversAtItsRelease)
{
    const double rate = 48000.0;
    auto stage = makeStage1(rate);
    EXPECT_EQ(limiterGetGainReduction(stage.get()), 0.0f);

    Stereo quiet = sine(rate, 0.2, 997.0, 0.1, 0.0);
    process(stage.get(), quiet);
    EXPECT_EQ(limiterGetGainReduction(stage.get()), 0.0f) << "no reduction below the threshold";

    Stereo burst = sine(rate, 0.2, 997.0, 4.0, 0.0);
    process(stage.get(), burst);
    const float during = limiterGetGainReduction(stage.get());
    EXPECT_LT(during, -6.0f) << "a burst 14 dB over the threshold shows clearly";

    // After the burst the held reduction r = 1 - gain decays at 5/(3 pi) Hz: a time constant of 0.3 s.
    Stereo tail = silence(rate, 0.05);
    process(stage.get(), tail);
    const double r0 = 1.0 - std::pow(10.0, limiterGetGainReduction(stage.get()) / 20.0);
    Stereo more = silence(rate, 0.3);
    process(stage.get(), more);
    const double r1 = 1.0 - std::pow(10.0, limiterGetGainReduction(stage.get()) / 20.0);
    EXPECT_NEAR(r1 / r0, std::exp(-1.0), 0.05);
    Stereo long_ = silence(rate, 3.0);
    process(stage.get(), long_);
    EXPECT_GT(limiterGetGainReduction(stage.get()), -0.05f);

    Stereo again = sine(rate, 0.2, 997.0, 4.0, 0.0);
    process(stage.get(), again);
    EXPECT_LT(limiterGetGainReduction(stage.get()), -6.0f);
    limiterReset(stage.get());
    EXPECT_EQ(limiterGetGainReduction(stage.get()), 0.0f) << "a reset clears the meter";
}

TEST(LookAheadLimiterGainReduction, CanBeReadFromAnotherThreadWhileAudioIsProcessed)
{
    const double rate = 48000.0;
    auto stage = makeStage1(rate);
    std::atomic<bool> done{ false };
    std::atomic<long> reads{ 0 };
    float lowest = 0.0f;
    std::thread meter([&] {
        while (!done.load())
        {
            lowest = std::min(lowest, limiterGetGainReduction(stage.get()));
            reads.fetch_add(1);
        }
    });
    while (reads.load() == 0)
        std::this_thread::yield();
    Stereo burst = sine(rate, 0.5, 997.0, 4.0, 0.0);
    process(stage.get(), burst, 256);
    // Let the meter read at least once more after the last block, so it has seen the burst's reduction
    // however the two threads were scheduled.
    const long readsAtEnd = reads.load();
    while (reads.load() < readsAtEnd + 2)
        std::this_thread::yield();
    done = true;
    meter.join();
    // A burst 14 dB over the threshold: the meter's reading falls by about 12 dB.
    EXPECT_LT(lowest, -10.0f) << "the other thread sees the burst's reduction";
    EXPECT_GE(lowest, -16.0f) << "and no more than the burst can cause";
    EXPECT_LT(limiterGetGainReduction(stage.get()), -6.0f);
}
