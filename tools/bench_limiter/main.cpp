// CPU cost of the two limiter stages with the engine's settings, per second of stereo audio, at the
// common sample rates and for stage-1 oversampling by 1, 2 and 4; and how far full-band white noise
// overshoots the output ceiling between samples. Prints figures; asserts nothing.
// `--reference` also times the frozen earlier implementation the equivalence tests compare with, on the
// same audio, and prints how many times cheaper each stage is now.
#include "LimiterTestSupport.h"
#include "reference/ReferenceLimiter.h"
#include "tavrel/limiter/Limiter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <time.h>
#include <vector>

namespace
{
// The two stages behind one set of calls, so the library and the reference copy are timed alike.
struct Current
{
    using Stage1 = LookAheadLimiter;
    using Stage2 = OutputLimiter;
    static Stage1* create1() { return limiterCreate(); }
    static Stage2* create2() { return outputLimiterCreate(); }
    static void destroy(Stage1* l, Stage2* o) { limiterDestroy(l), outputLimiterDestroy(o); }
    static void prepare(Stage1* l, Stage2* o, double rate)
    {
        limiterPrepare(l, rate), limiterReset(l), outputLimiterPrepare(o, rate), outputLimiterReset(o);
    }
    static void reset(Stage1* l, Stage2* o) { limiterReset(l), outputLimiterReset(o); }
    static void set1(Stage1* l, unsigned i, double v) { limiterSetParameter(l, i, v); }
    static void set2(Stage2* o, int i, double v) { outputLimiterSetParameter(o, i, v); }
    static void process1(Stage1* l, float* L, float* R, int n) { limiterProcess(l, L, R, L, R, n); }
    static void process2(Stage2* o, float* L, float* R, int n) { outputLimiterProcess(o, L, R, L, R, n); }
    static int latency(const Stage1* l, const Stage2* o) { return limiterGetLatency(l) + outputLimiterGetLatency(o); }
};

struct Reference
{
    using Stage1 = ReferenceLookAheadLimiter;
    using Stage2 = ReferenceOutputLimiter;
    static Stage1* create1() { return referenceLimiterCreate(); }
    static Stage2* create2() { return referenceOutputLimiterCreate(); }
    static void destroy(Stage1* l, Stage2* o) { referenceLimiterDestroy(l), referenceOutputLimiterDestroy(o); }
    static void prepare(Stage1* l, Stage2* o, double rate)
    {
        referenceLimiterPrepare(l, rate), referenceLimiterReset(l);
        referenceOutputLimiterPrepare(o, rate), referenceOutputLimiterReset(o);
    }
    static void reset(Stage1* l, Stage2* o) { referenceLimiterReset(l), referenceOutputLimiterReset(o); }
    static void set1(Stage1* l, unsigned i, double v) { referenceLimiterSetParameter(l, i, v); }
    static void set2(Stage2* o, int i, double v) { referenceOutputLimiterSetParameter(o, i, v); }
    static void process1(Stage1* l, float* L, float* R, int n) { referenceLimiterProcess(l, L, R, L, R, n); }
    static void process2(Stage2* o, float* L, float* R, int n) { referenceOutputLimiterProcess(o, L, R, L, R, n); }
    static int latency(const Stage1* l, const Stage2* o)
    {
        return referenceLimiterGetLatency(l) + referenceOutputLimiterGetLatency(o);
    }
};

template <typename Impl>
void applyEngineSettings(typename Impl::Stage1* l, typename Impl::Stage2* o, int factor)
{
    Impl::set1(l, 1, -2.3);
    Impl::set2(o, 2, -0.2);
    Impl::set1(l, 4, 50.0);
    Impl::set1(l, 10, factor);
    Impl::set1(l, 0, 2);
    Impl::set1(l, 3, 3);
    Impl::set1(l, 6, 0);
    Impl::set2(o, 1, 1);
    Impl::set2(o, 0, 0);
    Impl::set1(l, 2, 1.5);
    Impl::set1(l, 5, 0);
    Impl::set1(l, 7, 0);
    Impl::set1(l, 9, 0);
    Impl::set1(l, 8, 0);
    // As the engine does: a fresh configuration starts in its own mode, with no crossfade from the defaults.
    Impl::reset(l, o);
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

double threadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1.0e-9 * static_cast<double>(t.tv_nsec);
}

struct Timing
{
    double stage1 = 0.0, stage2 = 0.0; // ms of CPU per second of audio
    int latency = 0;
};

constexpr double seconds = 4.0;
constexpr int block = 512;
constexpr int passes = 3; // the fastest pass counts: other load on the machine only ever adds time

template <typename Impl>
Timing measure(double rate, int factor)
{
    const int n = static_cast<int>(seconds * rate);
    const std::vector<float> left0 = programme(n, 1), right0 = programme(n, 2);
    Timing best;
    for (int pass = 0; pass < passes; ++pass)
    {
        auto* l = Impl::create1();
        auto* o = Impl::create2();
        Impl::prepare(l, o, rate);
        applyEngineSettings<Impl>(l, o, factor);
        std::vector<float> left = left0, right = right0;
        // Each stage runs over the whole programme under one reading of this thread's CPU time: other
        // load on the machine adds nothing to it, and there is no clock call per block.
        const auto run = [&](auto process) {
            const double t0 = threadCpuSeconds();
            for (int k = 0; k < n; k += block)
                process(left.data() + k, right.data() + k, std::min(block, n - k));
            return 1000.0 * (threadCpuSeconds() - t0) / seconds;
        };
        const double stage1 = run([&](float* L, float* R, int m) { Impl::process1(l, L, R, m); });
        const double stage2 = run([&](float* L, float* R, int m) { Impl::process2(o, L, R, m); });
        const Timing t{ stage1, stage2, Impl::latency(l, o) };
        if (pass == 0 || t.stage1 < best.stage1)
            best.stage1 = t.stage1;
        if (pass == 0 || t.stage2 < best.stage2)
            best.stage2 = t.stage2;
        best.latency = t.latency;
        Impl::destroy(l, o);
    }
    return best;
}
} // namespace

int main(int argc, char** argv)
{
    const bool withReference = argc > 1 && std::strcmp(argv[1], "--reference") == 0;
    std::printf("Limiter CPU cost (both stages, engine settings, %d-frame blocks, %.0f s of stereo audio, CPU time of the thread, best of %d)\n",
                block, seconds, passes);
    std::printf("%10s %6s %22s %18s %16s %16s %10s", "rate (Hz)", "factor", "ms per second of audio", "share of a core",
                "stage 1 (ms/s)", "stage 2 (ms/s)", "latency");
    if (withReference)
        std::printf(" %16s %16s %10s %10s", "ref. 1 (ms/s)", "ref. 2 (ms/s)", "1: x less", "2: x less");
    std::printf("\n");
    for (double rate : { 44100.0, 48000.0, 96000.0, 192000.0 })
        for (int factor : { 1, 2, 4 })
        {
            const Timing t = measure<Current>(rate, factor);
            const double total = t.stage1 + t.stage2;
            std::printf("%10.0f %6d %22.2f %17.2f%% %16.2f %16.2f %10d", rate, factor, total, total / 10.0, t.stage1,
                        t.stage2, t.latency);
            if (withReference)
            {
                const Timing r = measure<Reference>(rate, factor);
                std::printf(" %16.2f %16.2f %10.2f %10.2f", r.stage1, r.stage2, r.stage1 / t.stage1, r.stage2 / t.stage2);
            }
            std::printf("\n");
        }
    printWhiteNoiseOvershoot();
    return 0;
}
