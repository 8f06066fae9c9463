/*
 * Measures momentary loudness over a sliding 400 ms window. process copies the audio into a
 * working buffer, filters and squares it there, and measureChunk adds the squares to short time
 * bins, one ring per channel. Whenever a bin fills, completeBin averages the latest 400 ms,
 * publishes the loudness through an atomic and moves to the next bin. prepare allocates and sets
 * the sizes the other methods rely on; reset only clears the state.
 */
#include "tavrel/engine/LoudnessMeter.h"

#include <cmath>

LoudnessMeter::LoudnessMeter()
{
    prepare (44100.0, 2, 512, 20);
}

void LoudnessMeter::prepare (double sampleRate, int numChannels, int blockSize, int expectedRequestRate)
{
    // At least 1 each: a block size of 0 would leave the loop in process without a step forward.
    numChannels = juce::jmax (1, numChannels);
    blockSize = juce::jmax (1, blockSize);

    if (work.getNumChannels() != numChannels || work.getNumSamples() != blockSize)
        work.setSize (numChannels, blockSize);

    preFilter.prepare (sampleRate, numChannels);
    rlbFilter.prepare (sampleRate, numChannels);

    // Bins per second: the request rate rounded up to a multiple of 10 that divides the rate.
    const int rate = juce::jmax (1, (int) sampleRate);
    // At 44100 Hz a request for 35 starts at 40, which leaves a remainder, and settles on 50, so a
    // bin holds 882 samples. If no multiple up to half the rate divides it, 10 is used and the bin
    // length is rounded down.
    int r = juce::jmax (10, ((expectedRequestRate + 9) / 10) * 10);
    while (rate % r != 0)
    {
        r += 10;
        if (r > rate / 2)
        {
            r = 10;
            break;
        }
    }

    binRate = r;
    numBins = 3 * r;
    samplesPerBin = juce::jmax (1, rate / r);
    binsPer100ms = r / 10;             // r * 0.1 without rounding trouble
    binsPer400ms = juce::jmax (1, (r * 4) / 10);
    samplesIn400ms = binsPer400ms * samplesPerBin;

    bins.assign ((size_t) numChannels, std::vector<double> ((size_t) numBins, 0.0));
    meanSquare400ms.assign ((size_t) numChannels, 0.0);
    weights.assign ((size_t) numChannels, 1.0);
    for (int ch = 3; ch <= 4 && ch < numChannels; ++ch)
        weights[(size_t) ch] = 1.41;

    reset();
}

void LoudnessMeter::reset() noexcept
{
    for (auto& ring : bins)
        std::fill (ring.begin(), ring.end(), 0.0);
    std::fill (meanSquare400ms.begin(), meanSquare400ms.end(), 0.0);
    currentBin = 0;
    samplesInCurrentBin = 0;
    preFilter.reset();
    rlbFilter.reset();
    momentaryLoudness.store (silenceLoudness, std::memory_order_relaxed);
}

void LoudnessMeter::process (const juce::AudioBuffer<float>& buffer, int numSamples) noexcept
{
    // A negative numSamples means the whole buffer.
    const int total = numSamples < 0 ? buffer.getNumSamples() : juce::jmin (numSamples, buffer.getNumSamples());
    const int channels = juce::jmin (buffer.getNumChannels(), work.getNumChannels());
    const int chunkSize = work.getNumSamples();

    // The working buffer matches the engine's block; longer blocks are measured in pieces.
    for (int offset = 0; offset < total; offset += chunkSize)
    {
        const int n = juce::jmin (chunkSize, total - offset);
        for (int ch = 0; ch < work.getNumChannels(); ++ch)
        {
            if (ch < channels)
                work.copyFrom (ch, 0, buffer, ch, offset, n);
            else
                work.clear (ch, 0, n);
        }

        preFilter.process (work, n);
        rlbFilter.process (work, n);
        for (int ch = 0; ch < work.getNumChannels(); ++ch)
            juce::FloatVectorOperations::multiply (work.getWritePointer (ch), work.getReadPointer (ch), n);

        measureChunk (0, n);
    }
}

void LoudnessMeter::measureChunk (int offset, int n) noexcept
{
    const int channels = juce::jmin ((int) work.getNumChannels(), (int) bins.size(),
                                     (int) meanSquare400ms.size(), (int) weights.size());

    while (n > 0)
    {
        // Stops at the bin's end, so a chunk may finish one bin and start others; a part-filled
        // bin carries over to the next call.
        const int take = juce::jmin (n, samplesPerBin - samplesInCurrentBin);

        for (int ch = 0; ch < channels; ++ch)
        {
            const float* squared = work.getReadPointer (ch, offset);
            double sum = 0.0;
            for (int i = 0; i < take; ++i)
                sum += (double) squared[i];
            bins[(size_t) ch][(size_t) currentBin] += sum;
        }

        samplesInCurrentBin += take;
        offset += take;
        n -= take;

        if (samplesInCurrentBin < samplesPerBin)
            return;

        completeBin();
    }
}

void LoudnessMeter::completeBin() noexcept
{
    const int channels = juce::jmin ((int) bins.size(), (int) meanSquare400ms.size(), (int) weights.size());
    double weighted = 0.0;

    for (int ch = 0; ch < channels; ++ch)
    {
        const auto& ring = bins[(size_t) ch];
        double sum = 0.0;
        // Walks back from the bin just filled; adding numBins keeps the index from going negative.
        // With 60 bins, bin 2 and k = 7 give 55.
        for (int k = 0; k < binsPer400ms; ++k)
            sum += ring[(size_t) ((currentBin - k + numBins) % numBins)];

        meanSquare400ms[(size_t) ch] = sum / (double) samplesIn400ms;
        weighted += weights[(size_t) ch] * meanSquare400ms[(size_t) ch];
    }

    // The logarithm needs a positive value, so digital silence takes the floor directly. A
    // weighted mean square of 0.1 gives -10.691.
    const double loudness = weighted > 0.0 ? -0.691 + 10.0 * std::log10 (weighted) : (double) silenceLoudness;
    momentaryLoudness.store ((float) juce::jmax ((double) silenceLoudness, loudness), std::memory_order_relaxed);

    // The next bin still holds sums from a full turn ago, and measureChunk adds to what it finds,
    // so it is zeroed first.
    currentBin = (currentBin + 1) % numBins;
    for (auto& ring : bins)
        ring[(size_t) currentBin] = 0.0;
    samplesInCurrentBin = 0;
}
