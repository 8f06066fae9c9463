// A convolution whose responses are requested from any thread, built into a filter on the engine's
// loader thread and taken up by the audio thread between blocks, fading in linearly over 0.05 s from the
// output of the filter before (both rendered from the same input).
#pragma once

#include "tavrel/engine/PartitionedConvolver.h"
#include "tavrel/engine/ResponseLoader.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <memory>
#include <vector>

/** One response as asked for, and handed from the requesting thread to the loader thread through a
    mailbox that neither locks nor allocates (a triple buffer: the newest request wins). */
class ResponseMailbox
{
public:
    struct Request
    {
        enum class Kind { none, buffer, file } kind = Kind::none;
        juce::AudioBuffer<float> buffer; // Kind::buffer: the response, sampled at `rate`
        double rate = 0.0;
        const void* data = nullptr;      // Kind::file: WAV bytes that stay valid, at most maximumFrames (0: all)
        size_t size = 0;
        int maximumFrames = 0;
        float delaySeconds = 0.0f;       // silence before the response
    };

    /** A response buffer (swapped into the mailbox: what the caller's buffer holds afterwards, an earlier
        request never taken up, else nothing, is its to free). */
    void put (juce::AudioBuffer<float>&& response, double rate, float delaySeconds = 0.0f) noexcept;

    /** A response decoded from WAV bytes on the loader thread. */
    void putFile (const void* data, size_t sizeInBytes, int maximumFrames) noexcept;

    /** Loader thread: the newest request, when one came since the last take (else Kind::none). */
    Request take();

    bool hasFresh() const noexcept { return (middle.load (std::memory_order_acquire) & freshBit) != 0; }

private:
    void publish() noexcept;

    std::array<Request, 3> requests;
    int back = 0, front = 1;
    std::atomic<int> middle { 2 };
    static constexpr int freshBit = 4;
};

/** A response as the loader thread holds it: at most 2 channels, sampled at `rate`, after `delaySeconds`
    of silence. Until a response arrives: a unit impulse at 44.1 kHz (a convolution that passes its input). */
struct LoadedResponse
{
    juce::AudioBuffer<float> response;
    double rate = 44100.0;
    float delaySeconds = 0.0f;

    LoadedResponse();

    /** Takes up a request; false (keeping what it held) when there is none or its file does not decode. */
    bool takeUp (ResponseMailbox::Request&& request);

    /** Channel c (a mono response on both) at another rate, as the framework's convolution would load it:
        resampled, scaled by the rate ratio, preceded by the delay, at most maximumLength taps. */
    std::vector<double> channelAt (int channel, double targetRate, int maximumLength) const;
};

/** The convolution is laid out for the responses it holds (their longest path) and for the blocks the
    host sends: a response that needs more room, or far less, or host blocks that want another front
    partition (see watchBlock), get a convolution laid out for them, made on the loader thread, which
    takes over from the one in place (see PartitionedConvolver::takeOver) while that one fades out. So
    a host that prepares for long blocks and sends short ones gets the layout of a preparation for
    short blocks, its long partitions on the worker, not on the audio thread. */
class ConvolutionSlot : public ResponseLoader::Client
{
public:
    ~ConvolutionSlot() override;

    /** Sizes the convolution for blocks of up to maximumBlockSize samples at a rate and takes up the newest
        responses at once, with no fade. Call with the loader's work lock held, processing suspended. */
    void prepare (double rate, int maximumBlockSize);

    /** Audio thread: takes up a ready filter between blocks, then convolves n samples (up to the prepared
        block size; inputs and outputs may not alias). */
    void process (const float* const* inputs, float* const* outputs, int n) noexcept;

    /** Audio thread: true while a response is still on its way, so that what the next block takes up
        depends on the loader's progress: a request not yet taken by the loader or being built, a layout
        the host's blocks asked for that is not built yet, or a built filter that waits for the loader to
        free the one before it. A built filter that the next block will take up anyway is not pending. */
    bool hasPendingResponse() const noexcept;

    /** The partition sizes of the convolution in place, its front's first (see
        PartitionedConvolver::getLevelSizes); for tests and benches, not while the audio thread runs. */
    std::vector<int> getPartitionSizes() const;

    double getSampleRate() const noexcept { return rate; }
    int getNumInputs() const noexcept { return numInputs; }
    int getNumOutputs() const noexcept { return numOutputs; }

    /** Loader thread (work lock held): frees what was retired, builds the newest requests' filter. */
    void serviceLoader() override;

protected:
    /** numPaths: how many paths its filters have (the partition plan is chosen for them). */
    ConvolutionSlot (ResponseLoader& loader, int numInputs, int numOutputs, int numPaths);

    /** Registers with the loader / leaves it: the most derived slot calls them in its constructor and
        destructor, so that the loader never serves a slot that is half built or half gone. */
    void attach();
    void detach();

    /** Loader thread (work lock held): takes the newest requests out of the mailboxes; true when any did. */
    virtual bool takeRequests() = 0;

    /** Any thread: a request is waiting in a mailbox. */
    virtual bool hasWaitingRequest() const noexcept = 0;

    /** Loader thread (work lock held): the paths of the filter for the responses taken up, at the slot's
        rate, each at most maximumLength taps. */
    virtual std::vector<PartitionedConvolver::PathResponse> makePaths (int maximumLength) const = 0;

    /** The most taps a path may have at a rate (longer ones are cut). */
    virtual int maximumResponseLength (double rate) const = 0;

    /** To call after a request was put in a mailbox: asks the loader for a round. */
    void requestArrived() noexcept { loader.wake(); }

    ResponseLoader& loader;

private:
    /** A convolution laid out on the loader thread with its first filter; the audio thread hands the
        record back with the convolution it replaced once that has faded out. */
    struct Layout
    {
        std::unique_ptr<PartitionedConvolver> convolver;
        PartitionedConvolver::FilterPtr filter;
        unsigned long long responsesId = 0; // the filter's
    };
    struct LayoutDeleter
    {
        void operator() (Layout* layout) const noexcept { delete layout; }
    };

    std::unique_ptr<PartitionedConvolver> makeConvolver (int length, int blockSize) const;
    void freeEverythingHandedOver() noexcept;

    /** Audio thread: the block size the layout is to be made for, from the sizes the host sends. Each
        block fits a front of the largest power of two it holds (64 up to the prepared maximum's); each
        window of 32 blocks wants the front that its shortest quarter fits, so that a block split now and
        then (at an automation point, a loop's end) does not count, while steady short blocks do. A
        window that wants a shorter front than the one asked for asks for it at once; longer fronts are
        asked for once 8 windows in a row wanted one (then the shortest of them), so that sizes going back
        and forth do not keep laying the convolution out. */
    void watchBlock (int n) noexcept;
    int fitOf (int n) const noexcept;

    const int numInputs, numOutputs, numPaths;
    double rate = 44100.0;
    int maximumBlock = 1;
    int fadeLength = 0;
    // Two layouts of the same responses render the same convolution but for rounding: the one laid out
    // for other blocks takes over with a short ramp, not the fade of a change of responses, so that the
    // two run side by side only until the new one has caught up.
    static constexpr int sameResponsesFadeLength = 64;
    unsigned long long responsesTaken = 0; // loader thread: numbers the responses its filters are made of

    std::unique_ptr<PartitionedConvolver> convolver; // audio thread: the one in place
    Layout* switching = nullptr;                     // audio thread: while one takes over, the one before
    juce::AudioBuffer<float> previousOutput;         // audio thread: that one's output
    std::vector<float> fadeWeights;                  // audio thread: the new one's weight per sample
    PartitionedConvolver* newestLayout = nullptr;    // loader thread: the layout its filters are built for

    std::atomic<PartitionedConvolver::Filter*> ready { nullptr };   // built, not yet taken up
    std::atomic<PartitionedConvolver::Filter*> retired { nullptr }; // taken down, for the loader to free
    std::atomic<Layout*> readyLayout { nullptr };                   // laid out, not yet taken up
    std::atomic<Layout*> retiredLayout { nullptr };                 // done with, for the loader to free
    std::atomic<bool> building { false }; // set before a request leaves its mailbox, cleared once it is built

    // The block size of the layout: the audio thread asks for one (wantedBlock), the loader thread lays
    // the convolution out for it and then says so (builtBlock, the size of newestLayout).
    static constexpr int smallestFit = 64, largestFront = 8192, fitSizes = 8, windowBlocks = 32, windowsBeforeGrowing = 8;
    int largestFit = smallestFit;                    // the prepared maximum's
    std::atomic<int> wantedBlock { smallestFit }, builtBlock { smallestFit };
    int newestLayoutBlock = smallestFit;             // loader thread
    std::array<int, fitSizes> windowFits {};         // audio thread: blocks of the window per fit
    int blocksInWindow = 0, growingWindows = 0, growingTo = 0;

    ConvolutionSlot (const ConvolutionSlot&) = delete;
    ConvolutionSlot& operator= (const ConvolutionSlot&) = delete;
};

/** A slot of one response on 2 outputs: input c through response channel c (channelWise), or one input
    through both channels (oneToTwo). */
class ResponseSlot final : public ConvolutionSlot
{
public:
    enum class Routing { channelWise, oneToTwo };

    /** maximumLengthAtRate: the most taps of the response at a rate (longer ones are cut). */
    ResponseSlot (ResponseLoader& loader, Routing routing, std::function<int (double rate)> maximumLengthAtRate);
    ~ResponseSlot() override;

    /** Requests neither lock nor allocate (see ResponseMailbox); the newest wins. */
    void requestResponse (juce::AudioBuffer<float>&& response, double responseRate) noexcept;

    /** A response decoded from file bytes on the loader thread (the bytes must stay valid); at most
        maximumFrames frames of the file (0: all). */
    void requestFile (const void* data, size_t sizeInBytes, int maximumFrames) noexcept;

protected:
    bool takeRequests() override;
    bool hasWaitingRequest() const noexcept override { return mailbox.hasFresh(); }
    std::vector<PartitionedConvolver::PathResponse> makePaths (int maximumLength) const override;
    int maximumResponseLength (double rate) const override { return maximumLengthAtRate (rate); }

private:
    const Routing routing;
    const std::function<int (double)> maximumLengthAtRate;
    ResponseMailbox mailbox;
    LoadedResponse loaded;
};
