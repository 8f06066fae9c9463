// Stage 1 alone with the engine's settings (three-band, three-stage release, no hold, factor 1): how the
// threshold, the release, mid/side operation, the dry mix and the algorithm crossfade act on real
// signals, measured on the audio that comes out.
#include "LimiterTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>

using namespace limitertest;

namespace
{
constexpr double twelveDbOver = 3.9810717055349722; // 10^(12/20)

double rms(const Signal& x, int from, int to)
{
    double s = 0.0;
    for (int i = from; i < to; ++i)
        s += static_cast<double>(x[static_cast<std::size_t>(i)]) * x[static_cast<std::size_t>(i)];
    return std::sqrt(s / (to - from));
}

double stereoRmsDb(const Stereo& x, int from, int to)
{
    const double l = rms(x.l, from, to), r = rms(x.r, from, to);
    return toDb(std::sqrt(0.5 * (l * l + r * r)));
}

Stereo runStage1(const Stereo& in, double rate, const EngineSettings& settings)
{
    auto stage = makeStage1(rate, settings);
    Stereo out = in;
    process(stage.get(), out);
    return out;
}
} // namespace

TEST(LookAheadLimiterLevel, TheSettledOutputLevelFollowsTheThresholdOnLoudSignals)
{
    // In mode 2 the gain is smoothed in decibels, so the settled peak of a steady loud signal sits about
    // 2 dB above the threshold: the level, not a peak ceiling, is what follows the threshold here.
    struct SignalCase
    {
        const char* name;
        std::function<Stereo(double rate)> make;
        double lowest, highest; // output RMS relative to the threshold, dB
    } signals[] = {
        // A sine whose peak lies within 0 to +2.5 dB of the threshold has an RMS 3 dB below that.
        { "997 Hz sine 12 dB over full scale", [](double rate) { return sine(rate, 1.0, 997.0, twelveDbOver, 0.0); },
          -3.0, -0.5 },
        // Noise keeps part of its crest factor (12 dB at the input).
        { "band-limited pink noise 12 dB over full scale",
          [](double rate) { return bandLimitedPinkNoise(rate, 1.5, twelveDbOver, 51); }, -6.0, -2.0 },
    };
    const double thresholds[] = { -2.3, -12.0 };
    for (double rate : { 44100.0, 96000.0 })
        for (const auto& signal : signals)
        {
            const Stereo in = signal.make(rate);
            const int from = static_cast<int>(0.5 * rate); // past the attack and the first release
            double levels[2];
            for (int t = 0; t < 2; ++t)
            {
                EngineSettings settings;
                settings.threshold = thresholds[t];
                const Stereo out = runStage1(in, rate, settings);
                levels[t] = stereoRmsDb(out, from, out.size());
                std::printf("[ figure   ] %s at %6.0f Hz, threshold %+.1f dB: input RMS %+.2f dB, output RMS %+.2f dB\n",
                            signal.name, rate, thresholds[t], stereoRmsDb(in, from, in.size()), levels[t]);
                EXPECT_GE(levels[t] - thresholds[t], signal.lowest)
                    << signal.name << " at " << rate << " Hz, threshold " << thresholds[t];
                EXPECT_LE(levels[t] - thresholds[t], signal.highest)
                    << signal.name << " at " << rate << " Hz, threshold " << thresholds[t];
            }
            // The same input at thresholds 9.7 dB apart comes out about 9.7 dB apart.
            EXPECT_NEAR(levels[0] - levels[1], thresholds[0] - thresholds[1], 0.6) << signal.name << " at " << rate << " Hz";
        }
}

TEST(LookAheadLimiterRelease, AfterABurstTheGainRecoversFasterTheShorterTheRelease)
{
    // A loud 1 kHz burst and then a quiet tone far below the threshold: the gain applied to the quiet
    // tone, one period at a time against the delayed input, shows the recovery.
    const double rate = 48000.0;
    const int period = 48; // 1 kHz at 48 kHz
    const int burstFrames = static_cast<int>(0.3 * rate);
    const int tailFrames = static_cast<int>(2.0 * rate);
    Stereo in = sine(rate, (burstFrames + tailFrames) / rate, 1000.0, 4.0, 0.0);
    for (int i = burstFrames; i < in.size(); ++i)
    {
        in.l[static_cast<std::size_t>(i)] *= 0.0125f; // -26 dBFS: far below the knee at every setting
        in.r[static_cast<std::size_t>(i)] *= 0.0125f;
    }
    double previousRecoveryMs = -1.0;
    float previousMeterDb = 1.0f;
    for (const double releaseMs : { 0.0, 50.0, 500.0 })
    {
        EngineSettings settings;
        settings.release = releaseMs;
        auto stage = makeStage1(rate, settings);
        const int latency = limiterGetLatency(stage.get());
        const int burstEnd = burstFrames + latency;
        // The published reduction a quarter of a second after the burst has left the output.
        const int meterAt = burstEnd + static_cast<int>(0.25 * rate);
        Stereo out = in;
        limiterProcess(stage.get(), out.l.data(), out.r.data(), out.l.data(), out.r.data(), meterAt);
        const float meterDb = limiterGetGainReduction(stage.get());
        limiterProcess(stage.get(), out.l.data() + meterAt, out.r.data() + meterAt, out.l.data() + meterAt,
                       out.r.data() + meterAt, out.size() - meterAt);
        // The settled reduction over the last 50 ms of the burst.
        const double burstGainDb = toDb(rms(out.l, burstEnd - 2400, burstEnd) / rms(in.l, burstFrames - 2400, burstFrames));
        int lastReduced = burstEnd;
        for (int w = burstEnd; w + period <= out.size(); w += period)
            if (toDb(rms(out.l, w, w + period) / rms(in.l, w - latency, w - latency + period)) < -1.0)
                lastReduced = w + period;
        const double recoveryMs = 1000.0 * (lastReduced - burstEnd) / rate;
        // The middle band releases in decibels at 1/(2.5 x release) Hz: from the burst's reduction to
        // -1 dB takes a time constant times ln(reduction / 1 dB).
        const double tauMs = 2.5 * releaseMs / (2.0 * 3.14159265358979323846);
        const double modelMs = tauMs * std::log(-burstGainDb);
        std::printf("[ figure   ] release %5.0f ms: %.1f dB during the burst, within 1 dB after %.1f ms (model %.1f ms), "
                    "meter %.2f dB 250 ms after\n",
                    releaseMs, burstGainDb, recoveryMs, modelMs, meterDb);
        EXPECT_LT(burstGainDb, -10.0) << releaseMs << " ms";
        if (releaseMs == 0.0)
            EXPECT_LE(recoveryMs, 3.0) << "with no release only the gain smoothing is left";
        else
            EXPECT_NEAR(recoveryMs, modelMs, 0.15 * modelMs + 2.0) << releaseMs << " ms";
        EXPECT_GT(recoveryMs, previousRecoveryMs) << releaseMs << " ms";
        EXPECT_LT(meterDb, previousMeterDb) << releaseMs << " ms";
        previousRecoveryMs = recoveryMs;
        previousMeterDb = meterDb;
    }
}

TEST(LookAheadLimiterMidSide, TheSideOffsetLetsAPureSideSignalPassWhileMidAndPlainStereoAreLimited)
{
    // Threshold -12 dB, side offset +12 dB: with mid/side on, the side channel is limited only from 0 dB.
    // The test tone peaks at -5 dB in each channel, between the two.
    const double rate = 44100.0;
    const double amplitude = std::pow(10.0, -5.0 / 20.0);
    struct Case
    {
        const char* name;
        bool antiPhase; // left = -right (pure side), else left = right (pure mid)
        bool midSide;
        double sideOffsetDb;
        bool reduced;
    } cases[] = {
        { "pure side, mid/side on", true, true, 12.0, false },
        { "pure side, mid/side off", true, false, 12.0, true },
        { "pure side, mid/side on, no side offset", true, true, 0.0, true },
        { "pure mid, mid/side on", false, true, 12.0, true },
    };
    for (const auto& c : cases)
    {
        Stereo in = sine(rate, 0.5, 997.0, amplitude, 0.0);
        if (c.antiPhase)
            for (auto& v : in.r)
                v = -v;
        EngineSettings settings;
        settings.threshold = -12.0;
        auto stage = makeStage1(rate, settings);
        limiterSetParameter(stage.get(), 8, c.sideOffsetDb);
        limiterSetParameter(stage.get(), 7, c.midSide ? 1.0 : 0.0);
        const int latency = limiterGetLatency(stage.get());
        Stereo out = in;
        process(stage.get(), out);
        const int from = static_cast<int>(0.2 * rate);
        const double changeDb = stereoRmsDb(out, from, out.size()) - stereoRmsDb(in, from - latency, in.size() - latency);
        std::printf("[ figure   ] %s: level change %+.2f dB\n", c.name, changeDb);
        if (c.reduced)
            EXPECT_LT(changeDb, -3.0) << c.name;
        else
        {
            double worst = 0.0;
            for (int i = latency; i < in.size(); ++i)
            {
                const std::size_t o = static_cast<std::size_t>(i), n = static_cast<std::size_t>(i - latency);
                worst = std::max(worst, static_cast<double>(std::abs(out.l[o] - in.l[n])));
                worst = std::max(worst, static_cast<double>(std::abs(out.r[o] - in.r[n])));
            }
            EXPECT_LT(worst, 1e-6) << c.name << ": passes as it came in, only delayed";
        }
    }
}

TEST(LookAheadLimiterDryMix, TheOutputMixesTheLimitedSignalWithTheInputAlignedToTheLatency)
{
    const double rate = 48000.0;
    const Stereo in = bandLimitedPinkNoise(rate, 0.3, twelveDbOver, 61);
    auto reference = makeStage1(rate);
    Stereo limited = in;
    process(reference.get(), limited);
    for (double mix : { 0.5, 0.25, 1.0 })
    {
        auto stage = makeStage1(rate);
        limiterSetParameter(stage.get(), 9, mix);
        const int latency = limiterGetLatency(stage.get());
        Stereo out = in;
        process(stage.get(), out);
        double worst = 0.0;
        for (int i = 0; i < in.size(); ++i)
            for (int ch = 0; ch < 2; ++ch)
            {
                const std::size_t o = static_cast<std::size_t>(i);
                const double dry = i >= latency ? (ch == 0 ? in.l : in.r)[static_cast<std::size_t>(i - latency)] : 0.0;
                const double wet = (ch == 0 ? limited.l : limited.r)[o];
                const double expected = (1.0 - mix) * wet + mix * dry;
                worst = std::max(worst, std::abs((ch == 0 ? out.l : out.r)[o] - expected));
            }
        EXPECT_LT(worst, 2e-6) << "dry mix " << mix;
    }
}

TEST(LookAheadLimiterModeChange, SwitchingFromThreeBandToWideBandCrossfadesOverThreeTenthsOfASecond)
{
    // One stage settles in mode 2 and is switched to mode 0; another starts in mode 0 and gets only what
    // follows the switch. The wide-band algorithm of the first has not run before the switch, so both
    // run it from the same state: their outputs agree exactly from the frame where the crossfade ends.
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        const int expectedLength = static_cast<int>(std::floor(0.3 * rate + 0.5));
        const Stereo in = bandLimitedPinkNoise(rate, 0.9, twelveDbOver, 71);
        const int switchAt = static_cast<int>(0.3 * rate) + 17;

        auto switching = makeStage1(rate);
        Stereo before{ Signal(in.l.begin(), in.l.begin() + switchAt), Signal(in.r.begin(), in.r.begin() + switchAt) };
        Stereo after{ Signal(in.l.begin() + switchAt, in.l.end()), Signal(in.r.begin() + switchAt, in.r.end()) };
        process(switching.get(), before);
        limiterSetParameter(switching.get(), 0, 0);
        Stereo crossfaded = after;
        process(switching.get(), crossfaded);

        auto wideBand = makeStage1(rate, {}, false);
        limiterSetParameter(wideBand.get(), 0, 0);
        limiterReset(wideBand.get()); // settles at the wide-band end
        Stereo target = after;
        process(wideBand.get(), target);

        int lastDifferent = -1;
        for (int i = 0; i < after.size(); ++i)
            if (crossfaded.l[static_cast<std::size_t>(i)] != target.l[static_cast<std::size_t>(i)]
                || crossfaded.r[static_cast<std::size_t>(i)] != target.r[static_cast<std::size_t>(i)])
                lastDifferent = i;
        std::printf("[ figure   ] %6.0f Hz: crossfade ends after %d frames\n", rate, lastDifferent + 1);
        // The last mixed frame carries 1/length of the three-band output; the ones before it differ too.
        EXPECT_EQ(lastDifferent + 1, expectedLength) << rate << " Hz";
    }
}
