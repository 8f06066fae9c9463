// Times the whole DSP chain (room simulation on, every preset type) at 44.1, 48, 96 and 192 kHz with
// blocks of 64, 512 and 4096 samples, on synthetic responses of the stored lengths.
//
//   tavrel_bench_engine [seconds of audio per case, default 2]
#include "tavrel/engine/QuivaraDSP.h"
#include "tavrel/platform/DataFolder.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <random>

namespace
{
/** The engine with its loading slots reachable, as the response selection will drive them. */
class BenchEngine : public QuivaraDSP
{
public:
    BenchEngine() : QuivaraDSP (2) {}
    using QuivaraDSP::loadHeadphoneFilter;
    using QuivaraDSP::loadStudioImpulseResponses;

    void loadHrirPairs (const juce::AudioBuffer<float>& left, const juce::AudioBuffer<float>& right)
    {
        pairs[0] = left;
        pairs[1] = right;
        loadSpeakerHrirs();
    }

    const juce::AudioBuffer<float>& speakerHrir (int unit) const override { return pairs[(size_t) unit]; }
    std::array<juce::AudioBuffer<float>, 2> pairs { juce::AudioBuffer<float> (2, 200), juce::AudioBuffer<float> (2, 200) };
};

/** Studio and room response length at a rate (and the minimum-phase correction filter's, room on). */
int responseLength (int rate)
{
    return QuivaraDSPBase::responseLengthForRate (rate);
}

int correctionLength (int presetType, int rate)
{
    switch (presetType)
    {
        case 1: return 32768;
        case 2: return 65535;
        case 3: return 131069;
        default: return responseLength (rate);
    }
}

int latencyOf (int presetType)
{
    static const int latencies[] = { 0, 16384, 32767, 65534 };
    return latencies[presetType];
}

juce::AudioBuffer<float> decayingNoise (int length, double decaySamples, unsigned seed)
{
    std::mt19937 rng (seed);
    std::normal_distribution<float> normal (0.0f, 1.0f);
    juce::AudioBuffer<float> buffer (2, length);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < length; ++i)
            buffer.setSample (ch, i, 0.1f * normal (rng) * (float) std::exp (-i / decaySamples));
    return buffer;
}

juce::MemoryBlock wavOf (const juce::AudioBuffer<float>& buffer, int rate)
{
    juce::MemoryBlock block;
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (new juce::MemoryOutputStream (block, false), rate, 2, 32, {}, 0));
    writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
    writer.reset();
    return block;
}

struct Result
{
    double realTimeRatio, meanBlockMicros, worstBlockMicros;
};

Result runCase (int rate, int blockSize, int presetType, double seconds)
{
    BenchEngine engine;
    engine.prepareEngine (blockSize, rate);

    const int length = responseLength (rate);
    const auto studio = wavOf (decayingNoise (length, length / 6.0, 1), rate);
    const auto roomLeft = wavOf (decayingNoise (length, length / 4.0, 2), rate);
    const auto roomRight = wavOf (decayingNoise (length, length / 4.0, 3), rate);
    const int filterLength = correctionLength (presetType, rate);
    const auto filter = wavOf (decayingNoise (filterLength, filterLength / 8.0, 4), rate);

    engine.loadHrirPairs (decayingNoise (200, 30.0, 5), decayingNoise (200, 30.0, 6));
    engine.loadStudioImpulseResponses ({ studio.getData(), (int) studio.getSize(), length, true },
                                       { roomLeft.getData(), (int) roomLeft.getSize(), length, true },
                                       { roomRight.getData(), (int) roomRight.getSize(), length, true });
    engine.loadHeadphoneFilter ({ filter.getData(), (int) filter.getSize(), filterLength, true });

    // Preparing again builds every loaded response at once, so the timing sees no loader crossfade.
    engine.prepareEngine (blockSize, rate);
    engine.setDryDelaySamples (latencyOf (presetType));

    EngineArguments args;
    args.roomSimulationOn = true;
    args.ambience = 0.4f;
    args.presetAmount = 0.8f;
    args.balanceDb = 1.0f;
    args.limiterBypass = false;

    juce::AudioBuffer<float> block (2, blockSize);
    std::mt19937 rng (9);
    std::uniform_real_distribution<float> noise (-0.3f, 0.3f);

    const int warmUpBlocks = 16;
    const int blocks = juce::jmax (32, (int) (seconds * rate / blockSize));
    double total = 0.0, worst = 0.0;

    for (int b = 0; b < warmUpBlocks + blocks; ++b)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < blockSize; ++i)
                block.setSample (ch, i, noise (rng));

        const auto start = std::chrono::steady_clock::now();
        engine.processEngine (block, blockSize, args);
        const double micros = std::chrono::duration<double, std::micro> (std::chrono::steady_clock::now() - start).count();

        if (b >= warmUpBlocks)
        {
            total += micros;
            worst = std::max (worst, micros);
        }
    }

    const double audioMicros = 1.0e6 * (double) blocks * blockSize / rate;
    return { total / audioMicros, total / blocks, worst };
}
} // namespace

int main (int argc, char** argv)
{
    const double seconds = argc > 1 ? juce::jmax (0.1, std::atof (argv[1])) : 2.0;

    // The engine builds its store and looks for the asset library in the data folder: use a scratch one.
    auto scratch = juce::File::getSpecialLocation (juce::File::tempDirectory)
                       .getNonexistentChildFile ("tavrel-bench-engine", "", false);
    scratch.createDirectory();
    tavrel::platform::setCommonAppDataFolderOverride (scratch);

    std::printf ("Whole chain, room simulation on, %.1f s of audio per case; times are wall-clock per block.\n",
                 seconds);
    std::printf ("%8s %6s %6s %8s %8s %12s %10s %10s %8s\n", "rate", "block", "preset", "room IR", "filter",
                 "CPU s/s", "mean us", "worst us", "worst/mean");

    for (int rate : { 44100, 48000, 96000, 192000 })
        for (int presetType = 0; presetType < 4; ++presetType)
            for (int blockSize : { 64, 512, 4096 })
            {
                const auto r = runCase (rate, blockSize, presetType, seconds);
                std::printf ("%8d %6d %6d %8d %8d %12.4f %10.1f %10.1f %8.2f\n", rate, blockSize, presetType,
                             responseLength (rate), correctionLength (presetType, rate), r.realTimeRatio,
                             r.meanBlockMicros, r.worstBlockMicros, r.worstBlockMicros / r.meanBlockMicros);
                std::fflush (stdout);
            }

    tavrel::platform::setCommonAppDataFolderOverride ({});
    scratch.deleteRecursively();
    return 0;
}
