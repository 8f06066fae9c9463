// Times the whole DSP chain as the processor configures it (room simulation on, every preset type) at
// 44.1, 48, 96 and 192 kHz with blocks of 64, 512 and 4096 samples, on synthetic responses of the
// stored lengths, and the same filter matrix on zita-convolver as the reference (see ZitaMatrix.h).
//
//   tavrel_bench_engine [seconds of audio per round, default 2] [--rounds N, default 3]
//                       [--rate R] [--block B] [--preset P]
//   tavrel_bench_engine --check [--rate R] [--block B] [--preset P]
//
// CPU figures are CPU seconds of the whole process (every thread) per second of audio, the least of the
// rounds; block times are the audio thread's over every round, as a fraction of the block's duration.
// The ratio compares the engine's convolution graph alone (speaker units, sums, correction, dry mix:
// the engine's part that the reference matrix rebuilds) with the reference; the whole chain adds the
// balance, the loudness meter and the limiter.
// --check feeds an impulse into each input of the engine (limiter and dry mix out of the way) and of the
// reference and prints how far apart the outputs are.
#include "ZitaMatrix.h"

#include "tavrel/engine/QuivaraDSP.h"
#include "tavrel/platform/DataFolder.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace
{
// The processor's defaults (plugin/src/Parameters.cpp, applied in QuivaraAudioProcessor::reset() and
// processBlock): limiter threshold -2.3 dB, output ceiling -0.2 dB, release 50 ms, limiter on, input
// gain 0 dB, room simulation on, ambience 40 %, preset amount 100 %, balance 0, nothing bypassed.
constexpr float defaultLimiterThreshold = -2.3f;
constexpr float defaultOutputCeiling = -0.2f;
constexpr float defaultLimiterRelease = 50.0f;

EngineArguments processorDefaults()
{
    EngineArguments args;
    args.ambience = 0.4f;
    args.ambienceBypass = false;
    args.presetBypass = false;
    args.balanceDb = 0.0f;
    args.balanceBypass = false;
    args.presetAmount = 1.0f;
    args.limiterBypass = false;
    args.limiterInputGainDb = 0.0f;
    args.roomSimulationOn = true;
    return args;
}

/** The dry delay the processor sets with room simulation on (QuivaraAudioProcessor::latencyInSamples
    without the limiter). */
int dryDelayOf (int presetType)
{
    static const int latencies[] = { 0, 16384, 32767, 65534 };
    return latencies[presetType];
}

/** The engine with its loading slots reachable, as the response selection will drive them. */
class BenchEngine : public QuivaraDSP
{
public:
    BenchEngine() : QuivaraDSP (2) {}
    using QuivaraDSP::loadHeadphoneFilter;
    using QuivaraDSP::loadStudioImpulseResponses;
    using QuivaraDSP::processChain; // the convolution graph alone: no limiter, no loudness meter

    void loadHrirPairs (const juce::AudioBuffer<float>& left, const juce::AudioBuffer<float>& right)
    {
        pairs[0] = left;
        pairs[1] = right;
        loadSpeakerHrirs();
    }

    /** The HRIR pair unit u convolves with, at the engine rate (resampled unless at 44.1 kHz). */
    const juce::AudioBuffer<float>& loadedHrir (int unit) const
    {
        return getEngineRate() == 44100.0 ? pairs[(size_t) unit] : speakerUnits[(size_t) unit]->getHrirBuffer();
    }

    const juce::AudioBuffer<float>& speakerHrir (int unit) const override { return pairs[(size_t) unit]; }
    std::array<juce::AudioBuffer<float>, 2> pairs { juce::AudioBuffer<float> (2, 200), juce::AudioBuffer<float> (2, 200) };
};

int correctionLength (int presetType, int rate)
{
    switch (presetType)
    {
        case 1: return 32768;
        case 2: return 65535;
        case 3: return 131069;
        default: return QuivaraDSPBase::responseLengthForRate (rate);
    }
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

StereoResponse viewOf (const juce::AudioBuffer<float>& b)
{
    StereoResponse r;
    r.channel[0] = b.getReadPointer (0);
    r.channel[1] = b.getReadPointer (juce::jmin (1, b.getNumChannels() - 1));
    r.length = b.getNumSamples();
    return r;
}

/** One case: the engine loaded and configured as the processor would, and the same responses decoded
    for the reference. */
struct Case
{
    int rate, blockSize, presetType;
    BenchEngine engine;
    juce::AudioBuffer<float> studio, roomLeft, roomRight, correction;

    Case (int r, int b, int p) : rate (r), blockSize (b), presetType (p)
    {
        engine.prepareEngine (blockSize, rate);

        const int length = QuivaraDSPBase::responseLengthForRate (rate);
        const auto studioWav = wavOf (decayingNoise (length, length / 6.0, 1), rate);
        const auto roomLeftWav = wavOf (decayingNoise (length, length / 4.0, 2), rate);
        const auto roomRightWav = wavOf (decayingNoise (length, length / 4.0, 3), rate);
        const int filterLength = correctionLength (presetType, rate);
        const auto filterWav = wavOf (decayingNoise (filterLength, filterLength / 8.0, 4), rate);

        engine.loadHrirPairs (decayingNoise (200, 30.0, 5), decayingNoise (200, 30.0, 6));
        engine.loadStudioImpulseResponses ({ studioWav.getData(), (int) studioWav.getSize(), length, true },
                                           { roomLeftWav.getData(), (int) roomLeftWav.getSize(), length, true },
                                           { roomRightWav.getData(), (int) roomRightWav.getSize(), length, true });
        engine.loadHeadphoneFilter ({ filterWav.getData(), (int) filterWav.getSize(), filterLength, true });

        // Preparing again builds every loaded response at once, so the timing sees no loader crossfade.
        engine.prepareEngine (blockSize, rate);

        studio = QuivaraDSPBase::readWavAsset (studioWav.getData(), (int) studioWav.getSize(), length, true);
        roomLeft = QuivaraDSPBase::readWavAsset (roomLeftWav.getData(), (int) roomLeftWav.getSize(), length, true);
        roomRight = QuivaraDSPBase::readWavAsset (roomRightWav.getData(), (int) roomRightWav.getSize(), length, true);
        correction = QuivaraDSPBase::readWavAsset (filterWav.getData(), (int) filterWav.getSize(), filterLength, true);
    }

    /** As QuivaraAudioProcessor::reset() leaves the engine after a prepare. */
    void configureAsProcessor()
    {
        engine.applyLimiterSettings (defaultLimiterThreshold, defaultOutputCeiling, defaultLimiterRelease);
        engine.setDryDelaySamples (dryDelayOf (presetType));
    }

    ZitaMatrix::Responses referenceResponses (float ambience) const
    {
        ZitaMatrix::Responses r;
        r.hrir = { viewOf (engine.loadedHrir (0)), viewOf (engine.loadedHrir (1)) };
        r.studio = viewOf (studio);
        r.room = { viewOf (roomLeft), viewOf (roomRight) };
        r.correction = viewOf (correction);
        r.hrirScale = SpeakerUnit::hrirScale;
        r.ambience = ambience;
        return r;
    }
};

double processCpuSeconds()
{
    timespec ts {};
    clock_gettime (CLOCK_PROCESS_CPUTIME_ID, &ts);
    return (double) ts.tv_sec + 1.0e-9 * (double) ts.tv_nsec;
}

/** User-mode CPU seconds of the whole process: without the kernel's share (waking and switching threads). */
double processUserSeconds()
{
    rusage usage {};
    getrusage (RUSAGE_SELF, &usage);
    return (double) usage.ru_utime.tv_sec + 1.0e-6 * (double) usage.ru_utime.tv_usec;
}

/** The scheduling zita-convolver's workers get: real-time FIFO when this process may use it. */
struct WorkerScheduling
{
    int priority = 0, policy = SCHED_OTHER;
};

WorkerScheduling findWorkerScheduling()
{
    WorkerScheduling fifo { std::min (sched_get_priority_max (SCHED_FIFO), 60), SCHED_FIFO };
    pthread_attr_t attr;
    pthread_attr_init (&attr);
    pthread_attr_setinheritsched (&attr, PTHREAD_EXPLICIT_SCHED);
    pthread_attr_setschedpolicy (&attr, fifo.policy);
    sched_param param {};
    param.sched_priority = fifo.priority;
    pthread_attr_setschedparam (&attr, &param);
    pthread_t probe;
    const bool permitted = pthread_create (&probe, &attr, [] (void*) -> void* { return nullptr; }, nullptr) == 0;
    if (permitted)
        pthread_join (probe, nullptr);
    pthread_attr_destroy (&attr);
    return permitted ? fifo : WorkerScheduling {};
}

struct Row
{
    double engineCpu = 0.0, meanBlock = 0.0, p99Block = 0.0, convolutionCpu = 0.0, zitaCpu = 0.0, zitaUserCpu = 0.0;
};

constexpr int warmUpBlocks = 16;

/** Times the engine and then the reference on the same input, each over several rounds of the given
    audio length: the CPU figure is the least of the rounds (the machine's other work only ever adds),
    the block times are over every round. False when the reference could not be set up. */
bool measure (int rate, int blockSize, int presetType, double seconds, int rounds, const WorkerScheduling& scheduling,
              Row& row)
{
    Case c (rate, blockSize, presetType);
    c.configureAsProcessor();
    const auto args = processorDefaults();

    // A second of noise, prepared beforehand so that making it does not count as the chain's work.
    const int sourceLength = rate;
    juce::AudioBuffer<float> source (2, sourceLength);
    std::mt19937 rng (9);
    std::uniform_real_distribution<float> noise (-0.3f, 0.3f);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < sourceLength; ++i)
            source.setSample (ch, i, noise (rng));

    const int blocks = juce::jmax (32, (int) (seconds * rate / blockSize));
    const double blockSeconds = (double) blockSize / rate;
    const double audioSeconds = blocks * blockSeconds;
    juce::AudioBuffer<float> block (2, blockSize);
    int position = 0;
    auto nextInput = [&] (float* left, float* right) {
        for (int i = 0; i < blockSize; ++i, position = (position + 1) % sourceLength)
        {
            left[i] = source.getSample (0, position);
            right[i] = source.getSample (1, position);
        }
    };

    // CPU seconds per second of audio of each round after a warm-up, the least of them (all, user mode).
    auto leastCpu = [&] (auto&& processOneBlock) {
        for (int b = 0; b < warmUpBlocks; ++b)
        {
            nextInput (block.getWritePointer (0), block.getWritePointer (1));
            processOneBlock();
        }
        std::pair<double, double> least { 1.0e30, 1.0e30 };
        for (int r = 0; r < rounds; ++r)
        {
            const double cpuStart = processCpuSeconds(), userStart = processUserSeconds();
            for (int b = 0; b < blocks; ++b)
            {
                nextInput (block.getWritePointer (0), block.getWritePointer (1));
                processOneBlock();
            }
            least.first = std::min (least.first, (processCpuSeconds() - cpuStart) / audioSeconds);
            least.second = std::min (least.second, (processUserSeconds() - userStart) / audioSeconds);
        }
        return least;
    };

    std::vector<double> blockTimes;
    blockTimes.reserve ((size_t) (blocks * rounds + warmUpBlocks));
    row.engineCpu = leastCpu ([&] {
        const auto start = std::chrono::steady_clock::now();
        c.engine.processEngine (block, blockSize, args);
        blockTimes.push_back (std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count());
    }).first;
    blockTimes.erase (blockTimes.begin(), blockTimes.begin() + warmUpBlocks);

    double total = 0.0;
    for (double t : blockTimes)
        total += t;
    row.meanBlock = total / (double) blockTimes.size() / blockSeconds;
    std::sort (blockTimes.begin(), blockTimes.end());
    const auto p99Index = (size_t) std::ceil (0.99 * (double) blockTimes.size()) - 1;
    row.p99Block = blockTimes[std::min (p99Index, blockTimes.size() - 1)] / blockSeconds;

    // The same engine's convolution graph alone, on the same input from its start.
    position = 0;
    row.convolutionCpu = leastCpu ([&] {
        c.engine.processChain (block, blockSize, args.ambience, args.ambienceBypass, args.presetAmount,
                               args.presetBypass, args.roomSimulationOn);
    }).first;

    ZitaMatrix zita;
    std::string error;
    if (! zita.configure (c.referenceResponses (args.ambience), blockSize, error)
        || ! zita.start (scheduling.priority, scheduling.policy, error))
    {
        std::fprintf (stderr, "%s\n", error.c_str());
        return false;
    }

    // At most one worker cycle per partition size is in flight at either end of a round, so what
    // leaks in at its start roughly matches what is left out at its end.
    std::vector<float> outLeft ((size_t) blockSize), outRight ((size_t) blockSize);
    position = 0;
    const auto zitaCpu = leastCpu ([&] {
        zita.process (block.getReadPointer (0), block.getReadPointer (1), outLeft.data(), outRight.data());
    });
    row.zitaCpu = zitaCpu.first;
    row.zitaUserCpu = zitaCpu.second;
    zita.stop();
    return true;
}

/** Relative error of the engine against the reference for an impulse into one input channel: the
    largest over both outputs of |engine - reference| / |reference| (energy over the window). */
double impulseError (int rate, int blockSize, int presetType, int inputChannel, int windowSamples,
                     const WorkerScheduling& scheduling)
{
    Case c (rate, blockSize, presetType);
    // Limiter out of the way and no dry delay: with the amount at 100 % the dry copy is not mixed in.
    auto args = processorDefaults();
    args.limiterBypass = true;
    c.engine.setDryDelaySamples (0);

    ZitaMatrix zita;
    std::string error;
    if (! zita.configure (c.referenceResponses (args.ambience), blockSize, error)
        || ! zita.start (scheduling.priority, scheduling.policy, error))
    {
        std::fprintf (stderr, "%s\n", error.c_str());
        return -1.0;
    }

    // The limiter runs the engine's first block and fades out over the second: both get silence, the
    // impulse comes on the third, in both chains.
    const int leadBlocks = 2;
    const int blocks = leadBlocks + (windowSamples + blockSize - 1) / blockSize;
    juce::AudioBuffer<float> ours (2, blockSize), input (2, blockSize);
    std::vector<float> refLeft ((size_t) blockSize), refRight ((size_t) blockSize);
    std::array<double, 2> difference { 0.0, 0.0 }, energy { 0.0, 0.0 };

    for (int b = 0; b < blocks; ++b)
    {
        input.clear();
        if (b == leadBlocks)
            input.setSample (inputChannel, 0, 1.0f);
        ours.makeCopyOf (input);
        c.engine.processEngine (ours, blockSize, args);
        zita.process (input.getReadPointer (0), input.getReadPointer (1), refLeft.data(), refRight.data());

        if (b < leadBlocks)
            continue;
        const float* ref[2] = { refLeft.data(), refRight.data() };
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < blockSize && (b - leadBlocks) * blockSize + i < windowSamples; ++i)
            {
                const double d = (double) ours.getSample (ch, i) - ref[ch][i];
                difference[(size_t) ch] += d * d;
                energy[(size_t) ch] += (double) ref[ch][i] * ref[ch][i];
            }
    }
    zita.stop();

    double worst = 0.0;
    for (int ch = 0; ch < 2; ++ch)
        worst = std::max (worst, energy[(size_t) ch] > 0.0 ? std::sqrt (difference[(size_t) ch] / energy[(size_t) ch])
                                                           : 1.0);
    return worst;
}

struct Options
{
    double seconds = 2.0;
    int rounds = 3;
    int rate = 0, block = 0, preset = -1; // 0 / -1: all
    bool check = false;
};

bool parse (int argc, char** argv, Options& o)
{
    for (int i = 1; i < argc; ++i)
    {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "--check")
            o.check = true;
        else if (a == "--rate" && hasValue)
            o.rate = std::atoi (argv[++i]);
        else if (a == "--block" && hasValue)
            o.block = std::atoi (argv[++i]);
        else if (a == "--preset" && hasValue)
            o.preset = std::atoi (argv[++i]);
        else if (a == "--rounds" && hasValue)
            o.rounds = std::max (1, std::atoi (argv[++i]));
        else if (! a.empty() && (std::isdigit ((unsigned char) a[0]) || a[0] == '.'))
            o.seconds = std::max (0.1, std::atof (a.c_str()));
        else
            return false;
    }
    return true;
}
} // namespace

int main (int argc, char** argv)
{
    Options options;
    if (! parse (argc, argv, options))
    {
        std::fprintf (stderr, "usage: %s [seconds per round] [--rate R] [--block B] [--preset P] [--rounds N] [--check]\n", argv[0]);
        return 2;
    }

    // The engine builds its store and looks for the asset library in the data folder: use a scratch one.
    auto scratch = juce::File::getSpecialLocation (juce::File::tempDirectory)
                       .getNonexistentChildFile ("tavrel-bench-engine", "", false);
    scratch.createDirectory();
    tavrel::platform::setCommonAppDataFolderOverride (scratch);

    const auto scheduling = findWorkerScheduling();
    const int rates[] = { 44100, 48000, 96000, 192000 };
    const int blockSizes[] = { 64, 512, 4096 };
    auto selected = [&options] (int rate, int block, int preset) {
        return (options.rate == 0 || options.rate == rate) && (options.block == 0 || options.block == block)
               && (options.preset < 0 || options.preset == preset);
    };

    int status = 0;
    if (options.check)
    {
        const int window = 4096;
        std::printf ("Impulse into each input, engine (limiter bypassed, no dry mix) against the zita-convolver\n"
                     "matrix: relative error over the first %d output samples, worse of the two outputs.\n", window);
        std::printf ("%8s %6s %6s %12s %12s\n", "rate", "block", "preset", "from left", "from right");
        double worst = 0.0;
        for (int rate : rates)
            for (int blockSize : blockSizes)
                for (int preset = 0; preset < 4; ++preset)
                    if (selected (rate, blockSize, preset))
                    {
                        const double fromLeft = impulseError (rate, blockSize, preset, 0, window, scheduling);
                        const double fromRight = impulseError (rate, blockSize, preset, 1, window, scheduling);
                        std::printf ("%8d %6d %6d %12.3g %12.3g\n", rate, blockSize, preset, fromLeft, fromRight);
                        std::fflush (stdout);
                        if (fromLeft < 0.0 || fromRight < 0.0)
                            status = 1;
                        worst = std::max ({ worst, fromLeft, fromRight });
                    }
        std::printf ("worst relative error: %.3g\n", worst);
    }
    else
    {
        std::printf ("The engine as the processor sets it up (room simulation on, limiter on) against the same\n"
                     "14-convolution matrix on zita-convolver (workers %s), %d rounds of %.1f s of audio\n"
                     "each per case, all on the same input. CPU figures: CPU seconds of the whole process (every\n"
                     "thread) per second of audio, the least round; nothing else of this program runs meanwhile.\n"
                     "  chain     the whole engine per block (processEngine: convolutions, sums, dry mix, balance,\n"
                     "            loudness meter, two-stage true-peak limiter)\n"
                     "  mean/p99  the audio thread's time per block of the whole chain over all rounds, as a\n"
                     "            fraction of the block's duration\n"
                     "  conv      the engine's convolution graph alone (processChain: speaker units, sums,\n"
                     "            correction, dry mix; no limiter, no meter), its worker threads included\n"
                     "  zita      the zita-convolver matrix, its worker threads included\n"
                     "  zita user zita's CPU without the kernel's share (waking and switching its worker threads,\n"
                     "            which waits on every stage here, fed faster than real time)\n"
                     "  chain/z   chain / zita;  ratio  conv / zita\n"
                     "Other work on this machine makes the figures noisy.\n",
                     scheduling.policy == SCHED_FIFO ? "SCHED_FIFO" : "SCHED_OTHER, real-time not permitted",
                     options.rounds, options.seconds);
        std::printf ("%8s %6s %6s %8s %8s %8s %7s %7s %8s %8s %9s %8s %7s\n", "rate", "block", "preset", "room IR",
                     "filter", "chain", "mean", "p99", "conv", "zita", "zita user", "chain/z", "ratio");

        double worstRatio = 0.0;
        for (int rate : rates)
            for (int blockSize : blockSizes)
                for (int preset = 0; preset < 4; ++preset)
                {
                    if (! selected (rate, blockSize, preset))
                        continue;
                    Row row;
                    if (! measure (rate, blockSize, preset, options.seconds, options.rounds, scheduling, row))
                    {
                        status = 1;
                        continue;
                    }
                    const double ratio = row.convolutionCpu / row.zitaCpu;
                    worstRatio = std::max (worstRatio, ratio);
                    std::printf ("%8d %6d %6d %8d %8d %8.4f %7.3f %7.3f %8.4f %8.4f %9.4f %8.2f %7.2f\n", rate,
                                 blockSize, preset, QuivaraDSPBase::responseLengthForRate (rate),
                                 correctionLength (preset, rate), row.engineCpu, row.meanBlock, row.p99Block,
                                 row.convolutionCpu, row.zitaCpu, row.zitaUserCpu, row.engineCpu / row.zitaCpu, ratio);
                    std::fflush (stdout);
                }
        std::printf ("worst ratio to zita-convolver: %.2f\n", worstRatio);
    }

    tavrel::platform::setCommonAppDataFolderOverride ({});
    scratch.deleteRecursively();
    return status;
}
