// Shared helpers of the engine tests: an engine whose loading slots the tests can reach, WAV bytes
// made in memory, a direct convolution as the independent reference, and signal generators.
#pragma once

#include "tavrel/engine/QuivaraDSP.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>
#include <vector>

namespace enginetest
{
/** The real engine, with its protected loading slots opened for the tests. */
class TestEngine : public QuivaraDSP
{
public:
    /** The chain tests run with the limiter bypassed from the start, as after a settled bypass, so that
        they see the chain alone; the limiter's own tests switch it on through the arguments. */
    TestEngine() : QuivaraDSP (2)
    {
        driveState = off;
        lastLimiterBypass = true;
    }

    using QuivaraDSP::loadHeadphoneFilter;
    using QuivaraDSP::loadStudioImpulseResponses;

    /** Hands the engine the two speakers' HRIR pairs (2 x 200 at 44.1 kHz) as the HRTF database would. */
    void loadHrirPairs (const juce::AudioBuffer<float>& leftSpeaker, const juce::AudioBuffer<float>& rightSpeaker)
    {
        pairs[0] = leftSpeaker;
        pairs[1] = rightSpeaker;
        loadSpeakerHrirs();
    }

    const juce::AudioBuffer<float>& speakerHrir (int unit) const override { return pairs[(size_t) unit]; }
    std::array<juce::AudioBuffer<float>, 2> pairs { juce::AudioBuffer<float> (2, 200), juce::AudioBuffer<float> (2, 200) };

    const juce::AudioBuffer<float>& unitHrir (int unit) const { return speakerUnits[(size_t) unit]->getHrirBuffer(); }
    double currentHrirGain() const { return hrirGain; }
};

/** Makes the convolutions take every response loaded so far before the next block: preparing a
    convolution builds its newest response at once, so no crossfade from the previous one is heard. */
inline void settle (QuivaraDSPBase& engine, int blockSize, int sampleRate, int dryDelaySamples)
{
    engine.prepareEngine (blockSize, sampleRate);
    engine.setDryDelaySamples (dryDelaySamples);
}

/** A 32-bit float WAV file of the buffer's channels, in memory. */
inline juce::MemoryBlock makeWav (const juce::AudioBuffer<float>& buffer, double sampleRate)
{
    juce::MemoryBlock block;
    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (new juce::MemoryOutputStream (block, false), sampleRate,
                                 (unsigned int) buffer.getNumChannels(), 32, {}, 0));
        EXPECT_NE (writer, nullptr);
        if (writer != nullptr)
            writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
    }
    return block;
}

inline ImpulseResponseAsset assetOf (const juce::MemoryBlock& wav, int length, bool stereo = true)
{
    return { wav.getData(), (int) wav.getSize(), length, stereo };
}

/** Full linear convolution in double precision. */
inline std::vector<double> convolve (const std::vector<double>& a, const std::vector<double>& b)
{
    if (a.empty() || b.empty())
        return {};
    std::vector<double> out (a.size() + b.size() - 1, 0.0);
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != 0.0)
            for (size_t j = 0; j < b.size(); ++j)
                out[i + j] += a[i] * b[j];
    return out;
}

inline std::vector<double> channelOf (const juce::AudioBuffer<float>& buffer, int channel)
{
    const float* data = buffer.getReadPointer (channel);
    return std::vector<double> (data, data + buffer.getNumSamples());
}

/** Exponentially decaying noise: a plausible room-like or filter-like response. */
inline juce::AudioBuffer<float> decayingNoise (int channels, int length, double decaySamples, unsigned seed)
{
    std::mt19937 rng (seed);
    std::normal_distribution<float> normal (0.0f, 1.0f);
    juce::AudioBuffer<float> buffer (channels, length);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < length; ++i)
            buffer.setSample (ch, i, 0.5f * normal (rng) * (float) std::exp (-i / decaySamples));
    return buffer;
}

inline std::vector<float> whiteNoise (int length, unsigned seed, float amplitude = 0.5f)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> uniform (-amplitude, amplitude);
    std::vector<float> v ((size_t) length);
    for (auto& x : v)
        x = uniform (rng);
    return v;
}

/** Runs a stereo signal through the engine in blocks of the given size; returns the output. */
inline juce::AudioBuffer<float> render (QuivaraDSPBase& engine, const juce::AudioBuffer<float>& input, int blockSize,
                                        const EngineArguments& args)
{
    juce::AudioBuffer<float> output (2, input.getNumSamples());
    juce::AudioBuffer<float> block (2, blockSize);
    for (int offset = 0; offset < input.getNumSamples(); offset += blockSize)
    {
        const int n = juce::jmin (blockSize, input.getNumSamples() - offset);
        block.clear();
        for (int ch = 0; ch < 2; ++ch)
            block.copyFrom (ch, 0, input, ch, offset, n);
        engine.processEngine (block, n, args);
        for (int ch = 0; ch < 2; ++ch)
            output.copyFrom (ch, offset, block, ch, 0, n);
    }
    return output;
}

/** Keeps the engines' data folder (store, asset library) in a temporary folder of the test run. */
class DataFolderEnvironment : public ::testing::Environment
{
public:
    void SetUp() override;
    void TearDown() override;

private:
    juce::File folder;
};
} // namespace enginetest
