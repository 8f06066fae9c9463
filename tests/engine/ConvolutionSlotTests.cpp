// A convolution slot as the engine drives it: responses requested from the audio thread, built by the
// loader thread, faded in while the longest partitions' jobs of the filter before are still running; and
// a speaker's responses folded into the speakers' graph.
#include "Waiting.h"

#include "tavrel/engine/SpeakerUnit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace
{
juce::AudioBuffer<float> decayingNoise (int length, unsigned seed)
{
    std::mt19937 rng (seed);
    std::normal_distribution<float> normal (0.0f, 0.1f);
    juce::AudioBuffer<float> response (2, length);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < length; ++i)
            response.setSample (ch, i, normal (rng) * std::exp (-(float) i / 4000.0f));
    return response;
}

std::vector<float> uniformNoise (int length, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> uniform (-0.5f, 0.5f);
    std::vector<float> x ((size_t) length);
    for (auto& s : x)
        s = uniform (rng);
    return x;
}

struct SlotRender
{
    std::vector<float> output[2];
    std::vector<int> partitionsAtStart, partitionsAtEnd;
    std::vector<std::vector<int>> partitionsAfterBlock; // of the convolution in place after each block
};

/** A slot prepared for blocks of up to `prepared` samples with `response` in place, fed `input` in blocks
    of the given sizes. With waitForLoader, every block waits until nothing the slot asked the loader
    for is on its way, as an offline render does, so that what each block takes up does not depend on
    the loader's speed; otherwise blocks follow each other as fast as they render. With racingLoader, a
    thread serves the slot as the loader does, over and over without pause, so that it is as quick as
    a loader can be to free what a block retired (a block may even find it freed before it ends). */
SlotRender renderThroughSlot (int prepared, const juce::AudioBuffer<float>& response, const std::vector<float> (&input)[2],
                              const std::vector<int>& blocks, bool waitForLoader,
                              const std::function<void (ResponseSlot&, int block)>& afterBlock = {},
                              bool racingLoader = false)
{
    constexpr double rate = 48000.0;
    ResponseLoader loader;
    ResponseSlot slot (loader, ResponseSlot::Routing::channelWise, [] (double) { return 1 << 17; });
    slot.requestResponse (juce::AudioBuffer<float> (response), rate);
    {
        const std::lock_guard<std::mutex> lock (loader.getWorkLock());
        slot.prepare (rate, prepared); // takes the response up at once
    }
    std::atomic<bool> racing { racingLoader };
    std::thread racer ([&] {
        while (racing.load())
        {
            const std::lock_guard<std::mutex> lock (loader.getWorkLock());
            slot.serviceLoader();
        }
    });

    SlotRender render;
    render.partitionsAtStart = slot.getPartitionSizes();
    for (auto& channel : render.output)
        channel.assign (input[0].size(), 0.0f);
    int done = 0, index = 0;
    for (const int n : blocks)
    {
        if (waitForLoader && ! testsupport::sleepUntil ([&slot] { return ! slot.hasPendingResponse(); }))
        {
            ADD_FAILURE() << "the loader never built what the slot asked for before block " << index;
            break;
        }
        const float* ins[] = { input[0].data() + done, input[1].data() + done };
        float* outs[] = { render.output[0].data() + done, render.output[1].data() + done };
        slot.process (ins, outs, n);
        done += n;
        if (afterBlock)
            afterBlock (slot, index);
        ++index;
        render.partitionsAfterBlock.push_back (slot.getPartitionSizes());
    }
    racing = false;
    racer.join();
    render.partitionsAtEnd = slot.getPartitionSizes();
    return render;
}

std::string sizesText (const std::vector<int>& sizes)
{
    std::string text;
    for (const int size : sizes)
        text += std::to_string (size) + " ";
    return text;
}
} // namespace

// A host that prepares for long blocks and then sends short ones: the slot lays its convolution out as
// a preparation for those short blocks does (a front of 64 samples, the long partitions in levels that
// the worker takes), once the blocks have shown that they are short. The change goes from one rendering
// of the response to another of the same response, and once it is over the output is that of the short
// preparation, to the bit.
TEST (ConvolutionSlot, ShortBlocksUnderALongPreparationGetTheLayoutAndTheBitsOfAShortPreparation)
{
    const auto response = decayingNoise (71336, 4);
    const int length = 3 * 48000;
    const std::vector<float> input[2] = { uniformNoise (length, 5), uniformNoise (length, 6) };
    const std::vector<int> blocks ((size_t) (length / 64), 64);

    const auto shortPreparation = renderThroughSlot (64, response, input, blocks, true);
    const auto longPreparation = renderThroughSlot (4096, response, input, blocks, true);

    ASSERT_EQ (longPreparation.partitionsAtStart.front(), 4096) << "laid out for the prepared maximum at first";
    EXPECT_EQ (longPreparation.partitionsAtEnd, shortPreparation.partitionsAtStart)
        << "laid out as for blocks of 64: " << sizesText (longPreparation.partitionsAtEnd) << "against "
        << sizesText (shortPreparation.partitionsAtStart);
    EXPECT_EQ (shortPreparation.partitionsAtEnd, shortPreparation.partitionsAtStart);
    EXPECT_GE (shortPreparation.partitionsAtStart.back(), 4096) << "a level the worker takes";

    int lastDifference = -1;
    double error = 0.0, energy = 0.0;
    for (int ch = 0; ch < 2; ++ch)
        for (int t = 0; t < length; ++t)
        {
            const float a = longPreparation.output[ch][(size_t) t], b = shortPreparation.output[ch][(size_t) t];
            if (std::memcmp (&a, &b, sizeof (float)) != 0)
                lastDifference = std::max (lastDifference, t);
            error += ((double) a - b) * ((double) a - b);
            energy += (double) b * b;
        }
    EXPECT_LT (10.0 * std::log10 ((error + 1.0e-300) / energy), -120.0) << "no glitch while the layout changes";
    EXPECT_LT (lastDifference, 12000) << "the same bits within a quarter of a second";
}

// A response asked for just as the blocks have asked for another layout arrives with that layout: it
// still fades in over 0.05 s as every change of response does (only a layout of the same responses
// takes over with a short ramp, the two renderings being the same but for rounding).
TEST (ConvolutionSlot, AResponseThatArrivesWithANewLayoutFadesInOverTheFadeOfAChangeOfResponse)
{
    const auto before = decayingNoise (4000, 11), after = decayingNoise (4000, 12);
    const int length = 24000;
    const std::vector<float> input[2] = { uniformNoise (length, 13), uniformNoise (length, 14) };
    const std::vector<int> blocks ((size_t) (length / 64), 64);
    // The 32nd block of 64 completes the first window of blocks, which asks for a layout for them.
    const auto render = renderThroughSlot (4096, before, input, blocks, true, [&after] (ResponseSlot& slot, int block) {
        if (block == 31)
            slot.requestResponse (juce::AudioBuffer<float> (after), 48000.0);
    });
    ASSERT_EQ (render.partitionsAtStart.front(), 4096);
    EXPECT_EQ (render.partitionsAtEnd.front(), 64) << "laid out for blocks of 64";

    // Samples that are neither the first response's convolution nor the second's: those of the fade.
    int mixed = 0;
    for (int ch = 0; ch < 2; ++ch)
    {
        double peak = 0.0;
        std::vector<double> a ((size_t) length), b ((size_t) length);
        for (int t = 0; t < length; ++t)
        {
            for (int k = 0; k < before.getNumSamples() && k <= t; ++k)
            {
                a[(size_t) t] += (double) before.getSample (ch, k) * input[ch][(size_t) (t - k)];
                b[(size_t) t] += (double) after.getSample (ch, k) * input[ch][(size_t) (t - k)];
            }
            peak = std::max (peak, std::abs (a[(size_t) t]));
        }
        for (int t = 0; t < length; ++t)
        {
            const double y = render.output[ch][(size_t) t];
            mixed += std::abs (y - a[(size_t) t]) > 1.0e-4 * peak && std::abs (y - b[(size_t) t]) > 1.0e-4 * peak;
        }
        EXPECT_LT (std::abs (render.output[ch].back() - b.back()), 1.0e-4 * peak) << "the second response in the end";
    }
    EXPECT_GT (mixed, 2 * 2000) << "a fade of 2400 samples on each output";
    EXPECT_LT (mixed, 2 * 2400 + 1) << "a fade of 2400 samples on each output";
}

// A layout ready while another is still taking over waits for that one to end and for the loader to
// free the one it replaced; it is taken up at the block after the one that retired that, offline,
// however quick the loader is: a loader that had already freed the retired layout before the retiring
// block ended made that block take the new one up, one block earlier than a slower loader, so the bits
// of an offline render depended on the loader's speed.
TEST (ConvolutionSlot, ALayoutReadyDuringAnotherOnesTakeOverIsTakenUpAtTheSameBlockWhateverTheLoadersSpeed)
{
    const auto first = decayingNoise (30000, 15), second = decayingNoise (4000, 16), third = decayingNoise (30000, 17);
    const int length = 48000;
    const std::vector<float> input[2] = { uniformNoise (length, 18), uniformNoise (length, 19) };
    const std::vector<int> blocks ((size_t) (length / 64), 64);
    // Responses that need far less room, then more again, each a new layout that takes over, fading over
    // 2400 samples: the third asked for while the second's fade is still on.
    auto render = [&] (bool racingLoader) {
        return renderThroughSlot (64, first, input, blocks, true, [&] (ResponseSlot& slot, int block) {
            if (block == 0)
                slot.requestResponse (juce::AudioBuffer<float> (second), 48000.0);
            if (block == 4)
                slot.requestResponse (juce::AudioBuffer<float> (third), 48000.0);
        }, racingLoader);
    };
    const auto steady = render (false);
    const auto quick = render (true);

    ASSERT_NE (steady.partitionsAfterBlock[20], steady.partitionsAtStart) << "laid out anew for the second response";
    ASSERT_NE (steady.partitionsAfterBlock[20], steady.partitionsAfterBlock.back()) << "and again for the third";
    EXPECT_EQ (quick.partitionsAfterBlock, steady.partitionsAfterBlock) << "the layouts taken up at the same blocks";
    int differing = 0;
    for (int ch = 0; ch < 2; ++ch)
        for (int t = 0; t < length; ++t)
            differing += std::memcmp (&quick.output[ch][(size_t) t], &steady.output[ch][(size_t) t], sizeof (float)) != 0;
    EXPECT_EQ (differing, 0) << "the same bits";
}

// A response no longer than the smallest front has the same layout whatever the blocks: short blocks
// under a long preparation leave it in place, and nothing stays pending.
TEST (ConvolutionSlot, AResponseShorterThanAnyFrontKeepsItsLayoutWhateverTheBlocks)
{
    const auto response = decayingNoise (50, 20);
    const int length = 8192;
    const std::vector<float> input[2] = { uniformNoise (length, 21), uniformNoise (length, 22) };
    const std::vector<int> blocks ((size_t) (length / 64), 64);
    const auto render = renderThroughSlot (4096, response, input, blocks, true);
    ASSERT_EQ (render.partitionsAtStart, std::vector<int> { 64 });
    for (const auto& partitions : render.partitionsAfterBlock)
        EXPECT_EQ (partitions, render.partitionsAtStart);
    double worst = 0.0;
    for (int ch = 0; ch < 2; ++ch)
        for (int t = 0; t < length; ++t)
        {
            double expected = 0.0;
            for (int k = 0; k < response.getNumSamples() && k <= t; ++k)
                expected += (double) response.getSample (ch, k) * input[ch][(size_t) (t - k)];
            worst = std::max (worst, std::abs (expected - render.output[ch][(size_t) t]));
        }
    EXPECT_LT (worst, 1.0e-5);
}

// Blocks of changing sizes under a long preparation: whatever layout the blocks lead to, and while it
// changes, the output is the response's convolution of the input (against a direct convolution in
// double precision), offline and in real time, where the loader builds the layouts at its own pace.
TEST (ConvolutionSlot, BlocksOfChangingSizesKeepTheConvolutionThroughEveryChangeOfLayout)
{
    const int prepared = 4096;
    const auto response = decayingNoise (17834, 7);
    auto repeat = [] (std::vector<int>& blocks, int size, int count) { blocks.insert (blocks.end(), (size_t) count, size); };

    struct Case
    {
        const char* what;
        std::vector<int> blocks;
        int finalFront; // offline; 0: any
    };
    std::vector<Case> cases;
    {
        Case c { "blocks of 64, then of the prepared size for long enough to go back to its layout", {}, 4096 };
        repeat (c.blocks, 64, 1000);
        repeat (c.blocks, prepared, 300);
        cases.push_back (c);
    }
    {
        Case c { "one block of the prepared size after many of 64, then 64 again", {}, 64 };
        repeat (c.blocks, 64, 2000);
        repeat (c.blocks, prepared, 1);
        repeat (c.blocks, 64, 500);
        cases.push_back (c);
    }
    {
        Case c { "blocks of the prepared size, every tenth split in two", {}, 4096 };
        for (int b = 0; b < 150; ++b)
        {
            if (b % 10 == 9)
            {
                c.blocks.push_back (1000);
                c.blocks.push_back (prepared - 1000);
            }
            else
            {
                c.blocks.push_back (prepared);
            }
        }
        cases.push_back (c);
    }
    {
        Case c { "sizes from 1 to the prepared size, changing every block", {}, 0 };
        std::mt19937 rng (8);
        std::uniform_int_distribution<int> size (1, prepared);
        for (int done = 0; done < 600000;)
        {
            c.blocks.push_back (c.blocks.size() % 5 == 0 ? 1 : size (rng));
            done += c.blocks.back();
        }
        cases.push_back (c);
    }

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        int length = 0;
        for (const int n : c.blocks)
            length += n;
        const std::vector<float> input[2] = { uniformNoise (length, 9), uniformNoise (length, 10) };

        // Every output sample of the first 4096, then every 97th.
        std::vector<int> at;
        for (int t = 0; t < length; t += t < 4096 ? 1 : 97)
            at.push_back (t);
        std::vector<double> expected[2];
        for (int ch = 0; ch < 2; ++ch)
            for (const int t : at)
            {
                double sum = 0.0;
                for (int k = 0; k < response.getNumSamples() && k <= t; ++k)
                    sum += (double) response.getSample (ch, k) * input[ch][(size_t) (t - k)];
                expected[ch].push_back (sum);
            }

        for (const bool offline : { true, false })
        {
            SCOPED_TRACE (offline ? "offline" : "real time");
            const auto render = renderThroughSlot (prepared, response, input, c.blocks, offline);
            for (int ch = 0; ch < 2; ++ch)
            {
                double error = 0.0, energy = 0.0;
                for (size_t i = 0; i < at.size(); ++i)
                {
                    const double d = render.output[ch][(size_t) at[i]] - expected[ch][i];
                    error += d * d;
                    energy += expected[ch][i] * expected[ch][i];
                }
                EXPECT_LT (10.0 * std::log10 ((error + 1.0e-300) / energy), -100.0) << "channel " << ch;
            }
            if (offline && c.finalFront > 0)
            {
                EXPECT_EQ (render.partitionsAtEnd.front(), c.finalFront) << sizesText (render.partitionsAtEnd);
            }
        }
    }
}

TEST (ConvolutionSlot, ResponsesChangingEvery100msKeepTheOutputTheLastResponsesConvolution)
{
    constexpr double rate = 48000.0;
    constexpr int block = 64, length = 17834, changeEvery = 4800, changes = 40;
    ResponseLoader loader;
    ResponseSlot slot (loader, ResponseSlot::Routing::channelWise, [] (double) { return 1 << 17; });
    {
        const std::lock_guard<std::mutex> lock (loader.getWorkLock());
        slot.prepare (rate, 512);
    }

    const auto a = decayingNoise (length, 1), b = decayingNoise (length, 2);
    const int total = changes * changeEvery + (int) rate; // a second after the last change
    std::mt19937 rng (3);
    std::uniform_real_distribution<float> uniform (-0.5f, 0.5f);
    std::vector<float> input[2] = { std::vector<float> ((size_t) total), std::vector<float> ((size_t) total) };
    for (auto& channel : input)
        for (auto& x : channel)
            x = uniform (rng);
    std::vector<float> output[2] = { std::vector<float> ((size_t) total), std::vector<float> ((size_t) total) };

    for (int start = 0; start < total; start += block)
    {
        if (start % changeEvery == 0 && start / changeEvery < changes)
        {
            auto next = (start / changeEvery) % 2 == 0 ? a : b;
            slot.requestResponse (std::move (next), rate);
            // As in a host playing in real time, the loader has the time to build it.
            ASSERT_TRUE (testsupport::sleepUntil ([&slot] { return ! slot.hasPendingResponse(); }))
                << "the loader built the response of change " << start / changeEvery;
        }
        const float* ins[] = { input[0].data() + start, input[1].data() + start };
        float* outs[] = { output[0].data() + start, output[1].data() + start };
        slot.process (ins, outs, block);
    }

    // The last response asked for was b (an odd number of changes before it... every second one).
    const auto& last = ((changes - 1) % 2 == 0) ? a : b;
    double worst = 0.0, peak = 0.0;
    for (int ch = 0; ch < 2; ++ch)
        for (int t = total - 256; t < total; ++t)
        {
            double expected = 0.0;
            for (int k = 0; k < length; ++k)
                expected += (double) last.getSample (ch, k) * input[(size_t) ch][(size_t) (t - k)];
            worst = std::max (worst, std::abs (expected - output[(size_t) ch][(size_t) t]));
            peak = std::max (peak, std::abs (expected));
        }
    EXPECT_LT (worst, 1.0e-4 * peak);
}

TEST (SpeakerUnit, AStudioDelayIsHeardAsSilenceBeforeTheSpeakersResponse)
{
    constexpr double rate = 48000.0;
    constexpr int block = 256;
    ResponseLoader loader;
    SpeakerGraph graph (loader, 1);
    SpeakerUnit unit (graph, 0);
    juce::AudioBuffer<float> impulse (2, 1);
    impulse.setSample (0, 0, 1.0f);
    impulse.setSample (1, 0, 1.0f);
    {
        const std::lock_guard<std::mutex> lock (loader.getWorkLock());
        unit.prepareSpeaker ({ rate, (juce::uint32) block, 2 }, 1);
        graph.prepareGraph (rate, block, 1);
        unit.loadHrir (impulse);
        unit.loadStudioIr (juce::AudioBuffer<float> (impulse), 0.0f, 0.01f); // 480 samples
    }
    ASSERT_TRUE (testsupport::sleepUntil ([&graph] { return ! graph.hasPendingResponse(); }))
        << "the loader built the responses";

    // The responses are taken up at the first block and faded in from the pass-through over 0.05 s:
    // silence until that is over. Then an impulse leaves the speaker 480 samples later.
    std::vector<float> heard;
    std::vector<float> input ((size_t) block, 0.0f);
    const float* inputs[] = { input.data() };
    for (int b = 0; b < (int) (0.1 * rate) / block; ++b)
        graph.render (inputs, block, true, 0.0f);
    for (int b = 0; b < 8; ++b)
    {
        input[0] = b == 0 ? 1.0f : 0.0f;
        const auto out = graph.render (inputs, block, true, 0.0f);
        for (int i = 0; i < block; ++i)
            heard.push_back (out.getSample (0, i));
    }
    const auto peak = std::max_element (heard.begin(), heard.end(), [] (float a, float b) { return std::abs (a) < std::abs (b); });
    EXPECT_EQ (peak - heard.begin(), 480);
    EXPECT_NEAR (*peak, SpeakerUnit::hrirScale, 1.0e-4f);
}
