// The momentary loudness against an independent BS.1770 implementation (libebur128) on the EBU
// Tech 3341 signals, at the window ends where the meter updates.
#include "EngineTestSupport.h"

#include "tavrel/engine/LoudnessMeter.h"

#include <ebur128.h>

#include <functional>

using namespace enginetest;

namespace
{
/** A stereo 1 kHz tone whose per-sample amplitude (dBFS, or silence below -200) the caller gives. */
juce::AudioBuffer<float> toneSignal (double rate, double seconds, const std::function<double (double)>& levelDbAt)
{
    const int length = (int) (seconds * rate);
    juce::AudioBuffer<float> buffer (2, length);
    for (int i = 0; i < length; ++i)
    {
        const double t = i / rate;
        const double dB = levelDbAt (t);
        const double amplitude = dB < -200.0 ? 0.0 : std::pow (10.0, dB / 20.0);
        const float x = (float) (amplitude * std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * t));
        buffer.setSample (0, i, x);
        buffer.setSample (1, i, x);
    }
    return buffer;
}

struct Comparison
{
    int compared = 0;
    double worstDifference = 0.0;
};

/** Feeds the meter in host blocks and the reference up to each completed bin; compares the two there. */
Comparison compareWithReference (const juce::AudioBuffer<float>& signal, int rate, int blockSize)
{
    LoudnessMeter meter;
    meter.prepare (rate, 2, blockSize, 25);
    const int spb = meter.getSamplesPerBin();

    ebur128_state* reference = ebur128_init (2, (unsigned long) rate, EBUR128_MODE_M);
    std::vector<float> interleaved;
    int fedToReference = 0;
    auto feedReferenceUpTo = [&] (int end)
    {
        const int n = end - fedToReference;
        if (n <= 0)
            return;
        interleaved.resize ((size_t) n * 2);
        for (int i = 0; i < n; ++i)
            for (int ch = 0; ch < 2; ++ch)
                interleaved[(size_t) (2 * i + ch)] = signal.getSample (ch, fedToReference + i);
        ebur128_add_frames_float (reference, interleaved.data(), (size_t) n);
        fedToReference = end;
    };

    Comparison result;
    juce::AudioBuffer<float> block (2, blockSize);
    const int warmUp = (int) (0.4 * rate);   // the window is full from here on

    for (int offset = 0; offset + blockSize <= signal.getNumSamples(); offset += blockSize)
    {
        for (int ch = 0; ch < 2; ++ch)
            block.copyFrom (ch, 0, signal, ch, offset, blockSize);
        meter.process (block);

        // The last bin boundary inside this block is where the meter's value now ends.
        const int end = offset + blockSize;
        const int lastBoundary = (end / spb) * spb;
        if (lastBoundary <= offset)
            continue;

        feedReferenceUpTo (lastBoundary);
        double expected = 0.0;
        ebur128_loudness_momentary (reference, &expected);

        if (lastBoundary < warmUp || expected < -70.0)
            continue;

        const double difference = std::abs ((double) meter.getMomentaryLoudness() - expected);
        result.worstDifference = std::max (result.worstDifference, difference);
        ++result.compared;
    }

    ebur128_destroy (&reference);
    return result;
}

struct Case
{
    const char* name;
    double seconds;
    std::function<double (double)> level;
};

std::vector<Case> tech3341Cases()
{
    return {
        { "steady tone at -23 dBFS", 4.0, [] (double) { return -23.0; } },
        { "steady tone at -33 dBFS", 4.0, [] (double) { return -33.0; } },
        // Case 12: 0.18 s at -20 dBFS alternating with 0.22 s at -30 dBFS.
        { "0.18 s / 0.22 s alternation", 6.0,
          [] (double t) { return std::fmod (t, 0.4) < 0.18 ? -20.0 : -30.0; } },
        // Case 13: 400 ms bursts at -20 dBFS in silence, each starting further off the bin grid.
        { "shifted 400 ms bursts", 8.0,
          [] (double t)
          {
              const int burst = (int) (t / 0.8);
              const double start = burst * 0.8 + burst * 0.0037;
              return (t >= start && t < start + 0.4) ? -20.0 : -1000.0;
          } },
    };
}
} // namespace

TEST (LoudnessMeter, MatchesAnIndependentReferenceOnTech3341SignalsWithinATenthOfALoudnessUnit)
{
    for (int rate : { 44100, 48000, 96000 })
        for (int blockSize : { 64, 512 })
            for (const auto& c : tech3341Cases())
            {
                const auto signal = toneSignal (rate, c.seconds, c.level);
                const auto result = compareWithReference (signal, rate, blockSize);
                EXPECT_GT (result.compared, 20) << c.name;
                EXPECT_LT (result.worstDifference, 0.1)
                    << c.name << " at " << rate << " Hz, blocks of " << blockSize;
            }
}

TEST (LoudnessMeter, ReadsTheBs1770ReferenceLevelsForAFullScaleSine)
{
    // 997 Hz at full scale: about -3.01 LUFS on one channel, about 0 LUFS on both.
    for (int channels : { 1, 2 })
    {
        LoudnessMeter meter;
        meter.prepare (48000.0, 2, 512, 25);
        juce::AudioBuffer<float> block (2, 512);
        for (int offset = 0; offset < 48000; offset += 512)
        {
            block.clear();
            for (int i = 0; i < 512; ++i)
                for (int ch = 0; ch < channels; ++ch)
                    block.setSample (ch, i, (float) std::sin (2.0 * juce::MathConstants<double>::pi * 997.0
                                                              * (offset + i) / 48000.0));
            meter.process (block);
        }
        EXPECT_NEAR (meter.getMomentaryLoudness(), channels == 1 ? -3.01 : 0.0, 0.05) << channels;
    }
}

TEST (LoudnessMeter, StaysAtTheFloorInSilenceAndUpdatesOnlyWhenABinCompletes)
{
    LoudnessMeter meter;
    meter.prepare (44100.0, 2, 512, 25);
    EXPECT_EQ (meter.getBinsPerSecond(), 30);
    EXPECT_EQ (meter.getSamplesPerBin(), 1470);
    EXPECT_EQ (meter.getBinsPer400ms(), 12);

    juce::AudioBuffer<float> block (2, 512);
    block.clear();
    for (int i = 0; i < 200; ++i)
        meter.process (block);
    EXPECT_EQ (meter.getMomentaryLoudness(), LoudnessMeter::silenceLoudness);

    // A loud block that does not complete a bin leaves the value as it was.
    LoudnessMeter fresh;
    fresh.prepare (44100.0, 2, 512, 25);
    for (int i = 0; i < 512; ++i)
        block.setSample (0, i, 0.5f * (float) std::sin (0.1 * i));
    fresh.process (block);
    fresh.process (block);
    EXPECT_EQ (fresh.getMomentaryLoudness(), LoudnessMeter::silenceLoudness);
    fresh.process (block);   // 1536 samples: the first bin of 1470 completes here
    EXPECT_GT (fresh.getMomentaryLoudness(), -60.0f);

    LoudnessMeter at32k;
    at32k.prepare (32000.0, 2, 512, 25);
    EXPECT_EQ (at32k.getBinsPerSecond(), 40);
    EXPECT_EQ (at32k.getSamplesPerBin(), 800);
    EXPECT_EQ (at32k.getBinsPer400ms(), 16);
}
