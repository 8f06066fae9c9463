// Times the engine's convolution matrix (two speakers: HRIR pair, studio and room responses, then the
// stereo correction filter) with the partitioned convolver and with the framework's convolution as
// the engine used it before, at 48 kHz/64, 48 kHz/512, 48 kHz/4096, 96 kHz/64 and 192 kHz/64 for
// preset types 0 and 3, and with host blocks smaller than the prepared maximum of 4096 (64, 512, and
// sizes from 1 to 4096 changing every call); the partitioned convolver with its worker threads and with
// every job on the audio thread. Prints CPU seconds of the whole process per second of audio, the
// 99th-percentile block time as a fraction of the block's duration and the slowest block, and the time
// the partitioned matrix took to prepare and load; no pass or fail.
//
//   tavrel_bench_convolver [seconds of audio per case, default 2]
#include "tavrel/engine/PartitionedConvolver.h"
#include "tavrel/engine/QuivaraDSP.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <random>
#include <thread>
#include <vector>

namespace
{
// The lengths are 200 * rate / 44100 rounded to the nearest tap: 48 kHz gives 217.7, so 218; 96
// kHz gives 435.4, so 435; 192 kHz gives 870.7, so 871. A rate other than 96 or 192 kHz gets 218,
// so a new rate needs its own branch.
int hrirLength (int rate)
{
    // 200 taps at 44.1 kHz, resampled.
    return rate == 192000 ? 871 : rate == 96000 ? 435 : 218;
}

// Type 3 has one fixed length whatever the rate; another type takes the rate's response length.
// The responses and the convolver's preparation both get the length here, so the two agree.
int correctionLength (int presetType, int rate)
{
    return presetType == 3 ? 131069 : QuivaraDSPBase::responseLengthForRate (rate);
}

// Gaussian noise under an exponential envelope that falls to 1/e after decaySamples. With a decay
// of length / 4 the tail ends near exp(-4), about 2 % of its start. The same seed gives the same
// samples, so runs stay comparable.
std::vector<float> decayingNoise (int length, double decaySamples, unsigned seed)
{
    std::mt19937 rng (seed);
    std::normal_distribution<float> normal (0.0f, 1.0f);
    std::vector<float> v ((size_t) length);
    for (int i = 0; i < length; ++i)
        v[(size_t) i] = 0.1f * normal (rng) * (float) std::exp (-i / decaySamples);
    return v;
}

/** Every response of one case: [unit][ear] for the HRIRs and rooms, [ear] for studio and correction. */
struct Responses
{
    // The HRIRs are kept unscaled, as each matrix applies SpeakerUnit::hrirScale itself. The
    // studio pair has no unit index because both speakers use it.
    std::vector<float> hrir[2][2], studio[2], room[2][2], correction[2];

    Responses (int rate, int presetType)
    {
        const int length = QuivaraDSPBase::responseLengthForRate (rate);
        const int filter = correctionLength (presetType, rate);
        // Counts up with each response made, so no two share their noise: the unit loop uses 1 to
        // 8, the ear loop 9 to 12.
        unsigned seed = 1;
        for (int u = 0; u < 2; ++u)
            for (int e = 0; e < 2; ++e)
            {
                // The decay is 30 samples at 44.1 kHz and grows with the rate (about 32.7 at 48
                // kHz), so the envelope covers the same time at each rate.
                hrir[u][e] = decayingNoise (hrirLength (rate), 30.0 * rate / 44100.0, seed++);
                room[u][e] = decayingNoise (length, length / 4.0, seed++);
            }
        for (int e = 0; e < 2; ++e)
        {
            studio[e] = decayingNoise (length, length / 6.0, seed++);
            correction[e] = decayingNoise (filter, filter / 8.0, seed++);
        }
    }
};

// The whole process: the convolver's worker threads do part of the work.
double processCpuSeconds()
{
    timespec t {};
    // This clock adds up the CPU time of all threads, so it can advance faster than wall time
    // while workers run beside the audio thread.
    clock_gettime (CLOCK_PROCESS_CPUTIME_ID, &t);
    return (double) t.tv_sec + 1.0e-9 * (double) t.tv_nsec;
}

// Gain of the room output in the mix. Both matrices read it, which keeps their sums the same.
constexpr float ambience = 0.4f;

//==============================================================================
/** The matrix as four partitioned convolvers: HRIRs (2 inputs to 4 ears, scale folded in), studio and
    room (4 ears each), correction (2 channels). */
struct PartitionedMatrix
{
    PartitionedConvolver hrir, studio, room, correction;
    // The four-channel buffers are indexed 2 * unit + ear: channels 0 and 1 are the first
    // speaker's left and right ear, 2 and 3 the second's.
    juce::AudioBuffer<float> ears, studioOut, roomOut, sum;

    // The buffers hold `block` samples, so process() must not be given more. rate and presetType
    // must be those the responses were made with, since the prepared lengths are worked out from
    // them again.
    PartitionedMatrix (const Responses& r, int rate, int block, int presetType, bool worker)
        : ears (4, block), studioOut (4, block), roomOut (4, block), sum (2, block)
    {
        const int length = QuivaraDSPBase::responseLengthForRate (rate);
        hrir.prepare (2, 4, block, hrirLength (rate), worker);
        studio.prepare (4, 4, block, length, worker);
        room.prepare (4, 4, block, length, worker);
        correction.prepare (2, 2, block, correctionLength (presetType, rate), worker);

        std::vector<PartitionedConvolver::PathResponse> h, s, m, c;
        for (int u = 0; u < 2; ++u)
            for (int e = 0; e < 2; ++e)
            {
                // Scales a copy: the responses are const and are used again by the other matrices
                // of the case, of which the framework one applies the scale while running.
                auto scaled = r.hrir[u][e];
                for (auto& v : scaled)
                    v *= SpeakerUnit::hrirScale;
                // Input, output, response: speaker u feeds only its own two ears, so u = 1, e = 0
                // goes from input 1 to output 2.
                h.push_back ({ u, 2 * u + e, scaled });
                // Studio and room map each ear channel to itself, so there is no crossfeed between
                // the four channels here.
                s.push_back ({ 2 * u + e, 2 * u + e, r.studio[e] });
                m.push_back ({ 2 * u + e, 2 * u + e, r.room[u][e] });
            }
        for (int e = 0; e < 2; ++e)
            c.push_back ({ e, e, r.correction[e] });
        hrir.load (h);
        studio.load (s);
        room.load (m);
        correction.load (c);
    }

    // Works in place: io is read by the first stage and overwritten only by the last, with the
    // stages between them using the member buffers.
    void process (juce::AudioBuffer<float>& io, int n)
    {
        hrir.process (io.getArrayOfReadPointers(), ears.getArrayOfWritePointers(), n);
        studio.process (ears.getArrayOfReadPointers(), studioOut.getArrayOfWritePointers(), n);
        // The room is fed by the studio's output, not by the ears, so the two filters run in
        // series.
        room.process (studioOut.getArrayOfReadPointers(), roomOut.getArrayOfWritePointers(), n);
        for (int e = 0; e < 2; ++e)
        {
            // For the left ear the sum is studio 0 + studio 2 + 0.4 * (room 0 + room 2). This
            // first copy overwrites the previous block, so the sum needs no clearing.
            sum.copyFrom (e, 0, studioOut, e, 0, n);
            sum.addFrom (e, 0, studioOut, 2 + e, 0, n);
            sum.addFrom (e, 0, roomOut, e, 0, n, ambience);
            sum.addFrom (e, 0, roomOut, 2 + e, 0, n, ambience);
        }
        correction.process (sum.getArrayOfReadPointers(), io.getArrayOfWritePointers(), n);
    }
};

//==============================================================================
/** The matrix as the engine ran it before: seven stereo framework convolutions. */
struct FrameworkMatrix
{
    // Must outlive the convolutions, which refer to it; declared before them, it is destroyed
    // after them.
    juce::dsp::ConvolutionMessageQueue queue;
    std::vector<std::unique_ptr<juce::dsp::Convolution>> convolutions; // per unit: hrir, studio, room; then correction
    juce::AudioBuffer<float> hrirOut, studioOut, roomOut, sum;

    // The buffer takes its length from the left channel, so the right one must not be longer.
    static juce::AudioBuffer<float> stereo (const std::vector<float>& left, const std::vector<float>& right, float gain = 1.0f)
    {
        juce::AudioBuffer<float> b (2, (int) left.size());
        b.copyFrom (0, 0, left.data(), (int) left.size(), gain);
        b.copyFrom (1, 0, right.data(), (int) right.size(), gain);
        return b;
    }

    FrameworkMatrix (const Responses& r, int rate, int block)
        : hrirOut (2, block), studioOut (2, block), roomOut (2, block), sum (2, block)
    {
        const juce::dsp::ProcessSpec spec { (double) rate, (juce::uint32) block, 2 };
        std::vector<juce::AudioBuffer<float>> responses;
        for (int u = 0; u < 2; ++u)
        {
            responses.push_back (stereo (r.hrir[u][0], r.hrir[u][1]));
            responses.push_back (stereo (r.studio[0], r.studio[1]));
            responses.push_back (stereo (r.room[u][0], r.room[u][1]));
        }
        responses.push_back (stereo (r.correction[0], r.correction[1]));

        std::vector<int> lengths;
        for (auto& response : responses)
        {
            // Noted before the response is moved into the convolution below; the wait further down
            // compares against it.
            lengths.push_back (response.getNumSamples());
            auto c = std::make_unique<juce::dsp::Convolution> (queue);
            c->prepare (spec);
            c->reset();
            // Without trimming, and with the response's rate equal to the prepared one, the loaded
            // size stays equal to the noted length, which the wait loop relies on. Normalising
            // would change the gains and make the output differ from the partitioned matrix.
            c->loadImpulseResponse (std::move (response), (double) rate, juce::dsp::Convolution::Stereo::yes,
                                    juce::dsp::Convolution::Trim::no, juce::dsp::Convolution::Normalise::no);
            convolutions.push_back (std::move (c));
        }

        // The responses arrive from the loader thread and are faded in: run until every one is in place,
        // then past the fade.
        juce::AudioBuffer<float> io (2, block);
        for (size_t i = 0; i < convolutions.size(); ++i)
            while (convolutions[i]->getCurrentIRSize() != lengths[i])
            {
                io.clear();
                process (io, block);
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
            }
        // Half a second of silence, rounded up to whole blocks: at 48 kHz that is 375 blocks of 64
        // or 6 of 4096.
        for (int done = 0; done < rate / 2; done += block)
        {
            io.clear();
            process (io, block);
        }
    }

    void process (juce::AudioBuffer<float>& io, int n)
    {
        // Both units are added into the sum below, so it has to start from zero in each block.
        sum.clear (0, n);
        for (int u = 0; u < 2; ++u)
        {
            // Three convolutions per unit: 0 to 2 for the first speaker, 3 to 5 for the second;
            // index 6 is the correction.
            auto* c = &convolutions[(size_t) (3 * u)];
            // The speaker's mono signal goes to both channels, so that the stereo response yields
            // one ear per channel.
            hrirOut.copyFrom (0, 0, io, u, 0, n);
            hrirOut.copyFrom (1, 0, io, u, 0, n);
            juce::dsp::AudioBlock<float> hrirBlock (hrirOut.getArrayOfWritePointers(), 2, (size_t) n);
            juce::dsp::AudioBlock<float> studioBlock (studioOut.getArrayOfWritePointers(), 2, (size_t) n);
            juce::dsp::AudioBlock<float> roomBlock (roomOut.getArrayOfWritePointers(), 2, (size_t) n);
            c[0]->process (juce::dsp::ProcessContextReplacing<float> (hrirBlock));
            hrirBlock.multiplyBy (SpeakerUnit::hrirScale);
            // Writes to a separate buffer, because the studio output is needed twice: as the
            // room's input and in the mix.
            c[1]->process (juce::dsp::ProcessContextNonReplacing<float> (hrirBlock, studioBlock));
            c[2]->process (juce::dsp::ProcessContextNonReplacing<float> (studioBlock, roomBlock));
            roomBlock.multiplyBy (ambience);
            // Has to follow the room convolution: from here on studioBlock holds studio plus
            // scaled room, no longer the room's input.
            studioBlock.add (roomBlock);
            for (int e = 0; e < 2; ++e)
                sum.addFrom (e, 0, studioOut, e, 0, n);
        }
        for (int e = 0; e < 2; ++e)
            io.copyFrom (e, 0, sum, e, 0, n);
        juce::dsp::AudioBlock<float> block (io.getArrayOfWritePointers(), 2, (size_t) n);
        convolutions.back()->process (juce::dsp::ProcessContextReplacing<float> (block));
    }
};

//==============================================================================
struct Figures
{
    // The first two are ratios (a p99OfBlock of 0.3 means 30 % of the mean block's duration); the
    // last is an absolute time in milliseconds.
    double cpuPerSecond = 0.0, p99OfBlock = 0.0, worstBlockMs = 0.0;
};

/** Host block sizes: the prepared maximum, a fixed smaller size, or (0) changing every call from 1 up. */
struct HostBlocks
{
    // A fixed size must not exceed the maximum, since the buffers are allocated for the maximum.
    int maximum, size;
    int next (std::mt19937& rng) const
    {
        return size > 0 ? size : std::uniform_int_distribution<int> (1, maximum) (rng);
    }
};

template <typename Matrix>
Figures time (Matrix& matrix, int rate, HostBlocks blocks, double seconds)
{
    const int block = blocks.maximum;
    juce::AudioBuffer<float> io (2, block);
    // Both generators have fixed seeds, so each matrix gets the same sequence of block sizes and
    // the same noise.
    std::mt19937 sizes (17);
    std::mt19937 rng (9);
    std::uniform_real_distribution<float> uniform (-0.5f, 0.5f);
    const long long total = (long long) (seconds * rate);

    Figures f;
    std::vector<double> blockMs;
    blockMs.reserve ((size_t) (total / block + 1));
    // The CPU figure also covers making the noise, the same work for each matrix; the block times
    // cover process() alone.
    const double start = processCpuSeconds();
    double blockSeconds = 0.0;
    for (long long done = 0; done < total;)
    {
        const int n = blocks.next (sizes);
        // Fresh noise is needed for each block because process() leaves its output in io.
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < n; ++i)
                io.setSample (ch, i, uniform (rng));
        const auto t0 = std::chrono::steady_clock::now();
        matrix.process (io, n);
        const auto t1 = std::chrono::steady_clock::now();
        blockMs.push_back (std::chrono::duration<double, std::milli> (t1 - t0).count());
        blockSeconds += (double) n / rate;
        done += n;
    }
    f.cpuPerSecond = (processCpuSeconds() - start) / ((double) total / rate);
    std::sort (blockMs.begin(), blockMs.end());
    f.worstBlockMs = blockMs.back();
    // Index into the sorted times, rounded down: 1500 blocks give 1484, 24 blocks give 22, the
    // second slowest. The divisor is the mean block duration in milliseconds, which also suits
    // changing sizes: for 64 samples at 48 kHz it is 1.333, so 0.4 ms reads 0.3.
    f.p99OfBlock = blockMs[(size_t) ((double) (blockMs.size() - 1) * 0.99)] / (1000.0 * blockSeconds / (double) blockMs.size());
    return f;
}
} // namespace

int main (int argc, char** argv)
{
    // Text that is not a number parses as 0 and is raised to 0.1, so at least one block is timed
    // and the sorted list is never empty.
    const double seconds = argc > 1 ? std::max (0.1, std::atof (argv[1])) : 2.0;
    struct Setting
    {
        int rate;
        HostBlocks blocks;
    };
    // Each inner pair is the prepared maximum and the size sent; the last entry's 0 asks for a new
    // size at each call.
    const Setting settings[] = { { 48000, { 64, 64 } },     { 48000, { 512, 512 } },   { 48000, { 4096, 4096 } },
                                 { 96000, { 64, 64 } },     { 192000, { 64, 64 } },    { 48000, { 4096, 64 } },
                                 { 48000, { 4096, 512 } }, { 48000, { 4096, 0 } } };

    std::printf ("CPU seconds of the process per second of audio / 99th-percentile block time as a fraction of\n"
                 "the mean block's duration / (worst block in ms), %.1f s of audio per case; host blocks: the\n"
                 "prepared maximum / the size sent (0: changing every call, 1 to the maximum)\n", seconds);
    std::printf ("%-8s %-10s %-7s %30s %30s %30s\n", "rate", "blocks", "preset", "partitioned, worker",
                 "partitioned, audio thread only", "framework");
    auto print = [] (const Figures& f) { std::printf ("   %8.4f %8.3f (%8.3f)", f.cpuPerSecond, f.p99OfBlock, f.worstBlockMs); };
    for (const int presetType : { 0, 3 })
        for (const auto& s : settings)
        {
            const Responses responses (s.rate, presetType);
            // Taken after the responses are made, so that generating the noise stays out of the
            // preparation time.
            const auto preparing = std::chrono::steady_clock::now();
            PartitionedMatrix partitioned (responses, s.rate, s.blocks.maximum, presetType, true);
            const double prepareSeconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - preparing).count();
            const auto a = time (partitioned, s.rate, s.blocks, seconds);
            PartitionedMatrix alone (responses, s.rate, s.blocks.maximum, presetType, false);
            const auto c = time (alone, s.rate, s.blocks, seconds);
            // The constructor returns only once its responses are in place and faded in, so the
            // timing below sees no loading.
            FrameworkMatrix framework (responses, s.rate, s.blocks.maximum);
            const auto b = time (framework, s.rate, s.blocks, seconds);
            std::printf ("%-8d %4d/%-5d %-7d", s.rate, s.blocks.maximum, s.blocks.size, presetType);
            // The order follows the header's columns: with workers, audio thread only, framework.
            print (a);
            print (c);
            print (b);
            std::printf ("\n");
            std::printf ("         correction partitions");
            for (const int size : partitioned.correction.getLevelSizes())
                std::printf (" %d", size);
            std::printf ("; matrix prepared and loaded in %.3f s\n", prepareSeconds);
            // Shows each finished case at once, even when the output goes to a pipe or a file.
            std::fflush (stdout);
        }
    return 0;
}
