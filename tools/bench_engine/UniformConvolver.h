// A plain uniform-partition FFTW convolver on the engine's folded graph (see FoldedGraph.h), the second
// reference the bench compares against.
//
// Every partition is the block size B (zero latency; overlap-save with transforms of 2B). Each input
// is transformed once per block, the transform kept in a ring of past spectra shared by every path that
// reads the input; the paths to one output are summed as spectra and transformed back once per block.
// The graph runs in two such stages: 2 inputs -> 2 ears through the 4 dry and 4 room paths (the room
// paths summed apart and added with the ambience gain before the inverse transform, so ambience stays
// live), then each ear through its correction filter. Kept apart, the correction costs two filters
// instead of lengthening all eight paths.
#pragma once

#include "FoldedGraph.h"

#include <fftw3.h>

#include <memory>
#include <vector>

class UniformStage
{
public:
    struct Path
    {
        int input = 0, output = 0;
        const std::vector<float>* response = nullptr;
        bool liveGain = false; // scaled by the stage's live gain
    };

    /** Transforms the responses (allocates, plans FFTs). */
    UniformStage (int numInputs, int numOutputs, int blockSize, const std::vector<Path>& paths);
    ~UniformStage();

    void setLiveGain (float gain) noexcept { liveGain = gain; }

    /** Convolves one block of blockSize samples: no allocation, no lock. */
    void process (const float* const* inputs, float* const* outputs) noexcept;

    UniformStage (const UniformStage&) = delete;
    UniformStage& operator= (const UniformStage&) = delete;

private:
    struct Floats
    {
        void operator() (float* p) const noexcept { fftwf_free (p); }
    };
    using Buffer = std::unique_ptr<float, Floats>;
    static Buffer allocate (size_t n);

    // Every split-complex array lives in one arena: its real parts at an offset in the first half, its
    // imaginary parts at the same offset in the second. FFTW lets a plan run on arrays other than those
    // it was planned with only if the distance from real to imaginary part stays the one it was planned
    // with; with separate allocations a plan chosen by measurement can write far outside its arrays.
    struct Split
    {
        float* re = nullptr;
        float* im = nullptr;
    };

    struct Input
    {
        Buffer frame; // the last 2B samples
        Split ring;   // ring of spectra, slots of `stride` bins
        int slots = 1, newest = 0;
    };
    struct Filter
    {
        int input = 0, accumulator = 0, partitions = 0;
        Split spectra; // partitions x stride bins, scaled by 1 / 2B
    };

    int numOutputs, block, bins, stride, longest = 0;
    float liveGain = 1.0f;
    std::vector<Input> inputs;
    std::vector<Filter> filters;   // ordered by partitions, longest first
    std::vector<bool> liveUsed;    // per output
    Buffer arena;
    Split accumulators;            // (output x 2 + live) x stride
    Buffer time;
    fftwf_plan forward = nullptr, inverse = nullptr;
};

/** The folded graph on two uniform stages. */
class UniformGraph
{
public:
    UniformGraph (const FoldedGraph& graph, float ambience, int blockSize);

    void process (const float* inLeft, const float* inRight, float* outLeft, float* outRight) noexcept;

private:
    int block;
    UniformStage speakers, correction;
    std::vector<float> sum[2];
};
