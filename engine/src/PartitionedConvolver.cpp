// The partitioned convolver's layout and its block loop: prepare, the filters built for a layout, reset,
// and process, which writes the input history and renders each chunk of the front's frames.
#include "PartitionedConvolverInternals.h"

#include <fftw3.h>
#include <pthread.h>
#include <semaphore.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <mutex>
#include <new>
#include <thread>

using namespace convolver_detail;

namespace
{
// FFTW's planner is not thread-safe; executing a plan is.
std::mutex& plannerMutex()
{
    static std::mutex mutex;
    return mutex;
}

int roundUpTo16 (int n) noexcept { return (n + 15) & ~15; }

int largestPowerOfTwoAtMost (int n) noexcept
{
    int p = 1;
    while (p * 2 <= n)
        p <<= 1;
    return p;
}

int nextPowerOfTwo (int n) noexcept
{
    int p = 1;
    while (p < n)
        p <<= 1;
    return p;
}
} // namespace

void PartitionedConvolver::FilterDeleter::operator() (Filter* f) const noexcept { delete f; }

namespace
{
int nextLayoutId()
{
    static std::atomic<int> id { 0 };
    return ++id;
}
} // namespace

//==============================================================================
PartitionedConvolver::PartitionedConvolver() = default;

PartitionedConvolver::~PartitionedConvolver()
{
    stopWorker();
}

int PartitionedConvolver::getHeadLength() const noexcept { return headLength; }

std::vector<int> PartitionedConvolver::getLevelSizes() const
{
    std::vector<int> sizes;
    if (front != nullptr)
        sizes.push_back (front->size);
    for (const auto& level : levels)
        sizes.push_back (level->size);
    return sizes;
}

void PartitionedConvolver::setWorkerStepHook (std::function<void (int, int)> hook)
{
    workerStepHook = std::move (hook);
}

void PartitionedConvolver::prepare (int inputs, int outputs, int maxBlock, int maxLength, bool useWorkerThread,
                                    int expectedPaths, int expectedBlockSize)
{
    stopWorker();
    filter.reset();
    outgoing.reset();
    incoming.reset();
    fadePending = false;
    fadeLength = fadePosition = pendingFadeLength = 0;
    liveSet = 0;
    levels.clear();
    history.clear();
    front.reset();
    head.reset();
    frameChunked = frameWhole = false;

    numInputs = std::max (0, inputs);
    numOutputs = std::max (0, outputs);
    maximumBlockSize = std::max (1, maxBlock);
    maximumResponseLength = std::max (1, maxLength);
    layoutId = nextLayoutId();

    // A front partition as large as the host's block makes a full block one transform each way per
    // frame; one larger than the response would only transform zeros.
    const int hostBlock = expectedBlockSize > 0 ? std::min (expectedBlockSize, maximumBlockSize) : maximumBlockSize;
    const int frontSize = std::min ({ largestFrontSize,
                                      std::max (smallestFrontSize, largestPowerOfTwoAtMost (hostBlock)),
                                      std::max (smallestFrontSize, nextPowerOfTwo (maximumResponseLength)) });
    headLength = frontSize;
    fadeScratch.assign ((size_t) frontSize, 0.0f);
    const auto levelSizes = chooseLevels (frontSize, maximumResponseLength,
                                          expectedPaths > 0 ? expectedPaths : std::max (1, numInputs * numOutputs),
                                          numInputs + numOutputs);

    // The plans for transforms of 2P points are made once and shared by every convolver (executing a
    // plan on other arrays is thread-safe): only the first prepare of a size pays for planning, and every
    // convolver computes the same bits. They last as long as this code is loaded: a host that unloads
    // the plug-in (it has deleted every instance, and with them every convolver) gets their memory back.
    auto transformOf = [] (int P) -> const RealTransform*
    {
        struct Made
        {
            // The mutex is made first, so that it outlives these plans.
            Made() { plannerMutex(); }
            ~Made()
            {
                const std::lock_guard<std::mutex> lock (plannerMutex());
                for (auto& [size, transform] : bySize)
                {
                    fftwf_destroy_plan (transform->forward);
                    fftwf_destroy_plan (transform->inverse);
                }
            }
            std::map<int, std::unique_ptr<RealTransform>> bySize; // guarded by the planner's mutex
        };
        static Made made;
        const std::lock_guard<std::mutex> lock (plannerMutex());
        auto& t = made.bySize[P];
        if (t == nullptr)
        {
            auto next = std::make_unique<RealTransform>();
            next->halfSize = P;
            AlignedFloats in ((size_t) (2 * P)), out ((size_t) (2 * P));
            auto* a = reinterpret_cast<fftwf_complex*> (in.data);
            auto* b = reinterpret_cast<fftwf_complex*> (out.data);
            next->forward = fftwf_plan_dft_1d (P, a, b, FFTW_FORWARD, planFlags);
            next->inverse = fftwf_plan_dft_1d (P, a, b, FFTW_BACKWARD, planFlags);
            if (next->forward == nullptr || next->inverse == nullptr)
                throw std::bad_alloc();
            next->cosines.resize ((size_t) P + 1);
            next->sines.resize ((size_t) P + 1);
            for (int k = 0; k <= P; ++k)
            {
                const double angle = -3.14159265358979323846 * (double) k / (double) P;
                next->cosines[(size_t) k] = (float) std::cos (angle);
                next->sines[(size_t) k] = (float) std::sin (angle);
            }
            t = std::move (next);
        }
        return t.get();
    };

    // The front covers taps [0, end); level L of size P covers [2P, next level's start), so that its
    // work has a whole period of slack (see Level).
    auto makeFront = [this, &transformOf] (int size, int end, bool summing) {
        auto f = std::make_unique<Front>();
        f->size = size;
        f->partitions = (end + size - 1) / size;
        f->ringLength = f->partitions + 1;
        f->stride = roundUpTo16 (size + 1);
        for (int i = 0; i < numInputs; ++i)
            f->spectra.push_back (std::make_unique<AlignedFloats> ((size_t) (f->ringLength * 2 * f->stride)));
        for (auto& set : f->states)
            for (int j = 0; j < numOutputs; ++j)
            {
                auto state = std::make_unique<Front::State>();
                state->tail.resize ((size_t) (2 * f->stride));
                state->spill.resize ((size_t) size);
                state->known.resize ((size_t) size);
                if (summing)
                    state->next.resize ((size_t) (2 * f->stride));
                set.push_back (std::move (state));
            }
        f->transform = transformOf (size);
        return f;
    };
    front = makeFront (frontSize, levelSizes.empty() ? maximumResponseLength : 2 * levelSizes.front(), true);
    if (frontSize > headSize)
        head = makeFront (headSize, frontSize, false);

    bool anyThreaded = false;
    for (size_t l = 0; l < levelSizes.size(); ++l)
    {
        const int size = levelSizes[l], offset = 2 * size;
        const int end = l + 1 < levelSizes.size() ? 2 * levelSizes[l + 1] : maximumResponseLength;

        auto level = std::make_unique<Level>();
        level->index = (int) levels.size();
        level->size = size;
        level->offset = offset;
        level->delayBlocks = 2;
        level->partitions = (end - offset + size - 1) / size;
        level->ringLength = level->partitions + 1;
        level->stride = roundUpTo16 (size + 1);
        level->threaded = useWorkerThread && size >= smallestThreadedSize;
        anyThreaded = anyThreaded || level->threaded;
        for (int i = 0; i < numInputs; ++i)
            level->spectra.push_back (std::make_unique<AlignedFloats> ((size_t) (level->ringLength * 2 * level->stride)));
        for (auto& set : level->outputPeriods)
            for (int j = 0; j < numOutputs; ++j)
                set.push_back (std::make_unique<AlignedFloats> ((size_t) (level->delayBlocks * size)));
        // The most a job holds: its inputs, three filters per output (two, and one catching up), and
        // catching up one more period; and rebuilding every spectrum of the ring; with room to spare, since
        // a swap that finds no room drops steps.
        level->tasks.resize ((size_t) (numInputs * (level->ringLength + 1) + 6 * numOutputs));
        level->rebuilt.resize (level->tasks.size());
        level->transform = transformOf (size);

        levels.push_back (std::move (level));
    }

    const int largest = levels.empty() ? frontSize : levels.back()->size;
    // A level reads its 2P-sample window up to a period after its boundary, and rebuilds the windows of
    // its whole ring; the front reads its frame.
    // (A rebuild may run until the fade starts, up to 3 alignment periods after the swap, see swapFilter.)
    // The whole response's worth of input and a block more, too: a convolver laid out otherwise that
    // takes over from this one (takeOver) rebuilds its spectra from this history.
    int historyNeeded = std::max (2 * frontSize, maximumResponseLength + maximumBlockSize);
    const int align = std::max (frontSize, std::min (fadeAlignment, largest));
    for (const auto& level : levels)
        historyNeeded = std::max (historyNeeded, (level->ringLength + 2) * level->size + 3 * align);
    ringSize = nextPowerOfTwo (historyNeeded);
    for (int i = 0; i < numInputs; ++i)
        history.push_back (std::make_unique<AlignedFloats> ((size_t) (2 * ringSize)));

    auto sizeScratch = [largest] (Scratch& s)
    {
        s.window.resize ((size_t) (2 * largest));
        s.time.resize ((size_t) (2 * largest));
        s.accumulator.resize ((size_t) (2 * roundUpTo16 (largest + 1)));
        s.work.resize ((size_t) (4 * largest));
    };
    audioScratch = std::make_unique<Scratch>();
    sizeScratch (*audioScratch);

    reset();

    if (anyThreaded)
    {
        auto w = std::make_unique<Worker>();
        sizeScratch (w->scratch);
        if (sem_init (&w->wake, 0, 0) != 0)
            throw std::bad_alloc();
        worker = std::move (w);
        worker->thread = std::thread ([this] { workerLoop(); });
        pthread_setname_np (worker->thread.native_handle(), "tavrel-conv");
    }
}

void PartitionedConvolver::reset() noexcept
{
    for (auto& level : levels)
        holdLevelJob (*level);
    for (auto& h : history)
        h->clear();
    for (auto& level : levels)
    {
        for (auto& s : level->spectra)
            s->clear();
        for (auto& set : level->outputPeriods)
            for (auto& o : set)
                o->clear();
        level->newest = 0;
        level->fresh = level->ringLength; // silence, as the history
        level->taskCount = 0;
        level->catchUpPending = false;
        level->stepsFinished.store (0);
    }
    for (auto* fr : { front.get(), head.get() })
    {
        if (fr == nullptr)
            continue;
        for (auto& z : fr->spectra)
            z->clear();
        fr->newest = 0;
        fr->covered = 0;
        fr->timeDomainSpent = 0.0;
    }
    clearFrontStates (0);
    clearFrontStates (1);
    frameChunked = frameWhole = false;
    takeOverSource = nullptr;
    writePosition = 0;
    samplesProcessed = 0;
    // Everything is silent now, so a filter waiting to fade in has nothing to catch up with.
    if (fadePending)
        beginFade();
}

unsigned long long PartitionedConvolver::getPlayingResponsesId() const noexcept
{
    if (takeOverSource != nullptr)
        return takeOverFilter != nullptr ? takeOverFilter->responsesId : 0;
    if (fadePending)
        return incoming != nullptr ? incoming->responsesId : 0;
    return filter != nullptr ? filter->responsesId : 0;
}

PartitionedConvolver::FilterPtr PartitionedConvolver::makeFilter (const std::vector<PathResponse>& paths,
                                                                  unsigned long long responsesId) const
{
    for (const auto& p : paths)
        if (p.input < 0 || p.input >= numInputs || p.output < 0 || p.output >= numOutputs
            || (int) p.response.size() > maximumResponseLength)
            return nullptr;

    FilterPtr result (new Filter());
    result->layoutId = layoutId;
    result->responsesId = responsesId;
    result->pathsToOutput.resize ((size_t) numOutputs);
    result->frontActive.assign ((size_t) numOutputs, 0);
    result->levelActive.assign (levels.size(), std::vector<char> ((size_t) numOutputs, 0));

    for (const auto& source : paths)
    {
        Filter::Path path;
        path.input = source.input;
        path.output = source.output;
        const int length = (int) source.response.size();
        const float* h = source.response.data();

        // Uniform partitions of a front over the taps [0, end).
        auto partition = [h] (const Front& fr, int end, Filter::Uniform& part) {
            const int F = fr.size;
            part.taps.assign (h, h + std::min (end, F));
            part.partitions = std::min (fr.partitions, (end + F - 1) / F);
            part.spectra = std::make_unique<AlignedFloats> ((size_t) (std::max (1, part.partitions) * 2 * fr.stride));
            AlignedFloats segment ((size_t) (2 * F)), work ((size_t) (4 * F));
            const float scale = 1.0f / (float) (2 * F); // the inverse transform is unnormalised
            for (int m = 0; m < part.partitions; ++m)
            {
                segment.clear();
                const int n = std::min (F, end - m * F);
                for (int k = 0; k < n; ++k)
                    segment.data[k] = h[m * F + k] * scale;
                float* re = part.spectra->data + m * 2 * fr.stride;
                forwardSplit (*fr.transform, segment.data, work.data, re, re + fr.stride);
            }
        };
        partition (*front, length, path.front);
        if (head != nullptr)
            partition (*head, std::min (length, front->size), path.head);
        if (path.front.partitions > 0)
            result->frontActive[(size_t) path.output] = 1;

        for (size_t l = 0; l < levels.size(); ++l)
        {
            const auto& level = *levels[l];
            const int P = level.size;
            const int count = length > level.offset
                                  ? std::min (level.partitions, (length - level.offset + P - 1) / P) : 0;
            path.partitions.push_back (count);
            path.spectra.push_back (std::make_unique<AlignedFloats> ((size_t) (std::max (1, count) * 2 * level.stride)));

            AlignedFloats segment ((size_t) (2 * P)), work ((size_t) (4 * P));
            const float scale = 1.0f / (float) (2 * P); // the inverse transform is unnormalised
            for (int m = 0; m < count; ++m)
            {
                segment.clear();
                const int start = level.offset + m * P;
                const int n = std::min (P, length - start);
                for (int k = 0; k < n; ++k)
                    segment.data[k] = h[start + k] * scale;
                float* re = path.spectra.back()->data + m * 2 * level.stride;
                forwardSplit (*level.transform, segment.data, work.data, re, re + level.stride);
            }
            if (count > 0)
                result->levelActive[l][(size_t) path.output] = 1;
        }

        result->pathsToOutput[(size_t) path.output].push_back ((int) result->paths.size());
        result->paths.push_back (std::move (path));
    }
    return result;
}

bool PartitionedConvolver::load (const std::vector<PathResponse>& paths)
{
    auto next = makeFilter (paths);
    if (next == nullptr)
        return false;
    swapFilter (std::move (next));
    return true;
}

void PartitionedConvolver::process (const float* const* inputs, float* const* outputs, int n) noexcept
{
    n = std::min (std::max (0, n), maximumBlockSize);
    if (front == nullptr)
    {
        for (int j = 0; j < numOutputs; ++j)
            std::fill (outputs[j], outputs[j] + n, 0.0f);
        return;
    }
    if (takeOverSource != nullptr)
    {
        continueTakeOver (inputs, outputs, n);
        return;
    }
    const int F = front->size;
    int done = 0;
    while (done < n)
    {
        const int position = (int) (samplesProcessed % F);
        if (position == 0)
            beginFrame (n - done < F);

        // Chunks never cross a frame boundary of the front, hence any level's boundary; in a frame that
        // comes in chunks, one that leaves the frame unfinished does not cross a sub-frame of the head.
        int chunk = std::min (n - done, F - position);
        if (frameChunked && position + chunk < F)
            chunk = std::min (chunk, headSize - position % headSize);

        writeInput (inputs, done, chunk);
        renderChunk (outputs, done, chunk);
        samplesProcessed += chunk;
        done += chunk;
        if (frameChunked)
            spreadTails (position + chunk);

        if (samplesProcessed % F == 0)
        {
            front->newest = (front->newest + 1) % front->ringLength;
            front->covered = 0;
            front->timeDomainSpent = 0.0;
            for (auto& level : levels)
                advanceLevel (*level);
            if (fadePending && samplesProcessed >= fadeStart)
                beginFade();
        }
    }
}

void PartitionedConvolver::writeInput (const float* const* inputs, int offset, int n) noexcept
{
    const int mask = ringSize - 1;
    for (int i = 0; i < numInputs; ++i)
    {
        float* ring = history[(size_t) i]->data;
        const float* in = inputs[i] + offset;
        // In runs up to the ring's end, each into both copies.
        for (int done = 0; done < n;)
        {
            const int p = (writePosition + done) & mask;
            const int run = std::min (n - done, ringSize - p);
            std::copy (in + done, in + done + run, ring + p);
            std::copy (in + done, in + done + run, ring + p + ringSize);
            done += run;
        }
    }
    writePosition = (writePosition + n) & mask;
}
