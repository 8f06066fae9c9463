// One simulated studio loudspeaker: an input channel through the speaker's HRIR pair, the studio
// response and a share of the room response, then the unit's delay.
#pragma once

#include "tavrel/engine/Delay.h"

#include <juce_dsp/juce_dsp.h>

#include <memory>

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

class SpeakerUnit
{
public:
    /** The convolutions hand their loads to the given queue's loader thread (which must outlive the unit). */
    explicit SpeakerUnit (juce::dsp::ConvolutionMessageQueue& loaderQueue);

    /** Takes the rate, prepares and resets the convolutions, sizes the work buffers and the HRIR buffer. */
    void prepareSpeaker (const juce::dsp::ProcessSpec& spec, int hrirLength);

    /** Renders one input channel (n samples) into a stereo block: a view of the unit's own buffer. */
    juce::dsp::AudioBlock<float> processSpeaker (const float* input, int n, bool ambienceBypass, float ambience) noexcept;

    /** Studio response of 2 channels (moved to the loader thread); gain in dB; delay in seconds. */
    void loadStudioIr (juce::AudioBuffer<float>&& response, float gainDb, float delaySeconds);

    /** Room response decoded from WAV bytes on the loader thread; the bytes must stay valid. */
    void loadRoomIr (const void* wavData, size_t sizeInBytes, int maximumLength);

    /** The speaker's HRIR pair (2 x 200 at 44.1 kHz) resampled to the unit's rate, scaled by gain. */
    void resampleAndLoadHrir (HrirResampler& resampler, const juce::AudioBuffer<float>& pair, double gain);

    /** The HRIR pair unchanged, taken as sampled at the unit's rate. */
    void loadHrir (const juce::AudioBuffer<float>& pair);

    double getSampleRate() const noexcept { return sampleRate; }
    const juce::AudioBuffer<float>& getHrirBuffer() const noexcept { return hrirBuffer; }
    Delay& getDelay() noexcept { return delay; }

    static constexpr float hrirScale = 0.70710677f;

private:
    double sampleRate = 44100.0;
    juce::dsp::Convolution hrirConvolution, studioConvolution, roomConvolution;
    juce::AudioBuffer<float> hrirOutput, studioOutput, roomOutput;
    Delay delay;
    juce::AudioBuffer<float> hrirBuffer { 2, 200 };

    JUCE_DECLARE_NON_COPYABLE (SpeakerUnit)
};
