// The levels after the front: each level's job begun at its boundary and due a period later, taken in
// steps by the audio thread at an even pace and by the worker thread.
#include "PartitionedConvolverInternals.h"

#include <semaphore.h>

#include <algorithm>
#include <atomic>
#include <cstdint>

using namespace convolver_detail;

bool PartitionedConvolver::Level::isUsedBy (const Filter* f) const noexcept
{
    if (f == nullptr)
        return false;
    for (const char active : f->levelActive[(size_t) index])
        if (active)
            return true;
    return false;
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
