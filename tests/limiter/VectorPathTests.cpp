// The wide-register kernels (AVX, AVX2, AVX-512), which the library picks when the processor has them,
// against the SSE2 code they stand in for: the output must agree bit for bit. Skipped on a processor
// without them.
#include "LimiterTestSupport.h"
#include "LookAheadLimiterImpl.h"
#include "OutputLimiterImpl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace limitertest;

namespace
{

// Loud programme with quiet stretches, so gains move through, below and above the knee.
Stereo programme(double rate)
{
    Stereo x = bandLimitedPinkNoise(rate, 1.5, 4.0, 11);
    const Stereo bursts = decayingBursts(rate, 1.5, 3.0, 12);
    for (int i = 0; i < x.size(); ++i)
    {
        const bool quiet = (i / static_cast<int>(rate * 0.2)) % 3 == 2;
        x.l[static_cast<std::size_t>(i)] = quiet ? bursts.l[static_cast<std::size_t>(i)] : x.l[static_cast<std::size_t>(i)];
        x.r[static_cast<std::size_t>(i)] = quiet ? bursts.r[static_cast<std::size_t>(i)] : x.r[static_cast<std::size_t>(i)];
    }
    return x;
}

} // namespace

TEST(VectorPaths, Stage1KernelsMatchTheSse2CodeBitForBit)
{
    using tavrel::limiter::Frame;
    if (!tavrel::limiter::avx2Available())
        GTEST_SKIP() << "no AVX2 on this processor";
    struct Case
    {
        const char* name;
        double rate;
        int factor;
        double mode, hold;
    };
    // Three-stage without the hold (the engine's), with it (the exact exponential), single-stage; and the
    // core at the oversampled rates.
    const Case cases[] = {
        { "engine", 48000.0, 1, 2.0, 0.0 }, { "engine 192 kHz", 192000.0, 1, 2.0, 0.0 },
        { "hold", 44100.0, 1, 2.0, 1.0 },   { "single stage", 48000.0, 1, 1.0, 0.0 },
        { "2x", 48000.0, 2, 2.0, 0.0 },     { "4x", 96000.0, 4, 2.0, 0.0 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EngineSettings settings;
        settings.oversampling = c.factor;
        const Stereo input = programme(c.rate);
        // The dynamics core as the stage configures it, compared in double precision (the float output
        // would hide differences of an ulp): its output frames and its gains.
        std::vector<Frame> out[3], gains[3];
        for (int variant = 0; variant < 3; ++variant)
        {
            Stage1 l = makeStage1(c.rate, settings);
            limiterSetParameter(l.get(), 0, c.mode);
            limiterSetParameter(l.get(), 6, c.hold);
            limiterReset(l.get());
            // 0: SSE2 only; 1: AVX2 without 512-bit registers; 2: what the processor offers.
            l->core.useAvx2 = variant != 0;
            l->core.useAvx512 = variant == 2 && l->core.useAvx512;
            const int n = input.size();
            out[variant].resize(static_cast<std::size_t>(n));
            gains[variant].resize(static_cast<std::size_t>(n));
            for (int i = 0; i < n; ++i)
                out[variant][static_cast<std::size_t>(i)] = Frame{ input.l[static_cast<std::size_t>(i)], input.r[static_cast<std::size_t>(i)] };
            // Blocks of 1 to 32 frames, so the kernels' partial groups run too.
            for (int start = 0, size = 1; start < n; start += size, size = size % 32 + 1)
            {
                const int m = std::min(size, n - start);
                l->core.run(out[variant].data() + start, m, gains[variant].data() + start);
            }
        }
        const std::size_t bytes = out[0].size() * sizeof(Frame);
        for (int variant = 1; variant < 3; ++variant)
        {
            EXPECT_EQ(0, std::memcmp(out[0].data(), out[variant].data(), bytes)) << "variant " << variant;
            EXPECT_EQ(0, std::memcmp(gains[0].data(), gains[variant].data(), bytes)) << "variant " << variant;
        }
    }
}

TEST(VectorPaths, Stage2KernelsMatchTheSse2CodeBitForBit)
{
    using tavrel::limiter::OutputLimiterChannel;
    if (!OutputLimiterChannel::avxAvailable())
        GTEST_SKIP() << "no AVX on this processor";
    for (const double rate : { 48000.0, 192000.0 })
    {
        SCOPED_TRACE(rate);
        const Signal input = programme(rate).l;
        // One channel as the stage runs it, compared in double precision: the float output would hide
        // differences of an ulp.
        std::vector<double> out[2];
        for (int variant = 0; variant < 2; ++variant)
        {
            auto c = std::make_unique<OutputLimiterChannel>();
            c->useAvx = variant != 0;
            c->mode = 1;
            c->threshold = std::pow(10.0, -0.2 / 20.0);
            c->prepare(rate);
            c->reset();
            out[variant].assign(input.begin(), input.end());
            // Look-ahead mode, then clipping, then back, so the crossfades run through the kernels too;
            // blocks of 29 leave partial groups for the kernels' ends.
            const int n = static_cast<int>(input.size());
            for (int start = 0; start < n; start += 29)
            {
                c->mode = start < n / 3 || start >= 2 * n / 3 ? 1 : 0;
                c->process(out[variant].data() + start, std::min(29, n - start));
            }
        }
        EXPECT_EQ(0, std::memcmp(out[0].data(), out[1].data(), out[0].size() * sizeof(double)));
    }
}

TEST(VectorPaths, OversamplingFiltersMatchTheSse2CodeBitForBit)
{
    using tavrel::limiter::Frame;
    using tavrel::limiter::HalfBandFilter;
    if (!HalfBandFilter::avxAvailable())
        GTEST_SKIP() << "no AVX on this processor";
    const Stereo input = programme(48000.0);
    const int n = input.size();
    for (const int taps : { 345, 51 })
        for (const bool decimator : { false, true })
        {
            SCOPED_TRACE(std::to_string(taps) + (decimator ? " down" : " up"));
            std::vector<Frame> out[2];
            for (int variant = 0; variant < 2; ++variant)
            {
                HalfBandFilter f;
                f.build(taps, decimator ? 1.0 : 2.0, decimator);
                f.reset();
                f.useAvx = variant != 0;
                out[variant].resize(static_cast<std::size_t>(2 * n));
                // Blocks of 1 to 64 frames, so partial groups of outputs run too.
                for (int start = 0, size = 1; start + 2 * size <= n; start += 2 * size, size = size % 64 + 1)
                {
                    Frame in[128];
                    for (int i = 0; i < 2 * size; ++i)
                        in[i] = Frame{ input.l[static_cast<std::size_t>(start + i)], input.r[static_cast<std::size_t>(start + i)] };
                    if (decimator)
                        f.downsampleTwice(in, out[variant].data() + start / 2, size);
                    else
                        f.upsampleTwice(in, out[variant].data() + start, size);
                }
            }
            EXPECT_EQ(0, std::memcmp(out[0].data(), out[1].data(), out[0].size() * sizeof(Frame)));
        }
}
