// Momentary loudness (ITU-R BS.1770: K-weighting, 400 ms mean square, channel weights) of the
// engine's signal, measured after the balance and before the limiter.
#pragma once

#include "tavrel/engine/SecondOrderIIRFilter.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <vector>

class LoudnessMeter
{
public:
    LoudnessMeter();

    /** Sizes the working buffer and the bins for a rate; allocates, so call off the audio thread. */
    void prepare (double sampleRate, int numChannels, int blockSize, int expectedRequestRate);

    /** Measures the first numSamples of the buffer (all of it when negative); the buffer is unchanged. */
    void process (const juce::AudioBuffer<float>& buffer, int numSamples = -1) noexcept;

    void reset() noexcept;

    /** LUFS; -300 while nothing has been measured. Safe to read from any thread. */
    float getMomentaryLoudness() const noexcept { return momentaryLoudness.load (std::memory_order_relaxed); }

    int getBinsPerSecond() const noexcept { return binRate; }
    int getSamplesPerBin() const noexcept { return samplesPerBin; }
    int getBinsPer400ms() const noexcept { return binsPer400ms; }

    static constexpr float silenceLoudness = -300.0f;

private:
    void measureChunk (int offset, int n) noexcept;
    void completeBin() noexcept;

    juce::AudioBuffer<float> work;
    SecondOrderIIRFilter preFilter { 1.53512485958697, -2.69169618940638, 1.19839281085285,
                                     -1.69065929318241, 0.73248077421585 };
    SecondOrderIIRFilter rlbFilter { 1.0, -2.0, 1.0, -1.99004745483398, 0.99007225036621 };

    int binRate = 10, numBins = 30, samplesPerBin = 4410, binsPer100ms = 1, binsPer400ms = 4, samplesIn400ms = 17640;
    int currentBin = 0, samplesInCurrentBin = 0;

    std::vector<std::vector<double>> bins;   // per channel: sum of squared K-weighted samples per bin
    std::vector<double> meanSquare400ms;     // per channel
    std::vector<double> weights;             // per channel

    std::atomic<float> momentaryLoudness { silenceLoudness };
};
