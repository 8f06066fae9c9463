// The front and the head: the first partitions, convolved on the audio thread for each chunk of a frame,
// with the levels' periods added and the fading filters mixed.
#include "PartitionedConvolverInternals.h"

#include <algorithm>
#include <cmath>

using namespace convolver_detail;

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
