// One simulated studio loudspeaker: an input channel through the speaker's HRIR pair, the studio
// response and a share of the room response, then the unit's delay.
#pragma once

#include "tavrel/engine/Delay.h"
#include "tavrel/engine/PartitionedConvolver.h"

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

struct soxr;

/** Resamples the 200-tap HRIRs from 44.1 kHz to the engine rate (linear phase, very high quality). */
class HrirResampler
{
public:
    HrirResampler (double outputRate, int maximumInputLength);
    ~HrirResampler();

    bool isValid() const noexcept { return resampler != nullptr; }

    /** Output frames that one shot of maximumInputLength input frames yields. */
    int getMaximumOutputLength() const noexcept { return maximumOutputLength; }

    /** Resamples numInput frames in one shot into out (at most maxOutput frames); returns the frames written. */
    int process (const float* in, int numInput, float* out, int maxOutput) noexcept;

    static constexpr double inputRate = 44100.0;

private:
    soxr* resampler = nullptr;
    int maximumOutputLength = 0;

    JUCE_DECLARE_NON_COPYABLE (HrirResampler)
};

class ConvolutionSlot;

/** The engine's loader thread: makes the engine's choices of responses (through the round hook), decodes,
    resamples and transforms requested responses for its slots and frees the filters the audio thread is
    done with. It polls (every few milliseconds) rather than being woken, so that a request made on the
    audio thread never takes a lock. */
class ResponseLoader
{
public:
    ResponseLoader();
    ~ResponseLoader();

    /** Held around every round of the thread's work; hold it to prepare slots (never on the audio thread). */
    std::mutex& getWorkLock() noexcept { return workLock; }

    void add (ConvolutionSlot& slot);
    void remove (ConvolutionSlot& slot);

    /** Work run at the start of every round, before the slots are served (null: none). Its owner sets it
        and clears it before the things it reaches go away. */
    void setRoundHook (std::function<void()> hook);

private:
    void run();

    std::mutex workLock;
    std::vector<ConvolutionSlot*> slots;
    std::function<void()> roundHook;
    std::mutex wakeLock;
    std::condition_variable wake;
    bool quit = false;
    std::thread thread;

    JUCE_DECLARE_NON_COPYABLE (ResponseLoader)
};

/** One convolution of 2 output channels with its responses loaded off the audio thread. A response
    reaches processing as a framework convolution would take it (2 channels at most, a mono one on both,
    an empty one a unit impulse, resampled from its own rate and scaled by the rate ratio) and is faded in
    linearly over 0.05 s from the output of the one before, both rendered from the same input. Until the
    first response the slot passes its input through, as a unit impulse at 44.1 kHz. */
class ConvolutionSlot
{
public:
    /** channelWise: input channel c through response channel c; oneToTwo: one input through both. */
    enum class Routing { channelWise, oneToTwo };

    ConvolutionSlot (ResponseLoader& loader, Routing routing);
    ~ConvolutionSlot();

    /** Requests (one thread at a time: the engine's choices run with the loader's work lock held) neither lock
        nor allocate: the newest request wins. The buffer is swapped into the request mailbox; what the
        caller's buffer holds afterwards (an earlier request never taken up, else nothing) is its to free. */
    void requestResponse (juce::AudioBuffer<float>&& response, double responseRate) noexcept;

    /** A response decoded from file bytes on the loader thread (the bytes must stay valid); at most
        maximumFrames frames of the file (0: all). */
    void requestFile (const void* data, size_t sizeInBytes, int maximumFrames) noexcept;

    /** Sizes the convolution and takes up the newest response at once, with no fade. Call with the
        loader's work lock held, processing suspended. Longer responses are cut at maximumResponseLength. */
    void prepare (double rate, int maximumBlockSize, int maximumResponseLength);

    /** Audio thread: takes up a ready response between blocks, then convolves n samples. */
    void process (const float* const* inputs, float* const* outputs, int n) noexcept;

    /** Loader thread (work lock held): frees what was retired, builds the newest request's filter. */
    void serviceLoader();

    /** Audio thread: true while a response is still on its way, so that what the next block takes up
        depends on the loader's progress: a request not yet taken by the loader or being built, or a
        built filter that waits for the loader to free the one before it. A built filter that the next
        block will take up anyway is not pending. */
    bool hasPendingResponse() const noexcept;

private:
    struct Request
    {
        enum class Kind { none, buffer, file } kind = Kind::none;
        juce::AudioBuffer<float> buffer;
        double rate = 0.0;
        const void* data = nullptr;
        size_t size = 0;
        int maximumFrames = 0;
    };

    void publishRequest() noexcept;
    bool takeRequest();
    PartitionedConvolver::FilterPtr buildFilter() const;

    ResponseLoader& loader;
    const Routing routing;

    // A triple buffer of requests: the requesting thread fills requests[back], the loader reads
    // requests[front], and they trade through `middle` (its freshBit set when it holds an untaken one).
    std::array<Request, 3> requests;
    int back = 0, front = 1;
    std::atomic<int> middle { 2 };
    static constexpr int freshBit = 4;

    // Loader side: the newest response as requested, kept to rebuild it at the next prepare.
    juce::AudioBuffer<float> source;
    double sourceRate = 44100.0;

    double rate = 44100.0;
    int maximumLength = 1;
    int fadeLength = 0;
    PartitionedConvolver convolver;
    std::atomic<PartitionedConvolver::Filter*> ready { nullptr };   // built, not yet taken up
    std::atomic<PartitionedConvolver::Filter*> retired { nullptr }; // taken down, for the loader to free
    std::atomic<bool> building { false }; // set before a request leaves the mailbox, cleared once it is built

    JUCE_DECLARE_NON_COPYABLE (ConvolutionSlot)
};

class SpeakerUnit
{
public:
    /** The convolutions hand their loads to the given loader thread (which must outlive the unit). */
    explicit SpeakerUnit (ResponseLoader& loader);

    /** Takes the rate, prepares and resets the convolutions, sizes the work buffers and the HRIR buffer.
        Call with the loader's work lock held. */
    void prepareSpeaker (const juce::dsp::ProcessSpec& spec, int hrirLength, int maximumResponseLength = 1 << 17);

    /** Renders one input channel (n samples) into a stereo block: a view of the unit's own buffer. */
    juce::dsp::AudioBlock<float> processSpeaker (const float* input, int n, bool ambienceBypass, float ambience) noexcept;

    /** Studio response of 2 channels (moved to the loader thread); gain in dB; delay in seconds (0 or less:
        none), handed to the audio thread, which applies it at its next block, clearing the delay's line
        (at most maximumUnitDelaySeconds). */
    void loadStudioIr (juce::AudioBuffer<float>&& response, float gainDb, float delaySeconds);

    /** Room response decoded from WAV bytes on the loader thread; the bytes must stay valid. */
    void loadRoomIr (const void* wavData, size_t sizeInBytes, int maximumLength);

    /** The speaker's HRIR pair (2 x 200 at 44.1 kHz) resampled to the unit's rate, scaled by gain. */
    void resampleAndLoadHrir (HrirResampler& resampler, const juce::AudioBuffer<float>& pair, double gain);

    /** The HRIR pair unchanged, taken as sampled at the unit's rate. */
    void loadHrir (const juce::AudioBuffer<float>& pair);

    /** True while any of the unit's convolutions has a response on its way (audio thread). */
    bool hasPendingLoads() const noexcept;

    double getSampleRate() const noexcept { return sampleRate; }
    const juce::AudioBuffer<float>& getHrirBuffer() const noexcept { return hrirBuffer; }
    Delay& getDelay() noexcept { return delay; }

    static constexpr float maximumUnitDelaySeconds = 1.0f;

    static constexpr float hrirScale = 0.70710677f;

private:
    double sampleRate = 44100.0;
    ConvolutionSlot hrirConvolution, studioConvolution, roomConvolution;
    juce::AudioBuffer<float> hrirOutput, studioOutput, roomOutput;
    Delay delay;
    std::atomic<float> requestedDelaySeconds { 0.0f };
    std::atomic<bool> delayRequested { false };
    juce::AudioBuffer<float> hrirBuffer { 2, 200 };

    JUCE_DECLARE_NON_COPYABLE (SpeakerUnit)
};
