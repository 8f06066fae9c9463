// The simulated studio loudspeakers: each input channel through its speaker's HRIR pair, the studio
// response and a share of the room response. The three responses of a speaker run in series, so they are
// folded into one filter per ear on the loader thread (and the room path into a second one, whose output
// is scaled by the ambience as it plays): one convolution graph renders every speaker.
#pragma once

#include "tavrel/engine/ConvolutionSlot.h"

#include <juce_dsp/juce_dsp.h>

#include <memory>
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

/** Every speaker's responses folded into one convolution of one input per speaker and four outputs: each
    ear's direct sound (0.70710677 x HRIR * studio response, summed over the speakers) and each ear's room
    sound (that * the speaker's room response). A speaker's responses arrive separately, like the three
    convolutions they stand for (each a unit impulse at 44.1 kHz until its first response); any change
    builds the folded filter again, which fades in over 0.05 s. */
class SpeakerGraph final : public ConvolutionSlot
{
public:
    SpeakerGraph (ResponseLoader& loader, int numSpeakers);
    ~SpeakerGraph() override;

    int getNumSpeakers() const noexcept { return numSpeakers; }

    /** Requests for one speaker (any one thread at a time; neither lock nor allocate, see ResponseMailbox). */
    void requestHrir (int speaker, juce::AudioBuffer<float>&& pair, double rate) noexcept;
    void requestStudio (int speaker, juce::AudioBuffer<float>&& response, double rate, float delaySeconds) noexcept;
    void requestRoom (int speaker, const void* wavData, size_t sizeInBytes, int maximumFrames) noexcept;

    /** Sizes the graph and its work buffers; the HRIRs are at most hrirLength taps. Call with the loader's
        work lock held, processing suspended. */
    void prepareGraph (double rate, int maximumBlockSize, int hrirLength);

    /** Renders n samples: speaker s hears inputs[s]; each ear gets the direct sound plus ambience x the room
        sound (the room sound left out when bypassed). The result is a view of the graph's own buffers. */
    juce::dsp::AudioBlock<float> render (const float* const* inputs, int n, bool ambienceBypass, float ambience) noexcept;

    static constexpr float hrirScale = 0.70710677f;

protected:
    bool takeRequests() override;
    bool hasWaitingRequest() const noexcept override;
    std::vector<PartitionedConvolver::PathResponse> makePaths (int maximumLength) const override;
    int maximumResponseLength (double rate) const override;

private:
    struct Speaker
    {
        ResponseMailbox hrirMail, studioMail, roomMail;
        LoadedResponse hrir, studio, room;
    };

    const int numSpeakers;
    std::vector<std::unique_ptr<Speaker>> speakers;
    int hrirLength = 200;
    juce::AudioBuffer<float> outputs { 4, 0 }; // direct left, right, room left, right
};

/** One simulated studio loudspeaker: what the engine loads for it, handed to the speakers' graph. */
class SpeakerUnit
{
public:
    /** The unit's responses go to speaker `index` of the graph (which must outlive the unit). */
    SpeakerUnit (SpeakerGraph& graph, int index);

    /** Takes the rate and sizes the HRIR buffer. */
    void prepareSpeaker (const juce::dsp::ProcessSpec& spec, int hrirLength);

    /** Studio response of 2 channels (moved to the loader thread); gain in dB; delay in seconds (0 or less:
        none, at most maximumUnitDelaySeconds), heard as silence before the response. */
    void loadStudioIr (juce::AudioBuffer<float>&& response, float gainDb, float delaySeconds);

    /** Room response decoded from WAV bytes on the loader thread; the bytes must stay valid. */
    void loadRoomIr (const void* wavData, size_t sizeInBytes, int maximumLength);

    /** The speaker's HRIR pair (2 x 200 at 44.1 kHz) resampled to the unit's rate, scaled by gain. */
    void resampleAndLoadHrir (HrirResampler& resampler, const juce::AudioBuffer<float>& pair, double gain);

    /** The HRIR pair unchanged, taken as sampled at the unit's rate. */
    void loadHrir (const juce::AudioBuffer<float>& pair);

    double getSampleRate() const noexcept { return sampleRate; }
    const juce::AudioBuffer<float>& getHrirBuffer() const noexcept { return hrirBuffer; }

    static constexpr float maximumUnitDelaySeconds = 1.0f;
    static constexpr float hrirScale = SpeakerGraph::hrirScale;

private:
    SpeakerGraph& graph;
    const int index;
    double sampleRate = 44100.0;
    juce::AudioBuffer<float> hrirBuffer { 2, 200 };

    JUCE_DECLARE_NON_COPYABLE (SpeakerUnit)
};
