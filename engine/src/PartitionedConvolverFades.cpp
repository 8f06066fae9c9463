// Changing filters: swaps, the fade that begins once the incoming filter has caught up with the input,
// and taking over from a convolver of another layout.
#include "PartitionedConvolverInternals.h"

#include <semaphore.h>

#include <algorithm>

using namespace convolver_detail;

int PartitionedConvolver::getSamplesUntilFade() const noexcept
{
    return fadePending ? (int) (fadeStart - samplesProcessed) : 0;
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
