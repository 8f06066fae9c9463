// The partition cost model: which levels after the front pay for their transforms, from a fixed table of
// what each partition size costs.
#include "PartitionedConvolverInternals.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

namespace convolver_detail
{
namespace
{
/** What a partition size costs per sample, in nanoseconds, as measured with the split transforms and
    products (AVX2) on the machine the engine was tuned on: multiplying and adding one partition of one
    path, and transforming one channel in and out. A fixed table, so that every process lays out alike. */
double interpolatedCost (int partition, const double (&perSize)[5]) noexcept
{
    // Sizes 64, 512, 4096, 32768 and 262144, interpolated over the exponent of 8.
    const double position = std::log2 ((double) std::max (64, partition) / 64.0) / 3.0;
    const int below = std::min (3, (int) position);
    const double t = std::min (1.0, position - below);
    return perSize[below] + t * (perSize[below + 1] - perSize[below]);
}

double productCost (int partition) noexcept
{
    static constexpr double perSize[5] = { 0.42, 0.20, 0.23, 0.32, 0.60 };
    return interpolatedCost (partition, perSize);
}

double transformCost (int partition) noexcept
{
    static constexpr double perSize[5] = { 0.97, 1.01, 1.64, 4.29, 5.0 };
    return interpolatedCost (partition, perSize);
}

/** Partitions of `size` that cover [start, end). */
int partitionsOver (int start, int end, int size) noexcept
{
    return end > start ? (end - start + size - 1) / size : 0;
}
} // namespace

/** The sizes of the levels after a front of `front` samples for responses of `length` taps, `paths`
    paths and `channels` inputs and outputs, cheapest first: each level of size P covers taps [2P, 16P)
    (the last one up to the end), 8 times its predecessor; a level is added only where the products it
    saves outweigh the transforms it adds (a larger level's transforms cost more per sample, and for the
    lengths stored here its products rarely pay for them when the front is large). */
std::vector<int> chooseLevels (int front, int length, int paths, int channels)
{
    // Cost per sample of covering [start, length) from a level (or the front) of `size` onwards.
    struct Choice
    {
        double cost = 0.0;
        std::vector<int> levels;
    };
    std::function<Choice (int, int)> cover = [&] (int size, int start) -> Choice {
        Choice stop;
        stop.cost = paths * partitionsOver (start, length, size) * productCost (size);
        const int next = size * levelGrowth;
        const int nextStart = 2 * next;
        if (nextStart >= length || next > (1 << 24))
            return stop;
        Choice grow = cover (next, nextStart);
        grow.cost += paths * partitionsOver (start, nextStart, size) * productCost (size) + channels * transformCost (next);
        if (grow.cost >= stop.cost)
            return stop;
        grow.levels.insert (grow.levels.begin(), next);
        return grow;
    };
    return cover (front, 0).levels;
}
} // namespace convolver_detail
