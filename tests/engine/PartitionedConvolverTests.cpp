// The partitioned convolver against direct convolution in double precision: every response length the
// engine uses, fixed and changing host block sizes, and a matrix of paths.
#include "Waiting.h"

#include "tavrel/engine/PartitionedConvolver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace
{
std::vector<float> randomSignal (int length, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> uniform (-1.0f, 1.0f);
    std::vector<float> v ((size_t) length);
    for (auto& s : v)
        s = uniform (rng);
    return v;
}

/** Output samples compared: all of the first 4096, then every stride-th (an odd stride meets every
    position within every partition size). */
std::vector<int> checkedSamples (int length, int stride)
{
    std::vector<int> indices;
    for (int n = 0; n < length; n += (n < 4096 ? 1 : stride))
        indices.push_back (n);
    return indices;
}

/** sum_k h[k] x[n-k] in double, at the given output samples, added into out. */
void addDirectConvolution (const std::vector<float>& x, const std::vector<float>& h, const std::vector<int>& at,
                           std::vector<double>& out)
{
    for (size_t i = 0; i < at.size(); ++i)
    {
        const int n = at[i];
        const int taps = std::min (n + 1, (int) h.size());
        double sum = 0.0;
        for (int k = 0; k < taps; ++k)
            sum += (double) h[(size_t) k] * (double) x[(size_t) (n - k)];
        out[i] += sum;
    }
}

/** Block sizes for a run: a fixed size, or (0) random sizes from 1 to maximum that change every call. */
std::vector<int> blockPlan (int length, int fixedSize, int maximum, unsigned seed)
{
    std::vector<int> sizes;
    std::mt19937 rng (seed);
    std::uniform_int_distribution<int> size (1, maximum);
    for (int done = 0; done < length;)
    {
        int n = fixedSize > 0 ? fixedSize : (sizes.size() % 5 == 0 ? 1 : size (rng));
        n = std::min (n, length - done);
        sizes.push_back (n);
        done += n;
    }
    return sizes;
}

/** Runs the inputs through in blocks of the given sizes; returns every output. */
std::vector<std::vector<float>> run (PartitionedConvolver& convolver, const std::vector<std::vector<float>>& inputs,
                                     const std::vector<int>& blocks)
{
    const int length = (int) inputs[0].size();
    std::vector<std::vector<float>> outputs ((size_t) convolver.getNumOutputs(),
                                             std::vector<float> ((size_t) length, 1.0e9f));
    std::vector<const float*> in (inputs.size());
    std::vector<float*> out (outputs.size());
    int done = 0;
    for (const int n : blocks)
    {
        for (size_t i = 0; i < inputs.size(); ++i)
            in[i] = inputs[i].data() + done;
        for (size_t j = 0; j < outputs.size(); ++j)
            out[j] = outputs[j].data() + done;
        convolver.process (in.data(), out.data(), n);
        done += n;
    }
    return outputs;
}

/** 20 log10 of the error's energy over the reference's, at the checked samples. */
double relativeErrorDb (const std::vector<float>& output, const std::vector<double>& reference, const std::vector<int>& at)
{
    double error = 0.0, energy = 0.0;
    for (size_t i = 0; i < at.size(); ++i)
    {
        const double d = (double) output[(size_t) at[i]] - reference[i];
        error += d * d;
        energy += reference[i] * reference[i];
    }
    return 10.0 * std::log10 ((error + 1.0e-300) / (energy + 1.0e-300));
}

/** The host's blocks: a size sent every call (0: changing every call, from 1 up to the maximum) and
    the maximum the convolver is prepared for, which sets the front's partition. */
struct HostBlocks
{
    int size, maximum;
};
const HostBlocks hostBlocks[] = {
    { 1, 1 },       { 2, 2 },       { 3, 3 },       { 7, 7 },     { 63, 63 },       { 64, 64 },     { 65, 65 },
    { 127, 127 },   { 500, 500 },   { 512, 512 },   { 1000, 1000 }, { 4096, 4096 }, { 8192, 8192 }, { 0, 4096 },
    // Blocks that leave the front's frames unfinished, steadily.
    { 64, 4096 },   { 1000, 8192 },
};
constexpr double errorLimitDb = -100.0;
} // namespace

TEST (PartitionedConvolver, MatchesDirectConvolutionAtEveryBlockSize)
{
    struct Case
    {
        const char* what;
        int length;
        int stride; // of the compared samples past the first 4096
    };
    const Case cases[] = {
        { "HRIR at 44.1 kHz", 200, 1 },
        { "HRIR at 192 kHz", 871, 1 },
        { "studio response at 48 kHz", 17834, 1 },
        { "correction filter", 32768, 5 },
        { "studio response at 192 kHz", 71336, 9 },
        { "linear-phase correction filter", 131069, 13 },
    };

    for (const auto& c : cases)
    {
        const auto h = randomSignal (c.length, 11u + (unsigned) c.length);
        // Long enough for every partition of the response to be heard in full.
        const int length = c.length + 3 * 4096 + 123;
        const auto x = randomSignal (length, 7u);
        const auto at = checkedSamples (length, c.stride);
        std::vector<double> reference (at.size(), 0.0);
        addDirectConvolution (x, h, at, reference);

        for (const auto& blocks : hostBlocks)
        {
            SCOPED_TRACE (std::string (c.what) + ", block " + (blocks.size > 0 ? std::to_string (blocks.size) : "changing")
                          + " of at most " + std::to_string (blocks.maximum));
            PartitionedConvolver convolver;
            convolver.prepare (1, 1, blocks.maximum, c.length);
            ASSERT_TRUE (convolver.load ({ { 0, 0, h } }));

            const auto y = run (convolver, { x }, blockPlan (length, blocks.size, blocks.maximum, 3u + (unsigned) c.length));
            EXPECT_LT (relativeErrorDb (y[0], reference, at), errorLimitDb);
        }
    }
}

TEST (PartitionedConvolver, SumsThePathsOfAMatrixPerOutput)
{
    // Two inputs to two outputs through four responses of different lengths (and levels).
    struct Route
    {
        int input, output, length;
    };
    const Route routes[] = { { 0, 0, 200 }, { 1, 0, 17834 }, { 0, 1, 3000 }, { 1, 1, 1000 } };

    const int length = 17834 + 2 * 4096 + 77;
    const std::vector<std::vector<float>> x { randomSignal (length, 21u), randomSignal (length, 22u) };
    std::vector<PartitionedConvolver::PathResponse> paths;
    const auto at = checkedSamples (length, 1);
    std::vector<std::vector<double>> reference (2, std::vector<double> (at.size(), 0.0));
    for (const auto& r : routes)
    {
        paths.push_back ({ r.input, r.output, randomSignal (r.length, 30u + (unsigned) r.length) });
        addDirectConvolution (x[(size_t) r.input], paths.back().response, at, reference[(size_t) r.output]);
    }

    for (const int block : { 1, 64, 500, 0 })
    {
        SCOPED_TRACE ("block " + std::to_string (block));
        PartitionedConvolver convolver;
        convolver.prepare (2, 2, block > 0 ? block : 4096, 17834);
        ASSERT_TRUE (convolver.load (paths));

        const auto y = run (convolver, x, blockPlan (length, block, 4096, 5u));
        for (int j = 0; j < 2; ++j)
            EXPECT_LT (relativeErrorDb (y[(size_t) j], reference[(size_t) j], at), errorLimitDb) << "output " << j;
    }
}

TEST (PartitionedConvolver, ZeroResponseAndSilentInputGiveExactZeros)
{
    // Output 0 hears a random input through an all-zero response, output 1 a silent input through a
    // long random response.
    const int length = 40000;
    const std::vector<std::vector<float>> x { randomSignal (length, 41u), std::vector<float> ((size_t) length, 0.0f) };

    PartitionedConvolver convolver;
    convolver.prepare (2, 2, 512, 32768);
    ASSERT_TRUE (convolver.load ({ { 0, 0, std::vector<float> (32768, 0.0f) }, { 1, 1, randomSignal (32768, 42u) } }));

    const auto y = run (convolver, x, blockPlan (length, 0, 512, 9u));
    for (int j = 0; j < 2; ++j)
        EXPECT_EQ (std::count (y[(size_t) j].begin(), y[(size_t) j].end(), 0.0f), length) << "output " << j;
}

TEST (PartitionedConvolver, ResetForgetsThePast)
{
    const auto h = randomSignal (5000, 51u);
    PartitionedConvolver convolver;
    convolver.prepare (1, 1, 256, 5000);
    ASSERT_TRUE (convolver.load ({ { 0, 0, h } }));
    run (convolver, { randomSignal (3000, 52u) }, blockPlan (3000, 256, 256, 1u));

    convolver.reset();
    std::vector<float> impulse (6000, 0.0f);
    impulse[0] = 1.0f;
    const auto y = run (convolver, { impulse }, blockPlan (6000, 256, 256, 1u));
    for (int n = 0; n < 6000; ++n)
        ASSERT_NEAR (y[0][(size_t) n], n < 5000 ? h[(size_t) n] : 0.0f, 1.0e-5f) << "sample " << n;
}

TEST (PartitionedConvolver, RefusesPathsOutsideTheLayout)
{
    PartitionedConvolver convolver;
    convolver.prepare (2, 1, 64, 1000);

    struct Case
    {
        const char* what;
        PartitionedConvolver::PathResponse path;
    };
    const Case cases[] = {
        { "input out of range", { 2, 0, std::vector<float> (10, 1.0f) } },
        { "negative output", { 0, -1, std::vector<float> (10, 1.0f) } },
        { "output out of range", { 0, 1, std::vector<float> (10, 1.0f) } },
        { "response longer than prepared", { 0, 0, std::vector<float> (1001, 1.0f) } },
    };
    for (const auto& c : cases)
        EXPECT_EQ (convolver.makeFilter ({ c.path }), nullptr) << c.what;

    // A filter built for an earlier layout is handed back, not used.
    auto stale = convolver.makeFilter ({ { 0, 0, std::vector<float> (1000, 1.0f) } });
    ASSERT_NE (stale, nullptr);
    convolver.prepare (2, 1, 64, 1000);
    EXPECT_NE (convolver.swapFilter (std::move (stale)), nullptr);
}

// A filter swapped in with a fade: from the fade's start (a little after the swap) the output is
// (1 - g) old + g new with g = (k + 1) / F, both filters rendering the whole input history; before it
// the old filter's alone, afterwards the new filter's alone. Swaps fall at every phase of the levels'
// work (mid-period, with jobs half done, at time 0).
TEST (PartitionedConvolver, SwapWithFadeMixesOldAndNewLinearly)
{
    struct Case
    {
        int responseLength, blockSize /* 0: changing */, swapAfter, fadeLength;
        int oldLength; // 0: responseLength (else shorter: levels the old filter leaves unused)
    };
    const Case cases[] = {
        { 300, 64, 0, 100, 0 },
        { 20000, 64, 5000, 2400, 0 },
        { 20000, 0, 9001, 2400, 0 },
        { 20000, 1000, 12000, 7, 0 },
        { 70000, 512, 70000, 9600, 0 },
        { 131069, 4096, 70000, 2400, 16384 },
        { 131069, 64, 70001, 2400, 16384 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("length " + std::to_string (c.responseLength) + " block " + std::to_string (c.blockSize)
                      + " swap " + std::to_string (c.swapAfter));
        const int length = c.swapAfter + c.fadeLength + 3 * 4096 + 8192;
        const int oldLength = c.oldLength > 0 ? c.oldLength : c.responseLength;
        const auto oldPaths = std::vector<PartitionedConvolver::PathResponse> {
            { 0, 0, randomSignal (oldLength, 1u) }, { 1, 1, randomSignal (oldLength / 2, 2u) }
        };
        const auto newPaths = std::vector<PartitionedConvolver::PathResponse> {
            { 0, 0, randomSignal (c.responseLength, 3u) }, { 0, 1, randomSignal (c.responseLength, 4u) },
            { 1, 1, randomSignal (100, 5u) }
        };
        const std::vector<std::vector<float>> inputs { randomSignal (length, 6u), randomSignal (length, 7u) };
        const auto blocks = blockPlan (length, c.blockSize, 700, 8u);

        PartitionedConvolver oldOnly, newOnly, swapped;
        for (auto* convolver : { &oldOnly, &newOnly, &swapped })
            convolver->prepare (2, 2, 4096, c.responseLength);
        ASSERT_TRUE (oldOnly.load (oldPaths));
        ASSERT_TRUE (newOnly.load (newPaths));
        ASSERT_TRUE (swapped.load (oldPaths));
        const auto expectedOld = run (oldOnly, inputs, blocks);
        const auto expectedNew = run (newOnly, inputs, blocks);

        // The swapped convolver runs block by block so that the swap lands between blocks.
        std::vector<std::vector<float>> out (2, std::vector<float> ((size_t) length, 0.0f));
        int done = 0, swapAt = -1;
        for (const int n : blocks)
        {
            if (swapAt < 0 && done >= c.swapAfter)
            {
                EXPECT_EQ (swapped.swapFilter (swapped.makeFilter (newPaths), c.fadeLength), nullptr);
                EXPECT_TRUE (swapped.isFading());
                EXPECT_EQ (swapped.takeFadedOut(), nullptr);
                EXPECT_NE (swapped.swapFilter (swapped.makeFilter (oldPaths), c.fadeLength), nullptr); // refused
                swapAt = done + swapped.getSamplesUntilFade();
            }
            const float* in[] = { inputs[0].data() + done, inputs[1].data() + done };
            float* o[] = { out[0].data() + done, out[1].data() + done };
            swapped.process (in, o, n);
            done += n;
        }
        ASSERT_GE (swapAt, 0);
        EXPECT_FALSE (swapped.isFading());
        EXPECT_NE (swapped.takeFadedOut(), nullptr);

        for (int j = 0; j < 2; ++j)
        {
            double peak = 1.0e-9, worst = 0.0;
            for (int t = 0; t < length; ++t)
            {
                const int k = t - swapAt;
                const double g = k < 0 ? 0.0 : std::min (1.0, (k + 1) / (double) c.fadeLength);
                const double expected = (1.0 - g) * expectedOld[(size_t) j][(size_t) t] + g * expectedNew[(size_t) j][(size_t) t];
                peak = std::max (peak, std::abs (expected));
                worst = std::max (worst, std::abs (out[(size_t) j][(size_t) t] - expected));
            }
            EXPECT_LT (worst / peak, 1.0e-6) << "output " << j;
        }
    }
}

// Levels that the loaded filter leaves unused transform no input; a filter swapped in without a fade
// that uses them has their past spectra rebuilt from the history: once the periods in progress at the
// swap are over, the output is the new filter's over the whole input history.
TEST (PartitionedConvolver, AbruptSwapToALongerResponseHearsThePastInput)
{
    const int maximumLength = 131069, swapAfter = 100000, settled = swapAfter + 2 * 32768 + 2 * 4096;
    const int length = settled + 3 * 32768;
    const std::vector<PartitionedConvolver::PathResponse> shortPaths { { 0, 0, randomSignal (16384, 71u) } };
    const std::vector<PartitionedConvolver::PathResponse> longPaths { { 0, 0, randomSignal (maximumLength, 72u) } };
    const std::vector<std::vector<float>> inputs { randomSignal (length, 73u) };

    for (const int block : { 512, 4096 })
    {
        SCOPED_TRACE ("block " + std::to_string (block));
        const auto blocks = blockPlan (length, block, block, 1u);
        PartitionedConvolver longOnly, swapped;
        for (auto* convolver : { &longOnly, &swapped })
            convolver->prepare (1, 1, block, maximumLength);
        ASSERT_TRUE (longOnly.load (longPaths));
        ASSERT_TRUE (swapped.load (shortPaths));
        const auto expected = run (longOnly, inputs, blocks);

        std::vector<float> out ((size_t) length, 0.0f);
        int done = 0;
        for (const int n : blocks)
        {
            if (done == swapAfter / block * block)
            {
                ASSERT_TRUE (swapped.load (longPaths));
            }
            const float* in[] = { inputs[0].data() + done };
            float* o[] = { out.data() + done };
            swapped.process (in, o, n);
            done += n;
        }
        double peak = 1.0e-9, worst = 0.0;
        for (int t = settled; t < length; ++t)
        {
            peak = std::max (peak, (double) std::abs (expected[0][(size_t) t]));
            worst = std::max (worst, (double) std::abs (out[(size_t) t] - expected[0][(size_t) t]));
        }
        EXPECT_LT (worst / peak, 1.0e-5);
    }
}

namespace
{
/** Runs two inputs through a 2x2 matrix in the given blocks, swapping to a second matrix with a fade
    before the block that starts at or after swapAfter (never, if negative); afterBlock, when given, is
    called after each block with the samples done so far. */
std::vector<std::vector<float>> runWithSwap (PartitionedConvolver& convolver, const std::vector<std::vector<float>>& inputs,
                                             const std::vector<int>& blocks, const std::vector<PartitionedConvolver::PathResponse>& first,
                                             const std::vector<PartitionedConvolver::PathResponse>& second, int swapAfter, int fadeLength,
                                             const std::function<void (int done)>& afterBlock = {})
{
    const int length = (int) inputs[0].size();
    std::vector<std::vector<float>> out (2, std::vector<float> ((size_t) length, 0.0f));
    EXPECT_TRUE (convolver.load (first));
    int done = 0;
    bool swapped = swapAfter < 0;
    for (const int n : blocks)
    {
        if (! swapped && done >= swapAfter)
        {
            EXPECT_EQ (convolver.swapFilter (convolver.makeFilter (second), fadeLength), nullptr);
            swapped = true;
        }
        const float* in[] = { inputs[0].data() + done, inputs[1].data() + done };
        float* o[] = { out[0].data() + done, out[1].data() + done };
        convolver.process (in, o, n);
        done += n;
        if (afterBlock)
            afterBlock (done);
    }
    return out;
}
} // namespace

// The worker takes the larger levels' jobs; the audio thread finishes what it has not reached. Whoever
// runs a step, it computes the same numbers, so the output equals to the bit the output of the same
// jobs run on the audio thread alone, at every block size, across a fading swap (whose catch-up steps
// the worker shares too), and when the worker is held up so that the audio thread has to take steps
// over (and catch up alone at the fade's start).
TEST (PartitionedConvolver, WorkerThreadGivesTheSameBitsAsTheAudioThreadAlone)
{
    struct Case
    {
        int blockSize; // 0: changing
        int swapAfter; // -1: no swap
        bool holdWorker;
    };
    const Case cases[] = {
        { 1, -1, false },   { 64, -1, false },  { 500, -1, false }, { 512, -1, false }, { 0, -1, false },
        { 64, 30000, false }, { 0, 66000, false }, { 64, 30000, true }, { 500, 66000, true }, { 0, -1, true },
    };

    // Prepared for blocks of 512: a front of 512 and levels of 4096 samples and more, which the worker takes.
    const int maximumBlock = 512;
    const int responseLength = 71336;
    const int length = 2 * responseLength;
    const std::vector<PartitionedConvolver::PathResponse> first {
        { 0, 0, randomSignal (responseLength, 61u) }, { 1, 0, randomSignal (5000, 62u) }, { 1, 1, randomSignal (responseLength, 63u) }
    };
    const std::vector<PartitionedConvolver::PathResponse> second {
        { 0, 1, randomSignal (responseLength, 64u) }, { 1, 1, randomSignal (40000, 65u) }
    };
    const std::vector<std::vector<float>> inputs { randomSignal (length, 66u), randomSignal (length, 67u) };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("block " + std::to_string (c.blockSize) + " swap " + std::to_string (c.swapAfter)
                      + (c.holdWorker ? " worker held up" : ""));
        const auto blocks = blockPlan (length, c.blockSize, maximumBlock, 12u);

        PartitionedConvolver alone;
        alone.prepare (2, 2, maximumBlock, responseLength, false);
        const auto expected = runWithSwap (alone, inputs, blocks, first, second, c.swapAfter, 2400);

        PartitionedConvolver threaded;
        std::atomic<int> holds { 0 };
        if (c.holdWorker)
            threaded.setWorkerStepHook ([&holds] (int, int step) {
                // Long enough for the audio thread to reach the due boundary first, now and then; the
                // worker's first visit always holds, so that the case is sure to hold it at least once.
                if ((step % 3 == 0 || holds.load() == 0) && holds.fetch_add (1) < 60)
                    std::this_thread::sleep_for (std::chrono::milliseconds (2));
            });
        threaded.prepare (2, 2, maximumBlock, responseLength);
        const auto sizes = threaded.getLevelSizes();
        ASSERT_GE (sizes.back(), 4096) << "a level the worker takes";
        // Two periods of the first level the worker takes have given it a job: whenever the machine lets
        // it run, it visits the hook, and the blocks wait for that once.
        const int firstJobDone = 2 * *std::find_if (sizes.begin(), sizes.end(), [] (int size) { return size >= 4096; });
        const auto y = runWithSwap (threaded, inputs, blocks, first, second, c.swapAfter, 2400, [&] (int done) {
            if (c.holdWorker && done >= firstJobDone && holds.load() == 0)
            {
                EXPECT_TRUE (testsupport::sleepUntil ([&holds] { return holds.load() > 0; })) << "the worker ran";
            }
        });

        for (int j = 0; j < 2; ++j)
        {
            int differing = 0;
            for (int t = 0; t < length; ++t)
                differing += std::memcmp (&y[(size_t) j][(size_t) t], &expected[(size_t) j][(size_t) t], sizeof (float)) != 0;
            EXPECT_EQ (differing, 0) << "output " << j;
        }
    }
}

// A convolver laid out for other responses takes over from the one in place (as a slot does when a
// response needs more room, or far less): the one before plays on beside it and fades out as the new
// filter fades in, and the new filter is heard over the input history both hold (all of it that the one
// before could reach, less a block), so the output is the linear fade between the two filters' full
// convolutions, as a swap within one layout gives it, the new one's of the input from there on.
TEST (PartitionedConvolver, ALayoutThatTakesOverFadesBetweenTheFullConvolutions)
{
    struct Case
    {
        int oldLength, newLength, block; // block 0: changing
    };
    const Case cases[] = {
        { 1, 20000, 512 },        // from a unit impulse: a front of 64 then one of 512 with a level
        { 30000, 8000, 64 },      // a far shorter response
        { 20000, 60000, 0 },      // more room, blocks of every size
        { 60000, 131069, 4096 },  // a front of 4096 over all of it
    };
    const int fadeLength = 2400;
    for (const auto& c : cases)
    {
        SCOPED_TRACE ("from " + std::to_string (c.oldLength) + " to " + std::to_string (c.newLength) + ", block "
                      + std::to_string (c.block));
        const int maximumBlock = c.block > 0 ? c.block : 1024;
        // Long enough for the history to be copied in pieces, the fade to start and to end.
        const int swapAfter = 70000, length = swapAfter + c.newLength + 8 * maximumBlock + 2 * fadeLength + 16384;
        const std::vector<PartitionedConvolver::PathResponse> oldPaths {
            { 0, 0, randomSignal (c.oldLength, 81u) }, { 1, 1, randomSignal (std::max (1, c.oldLength / 3), 82u) }
        };
        const std::vector<PartitionedConvolver::PathResponse> newPaths {
            { 0, 1, randomSignal (c.newLength, 83u) }, { 1, 1, randomSignal (c.newLength / 2, 84u) }
        };
        const std::vector<std::vector<float>> inputs { randomSignal (length, 85u), randomSignal (length, 86u) };
        const auto blocks = blockPlan (length, c.block, maximumBlock, 87u);

        PartitionedConvolver before, after;
        before.prepare (2, 2, maximumBlock, c.oldLength);
        after.prepare (2, 2, maximumBlock, c.newLength);
        int takeOverAt = 0;
        for (const int n : blocks)
            if (takeOverAt < swapAfter)
                takeOverAt += n;
        const int heardFrom = takeOverAt - std::min (after.getHistoryLength(), before.getHistoryLength() - maximumBlock);
        ASSERT_GE (before.getHistoryLength() - maximumBlock, c.oldLength) << "the history holds the longest response";

        PartitionedConvolver oldOnly, newOnly;
        oldOnly.prepare (2, 2, maximumBlock, c.oldLength);
        newOnly.prepare (2, 2, maximumBlock, c.newLength);
        ASSERT_TRUE (oldOnly.load (oldPaths));
        ASSERT_TRUE (newOnly.load (newPaths));
        auto heardInputs = inputs;
        for (auto& x : heardInputs)
            std::fill (x.begin(), x.begin() + std::max (0, heardFrom), 0.0f);
        const auto expectedOld = run (oldOnly, inputs, blocks);
        const auto expectedNew = run (newOnly, heardInputs, blocks);

        ASSERT_TRUE (before.load (oldPaths));
        std::vector<std::vector<float>> out (2, std::vector<float> ((size_t) length, 0.0f));
        std::vector<std::vector<float>> old (2, std::vector<float> ((size_t) maximumBlock, 0.0f));
        std::vector<float> weights ((size_t) maximumBlock);
        int done = 0, fadeAt = -1;
        bool takenOver = false;
        for (const int n : blocks)
        {
            const float* in[] = { inputs[0].data() + done, inputs[1].data() + done };
            float* o[] = { out[0].data() + done, out[1].data() + done };
            if (! takenOver && done >= swapAfter)
            {
                after.takeOver (before, after.makeFilter (newPaths), fadeLength);
                takenOver = true;
            }
            if (! takenOver)
            {
                before.process (in, o, n);
                done += n;
                continue;
            }
            for (int s = 0; s < n; ++s)
            {
                weights[(size_t) s] = after.getFadeInWeight (s);
                if (fadeAt < 0 && weights[(size_t) s] > 0.0f)
                    fadeAt = done + s;
            }
            float* p[] = { old[0].data(), old[1].data() };
            before.process (in, p, n);
            after.process (in, o, n);
            for (int j = 0; j < 2; ++j)
                for (int s = 0; s < n; ++s)
                    o[j][s] += (1.0f - weights[(size_t) s]) * old[(size_t) j][(size_t) s];
            done += n;
        }
        ASSERT_GE (fadeAt, swapAfter) << "the new filter faded in";
        EXPECT_FALSE (after.isTakingOver());
        EXPECT_FALSE (after.isFading());

        for (int j = 0; j < 2; ++j)
        {
            double peak = 1.0e-9, worst = 0.0;
            for (int t = 0; t < length; ++t)
            {
                const int k = t - fadeAt;
                const double g = k < 0 ? 0.0 : std::min (1.0, (k + 1) / (double) fadeLength);
                const double expected = (1.0 - g) * expectedOld[(size_t) j][(size_t) t] + g * expectedNew[(size_t) j][(size_t) t];
                peak = std::max (peak, std::abs (expected));
                worst = std::max (worst, std::abs (out[(size_t) j][(size_t) t] - expected));
            }
            EXPECT_LT (worst / peak, 1.0e-6) << "output " << j;
        }
    }
}
