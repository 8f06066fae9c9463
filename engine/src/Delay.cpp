/*
 * Delays audio by a whole number of samples through a ring buffer. prepare sizes and clears the
 * ring, so it comes before process; setDelaySamples then moves the read point within that size
 * without allocating. Each process call writes a block, reads as many frames from timeSamples
 * behind it, then advances the position shared by the channels.
 */
#include "tavrel/engine/Delay.h"

void Delay::prepare (const juce::dsp::ProcessSpec& newSpec)
{
    spec = newSpec;
    timeSamples = spec.sampleRate > 0.0 ? juce::jmax (0, (int) (timeSeconds * spec.sampleRate)) : 0;

    // The extra block keeps a write from overrunning frames still to be read: 0.25 s at 48000 Hz
    // with blocks of 512 and a smaller reserve gives 12000 + 512 frames.
    const int size = juce::jmax (timeSamples, reservedSamples) + (int) spec.maximumBlockSize;
    const int channels = (int) spec.numChannels;

    if (size != ring.getNumSamples() || channels != ring.getNumChannels())
        ring.setSize (channels, juce::jmax (1, size), false, false, false);

    ring.clear();
    writePosition = 0;
}

void Delay::setDelaySamples (int samples) noexcept
{
    // The ring holds (time + block) frames at most; a longer time would read over fresh input.
    const int limit = juce::jmax (0, ring.getNumSamples() - (int) spec.maximumBlockSize);
    timeSamples = juce::jlimit (0, limit, samples);
    // Kept in step with the clamped samples, because prepare derives the time from the seconds
    // again.
    timeSeconds = spec.sampleRate > 0.0 ? (float) (timeSamples / spec.sampleRate) : 0.0f;
}

void Delay::process (const juce::dsp::ProcessContextReplacing<float>& context)
{
    if (bypassed || context.isBypassed)
        return;

    juce::ScopedNoDenormals noDenormals;

    const auto& input = context.getInputBlock();
    auto& output = context.getOutputBlock();
    const int size = ring.getNumSamples();
    const int channels = juce::jmin ((int) input.getNumChannels(), (int) spec.numChannels, ring.getNumChannels());
    const int n = juce::jmin ((int) input.getNumSamples(), size);

    if (n <= 0 || size <= 0)
        return;

    // In a ring of 12512 with a time of 12000, position 100 gives -11900, wrapped to 612: just
    // past the 512 frames written at 100 to 611.
    int readStart = writePosition - timeSamples;
    if (readStart < 0)
        readStart += size;

    for (int ch = 0; ch < channels; ++ch)
    {
        auto* ringData = ring.getWritePointer (ch);
        const auto* in = input.getChannelPointer ((size_t) ch);
        auto* out = output.getChannelPointer ((size_t) ch);

        // Write first, so that in-place use is safe and a time of 0 passes the signal unchanged.
        const int firstWrite = juce::jmin (n, size - writePosition);
        juce::FloatVectorOperations::copy (ringData + writePosition, in, firstWrite);
        if (firstWrite < n)
            juce::FloatVectorOperations::copy (ringData, in + firstWrite, n - firstWrite);

        const int firstRead = juce::jmin (n, size - readStart);
        juce::FloatVectorOperations::copy (out, ringData + readStart, firstRead);
        if (firstRead < n)
            juce::FloatVectorOperations::copy (out + firstRead, ringData, n - firstRead);
    }

    writePosition = (writePosition + n) % size;
}
