#include "tavrel/engine/PartitionedConvolver.h"

#include <fftw3.h>
#include <pthread.h>
#include <semaphore.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <new>
#include <thread>

#if defined(__x86_64__) || defined(__i386__)
 #include <immintrin.h>
#endif

namespace
{
// FFTW's planner is not thread-safe; executing a plan is.
std::mutex& plannerMutex()
{
    static std::mutex mutex;
    return mutex;
}

// The front level's partition: the host's block (rounded down to a power of two) within these bounds,
// and no larger than the response needs.
constexpr int smallestFrontSize = 64;
constexpr int largestFrontSize = 8192;
// The head's partition: a frame of a larger front filled in chunks is convolved in partitions of this
// size within the frame.
constexpr int headSize = smallestFrontSize;
constexpr int levelGrowth = 8;
// Levels of partitions this long or longer run on the worker; the jobs of smaller ones cost less than
// waking a thread (a futex wake and switch, dearer still in a virtual machine) and stay on the audio
// thread, spread over the frames of their period.
constexpr int smallestThreadedSize = 4096;
// Plans are chosen by FFTW's estimate, never by timing candidates: a plan measured in one process can
// differ from the one measured in the next (the machine's load decides between near-equal candidates),
// and two plans round differently, so the same input and settings would not give the same bits in two
// processes (an offline bounce repeated would differ).
constexpr unsigned planFlags = FFTW_ESTIMATE;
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

// Whether the calling thread's floating-point unit flushes denormal numbers to zero (the audio thread
// runs with them flushed). The worker takes the audio thread's mode for its steps, so that a step gives
// the same bits whichever thread runs it.
#if defined(__x86_64__) || (defined(__i386__) && defined(__SSE__))
constexpr unsigned denormalBits = 0x8040u; // flush to zero, denormals are zero

unsigned denormalMode() noexcept { return _mm_getcsr() & denormalBits; }
void setDenormalMode (unsigned mode) noexcept { _mm_setcsr ((_mm_getcsr() & ~denormalBits) | (mode & denormalBits)); }
#elif defined(__aarch64__)
constexpr uint64_t denormalBits = 1ull << 24; // FZ

unsigned denormalMode() noexcept
{
    uint64_t fpcr = 0;
    asm volatile ("mrs %0, fpcr" : "=r"(fpcr));
    return (fpcr & denormalBits) != 0 ? 1u : 0u;
}
void setDenormalMode (unsigned mode) noexcept
{
    uint64_t fpcr = 0;
    asm volatile ("mrs %0, fpcr" : "=r"(fpcr));
    fpcr = mode != 0 ? (fpcr | denormalBits) : (fpcr & ~denormalBits);
    asm volatile ("msr fpcr, %0" : : "r"(fpcr));
}
#else
unsigned denormalMode() noexcept { return 0; }
void setDenormalMode (unsigned) noexcept {}
#endif

int largestPowerOfTwoAtMost (int n) noexcept
{
    int p = 1;
    while (p * 2 <= n)
        p <<= 1;
    return p;
}

/** acc += h * x over count bins, spectra as separate real and imaginary arrays (count a multiple of 16:
    the padding bins are zeros). Inlined into each version below, compiled for its instruction set. */
__attribute__ ((always_inline)) inline void multiplyAccumulateBins (float* __restrict accRe, float* __restrict accIm,
                                                                    const float* __restrict hr, const float* __restrict hi,
                                                                    const float* __restrict xr, const float* __restrict xi,
                                                                    int count) noexcept
{
    for (int b = 0; b < count; ++b)
    {
        accRe[b] += hr[b] * xr[b] - hi[b] * xi[b];
        accIm[b] += hr[b] * xi[b] + hi[b] * xr[b];
    }
}

void multiplyAccumulateDefault (float* accRe, float* accIm, const float* hr, const float* hi, const float* xr,
                                const float* xi, int count) noexcept
{
    multiplyAccumulateBins (accRe, accIm, hr, hi, xr, xi, count);
}

using MultiplyAccumulate = void (*) (float*, float*, const float*, const float*, const float*, const float*, int);

/** The version for the processor at hand: AVX2 with FMA where it has them. Chosen once, when the library
    is loaded, by an explicit test rather than the compiler's function clones, whose resolver runs before
    a sanitizer's runtime is ready. */
#if defined(__x86_64__) && defined(__GNUC__) && ! defined(__clang__)
__attribute__ ((target ("avx2,fma"))) void multiplyAccumulateAvx2 (float* accRe, float* accIm, const float* hr,
                                                                   const float* hi, const float* xr, const float* xi,
                                                                   int count) noexcept
{
    multiplyAccumulateBins (accRe, accIm, hr, hi, xr, xi, count);
}

MultiplyAccumulate chooseMultiplyAccumulate() noexcept
{
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma") ? multiplyAccumulateAvx2
                                                                            : multiplyAccumulateDefault;
}
#else
MultiplyAccumulate chooseMultiplyAccumulate() noexcept
{
    return multiplyAccumulateDefault;
}
#endif

const MultiplyAccumulate multiplyAccumulate = chooseMultiplyAccumulate();

/** A real transform of N = 2M points, straight into (or out of) separate arrays of real and imaginary
    parts of the M + 1 bins, as the products want them: one complex transform of M points (FFTW plans the
    complex transform by estimate faster than the real one) and a pass that untangles the even and odd
    samples' spectra. Unnormalised both ways, like FFTW's real transforms (the inverse gives N times the
    signal). The plans and twiddles are shared by every convolver; `work` holds 2N floats. */
struct RealTransform
{
    int halfSize = 0; // M
    fftwf_plan forward = nullptr, inverse = nullptr;
    std::vector<float> cosines, sines; // of -2 pi k / N, k = 0..M
};

// The passes over the bins. Forward: Z = the complex transform of x read as M complex samples; each bin
// X[k] = E + W^k O with E = (Z[k] + conj Z[M-k]) / 2, O = (Z[k] - conj Z[M-k]) / 2i. Inverse: Z[k] =
// (X[k] + conj X[M-k]) + i W^-k (X[k] - conj X[M-k]), transformed back.
__attribute__ ((always_inline)) inline void untangleBins (const float* __restrict zr, const float* __restrict zi,
                                                          float* __restrict re, float* __restrict im,
                                                          const float* __restrict c, const float* __restrict s,
                                                          int from, int to, int m) noexcept
{
    for (int k = from; k < to; ++k)
    {
        const float ar = zr[k], ai = zi[k], br = zr[m - k], bi = -zi[m - k];
        const float er = 0.5f * (ar + br), ei = 0.5f * (ai + bi), dr = 0.5f * (ar - br), di = 0.5f * (ai - bi);
        re[k] = er + c[k] * di + s[k] * dr;
        im[k] = ei - c[k] * dr + s[k] * di;
    }
}

__attribute__ ((always_inline)) inline void tangleBins (const float* __restrict re, const float* __restrict im,
                                                        float* __restrict zr, float* __restrict zi,
                                                        const float* __restrict c, const float* __restrict s,
                                                        int from, int to, int m) noexcept
{
    for (int k = from; k < to; ++k)
    {
        const float ar = re[k], ai = im[k], br = re[m - k], bi = -im[m - k];
        const float er = ar + br, ei = ai + bi, dr = ar - br, di = ai - bi;
        zr[k] = er - (di * c[k] - dr * s[k]);
        zi[k] = ei + (dr * c[k] + di * s[k]);
    }
}

void forwardBinsDefault (const float* z, float* zr, float* zi, float* re, float* im, const float* c, const float* s,
                         int m) noexcept
{
    for (int k = 0; k < m; ++k)
    {
        zr[k] = z[2 * k];
        zi[k] = z[2 * k + 1];
    }
    untangleBins (zr, zi, re, im, c, s, 1, m, m);
}

void inverseBinsDefault (const float* re, const float* im, float* zr, float* zi, float* z, const float* c,
                         const float* s, int m) noexcept
{
    tangleBins (re, im, zr, zi, c, s, 0, m, m);
    for (int k = 0; k < m; ++k)
    {
        z[2 * k] = zr[k];
        z[2 * k + 1] = zi[k];
    }
}

using BinPass = void (*) (const float*, float*, float*, float*, float*, const float*, const float*, int);

#if defined(__x86_64__) && defined(__GNUC__) && ! defined(__clang__)
__attribute__ ((target ("avx2,fma"))) inline __m256 reversed (__m256 v) noexcept
{
    return _mm256_permutevar8x32_ps (v, _mm256_setr_epi32 (7, 6, 5, 4, 3, 2, 1, 0));
}

__attribute__ ((target ("avx2,fma"))) void forwardBinsAvx2 (const float* z, float* zr, float* zi, float* re,
                                                            float* im, const float* c, const float* s, int m) noexcept
{
    int k = 0;
    for (; k + 8 <= m; k += 8)
    {
        const __m256 a = _mm256_loadu_ps (z + 2 * k), b = _mm256_loadu_ps (z + 2 * k + 8);
        _mm256_storeu_ps (zr + k, _mm256_castpd_ps (_mm256_permute4x64_pd (_mm256_castps_pd (_mm256_shuffle_ps (a, b, 0x88)), 0xd8)));
        _mm256_storeu_ps (zi + k, _mm256_castpd_ps (_mm256_permute4x64_pd (_mm256_castps_pd (_mm256_shuffle_ps (a, b, 0xdd)), 0xd8)));
    }
    for (; k < m; ++k)
    {
        zr[k] = z[2 * k];
        zi[k] = z[2 * k + 1];
    }
    const __m256 half = _mm256_set1_ps (0.5f);
    k = 1;
    for (; k + 8 <= m; k += 8)
    {
        const __m256 ar = _mm256_loadu_ps (zr + k), ai = _mm256_loadu_ps (zi + k);
        const __m256 br = reversed (_mm256_loadu_ps (zr + m - k - 7));
        const __m256 bi = reversed (_mm256_loadu_ps (zi + m - k - 7));
        const __m256 er = _mm256_mul_ps (half, _mm256_add_ps (ar, br)), ei = _mm256_mul_ps (half, _mm256_sub_ps (ai, bi));
        const __m256 dr = _mm256_mul_ps (half, _mm256_sub_ps (ar, br)), di = _mm256_mul_ps (half, _mm256_add_ps (ai, bi));
        const __m256 ck = _mm256_loadu_ps (c + k), sk = _mm256_loadu_ps (s + k);
        _mm256_storeu_ps (re + k, _mm256_fmadd_ps (sk, dr, _mm256_fmadd_ps (ck, di, er)));
        _mm256_storeu_ps (im + k, _mm256_fmadd_ps (sk, di, _mm256_fnmadd_ps (ck, dr, ei)));
    }
    untangleBins (zr, zi, re, im, c, s, k, m, m);
}

__attribute__ ((target ("avx2,fma"))) void inverseBinsAvx2 (const float* re, const float* im, float* zr, float* zi,
                                                            float* z, const float* c, const float* s, int m) noexcept
{
    tangleBins (re, im, zr, zi, c, s, 0, 1, m);
    int k = 1;
    for (; k + 8 <= m; k += 8)
    {
        const __m256 ar = _mm256_loadu_ps (re + k), ai = _mm256_loadu_ps (im + k);
        const __m256 br = reversed (_mm256_loadu_ps (re + m - k - 7));
        const __m256 bi = reversed (_mm256_loadu_ps (im + m - k - 7));
        const __m256 er = _mm256_add_ps (ar, br), ei = _mm256_sub_ps (ai, bi);
        const __m256 dr = _mm256_sub_ps (ar, br), di = _mm256_add_ps (ai, bi);
        const __m256 ck = _mm256_loadu_ps (c + k), sk = _mm256_loadu_ps (s + k);
        _mm256_storeu_ps (zr + k, _mm256_sub_ps (er, _mm256_fmsub_ps (di, ck, _mm256_mul_ps (dr, sk))));
        _mm256_storeu_ps (zi + k, _mm256_add_ps (ei, _mm256_fmadd_ps (dr, ck, _mm256_mul_ps (di, sk))));
    }
    tangleBins (re, im, zr, zi, c, s, k, m, m);
    k = 0;
    for (; k + 8 <= m; k += 8)
    {
        const __m256 r = _mm256_loadu_ps (zr + k), i = _mm256_loadu_ps (zi + k);
        const __m256 lo = _mm256_unpacklo_ps (r, i), hi = _mm256_unpackhi_ps (r, i);
        _mm256_storeu_ps (z + 2 * k, _mm256_permute2f128_ps (lo, hi, 0x20));
        _mm256_storeu_ps (z + 2 * k + 8, _mm256_permute2f128_ps (lo, hi, 0x31));
    }
    for (; k < m; ++k)
    {
        z[2 * k] = zr[k];
        z[2 * k + 1] = zi[k];
    }
}

bool hasAvx2() noexcept
{
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma");
}

const BinPass forwardBins = hasAvx2() ? forwardBinsAvx2 : forwardBinsDefault;
const auto inverseBins = hasAvx2() ? inverseBinsAvx2 : inverseBinsDefault;
#else
const BinPass forwardBins = forwardBinsDefault;
const auto inverseBins = inverseBinsDefault;
#endif

/** x (N floats) to the split spectrum of M + 1 bins. */
void forwardSplit (const RealTransform& t, const float* x, float* work, float* __restrict re, float* __restrict im) noexcept
{
    const int m = t.halfSize;
    fftwf_execute_dft (t.forward, reinterpret_cast<fftwf_complex*> (const_cast<float*> (x)),
                       reinterpret_cast<fftwf_complex*> (work));
    float* zr = work + 2 * m;
    float* zi = zr + m;
    re[0] = work[0] + work[1];
    im[0] = 0.0f;
    re[m] = work[0] - work[1];
    im[m] = 0.0f;
    forwardBins (work, zr, zi, re, im, t.cosines.data(), t.sines.data(), m);
}

/** The split spectrum of M + 1 bins back to N floats, times N. */
void inverseSplit (const RealTransform& t, const float* __restrict re, const float* __restrict im, float* work,
                   float* x) noexcept
{
    const int m = t.halfSize;
    float* z = work;
    float* zr = work + 2 * m;
    float* zi = zr + m;
    inverseBins (re, im, zr, zi, z, t.cosines.data(), t.sines.data(), m);
    fftwf_execute_dft (t.inverse, reinterpret_cast<fftwf_complex*> (z), reinterpret_cast<fftwf_complex*> (x));
}

/** What a partition size costs per sample, in nanoseconds, as measured with the transforms and products
    above (AVX2) on the machine the engine was tuned on: multiplying and adding one partition of one path,
    and transforming one channel in and out. A fixed table, so that every process lays out alike. */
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
    AlignedFloats window, time, accumulator, work;
};

//==============================================================================
/** Uniform partitions of one size P after the front, starting at tap 2P (overlap-save). The level's
    spectra for output period q (samples [qP, (q+1)P)) combine the input spectra up to the one completed
    at (q - 1)P, so the job that starts at a boundary is due one whole period later.

    A job is a list of steps (tasks): the input transforms first, then one accumulation and inverse
    transform per output and filter. The audio thread writes the list while nobody can claim from it
    and publishes it with `claim`, a word holding the step count and the next step to take; the worker
    and the audio thread take steps with fetch_add on it, so each step runs exactly once and neither
    ever waits on a lock. At the front's frame boundaries the audio thread takes steps at an even pace
    (with the worker, a frame behind it). At the boundary where the job is due it takes whatever is left
    and then waits (spinning) only for steps the worker has claimed and not finished: at most one, or
    a step waiting on the last input transform. Output steps read the spectra the input steps write, so
    they wait for `inputsFinished`. Nothing else touches the level's buffers in between: rendering
    reads the other period slot, and the job's input window stays in the history for a period. */
struct PartitionedConvolver::Level
{
    int index = 0;       // in levels
    int size = 0;        // P: samples per partition and per output period
    int offset = 0;      // first tap covered, delayBlocks * P
    int delayBlocks = 2; // periods from a job's start to the end of the period it serves
    int partitions = 0;  // the most any path has on this level
    int ringLength = 0;  // partitions + 1: the spectra the last period's output read stay whole while the
                         // current job writes the newest, so a filter swapped in can still render it
    int stride = 0;      // floats per spectrum half (P + 1 bins, rounded up)
    bool threaded = false; // its jobs run on the worker

    // Every spectrum is stored as stride real parts followed by stride imaginary parts.
    const RealTransform* transform = nullptr;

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
        int window = 0;              // an input transform's 2P samples: their ring position in the history
    };
    std::vector<Task> tasks, rebuilt; // sized in prepare
    int windowStart = 0;      // ring position of the 2P input samples the job transforms
    long long jobPeriod = 0;  // the output period the job serves
    int taskCount = 0;
    int catchUpEnd = 0;       // the steps before it are claimed once catch-up is done
    bool catchUpPending = false;

    std::atomic<uint64_t> claim { 0 }; // task count << 32 | next step
    std::atomic<int> stepsFinished { 0 }, inputsFinished { 0 }, catchUpFinished { 0 }, rebuildsFinished { 0 };
    int catchUpSteps = 0;

    // While no filter held has partitions here, jobs transform no input (the prepared maximum length
    // may reach levels the loaded responses never use). `fresh` counts the newest ring entries that are
    // transformed (or will be, by the job in progress); a filter swapped in that uses the level has the
    // others rebuilt from the history first (rebuild steps, ahead of everything that reads spectra).
    int fresh = 0;
    int inputSteps = 0;   // the job's own input transforms, which its output steps wait for
    int rebuildSteps = 0; // in the job, before its catch-up steps

    // Set when a convolver taking over starts the level in the middle of its input: its job state is that of
    // the period in progress, all its spectra to be rebuilt, as if it had run all along.
    bool takenOver = false;

    bool isUsedBy (const Filter* f) const noexcept;
    static uint64_t pack (int count, int next) noexcept { return ((uint64_t) (uint32_t) count << 32) | (uint32_t) next; }

    int dueSlot (long long period) const noexcept { return (int) (period % delayBlocks); }
};

//==============================================================================
/** The first level: uniform partitions of F samples from tap 0, computed on the audio thread for the
    frame in progress (samples [qF, (q+1)F)) by overlap-add. Z_q, the spectrum of frame q padded with F
    zeros, times partition m's spectrum H_m, gives frame q's share of frames q + m and q + m + 1. So
    frame q's output is the first half of IFFT(S_q), S_q = Z_q H_0 + T_q, plus the second half of
    IFFT(S_{q-1}) (`spill`), where the tail T_q = sum over m >= 1 of Z_{q-m} H_m needs only frames that
    are complete when frame q begins (computed at its first sample).

    When the host's block fills the frame this is one transform in and one out per frame, like a
    uniform convolver whose partition is the block. A chunk that leaves the frame unfinished needs the
    frame's samples so far through H_0 on top of the first half of IFFT(T_q) plus spill (`known`, once
    per frame). With a front of 64 samples that is done in the time domain with the first taps, or by
    transforming the frame so far padded with zeros (the samples still to come are zeros: they do not
    reach earlier outputs), whichever costs less. A larger front has a head for it: a second front of
    64-sample partitions over H_0's taps that starts again at every frame, so that a frame filled in
    short chunks costs per chunk about what it would with a front of 64 (see Head in the source). The
    chunk that completes the frame always transforms it whole.

    The same structure serves as the head: its frames are the 64-sample sub-frames of the front's frame
    in progress, and only those of that frame count (the earlier ones are the front's). */
struct PartitionedConvolver::Front
{
    int size = 0;       // F
    int partitions = 0; // the most any path has here
    int ringLength = 0; // partitions + 1
    int stride = 0;     // floats per spectrum half (F + 1 bins, rounded up)
    const RealTransform* transform = nullptr;

    // Per input: the last ringLength frame spectra, the frame in progress at `newest` (while it is
    // unfinished, the spectrum of its samples so far, when a chunk needed it).
    std::vector<std::unique_ptr<AlignedFloats>> spectra;
    int newest = 0;

    struct State
    {
        AlignedFloats tail, spill, known;
        AlignedFloats next; // the front's tail of the frame after, summed while a frame comes in chunks
        long long knownFrame = -1; // the frame `known` is for
        int covered = 0;           // known holds the frame's samples before this one too
        void clear() noexcept
        {
            tail.clear();
            spill.clear();
            knownFrame = -1;
        }
    };
    // Per filter set and output (the sets as for the levels' output periods).
    std::vector<std::unique_ptr<State>> states[2];

    // Since the frame began or was last transformed unfinished (at `covered`), the time-domain work
    // done: once it would pass a transform's cost, the next unfinished chunk is transformed instead.
    int covered = 0;
    double timeDomainSpent = 0.0;

    /** The front's tails of the next frame (partitions 2 and up), summed in small steps while a frame comes
        in chunks, per filter set: the next product is path `path` of output `output`, partition `m`. */
    struct Spread
    {
        bool valid = false;
        int output = 0, path = 0, m = 2;
        long long done = 0, total = 0;
    };
    Spread spread[2];
};

//==============================================================================
/** One worker thread per convolver that has levels of 4096 samples or more (the engine's convolvers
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
    std::atomic<unsigned> denormals { 0 }; // the audio thread's mode, for the steps the worker runs
    Scratch scratch;
};

//==============================================================================
class PartitionedConvolver::Filter
{
public:
    /** A path's part in a front: its first taps (for chunks in the time domain) and spectra of its
        uniform partitions. */
    struct Uniform
    {
        std::vector<float> taps;                    // up to the front's size
        int partitions = 0;
        std::unique_ptr<AlignedFloats> spectra;     // partitions spectra, scaled by 1/2F
    };

    struct Path
    {
        int input = 0, output = 0;
        Uniform front;                                             // from tap 0
        Uniform head;                                              // the front's first partition, in the head's
        std::vector<int> partitions;                               // per level
        std::vector<std::unique_ptr<AlignedFloats>> spectra;       // per level: partitions spectra, scaled by 1/2P
    };

    int layoutId = 0;
    std::vector<Path> paths;
    std::vector<std::vector<int>> pathsToOutput;  // per output: indices into paths
    std::vector<char> frontActive;                // per output: any path has taps
    std::vector<std::vector<char>> levelActive;   // per level, per output: any path has partitions there
};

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
