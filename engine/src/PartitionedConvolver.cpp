// The partitioned convolver: its layout, the block loop, the front, the levels and their worker, and the
// fades and take-overs.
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

bool PartitionedConvolver::Level::isUsedBy (const Filter* f) const noexcept
{
    if (f == nullptr)
        return false;
    for (const char active : f->levelActive[(size_t) index])
        if (active)
            return true;
    return false;
}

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

int PartitionedConvolver::getSamplesUntilFade() const noexcept
{
    return fadePending ? (int) (fadeStart - samplesProcessed) : 0;
}

void PartitionedConvolver::stopWorker() noexcept
{
    if (worker == nullptr)
        return;
    worker->stop.store (true);
    sem_post (&worker->wake);
    worker->thread.join();
    sem_destroy (&worker->wake);
    worker.reset();
}

void PartitionedConvolver::prepare (int inputs, int outputs, int maxBlock, int maxLength, bool useWorkerThread,
                                    int expectedPaths)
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
    const int frontSize = std::min ({ largestFrontSize,
                                      std::max (smallestFrontSize, largestPowerOfTwoAtMost (maximumBlockSize)),
                                      std::max (smallestFrontSize, nextPowerOfTwo (maximumResponseLength)) });
    headLength = frontSize;
    fadeScratch.assign ((size_t) frontSize, 0.0f);
    const auto levelSizes = chooseLevels (frontSize, maximumResponseLength,
                                          expectedPaths > 0 ? expectedPaths : std::max (1, numInputs * numOutputs),
                                          numInputs + numOutputs);

    // The plans for transforms of 2P points are made once per process and shared by every convolver
    // (executing a plan on other arrays is thread-safe): only the first prepare of a size pays for
    // planning, and every convolver computes the same bits. They are kept for the process's life.
    auto transformOf = [] (int P) -> const RealTransform*
    {
        // Guarded by the planner's mutex; never destroyed, so that the plans stay reachable to the end.
        static auto* made = new std::map<int, std::unique_ptr<RealTransform>>();
        const std::lock_guard<std::mutex> lock (plannerMutex());
        auto& t = (*made)[P];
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

void PartitionedConvolver::workerLoop() noexcept
{
    auto& w = *worker;
    for (;;)
    {
        while (sem_wait (&w.wake) != 0)
        {
        }
        if (w.stop.load (std::memory_order_acquire))
            return;
        setDenormalMode (w.denormals.load (std::memory_order_relaxed));

        for (auto& levelPtr : levels)
        {
            auto& level = *levelPtr;
            if (! level.threaded)
                continue;
            for (;;)
            {
                if (workerStepHook)
                    workerStepHook (level.index, (int) (level.claim.load (std::memory_order_relaxed) & 0xffffffffu));
                const uint64_t word = level.claim.fetch_add (1, std::memory_order_acq_rel);
                const int step = (int) (word & 0xffffffffu);
                if (step >= (int) (word >> 32))
                    break;
                runStep (level, step, w.scratch);
            }
        }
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

PartitionedConvolver::FilterPtr PartitionedConvolver::makeFilter (const std::vector<PathResponse>& paths) const
{
    for (const auto& p : paths)
        if (p.input < 0 || p.input >= numInputs || p.output < 0 || p.output >= numOutputs
            || (int) p.response.size() > maximumResponseLength)
            return nullptr;

    FilterPtr result (new Filter());
    result->layoutId = layoutId;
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

PartitionedConvolver::FilterPtr PartitionedConvolver::swapFilter (FilterPtr next, int fade) noexcept
{
    if ((next != nullptr && next->layoutId != layoutId) || isFading())
        return next; // built for another layout, or a fade in progress: handed back untaken
    if (fade <= 0)
    {
        // Nothing may still read the filter handed back. The levels' periods computed for it are not
        // the new filter's: its levels start again from silence (an abrupt change anyway).
        for (auto& level : levels)
        {
            finishLevelJob (*level);
            for (auto& o : level->outputPeriods[liveSet])
                o->clear();
            if (level->isUsedBy (next.get()))
                rebuildSpectra (*level);
        }
        clearFrontStates (liveSet);
        std::swap (filter, next);
        return next;
    }
    if (outgoing != nullptr)
        return next; // the last fade's filter has not been taken yet

    incoming = std::move (next);
    fadePending = true;
    pendingFadeLength = fade;
    // The front computes the incoming filter from the next frame on: its first frame's spill lacks the
    // tail of the frame before, its output is right from the frame after (when frames come in chunks,
    // one frame later: its tails are summed over a whole frame first).
    clearFrontStates (1 - liveSet);

    const long long now = samplesProcessed;
    // Jobs begun after now compute the incoming filter too (startLevelJob). The fade starts at a boundary
    // two to three periods of the alignment level ahead (at least two front frames), so that the front
    // and every level up to it have computed all they play from then on in such jobs; a larger level's
    // job begun before now gets the incoming filter's share of its period added, and, if its playing
    // period is still heard after the fade starts, that period's too (catch-up steps, due at the fade's
    // start, after the rebuild of spectra the level skipped while unused). The worker does them, or the
    // audio thread in small steps, like any job.
    if (front == nullptr)
    {
        fadeStart = now; // not prepared: nothing to catch up
        beginFade();
        return nullptr;
    }
    const long long align = levels.empty() ? front->size
                                           : std::max (front->size, std::min (fadeAlignment, levels.back()->size));
    fadeStart = (now + 2 * align + align - 1) / align * align;
    if (frameChunked)
    {
        const long long F = front->size;
        fadeStart = std::max (fadeStart, ((now / F + 3) * F + align - 1) / align * align);
    }
    const long long fadeEnd = fadeStart + fade;

    for (auto& levelPtr : levels)
    {
        auto& level = *levelPtr;
        if (level.taskCount == 0 && ! level.takenOver)
            continue; // none begun yet (the periods before the level's first boundary are silent for
                      // every filter)
        level.takenOver = false;
        const long long P = level.size;
        const long long playing = now / P;
        const bool needPlaying = fadeStart < (playing + 1) * P;
        const bool needJob = fadeStart < (playing + 2) * P;
        const bool keepOld = level.jobPeriod * P < fadeEnd;

        const int claimed = holdLevelJob (level);
        // What is left of the job becomes the whole job: the steps taken are finished (held above), so
        // the list starts again at 0, and a job that several swaps change never outgrows it.
        auto& left = level.rebuilt;
        const int capacity = (int) left.size();
        int count = 0;
        const int R = level.ringLength;
        if (level.isUsedBy (incoming.get()))
        {
            // Spectra not transformed while no filter used the level, from the oldest the ring holds.
            for (int k = R - 1; k >= level.fresh; --k)
                for (int i = 0; i < numInputs && count < capacity; ++i)
                    left[count++] = { true, i, nullptr, 0, (level.newest - k + R) % R, 0, true,
                                      (level.windowStart - k * level.size) & (ringSize - 1) };
            level.fresh = R;
        }
        level.rebuildSteps = count;
        level.rebuildsFinished.store (0, std::memory_order_relaxed);
        if (needPlaying && incoming != nullptr)
            for (int j = 0; j < numOutputs && count < capacity; ++j)
                left[count++] = { false, j, incoming.get(), 1 - liveSet, (level.newest - 1 + R) % R,
                                  level.dueSlot (playing) * level.size, true };
        const int catchUps = count;
        for (int t = claimed; t < level.taskCount && count < capacity; ++t)
        {
            const auto& task = level.tasks[(size_t) t];
            if (task.input || task.filter != filter.get() || keepOld)
                left[count++] = task;
        }
        if (needJob && incoming != nullptr)
            for (int j = 0; j < numOutputs && count < capacity; ++j)
                left[count++] = { false, j, incoming.get(), 1 - liveSet, level.newest,
                                  level.dueSlot (level.jobPeriod) * level.size, false };

        std::copy (left.begin(), left.begin() + count, level.tasks.begin());
        level.taskCount = count;
        level.stepsFinished.store (0, std::memory_order_relaxed);
        level.catchUpSteps = catchUps;
        level.catchUpEnd = catchUps;
        level.catchUpPending = catchUps > 0;
        level.catchUpFinished.store (0, std::memory_order_relaxed);
        level.claim.store (Level::pack (level.taskCount, 0), std::memory_order_release);
    }
    if (worker != nullptr)
    {
        worker->denormals.store (denormalMode(), std::memory_order_relaxed);
        sem_post (&worker->wake);
    }
    return nullptr;
}

PartitionedConvolver::FilterPtr PartitionedConvolver::takeFadedOut() noexcept
{
    if (isFading())
        return nullptr;
    return std::move (outgoing);
}

void PartitionedConvolver::beginFade() noexcept
{
    // The incoming filter's periods are all in place once the catch-up steps are done.
    for (auto& levelPtr : levels)
    {
        auto& level = *levelPtr;
        if (! level.catchUpPending)
            continue;
        claimSteps (level, level.catchUpEnd);
        while (level.catchUpFinished.load (std::memory_order_acquire) < level.catchUpSteps)
            cpuPause();
        level.catchUpPending = false;
    }
    outgoing = std::move (filter);
    filter = std::move (incoming);
    liveSet = 1 - liveSet;
    fadeLength = pendingFadeLength;
    fadePosition = 0;
    fadePending = false;
}

bool PartitionedConvolver::load (const std::vector<PathResponse>& paths)
{
    auto next = makeFilter (paths);
    if (next == nullptr)
        return false;
    swapFilter (std::move (next));
    return true;
}

void PartitionedConvolver::advanceLevel (Level& level) noexcept
{
    const int phase = (int) (samplesProcessed % level.size);
    if (phase == 0)
    {
        startLevelJob (level);
        return;
    }

    // Spread over the front's frame boundaries of the period, done by its last one: the boundary at which
    // the result is due only starts the next job. With the worker, the audio thread keeps a frame behind
    // that pace and takes only what the worker has not reached (none, when it keeps up), so that a late
    // worker never leaves the whole job to the boundary where it is due.
    const int subBoundaries = level.size / front->size - 1;
    const int passed = phase / front->size;
    if (level.threaded)
        claimSteps (level, level.taskCount * (passed - 1) / subBoundaries);
    else
        claimSteps (level, (level.taskCount * passed + subBoundaries - 1) / subBoundaries);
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

void PartitionedConvolver::takeOver (const PartitionedConvolver& previous, FilterPtr next, int fade) noexcept
{
    if (front == nullptr || previous.front == nullptr || previous.numInputs != numInputs || next == nullptr
        || next->layoutId != layoutId)
        return;
    // From the previous convolver's count of samples on, so that both see the same boundaries of time.
    samplesProcessed = previous.samplesProcessed;
    writePosition = (int) (samplesProcessed & (ringSize - 1));
    takeOverSource = &previous;
    takeOverStart = samplesProcessed;
    // The previous one overwrites its oldest samples as it goes on: a block's worth is left out, and every
    // block copies more than it overwrites.
    takeOverCount = std::max (0, std::min (ringSize, previous.ringSize - previous.maximumBlockSize));
    takeOverCount = std::min (takeOverCount, samplesProcessed);
    takeOverCopied = 0;
    takeOverFilter = std::move (next);
    takeOverFadeLength = fade;
}

void PartitionedConvolver::continueTakeOver (const float* const* inputs, float* const* outputs, int n) noexcept
{
    // Oldest first, what the previous convolver overwrote with this block and a piece more.
    constexpr long long piece = 8192;
    const long long from = takeOverStart - takeOverCount + takeOverCopied;
    const long long count = std::min (takeOverCount - takeOverCopied, (long long) n + piece);
    const int sourceMask = takeOverSource->ringSize - 1, mask = ringSize - 1;
    for (int i = 0; i < numInputs; ++i)
    {
        const float* source = takeOverSource->history[(size_t) i]->data + (from & sourceMask);
        float* ring = history[(size_t) i]->data;
        for (long long done = 0; done < count;)
        {
            const int p = (int) ((from + done) & mask);
            const int run = (int) std::min (count - done, (long long) (ringSize - p));
            std::copy (source + done, source + done + run, ring + p);
            std::copy (source + done, source + done + run, ring + p + ringSize);
            done += run;
        }
    }
    takeOverCopied += count;

    writeInput (inputs, 0, n);
    samplesProcessed += n;
    for (int j = 0; j < numOutputs; ++j)
        std::fill (outputs[j], outputs[j] + n, 0.0f);
    if (takeOverCopied >= takeOverCount)
        finishTakeOver();
}

void PartitionedConvolver::finishTakeOver() noexcept
{
    // The front's spectra of the frames before the one in progress, from the history.
    const long long now = samplesProcessed;
    const int F = front->size;
    const int R = front->ringLength;
    float* window = audioScratch->window.data;
    front->newest = 0;
    front->covered = 0;
    front->timeDomainSpent = 0.0;
    for (int m = 1; m < R; ++m)
    {
        const long long frameStart = (now / F - m) * F;
        for (int i = 0; i < numInputs; ++i)
        {
            float* re = front->spectra[(size_t) i]->data + ((R - m) % R) * 2 * front->stride;
            if (frameStart < 0)
            {
                std::fill (re, re + 2 * front->stride, 0.0f);
                continue;
            }
            const float* x = history[(size_t) i]->data + (frameStart & (ringSize - 1));
            std::copy (x, x + F, window);
            std::fill (window + F, window + 2 * F, 0.0f);
            forwardSplit (*front->transform, window, audioScratch->work.data, re, re + front->stride);
        }
    }

    // Every level as in the middle of its period: the job begun at the period's start serves the period
    // after, from spectra that are all rebuilt before the fade (see swapFilter).
    for (auto& levelPtr : levels)
    {
        auto& level = *levelPtr;
        const long long boundary = now / level.size * level.size;
        level.newest = 0;
        level.windowStart = (int) ((boundary - 2 * level.size) & (ringSize - 1));
        level.jobPeriod = boundary / level.size + level.delayBlocks - 1;
        level.fresh = 0;
        level.takenOver = true;
    }

    takeOverSource = nullptr;
    frameChunked = true; // the front's frame in progress may come in chunks: the later fade start
    swapFilter (std::move (takeOverFilter), takeOverFadeLength);
    frameChunked = false;
}

float PartitionedConvolver::getFadeInWeight (int s) const noexcept
{
    if (takeOverSource != nullptr)
        return 0.0f;
    if (fadePending)
    {
        const long long k = samplesProcessed + s - fadeStart;
        return k < 0 ? 0.0f : std::min (1.0f, (float) (k + 1) / (float) std::max (1, pendingFadeLength));
    }
    if (fadePosition < fadeLength)
        return std::min (1.0f, (float) (fadePosition + s + 1) / (float) fadeLength);
    return 1.0f;
}

void PartitionedConvolver::clearFrontStates (int set) noexcept
{
    for (auto* fr : { front.get(), head.get() })
        if (fr != nullptr)
        {
            for (auto& state : fr->states[set])
                state->clear();
            fr->spread[set].valid = false;
        }
}

const PartitionedConvolver::Filter* PartitionedConvolver::filterOfSet (int set) const noexcept
{
    if (set == liveSet)
        return filter.get();
    if (fadePending)
        return incoming.get();
    if (fadePosition < fadeLength)
        return outgoing.get();
    return nullptr;
}

bool PartitionedConvolver::transformIsCheaper (Front& fr, int position, int n) noexcept
{
    // Rough costs per path in multiply-adds: the frame's samples since it was last transformed through
    // the first taps in the time domain, against a transform in and one out (a real transform of 2F
    // points counted as F log2(2F) / 2) and one spectrum product. Transforming pays once the time-domain
    // work since the last transform would exceed it (a transform also covers the rest of the frame
    // for the samples so far).
    const double F = (double) fr.size;
    const double transform = 2.0 * 0.5 * F * std::log2 (2.0 * F) + 2.0 * F;
    const double timeDomain = (double) n * ((double) (position - fr.covered) + 0.5 * (double) n);
    if (fr.timeDomainSpent + timeDomain > transform)
    {
        fr.timeDomainSpent = 0.0;
        fr.covered = position + n;
        return true;
    }
    fr.timeDomainSpent += timeDomain;
    return false;
}

void PartitionedConvolver::transformFrame (Front& fr, int samples) noexcept
{
    // The frame's samples so far, padded with zeros (also those of the frame still to come).
    const int F = fr.size;
    const int start = (writePosition - samples) & (ringSize - 1);
    float* window = audioScratch->window.data;
    for (int i = 0; i < numInputs; ++i)
    {
        const float* x = history[(size_t) i]->data + start;
        std::copy (x, x + samples, window);
        std::fill (window + samples, window + 2 * F, 0.0f);
        float* re = fr.spectra[(size_t) i]->data + fr.newest * 2 * fr.stride;
        forwardSplit (*fr.transform, window, audioScratch->work.data, re, re + fr.stride);
    }
}

void PartitionedConvolver::renderFront (Front& fr, const Filter* f, int set, int j, float* __restrict y, int position,
                                        int n, bool transformed) const noexcept
{
    if (f == nullptr || ! f->frontActive[(size_t) j])
        return; // its state is silence
    const bool ofHead = &fr == head.get();
    const int F = fr.size;
    const int stride = fr.stride;
    auto& state = *fr.states[set][(size_t) j];
    float* __restrict acc = audioScratch->accumulator.data;
    float* __restrict time = audioScratch->time.data;

    if (transformed)
    {
        // A frame that came whole sums its tail here, with its own product, in one pass.
        const bool withTails = ! ofHead && frameWhole;
        if (withTails)
            std::fill (acc, acc + 2 * stride, 0.0f);
        else
            std::copy (state.tail.data, state.tail.data + 2 * stride, acc);
        const int R = fr.ringLength;
        for (const int index : f->pathsToOutput[(size_t) j])
        {
            const auto& path = f->paths[(size_t) index];
            const auto& part = ofHead ? path.head : path.front;
            const int last = withTails ? part.partitions : std::min (1, part.partitions);
            for (int m = 0; m < last; ++m)
            {
                const float* z = fr.spectra[(size_t) path.input]->data + ((fr.newest - m + R) % R) * 2 * stride;
                const float* h = part.spectra->data + m * 2 * stride;
                multiplyAccumulate (acc, acc + stride, h, h + stride, z, z + stride, stride);
            }
        }
        inverseSplit (*fr.transform, acc, acc + stride, audioScratch->work.data, time);
        if (y != nullptr)
            for (int s = 0; s < n; ++s)
                y[s] += time[position + s] + state.spill.data[position + s];
        const int end = position + n;
        if (end == F)
        {
            std::copy (time + F, time + 2 * F, state.spill.data);
        }
        else
        {
            // What the frame's samples so far give the rest of the frame, for chunks in the time domain.
            for (int s = end; s < F; ++s)
                state.known.data[s] = time[s] + state.spill.data[s];
            state.knownFrame = samplesProcessed / F;
            state.covered = end;
        }
        return;
    }

    addKnown (fr, set, j, y, position, n);

    // The frame's samples from `covered` on through the first taps: y[s] += h[k] x[position + s - k]
    // for position + s - k >= covered.
    const int covered = state.covered;
    const int frameStart = (writePosition - position - n) & (ringSize - 1);
    for (const int index : f->pathsToOutput[(size_t) j])
    {
        const auto& path = f->paths[(size_t) index];
        const auto& part = ofHead ? path.head : path.front;
        const float* x = history[(size_t) path.input]->data + frameStart;
        const float* h = part.taps.data();
        const int taps = std::min ((int) part.taps.size(), position + n - covered);
        for (int k = 0; k < taps; ++k)
        {
            const float g = h[k];
            const float* __restrict xk = x + position - k;
            for (int s = std::max (0, k + covered - position); s < n; ++s)
                y[s] += g * xk[s];
        }
    }
}

void PartitionedConvolver::addKnown (Front& fr, int set, int j, float* __restrict y, int position, int n) const noexcept
{
    // The first half of IFFT(T) plus spill: what the frames before give this one, once per frame.
    auto& state = *fr.states[set][(size_t) j];
    const int F = fr.size;
    const long long frame = samplesProcessed / F;
    if (state.knownFrame != frame)
    {
        float* __restrict acc = audioScratch->accumulator.data;
        float* __restrict time = audioScratch->time.data;
        std::copy (state.tail.data, state.tail.data + 2 * fr.stride, acc);
        inverseSplit (*fr.transform, acc, acc + fr.stride, audioScratch->work.data, time);
        for (int s = 0; s < F; ++s)
            state.known.data[s] = time[s] + state.spill.data[s];
        state.knownFrame = frame;
        state.covered = 0;
    }
    for (int s = 0; s < n; ++s)
        y[s] += state.known.data[position + s];
}

void PartitionedConvolver::computeTails (Front& fr, const Filter& f, int set, int upToPartition) noexcept
{
    // T for the frame that starts now: the products of the frames before with partitions 1 and up.
    const bool ofHead = &fr == head.get();
    const int stride = fr.stride;
    const int R = fr.ringLength;
    for (int j = 0; j < numOutputs; ++j)
    {
        if (! f.frontActive[(size_t) j])
            continue;
        auto& state = *fr.states[set][(size_t) j];
        float* tail = state.tail.data;
        std::fill (tail, tail + 2 * stride, 0.0f);
        for (const int index : f.pathsToOutput[(size_t) j])
        {
            const auto& path = f.paths[(size_t) index];
            const auto& part = ofHead ? path.head : path.front;
            const int last = std::min (part.partitions - 1, upToPartition);
            for (int m = 1; m <= last; ++m)
            {
                const int slot = (fr.newest - m + R) % R;
                const float* z = fr.spectra[(size_t) path.input]->data + slot * 2 * stride;
                const float* h = part.spectra->data + m * 2 * stride;
                multiplyAccumulate (tail, tail + stride, h, h + stride, z, z + stride, stride);
            }
        }
        state.knownFrame = -1;
    }
}

void PartitionedConvolver::beginFrame (bool chunked) noexcept
{
    frameChunked = chunked && head != nullptr;
    frameWhole = ! chunked;
    for (int set = 0; set < 2; ++set)
    {
        auto& spread = front->spread[set];
        const Filter* f = filterOfSet (set);
        if (f == nullptr)
        {
            spread.valid = false;
            continue;
        }
        if (spread.valid)
        {
            finishTails (*f, set);
        }
        else if (frameChunked && fadePending && set != liveSet
                 && fadeStart >= samplesProcessed + 2 * (long long) front->size)
        {
            // A filter waiting to fade in that came during a frame in chunks: its tails are summed from this
            // frame on, in steps, and it is right from the frame after next, before its fade starts.
            for (auto& state : front->states[set])
                state->clear();
        }
        else if (! frameWhole)
        {
            computeTails (*front, *f, set, front->partitions);
        }
        // (A frame that comes whole sums its tails when it completes, see renderFront.)
        for (auto& state : front->states[set])
            state->knownFrame = -1;

        spread.valid = frameChunked;
        if (! frameChunked)
            continue;
        // The tails of the next frame, partitions 2 and up, in steps over this frame.
        spread.output = spread.path = 0;
        spread.m = 2;
        spread.done = spread.total = 0;
        for (int j = 0; j < numOutputs; ++j)
        {
            front->states[set][(size_t) j]->next.clear();
            for (const int index : f->pathsToOutput[(size_t) j])
                spread.total += std::max (0, f->paths[(size_t) index].front.partitions - 2);
        }
    }
}

void PartitionedConvolver::spreadTails (int position) noexcept
{
    const int stride = front->stride;
    const int R = front->ringLength;
    for (int set = 0; set < 2; ++set)
    {
        auto& spread = front->spread[set];
        if (! spread.valid)
            continue;
        const Filter* f = filterOfSet (set);
        if (f == nullptr)
        {
            spread.valid = false;
            continue;
        }
        const long long target = spread.total * position / front->size;
        while (spread.done < target && spread.output < numOutputs)
        {
            const auto& paths = f->pathsToOutput[(size_t) spread.output];
            if (spread.path >= (int) paths.size())
            {
                ++spread.output;
                spread.path = 0;
                spread.m = 2;
                continue;
            }
            const auto& path = f->paths[(size_t) paths[(size_t) spread.path]];
            if (spread.m >= path.front.partitions)
            {
                ++spread.path;
                spread.m = 2;
                continue;
            }
            // Frame q + 1 - m of the next frame's tail (q: this frame, complete frames only).
            auto& next = front->states[set][(size_t) spread.output]->next;
            const int slot = (front->newest + 1 - spread.m + R) % R;
            const float* z = front->spectra[(size_t) path.input]->data + slot * 2 * stride;
            const float* h = path.front.spectra->data + spread.m * 2 * stride;
            multiplyAccumulate (next.data, next.data + stride, h, h + stride, z, z + stride, stride);
            ++spread.m;
            ++spread.done;
        }
    }
}

void PartitionedConvolver::finishTails (const Filter& f, int set) noexcept
{
    // What the steps left of partitions 2 and up, and partition 1 of the frame just completed.
    spreadTails (front->size);
    const int stride = front->stride;
    const int R = front->ringLength;
    const int slot = (front->newest - 1 + R) % R;
    for (int j = 0; j < numOutputs; ++j)
    {
        auto& state = *front->states[set][(size_t) j];
        for (const int index : f.pathsToOutput[(size_t) j])
        {
            const auto& path = f.paths[(size_t) index];
            if (path.front.partitions < 2)
                continue;
            const float* z = front->spectra[(size_t) path.input]->data + slot * 2 * stride;
            const float* h = path.front.spectra->data + 2 * stride;
            multiplyAccumulate (state.next.data, state.next.data + stride, h, h + stride, z, z + stride, stride);
        }
        std::swap (state.tail.data, state.next.data);
    }
    front->spread[set].valid = false;
}

void PartitionedConvolver::beginHeadFrame (int subframe) noexcept
{
    // The head's frames are the front frame's sub-frames: only those of this frame count.
    head->newest = subframe;
    head->covered = 0;
    head->timeDomainSpent = 0.0;
    for (int set = 0; set < 2; ++set)
    {
        const Filter* f = filterOfSet (set);
        if (f == nullptr || (fadePending && set != liveSet))
            continue; // a filter waiting to fade in is not heard: nothing of it within this frame is
        if (subframe == 0)
            for (auto& state : head->states[set])
                state->clear();
        computeTails (*head, *f, set, subframe);
    }
}

void PartitionedConvolver::renderChunk (float* const* outputs, int offset, int n) noexcept
{
    const int position = (int) (samplesProcessed % front->size);
    const bool completes = position + n == front->size;
    const bool fading = fadePosition < fadeLength;

    // A chunk that leaves a frame in chunks unfinished: what the frames before give it, and the head for
    // the frame's samples so far (the chunk never crosses a sub-frame).
    const bool inChunks = frameChunked && ! completes;
    int headPosition = 0;
    bool transformed = completes;
    if (inChunks)
    {
        headPosition = position % head->size;
        if (headPosition == 0)
            beginHeadFrame (position / head->size);
        transformed = headPosition + n == head->size || transformIsCheaper (*head, headPosition, n);
        if (transformed)
            transformFrame (*head, headPosition + n);
    }
    else
    {
        if (! completes && head == nullptr)
            transformed = transformIsCheaper (*front, position, n);
        if (transformed)
            transformFrame (*front, position + n);
    }

    auto renderSet = [&] (const Filter* f, int set, int j, float* y) {
        if (inChunks)
        {
            if (f != nullptr && f->frontActive[(size_t) j])
                addKnown (*front, set, j, y, position, n);
            renderFront (*head, f, set, j, y, headPosition, n, transformed);
        }
        else
        {
            renderFront (*front, f, set, j, y, position, n, transformed);
        }
        if (f != nullptr)
            renderFilter (*f, j, set, y, n);
    };

    for (int j = 0; j < numOutputs; ++j)
    {
        float* __restrict y = outputs[j] + offset;
        std::fill (y, y + n, 0.0f);
        renderSet (filter.get(), liveSet, j, y);
        if (! fading)
        {
            // The filter waiting to fade in is not heard yet, but its frames go on.
            if (fadePending && completes)
                renderFront (*front, incoming.get(), 1 - liveSet, j, nullptr, position, n, true);
            continue;
        }

        float* __restrict old = fadeScratch.data();
        std::fill (old, old + n, 0.0f);
        renderSet (outgoing.get(), 1 - liveSet, j, old);
        const float scale = 1.0f / (float) fadeLength;
        for (int s = 0; s < n && fadePosition + s < fadeLength; ++s)
        {
            const float g = (float) (fadePosition + s + 1) * scale;
            y[s] = (1.0f - g) * old[s] + g * y[s];
        }
    }
    if (fading)
        fadePosition = std::min (fadeLength, fadePosition + n);
}

void PartitionedConvolver::renderFilter (const Filter& f, int j, int set, float* __restrict y, int n) const noexcept
{
    for (size_t l = 0; l < levels.size(); ++l)
    {
        if (! f.levelActive[l][(size_t) j])
            continue;
        const auto& level = *levels[l];
        const long long period = samplesProcessed / level.size;
        const float* __restrict part = level.outputPeriods[set][(size_t) j]->data
                                       + level.dueSlot (period) * level.size
                                       + (int) (samplesProcessed % level.size);
        for (int s = 0; s < n; ++s)
            y[s] += part[s];
    }
}

void PartitionedConvolver::startLevelJob (Level& level) noexcept
{
    finishLevelJob (level); // whatever is left of the last period's job
    level.catchUpPending = false;
    level.newest = (level.newest + 1) % level.ringLength;
    level.windowStart = (writePosition - 2 * level.size) & (ringSize - 1);
    level.jobPeriod = samplesProcessed / level.size + level.delayBlocks - 1;

    // The filters this period is heard through: the playing one, and the one fading in or out while
    // the period overlaps the fade (a job never holds the filter fading out past the fade's end, so
    // takeFadedOut can hand it back with no job left reading it).
    const long long periodStart = level.jobPeriod * level.size;
    const Filter* first = filter.get();
    const Filter* second = nullptr;
    if (fadePending)
    {
        if (periodStart >= fadeStart + pendingFadeLength)
            first = nullptr;
        second = incoming.get();
    }
    else if (fadePosition < fadeLength && periodStart < samplesProcessed + (fadeLength - fadePosition))
        second = outgoing.get();

    const int slot = level.dueSlot (level.jobPeriod) * level.size;
    int count = 0;
    const bool used = level.isUsedBy (filter.get()) || level.isUsedBy (incoming.get())
                      || level.isUsedBy (outgoing.get());
    if (used)
        for (int i = 0; i < numInputs; ++i)
            level.tasks[(size_t) count++] = { true, i, nullptr, 0, level.newest, 0, false, level.windowStart };
    level.fresh = used ? std::min (level.ringLength, level.fresh + 1) : 0;
    level.inputSteps = count;
    level.rebuildSteps = 0;
    level.rebuildsFinished.store (0, std::memory_order_relaxed);
    // The playing filter's steps run even when it is null (silence), so that its periods are zeros.
    if (first != nullptr || ! fadePending)
        for (int j = 0; j < numOutputs; ++j)
            level.tasks[(size_t) count++] = { false, j, first, liveSet, level.newest, slot, false };
    if (second != nullptr)
        for (int j = 0; j < numOutputs; ++j)
            level.tasks[(size_t) count++] = { false, j, second, 1 - liveSet, level.newest, slot, false };

    level.taskCount = count;
    level.catchUpSteps = 0;
    level.catchUpEnd = 0;
    level.stepsFinished.store (0, std::memory_order_relaxed);
    level.inputsFinished.store (0, std::memory_order_relaxed);
    if (level.threaded)
        worker->denormals.store (denormalMode(), std::memory_order_relaxed);
    level.claim.store (Level::pack (count, 0), std::memory_order_release);
    if (level.threaded)
        sem_post (&worker->wake);
}

void PartitionedConvolver::rebuildSpectra (Level& level) noexcept
{
    const int P = level.size;
    const int R = level.ringLength;
    auto& scratch = *audioScratch;
    for (int k = level.fresh; k < R; ++k)
        for (int i = 0; i < numInputs; ++i)
        {
            const float* ring = history[(size_t) i]->data + ((level.windowStart - k * P) & (ringSize - 1));
            std::copy (ring, ring + 2 * P, scratch.window.data);
            float* re = level.spectra[(size_t) i]->data + ((level.newest - k + R) % R) * 2 * level.stride;
            forwardSplit (*level.transform, scratch.window.data, scratch.work.data, re, re + level.stride);
        }
    level.fresh = R;
}

void PartitionedConvolver::claimSteps (Level& level, int upTo) noexcept
{
    upTo = std::min (upTo, level.taskCount);
    while ((int) (level.claim.load (std::memory_order_relaxed) & 0xffffffffu) < upTo)
    {
        const uint64_t word = level.claim.fetch_add (1, std::memory_order_acq_rel);
        const int step = (int) (word & 0xffffffffu);
        if (step >= (int) (word >> 32))
            break;
        runStep (level, step, *audioScratch);
    }
}

void PartitionedConvolver::finishLevelJob (Level& level) noexcept
{
    claimSteps (level, level.taskCount);
    while (level.stepsFinished.load (std::memory_order_acquire) < level.taskCount)
        cpuPause();
}

int PartitionedConvolver::holdLevelJob (Level& level) noexcept
{
    const uint64_t word = level.claim.exchange (Level::pack (0, 0), std::memory_order_acq_rel);
    const int claimed = std::min ((int) (word & 0xffffffffu), (int) (word >> 32));
    while (level.stepsFinished.load (std::memory_order_acquire) < claimed)
        cpuPause();
    return claimed;
}

void PartitionedConvolver::runStep (Level& level, int step, Scratch& scratch) const noexcept
{
    const int P = level.size;
    const int stride = level.stride;
    const auto& task = level.tasks[(size_t) step];

    if (task.input)
    {
        // The spectrum of the 2P input samples before the boundary (overlap-save) joins the front
        // of the input's ring.
        const float* ring = history[(size_t) task.channel]->data + task.window;
        std::copy (ring, ring + 2 * P, scratch.window.data);
        float* re = level.spectra[(size_t) task.channel]->data + task.spectrum * 2 * stride;
        forwardSplit (*level.transform, scratch.window.data, scratch.work.data, re, re + stride);
        if (task.catchUp)
        {
            level.rebuildsFinished.fetch_add (1, std::memory_order_release);
            level.catchUpFinished.fetch_add (1, std::memory_order_release);
        }
        else
        {
            level.inputsFinished.fetch_add (1, std::memory_order_release);
        }
    }
    else
    {
        while (level.rebuildsFinished.load (std::memory_order_acquire) < level.rebuildSteps)
            cpuPause();
        if (! task.catchUp)
            while (level.inputsFinished.load (std::memory_order_acquire) < level.inputSteps)
                cpuPause();
        accumulate (level, task.filter, task.channel, task.spectrum,
                    level.outputPeriods[task.set][(size_t) task.channel]->data + task.periodSlot, scratch);
        if (task.catchUp)
            level.catchUpFinished.fetch_add (1, std::memory_order_release);
    }
    level.stepsFinished.fetch_add (1, std::memory_order_release);
}

void PartitionedConvolver::accumulate (const Level& level, const Filter* f, int j, int newestSlot, float* target,
                                       Scratch& scratch) const noexcept
{
    const int P = level.size;
    const int stride = level.stride;
    const int R = level.ringLength;
    const size_t l = (size_t) level.index;
    if (f == nullptr || ! f->levelActive[l][(size_t) j])
    {
        std::fill (target, target + P, 0.0f);
        return;
    }

    float* __restrict accRe = scratch.accumulator.data;
    float* __restrict accIm = accRe + stride;
    std::fill (accRe, accRe + 2 * stride, 0.0f);

    for (const int index : f->pathsToOutput[(size_t) j])
    {
        const auto& path = f->paths[(size_t) index];
        const int count = path.partitions[l];
        for (int m = 0; m < count; ++m)
        {
            const int slot = (newestSlot - m + R) % R;
            const float* __restrict xr = level.spectra[(size_t) path.input]->data + slot * 2 * stride;
            const float* __restrict xi = xr + stride;
            const float* __restrict hr = path.spectra[l]->data + m * 2 * stride;
            const float* __restrict hi = hr + stride;
            multiplyAccumulate (accRe, accIm, hr, hi, xr, xi, stride);
        }
    }

    inverseSplit (*level.transform, accRe, accIm, scratch.work.data, scratch.time.data);
    std::copy (scratch.time.data + P, scratch.time.data + 2 * P, target);
}
