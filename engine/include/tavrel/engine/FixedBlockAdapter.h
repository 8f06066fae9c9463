// Feeds the engine full prepared-size blocks through FIFOs when the host sends shorter ones.
#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

class QuivaraDSPBase;
struct EngineArguments;

class FixedBlockAdapter
{
public:
    explicit FixedBlockAdapter (int numChannels);

    /** Appends the host's n samples, runs the engine on every full block of B samples, and hands the
        host n samples back. The output lags the input by exactly latencyFor (B) samples whatever the
        sequence of host block sizes, so no audio is dropped and no gap is inserted. */
    void process (juce::AudioBuffer<float>& hostBuffer, int n, int B, QuivaraDSPBase& engine,
                  const EngineArguments& args) noexcept;

    /** Both fills 0 and the three buffers cleared; the next process primes the output again. */
    void reset() noexcept;

    /** The adapter's constant lag for a prepared block size B. */
    static int latencyFor (int B) noexcept { return B > 0 ? B - 1 : 0; }

    static constexpr int fifoFrames = 16384;

private:
    static void removeFront (juce::AudioBuffer<float>& fifo, int fill, int count) noexcept;

    int numChannels = 2;
    int inputFill = 0, outputFill = 0;
    int primedBlockSize = 0;
    juce::AudioBuffer<float> inputFifo, workBlock, outputFifo;

    JUCE_DECLARE_NON_COPYABLE (FixedBlockAdapter)
};
