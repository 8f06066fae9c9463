// What the partitioned convolver's source files share: the layout's constants, the helpers the audio
// thread and the worker wait and take floating-point modes with, and the structures of the front, the
// levels, the worker and the filters.
#pragma once

#include "tavrel/engine/PartitionedConvolver.h"

#include "PartitionedConvolverTransforms.h"

#include <fftw3.h>
#include <semaphore.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
 #include <immintrin.h>
#endif

namespace convolver_detail
{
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

/** The sizes of the levels after a front of `front` samples, cheapest first (the cost model). */
std::vector<int> chooseLevels (int front, int length, int paths, int channels);

namespace
{
inline void cpuPause() noexcept
{
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#elif defined(__aarch64__) || defined(__arm__)
    asm volatile ("yield");
#else
    std::this_thread::yield();
#endif
}

// Whether the calling thread's floating-point unit flushes denormal numbers to zero (the audio thread
// runs with them flushed). The worker takes the audio thread's mode for its steps, so that a step gives
// the same bits whichever thread runs it.
#if defined(__x86_64__) || (defined(__i386__) && defined(__SSE__))
constexpr unsigned denormalBits = 0x8040u; // flush to zero, denormals are zero

inline unsigned denormalMode() noexcept { return _mm_getcsr() & denormalBits; }
inline void setDenormalMode (unsigned mode) noexcept { _mm_setcsr ((_mm_getcsr() & ~denormalBits) | (mode & denormalBits)); }
#elif defined(__aarch64__)
constexpr uint64_t denormalBits = 1ull << 24; // FZ

inline unsigned denormalMode() noexcept
{
    uint64_t fpcr = 0;
    asm volatile ("mrs %0, fpcr" : "=r"(fpcr));
    return (fpcr & denormalBits) != 0 ? 1u : 0u;
}
inline void setDenormalMode (unsigned mode) noexcept
{
    uint64_t fpcr = 0;
    asm volatile ("mrs %0, fpcr" : "=r"(fpcr));
    fpcr = mode != 0 ? (fpcr | denormalBits) : (fpcr & ~denormalBits);
    asm volatile ("msr fpcr, %0" : : "r"(fpcr));
}
#else
inline unsigned denormalMode() noexcept { return 0; }
inline void setDenormalMode (unsigned) noexcept {}
#endif
} // namespace
} // namespace convolver_detail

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
    const convolver_detail::RealTransform* transform = nullptr;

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
    const convolver_detail::RealTransform* transform = nullptr;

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
    unsigned long long responsesId = 0;
    std::vector<Path> paths;
    std::vector<std::vector<int>> pathsToOutput;  // per output: indices into paths
    std::vector<char> frontActive;                // per output: any path has taps
    std::vector<std::vector<char>> levelActive;   // per level, per output: any path has partitions there
};
