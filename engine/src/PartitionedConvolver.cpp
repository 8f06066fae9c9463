#include "tavrel/engine/PartitionedConvolver.h"

#include <fftw3.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>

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
/** Uniform partitions of one size. The level's spectra for output period q (samples [qP, (q+1)P))
    combine the input spectra up to the one completed at (q - delayBlocks + 1)P, so the job that
    starts at a boundary is due delayBlocks - 1 periods later: at once for the first level, one whole
    period later for the others. Those later jobs are run a few steps at each first-level boundary of
    the period (advanceLevel). A worker thread can take them over instead: startLevelJob posts the job,
    the worker runs runLevelSteps to the end, and the audio thread waits for it only at the boundary
    where the job is due (where startLevelJob now finishes what is left); nothing else touches the
    level's buffers in between, and the input window stays in the history for a period. */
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

    // Every spectrum is stored as stride real parts followed by stride imaginary parts: FFTW's new-array
    // execute needs the same distance between the two as in the arrays the plan was made with.
    fftwf_plan forward = nullptr, inverse = nullptr;
    AlignedFloats window, time, accumulator;

    // Per input: the last ringLength spectra, a ring whose newest entry is at `newest`.
    std::vector<std::unique_ptr<AlignedFloats>> spectra;
    int newest = 0;

    // The job begun at the last boundary: its steps are the input transforms, then one accumulation
    // and inverse transform per output.
    int windowStart = 0;      // ring position of the 2P input samples it transforms
    long long jobPeriod = 0;  // the output period it serves
    int stepsDone = 0;

    // Per output: delayBlocks periods of output, the one at (q % delayBlocks) played during period q.
    std::vector<std::unique_ptr<AlignedFloats>> outputPeriods;
    std::vector<std::unique_ptr<AlignedFloats>> fadeOutputPeriods; // the same for the filter fading out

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
PartitionedConvolver::~PartitionedConvolver() = default;

int PartitionedConvolver::getHeadLength() const noexcept { return headLength; }

std::vector<int> PartitionedConvolver::getLevelSizes() const
{
    std::vector<int> sizes;
    for (const auto& level : levels)
        sizes.push_back (level->size);
    return sizes;
}

void PartitionedConvolver::prepare (int inputs, int outputs, int maxBlock, int maxLength)
{
    filter.reset();
    outgoing.reset();
    fadeLength = fadePosition = 0;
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
        level->window.resize ((size_t) (2 * size));
        level->time.resize ((size_t) (2 * size));
        level->accumulator.resize ((size_t) (2 * level->stride));
        for (int i = 0; i < numInputs; ++i)
            level->spectra.push_back (std::make_unique<AlignedFloats> ((size_t) (level->ringLength * 2 * level->stride)));
        for (int j = 0; j < numOutputs; ++j)
        {
            level->outputPeriods.push_back (std::make_unique<AlignedFloats> ((size_t) (delayBlocks * size)));
            level->fadeOutputPeriods.push_back (std::make_unique<AlignedFloats> ((size_t) (delayBlocks * size)));
        }

        {
            // FFTW_ESTIMATE: measuring plans up to 65536 points took seconds at the first prepare of a
            // process, and for these power-of-two sizes the measured plans ran no faster within the
            // noise of a timing run.
            const std::lock_guard<std::mutex> lock (plannerMutex());
            fftwf_iodim dim { 2 * size, 1, 1 };
            float* re = level->accumulator.data;
            float* im = re + level->stride;
            level->forward = fftwf_plan_guru_split_dft_r2c (1, &dim, 0, nullptr, level->window.data, re, im,
                                                            FFTW_ESTIMATE);
            level->inverse = fftwf_plan_guru_split_dft_c2r (1, &dim, 0, nullptr, re, im, level->time.data,
                                                            FFTW_ESTIMATE);
        }
        if (level->forward == nullptr || level->inverse == nullptr)
            throw std::bad_alloc();
        level->window.clear();
        level->time.clear();
        level->accumulator.clear();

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

    reset();
}

void PartitionedConvolver::reset() noexcept
{
    for (auto& h : history)
        h->clear();
    for (auto& level : levels)
    {
        for (auto& s : level->spectra)
            s->clear();
        for (auto& o : level->outputPeriods)
            o->clear();
        for (auto& o : level->fadeOutputPeriods)
            o->clear();
        level->newest = 0;
        level->stepsDone = numInputs + numOutputs; // no job pending
    }
    writePosition = 0;
    samplesProcessed = 0;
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
        std::swap (filter, next);
        return next;
    }
    if (outgoing != nullptr)
        return next; // the last fade's filter has not been taken yet

    outgoing = std::move (filter);
    filter = std::move (next);
    fadeLength = fade;
    fadePosition = 0;
    startFade();
    return nullptr;
}

PartitionedConvolver::FilterPtr PartitionedConvolver::takeFadedOut() noexcept
{
    if (isFading())
        return nullptr;
    return std::move (outgoing);
}

void PartitionedConvolver::startFade() noexcept
{
    // What the levels computed ahead belongs to the outgoing filter now; the new filter's share of the
    // same periods is computed here from the same input spectra, so both render the whole history.
    for (auto& levelPtr : levels)
    {
        auto& level = *levelPtr;
        std::swap (level.outputPeriods, level.fadeOutputPeriods);
        const int R = level.ringLength;
        const long long period = samplesProcessed / level.size;

        for (int j = 0; j < numOutputs; ++j)
        {
            float* periods = level.outputPeriods[(size_t) j]->data;
            if (level.delayBlocks == 1)
            {
                // Computed at the boundary that began this period.
                accumulate (level, filter.get(), j, level.newest, periods);
                continue;
            }
            // The period playing now was computed from the spectra up to the one before the newest; the
            // job in progress fills the next period, and computes for both filters what it has not done.
            accumulate (level, filter.get(), j, (level.newest - 1 + R) % R,
                        periods + level.dueSlot (period) * level.size);
            if (numInputs + j < level.stepsDone)
                accumulate (level, filter.get(), j, level.newest, periods + level.dueSlot (level.jobPeriod) * level.size);
        }
    }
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
    const int steps = numInputs + numOutputs;
    const int phase = (int) (samplesProcessed % level.size);
    if (phase == 0)
    {
        startLevelJob (level);
        if (level.delayBlocks == 1)
            runLevelSteps (level, steps); // due now
        return;
    }

    // Spread over the first-level boundaries of the period, done by its last one: the boundary at which
    // the result is due only starts the next job.
    const int subBoundaries = level.size / firstLevelSize - 1;
    const int passed = phase / firstLevelSize;
    runLevelSteps (level, (steps * passed + subBoundaries - 1) / subBoundaries);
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
            for (auto& level : levels)
                advanceLevel (*level);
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
    const bool fading = isFading();
    for (int j = 0; j < numOutputs; ++j)
    {
        float* __restrict y = outputs[j] + offset;
        std::fill (y, y + n, 0.0f);
        if (filter != nullptr)
            renderFilter (*filter, j, 0, y, n);
        if (! fading)
            continue;

        float* __restrict old = fadeScratch.data();
        std::fill (old, old + n, 0.0f);
        if (outgoing != nullptr)
            renderFilter (*outgoing, j, 1, old, n);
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
        const auto& periods = set == 0 ? level.outputPeriods : level.fadeOutputPeriods;
        const float* __restrict part = periods[(size_t) j]->data
                                       + level.dueSlot (period) * level.size
                                       + (int) (samplesProcessed % level.size);
        for (int s = 0; s < n; ++s)
            y[s] += part[s];
    }
}

void PartitionedConvolver::startLevelJob (Level& level) noexcept
{
    runLevelSteps (level, numInputs + numOutputs); // whatever is left of the last period's job
    level.newest = (level.newest + 1) % level.ringLength;
    level.windowStart = (writePosition - 2 * level.size) & (ringSize - 1);
    level.jobPeriod = samplesProcessed / level.size + level.delayBlocks - 1;
    level.stepsDone = 0;
}

void PartitionedConvolver::runLevelSteps (Level& level, int upTo) noexcept
{
    const int P = level.size;
    const int stride = level.stride;
    upTo = std::min (upTo, numInputs + numOutputs);

    for (; level.stepsDone < upTo; ++level.stepsDone)
    {
        const int step = level.stepsDone;
        if (step < numInputs)
        {
            // The spectrum of the 2P input samples before the boundary (overlap-save) joins the front
            // of the input's ring.
            const int i = step;
            const float* ring = history[(size_t) i]->data + level.windowStart;
            std::copy (ring, ring + 2 * P, level.window.data);
            float* re = level.spectra[(size_t) i]->data + level.newest * 2 * stride;
            fftwf_execute_split_dft_r2c (level.forward, level.window.data, re, re + stride);
            continue;
        }

        const int j = step - numInputs;
        const int slot = level.dueSlot (level.jobPeriod) * P;
        accumulate (level, filter.get(), j, level.newest, level.outputPeriods[(size_t) j]->data + slot);
        if (isFading())
            accumulate (level, outgoing.get(), j, level.newest, level.fadeOutputPeriods[(size_t) j]->data + slot);
    }
}

void PartitionedConvolver::accumulate (Level& level, const Filter* f, int j, int newestSlot, float* target) noexcept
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

    float* __restrict accRe = level.accumulator.data;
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

    fftwf_execute_split_dft_c2r (level.inverse, accRe, accIm, level.time.data);
    std::copy (level.time.data + P, level.time.data + 2 * P, target);
}
