// A convolution slot as the engine drives it: responses requested from the audio thread, built by the
// loader thread, faded in while the longest partitions' jobs of the filter before are still running; and
// a speaker's responses folded into the speakers' graph.
#include "Waiting.h"

#include "tavrel/engine/SpeakerUnit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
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
        if (waitForLoader)
        {
            EXPECT_TRUE (testsupport::sleepUntil ([&slot] { return ! slot.hasPendingResponse(); }))
                << "the loader built what the slot asked for";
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
} // namespace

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
