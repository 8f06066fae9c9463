// A zero-latency multi-path convolver: a fixed set of input and output channels joined by paths, each
// with its own impulse response. Every input is transformed once per partition size and shared by all
// paths that read it; the paths to one output are summed as spectra and transformed back once.
//
// The response is cut into levels of uniform partitions whose sizes grow by a factor of 8, as far as
// a level saves more in products than its transforms cost (else the level before covers the rest). The
// first, the front, starts at tap 0 with partitions of F samples: the host's block (the prepared maximum,
// or the size the host is expected to send) rounded down to a power of two (64 to 8192), or less for a
// short response. The audio thread computes it for every frame of F samples; when the host's block
// fills a frame that is one transform in and one out per frame, and a block that leaves the frame
// unfinished is convolved with the frame's samples so far (see Front in
// src/PartitionedConvolverInternals.h). A later level of size P starts at tap 2P, so its spectra for
// the next output period can be computed during the whole period before they are due. A
// worker thread of the convolver's own computes those jobs for the levels of 4096 samples and more
// (smaller jobs cost less than waking it); the audio thread takes steps at an even pace a frame behind,
// so it only does what the worker has not reached (see Level and Worker there). Without the worker the
// same jobs are spread over the period in small steps at the front's frame boundaries.
#pragma once

#include <functional>
#include <memory>
#include <vector>

class PartitionedConvolver
{
public:
    /** One path: input channel -> output channel through an impulse response. */
    struct PathResponse
    {
        int input = 0;
        int output = 0;
        std::vector<float> response;
    };

    /** The transformed responses of a set of paths, built for one prepared layout. Built off the audio
        thread (makeFilter) and handed to the convolver whole (swapFilter). */
    class Filter;
    struct FilterDeleter
    {
        void operator() (Filter*) const noexcept;
    };
    using FilterPtr = std::unique_ptr<Filter, FilterDeleter>;

    PartitionedConvolver();
    ~PartitionedConvolver();

    /** Sizes every buffer and creates the transforms (allocates, plans FFTs; never while processing).
        Responses may be up to maximumResponseLength taps; blocks up to maximumBlockSize samples. The
        partition plan is chosen for the response length, for the number of paths expected (0 counts
        every input joined to every output) and for the blocks the host sends: expectedBlockSize, or
        (0) the maximum; longer blocks, up to the maximum, are rendered in frames of the front. Clears
        the state and drops the loaded filter. The levels of 4096 samples and more after the front are
        computed on a worker thread (started here, stopped by the next prepare or the destructor) unless
        useWorkerThread is false; the output is the same to the bit either way. Blocks of at most
        expectedBlockSize give the same bits as they give through a convolver prepared with that maximum. */
    void prepare (int numInputs, int numOutputs, int maximumBlockSize, int maximumResponseLength,
                  bool useWorkerThread = true, int expectedPaths = 0, int expectedBlockSize = 0);

    /** Transforms the responses for the prepared layout. Allocates; may run on any thread other than
        the audio thread, also while process() runs (it only reads the layout). Null when a path names
        a channel that does not exist or its response is longer than the prepared maximum. The caller's
        number for the responses (responsesId) goes with the filter, see getPlayingResponsesId. */
    FilterPtr makeFilter (const std::vector<PathResponse>& paths, unsigned long long responsesId = 0) const;

    /** The caller's number for the responses of the filter that plays (0 when none plays), so that a
        convolver laid out otherwise for the same responses can tell that it renders the same
        convolution. While a swap is fading or waiting to fade, the number of the filter swapped in. */
    unsigned long long getPlayingResponsesId() const noexcept;

    /** Puts a filter in place between blocks (no allocation) and returns what it does not keep (free it
        outside processing). A null filter silences every output.
        With fadeLength 0 the previous filter is returned at once (the output jumps, and what the levels
        carry over from past frames and periods starts again from silence). With fadeLength > 0 the
        output fades linearly from the previous filter's to the new one's: sample k after the fade starts
        is (1 - g) old + g new with g = (k + 1) / fadeLength, both rendered from the same input history;
        the previous filter is kept until the fade is over (takeFadedOut) and nullptr is returned. The
        fade starts a little after the swap (getSamplesUntilFade; 2 to 3 front frames, or periods of the
        512-sample level when the front is smaller and a level of 512 or more follows), when the new
        filter has caught up with the input history: the work of catching up is shared out over that
        time instead of landing in one block.
        A swap during a fade or before it starts, a fading swap while the last fade's filter has not
        been taken, or a filter built for another layout is handed back untaken. */
    FilterPtr swapFilter (FilterPtr filter, int fadeLength = 0) noexcept;

    /** True from a fading swap until its fade is over. */
    bool isFading() const noexcept { return fadePending || fadePosition < fadeLength; }

    /** Audio thread, between blocks, on a convolver prepared since it last processed anything: it takes
        over from `previous` (the same inputs and outputs, any layout), which goes on being processed beside
        it with the same input, and fades `next` in from silence over fadeLength once it has caught up with
        the input history (so a layout made for other responses takes over without a gap). The history is
        copied in pieces over the next blocks, oldest first, ahead of what `previous` overwrites: as much as
        both hold less a block, so `next` hears the input of at least the previous one's longest response
        before the take-over (a longer response starts with silence before that). Meanwhile this convolver
        outputs silence. No allocation. */
    void takeOver (const PartitionedConvolver& previous, FilterPtr next, int fadeLength) noexcept;

    /** True while taking over, until the fade of the filter it took over with has started. */
    bool isTakingOver() const noexcept { return takeOverSource != nullptr || fadePending; }

    /** The weight of the filter swapped in last at sample s of the next block: 0 before its fade starts
        (and while taking over), then rising linearly to 1 over the fade. */
    float getFadeInWeight (int s) const noexcept;

    /** The most taps a response may have (the prepared maximum). */
    int getMaximumResponseLength() const noexcept { return maximumResponseLength; }

    /** Samples of past input held (at least the longest response and a block). */
    int getHistoryLength() const noexcept { return ringSize; }

    /** Samples still to be processed before the fade of the last swap starts (0 once it has). */
    int getSamplesUntilFade() const noexcept;

    /** The filter a finished fade left behind (null while fading or when there is none). */
    FilterPtr takeFadedOut() noexcept;

    /** makeFilter and swapFilter together; false (keeping the old filter) when makeFilter fails. */
    bool load (const std::vector<PathResponse>& paths);

    /** Forgets all past input. */
    void reset() noexcept;

    /** Convolves n samples (0..maximumBlockSize, any size at every call) with no latency: output j
        sample t is the sum over the paths to j of sum_k h[k] x[t - k]. Inputs and outputs may not
        alias. No allocation or lock; the only system call is a semaphore post that wakes the worker
        (it never blocks). */
    void process (const float* const* inputs, float* const* outputs, int n) noexcept;

    int getNumInputs() const noexcept { return numInputs; }
    int getNumOutputs() const noexcept { return numOutputs; }
    int getMaximumBlockSize() const noexcept { return maximumBlockSize; }

    /** The front's partition size F (also the most taps convolved in the time domain, for blocks that
        leave a frame unfinished) and the partition sizes of every level, the front first; for benches
        and tests. */
    int getHeadLength() const noexcept;
    std::vector<int> getLevelSizes() const;

    /** For tests only: called on the worker thread before each step it has claimed (level index, step
        index), e.g. to hold the worker up so that the audio thread has to take steps over. Set it
        before prepare. */
    void setWorkerStepHook (std::function<void (int level, int step)> hook);

private:
    struct Level;
    struct Front;
    struct AlignedFloats;
    struct Scratch;
    struct Worker;

    void writeInput (const float* const* inputs, int offset, int n) noexcept;
    // While taking over: copies the next piece of the history of the convolver taken over from.
    void continueTakeOver (const float* const* inputs, float* const* outputs, int n) noexcept;
    void finishTakeOver() noexcept;
    void renderChunk (float* const* outputs, int offset, int n) noexcept;
    // The filter a set plays or prepares (null: none).
    const Filter* filterOfSet (int set) const noexcept;
    void clearFrontStates (int set) noexcept;
    // Whether a chunk that leaves a front's frame unfinished is cheaper transformed than in time.
    bool transformIsCheaper (Front& fr, int position, int n) noexcept;
    // The spectra of a front's frame in progress from its first `samples` samples.
    void transformFrame (Front& fr, int samples) noexcept;
    // Adds one filter's output of a front (the front itself or the head) for a chunk at `position` in the
    // frame (y null: only keeps its state when the chunk completes the frame).
    void renderFront (Front& fr, const Filter* f, int set, int output, float* y, int position, int n,
                      bool transformed) const noexcept;
    // Adds what the frames before give a chunk of the frame in progress.
    void addKnown (Front& fr, int set, int output, float* y, int position, int n) const noexcept;
    // A front's tails for the frame that starts now, with partitions 1 to upToPartition.
    void computeTails (Front& fr, const Filter& f, int set, int upToPartition) noexcept;
    // At a frame's first chunk: the tails it needs, and whether it comes in chunks (then the tails of the
    // next are summed in steps over it, spreadTails, and finished by finishTails).
    void beginFrame (bool chunked) noexcept;
    void spreadTails (int position) noexcept;
    void finishTails (const Filter& f, int set) noexcept;
    // At a sub-frame of the head.
    void beginHeadFrame (int subframe) noexcept;
    // Adds one filter's output for a chunk, reading the levels' periods of the given set.
    void renderFilter (const Filter& f, int output, int set, float* y, int n) const noexcept;
    void accumulate (const Level& level, const Filter* f, int output, int newestSlot, float* target,
                     Scratch& scratch) const noexcept;
    void beginFade() noexcept;
    void advanceLevel (Level& level) noexcept;
    void startLevelJob (Level& level) noexcept;
    // Transforms, on the audio thread, the input spectra of the level's ring left out while it was unused.
    void rebuildSpectra (Level& level) noexcept;
    // Claims and runs steps of the level's job until upTo have been claimed (on the audio thread).
    void claimSteps (Level& level, int upTo) noexcept;
    // Runs every step of the level's job that is left and waits for those the worker is running.
    void finishLevelJob (Level& level) noexcept;
    // Lets nobody claim more steps of the level's job and waits for the claimed ones; returns how many were.
    int holdLevelJob (Level& level) noexcept;
    void runStep (Level& level, int step, Scratch& scratch) const noexcept;
    void stopWorker() noexcept;
    void workerLoop() noexcept;

    int numInputs = 0, numOutputs = 0, maximumBlockSize = 0, maximumResponseLength = 0;
    int headLength = 0; // the front's partition
    std::unique_ptr<Front> front;
    std::unique_ptr<Front> head; // for frames of a front larger than 64 that come in chunks
    bool frameChunked = false;   // the front's frame in progress comes in chunks (with a head)
    bool frameWhole = false;     // it comes in one chunk: its tails are summed as it completes
    int layoutId = 0; // changes at every prepare; a filter serves only the layout it was built for
    std::vector<std::unique_ptr<Level>> levels;

    // Input history per channel, each sample written twice (ring of ringSize at i and i + ringSize) so
    // any window of up to ringSize samples ending at the write position is contiguous.
    std::vector<std::unique_ptr<AlignedFloats>> history;
    int ringSize = 0, writePosition = 0;
    long long samplesProcessed = 0; // since reset

    FilterPtr filter;
    FilterPtr outgoing; // the filter fading out, or left behind by a finished fade
    FilterPtr incoming; // swapped in, catching up until its fade starts at fadeStart
    bool fadePending = false; // (incoming may be null: a fade to silence)
    long long fadeStart = 0;
    int pendingFadeLength = 0;
    int fadeLength = 0, fadePosition = 0;
    int liveSet = 0; // the set of level output periods `filter` plays; the other serves incoming/outgoing
    std::vector<float> fadeScratch; // one chunk of the outgoing filter's output

    // Taking over from another convolver: its history [takeOverStart - takeOverCount, takeOverStart) is
    // copied up to takeOverCopied, then `takeOverFilter` fades in.
    const PartitionedConvolver* takeOverSource = nullptr;
    long long takeOverStart = 0, takeOverCount = 0, takeOverCopied = 0;
    FilterPtr takeOverFilter;
    int takeOverFadeLength = 0;

    std::unique_ptr<Scratch> audioScratch;
    std::unique_ptr<Worker> worker;
    std::function<void (int, int)> workerStepHook;
};
