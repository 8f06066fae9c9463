#include "tavrel/engine/FixedBlockAdapter.h"

#include "tavrel/engine/QuivaraDSP.h"

#include <cstring>

FixedBlockAdapter::FixedBlockAdapter (int channels)
    : numChannels (juce::jmax (1, channels)),
      inputFifo (numChannels, fifoFrames),
      workBlock (numChannels, fifoFrames),
      outputFifo (numChannels, fifoFrames)
{
    reset();
}

void FixedBlockAdapter::reset() noexcept
{
    inputFill = 0;
    outputFill = 0;
    primedBlockSize = 0;
    inputFifo.clear();
    workBlock.clear();
    outputFifo.clear();
}

void FixedBlockAdapter::removeFront (juce::AudioBuffer<float>& fifo, int fill, int count) noexcept
{
    // The remaining frames may overlap the ones they replace: an overlapping move.
    const int remaining = fill - count;
    if (remaining <= 0)
        return;
    for (int ch = 0; ch < fifo.getNumChannels(); ++ch)
    {
        auto* data = fifo.getWritePointer (ch);
        std::memmove (data, data + count, sizeof (float) * (size_t) remaining);
    }
}

void FixedBlockAdapter::process (juce::AudioBuffer<float>& hostBuffer, int n, int B, QuivaraDSPBase& engine,
                                 const EngineArguments& args) noexcept
{
    n = juce::jmin (n, hostBuffer.getNumSamples());
    if (n <= 0 || B <= 0 || B > fifoFrames / 2)
        return;

    // Prime the output with B - 1 frames of silence. Every input sample then has its full block
    // processed before the host asks for it, whatever the host's block sizes: with n <= B, at most
    // B - 1 input frames are waiting when the host takes its output. A fixed lag of B - n (the
    // unprimed FIFO) only holds when n divides B and never changes; any other pattern ran the
    // output short and inserted silence.
    if (primedBlockSize != B)
    {
        inputFifo.clear();
        outputFifo.clear();
        inputFill = 0;
        outputFill = latencyFor (B);
        primedBlockSize = B;
    }

    const int c = juce::jmin (hostBuffer.getNumChannels(), numChannels);

    // Host blocks longer than B are taken in pieces of at most B, which keeps both fills below 2B.
    for (int offset = 0; offset < n; offset += B)
    {
        const int m = juce::jmin (B, n - offset);

        for (int ch = 0; ch < numChannels; ++ch)
        {
            if (ch < c)
                inputFifo.copyFrom (ch, inputFill, hostBuffer, ch, offset, m);
            else
                inputFifo.clear (ch, inputFill, m);
        }
        inputFill += m;

        if (inputFill >= B)
        {
            for (int ch = 0; ch < numChannels; ++ch)
                workBlock.copyFrom (ch, 0, inputFifo, ch, 0, B);
            removeFront (inputFifo, inputFill, B);
            inputFill -= B;

            engine.processEngine (workBlock, B, args);

            for (int ch = 0; ch < numChannels; ++ch)
                outputFifo.copyFrom (ch, outputFill, workBlock, ch, 0, B);
            outputFill += B;
        }

        // Always true after priming; kept as a guard so a broken invariant gives silence, not garbage.
        if (outputFill >= m)
        {
            for (int ch = 0; ch < hostBuffer.getNumChannels(); ++ch)
            {
                if (ch < c)
                    hostBuffer.copyFrom (ch, offset, outputFifo, ch, 0, m);
                else
                    hostBuffer.clear (ch, offset, m);
            }
            removeFront (outputFifo, outputFill, m);
            outputFill -= m;
        }
        else
        {
            for (int ch = 0; ch < hostBuffer.getNumChannels(); ++ch)
                hostBuffer.clear (ch, offset, m);
        }
    }
}
