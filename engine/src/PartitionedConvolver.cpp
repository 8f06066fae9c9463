#include "tavrel/engine/PartitionedConvolver.h"

#include <fftw3.h>
#include <semaphore.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

#if defined(__x86_64__) || defined(__i386__)
 #include <immintrin.h>
#endif

namespace
{
// FFTW's planner (and plan destruction) is not thread-safe; executing a plan is.
std::mutex& plannerMutex()
{
    static std::mutex mutex;
    return mutex;
}

constexpr int firstLevelSize = 64; // also the time-domain head: 64 multiply-adds per sample and path
constexpr int levelGrowth = 8;
// A fade starts on a boundary of this level (or of the largest, if smaller) at least two of its periods
// after the swap: by then every level up to it has computed the new filter's periods in its ordinary
// jobs, and only the larger levels need work of catching up.
constexpr int fadeAlignment = 512;

void cpuPause() noexcept
{
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#elif defined(__aarch64__) || defined(__arm__)
    asm volatile ("yield");
#else
    std::this_thread::yield();
#endif
}

int roundUpTo16 (int n) noexcept { return (n + 15) & ~15; }

int nextPowerOfTwo (int n) noexcept
{
    int p = 1;
    while (p < n)
        p <<= 1;
    return p;
}
} // namespace

//==============================================================================
/** Zeroed floats from fftwf_malloc, so that every array a plan executes on has the alignment the plan
    was made for (all sub-arrays start at multiples of 16 floats). */
struct PartitionedConvolver::AlignedFloats
{
    explicit AlignedFloats (size_t count = 0) { resize (count); }
    ~AlignedFloats() { fftwf_free (data); }
    AlignedFloats (const AlignedFloats&) = delete;
    AlignedFloats& operator= (const AlignedFloats&) = delete;

    void resize (size_t count)
    {
        fftwf_free (data);
        data = count > 0 ? static_cast<float*> (fftwf_malloc (count * sizeof (float))) : nullptr;
        if (count > 0 && data == nullptr)
            throw std::bad_alloc();
        size = count;
        clear();
    }

    void clear() noexcept
    {
        if (data != nullptr)
            std::memset (data, 0, size * sizeof (float));
    }

    float* data = nullptr;
    size_t size = 0;
};

//==============================================================================
/** Per thread: the arrays one step transforms in and out of, sized for the largest level (the audio
    thread and the worker may run steps of the same level at once). */
struct PartitionedConvolver::Scratch
{
    AlignedFloats window, time, accumulator;
};

//==============================================================================
/** Uniform partitions of one size. The level's spectra for output period q (samples [qP, (q+1)P))
    combine the input spectra up to the one completed at (q - delayBlocks + 1)P, so the job that
    starts at a boundary is due delayBlocks - 1 periods later: at once for the first level, one whole
    period later for the others.

    A job is a list of steps (tasks): the input transforms first, then one accumulation and inverse
    transform per output and filter. The audio thread writes the list while nobody can claim from it
    and publishes it with `claim`, a word holding the step count and the next step to take; the worker
    and the audio thread take steps with fetch_add on it, so each step runs exactly once and neither
    ever waits on a lock. At the boundary where the job is due the audio thread takes whatever is left
    and then waits (spinning) only for steps the worker has claimed and not finished: at most one, or
    a step waiting on the last input transform. Output steps read the spectra the input steps write, so
    they wait for `inputsFinished`. Nothing else touches the level's buffers in between: rendering
    reads the other period slot, and the job's input window stays in the history for a period. */
struct PartitionedConvolver::Level
{
    int index = 0;       // in levels
    int size = 0;        // P: samples per partition and per output period
    int offset = 0;      // first tap covered, delayBlocks * P
    int delayBlocks = 1; // 1 for the first level, 2 for the rest
    int partitions = 0;  // the most any path has on this level
    int ringLength = 0;  // partitions + 1: the spectra the last period's output read stay whole while the
                         // current job writes the newest, so a filter swapped in can still render it
    int stride = 0;      // floats per spectrum half (P + 1 bins, rounded up)
    bool threaded = false; // its jobs run on the worker

    // Every spectrum is stored as stride real parts followed by stride imaginary parts: FFTW's new-array
    // execute needs the same distance between the two as in the arrays the plan was made with.
    fftwf_plan forward = nullptr, inverse = nullptr;

    // Per input: the last ringLength spectra, a ring whose newest entry is at `newest`.
    std::vector<std::unique_ptr<AlignedFloats>> spectra;
    int newest = 0;

    // Per set and output: delayBlocks periods of output, the one at (q % delayBlocks) played during
    // period q. The playing filter renders the set liveSet, the one fading in or out the other.
    std::vector<std::unique_ptr<AlignedFloats>> outputPeriods[2];

    struct Task
    {
        bool input = false;          // an input transform (those come first in a job, but for catch-up)
        int channel = 0;             // input or output
        const Filter* filter = nullptr;
        int set = 0;
        int spectrum = 0;            // ring position of the newest input spectrum it reads
        int periodSlot = 0;          // offset of the output period it writes
        bool catchUp = false;        // counted in catchUpFinished
    };
    std::vector<Task> tasks, rebuilt; // sized in prepare
    int windowStart = 0;      // ring position of the 2P input samples the job transforms
    long long jobPeriod = 0;  // the output period the job serves
    int taskCount = 0;
    int catchUpEnd = 0;       // the steps before it are claimed once catch-up is done
    bool catchUpPending = false;

    std::atomic<uint64_t> claim { 0 }; // task count << 32 | next step
    std::atomic<int> stepsFinished { 0 }, inputsFinished { 0 }, catchUpFinished { 0 };
    int catchUpSteps = 0;

    static uint64_t pack (int count, int next) noexcept { return ((uint64_t) (uint32_t) count << 32) | (uint32_t) next; }

    ~Level()
    {
        const std::lock_guard<std::mutex> lock (plannerMutex());
        if (forward != nullptr)
            fftwf_destroy_plan (forward);
        if (inverse != nullptr)
            fftwf_destroy_plan (inverse);
    }

    int dueSlot (long long period) const noexcept { return (int) (period % delayBlocks); }
};

//==============================================================================
/** One worker thread per convolver that has levels of 512 samples or more (the engine's convolvers
    are few, and a private thread needs no queue between convolvers; the HRIR convolvers have no such
    level and no thread). The audio thread wakes it with a POSIX semaphore post at every boundary that
    begins a job: the post never blocks (a futex wake only when the worker sleeps), and the worker
    sleeps in sem_wait until there is work, so it neither polls nor starts late by a sleep's length.
    Awake, it takes steps from every threaded level, smallest (soonest due) first, until none is left.
    It allocates nothing. */
struct PartitionedConvolver::Worker
{
    std::thread thread;
    sem_t wake {};
    std::atomic<bool> stop { false };
    Scratch scratch;
};

//==============================================================================
class PartitionedConvolver::Filter
{
public:
    struct Path
    {
        int input = 0, output = 0;
        std::vector<float> head;
        std::vector<int> partitions;                               // per level
        std::vector<std::unique_ptr<AlignedFloats>> spectra;       // per level: partitions spectra, scaled by 1/2P
    };

    int layoutId = 0;
    std::vector<Path> paths;
    std::vector<std::vector<int>> pathsToOutput;  // per output: indices into paths
    std::vector<std::vector<char>> levelActive;   // per level, per output: any path has partitions there
};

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

void PartitionedConvolver::prepare (int inputs, int outputs, int maxBlock, int maxLength, bool useWorkerThread)
{
    stopWorker();
    filter.reset();
    outgoing.reset();
    incoming.reset();
    fadePending = false;
    fadeLength = fadePosition = pendingFadeLength = 0;
    liveSet = 0;
    fadeScratch.assign ((size_t) firstLevelSize, 0.0f);
    levels.clear();
    history.clear();

    numInputs = std::max (0, inputs);
    numOutputs = std::max (0, outputs);
    maximumBlockSize = std::max (1, maxBlock);
    maximumResponseLength = std::max (1, maxLength);
    layoutId = nextLayoutId();

    headLength = std::min (firstLevelSize, maximumResponseLength);

    // Level L covers taps [offset, next level's offset); a level of size P starts at 2P (the first at P)
    // so that its work has a whole period of slack (see Level).
    int size = firstLevelSize, offset = firstLevelSize, delayBlocks = 1;
    bool anyThreaded = false;
    while (offset < maximumResponseLength)
    {
        const int nextSize = size * levelGrowth;
        const int end = std::min (maximumResponseLength, 2 * nextSize);

        auto level = std::make_unique<Level>();
        level->index = (int) levels.size();
        level->size = size;
        level->offset = offset;
        level->delayBlocks = delayBlocks;
        level->partitions = (end - offset + size - 1) / size;
        level->ringLength = level->partitions + 1;
        level->stride = roundUpTo16 (size + 1);
        level->threaded = useWorkerThread && delayBlocks > 1;
        anyThreaded = anyThreaded || level->threaded;
        for (int i = 0; i < numInputs; ++i)
            level->spectra.push_back (std::make_unique<AlignedFloats> ((size_t) (level->ringLength * 2 * level->stride)));
        for (auto& set : level->outputPeriods)
            for (int j = 0; j < numOutputs; ++j)
                set.push_back (std::make_unique<AlignedFloats> ((size_t) (delayBlocks * size)));
        // The most a job holds: its inputs, three filters per output (two, and one catching up), and
        // catching up one more period.
        level->tasks.resize ((size_t) (numInputs + 4 * numOutputs));
        level->rebuilt.resize (level->tasks.size());

        {
            // FFTW_ESTIMATE: measuring plans up to 65536 points took seconds at the first prepare of a
            // process, and for these power-of-two sizes the measured plans ran no faster within the
            // noise of a timing run.
            AlignedFloats window ((size_t) (2 * size)), time ((size_t) (2 * size)), spectrum ((size_t) (2 * level->stride));
            const std::lock_guard<std::mutex> lock (plannerMutex());
            fftwf_iodim dim { 2 * size, 1, 1 };
            float* re = spectrum.data;
            float* im = re + level->stride;
            level->forward = fftwf_plan_guru_split_dft_r2c (1, &dim, 0, nullptr, window.data, re, im, FFTW_ESTIMATE);
            level->inverse = fftwf_plan_guru_split_dft_c2r (1, &dim, 0, nullptr, re, im, time.data, FFTW_ESTIMATE);
        }
        if (level->forward == nullptr || level->inverse == nullptr)
            throw std::bad_alloc();

        levels.push_back (std::move (level));
        offset = 2 * nextSize;
        size = nextSize;
        delayBlocks = 2;
    }

    const int largest = levels.empty() ? firstLevelSize : levels.back()->size;
    // A level reads its 2P-sample window up to a period after its boundary.
    ringSize = nextPowerOfTwo (std::max (3 * largest, headLength + firstLevelSize));
    for (int i = 0; i < numInputs; ++i)
        history.push_back (std::make_unique<AlignedFloats> ((size_t) (2 * ringSize)));

    auto sizeScratch = [largest] (Scratch& s)
    {
        s.window.resize ((size_t) (2 * largest));
        s.time.resize ((size_t) (2 * largest));
        s.accumulator.resize ((size_t) (2 * roundUpTo16 (largest + 1)));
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
        level->taskCount = 0;
        level->catchUpPending = false;
        level->stepsFinished.store (0);
    }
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
    result->levelActive.assign (levels.size(), std::vector<char> ((size_t) numOutputs, 0));

    for (const auto& source : paths)
    {
        Filter::Path path;
        path.input = source.input;
        path.output = source.output;
        const int length = (int) source.response.size();
        const float* h = source.response.data();

        path.head.assign ((size_t) headLength, 0.0f);
        std::copy (h, h + std::min (length, headLength), path.head.begin());

        for (size_t l = 0; l < levels.size(); ++l)
        {
            const auto& level = *levels[l];
            const int P = level.size;
            const int count = length > level.offset
                                  ? std::min (level.partitions, (length - level.offset + P - 1) / P) : 0;
            path.partitions.push_back (count);
            path.spectra.push_back (std::make_unique<AlignedFloats> ((size_t) (std::max (1, count) * 2 * level.stride)));

            AlignedFloats segment ((size_t) (2 * P));
            const float scale = 1.0f / (float) (2 * P); // the inverse transform is unnormalised
            for (int m = 0; m < count; ++m)
            {
                segment.clear();
                const int start = level.offset + m * P;
                const int n = std::min (P, length - start);
                for (int k = 0; k < n; ++k)
                    segment.data[k] = h[start + k] * scale;
                float* re = path.spectra.back()->data + m * 2 * level.stride;
                fftwf_execute_split_dft_r2c (level.forward, segment.data, re, re + level.stride);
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
        }
        std::swap (filter, next);
        return next;
    }
    if (outgoing != nullptr)
        return next; // the last fade's filter has not been taken yet

    incoming = std::move (next);
    fadePending = true;
    pendingFadeLength = fade;

    const long long now = samplesProcessed;
    if (levels.empty())
    {
        fadeStart = now; // only the time-domain head: nothing to catch up
        beginFade();
        return nullptr;
    }

    // Jobs begun after now compute the incoming filter too (startLevelJob). The fade starts at a boundary
    // two to three periods of the alignment level ahead, so that every level up to it has computed all
    // it plays from then on in such jobs; a larger level's job begun before now gets the incoming
    // filter's share of its period added, and, if its playing period is still heard after the fade
    // starts, that period's too (catch-up steps, due at the fade's start). The worker does them, or the
    // audio thread in small steps, like any job.
    const long long align = std::min (fadeAlignment, levels.back()->size);
    fadeStart = (now + 2 * align + align - 1) / align * align;
    const long long fadeEnd = fadeStart + fade;

    for (auto& levelPtr : levels)
    {
        auto& level = *levelPtr;
        if (level.delayBlocks == 1 || level.taskCount == 0)
            continue; // jobs done at their boundary (the fade starts at a later one), or none begun yet
                      // (the periods before the level's first boundary are silent for every filter)
        const long long P = level.size;
        const long long playing = now / P;
        const bool needPlaying = fadeStart < (playing + 1) * P;
        const bool needJob = fadeStart < (playing + 2) * P;
        const bool keepOld = level.jobPeriod * P < fadeEnd;

        const int claimed = holdLevelJob (level);
        // What is left of the job, rebuilt behind the steps already taken.
        auto& left = level.rebuilt;
        const int capacity = (int) left.size();
        int count = 0;
        const int R = level.ringLength;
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

        std::copy (left.begin(), left.begin() + count, level.tasks.begin() + claimed);
        level.taskCount = claimed + count;
        level.catchUpSteps = catchUps;
        level.catchUpEnd = claimed + catchUps;
        level.catchUpPending = catchUps > 0;
        level.catchUpFinished.store (0, std::memory_order_relaxed);
        level.claim.store (Level::pack (level.taskCount, claimed), std::memory_order_release);
    }
    if (worker != nullptr)
        sem_post (&worker->wake);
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
        if (level.delayBlocks == 1)
            claimSteps (level, level.taskCount); // due now
        return;
    }
    if (level.threaded)
        return;

    // Spread over the first-level boundaries of the period, done by its last one: the boundary at which
    // the result is due only starts the next job.
    const int subBoundaries = level.size / firstLevelSize - 1;
    const int passed = phase / firstLevelSize;
    claimSteps (level, (level.taskCount * passed + subBoundaries - 1) / subBoundaries);
}

void PartitionedConvolver::process (const float* const* inputs, float* const* outputs, int n) noexcept
{
    n = std::min (std::max (0, n), maximumBlockSize);
    int done = 0;
    while (done < n)
    {
        // Chunks never cross a boundary of the first level, hence of any level.
        const int toBoundary = firstLevelSize - (int) (samplesProcessed % firstLevelSize);
        const int chunk = std::min (n - done, toBoundary);

        writeInput (inputs, done, chunk);
        renderChunk (outputs, done, chunk);
        samplesProcessed += chunk;
        done += chunk;

        if (samplesProcessed % firstLevelSize == 0)
        {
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
        int p = writePosition;
        for (int s = 0; s < n; ++s)
        {
            ring[p] = in[s];
            ring[p + ringSize] = in[s];
            p = (p + 1) & mask;
        }
    }
    writePosition = (writePosition + n) & mask;
}

void PartitionedConvolver::renderChunk (float* const* outputs, int offset, int n) noexcept
{
    const bool fading = fadePosition < fadeLength;
    for (int j = 0; j < numOutputs; ++j)
    {
        float* __restrict y = outputs[j] + offset;
        std::fill (y, y + n, 0.0f);
        if (filter != nullptr)
            renderFilter (*filter, j, liveSet, y, n);
        if (! fading)
            continue;

        float* __restrict old = fadeScratch.data();
        std::fill (old, old + n, 0.0f);
        if (outgoing != nullptr)
            renderFilter (*outgoing, j, 1 - liveSet, old, n);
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
    const int mask = ringSize - 1;
    const int first = (writePosition - n) & mask; // ring position of the chunk's first sample
    for (const int index : f.pathsToOutput[(size_t) j])
    {
        const auto& path = f.paths[(size_t) index];
        // x[t0 + s - k] for s in [0, n), k in [0, head) is contiguous from t0 - head + 1.
        const float* __restrict x = history[(size_t) path.input]->data + ((first - (headLength - 1)) & mask);
        const float* h = path.head.data();
        for (int k = 0; k < headLength; ++k)
        {
            const float g = h[k];
            const float* __restrict xk = x + (headLength - 1 - k);
            for (int s = 0; s < n; ++s)
                y[s] += g * xk[s];
        }
    }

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
    for (int i = 0; i < numInputs; ++i)
        level.tasks[(size_t) count++] = { true, i, nullptr, 0, level.newest, 0, false };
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
    level.claim.store (Level::pack (count, 0), std::memory_order_release);
    if (level.threaded)
        sem_post (&worker->wake);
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
        const float* ring = history[(size_t) task.channel]->data + level.windowStart;
        std::copy (ring, ring + 2 * P, scratch.window.data);
        float* re = level.spectra[(size_t) task.channel]->data + task.spectrum * 2 * stride;
        fftwf_execute_split_dft_r2c (level.forward, scratch.window.data, re, re + stride);
        level.inputsFinished.fetch_add (1, std::memory_order_release);
    }
    else
    {
        if (! task.catchUp)
            while (level.inputsFinished.load (std::memory_order_acquire) < numInputs)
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
            for (int b = 0; b <= P; ++b)
            {
                accRe[b] += hr[b] * xr[b] - hi[b] * xi[b];
                accIm[b] += hr[b] * xi[b] + hi[b] * xr[b];
            }
        }
    }

    fftwf_execute_split_dft_c2r (level.inverse, accRe, accIm, scratch.time.data);
    std::copy (scratch.time.data + P, scratch.time.data + 2 * P, target);
}
