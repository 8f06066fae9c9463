// The library against the reference copy of its earlier, slower implementation: on programme-like
// signals, at the common rates, in blocks of changing size and for a range of settings, both stages must
// give the same output within -120 dB of the reference's peak, the same latency and the same meter.
#include "LimiterTestSupport.h"
#include "reference/ReferenceLimiter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>

namespace
{
using limitertest::Signal;
using limitertest::Stereo;

constexpr double pi = 3.14159265358979323846;
constexpr double tolerance = 1.0e-6; // -120 dB
constexpr double seconds = 0.6;

// ---- signals ---------------------------------------------------------------------------------------

// Gaussian noise around -12 dBFS with single-sample spikes up to +8 dB over full scale.
Stereo noiseWithPeaks(double rate)
{
    const int n = static_cast<int>(seconds * rate);
    std::mt19937 rng(11);
    std::normal_distribution<double> g(0.0, 0.25);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    Stereo s{ Signal(static_cast<std::size_t>(n)), Signal(static_cast<std::size_t>(n)) };
    for (int i = 0; i < n; ++i)
    {
        double l = g(rng), r = g(rng);
        if (u(rng) < 0.002)
            l = (u(rng) < 0.5 ? -1.0 : 1.0) * (1.0 + 1.5 * u(rng));
        if (u(rng) < 0.002)
            r = (u(rng) < 0.5 ? -1.0 : 1.0) * (1.0 + 1.5 * u(rng));
        s.l[static_cast<std::size_t>(i)] = static_cast<float>(l);
        s.r[static_cast<std::size_t>(i)] = static_cast<float>(r);
    }
    return s;
}

// Exponential sine sweep from 20 Hz to 0.45 fs at +4 dBFS; the right channel lags by a quarter cycle.
Stereo sineSweep(double rate)
{
    const int n = static_cast<int>(seconds * rate);
    const double f0 = 20.0, f1 = 0.45 * rate, k = std::log(f1 / f0);
    Stereo s{ Signal(static_cast<std::size_t>(n)), Signal(static_cast<std::size_t>(n)) };
    for (int i = 0; i < n; ++i)
    {
        const double t = i / rate;
        const double phase = 2.0 * pi * f0 * seconds / k * (std::exp(t / seconds * k) - 1.0);
        s.l[static_cast<std::size_t>(i)] = static_cast<float>(1.6 * std::sin(phase));
        s.r[static_cast<std::size_t>(i)] = static_cast<float>(1.6 * std::sin(phase - pi / 2.0));
    }
    return s;
}

// Kick-like hits (a falling low sine) and snare-like noise hits, every 90 ms, peaking near +6 dBFS.
Stereo transientTrain(double rate)
{
    const int n = static_cast<int>(seconds * rate);
    const int period = static_cast<int>(0.09 * rate);
    std::mt19937 rng(5);
    std::normal_distribution<double> g(0.0, 0.6);
    Stereo s{ Signal(static_cast<std::size_t>(n)), Signal(static_cast<std::size_t>(n)) };
    for (int i = 0; i < n; ++i)
    {
        const int hit = i / period;
        const double t = (i % period) / rate;
        const double kick = 2.0 * std::exp(-t * 40.0) * std::sin(2.0 * pi * (50.0 * t + 60.0 * (1.0 - std::exp(-t * 30.0))));
        const double snare = hit % 2 == 1 ? std::exp(-t * 70.0) * g(rng) : 0.0;
        s.l[static_cast<std::size_t>(i)] = static_cast<float>(kick + snare);
        s.r[static_cast<std::size_t>(i)] = static_cast<float>(0.8 * kick - snare);
    }
    return s;
}

// A third of the time digital silence, then a loud noise burst.
Stereo silenceThenBurst(double rate)
{
    const int n = static_cast<int>(seconds * rate);
    std::mt19937 rng(3);
    std::normal_distribution<double> g(0.0, 0.8);
    Stereo s{ Signal(static_cast<std::size_t>(n), 0.0f), Signal(static_cast<std::size_t>(n), 0.0f) };
    for (int i = n / 3; i < n; ++i)
    {
        s.l[static_cast<std::size_t>(i)] = static_cast<float>(g(rng));
        s.r[static_cast<std::size_t>(i)] = static_cast<float>(g(rng));
    }
    return s;
}

struct NamedSignal
{
    const char* name;
    Stereo (*make)(double);
};
const NamedSignal signals[] = {
    { "noise with peaks", noiseWithPeaks },
    { "sine sweep", sineSweep },
    { "transient train", transientTrain },
    { "silence then burst", silenceThenBurst },
};

const double rates[] = { 44100.0, 48000.0, 96000.0, 192000.0 };

// Block sizes cycled through while processing: odd sizes, sizes around the inner 32-frame blocks, large.
const int blockSizes[] = { 512, 1, 31, 32, 33, 7, 64, 100, 2048, 5 };

// ---- running both implementations --------------------------------------------------------------------

// `before(k)` runs before the block that starts at frame k.
template <typename Process, typename Before>
void runInBlocks(Stereo& s, Process process, Before before)
{
    int k = 0, b = 0;
    while (k < s.size())
    {
        before(k);
        const int n = std::min(blockSizes[b++ % std::size(blockSizes)], s.size() - k);
        process(s.l.data() + k, s.r.data() + k, n);
        k += n;
    }
}

// Largest difference relative to the reference's peak, over both channels.
double relativeDifference(const Stereo& a, const Stereo& reference)
{
    double peak = 0.0, diff = 0.0;
    for (int i = 0; i < reference.size(); ++i)
    {
        const auto j = static_cast<std::size_t>(i);
        peak = std::max({ peak, std::abs(static_cast<double>(reference.l[j])), std::abs(static_cast<double>(reference.r[j])) });
        diff = std::max({ diff, std::abs(static_cast<double>(a.l[j]) - reference.l[j]),
                          std::abs(static_cast<double>(a.r[j]) - reference.r[j]) });
    }
    return peak > 0.0 ? diff / peak : diff;
}

// Stage-1 settings in index order 0..10 (mode, threshold, knee, look-ahead, release, middle offset, hold,
// mid/side, side offset, dry mix, oversampling), applied in the engine's order.
struct Stage1Case
{
    const char* name;
    double v[11];
    bool settle; // reset after the settings, so the algorithm crossfade starts at its end
    double switchMode = -1.0; // >= 0: the mode changes to this halfway through, so both algorithms run
};

const Stage1Case stage1Cases[] = {
    { "engine 1x", { 2, -2.3, 1.5, 3, 50, 0, 0, 0, 0, 0, 1 }, true },
    { "engine 2x", { 2, -2.3, 1.5, 3, 50, 0, 0, 0, 0, 0, 2 }, true },
    { "engine 4x", { 2, -2.3, 1.5, 3, 50, 0, 0, 0, 0, 0, 4 }, true },
    { "engine 1x, algorithm crossfade running", { 2, -2.3, 1.5, 3, 50, 0, 0, 0, 0, 0, 1 }, false },
    { "three-band with hold, mid/side, 2x", { 2, -6, 3, 2, 200, -2, 1, 1, -3, 0, 2 }, true },
    { "wide-band three-stage, short release, 4x", { 1, -1, 0, 1, 5, 0, 1, 0, 0, 0, 4 }, true },
    { "wide-band three-stage without hold", { 1, -4, 1.5, 3, 50, 0, 0, 0, 0, 0, 1 }, true },
    { "single-stage wide-band without hold, dry mix", { 0, -3, 2, 1.5, 100, 0, 0, 0, 0, 0.25, 1 }, true },
    { "single-stage three-band with hold", { 0, -10, 6, 4, 1000, 3, 1, 0, 0, 0, 2 }, false },
    { "engine 1x, then single-stage wide-band", { 2, -2.3, 1.5, 3, 50, 0, 0, 0, 0, 0, 1 }, true, 0 },
    { "three-band with hold, then single-stage, 4x", { 2, -6, 3, 2, 200, -2, 1, 0, 0, 0, 4 }, true, 0 },
    { "wide-band three-stage, then three-band", { 1, -4, 1.5, 3, 50, 0, 0, 0, 0, 0, 1 }, true, 2 },
};

template <typename Set>
void applyStage1(const Stage1Case& c, Set set)
{
    for (unsigned index : { 1u, 4u, 10u, 0u, 3u, 6u, 2u, 5u, 7u, 9u, 8u })
        set(index, c.v[index]);
}

TEST(ReferenceEquivalence, Stage1MatchesTheReference)
{
    for (const Stage1Case& c : stage1Cases)
        for (double rate : rates)
            for (const NamedSignal& sig : signals)
            {
                SCOPED_TRACE(std::string(c.name) + ", " + sig.name + ", " + std::to_string(static_cast<int>(rate)) + " Hz");
                LookAheadLimiter* l = limiterCreate();
                ReferenceLookAheadLimiter* r = referenceLimiterCreate();
                limiterPrepare(l, rate);
                referenceLimiterPrepare(r, rate);
                limiterReset(l);
                referenceLimiterReset(r);
                applyStage1(c, [&](unsigned i, double v) { limiterSetParameter(l, i, v); });
                applyStage1(c, [&](unsigned i, double v) { referenceLimiterSetParameter(r, i, v); });
                if (c.settle)
                {
                    limiterReset(l);
                    referenceLimiterReset(r);
                }
                EXPECT_EQ(limiterGetLatency(l), referenceLimiterGetLatency(r));

                Stereo a = sig.make(rate), b = a;
                // A mode change lands on the first block boundary past halfway, the same one for both.
                const auto switchHalfway = [&](auto setMode) {
                    return [&c, setMode, half = a.size() / 2, switched = c.switchMode < 0.0](int k) mutable {
                        if (!switched && k >= half)
                        {
                            setMode(c.switchMode);
                            switched = true;
                        }
                    };
                };
                runInBlocks(
                    a, [&](float* L, float* R, int n) { limiterProcess(l, L, R, L, R, n); },
                    switchHalfway([&](double mode) { limiterSetParameter(l, 0, mode); }));
                runInBlocks(
                    b, [&](float* L, float* R, int n) { referenceLimiterProcess(r, L, R, L, R, n); },
                    switchHalfway([&](double mode) { referenceLimiterSetParameter(r, 0, mode); }));
                EXPECT_LE(relativeDifference(a, b), tolerance);
                EXPECT_NEAR(limiterGetGainReduction(l), referenceLimiterGetGainReduction(r), 1.0e-4);
                limiterDestroy(l);
                referenceLimiterDestroy(r);
            }
}

// Stage-2 settings: input gain dB, mode, ceiling dB; `switchTo` >= 0 changes the mode halfway through,
// so the crossfade between clipping and look-ahead limiting runs.
struct Stage2Case
{
    const char* name;
    double gain, mode, ceiling;
    int switchTo;
};

const Stage2Case stage2Cases[] = {
    { "engine", 0, 1, -0.2, -1 },
    { "input gain, lower ceiling", 4, 1, -3, -1 },
    { "ceiling at full scale", 0, 1, 0, -1 },
    { "clipping", 0, 0, -1, -1 },
    { "clipping to look-ahead", 2, 0, -0.5, 1 },
    { "look-ahead to clipping", 0, 1, -0.2, 0 },
};

TEST(ReferenceEquivalence, Stage2MatchesTheReference)
{
    for (const Stage2Case& c : stage2Cases)
        for (double rate : rates)
            for (const NamedSignal& sig : signals)
            {
                SCOPED_TRACE(std::string(c.name) + ", " + sig.name + ", " + std::to_string(static_cast<int>(rate)) + " Hz");
                OutputLimiter* l = outputLimiterCreate();
                ReferenceOutputLimiter* r = referenceOutputLimiterCreate();
                outputLimiterPrepare(l, rate);
                referenceOutputLimiterPrepare(r, rate);
                for (int index : { 2, 1, 0 })
                {
                    const double v = index == 0 ? c.gain : index == 1 ? c.mode : c.ceiling;
                    outputLimiterSetParameter(l, index, v);
                    referenceOutputLimiterSetParameter(r, index, v);
                }
                outputLimiterReset(l);
                referenceOutputLimiterReset(r);
                EXPECT_EQ(outputLimiterGetLatency(l), referenceOutputLimiterGetLatency(r));

                Stereo a = sig.make(rate), b = a;
                const int half = a.size() / 2;
                const auto run = [&](Stereo& s, auto process, auto setMode) {
                    int k = 0, blk = 0;
                    while (k < s.size())
                    {
                        if (c.switchTo >= 0 && k >= half && k - half < 2048)
                            setMode();
                        const int n = std::min(blockSizes[blk++ % std::size(blockSizes)], s.size() - k);
                        process(s.l.data() + k, s.r.data() + k, n);
                        k += n;
                    }
                };
                run(
                    a, [&](float* L, float* R, int n) { outputLimiterProcess(l, L, R, L, R, n); },
                    [&] { outputLimiterSetParameter(l, 1, c.switchTo); });
                run(
                    b, [&](float* L, float* R, int n) { referenceOutputLimiterProcess(r, L, R, L, R, n); },
                    [&] { referenceOutputLimiterSetParameter(r, 1, c.switchTo); });
                EXPECT_LE(relativeDifference(a, b), tolerance);
                outputLimiterDestroy(l);
                referenceOutputLimiterDestroy(r);
            }
}

} // namespace
