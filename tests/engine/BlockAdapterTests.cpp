// The block adapter in front of the real engine (set to pass audio through): whatever the host's
// block sizes, the output is the input delayed by one constant, with no gap and nothing lost.
#include "EngineTestSupport.h"

#include "tavrel/engine/FixedBlockAdapter.h"

using namespace enginetest;

namespace
{
// Adds blocks until their sum reaches at least `total`, so the last one may overshoot: for 48000,
// "200" gives exactly 240 blocks, while "256" gives 188 blocks and 48128 samples. A pattern that
// no branch matches, such as "512", gets blocks of the prepared size.
std::vector<int> hostBlockSizes (const char* pattern, int total, int prepared)
{
    std::vector<int> sizes;
    // The fixed seed repeats the same sequence of sizes on every run, so a failure can be
    // reproduced.
    std::mt19937 rng (7);
    std::uniform_int_distribution<int> anySize (1, prepared);
    int sum = 0;
    for (int k = 0; sum < total; ++k)
    {
        int n = prepared;
        if (std::string (pattern) == "256")
            n = 256;
        else if (std::string (pattern) == "200")
            n = 200;
        else if (std::string (pattern) == "varying")
            n = anySize (rng);
        else if (std::string (pattern) == "alternating")
            n = k % 2 == 0 ? prepared : 37;
        sizes.push_back (n);
        sum += n;
    }
    return sizes;
}
} // namespace

TEST (FixedBlockAdapter, DelaysTheInputByOneConstantWithNoGapsWhateverTheHostBlockSizes)
{
    const int prepared = 512, rate = 48000;
    for (const char* pattern : { "256", "200", "varying", "alternating", "512" })
    {
        TestEngine engine;
        engine.prepareEngine (prepared, rate);
        EngineArguments passThrough;
        passThrough.roomSimulationOn = false;
        passThrough.presetBypass = true;
        passThrough.balanceBypass = true;

        const auto sizes = hostBlockSizes (pattern, 48000, prepared);
        // Summed again because the sizes may run past the 48000 asked for; the buffers must hold
        // every block.
        int total = 0;
        for (int n : sizes)
            total += n;

        juce::AudioBuffer<float> input (2, total), output (2, total);
        // Different noise in each channel, so that swapped or mixed channels show up as
        // mismatches.
        const auto a = whiteNoise (total, 91), b = whiteNoise (total, 92);
        input.copyFrom (0, 0, a.data(), total);
        input.copyFrom (1, 0, b.data(), total);

        FixedBlockAdapter adapter (2);
        juce::AudioBuffer<float> host (2, prepared);
        int offset = 0;
        for (int n : sizes)
        {
            // Only the length changes: no size exceeds `prepared`, so the storage is reused, and
            // the old contents may go because the copy below overwrites them.
            host.setSize (2, n, false, false, true);
            for (int ch = 0; ch < 2; ++ch)
                host.copyFrom (ch, 0, input, ch, offset, n);
            adapter.process (host, n, prepared, engine, passThrough);
            for (int ch = 0; ch < 2; ++ch)
                output.copyFrom (ch, offset, host, ch, 0, n);
            offset += n;
        }

        // With 512-sample engine blocks, up to 511 input samples can be waiting for a block to
        // fill, so a constant delay has to cover 511.
        const int lag = FixedBlockAdapter::latencyFor (prepared);
        EXPECT_EQ (lag, prepared - 1);
        int mismatches = 0;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < total; ++i)
            {
                const float expected = i >= lag ? input.getSample (ch, i - lag) : 0.0f;
                // Compared exactly, without a tolerance, and counted so that a broken pattern
                // gives one failure instead of thousands.
                mismatches += output.getSample (ch, i) != expected ? 1 : 0;
            }
        EXPECT_EQ (mismatches, 0) << "host blocks: " << pattern;
    }
}

TEST (FixedBlockAdapter, StartsOverWithTheSameLagAfterAReset)
{
    TestEngine engine;
    engine.prepareEngine (256, 44100);
    EngineArguments passThrough;
    passThrough.roomSimulationOn = false;
    passThrough.presetBypass = true;
    passThrough.balanceBypass = true;

    FixedBlockAdapter adapter (2);
    juce::AudioBuffer<float> host (2, 100);
    // The first round feeds 600 samples, which is two blocks of 256 and 88 over; the second round
    // passes only if the reset drops such leftovers.
    for (int round = 0; round < 2; ++round)
    {
        adapter.reset();
        std::vector<float> out;
        for (int k = 0; k < 6; ++k)
        {
            // A ramp from 1 to 600: each value tells its own position, and none can be mistaken
            // for the leading silence.
            for (int i = 0; i < 100; ++i)
                for (int ch = 0; ch < 2; ++ch)
                    host.setSample (ch, i, (float) (k * 100 + i + 1));
            adapter.process (host, 100, 256, engine, passThrough);
            for (int i = 0; i < 100; ++i)
                out.push_back (host.getSample (0, i));
        }
        // The first input sample (value 1) comes out after exactly 255 samples.
        EXPECT_EQ (out[254], 0.0f) << round;
        EXPECT_EQ (out[255], 1.0f) << round;
        // Output 599 is input 599 - 255 = 344, whose value is 345.
        EXPECT_EQ (out[599], 345.0f) << round;
    }
}
