// A convolution slot as the engine drives it: responses requested from the audio thread, built by the
// loader thread, faded in while the longest partitions' jobs of the filter before are still running; and
// a speaker's responses folded into the speakers' graph.
#include "Waiting.h"

#include "tavrel/engine/SpeakerUnit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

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
} // namespace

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
