/*
 * Measures how well the two limiter stages hold the output ceiling, on signals up to 12 dB over
 * full scale and at very low ceilings. Loud signals run through stage one and then stage two, and
 * their true peak is read by a 16x meter and, in the test over all rates, by libebur128 as well.
 * That second meter is first calibrated on sines, and what it over-reads widens its limit. The
 * low-ceiling test runs stage two alone and compares each output sample with the input sample it
 * came from.
 */
#include "LimiterTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>

using namespace limitertest;

namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr double twelveDbOver = 3.9810717055349722; // 10^(12/20)

struct SignalCase
{
    const char* name;
    std::function<Stereo(double rate)> make;
};

// Generators rather than finished signals, as each test rate needs its own samples. The sine at a
// quarter of the rate, started at 45 degrees, is sampled only at 0.707 of its amplitude, so its
// true peak lies 3 dB above its sample peak and a limiter that looked at samples alone would miss
// it.
const SignalCase ceilingSignals[] = {
    { "band-limited pink noise", [](double rate) { return bandLimitedPinkNoise(rate, 1.5, twelveDbOver, 11); } },
    { "decaying bursts", [](double rate) { return decayingBursts(rate, 1.0, twelveDbOver, 12); } },
    { "clicks", [](double rate) { return clicks(rate, 0.5, twelveDbOver); } },
    { "sine at fs/4, 45 degrees", [](double rate) { return sine(rate, 0.5, rate / 4.0, twelveDbOver, pi / 4.0); } },
    { "997 Hz sine 12 dB over", [](double rate) { return sine(rate, 0.5, 997.0, twelveDbOver, 0.0); } },
    { "40 Hz sine 12 dB over", [](double rate) { return sine(rate, 0.5, 40.0, twelveDbOver, 0.0); } },
};

// libebur128's true-peak interpolator is short (12 taps a phase) and its passband is not flat: on a
// sine of known amplitude it reads up to a few tenths of a dB high in the upper octaves. Its readings
// are allowed that measured over-read on top of the tolerance; the 16x meter needs no allowance.
double ebur128OverRead(double rate)
{
    // Starting from zero keeps the allowance from going negative: a meter that under-reads does
    // not tighten the limit.
    double worst = 0.0;
    // The range stops short of half the sample rate: at 44100 Hz the bound is 19845 Hz, so the
    // last sine tried is 19750 Hz.
    for (double f = 500.0; f <= std::min(20000.0, 0.45 * rate); f += 250.0)
        for (double phase : { 0.0, 0.7, 1.9 })
        {
            const Stereo s = sine(rate, 0.1, f, 0.5, phase);
            // The sine's amplitude is 0.5, so the ratio to 0.5 is the meter's error: a reading of
            // 0.51 would count as about 0.17 dB.
            worst = std::max(worst, toDb(truePeakEbur128(s, rate) / 0.5));
        }
    return worst;
}

// Both stages in the engine's order and settings.
Stereo runChain(const Stereo& in, double rate, const EngineSettings& s)
{
    auto stage1 = makeStage1(rate, s);
    auto stage2 = makeStage2(rate, s);
    Stereo x = in;
    process(stage1.get(), x);
    process(stage2.get(), x);
    return x;
}
} // namespace

TEST(OutputLimiterCeiling, HoldsWithinATenthOfADecibelOnRealSignalsAtEverySupportedRate)
{
    const EngineSettings settings; // ceiling -0.2 dB
    for (double rate : supportedRates)
    {
        // Measured once per rate, since the over-read depends on the rate and not on the signal
        // under test.
        const double allowance = ebur128OverRead(rate);
        std::printf("[ figure   ] libebur128 over-reads sines at %6.0f Hz by up to %.3f dB\n", rate, allowance);
        for (const auto& signal : ceilingSignals)
        {
            const Stereo out = runChain(signal.make(rate), rate, settings);
            const double meter16x = toDb(std::max(truePeak16x(out.l), truePeak16x(out.r)));
            const double ebur128 = toDb(truePeakEbur128(out, rate));
            // With the ceiling at -0.2 dB the reading may reach -0.1 dB.
            EXPECT_LE(meter16x, settings.ceiling + 0.1) << signal.name << " at " << rate << " Hz (16x meter)";
            EXPECT_LE(ebur128, settings.ceiling + 0.1 + allowance) << signal.name << " at " << rate << " Hz (libebur128)";
        }
    }
}

TEST(OutputLimiterCeiling, HoldsWithStageOneOversampled)
{
    for (int factor : { 2, 4 })
    {
        EngineSettings settings;
        settings.oversampling = factor;
        const double rate = 48000.0;
        const Stereo out = runChain(bandLimitedPinkNoise(rate, 1.0, twelveDbOver, 21), rate, settings);
        EXPECT_LE(toDb(std::max(truePeak16x(out.l), truePeak16x(out.r))), settings.ceiling + 0.1) << factor;
    }
}

TEST(OutputLimiterCeiling, AtVeryLowCeilingsTheOutputIsNeverLouderThanTheInputNorInverted)
{
    for (double ceiling : { -60.0, -100.0 })
        for (double rate : { 44100.0, 192000.0 })
        {
            EngineSettings settings;
            settings.ceiling = ceiling;
            const Stereo inputs[] = { bandLimitedPinkNoise(rate, 0.5, 1.0, 31), decayingBursts(rate, 0.5, 1.0, 32),
                                      sine(rate, 0.3, 997.0, 0.5, 0.0), clicks(rate, 0.3, 1.0) };
            for (const Stereo& in : inputs)
            {
                // A new stage for each input, so that no gain reduction left from the one before
                // can hide a fault.
                auto stage = makeStage2(rate, settings);
                const int latency = outputLimiterGetLatency(stage.get());
                Stereo out = in;
                process(stage.get(), out);
                int louder = 0, inverted = 0;
                // Starting at the latency pairs output frame i with input frame i - latency. The
                // last input frames, still inside the delay when the signal ends, are not
                // compared.
                for (int i = latency; i < in.size(); ++i)
                    for (int ch = 0; ch < 2; ++ch)
                    {
                        const float x = (ch == 0 ? in.l : in.r)[static_cast<std::size_t>(i - latency)];
                        const float y = (ch == 0 ? out.l : out.r)[static_cast<std::size_t>(i)];
                        // Counted rather than asserted per sample, so a failure reports one
                        // number. Equal magnitudes pass.
                        louder += std::abs(y) > std::abs(x);
                        // An output of exactly zero is not counted as inverted, as strong
                        // reduction may round a sample to nothing.
                        inverted += (x > 0.0f && y < 0.0f) || (x < 0.0f && y > 0.0f);
                    }
                EXPECT_EQ(louder, 0) << ceiling << " dB at " << rate << " Hz";
                EXPECT_EQ(inverted, 0) << ceiling << " dB at " << rate << " Hz";
                // Reductions of 60 dB and more are beyond what the window dip resolves; recorded only.
                std::printf("[ figure   ] ceiling %.0f dB at %6.0f Hz: sample peak %.1f dB\n", ceiling, rate,
                            toDb(std::max(samplePeak(out.l), samplePeak(out.r))));
            }
        }
}
