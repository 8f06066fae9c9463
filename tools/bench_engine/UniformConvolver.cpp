/*
 * Convolves audio block by block with long filters cut into block-sized partitions, working on
 * spectra. Construction lays out one arena, plans the transforms and stores each filter
 * partition's spectrum. Each process call then transforms the newest input, multiplies past input
 * spectra with the matching filter partitions into per-output accumulators, and transforms each
 * output back once. The two-stage graph passes the speaker stage's ear signals through
 * intermediate buffers into the correction stage. Input frames and spectrum rings carry state
 * between calls, so blocks must arrive in order.
 */
#include "UniformConvolver.h"

#include <algorithm>
#include <cstring>

namespace
{
// acc += h x, bin by bin, on split complex arrays. The AVX2 build is chosen once by a processor test.
#define TAVREL_BENCH_MULTIPLY_ADD_BODY                                                                       \
    for (int k = 0; k < n; ++k)                                                                               \
    {                                                                                                         \
        accRe[k] += hRe[k] * xRe[k] - hIm[k] * xIm[k];                                                       \
        accIm[k] += hRe[k] * xIm[k] + hIm[k] * xRe[k];                                                       \
    }

using MultiplyAdd = void (*) (float* __restrict, float* __restrict, const float* __restrict, const float* __restrict,
                              const float* __restrict, const float* __restrict, int) noexcept;

void multiplyAddDefault (float* __restrict accRe, float* __restrict accIm, const float* __restrict hRe,
                         const float* __restrict hIm, const float* __restrict xRe, const float* __restrict xIm,
                         int n) noexcept
{
    TAVREL_BENCH_MULTIPLY_ADD_BODY
}

// Same loop as the default version, but the compiler may use AVX2 and FMA instructions here, so it
// must be reached only through the pointer chosen below.
__attribute__ ((target ("avx2,fma"))) void multiplyAddAvx2 (float* __restrict accRe, float* __restrict accIm,
                                                            const float* __restrict hRe, const float* __restrict hIm,
                                                            const float* __restrict xRe, const float* __restrict xIm,
                                                            int n) noexcept
{
    TAVREL_BENCH_MULTIPLY_ADD_BODY
}
#undef TAVREL_BENCH_MULTIPLY_ADD_BODY

// Both features are tested because the target attribute allows both; a processor with only one of
// them gets the default version. The choice is made during static initialisation, so process only
// pays for an indirect call.
const MultiplyAdd multiplyAdd = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma") ? &multiplyAddAvx2 : &multiplyAddDefault;
}();

fftwf_iodim dimension (int n)
{
    fftwf_iodim d;
    d.n = n;
    d.is = 1;
    d.os = 1;
    return d;
}
} // namespace

// Zeroed memory makes the frames and rings start as silence, so the first blocks convolve with no
// history. At least one float is allocated, even for a size of zero.
UniformStage::Buffer UniformStage::allocate (size_t n)
{
    Buffer b (fftwf_alloc_real (std::max<size_t> (1, n)));
    std::memset (b.get(), 0, sizeof (float) * std::max<size_t> (1, n));
    return b;
}

// The stride rounds the bins up to a multiple of 8 floats, so a block of 256 has 257 bins and a
// stride of 264. This gives all spectra the same alignment relative to the arena, which FFTW needs
// to reuse a plan on other arrays. The responses are read only during construction and need not
// outlive it.
UniformStage::UniformStage (int numInputs, int outputs, int blockSize, const std::vector<Path>& paths)
    : numOutputs (outputs), block (blockSize), bins (blockSize + 1), stride ((blockSize + 1 + 7) / 8 * 8)
{
    const int size = 2 * block;
    time = allocate ((size_t) size);

    liveUsed.assign ((size_t) numOutputs, false);
    inputs.resize ((size_t) numInputs);
    for (const auto& p : paths)
    {
        Filter f;
        f.input = p.input;
        // Each output owns two neighbouring accumulators, plain then live: output 1 uses 2 for
        // plain paths and 3 for live ones.
        f.accumulator = 2 * p.output + (p.liveGain ? 1 : 0);
        // Rounds up, so 1000 samples at a block of 256 make 4 partitions. An empty response still
        // gets one partition, which stays zero and adds silence.
        f.partitions = std::max (1, (int) ((p.response->size() + (size_t) block - 1) / (size_t) block));
        if (p.liveGain)
            liveUsed[(size_t) p.output] = true;
        auto& in = inputs[(size_t) p.input];
        // The ring must reach back as far as the longest filter reading this input; shorter
        // filters use only its newest slots.
        in.slots = std::max (in.slots, f.partitions);
        longest = std::max (longest, f.partitions);
        filters.push_back (f);
    }

    // Lay the arena out: the accumulators, then each filter's spectra, then each input's ring.
    size_t half = 0;
    // Hands out consecutive offsets and leaves the total in half, which is the distance from every
    // real part to its imaginary part.
    auto take = [&] (size_t floats) { const size_t offset = half; half += floats; return offset; };
    const size_t accumulatorOffset = take ((size_t) (numOutputs * 2 * stride));
    std::vector<size_t> filterOffsets, inputOffsets;
    for (const auto& f : filters)
        filterOffsets.push_back (take ((size_t) (f.partitions * stride)));
    for (const auto& in : inputs)
        inputOffsets.push_back (take ((size_t) (in.slots * stride)));
    arena = allocate (2 * half);
    auto split = [&] (size_t offset) { return Split { arena.get() + offset, arena.get() + half + offset }; };
    accumulators = split (accumulatorOffset);
    for (size_t i = 0; i < filters.size(); ++i)
        filters[i].spectra = split (filterOffsets[i]);
    for (size_t i = 0; i < inputs.size(); ++i)
    {
        inputs[i].ring = split (inputOffsets[i]);
        inputs[i].frame = allocate ((size_t) size);
    }

    // Split-complex transforms, so that the multiply-add runs over plain arrays of real and imaginary
    // parts; planned on arrays of the arena, so that every array they later run on is as far from its
    // imaginary part as these were.
    const auto d = dimension (size);
    forward = fftwf_plan_guru_split_dft_r2c (1, &d, 0, nullptr, time.get(), accumulators.re, accumulators.im,
                                             FFTW_MEASURE);
    inverse = fftwf_plan_guru_split_dft_c2r (1, &d, 0, nullptr, accumulators.re, accumulators.im, time.get(),
                                             FFTW_MEASURE);
    // Planning with FFTW_MEASURE overwrites its arrays, so they are cleared again. Planning also
    // has to come before the filter spectra are written.
    std::memset (time.get(), 0, sizeof (float) * (size_t) size);
    std::memset (accumulators.re, 0, sizeof (float) * (size_t) (numOutputs * 2 * stride));
    std::memset (accumulators.im, 0, sizeof (float) * (size_t) (numOutputs * 2 * stride));

    // FFTW's transform pair multiplies by size. Putting the inverse factor into the filters once
    // saves a scaling pass in every block.
    const float scale = 1.0f / (float) size;
    for (size_t i = 0; i < filters.size(); ++i)
    {
        const auto& response = *paths[i].response;
        auto& f = filters[i];
        for (int part = 0; part < f.partitions; ++part)
        {
            std::memset (time.get(), 0, sizeof (float) * (size_t) size);
            const size_t first = (size_t) part * (size_t) block;
            // The last partition may be short: with 1000 samples and a block of 256, partition 3
            // starts at 768 and takes 232. The rest of time stays zero, as does the second half,
            // which overlap-save needs.
            const size_t n = std::min ((size_t) block, response.size() - std::min (first, response.size()));
            for (size_t k = 0; k < n; ++k)
                time.get()[k] = scale * response[first + k];
            fftwf_execute_split_dft_r2c (forward, time.get(), f.spectra.re + part * stride,
                                         f.spectra.im + part * stride);
        }
    }
    // Sorting must come last, because the loops above match filters[i] with paths[i] and
    // filterOffsets[i].
    std::sort (filters.begin(), filters.end(), [] (const Filter& a, const Filter& b) { return a.partitions > b.partitions; });
}

UniformStage::~UniformStage()
{
    fftwf_destroy_plan (forward);
    fftwf_destroy_plan (inverse);
}

// All inputs are copied into their frames before any output is written, so an output buffer may be
// the same as an input buffer.
void UniformStage::process (const float* const* in, float* const* out) noexcept
{
    for (size_t i = 0; i < inputs.size(); ++i)
    {
        auto& input = inputs[i];
        float* frame = input.frame.get();
        // The previous block moves to the first half and the new one follows it. The forward
        // transform leaves the frame intact, so its second half is still there for the next call.
        std::memcpy (frame, frame + block, sizeof (float) * (size_t) block);
        std::memcpy (frame + block, in[i], sizeof (float) * (size_t) block);
        input.newest = (input.newest + 1) % input.slots;
        fftwf_execute_split_dft_r2c (forward, frame, input.ring.re + input.newest * stride,
                                     input.ring.im + input.newest * stride);
    }

    // The sums start from zero in each block; the inverse transform may also have overwritten them
    // in the last one.
    std::memset (accumulators.re, 0, sizeof (float) * (size_t) (numOutputs * 2 * stride));
    std::memset (accumulators.im, 0, sizeof (float) * (size_t) (numOutputs * 2 * stride));

    // Partition by partition, so that each past input spectrum is read once for every path that uses it
    // while it is in cache. The filters are ordered longest first: those still running at a partition
    // are a prefix of the list.
    size_t running = filters.size();
    for (int part = 0; part < longest; ++part)
    {
        // With filters of 4, 2 and 1 partitions, running is 3 at partition 0, 2 at partition 1 and
        // 1 from partition 2 on.
        while (running > 0 && filters[running - 1].partitions <= part)
            --running;
        for (size_t f = 0; f < running; ++f)
        {
            const auto& filter = filters[f];
            const auto& input = inputs[(size_t) filter.input];
            // Steps back part blocks from the newest spectrum. With 4 slots, newest 1 and part 3,
            // the slot is 2. Adding slots keeps the dividend positive, since part is below the
            // filter's partitions and so below slots.
            const int slot = (input.newest - part + input.slots) % input.slots;
            multiplyAdd (accumulators.re + filter.accumulator * stride, accumulators.im + filter.accumulator * stride,
                         filter.spectra.re + part * stride, filter.spectra.im + part * stride,
                         input.ring.re + slot * stride, input.ring.im + slot * stride, bins);
        }
    }

    for (int o = 0; o < numOutputs; ++o)
    {
        float* re = accumulators.re + 2 * o * stride;
        float* im = accumulators.im + 2 * o * stride;
        // The gain is applied to the summed spectrum, so changing it needs no new filter spectra
        // and takes effect with the next whole block, without a ramp. Outputs with no live path
        // skip the pass.
        if (liveUsed[(size_t) o])
        {
            const float* liveRe = re + stride;
            const float* liveIm = im + stride;
            for (int k = 0; k < bins; ++k)
            {
                re[k] += liveGain * liveRe[k];
                im[k] += liveGain * liveIm[k];
            }
        }
        // Overlap-save: the second half of the circular convolution is the block's linear one.
        fftwf_execute_split_dft_c2r (inverse, re, im, time.get());
        std::memcpy (out[o], time.get() + block, sizeof (float) * (size_t) block);
    }
}

//==============================================================================
namespace
{
// The paths point into g, so it must stay alive until the stage's constructor has read them. Only
// room paths are marked live.
std::vector<UniformStage::Path> speakerPaths (const FoldedGraph& g)
{
    std::vector<UniformStage::Path> paths;
    for (int u = 0; u < FoldedGraph::units; ++u)
        for (int e = 0; e < FoldedGraph::ears; ++e)
        {
            paths.push_back ({ u, e, &g.dry[(size_t) u][(size_t) e], false });
            paths.push_back ({ u, e, &g.room[(size_t) u][(size_t) e], true });
        }
    return paths;
}

std::vector<UniformStage::Path> correctionPaths (const FoldedGraph& g)
{
    std::vector<UniformStage::Path> paths;
    for (int e = 0; e < FoldedGraph::ears; ++e)
        paths.push_back ({ e, e, &g.correction[(size_t) e], false });
    return paths;
}
} // namespace

// The ambience reaches only the speaker stage; the correction stage has no live paths, so its gain
// is never used.
UniformGraph::UniformGraph (const FoldedGraph& graph, float ambience, int blockSize)
    : block (blockSize),
      speakers (FoldedGraph::units, FoldedGraph::ears, blockSize, speakerPaths (graph)),
      correction (FoldedGraph::ears, FoldedGraph::ears, blockSize, correctionPaths (graph))
{
    speakers.setLiveGain (ambience);
    for (auto& s : sum)
        s.assign ((size_t) blockSize, 0.0f);
}

// The first stage must finish before the second reads sum. Both work on the same block, so
// chaining them adds no delay.
void UniformGraph::process (const float* inLeft, const float* inRight, float* outLeft, float* outRight) noexcept
{
    const float* const in[] = { inLeft, inRight };
    float* const mid[] = { sum[0].data(), sum[1].data() };
    speakers.process (in, mid);
    float* const out[] = { outLeft, outRight };
    correction.process (mid, out);
}
