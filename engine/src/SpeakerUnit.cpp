#include "tavrel/engine/SpeakerUnit.h"

#include <soxr.h>

#include <vector>

//==============================================================================
HrirResampler::HrirResampler (double outputRate, int maximumInputLength)
{
    const auto io = soxr_io_spec (SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const auto quality = soxr_quality_spec (SOXR_VHQ | SOXR_LINEAR_PHASE, 0);
    soxr_error_t error = nullptr;
    resampler = soxr_create (inputRate, outputRate, 1, &error, &io, &quality, nullptr);

    if (error != nullptr)
    {
        soxr_delete (resampler);
        resampler = nullptr;
        return;
    }

    // The output length is whatever the resampler yields for a full-length input, found by doing it.
    std::vector<float> in ((size_t) juce::jmax (1, maximumInputLength), 0.0f);
    std::vector<float> out ((size_t) (maximumInputLength * outputRate / inputRate) + 64, 0.0f);
    maximumOutputLength = process (in.data(), (int) in.size(), out.data(), (int) out.size());
}

HrirResampler::~HrirResampler()
{
    if (resampler != nullptr)
        soxr_delete (resampler);
}

int HrirResampler::process (const float* in, int numInput, float* out, int maxOutput) noexcept
{
    if (resampler == nullptr || maxOutput <= 0)
        return 0;

    soxr_clear (resampler);
    size_t consumed = 0, produced = 0, flushed = 0;
    soxr_process (resampler, in, (size_t) juce::jmax (0, numInput), &consumed, out, (size_t) maxOutput, &produced);
    // End of input: flush what the filter still holds.
    soxr_process (resampler, nullptr, 0, nullptr, out + produced, (size_t) maxOutput - produced, &flushed);
    return (int) (produced + flushed);
}

//==============================================================================
SpeakerUnit::SpeakerUnit (juce::dsp::ConvolutionMessageQueue& loaderQueue)
    : hrirConvolution (loaderQueue), studioConvolution (loaderQueue), roomConvolution (loaderQueue)
{
    hrirBuffer.clear();
}

void SpeakerUnit::prepareSpeaker (const juce::dsp::ProcessSpec& spec, int hrirLength)
{
    sampleRate = spec.sampleRate;

    for (auto* convolution : { &hrirConvolution, &studioConvolution, &roomConvolution })
    {
        convolution->prepare (spec);
        convolution->reset();
    }

    const int block = (int) spec.maximumBlockSize;
    for (auto* work : { &hrirOutput, &studioOutput, &roomOutput })
        if (work->getNumChannels() != 2 || work->getNumSamples() != block)
            work->setSize (2, block);

    delay.prepare (spec);

    if (hrirBuffer.getNumSamples() != hrirLength)
        hrirBuffer.setSize (2, juce::jmax (1, hrirLength));
}

juce::dsp::AudioBlock<float> SpeakerUnit::processSpeaker (const float* input, int n, bool ambienceBypass,
                                                          float ambience) noexcept
{
    n = juce::jlimit (0, hrirOutput.getNumSamples(), n);

    // Both ears hear the same speaker feed: the pair's left-ear response on channel 0, right on 1.
    hrirOutput.copyFrom (0, 0, input, n);
    hrirOutput.copyFrom (1, 0, input, n);

    juce::dsp::AudioBlock<float> hrirBlock (hrirOutput.getArrayOfWritePointers(), 2, (size_t) n);
    juce::dsp::AudioBlock<float> studioBlock (studioOutput.getArrayOfWritePointers(), 2, (size_t) n);
    juce::dsp::AudioBlock<float> roomBlock (roomOutput.getArrayOfWritePointers(), 2, (size_t) n);

    hrirConvolution.process (juce::dsp::ProcessContextReplacing<float> (hrirBlock));
    hrirBlock.multiplyBy (hrirScale);

    studioConvolution.process (juce::dsp::ProcessContextNonReplacing<float> (hrirBlock, studioBlock));

    if (! ambienceBypass)
    {
        // The room response acts on the studio output.
        roomConvolution.process (juce::dsp::ProcessContextNonReplacing<float> (studioBlock, roomBlock));
        roomBlock.multiplyBy (ambience);
        studioBlock.add (roomBlock);
    }

    if (! delay.isBypassed() && delay.getDelaySamples() != 0)
        delay.process (juce::dsp::ProcessContextReplacing<float> (studioBlock));

    return studioBlock;
}

void SpeakerUnit::loadStudioIr (juce::AudioBuffer<float>&& response, float gainDb, float delaySeconds)
{
    if (gainDb != 0.0f)
        response.applyGain (gainDb <= -100.0f ? 0.0f : juce::Decibels::decibelsToGain (gainDb, -1000.0f));

    delay.setDelaySeconds (delaySeconds > 0.0f ? delaySeconds : 0.0f);
    delay.setBypassed (delaySeconds <= 0.0f);
    if (delay.isPrepared())
        delay.prepare (delay.getSpec());

    studioConvolution.loadImpulseResponse (std::move (response), sampleRate, juce::dsp::Convolution::Stereo::yes,
                                           juce::dsp::Convolution::Trim::no, juce::dsp::Convolution::Normalise::no);
}

void SpeakerUnit::loadRoomIr (const void* wavData, size_t sizeInBytes, int maximumLength)
{
    roomConvolution.loadImpulseResponse (wavData, sizeInBytes, juce::dsp::Convolution::Stereo::yes,
                                         juce::dsp::Convolution::Trim::no, (size_t) juce::jmax (0, maximumLength),
                                         juce::dsp::Convolution::Normalise::no);
}

void SpeakerUnit::resampleAndLoadHrir (HrirResampler& resampler, const juce::AudioBuffer<float>& pair, double gain)
{
    hrirBuffer.clear();
    for (int ch = 0; ch < 2; ++ch)
    {
        const int source = juce::jmin (ch, pair.getNumChannels() - 1);
        if (source >= 0)
            resampler.process (pair.getReadPointer (source), pair.getNumSamples(), hrirBuffer.getWritePointer (ch),
                               hrirBuffer.getNumSamples());
    }

    if (gain != 1.0)
        hrirBuffer.applyGain ((float) gain);

    juce::AudioBuffer<float> copy (hrirBuffer);
    hrirConvolution.loadImpulseResponse (std::move (copy), sampleRate, juce::dsp::Convolution::Stereo::yes,
                                         juce::dsp::Convolution::Trim::no, juce::dsp::Convolution::Normalise::no);
}

void SpeakerUnit::loadHrir (const juce::AudioBuffer<float>& pair)
{
    juce::AudioBuffer<float> copy (pair);
    hrirConvolution.loadImpulseResponse (std::move (copy), sampleRate, juce::dsp::Convolution::Stereo::yes,
                                         juce::dsp::Convolution::Trim::no, juce::dsp::Convolution::Normalise::no);
}
