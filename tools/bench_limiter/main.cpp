// CPU cost of the two limiter stages with the engine's settings, per second of stereo audio, at the
// common sample rates and for stage-1 oversampling by 1, 2 and 4; and how far full-band white noise
// overshoots the output ceiling between samples. Prints figures; asserts nothing.
#include "LimiterTestSupport.h"
#include "tavrel/limiter/Limiter.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

namespace
{
void applyEngineSettings(LookAheadLimiter* l, OutputLimiter* o, int factor)
{
    limiterSetParameter(l, 1, -2.3);
    outputLimiterSetParameter(o, 2, -0.2);
    limiterSetParameter(l, 4, 50.0);
    limiterSetParameter(l, 10, factor);
    limiterSetParameter(l, 0, 2);
    limiterSetParameter(l, 3, 3);
    limiterSetParameter(l, 6, 0);
    outputLimiterSetParameter(o, 1, 1);
    outputLimiterSetParameter(o, 0, 0);
    limiterSetParameter(l, 2, 1.5);
    limiterSetParameter(l, 5, 0);
    limiterSetParameter(l, 7, 0);
    limiterSetParameter(l, 9, 0);
    limiterSetParameter(l, 8, 0);
}

// Low-passed noise peaking 6 dB over full scale, so both stages work on most blocks.
std::vector<float> programme(int n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::normal_distribution<double> g(0.0, 1.0);
    std::vector<float> x(static_cast<std::size_t>(n));
    double y = 0.0;
    for (auto& v : x)
    {
        y = 0.8 * y + 0.2 * g(rng);
        v = static_cast<float>(y);
    }
    float peak = 0.0f;
    for (float v : x)
        peak = std::max(peak, std::abs(v));
    for (auto& v : x)
        v *= 2.0f / peak;
    return x;
}

// Full-band noise has content up to Nyquist, where a 4x estimate of the peaks between samples is least
// exact; the overshoot it leaves is a figure to watch, not a promise.
void printWhiteNoiseOvershoot()
{
    using namespace limitertest;
    const EngineSettings settings;
    constexpr double twelveDbOver = 3.9810717055349722; // 10^(12/20)
    std::printf("\nTrue peak of white noise 12 dB over full scale after both stages (engine settings), relative to "
                "the %.1f dB ceiling\n",
                settings.ceiling);
    std::printf("%10s %16s %16s\n", "rate (Hz)", "16x meter (dB)", "libebur128 (dB)");
    for (double rate : supportedRates)
    {
        auto stage1 = makeStage1(rate, settings);
        auto stage2 = makeStage2(rate, settings);
        Stereo x = whiteNoise(rate, 1.0, twelveDbOver, 5);
        process(stage1.get(), x);
        process(stage2.get(), x);
        const double meter16x = toDb(std::max(truePeak16x(x.l), truePeak16x(x.r))) - settings.ceiling;
        const double ebur128 = toDb(truePeakEbur128(x, rate)) - settings.ceiling;
        std::printf("%10.0f %+16.3f %+16.3f\n", rate, meter16x, ebur128);
    }
}
} // namespace

int main()
{
    constexpr double seconds = 4.0;
    constexpr int block = 512;
    std::printf("Limiter CPU cost (both stages, engine settings, %d-frame blocks, %.0f s of stereo audio each)\n",
                block, seconds);
    std::printf("%10s %6s %22s %18s %16s %16s %10s\n", "rate (Hz)", "factor", "ms per second of audio", "share of a core",
                "stage 1 (ms/s)", "stage 2 (ms/s)", "latency");
    for (double rate : { 44100.0, 48000.0, 96000.0, 192000.0 })
        for (int factor : { 1, 2, 4 })
        {
            LookAheadLimiter* l = limiterCreate();
            OutputLimiter* o = outputLimiterCreate();
            limiterPrepare(l, rate);
            limiterReset(l);
            outputLimiterPrepare(o, rate);
            outputLimiterReset(o);
            applyEngineSettings(l, o, factor);
            const int n = static_cast<int>(seconds * rate);
            std::vector<float> left = programme(n, 1), right = programme(n, 2);
            using Clock = std::chrono::steady_clock;
            Clock::duration stage1{}, stage2{};
            for (int k = 0; k < n; k += block)
            {
                const int m = std::min(block, n - k);
                const auto t0 = Clock::now();
                limiterProcess(l, left.data() + k, right.data() + k, left.data() + k, right.data() + k, m);
                const auto t1 = Clock::now();
                outputLimiterProcess(o, left.data() + k, right.data() + k, left.data() + k, right.data() + k, m);
                stage1 += t1 - t0;
                stage2 += Clock::now() - t1;
            }
            const auto msPerSecond = [&](Clock::duration d) {
                return 1000.0 * std::chrono::duration<double>(d).count() / seconds;
            };
            const double total = msPerSecond(stage1 + stage2);
            std::printf("%10.0f %6d %22.2f %17.2f%% %16.2f %16.2f %10d\n", rate, factor, total, total / 10.0,
                        msPerSecond(stage1), msPerSecond(stage2), limiterGetLatency(l) + outputLimiterGetLatency(o));
            limiterDestroy(l);
            outputLimiterDestroy(o);
        }
    printWhiteNoiseOvershoot();
    return 0;
}
