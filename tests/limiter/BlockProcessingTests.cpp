/*
 * Compares what the limiter stages put out when the same audio reaches them in different ways.
 * Both stages keep state from one call to the next, so each run builds new ones, and a fault in
 * how they carry audio over a call boundary shows as a differing sample. Block sizes and buffer
 * layouts are compared bit for bit through stage one and then stage two. Damaged input is instead
 * given to each stage alone and checked against its latency, so that neither stage's muting can
 * hide the other's.
 */
#include "LimiterTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace limitertest;

namespace
{
Stereo runChain(const Stereo& in, double rate, int factor, int blockSize)
{
    EngineSettings s;
    s.oversampling = factor;
    auto stage1 = makeStage1(rate, s, false); // include the first algorithm crossfade
    auto stage2 = makeStage2(rate, s);
    Stereo x = in;
    process(stage1.get(), x, blockSize);
    process(stage2.get(), x, blockSize);
    return x;
}
} // namespace

TEST(LimiterBlockProcessing, AnyBlockSizeGivesBitIdenticalOutput)
{
    const double rate = 44100.0;
    const Stereo in = bandLimitedPinkNoise(rate, 0.4, 3.0, 41);
    for (int factor : { 1, 2, 4 })
    {
        const Stereo reference = runChain(in, rate, factor, 512);
        // Stage 2's expected silence below spans 32 frames a chunk: 1 and 7 split a chunk over
        // several calls, 32 matches it, and 33 moves the call boundary by one frame each time.
        for (int block : { 1, 7, 32, 33 })
        {
            const Stereo out = runChain(in, rate, factor, block);
            EXPECT_TRUE(out.l == reference.l && out.r == reference.r) << "block " << block << ", factor " << factor;
        }
    }
}

TEST(LimiterBlockProcessing, InPlaceProcessingEqualsSeparateBuffers)
{
    const double rate = 48000.0;
    const Stereo in = bandLimitedPinkNoise(rate, 0.3, 3.0, 42);
    for (int factor : { 1, 4 })
    {
        EngineSettings s;
        s.oversampling = factor;
        auto a1 = makeStage1(rate, s);
        auto a2 = makeStage2(rate, s);
        Stereo inPlace = in;
        process(a1.get(), inPlace);
        process(a2.get(), inPlace);

        auto b1 = makeStage1(rate, s);
        auto b2 = makeStage2(rate, s);
        Stereo mid{ Signal(in.l.size()), Signal(in.r.size()) };
        Stereo out{ Signal(in.l.size()), Signal(in.r.size()) };
        limiterProcess(b1.get(), in.l.data(), in.r.data(), mid.l.data(), mid.r.data(), in.size());
        outputLimiterProcess(b2.get(), mid.l.data(), mid.r.data(), out.l.data(), out.r.data(), in.size());
        EXPECT_TRUE(out.l == inPlace.l && out.r == inPlace.r) << factor;
    }
}

TEST(LimiterBlockProcessing, ABadSampleSilencesOnlyItsOwnChunk)
{
    const double rate = 48000.0;
    // The last value is finite, so a check for NaN and infinity alone would let it through.
    const float bad[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), 1.0e5f };
    for (float value : bad)
    {
        const Stereo clean = sine(rate, 0.05, 997.0, 0.1, 0.0); // below the threshold of both stages
        Stereo dirty = clean;
        // Only the right channel is damaged. The left is what gets compared below, which shows
        // that both channels of the chunk are muted together.
        dirty.r[64 + 20] = value; // frame 20 of the third chunk

        auto s1clean = makeStage1(rate);
        auto s1dirty = makeStage1(rate);
        Stereo a = clean, b = dirty;
        process(s1clean.get(), a, 512);
        process(s1dirty.get(), b, 512);
        const int l1 = limiterGetLatency(s1clean.get());
        for (int i = 0; i < a.size(); ++i)
        {
            // Output frame i carries input frame i - l1, so input frames 64 to 95 come out at l1 +
            // 64 to l1 + 95.
            const bool inChunk = i - l1 >= 64 && i - l1 < 96;
            // The band filters' tails cancel in the sum up to rounding, hence the tolerance.
            if (inChunk)
            {
                ASSERT_NEAR(b.l[static_cast<std::size_t>(i)], 0.0f, 1e-7) << "stage 1, frame " << i;
            }
            else
            {
                ASSERT_NEAR(b.l[static_cast<std::size_t>(i)], a.l[static_cast<std::size_t>(i)], 1e-7) << "stage 1, frame " << i;
            }
            ASSERT_TRUE(std::isfinite(b.r[static_cast<std::size_t>(i)]));
        }

        auto s2 = makeStage2(rate);
        Stereo c = dirty;
        process(s2.get(), c, 512);
        const int l2 = outputLimiterGetLatency(s2.get());
        for (int i = 0; i < c.size(); ++i)
        {
            const int src = i - l2;
            // A negative src means the delay has not filled yet: zero is expected and clean.l is
            // not read. Elsewhere the quiet input must come out exactly, only delayed.
            const float expected = (src >= 64 && src < 96) || src < 0 ? 0.0f : clean.l[static_cast<std::size_t>(src)];
            ASSERT_EQ(c.l[static_cast<std::size_t>(i)], expected) << "stage 2, frame " << i;
        }
    }
}
