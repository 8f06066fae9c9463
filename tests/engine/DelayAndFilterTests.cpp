// The delay line and the rate-adapted biquad, measured on real signals.
#include "EngineTestSupport.h"

#include "tavrel/engine/Delay.h"
#include "tavrel/engine/SecondOrderIIRFilter.h"

#include <complex>

using namespace enginetest;

namespace
{
// Channel 1 carries the signal at -0.5, so swapped or mixed channels show up. Scaling by a power
// of two is exact for these samples, which lets expectDelayedBy compare without a tolerance.
juce::AudioBuffer<float> runDelayInPlace (Delay& delay, const std::vector<float>& signal, int blockSize)
{
    juce::AudioBuffer<float> io (2, (int) signal.size());
    for (int ch = 0; ch < 2; ++ch)
        io.copyFrom (ch, 0, signal.data(), (int) signal.size(), ch == 0 ? 1.0f : -0.5f);

    for (int offset = 0; offset < io.getNumSamples(); offset += blockSize)
    {
        const int n = juce::jmin (blockSize, io.getNumSamples() - offset);
        // The block refers to io's own memory at this offset, so the delay reads and overwrites
        // the same samples.
        juce::dsp::AudioBlock<float> block (io.getArrayOfWritePointers(), 2, (size_t) offset, (size_t) n);
        delay.process (juce::dsp::ProcessContextReplacing<float> (block));
    }
    return io;
}

// The samples before the delay has elapsed must be exactly zero. Mismatches are counted so that a
// failure gives one message per channel instead of thousands.
void expectDelayedBy (const juce::AudioBuffer<float>& out, const std::vector<float>& in, int delay)
{
    for (int ch = 0; ch < 2; ++ch)
    {
        const float scale = ch == 0 ? 1.0f : -0.5f;
        int mismatches = 0;
        for (int i = 0; i < out.getNumSamples(); ++i)
        {
            const float expected = i >= delay ? scale * in[(size_t) (i - delay)] : 0.0f;
            if (out.getSample (ch, i) != expected)
                ++mismatches;
        }
        EXPECT_EQ (mismatches, 0) << "channel " << ch << ", delay " << delay;
    }
}

// Returns the filter's gain for one tone. The filter's state carries over between calls, so
// callers reset it first, and the frequency must be a whole number of hertz for the one-second
// window to hold complete periods.
double measuredGainDb (SecondOrderIIRFilter& filter, double frequency, double rate)
{
    const int settleSamples = (int) rate;   // one second for the transient to die away
    const int measureSamples = (int) rate;
    juce::AudioBuffer<float> buffer (1, settleSamples + measureSamples);
    for (int i = 0; i < buffer.getNumSamples(); ++i)
        buffer.setSample (0, i, 0.25f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * frequency * i / rate));

    filter.process (buffer);

    // Amplitude of the tone at that frequency by correlation over whole seconds (an integer number of periods).
    std::complex<double> in, out;
    // Input and output are correlated with the same phasor, so window length and amplitude cancel
    // in the ratio. At 48 kHz the input sum has magnitude 0.25 x 48000 / 2 = 6000. The input is
    // computed again because the filter has overwritten it.
    for (int i = settleSamples; i < buffer.getNumSamples(); ++i)
    {
        const auto phasor = std::polar (1.0, -2.0 * juce::MathConstants<double>::pi * frequency * i / rate);
        in += 0.25 * std::sin (2.0 * juce::MathConstants<double>::pi * frequency * i / rate) * phasor;
        out += (double) buffer.getSample (0, i) * phasor;
    }
    return 20.0 * std::log10 (std::abs (out) / std::abs (in));
}

// Evaluates the transfer function on the unit circle, where z stands for a delay of one sample.
// The order is three feedforward terms, then two feedback terms, with the leading feedback term
// taken as 1.
double analyticGainDb (const std::array<double, 5>& c, double frequency, double rate)
{
    const auto z = std::polar (1.0, -2.0 * juce::MathConstants<double>::pi * frequency / rate);
    const auto h = (c[0] + c[1] * z + c[2] * z * z) / (1.0 + c[3] * z + c[4] * z * z);
    return 20.0 * std::log10 (std::abs (h));
}

// At 0 Hz numerator and denominator both sum to about 0.0418, a gain of 0 dB. At half the sample
// rate the gain is about 4 dB.
const std::array<double, 5> preFilter48k { 1.53512485958697, -2.69169618940638, 1.19839281085285,
                                           -1.69065929318241, 0.73248077421585 };
} // namespace

TEST (Delay, HalfASecondAt48kHzIsTwentyFourThousandSamplesAndWorksInPlaceForAnyBlockSize)
{
    const auto signal = whiteNoise (60000, 1);
    // The delay is a whole number of 480-sample blocks (50) but not of 512 or 4096, so reads both
    // on and across block boundaries are covered.
    for (int blockSize : { 480, 512, 4096 })
    {
        Delay delay;
        delay.setDelaySeconds (0.5f);
        delay.prepare ({ 48000.0, (juce::uint32) blockSize, 2 });
        EXPECT_EQ (delay.getDelaySamples(), 24000);
        expectDelayedBy (runDelayInPlace (delay, signal, blockSize), signal, 24000);
    }
}

TEST (Delay, ATimeOfZeroPassesTheSignalUnchangedAndBypassLeavesItAlone)
{
    const auto signal = whiteNoise (5000, 2);
    Delay zero;
    zero.prepare ({ 44100.0, 512, 2 });
    expectDelayedBy (runDelayInPlace (zero, signal, 512), signal, 0);

    Delay bypassed;
    bypassed.setDelaySeconds (0.1f);
    // Without the bypass this delay would be 4410 samples, so an unchanged signal shows that the
    // bypass works.
    bypassed.setBypassed (true);
    bypassed.prepare ({ 44100.0, 512, 2 });
    expectDelayedBy (runDelayInPlace (bypassed, signal, 512), signal, 0);
}

TEST (Delay, ATimeSetInWholeSamplesIsExactAtEveryRateAndReadsTrueHistoryWhenChanged)
{
    // 16384 / rate in float seconds comes back one sample short at several rates; whole samples cannot.
    for (double rate : { 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0 })
    {
        Delay delay;
        delay.setMaximumDelaySamples (65536);
        delay.prepare ({ rate, 512, 2 });
        delay.setDelaySamples (16384);
        EXPECT_EQ (delay.getDelaySamples(), 16384) << rate;
    }

    // A longer delay set mid-stream reads the input as it was, because the ring was fed all along.
    const auto signal = whiteNoise (40000, 3);
    Delay delay;
    delay.setMaximumDelaySamples (8000);
    delay.prepare ({ 48000.0, 256, 2 });
    delay.setDelaySamples (1000);

    juce::AudioBuffer<float> io (2, (int) signal.size());
    for (int ch = 0; ch < 2; ++ch)
        io.copyFrom (ch, 0, signal.data(), (int) signal.size(), ch == 0 ? 1.0f : -0.5f);

    // Rounds down to a block start, 19968, because the loop below only meets multiples of 256.
    const int switchAt = 20000 - 20000 % 256;
    for (int offset = 0; offset < io.getNumSamples(); offset += 256)
    {
        // The first sample after the switch, 19968, must be input sample 12968. That is far older
        // than anything the 1000-sample delay still needed, so the line has to keep history up to
        // its maximum.
        if (offset == switchAt)
            delay.setDelaySamples (7000);
        const int n = juce::jmin (256, io.getNumSamples() - offset);
        juce::dsp::AudioBlock<float> block (io.getArrayOfWritePointers(), 2, (size_t) offset, (size_t) n);
        delay.process (juce::dsp::ProcessContextReplacing<float> (block));
    }

    int mismatches = 0;
    for (int i = 0; i < io.getNumSamples(); ++i)
    {
        const int d = i < switchAt ? 1000 : 7000;
        const float expected = i >= d ? signal[(size_t) (i - d)] : 0.0f;
        mismatches += io.getSample (0, i) != expected ? 1 : 0;
    }
    EXPECT_EQ (mismatches, 0);
}

TEST (SecondOrderIIRFilter, At48kHzKeepsItsCoefficientsExactly)
{
    SecondOrderIIRFilter filter (preFilter48k[0], preFilter48k[1], preFilter48k[2], preFilter48k[3], preFilter48k[4]);
    // Going through another rate first shows that coefficients are derived from the original
    // design each time. Converting back from the 44.1 kHz set would leave rounding errors that the
    // exact comparison catches.
    filter.prepare (44100.0, 2);
    filter.prepare (48000.0, 2);
    const auto c = filter.getCoefficients();
    for (size_t i = 0; i < 5; ++i)
        EXPECT_EQ (c[i], preFilter48k[i]) << i;
}

TEST (SecondOrderIIRFilter, AtOtherRatesIsReDerivedToTheSameResponse)
{
    // The K-weighting shelf measured with sines at each rate against the 48 kHz design's response.
    for (double rate : { 32000.0, 44100.0, 96000.0, 192000.0 })
    {
        SecondOrderIIRFilter filter (preFilter48k[0], preFilter48k[1], preFilter48k[2], preFilter48k[3],
                                     preFilter48k[4]);
        filter.prepare (rate, 1);
        // Guards against a filter that ignores the rate and keeps its 48 kHz coefficients.
        EXPECT_NE (filter.getCoefficients()[0], preFilter48k[0]) << rate;

        // All tones are whole hertz, as the measurement needs, and lie below 16 kHz, half the
        // lowest rate tested.
        for (double frequency : { 100.0, 1000.0, 3000.0, 10000.0 })
        {
            filter.reset();
            EXPECT_NEAR (measuredGainDb (filter, frequency, rate), analyticGainDb (preFilter48k, frequency, 48000.0),
                         0.02)
                << rate << " Hz rate, " << frequency << " Hz tone";
        }
    }
}

TEST (SecondOrderIIRFilter, FlushesTinyOutputsToZero)
{
    // These coefficients pass the input straight through, so any change in the output comes from
    // the flushing alone. The samples place the threshold between 1e-8, which is flushed, and
    // 2e-8, which is kept, and the negative one shows that small values of either sign become
    // zero.
    SecondOrderIIRFilter filter (1.0, 0.0, 0.0, 0.0, 0.0);
    filter.prepare (48000.0, 1);
    juce::AudioBuffer<float> buffer (1, 3);
    buffer.setSample (0, 0, 1.0e-8f);
    buffer.setSample (0, 1, 2.0e-8f);
    buffer.setSample (0, 2, -5.0e-9f);
    filter.process (buffer);
    EXPECT_EQ (buffer.getSample (0, 0), 0.0f);
    EXPECT_EQ (buffer.getSample (0, 1), 2.0e-8f);
    EXPECT_EQ (buffer.getSample (0, 2), 0.0f);
}
