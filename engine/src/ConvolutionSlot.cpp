#include "tavrel/engine/ConvolutionSlot.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>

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

void freeFilter (PartitionedConvolver::Filter* filter) noexcept
{
    PartitionedConvolver::FilterPtr discarded (filter);
}
} // namespace

//==============================================================================
void ResponseMailbox::publish() noexcept
{
    back = middle.exchange (back | freshBit, std::memory_order_acq_rel) & 3;
}

void ResponseMailbox::put (juce::AudioBuffer<float>&& response, double rate, float delaySeconds) noexcept
{
    auto& request = requests[(size_t) back];
    request.kind = Request::Kind::buffer;
    std::swap (request.buffer, response);
    request.rate = rate;
    request.delaySeconds = delaySeconds;
    publish();
}

void ResponseMailbox::putFile (const void* data, size_t sizeInBytes, int maximumFrames) noexcept
{
    auto& request = requests[(size_t) back];
    request.kind = Request::Kind::file;
    request.data = data;
    request.size = sizeInBytes;
    request.maximumFrames = juce::jmax (0, maximumFrames);
    request.delaySeconds = 0.0f;
    publish();
}

ResponseMailbox::Request ResponseMailbox::take()
{
    if (! hasFresh())
        return {};
    front = middle.exchange (front, std::memory_order_acq_rel) & 3;
    auto& slot = requests[(size_t) front];
    Request taken;
    taken.kind = std::exchange (slot.kind, Request::Kind::none);
    std::swap (taken.buffer, slot.buffer); // leaves the mailbox empty, so a later request frees nothing
    taken.rate = slot.rate;
    taken.data = slot.data;
    taken.size = slot.size;
    taken.maximumFrames = slot.maximumFrames;
    taken.delaySeconds = slot.delaySeconds;
    return taken;
}

//==============================================================================
LoadedResponse::LoadedResponse() : response (unitImpulse()) {}

bool LoadedResponse::takeUp (ResponseMailbox::Request&& request)
{
    using Kind = ResponseMailbox::Request::Kind;
    if (request.kind == Kind::buffer)
    {
        response = limitChannels (request.buffer);
        rate = request.rate;
        delaySeconds = request.delaySeconds;
        return true;
    }
    if (request.kind == Kind::file)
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
        response = limitChannels (decoded);
        rate = reader->sampleRate;
        delaySeconds = 0.0f;
        return true;
    }
    return false;
}

std::vector<double> LoadedResponse::channelAt (int channel, double targetRate, int maximumLength) const
{
    auto resampled = resampleResponse (response, rate, targetRate);
    resampled.applyGain ((float) (rate / targetRate));
    const int source = juce::jlimit (0, resampled.getNumChannels() - 1, channel);
    const int delay = juce::jmax (0, (int) (delaySeconds * (float) targetRate)); // as a delay line in float counts it
    const int length = juce::jlimit (0, juce::jmax (0, maximumLength), delay + resampled.getNumSamples());
    std::vector<double> h ((size_t) length, 0.0);
    const float* x = resampled.getReadPointer (source);
    for (int i = delay; i < length; ++i)
        h[(size_t) i] = x[i - delay];
    return h;
}

//==============================================================================
namespace
{
/** The longest path of a filter (at least 1). */
int longestPath (const std::vector<PartitionedConvolver::PathResponse>& paths) noexcept
{
    size_t longest = 1;
    for (const auto& p : paths)
        longest = std::max (longest, p.response.size());
    return (int) longest;
}
} // namespace

ConvolutionSlot::ConvolutionSlot (ResponseLoader& l, int inputs, int outputs, int paths)
    : loader (l), numInputs (inputs), numOutputs (outputs), numPaths (paths)
{
}

ConvolutionSlot::~ConvolutionSlot()
{
    freeEverythingHandedOver();
}

void ConvolutionSlot::freeEverythingHandedOver() noexcept
{
    freeFilter (ready.exchange (nullptr));
    freeFilter (retired.exchange (nullptr));
    std::unique_ptr<Layout, LayoutDeleter> waiting (readyLayout.exchange (nullptr));
    std::unique_ptr<Layout, LayoutDeleter> done (retiredLayout.exchange (nullptr));
    std::unique_ptr<Layout, LayoutDeleter> before (std::exchange (switching, nullptr));
}

void ConvolutionSlot::attach()
{
    loader.add (*this);
}

void ConvolutionSlot::detach()
{
    loader.remove (*this);
}

std::unique_ptr<PartitionedConvolver> ConvolutionSlot::makeConvolver (int length, int blockSize) const
{
    auto made = std::make_unique<PartitionedConvolver>();
    made->prepare (numInputs, numOutputs, maximumBlock, length, true, numPaths, blockSize);
    return made;
}

std::vector<int> ConvolutionSlot::getPartitionSizes() const
{
    return convolver != nullptr ? convolver->getLevelSizes() : std::vector<int>();
}

int ConvolutionSlot::fitOf (int n) const noexcept
{
    int fit = smallestFit;
    while (fit * 2 <= n && fit * 2 <= largestFit)
        fit *= 2;
    return fit;
}

void ConvolutionSlot::watchBlock (int n) noexcept
{
    if (n <= 0)
        return;
    int index = 0;
    for (int fit = fitOf (n); fit > smallestFit; fit /= 2)
        ++index;
    ++windowFits[(size_t) index];
    if (++blocksInWindow < windowBlocks)
        return;

    // The front the shortest quarter of the window fits.
    int wants = smallestFit, counted = 0;
    for (int i = 0; i < fitSizes; ++i, wants *= 2)
        if ((counted += windowFits[(size_t) i]) >= windowBlocks / 4)
            break;
    windowFits.fill (0);
    blocksInWindow = 0;

    const int asked = wantedBlock.load (std::memory_order_relaxed);
    int next = asked;
    if (wants < asked)
    {
        next = wants;
        growingWindows = 0;
    }
    else if (wants > asked)
    {
        growingTo = growingWindows == 0 ? wants : std::min (growingTo, wants);
        if (++growingWindows >= windowsBeforeGrowing)
        {
            next = growingTo;
            growingWindows = 0;
        }
    }
    else
    {
        growingWindows = 0;
    }
    if (next != asked)
    {
        wantedBlock.store (next, std::memory_order_release);
        loader.wake();
    }
}

void ConvolutionSlot::prepare (double sampleRate, int maximumBlockSize)
{
    rate = sampleRate;
    maximumBlock = juce::jmax (1, maximumBlockSize);
    // The length of the framework's crossfade: a linear ramp of floor(0.05 s * rate) steps.
    fadeLength = juce::jmax (1, (int) std::floor (0.05 * rate));
    freeEverythingHandedOver();
    previousOutput.setSize (numOutputs, maximumBlock);
    fadeWeights.assign ((size_t) maximumBlock, 0.0f);

    // Laid out for the prepared maximum until the host's blocks are seen.
    largestFit = smallestFit;
    while (largestFit * 2 <= juce::jmin (maximumBlock, largestFront))
        largestFit *= 2;
    wantedBlock.store (largestFit);
    builtBlock.store (largestFit);
    newestLayoutBlock = largestFit;
    windowFits.fill (0);
    blocksInWindow = growingWindows = growingTo = 0;

    takeRequests();
    const auto paths = makePaths (juce::jmax (1, maximumResponseLength (rate)));
    convolver = makeConvolver (longestPath (paths), newestLayoutBlock);
    newestLayout = convolver.get();
    convolver->swapFilter (convolver->makeFilter (paths, ++responsesTaken));
}

void ConvolutionSlot::process (const float* const* inputs, float* const* outputs, int n) noexcept
{
    if (convolver == nullptr)
    {
        for (int j = 0; j < numOutputs; ++j)
            std::fill (outputs[j], outputs[j] + n, 0.0f);
        return;
    }

    // A convolution that took over is in place once its fade is over: the one before goes to the loader.
    bool retiredNow = false;
    if (switching != nullptr && ! convolver->isTakingOver() && ! convolver->isFading()
        && retiredLayout.load (std::memory_order_acquire) == nullptr)
    {
        retiredLayout.store (std::exchange (switching, nullptr), std::memory_order_release);
        loader.wake();
        retiredNow = true;
    }

    // Between blocks: a finished fade's filter goes back to the loader, then a ready layout or filter is
    // taken up. One retired thing of each kind at a time: until the loader has freed it, nothing new is
    // taken up; nor at the block that retired it, even when the loader was quick enough to free it
    // already, so that the block that takes up what is ready never depends on the loader's speed (an
    // offline render waits for the loader before the next block).
    if (! retiredNow && switching == nullptr && ! convolver->isFading()
        && retired.load (std::memory_order_acquire) == nullptr
        && retiredLayout.load (std::memory_order_acquire) == nullptr)
    {
        if (auto done = convolver->takeFadedOut())
        {
            retired.store (done.release(), std::memory_order_release);
            loader.wake();
        }
        else if (auto* layout = readyLayout.exchange (nullptr, std::memory_order_acq_rel))
        {
            // The record keeps the convolution being replaced until the new one's fade is over.
            const bool sameResponses = layout->responsesId == convolver->getPlayingResponsesId();
            std::swap (layout->convolver, convolver);
            convolver->takeOver (*layout->convolver, std::move (layout->filter),
                                 sameResponses ? sameResponsesFadeLength : fadeLength);
            switching = layout;
        }
        else if (auto* next = ready.exchange (nullptr, std::memory_order_acq_rel))
        {
            if (auto refused = convolver->swapFilter (PartitionedConvolver::FilterPtr (next), fadeLength))
            {
                retired.store (refused.release(), std::memory_order_release);
                loader.wake();
            }
        }
    }

    if (switching == nullptr)
    {
        convolver->process (inputs, outputs, n);
    }
    else
    {
        // While one takes over, the one before plays on beside it, fading out as the new filter fades in.
        for (int s = 0; s < n; ++s)
            fadeWeights[(size_t) s] = 1.0f - convolver->getFadeInWeight (s);
        switching->convolver->process (inputs, previousOutput.getArrayOfWritePointers(), n);
        convolver->process (inputs, outputs, n);
        for (int j = 0; j < numOutputs; ++j)
        {
            const float* before = previousOutput.getReadPointer (j);
            for (int s = 0; s < n; ++s)
                outputs[j][s] += fadeWeights[(size_t) s] * before[s];
        }
    }

    // Last, so that a layout this block asks for is taken up by a later block, never by this one: which
    // block that is must not depend on how fast the loader thread answers (an offline render waits for
    // it before the next block).
    watchBlock (n);
}

void ConvolutionSlot::serviceLoader()
{
    freeFilter (retired.exchange (nullptr, std::memory_order_acq_rel));
    std::unique_ptr<Layout, LayoutDeleter> done (retiredLayout.exchange (nullptr, std::memory_order_acq_rel));
    if (newestLayout == nullptr)
        return;
    const int blockSize = wantedBlock.load (std::memory_order_acquire);
    const bool forBlocks = blockSize != newestLayoutBlock;
    if (! hasWaitingRequest() && ! forBlocks)
        return;

    // Marked before the request leaves the mailbox and cleared only after its filter is ready, so a
    // reader that no longer sees the request sees it being built, or built.
    building.store (true);
    const bool taken = takeRequests();
    if (taken)
        ++responsesTaken;
    if (taken || forBlocks)
    {
        const auto paths = makePaths (juce::jmax (1, maximumResponseLength (rate)));
        const int needed = longestPath (paths);
        const int laidOut = newestLayout->getMaximumResponseLength();
        std::unique_ptr<PartitionedConvolver> made;
        if (forBlocks && ! taken)
        {
            // The blocks alone: nothing to do when their layout is the one there is (a short response
            // keeps a short front whatever the blocks).
            made = makeConvolver (needed, blockSize);
            if (made->getLevelSizes() == newestLayout->getLevelSizes())
            {
                made.reset();
                newestLayoutBlock = blockSize;
            }
        }
        if (made != nullptr || (taken && (forBlocks || needed > laidOut || needed <= laidOut / 2)))
        {
            // Laid out anew for these responses and blocks, before the swap: the audio thread never
            // allocates.
            std::unique_ptr<Layout, LayoutDeleter> layout (new Layout());
            layout->convolver = made != nullptr ? std::move (made) : makeConvolver (needed, blockSize);
            layout->filter = layout->convolver->makeFilter (paths, responsesTaken);
            layout->responsesId = responsesTaken;
            newestLayout = layout->convolver.get();
            newestLayoutBlock = blockSize;
            std::unique_ptr<Layout, LayoutDeleter> neverTaken (readyLayout.exchange (layout.release(), std::memory_order_acq_rel));
            freeFilter (ready.exchange (nullptr, std::memory_order_acq_rel)); // built for a layout gone by
        }
        else if (! taken)
        {
            // The blocks' layout is the one there is.
        }
        else if (auto filter = newestLayout->makeFilter (paths, responsesTaken))
        {
            // A layout still waiting takes the newer filter along.
            if (auto* waiting = readyLayout.exchange (nullptr, std::memory_order_acq_rel))
            {
                waiting->filter = std::move (filter);
                waiting->responsesId = responsesTaken;
                readyLayout.store (waiting, std::memory_order_release);
            }
            else
            {
                freeFilter (ready.exchange (filter.release(), std::memory_order_acq_rel)); // one never taken up
            }
        }
    }
    builtBlock.store (newestLayoutBlock, std::memory_order_release);
    building.store (false);
}

bool ConvolutionSlot::hasPendingResponse() const noexcept
{
    // Read in the order the loader moves a request on (mailbox, building, ready): a request that left
    // one place is found in the next. A layout asked for is ready once the loader says it is built.
    if (wantedBlock.load (std::memory_order_acquire) != builtBlock.load (std::memory_order_acquire))
        return true;
    if (hasWaitingRequest() || building.load())
        return true;
    // What is ready is taken up at a later block unless something retired still waits for the loader.
    const bool waitingForLoader = retired.load (std::memory_order_acquire) != nullptr
                                  || retiredLayout.load (std::memory_order_acquire) != nullptr;
    return waitingForLoader
           && (ready.load (std::memory_order_acquire) != nullptr
               || readyLayout.load (std::memory_order_acquire) != nullptr || switching != nullptr);
}

//==============================================================================
ResponseSlot::ResponseSlot (ResponseLoader& l, Routing r, std::function<int (double)> maximumLengthAt)
    : ConvolutionSlot (l, r == Routing::channelWise ? 2 : 1, 2, 2), routing (r), maximumLengthAtRate (std::move (maximumLengthAt))
{
    attach();
}

ResponseSlot::~ResponseSlot()
{
    detach();
}

void ResponseSlot::requestResponse (juce::AudioBuffer<float>&& response, double responseRate) noexcept
{
    mailbox.put (std::move (response), responseRate);
    requestArrived();
}

void ResponseSlot::requestFile (const void* data, size_t sizeInBytes, int maximumFrames) noexcept
{
    mailbox.putFile (data, sizeInBytes, maximumFrames);
    requestArrived();
}

bool ResponseSlot::takeRequests()
{
    return loaded.takeUp (mailbox.take());
}

std::vector<PartitionedConvolver::PathResponse> ResponseSlot::makePaths (int maximumLength) const
{
    std::vector<PartitionedConvolver::PathResponse> paths;
    for (int ch = 0; ch < 2; ++ch)
    {
        const auto h = loaded.channelAt (ch, getSampleRate(), maximumLength);
        paths.push_back ({ routing == Routing::channelWise ? ch : 0, ch, std::vector<float> (h.begin(), h.end()) });
    }
    return paths;
}
