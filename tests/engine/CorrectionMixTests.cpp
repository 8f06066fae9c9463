// The headphone correction mixed with the latency-aligned dry copy: alignment at every latency and
// rate, the mix law, changes of amount and delay mid-stream, and response swaps during processing.
#include "EngineTestSupport.h"
#include "Waiting.h"

#include <atomic>
#include <chrono>
#include <new>
#include <thread>

using namespace enginetest;

// Counts heap allocations made on a thread while it is marked as the audio thread.
namespace
{
thread_local bool countingAllocations = false;
std::atomic<int> audioThreadAllocations { 0 };
} // namespace

void* operator new (std::size_t size)
{
    if (countingAllocations)
        audioThreadAllocations.fetch_add (1);
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
void operator delete (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }

namespace
{
/** A correction filter that is gain times a unit impulse at exactly the latency: wet = gain x[n - L]. */
juce::MemoryBlock delayedImpulseFilter (int latency, float gain, int rate)
{
    juce::AudioBuffer<float> filter (2, latency + 1);
    filter.clear();
    filter.setSample (0, latency, gain);
    filter.setSample (1, latency, gain);
    return makeWav (filter, rate);
}

/** Speakers that reach only their own ear through a unit studio response (an identity at 44.1 kHz). */
void loadIdentitySpeakers (TestEngine& engine, int rate, juce::MemoryBlock& studioWav)
{
    juce::AudioBuffer<float> left (2, 200), right (2, 200), unit (2, 1);
    left.clear();
    right.clear();
    left.setSample (0, 0, 1.0f);
    right.setSample (1, 0, 1.0f);
    unit.setSample (0, 0, 1.0f);
    unit.setSample (1, 0, 1.0f);
    studioWav = makeWav (unit, rate);
    engine.loadHrirPairs (left, right);
    engine.loadStudioImpulseResponses (assetOf (studioWav, 1), {}, {});
}

juce::AudioBuffer<float> noiseInput (int length, unsigned seed)
{
    juce::AudioBuffer<float> input (2, length);
    const auto a = whiteNoise (length, seed), b = whiteNoise (length, seed + 1);
    input.copyFrom (0, 0, a.data(), length);
    input.copyFrom (1, 0, b.data(), length);
    return input;
}

/** Largest deviation of out[n] from scale x[n - delay] over [from, to). */
double worstDeviation (const juce::AudioBuffer<float>& out, const juce::AudioBuffer<float>& in, double scale, int delay,
                       int from, int to)
{
    double worst = 0.0;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = from; i < to; ++i)
        {
            const double expected = i >= delay ? scale * in.getSample (ch, i - delay) : 0.0;
            worst = std::max (worst, std::abs ((double) out.getSample (ch, i) - expected));
        }
    return worst;
}
} // namespace

TEST (CorrectionMix, HalfAmountIsHalfWetAndHalfDryAlignedSampleExactlyAtEveryLatencyAndRate)
{
    struct LatencyCase { int latency; bool roomSimulation; };
    const LatencyCase latencies[] = { { 0, true }, { 16384, true }, { 32767, true }, { 65534, true },
                                      { 32000, false }, { 65536, false } };

    for (int rate : { 44100, 48000, 88200, 96000, 176400, 192000 })
        for (const auto& c : latencies)
        {
            const auto input = noiseInput (c.latency + 4096, 51);
            EngineArguments args;
            args.roomSimulationOn = c.roomSimulation;
            args.ambienceBypass = true;
            args.balanceBypass = true;

            // With room simulation on, the correction's input is what the speakers make of the input:
            // taken from an identical engine with the correction bypassed.
            auto correctionInput = input;
            juce::MemoryBlock studioWav;
            if (c.roomSimulation)
            {
                TestEngine speakersOnly;
                speakersOnly.prepareEngine (512, rate);
                loadIdentitySpeakers (speakersOnly, rate, studioWav);
                settle (speakersOnly, 512, rate, 0);
                auto bypassed = args;
                bypassed.presetBypass = true;
                correctionInput = render (speakersOnly, input, 512, bypassed);
            }

            TestEngine engine;
            engine.prepareEngine (512, rate);
            if (c.roomSimulation)
                loadIdentitySpeakers (engine, rate, studioWav);
            const auto filterWav = delayedImpulseFilter (c.latency, 0.5f, rate);
            engine.loadHeadphoneFilter (assetOf (filterWav, c.latency + 1));
            settle (engine, 512, rate, c.latency);

            args.presetAmount = 0.5f;
            const auto out = render (engine, input, 512, args);

            // 0.5 x (0.5 y[n - L]) + 0.5 x y[n - L]; one sample off would leave an error of the signal's size.
            EXPECT_GT (correctionInput.getMagnitude (0, correctionInput.getNumSamples()), 0.1f);
            EXPECT_LT (worstDeviation (out, correctionInput, 0.75, c.latency, 0, out.getNumSamples()), 1.0e-5)
                << "latency " << c.latency << " at " << rate << " Hz";
        }
}

TEST (CorrectionMix, LoweringTheAmountMidStreamMixesInTheLastLatencyOfInputNotStaleAudio)
{
    const int latency = 16384, rate = 48000, block = 512;
    TestEngine engine;
    engine.prepareEngine (block, rate);
    const auto filterWav = delayedImpulseFilter (latency, 0.5f, rate);
    engine.loadHeadphoneFilter (assetOf (filterWav, latency + 1));
    settle (engine, block, rate, latency);

    const auto input = noiseInput (4 * latency, 61);
    EngineArguments args;
    args.roomSimulationOn = false;
    args.balanceBypass = true;

    const int switchAt = 2 * latency + 7 * block;
    juce::AudioBuffer<float> out (2, input.getNumSamples()), io (2, block);
    for (int offset = 0; offset < input.getNumSamples(); offset += block)
    {
        args.presetAmount = offset < switchAt ? 1.0f : 0.5f;
        for (int ch = 0; ch < 2; ++ch)
            io.copyFrom (ch, 0, input, ch, offset, block);
        engine.processEngine (io, block, args);
        for (int ch = 0; ch < 2; ++ch)
            out.copyFrom (ch, offset, io, ch, 0, block);
    }

    EXPECT_LT (worstDeviation (out, input, 0.5, latency, 0, switchAt), 1.0e-5);
    EXPECT_LT (worstDeviation (out, input, 0.75, latency, switchAt, out.getNumSamples()), 1.0e-5);
}

TEST (CorrectionMix, ANewDryDelayTakesEffectAtTheNextBlockWithTrueHistory)
{
    // With the amount at 0 the output is the dry copy alone.
    const int rate = 44100, block = 256;
    TestEngine engine;
    engine.prepareEngine (block, rate);
    settle (engine, block, rate, 32767);

    const auto input = noiseInput (200000, 71);
    EngineArguments args;
    args.roomSimulationOn = false;
    args.balanceBypass = true;
    args.presetAmount = 0.0f;

    const int switchAt = 100000 - 100000 % block;
    juce::AudioBuffer<float> out (2, input.getNumSamples()), io (2, block);
    std::thread handOver;
    for (int offset = 0; offset + block <= input.getNumSamples(); offset += block)
    {
        if (offset == switchAt - block)
        {
            // Handed over from another thread, as the parameter listener does.
            handOver = std::thread ([&engine] { engine.setDryDelaySamples (65536); });
            handOver.join();
        }
        for (int ch = 0; ch < 2; ++ch)
            io.copyFrom (ch, 0, input, ch, offset, block);
        engine.processEngine (io, block, args);
        for (int ch = 0; ch < 2; ++ch)
            out.copyFrom (ch, offset, io, ch, 0, block);
    }

    const int end = input.getNumSamples() - input.getNumSamples() % block;
    EXPECT_EQ (worstDeviation (out, input, 1.0, 32767, 0, switchAt - block), 0.0);
    EXPECT_EQ (worstDeviation (out, input, 1.0, 65536, switchAt - block, end), 0.0);
}

TEST (CorrectionMix, PresetBypassLeavesTheSignalUncorrectedAndUnmixed)
{
    const int rate = 48000;
    TestEngine engine;
    engine.prepareEngine (512, rate);
    const auto filterWav = delayedImpulseFilter (100, 0.5f, rate);
    engine.loadHeadphoneFilter (assetOf (filterWav, 101));
    settle (engine, 512, rate, 100);

    const auto input = noiseInput (8192, 81);
    EngineArguments args;
    args.roomSimulationOn = false;
    args.balanceBypass = true;
    args.presetBypass = true;
    args.presetAmount = 0.5f;
    const auto out = render (engine, input, 512, args);
    EXPECT_EQ (worstDeviation (out, input, 1.0, 0, 0, out.getNumSamples()), 0.0);
}

TEST (CorrectionMix, ResponsesLoadedDuringPlaybackSwapInWithoutTheAudioThreadAllocating)
{
    // No message manager exists here: the convolutions' own loader thread does the work.
    const int rate = 48000, block = 512;
    TestEngine engine;
    engine.prepareEngine (block, rate);
    const auto unityWav = delayedImpulseFilter (0, 1.0f, rate);
    const auto quieterWav = delayedImpulseFilter (0, 0.25f, rate);
    engine.loadHeadphoneFilter (assetOf (unityWav, 1));
    settle (engine, block, rate, 0);

    EngineArguments args;
    args.roomSimulationOn = false;
    args.balanceBypass = true;

    juce::AudioBuffer<float> io (2, block);
    auto processOneBlock = [&]
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < block; ++i)
                io.setSample (ch, i, 0.5f);
        countingAllocations = true;
        engine.processEngine (io, block, args);
        countingAllocations = false;
        return io.getSample (0, block - 1);
    };

    for (int i = 0; i < 20; ++i)
        EXPECT_FLOAT_EQ (processOneBlock(), 0.5f);

    engine.loadHeadphoneFilter (assetOf (quieterWav, 1));

    // Blocks go on while the loader builds the new response; the block after it is built takes it up,
    // and it fades in over 50 ms of audio, after which the output stays on it.
    EXPECT_TRUE (testsupport::waitUntil ([&] { return ! engine.hasPendingLoads(); }, [&] {
        processOneBlock();
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    })) << "the loader built the response";
    const int fadeBlocks = (rate / 20 + block - 1) / block;
    for (int b = 0; b < fadeBlocks + 1 + 10; ++b)
    {
        const float last = processOneBlock();
        if (b > fadeBlocks)
        {
            EXPECT_NEAR (last, 0.125f, 1.0e-6f) << "block " << b << " after the response was built";
        }
    }
    EXPECT_EQ (audioThreadAllocations.load(), 0);
}
