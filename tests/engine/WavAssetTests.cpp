// Decoding stored responses: the requested length, channel use and the byte bound are kept.
#include "EngineTestSupport.h"

using namespace enginetest;

namespace
{
// Frame i holds (i + 1) / 1000, negated in channel 1, so 100 frames run from 0.001 to 0.1. No
// sample is zero and the signs differ, so padding or swapped channels cannot pass for file data.
juce::AudioBuffer<float> ramp (int channels, int length)
{
    juce::AudioBuffer<float> b (channels, length);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < length; ++i)
            b.setSample (ch, i, (ch == 0 ? 1.0f : -1.0f) * (float) (i + 1) / 1000.0f);
    return b;
}

/** Frames the decoded buffer must hold per channel: source channel, or -1 for zeros, up to a frame count. */
struct Expectation
{
    // Indexed by decoded channel; the value is the file channel it must copy. Mono files and mono
    // use both give { 0, 0 }.
    int sourceForChannel[2];
    int framesFromFile;
};
} // namespace

TEST (ReadWavAsset, KeepsTheRequestedLengthAndChannelUseAndNeverReadsPastTheGivenBytes)
{
    const auto stereoFile = ramp (2, 100);
    const auto monoFile = ramp (1, 100);
    const auto stereoWav = makeWav (stereoFile, 48000);
    const auto monoWav = makeWav (monoFile, 48000);
    // Bytes ahead of the samples: the file less 100 frames of 2 channels at 4 bytes, 800 in all.
    // The cut case adds 30 * 8 = 240 bytes to it, ending exactly after frame 30.
    const int stereoHeader = (int) stereoWav.getSize() - 100 * 2 * 4;

    struct Case
    {
        const char* name;
        const juce::MemoryBlock* wav;
        // The size passed to the decoder can be smaller than the block. In the cut case frames 30
        // to 99 still lie in memory with non-zero values, so reading past the size shows up as
        // mismatches.
        int size, length;
        bool stereo;
        const juce::AudioBuffer<float>* file;
        Expectation expected;
    };
    const Case cases[] = {
        { "whole stereo file", &stereoWav, (int) stereoWav.getSize(), 100, true, &stereoFile, { { 0, 1 }, 100 } },
        { "longer than the file", &stereoWav, (int) stereoWav.getSize(), 150, true, &stereoFile, { { 0, 1 }, 100 } },
        { "shorter than the file", &stereoWav, (int) stereoWav.getSize(), 40, true, &stereoFile, { { 0, 1 }, 40 } },
        { "stereo file taken as mono", &stereoWav, (int) stereoWav.getSize(), 100, false, &stereoFile, { { 0, 0 }, 100 } },
        { "mono file taken as stereo", &monoWav, (int) monoWav.getSize(), 100, true, &monoFile, { { 0, 0 }, 100 } },
        { "bytes cut after 30 frames", &stereoWav, stereoHeader + 30 * 8, 100, true, &stereoFile, { { 0, 1 }, 30 } },
    };

    for (const auto& c : cases)
    {
        const auto decoded = QuivaraDSPBase::readWavAsset (c.wav->getData(), c.size, c.length, c.stereo);
        ASSERT_EQ (decoded.getNumChannels(), 2) << c.name;
        ASSERT_EQ (decoded.getNumSamples(), c.length) << c.name;

        int mismatches = 0;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < c.length; ++i)
            {
                const float expected = i < c.expected.framesFromFile
                                           ? c.file->getSample (c.expected.sourceForChannel[ch], i)
                                           : 0.0f;
                // Compared exactly and counted, so a bad case reports one failure instead of up to
                // 300.
                mismatches += decoded.getSample (ch, i) != expected ? 1 : 0;
            }
        EXPECT_EQ (mismatches, 0) << c.name;
    }
}

TEST (ReadWavAsset, GivesSilenceOfTheRequestedLengthForMissingOrUnreadableData)
{
    const char garbage[] = "this is not a wave file at all, just bytes";
    // A null pointer with a non-zero size, a valid pointer with size 0, and text that has no RIFF
    // header.
    const struct { const void* data; int size; } inputs[] = { { nullptr, 100 }, { garbage, 0 },
                                                              { garbage, (int) sizeof (garbage) } };
    for (const auto& in : inputs)
    {
        const auto decoded = QuivaraDSPBase::readWavAsset (in.data, in.size, 64, true);
        ASSERT_EQ (decoded.getNumSamples(), 64);
        EXPECT_EQ (decoded.getMagnitude (0, 64), 0.0f);
    }
}
