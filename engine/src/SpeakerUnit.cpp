#include "tavrel/engine/SpeakerUnit.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <soxr.h>

#include <algorithm>
#include <chrono>
#include <cmath>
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
ResponseLoader::ResponseLoader()
{
    thread = std::thread ([this] { run(); });
}

ResponseLoader::~ResponseLoader()
{
    {
        const std::lock_guard<std::mutex> lock (wakeLock);
        quit = true;
    }
    wake.notify_all();
    thread.join();
}

void ResponseLoader::add (ConvolutionSlot& slot)
{
    const std::lock_guard<std::mutex> lock (workLock);
    slots.push_back (&slot);
}

void ResponseLoader::remove (ConvolutionSlot& slot)
{
    const std::lock_guard<std::mutex> lock (workLock);
    slots.erase (std::remove (slots.begin(), slots.end(), &slot), slots.end());
}

void ResponseLoader::setRoundHook (std::function<void()> hook)
{
    const std::lock_guard<std::mutex> lock (workLock);
    roundHook = std::move (hook);
}

void ResponseLoader::run()
{
    for (;;)
    {
        {
            std::unique_lock<std::mutex> lock (wakeLock);
            if (wake.wait_for (lock, std::chrono::milliseconds (5), [this] { return quit; }))
                return;
        }
        const std::lock_guard<std::mutex> lock (workLock);
        if (roundHook)
            roundHook();
        for (auto* slot : slots)
            slot->serviceLoader();
    }
}

//==============================================================================
namespace
{
/** A unit impulse: what a convolution holds before its first response, and stands for an empty one. */
juce::AudioBuffer<float> unitImpulse()
{
    juce::AudioBuffer<float> impulse (1, 1);
    impulse.setSample (0, 0, 1.0f);
    return impulse;
}

/** At most 2 channels; an empty response becomes a unit impulse. */
juce::AudioBuffer<float> limitChannels (const juce::AudioBuffer<float>& response)
{
    const int channels = juce::jmin (response.getNumChannels(), 2);
    if (channels == 0 || response.getNumSamples() == 0)
        return unitImpulse();
    juce::AudioBuffer<float> result (channels, response.getNumSamples());
    for (int ch = 0; ch < channels; ++ch)
        result.copyFrom (ch, 0, response, ch, 0, response.getNumSamples());
    return result;
}

/** The response at another rate, resampled the way the framework's convolution does it (so that a
    response given at its own rate renders as it always has). */
void freeFilter (PartitionedConvolver::Filter* filter) noexcept
{
    PartitionedConvolver::FilterPtr discarded (filter);
}

juce::AudioBuffer<float> resampleResponse (const juce::AudioBuffer<float>& response, double fromRate, double toRate)
{
    if (fromRate == toRate)
        return response;

    const double factorReading = fromRate / toRate;
    juce::AudioBuffer<float> original (response);
    juce::MemoryAudioSource memorySource (original, false);
    juce::ResamplingAudioSource resamplingSource (&memorySource, false, response.getNumChannels());

    const int finalSize = juce::roundToInt (juce::jmax (1.0, response.getNumSamples() / factorReading));
    resamplingSource.setResamplingRatio (factorReading);
    resamplingSource.prepareToPlay (finalSize, fromRate);

    juce::AudioBuffer<float> result (response.getNumChannels(), finalSize);
    resamplingSource.getNextAudioBlock ({ &result, 0, result.getNumSamples() });
    return result;
}
} // namespace

ConvolutionSlot::ConvolutionSlot (ResponseLoader& l, Routing r) : loader (l), routing (r), source (unitImpulse())
{
    loader.add (*this);
}

ConvolutionSlot::~ConvolutionSlot()
{
    loader.remove (*this);
    freeFilter (ready.exchange (nullptr));
    freeFilter (retired.exchange (nullptr));
}

void ConvolutionSlot::publishRequest() noexcept
{
    back = middle.exchange (back | freshBit, std::memory_order_acq_rel) & 3;
}

void ConvolutionSlot::requestResponse (juce::AudioBuffer<float>&& response, double responseRate) noexcept
{
    auto& request = requests[(size_t) back];
    request.kind = Request::Kind::buffer;
    std::swap (request.buffer, response);
    request.rate = responseRate;
    publishRequest();
}

void ConvolutionSlot::requestFile (const void* data, size_t sizeInBytes, int maximumFrames) noexcept
{
    auto& request = requests[(size_t) back];
    request.kind = Request::Kind::file;
    request.data = data;
    request.size = sizeInBytes;
    request.maximumFrames = juce::jmax (0, maximumFrames);
    publishRequest();
}

bool ConvolutionSlot::takeRequest()
{
    if ((middle.load (std::memory_order_acquire) & freshBit) == 0)
        return false;
    front = middle.exchange (front, std::memory_order_acq_rel) & 3;
    auto& request = requests[(size_t) front];
    const auto kind = std::exchange (request.kind, Request::Kind::none);

    if (kind == Request::Kind::buffer)
    {
        juce::AudioBuffer<float> taken; // leaves the mailbox empty, so a later request frees nothing
        std::swap (taken, request.buffer);
        source = limitChannels (taken);
        sourceRate = request.rate;
        return true;
    }
    if (kind == Request::Kind::file)
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader (
            formats.createReaderFor (std::make_unique<juce::MemoryInputStream> (request.data, request.size, false)));
        if (reader == nullptr || reader->sampleRate <= 0.0)
            return false; // unreadable: the response in place stays

        const auto fileLength = (juce::int64) reader->lengthInSamples;
        const auto frames = request.maximumFrames == 0 ? fileLength
                                                       : juce::jmin ((juce::int64) request.maximumFrames, fileLength);
        juce::AudioBuffer<float> decoded (juce::jlimit (1, 2, (int) reader->numChannels), (int) frames);
        reader->read (decoded.getArrayOfWritePointers(), decoded.getNumChannels(), 0, decoded.getNumSamples());
        source = limitChannels (decoded);
        sourceRate = reader->sampleRate;
        return true;
    }
    return false;
}

PartitionedConvolver::FilterPtr ConvolutionSlot::buildFilter() const
{
    auto response = resampleResponse (source, sourceRate, rate);
    response.applyGain ((float) (sourceRate / rate));

    std::vector<PartitionedConvolver::PathResponse> paths;
    const int length = juce::jmin (response.getNumSamples(), maximumLength);
    for (int ch = 0; ch < 2; ++ch)
    {
        const float* h = response.getReadPointer (juce::jmin (ch, response.getNumChannels() - 1));
        paths.push_back ({ routing == Routing::channelWise ? ch : 0, ch, std::vector<float> (h, h + length) });
    }
    return convolver.makeFilter (paths);
}

void ConvolutionSlot::prepare (double sampleRate, int maximumBlockSize, int maximumResponseLength)
{
    rate = sampleRate;
    maximumLength = juce::jmax (1, maximumResponseLength);
    // The length of the framework's crossfade: a linear ramp of floor(0.05 s * rate) steps.
    fadeLength = juce::jmax (1, (int) std::floor (0.05 * rate));

    convolver.prepare (routing == Routing::channelWise ? 2 : 1, 2, maximumBlockSize, maximumLength);
    freeFilter (ready.exchange (nullptr));
    freeFilter (retired.exchange (nullptr));
    takeRequest();
    convolver.swapFilter (buildFilter());
}

void ConvolutionSlot::process (const float* const* inputs, float* const* outputs, int n) noexcept
{
    // Between blocks: a finished fade's filter goes back to the loader, then a ready one is taken up.
    // One retired filter at a time: until the loader has freed it, nothing new is taken up.
    if (! convolver.isFading() && retired.load (std::memory_order_acquire) == nullptr)
    {
        if (auto done = convolver.takeFadedOut())
            retired.store (done.release(), std::memory_order_release);
        else if (auto* next = ready.exchange (nullptr, std::memory_order_acq_rel))
            if (auto refused = convolver.swapFilter (PartitionedConvolver::FilterPtr (next), fadeLength))
                retired.store (refused.release(), std::memory_order_release);
    }
    convolver.process (inputs, outputs, n);
}

void ConvolutionSlot::serviceLoader()
{
    freeFilter (retired.exchange (nullptr, std::memory_order_acq_rel));
    if ((middle.load (std::memory_order_acquire) & freshBit) == 0)
        return;

    // Marked before the request leaves the mailbox and cleared only after its filter is ready, so a
    // reader that no longer sees the request sees it being built, or built.
    building.store (true);
    if (takeRequest())
        if (auto filter = buildFilter())
            freeFilter (ready.exchange (filter.release(), std::memory_order_acq_rel)); // one never taken up
    building.store (false);
}

bool ConvolutionSlot::hasPendingResponse() const noexcept
{
    // Read in the order the loader moves a request on (mailbox, building, ready): a request that left
    // one place is found in the next.
    if ((middle.load (std::memory_order_acquire) & freshBit) != 0 || building.load())
        return true;
    // A ready filter is taken up at the next block unless a retired one still waits for the loader.
    return ready.load (std::memory_order_acquire) != nullptr && retired.load (std::memory_order_acquire) != nullptr;
}

//==============================================================================
SpeakerUnit::SpeakerUnit (ResponseLoader& loader)
    : hrirConvolution (loader, ConvolutionSlot::Routing::oneToTwo),
      studioConvolution (loader, ConvolutionSlot::Routing::channelWise),
      roomConvolution (loader, ConvolutionSlot::Routing::channelWise)
{
    hrirBuffer.clear();
}

void SpeakerUnit::prepareSpeaker (const juce::dsp::ProcessSpec& spec, int hrirLength, int maximumResponseLength)
{
    sampleRate = spec.sampleRate;

    const int block = (int) spec.maximumBlockSize;
    hrirConvolution.prepare (sampleRate, block, hrirLength);
    studioConvolution.prepare (sampleRate, block, maximumResponseLength);
    roomConvolution.prepare (sampleRate, block, maximumResponseLength);

    for (auto* work : { &hrirOutput, &studioOutput, &roomOutput })
        if (work->getNumChannels() != 2 || work->getNumSamples() != block)
            work->setSize (2, block);

    // Room for the longest unit delay, so that a new time never reallocates the line on the audio thread.
    const float seconds = requestedDelaySeconds.load();
    delayRequested.store (false);
    delay.setMaximumDelaySamples ((int) std::ceil (maximumUnitDelaySeconds * sampleRate));
    delay.setDelaySeconds (seconds);
    delay.setBypassed (seconds <= 0.0f);
    delay.prepare (spec);

    if (hrirBuffer.getNumSamples() != hrirLength)
        hrirBuffer.setSize (2, juce::jmax (1, hrirLength));
}

bool SpeakerUnit::hasPendingLoads() const noexcept
{
    return hrirConvolution.hasPendingResponse() || studioConvolution.hasPendingResponse()
           || roomConvolution.hasPendingResponse();
}

juce::dsp::AudioBlock<float> SpeakerUnit::processSpeaker (const float* input, int n, bool ambienceBypass,
                                                          float ambience) noexcept
{
    n = juce::jlimit (0, hrirOutput.getNumSamples(), n);

    // Both ears hear the same speaker feed: the pair's left-ear response on channel 0, right on 1.
    const float* const feed[] = { input };
    hrirConvolution.process (feed, hrirOutput.getArrayOfWritePointers(), n);

    juce::dsp::AudioBlock<float> hrirBlock (hrirOutput.getArrayOfWritePointers(), 2, (size_t) n);
    juce::dsp::AudioBlock<float> studioBlock (studioOutput.getArrayOfWritePointers(), 2, (size_t) n);
    juce::dsp::AudioBlock<float> roomBlock (roomOutput.getArrayOfWritePointers(), 2, (size_t) n);

    hrirBlock.multiplyBy (hrirScale);

    studioConvolution.process (hrirOutput.getArrayOfReadPointers(), studioOutput.getArrayOfWritePointers(), n);

    if (! ambienceBypass)
    {
        // The room response acts on the studio output.
        roomConvolution.process (studioOutput.getArrayOfReadPointers(), roomOutput.getArrayOfWritePointers(), n);
        roomBlock.multiplyBy (ambience);
        studioBlock.add (roomBlock);
    }

    if (delayRequested.exchange (false, std::memory_order_acquire))
    {
        const float seconds = requestedDelaySeconds.load (std::memory_order_relaxed);
        delay.clearHistory();
        delay.setDelaySamples ((int) (seconds * (float) sampleRate));
        delay.setBypassed (seconds <= 0.0f);
    }
    if (! delay.isBypassed() && delay.getDelaySamples() != 0)
        delay.process (juce::dsp::ProcessContextReplacing<float> (studioBlock));

    return studioBlock;
}

void SpeakerUnit::loadStudioIr (juce::AudioBuffer<float>&& response, float gainDb, float delaySeconds)
{
    if (gainDb != 0.0f)
        response.applyGain (gainDb <= -100.0f ? 0.0f : juce::Decibels::decibelsToGain (gainDb, -1000.0f));

    // The line belongs to the audio thread: only a changed time is handed over.
    const float seconds = juce::jlimit (0.0f, maximumUnitDelaySeconds, delaySeconds);
    if (requestedDelaySeconds.exchange (seconds, std::memory_order_relaxed) != seconds)
        delayRequested.store (true, std::memory_order_release);

    studioConvolution.requestResponse (std::move (response), sampleRate);
}

void SpeakerUnit::loadRoomIr (const void* wavData, size_t sizeInBytes, int maximumLength)
{
    roomConvolution.requestFile (wavData, sizeInBytes, maximumLength);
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
    hrirConvolution.requestResponse (std::move (copy), sampleRate);
}

void SpeakerUnit::loadHrir (const juce::AudioBuffer<float>& pair)
{
    juce::AudioBuffer<float> copy (pair);
    hrirConvolution.requestResponse (std::move (copy), sampleRate);
}
