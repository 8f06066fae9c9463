// Times the engine as the processor configures it (room simulation on, every preset type) at 44.1, 48,
// 96 and 192 kHz with blocks of 64, 512 and 4096 samples, on synthetic responses of the stored lengths,
// against two references that compute the same convolution graph with the filters that run in series
// folded together (FoldedGraph.h): one zita-convolver instance holding every path (ZitaMatrix.h) and a
// uniform-partition FFTW convolver with shared input transforms (UniformConvolver.h).
//
//   tavrel_bench_engine [least seconds of audio per round, default 2] [--rounds N, default 5]
//                       [--rate R] [--block B] [--preset P] [--sections idle,memory,short,paced,table]
//   tavrel_bench_engine --check [--rate R] [--block B] [--preset P]
//
// Method. Each case is measured over N rounds; in each round the methods run one after the other
// (engine, zita, fftw, engine, zita, ...), each built anew, timed, and destroyed before the next is
// built: the engine with its loader and convolution workers, zita with its workers. So every method
// runs with nothing else of this program alive, and all see the machine in the same states. Every
// figure is the median over the rounds. CPU figures are CPU seconds of the whole process (every
// thread) per second of audio, over a round of the given audio length after 16 blocks of warm-up,
// longer (up to 10 times) until the round has used 0.1 CPU seconds, all methods fed the same noise from
// its start. The uniform convolver does the same work at every block, so its round stops early once it
// has used 0.5 CPU seconds (after at least 64 blocks). The references'
// workers run at the engine's scheduling class (SCHED_OTHER). The engine is loaded and prepared as the
// processor leaves it, and every response is built and faded in before a round starts.
//
// Sections, in the order printed (--sections picks some; --rate, --block and --preset select the cases
// of each: idle and memory are cases of 48 kHz and blocks of 512, short and paced those of blocks of 64):
//   idle     CPU of one instance at 48 kHz, prepared for blocks of 512, with no audio: the process's
//            CPU seconds over a 3 s sleep, minus those of the same sleep with no instance alive; once
//            with nothing loaded, once with the responses of preset type 0 built.
//   memory   resident memory at 48 kHz, blocks of 512, preset types 0 and 3: the growth of a fresh
//            process's resident set (/proc/self/statm) from creating, loading and running one engine
//            (first: it also pays what a process pays once, such as FFT plans), and from one more
//            beside it (another).
//   short    the whole chain fed 64-sample blocks at every rate and preset type, once prepared for
//            4096 samples and once for 64 (interleaved over the rounds), settled in blocks of 64 (as a
//            host that has sent them for a while): the audio thread's time per block as a fraction of
//            the block's duration, its 99th percentile (p99) and mean in each round, medians over the
//            rounds. The blocks follow each other as fast as they render, so this is wall-clock time.
//   paced    the whole chain fed 64-sample blocks at the pace of real time, as a host's audio thread
//            feeds it (each block starts at its due time; the thread sleeps until then), at 48, 96 and
//            192 kHz, preset types 0 and 3, once prepared for 64 samples and once for 4096 (interleaved
//            over the rounds). Each round plays a lead-in of 1 s (a host's first second of playback, in
//            which the engine may still adapt to the blocks it gets), longer while the engine still has
//            something pending (then a quarter of a second more), then the given audio length. Per
//            block, the CPU time the audio thread spent in it (its thread CPU clock, so that time the
//            machine gave to other programs does not count):
//     p99 64 / p99 4096   99th percentile per block in microseconds, prepared for 64 / for 4096
//     ratio               p99 4096 / p99 64
//     period              the block's duration in microseconds
//     audio 64 / 4096     CPU seconds of the audio thread in the blocks per second of audio
//     others 64 / 4096    CPU seconds of the process's other threads (the convolutions' workers, the
//                         loader) per second of audio
//     total 64 / 4096     CPU seconds of the whole process per second of audio: the two above, and the
//                         audio thread's pacing (its sleeps and wake-ups)
//     lead-in 4096        p99 per block in microseconds over the lead-in, prepared for 4096
//     adapted ms          prepared for 4096: the audio, in milliseconds from the first 64-sample block, until
//                         the engine had nothing pending any more (the layout for the short blocks built)
//            Medians of each round's figure; the worst ratio last.
//   table    one row per rate, block and preset type:
//     room IR   frames of the studio and room responses;  filter  frames of the correction filter
//     chain     the whole engine per block (processEngine: convolutions, sums, dry mix, balance,
//               loudness meter, two-stage true-peak limiter)
//     mean/p99  the audio thread's time per block of the whole chain, as a fraction of the block's
//               duration (mean and 99th percentile of each round)
//     conv      the engine's convolution graph alone (processChain: speaker units, sums, correction,
//               dry mix; no limiter, no meter), its worker threads included
//     zita      the folded graph on one zita-convolver instance, its worker threads included
//     fftw      the folded graph on the uniform FFTW convolver (one thread)
//     /zita     conv / zita;  /best  conv / min(zita, fftw)
//   followed by the worst of each ratio over the rows; the last line is the worst ratio to zita.
//
// --check feeds an impulse into each input of the engine's convolution graph (processChain, no dry
// mix) and of both references, over the whole length of the longest folded path, and prints how far
// each reference is from the engine: sqrt(sum (reference - engine)^2 / sum engine^2), the worse of the
// two outputs.
//
// --resident R P (used by the memory section, in a process of its own) prints the first and another
// instance's growth in MB at rate R and preset type P.
#include "FoldedGraph.h"
#include "UniformConvolver.h"
#include "ZitaMatrix.h"

#include "tavrel/engine/QuivaraDSP.h"
#include "tavrel/platform/DataFolder.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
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

const int allRates[] = { 44100, 48000, 96000, 192000 };
const int allBlockSizes[] = { 64, 512, 4096 };
constexpr int presetTypes = 4;

/** The engine with its loading slots reachable, as the response selection drives them. */
class BenchEngine : public QuivaraDSP
{
public:
    BenchEngine() : QuivaraDSP (2) {}
    using QuivaraDSP::processChain; // the convolution graph alone: no limiter, no loudness meter

    /** Loads the responses as the loader thread's selection does, with its work lock held. */
    void load (const std::array<juce::AudioBuffer<float>, 2>& hrirPairs, const ImpulseResponseAsset& studio,
               const ImpulseResponseAsset& roomLeft, const ImpulseResponseAsset& roomRight,
               const ImpulseResponseAsset& filter)
    {
        const std::lock_guard<std::mutex> lock (loader.getWorkLock());
        pairs = hrirPairs;
        loadSpeakerHrirs();
        loadStudioImpulseResponses (studio, roomLeft, roomRight);
        loadHeadphoneFilter (filter);
    }

    const juce::AudioBuffer<float>& speakerHrir (int unit) const override { return pairs[(size_t) unit]; }

private:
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

/** The synthetic responses of one rate and preset type, as WAV files of the stored lengths. */
struct Responses
{
    int rate, presetType, length, filterLength;
    std::array<juce::AudioBuffer<float>, 2> hrirPairs; // 2 x 200 at 44.1 kHz, per speaker
    juce::MemoryBlock studioWav, roomLeftWav, roomRightWav, filterWav;

    Responses (int r, int p)
        : rate (r), presetType (p), length (QuivaraDSPBase::responseLengthForRate (r)), filterLength (correctionLength (p, r)),
          hrirPairs { decayingNoise (200, 30.0, 5), decayingNoise (200, 30.0, 6) },
          studioWav (wavOf (decayingNoise (length, length / 6.0, 1), r)),
          roomLeftWav (wavOf (decayingNoise (length, length / 4.0, 2), r)),
          roomRightWav (wavOf (decayingNoise (length, length / 4.0, 3), r)),
          filterWav (wavOf (decayingNoise (filterLength, filterLength / 8.0, 4), r))
    {
    }

    static ImpulseResponseAsset asset (const juce::MemoryBlock& wav, int frames)
    {
        return { wav.getData(), (int) wav.getSize(), frames, true };
    }
};

/** What the references convolve: the responses decoded and the HRIRs resampled as the engine does it,
    and the graph folded from them. */
struct ReferenceInputs
{
    std::array<juce::AudioBuffer<float>, 2> hrir;
    juce::AudioBuffer<float> studio, roomLeft, roomRight, correction;
    std::unique_ptr<FoldedGraph> folded;

    explicit ReferenceInputs (const Responses& r)
    {
        auto decode = [] (const juce::MemoryBlock& wav, int frames) {
            return QuivaraDSPBase::readWavAsset (wav.getData(), (int) wav.getSize(), frames, true);
        };
        studio = decode (r.studioWav, r.length);
        roomLeft = decode (r.roomLeftWav, r.length);
        roomRight = decode (r.roomRightWav, r.length);
        correction = decode (r.filterWav, r.filterLength);

        // At 44.1 kHz the pairs are taken as they are; at other rates resampled and scaled.
        HrirResampler resampler ((double) r.rate, QuivaraDSPBase::speakerHrirTaps);
        const bool resample = r.rate != 44100 && resampler.isValid();
        for (size_t u = 0; u < 2; ++u)
        {
            if (! resample)
            {
                hrir[u] = r.hrirPairs[u];
                continue;
            }
            hrir[u].setSize (2, resampler.getMaximumOutputLength());
            hrir[u].clear();
            for (int ch = 0; ch < 2; ++ch)
                resampler.process (r.hrirPairs[u].getReadPointer (ch), r.hrirPairs[u].getNumSamples(),
                                   hrir[u].getWritePointer (ch), hrir[u].getNumSamples());
            hrir[u].applyGain ((float) QuivaraDSPBase::hrirGainForRate (r.rate));
        }

        SeriesResponses series;
        series.hrir = { viewOf (hrir[0]), viewOf (hrir[1]) };
        series.studio = viewOf (studio);
        series.room = { viewOf (roomLeft), viewOf (roomRight) };
        series.correction = viewOf (correction);
        series.hrirScale = SpeakerUnit::hrirScale;
        folded = std::make_unique<FoldedGraph> (series);
    }

    /** Samples from an impulse until the longest path has sounded out. */
    int responseLength() const
    {
        size_t longest = 0;
        for (const auto& unit : folded->correctedRoom)
            for (const auto& path : unit)
                longest = std::max (longest, path.size());
        return (int) longest;
    }
};

/** Runs silent blocks until the engine has built every response it was given and faded to it, and
    the layout the blocks ask for. */
void settle (BenchEngine& engine, int rate, int blockSize, const EngineArguments& args)
{
    juce::AudioBuffer<float> silence (2, blockSize);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (60);
    do
    {
        while (engine.hasPendingLoads() && std::chrono::steady_clock::now() < deadline)
        {
            silence.clear();
            engine.processEngine (silence, blockSize, args);
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }

        // A swap fades over 0.05 s, starting a few frames after it is taken up; blocks shorter than the
        // preparation ask for a layout of their own after a few dozen, which is waited for next.
        const int tail = std::max (8, (int) std::ceil (0.25 * rate / blockSize));
        for (int b = 0; b < tail; ++b)
        {
            silence.clear();
            engine.processEngine (silence, blockSize, args);
        }
    } while (engine.hasPendingLoads() && std::chrono::steady_clock::now() < deadline);
    if (engine.hasPendingLoads())
        std::fprintf (stderr, "the engine did not finish loading its responses\n");
}

/** An engine prepared for the block, the responses loaded, built and faded in, settled in blocks of
    settleBlockSize (0: the prepared size); configured as the processor leaves it after a prepare unless
    `forCheck` (then no dry delay and the limiter off). */
std::unique_ptr<BenchEngine> loadedEngine (const Responses& r, int blockSize, bool forCheck = false, int settleBlockSize = 0)
{
    auto engine = std::make_unique<BenchEngine>();
    engine->prepareEngine (blockSize, r.rate);
    engine->load (r.hrirPairs, Responses::asset (r.studioWav, r.length), Responses::asset (r.roomLeftWav, r.length),
                  Responses::asset (r.roomRightWav, r.length), Responses::asset (r.filterWav, r.filterLength));

    auto args = processorDefaults();
    if (forCheck)
    {
        args.limiterBypass = true;
        engine->setDryDelaySamples (0);
    }
    else
    {
        engine->applyLimiterSettings (defaultLimiterThreshold, defaultOutputCeiling, defaultLimiterRelease);
        engine->setDryDelaySamples (dryDelayOf (r.presetType));
    }
    settle (*engine, r.rate, settleBlockSize > 0 ? settleBlockSize : blockSize, args);
    return engine;
}

double processCpuSeconds()
{
    timespec ts {};
    clock_gettime (CLOCK_PROCESS_CPUTIME_ID, &ts);
    return (double) ts.tv_sec + 1.0e-9 * (double) ts.tv_nsec;
}

double median (std::vector<double> v)
{
    if (v.empty())
        return 0.0;
    std::sort (v.begin(), v.end());
    const size_t m = v.size() / 2;
    return v.size() % 2 == 1 ? v[m] : 0.5 * (v[m - 1] + v[m]);
}

/** A second of stereo noise, made beforehand so that making it does not count as anyone's work. */
class Feed
{
public:
    explicit Feed (int rate) : source (2, rate)
    {
        std::mt19937 rng (9);
        std::uniform_real_distribution<float> noise (-0.3f, 0.3f);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < rate; ++i)
                source.setSample (ch, i, noise (rng));
    }

    void restart() noexcept { position = 0; }

    void next (float* left, float* right, int n) noexcept
    {
        for (int i = 0; i < n; ++i, position = (position + 1) % source.getNumSamples())
        {
            left[i] = source.getSample (0, position);
            right[i] = source.getSample (1, position);
        }
    }

private:
    juce::AudioBuffer<float> source;
    int position = 0;
};

struct RoundFigures
{
    double cpu = 0.0, meanBlock = 0.0, p99Block = 0.0;
};

struct RoundSettings
{
    int rate = 48000, blockSize = 512;
    double seconds = 2.0;
    double cpuCap = 0.0;     // > 0: stop once a round has used this many CPU seconds
    bool blockTimes = false; // time every block on the calling thread
};

constexpr int warmUpBlocks = 16;
constexpr int cappedMinimumBlocks = 64;
constexpr double minimumRoundCpu = 0.1;

/** One round of `process` (which renders the block in `block`, fed from the start of the noise). */
template <typename Process>
RoundFigures timeRound (Process&& process, juce::AudioBuffer<float>& block, Feed& feed, const RoundSettings& s)
{
    feed.restart();
    const int n = s.blockSize;
    for (int b = 0; b < warmUpBlocks; ++b)
    {
        feed.next (block.getWritePointer (0), block.getWritePointer (1), n);
        process();
    }

    // The given audio and at least minimumRoundCpu (smaller figures drown in the clock's noise), at most
    // ten times the audio; a capped round ends once it has used its cap.
    const int blocks = juce::jmax (32, (int) (s.seconds * s.rate / n));
    const int mostBlocks = 10 * blocks;
    std::vector<double> times;
    if (s.blockTimes)
        times.reserve ((size_t) blocks);

    int done = 0;
    const double cpuStart = processCpuSeconds();
    while (done < mostBlocks)
    {
        feed.next (block.getWritePointer (0), block.getWritePointer (1), n);
        if (s.blockTimes)
        {
            const auto start = std::chrono::steady_clock::now();
            process();
            times.push_back (std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count());
        }
        else
        {
            process();
        }
        ++done;

        const bool capped = s.cpuCap > 0.0 && done >= cappedMinimumBlocks;
        if ((done % 16 != 0 && done != blocks) || (done < blocks && ! capped))
            continue;
        const double used = processCpuSeconds() - cpuStart;
        if ((capped && used > s.cpuCap) || (done >= blocks && used >= minimumRoundCpu))
            break;
    }

    RoundFigures f;
    const double blockSeconds = (double) n / s.rate;
    f.cpu = (processCpuSeconds() - cpuStart) / (done * blockSeconds);
    if (! times.empty())
    {
        double total = 0.0;
        for (double t : times)
            total += t;
        f.meanBlock = total / (double) times.size() / blockSeconds;
        std::sort (times.begin(), times.end());
        const auto p99Index = (size_t) std::ceil (0.99 * (double) times.size()) - 1;
        f.p99Block = times[std::min (p99Index, times.size() - 1)] / blockSeconds;
    }
    return f;
}

double threadCpuSeconds()
{
    timespec ts {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &ts);
    return (double) ts.tv_sec + 1.0e-9 * (double) ts.tv_nsec;
}

/** The 99th percentile of the values (sorted in place). */
double percentile99 (std::vector<double>& values)
{
    if (values.empty())
        return 0.0;
    std::sort (values.begin(), values.end());
    const auto index = (size_t) std::ceil (0.99 * (double) values.size()) - 1;
    return values[std::min (index, values.size() - 1)];
}

struct PacedFigures
{
    double p99Micros = 0.0, leadInP99Micros = 0.0, audioCpu = 0.0, otherCpu = 0.0, totalCpu = 0.0;
    double adaptedAfter = 0.0; // seconds of audio until nothing the engine asked for was pending
};

/** A lead-in and then the given audio length of `process` (which renders the block in `block`) at the
    pace of real time: each block starts at its due time, the thread sleeping until then. A block that
    starts late does not move the ones after it (a late start is the machine's doing, not the engine's),
    unless the thread fell more than a second behind, when the schedule starts again from now. The
    lead-in lasts leadInSeconds, and longer while the engine still has something pending (`pending`,
    asked after each block: a layout for the blocks it gets, on a machine busy enough to slow its loader
    down), until a quarter of a second after that (at most 10 s). */
template <typename Process, typename Pending>
PacedFigures pacedRound (Process&& process, Pending&& pending, juce::AudioBuffer<float>& block, Feed& feed, int rate,
                         double leadInSeconds, double seconds)
{
    feed.restart();
    const int n = block.getNumSamples();
    const long long periodNanos = (long long) std::llround (1.0e9 * n / rate);
    const int leastLeadIn = (int) std::ceil (leadInSeconds * rate / n);
    const int mostLeadIn = (int) std::ceil (10.0 * rate / n);
    const int afterPending = (int) std::ceil (0.25 * rate / n);
    const int measuredBlocks = juce::jmax (32, (int) std::ceil (seconds * rate / n));
    std::vector<double> leadIn, measured;
    leadIn.reserve ((size_t) mostLeadIn);
    measured.reserve ((size_t) measuredBlocks);

    auto nanosOf = [] (const timespec& t) { return (long long) t.tv_sec * 1000000000LL + t.tv_nsec; };
    timespec now {};
    clock_gettime (CLOCK_MONOTONIC, &now);
    long long due = nanosOf (now);
    double processStart = 0.0, threadStart = 0.0, audioCpu = 0.0;
    int leadInBlocks = -1, lastPending = -1;
    for (int b = 0; leadInBlocks < 0 || b < leadInBlocks + measuredBlocks; ++b)
    {
        clock_gettime (CLOCK_MONOTONIC, &now);
        if (nanosOf (now) - due > 1000000000LL)
            due = nanosOf (now);
        const timespec until { (time_t) (due / 1000000000LL), (long) (due % 1000000000LL) };
        while (clock_nanosleep (CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR)
        {
        }
        due += periodNanos;

        const bool measuring = leadInBlocks >= 0;
        if (b == leadInBlocks)
        {
            processStart = processCpuSeconds();
            threadStart = threadCpuSeconds();
        }
        feed.next (block.getWritePointer (0), block.getWritePointer (1), n);
        const double start = threadCpuSeconds();
        process();
        const double used = threadCpuSeconds() - start;
        (measuring ? measured : leadIn).push_back (used * 1.0e6);
        if (measuring)
        {
            audioCpu += used;
            continue;
        }
        if (pending())
            lastPending = b;
        if ((b + 1 >= leastLeadIn && b >= lastPending + afterPending) || b + 1 >= mostLeadIn)
            leadInBlocks = b + 1;
    }

    PacedFigures f;
    const double audioSeconds = (double) measuredBlocks * n / rate;
    const double thread = threadCpuSeconds() - threadStart;
    f.totalCpu = (processCpuSeconds() - processStart) / audioSeconds;
    f.otherCpu = f.totalCpu - thread / audioSeconds;
    f.audioCpu = audioCpu / audioSeconds;
    f.p99Micros = percentile99 (measured);
    f.leadInP99Micros = percentile99 (leadIn);
    f.adaptedAfter = (double) (lastPending + 1) * n / rate;
    return f;
}

struct Row
{
    double chain = 0.0, meanBlock = 0.0, p99Block = 0.0, convolution = 0.0, zita = 0.0, fftw = 0.0;
};

/** The table's row of one case: the methods interleaved over the rounds, medians. False when zita
    could not be set up. */
bool measureRow (const Responses& responses, const ReferenceInputs& reference, int blockSize, double seconds,
                 int rounds, Row& row)
{
    const auto args = processorDefaults();
    Feed feed (responses.rate);
    juce::AudioBuffer<float> block (2, blockSize);
    std::vector<float> outLeft ((size_t) blockSize), outRight ((size_t) blockSize);
    RoundSettings settings { responses.rate, blockSize, seconds, 0.0, false };

    std::vector<double> chain, mean, p99, convolution, zita, fftw;
    for (int round = 0; round < rounds; ++round)
    {
        {
            auto engine = loadedEngine (responses, blockSize);
            auto timed = settings;
            timed.blockTimes = true;
            const auto whole = timeRound ([&] { engine->processEngine (block, blockSize, args); }, block, feed, timed);
            chain.push_back (whole.cpu);
            mean.push_back (whole.meanBlock);
            p99.push_back (whole.p99Block);
            convolution.push_back (timeRound (
                                       [&] {
                                           engine->processChain (block, blockSize, args.ambience, args.ambienceBypass,
                                                                 args.presetAmount, args.presetBypass,
                                                                 args.roomSimulationOn);
                                       },
                                       block, feed, settings)
                                       .cpu);
        }
        {
            ZitaMatrix matrix;
            std::string error;
            if (! matrix.configure (*reference.folded, args.ambience, blockSize, error)
                || ! matrix.start (0, SCHED_OTHER, error))
            {
                std::fprintf (stderr, "%s\n", error.c_str());
                return false;
            }
            zita.push_back (timeRound ([&] {
                                matrix.process (block.getReadPointer (0), block.getReadPointer (1), outLeft.data(),
                                                outRight.data());
                            },
                                       block, feed, settings)
                                .cpu);
            matrix.stop();
        }
        {
            UniformGraph uniform (*reference.folded, args.ambience, blockSize);
            auto capped = settings;
            capped.cpuCap = 0.5;
            fftw.push_back (timeRound ([&] {
                                uniform.process (block.getReadPointer (0), block.getReadPointer (1), outLeft.data(),
                                                 outRight.data());
                            },
                                       block, feed, capped)
                                .cpu);
        }
    }

    row = { median (chain), median (mean), median (p99), median (convolution), median (zita), median (fftw) };
    return true;
}

/** How far each reference is from the engine's graph for an impulse into one input channel. */
struct CheckResult
{
    double zita = -1.0, fftw = -1.0;
};

CheckResult impulseErrors (const Responses& responses, const ReferenceInputs& reference, int blockSize, int inputChannel)
{
    CheckResult result;
    const auto args = processorDefaults();

    // The references plan their transforms before the engine and its threads exist.
    ZitaMatrix matrix;
    std::string error;
    if (! matrix.configure (*reference.folded, args.ambience, blockSize, error) || ! matrix.start (0, SCHED_OTHER, error))
    {
        std::fprintf (stderr, "%s\n", error.c_str());
        return result;
    }
    UniformGraph uniform (*reference.folded, args.ambience, blockSize);
    auto engine = loadedEngine (responses, blockSize, true);

    const int window = reference.responseLength() + blockSize;
    const int blocks = (window + blockSize - 1) / blockSize;
    juce::AudioBuffer<float> ours (2, blockSize), input (2, blockSize), zitaOut (2, blockSize), fftwOut (2, blockSize);
    std::array<double, 2> engineEnergy {}, zitaDifference {}, fftwDifference {};

    for (int b = 0; b < blocks; ++b)
    {
        input.clear();
        if (b == 0)
            input.setSample (inputChannel, 0, 1.0f);
        ours.makeCopyOf (input);
        engine->processChain (ours, blockSize, args.ambience, args.ambienceBypass, args.presetAmount, args.presetBypass,
                              args.roomSimulationOn);
        matrix.process (input.getReadPointer (0), input.getReadPointer (1), zitaOut.getWritePointer (0),
                        zitaOut.getWritePointer (1));
        uniform.process (input.getReadPointer (0), input.getReadPointer (1), fftwOut.getWritePointer (0),
                         fftwOut.getWritePointer (1));

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < blockSize; ++i)
            {
                const double e = ours.getSample (ch, i);
                const double dz = (double) zitaOut.getSample (ch, i) - e;
                const double df = (double) fftwOut.getSample (ch, i) - e;
                engineEnergy[(size_t) ch] += e * e;
                zitaDifference[(size_t) ch] += dz * dz;
                fftwDifference[(size_t) ch] += df * df;
            }
    }
    matrix.stop();

    auto worst = [&] (const std::array<double, 2>& difference) {
        double w = 0.0;
        for (size_t ch = 0; ch < 2; ++ch)
            w = std::max (w, engineEnergy[ch] > 0.0 ? std::sqrt (difference[ch] / engineEnergy[ch]) : 1.0);
        return w;
    };
    result.zita = worst (zitaDifference);
    result.fftw = worst (fftwDifference);
    return result;
}

/** The resident set of this process in bytes. */
double residentBytes()
{
    long pages = 0, resident = 0;
    if (auto* f = std::fopen ("/proc/self/statm", "r"))
    {
        if (std::fscanf (f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose (f);
    }
    return (double) resident * (double) sysconf (_SC_PAGESIZE);
}

constexpr int footprintBlock = 512;

/** In a process of its own: the resident growth from a first and from another loaded engine, in MB. */
int printResidentGrowth (int rate, int presetType)
{
    const Responses responses (rate, presetType);
    const auto args = processorDefaults();
    Feed feed (rate);
    juce::AudioBuffer<float> block (2, footprintBlock);

    auto grown = [&] {
        const double before = residentBytes();
        auto engine = loadedEngine (responses, footprintBlock);
        for (int b = 0; b < rate / footprintBlock; ++b) // a second of audio: every buffer the blocks use is touched
        {
            feed.next (block.getWritePointer (0), block.getWritePointer (1), footprintBlock);
            engine->processEngine (block, footprintBlock, args);
        }
        return std::make_pair (std::move (engine), (residentBytes() - before) / 1.0e6);
    };
    const auto first = grown();
    const auto another = grown();
    std::printf ("%.1f %.1f\n", first.second, another.second);
    return 0;
}

/** Runs this program again to measure the resident growth in a fresh process. */
bool residentGrowth (int rate, int presetType, double& first, double& another)
{
    juce::ChildProcess child;
    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName();
    if (! child.start (juce::StringArray { self, "--resident", juce::String (rate), juce::String (presetType) },
                       juce::ChildProcess::wantStdOut))
        return false;
    const auto output = child.readAllProcessOutput();
    child.waitForProcessToFinish (60000);
    return std::sscanf (output.toRawUTF8(), "%lf %lf", &first, &another) == 2;
}

double cpuOverSleep (double seconds)
{
    const double start = processCpuSeconds();
    std::this_thread::sleep_for (std::chrono::duration<double> (seconds));
    return (processCpuSeconds() - start) / seconds;
}

struct Options
{
    double seconds = 2.0;
    int rounds = 5;
    int rate = 0, block = 0, preset = -1; // 0 / -1: all
    bool check = false;
    bool idle = true, memory = true, shortBlocks = true, paced = true, table = true;
    int residentRate = 0, residentPreset = -1;
};

bool parseSections (const std::string& list, Options& o)
{
    o.idle = o.memory = o.shortBlocks = o.paced = o.table = false;
    for (const auto& name : juce::StringArray::fromTokens (list, ",", ""))
    {
        if (name == "idle") o.idle = true;
        else if (name == "memory") o.memory = true;
        else if (name == "short") o.shortBlocks = true;
        else if (name == "paced") o.paced = true;
        else if (name == "table") o.table = true;
        else return false;
    }
    return true;
}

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
        else if (a == "--sections" && hasValue)
        {
            if (! parseSections (argv[++i], o))
                return false;
        }
        else if (a == "--resident" && i + 2 < argc)
        {
            o.residentRate = std::atoi (argv[++i]);
            o.residentPreset = std::atoi (argv[++i]);
        }
        else if (! a.empty() && (std::isdigit ((unsigned char) a[0]) || a[0] == '.'))
            o.seconds = std::max (0.1, std::atof (a.c_str()));
        else
            return false;
    }
    return true;
}

class Bench
{
public:
    explicit Bench (const Options& o) : options (o) {}

    bool selected (int rate, int block, int preset) const
    {
        return (options.rate == 0 || options.rate == rate) && (options.block == 0 || options.block == block)
               && (options.preset < 0 || options.preset == preset);
    }

    int check()
    {
        int status = 0;
        std::printf ("Impulse into each input of the engine's convolution graph (no dry mix) and of the references,\n"
                     "over the whole folded response: sqrt(sum (reference - engine)^2 / sum engine^2), worse output.\n");
        std::printf ("%8s %6s %6s %12s %12s %12s %12s\n", "rate", "block", "preset", "zita left", "zita right",
                     "fftw left", "fftw right");
        double worst = 0.0;
        forEachCase ([&] (const Responses& responses, const ReferenceInputs& reference, int blockSize) {
            const auto left = impulseErrors (responses, reference, blockSize, 0);
            const auto right = impulseErrors (responses, reference, blockSize, 1);
            std::printf ("%8d %6d %6d %12.3g %12.3g %12.3g %12.3g\n", responses.rate, blockSize, responses.presetType,
                         left.zita, right.zita, left.fftw, right.fftw);
            std::fflush (stdout);
            for (double e : { left.zita, right.zita, left.fftw, right.fftw })
            {
                if (e < 0.0)
                    status = 1;
                worst = std::max (worst, e);
            }
        });
        std::printf ("worst relative error: %.3g\n", worst);
        return status;
    }

    int run()
    {
        std::printf ("The engine as the processor sets it up (room simulation on, limiter on) against the same\n"
                     "convolution graph, series filters folded, on one zita-convolver instance and on a uniform FFTW\n"
                     "convolver; %d rounds of %.1f s of audio, methods interleaved, each alone; medians. CPU figures:\n"
                     "CPU seconds of the whole process (every thread) per second of audio. See the program's header\n"
                     "for every column. Other work on this machine makes the figures noisy.\n",
                     options.rounds, options.seconds);
        std::fflush (stdout);

        if (options.idle && selected (48000, footprintBlock, 0))
            printIdle();
        if (options.memory)
            printMemory();
        if (options.shortBlocks && (options.block == 0 || options.block == 64))
            printShortBlocks();
        if (options.paced && (options.block == 0 || options.block == 64))
            printPacedBlocks();
        if (options.table)
            return printTable();
        return 0;
    }

private:
    /** Calls f for every selected case, the responses and the folded graph made once per rate and preset. */
    template <typename Function>
    void forEachCase (Function&& f) const
    {
        for (int rate : allRates)
            for (int preset = 0; preset < presetTypes; ++preset)
            {
                if (std::none_of (std::begin (allBlockSizes), std::end (allBlockSizes),
                                  [&] (int blockSize) { return selected (rate, blockSize, preset); }))
                    continue;
                const Responses responses (rate, preset);
                const ReferenceInputs reference (responses);
                for (int blockSize : allBlockSizes)
                    if (selected (rate, blockSize, preset))
                        f (responses, reference, blockSize);
            }
    }

    void printIdle() const
    {
        const double seconds = 3.0;
        const double own = cpuOverSleep (seconds);
        double empty = 0.0, loaded = 0.0;
        {
            BenchEngine engine;
            engine.prepareEngine (footprintBlock, 48000);
            std::this_thread::sleep_for (std::chrono::milliseconds (200));
            empty = cpuOverSleep (seconds) - own;
        }
        {
            const Responses responses (48000, 0);
            auto engine = loadedEngine (responses, footprintBlock);
            std::this_thread::sleep_for (std::chrono::milliseconds (200));
            loaded = cpuOverSleep (seconds) - own;
        }
        std::printf ("\nidle CPU of one instance, 48 kHz, prepared for 512, no audio (CPU s/s over %.0f s, minus %.4f with\n"
                     "no instance):\n  nothing loaded                 %8.4f\n  responses of preset type 0     %8.4f\n",
                     seconds, own, empty, loaded);
        std::fflush (stdout);
    }

    void printMemory() const
    {
        bool header = false;
        for (int preset : { 0, 3 })
        {
            if (! selected (48000, footprintBlock, preset))
                continue;
            if (! header)
            {
                std::printf ("\nresident memory per instance, 48 kHz, blocks of 512, after loading and a second of audio\n"
                             "(growth of a fresh process's resident set, MB):\n%8s %8s %8s\n", "preset", "first",
                             "another");
                header = true;
            }
            double first = 0.0, another = 0.0;
            if (residentGrowth (48000, preset, first, another))
                std::printf ("%8d %8.1f %8.1f\n", preset, first, another);
            else
                std::printf ("%8d %8s %8s\n", preset, "failed", "failed");
            std::fflush (stdout);
        }
    }

    void printShortBlocks() const
    {
        const int sent = 64;
        const auto args = processorDefaults();
        bool header = false;
        for (int rate : allRates)
            for (int preset = 0; preset < presetTypes; ++preset)
            {
                if (! selected (rate, sent, preset))
                    continue;
                if (! header)
                {
                    std::printf ("\nshort blocks under a long preparation: 64-sample blocks, the whole chain; the audio\n"
                                 "thread's time per block as a fraction of the block (medians of each round's figure):\n"
                                 "%8s %6s %14s %12s %14s %12s\n",
                                 "rate", "preset", "p99 prep 4096", "p99 prep 64", "mean prep 4096", "mean prep 64");
                    header = true;
                }
                const Responses responses (rate, preset);
                Feed feed (rate);
                juce::AudioBuffer<float> block (2, sent);
                const RoundSettings settings { rate, sent, options.seconds, 0.0, true };
                std::array<std::vector<double>, 2> p99, mean; // prepared for 4096, for 64
                for (int round = 0; round < options.rounds; ++round)
                    for (size_t k = 0; k < 2; ++k)
                    {
                        auto engine = loadedEngine (responses, k == 0 ? 4096 : sent, false, sent);
                        const auto f = timeRound ([&] { engine->processEngine (block, sent, args); }, block, feed, settings);
                        p99[k].push_back (f.p99Block);
                        mean[k].push_back (f.meanBlock);
                    }
                std::printf ("%8d %6d %14.3f %12.3f %14.3f %12.3f\n", rate, preset, median (p99[0]), median (p99[1]),
                             median (mean[0]), median (mean[1]));
                std::fflush (stdout);
            }
    }

    void printPacedBlocks() const
    {
        const int sent = 64;
        const auto args = processorDefaults();
        bool header = false;
        double worstRatio = 0.0;
        for (int rate : { 48000, 96000, 192000 })
            for (int preset : { 0, 3 })
            {
                if (! selected (rate, sent, preset))
                    continue;
                if (! header)
                {
                    std::printf ("\nshort blocks paced at real time: 64-sample blocks, the whole chain, after a lead-in of 1 s\n"
                                 "(longer while the engine still adapts); the audio thread's CPU time per block (its thread\n"
                                 "clock), prepared for 64 and for 4096 (medians of each round's figure):\n"
                                 "%8s %6s %8s %9s %6s %7s %9s %10s %9s %11s %9s %10s %13s %11s\n",
                                 "rate", "preset", "p99 64", "p99 4096", "ratio", "period", "audio 64", "audio 4096",
                                 "others 64", "others 4096", "total 64", "total 4096", "lead-in 4096", "adapted ms");
                    header = true;
                }
                const Responses responses (rate, preset);
                Feed feed (rate);
                juce::AudioBuffer<float> block (2, sent);
                std::array<std::vector<double>, 2> p99, audio, others, total, leadIn, adapted; // prepared for 64, 4096
                for (int round = 0; round < options.rounds; ++round)
                    for (size_t k = 0; k < 2; ++k)
                    {
                        auto engine = loadedEngine (responses, k == 0 ? sent : 4096);
                        const auto f = pacedRound ([&] { engine->processEngine (block, sent, args); },
                                                   [&] { return engine->hasPendingLoads(); }, block, feed, rate, 1.0,
                                                   options.seconds);
                        p99[k].push_back (f.p99Micros);
                        audio[k].push_back (f.audioCpu);
                        others[k].push_back (f.otherCpu);
                        total[k].push_back (f.totalCpu);
                        leadIn[k].push_back (f.leadInP99Micros);
                        adapted[k].push_back (f.adaptedAfter);
                    }
                const double ratio = median (p99[1]) / median (p99[0]);
                worstRatio = std::max (worstRatio, ratio);
                std::printf ("%8d %6d %8.1f %9.1f %6.2f %7.0f %9.3f %10.3f %9.3f %11.3f %9.3f %10.3f %13.1f %11.0f\n",
                             rate, preset, median (p99[0]), median (p99[1]), ratio, 1.0e6 * sent / rate,
                             median (audio[0]), median (audio[1]), median (others[0]), median (others[1]),
                             median (total[0]), median (total[1]), median (leadIn[1]), 1000.0 * median (adapted[1]));
                std::fflush (stdout);
            }
        if (header)
            std::printf ("worst ratio of the p99, prepared for 4096 to prepared for 64: %.2f\n", worstRatio);
    }

    int printTable() const
    {
        std::printf ("\n%8s %6s %6s %8s %8s %8s %7s %7s %8s %8s %8s %7s %7s\n", "rate", "block", "preset", "room IR",
                     "filter", "chain", "mean", "p99", "conv", "zita", "fftw", "/zita", "/best");
        int status = 0;
        double worstToZita = 0.0, worstToBest = 0.0;
        forEachCase ([&] (const Responses& responses, const ReferenceInputs& reference, int blockSize) {
            Row row;
            if (! measureRow (responses, reference, blockSize, options.seconds, options.rounds, row))
            {
                status = 1;
                return;
            }
            const double toZita = row.convolution / row.zita;
            const double toBest = row.convolution / std::min (row.zita, row.fftw);
            worstToZita = std::max (worstToZita, toZita);
            worstToBest = std::max (worstToBest, toBest);
            std::printf ("%8d %6d %6d %8d %8d %8.4f %7.3f %7.3f %8.4f %8.4f %8.4f %7.2f %7.2f\n", responses.rate,
                         blockSize, responses.presetType, responses.length, responses.filterLength, row.chain,
                         row.meanBlock, row.p99Block, row.convolution, row.zita, row.fftw, toZita, toBest);
            std::fflush (stdout);
        });
        std::printf ("worst ratio to best reference: %.2f\n", worstToBest);
        std::printf ("worst ratio to zita-convolver: %.2f\n", worstToZita);
        return status;
    }

    const Options options;
};
} // namespace

int main (int argc, char** argv)
{
    Options options;
    if (! parse (argc, argv, options))
    {
        std::fprintf (stderr,
                      "usage: %s [seconds per round] [--rate R] [--block B] [--preset P] [--rounds N]\n"
                      "          [--sections idle,memory,short,paced,table] [--check]\n",
                      argv[0]);
        return 2;
    }

    // The engine builds its store and looks for the asset library in the data folder: use a scratch one.
    auto scratch = juce::File::getSpecialLocation (juce::File::tempDirectory)
                       .getNonexistentChildFile ("tavrel-bench-engine", "", false);
    scratch.createDirectory();
    tavrel::platform::setCommonAppDataFolderOverride (scratch);

    Bench bench (options);
    int status = 0;
    if (options.residentRate > 0)
        status = printResidentGrowth (options.residentRate, options.residentPreset);
    else if (options.check)
        status = bench.check();
    else
        status = bench.run();

    ZitaMatrix::freeRetired (true);
    tavrel::platform::setCommonAppDataFolderOverride ({});
    scratch.deleteRecursively();
    return status;
}
