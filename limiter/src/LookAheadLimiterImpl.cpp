#include "LookAheadLimiterImpl.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace tavrel::limiter;

namespace
{
constexpr double creationValues[settingCount] = { -1.0, 100.0, 100.0, -1.0, -1.0, 100.0, 1.0, 0.0, 100.0, -1.0, 1.0 };
constexpr double floorGain = 1e-10; // -200 dB
// Keeps every length derived from the look-ahead scale a sane int (100 is over 30 times the engine's 3).
constexpr double maxLookAheadScale = 100.0;

bool differs(double a, double b)
{
    return !(a == b); // a NaN always counts as different
}

// Integer settings are truncated toward zero; a NaN has no integer value and leaves the setting as it is.
bool toInteger(double value, double& result)
{
    if (std::isnan(value))
        return false;
    constexpr double lo = static_cast<double>(std::numeric_limits<int>::min());
    constexpr double hi = static_cast<double>(std::numeric_limits<int>::max());
    result = std::trunc(std::clamp(value, lo, hi));
    return true;
}

bool isBlockGood(const float* l, const float* r, int m)
{
    for (int i = 0; i < m; ++i)
    {
        // The negated comparison is also true for NaN.
        if (!(std::abs(l[i]) < 100000.0f) || !(std::abs(r[i]) < 100000.0f))
            return false;
    }
    return true;
}
} // namespace

namespace tavrel::limiter
{

void GainMeter::prepare(double coreRate)
{
    smooth = designOnePoleLowPass(318.30988618379064 / coreRate);
    release = designOnePoleLowPass(0.5305164769729844 / coreRate);
}

void GainMeter::reset()
{
    xPrev = yPrev = 1.0;
    rPrev = 0.0;
    held = 0.0;
}

void GainMeter::update(const Frame* gains, int m)
{
    // Smooths the gain and shows more reduction at once, less with the slow release; without a branch per
    // frame: the released reading is computed every frame and selected where the reading falls.
    const auto sd = [](double v) { return _mm_set_sd(v); };
    const __m128d sb0 = sd(smooth.b0), sb1 = sd(smooth.b1), sa1 = sd(smooth.a1);
    const __m128d rb0 = sd(release.b0), rb1 = sd(release.b1), ra1 = sd(release.a1);
    const __m128d one = sd(1.0), half = sd(0.5), sign = sd(-0.0);
    __m128d xp = sd(xPrev), yp = sd(yPrev), rp = sd(rPrev), h = sd(held);
    for (int i = 0; i < m; ++i)
    {
        const __m128d x = _mm_andnot_pd(sign, _mm_mul_sd(_mm_add_sd(sd(gains[i].l), sd(gains[i].r)), half));
        const __m128d y = _mm_add_sd(_mm_add_sd(_mm_mul_sd(sb0, x), _mm_mul_sd(sb1, xp)), _mm_mul_sd(sa1, yp));
        const __m128d r = _mm_sub_sd(one, y);
        const __m128d released = _mm_add_sd(_mm_add_sd(_mm_mul_sd(rb0, r), _mm_mul_sd(rb1, rp)), _mm_mul_sd(ra1, h));
        const __m128d falls = _mm_cmpgt_sd(h, r);
        h = _mm_or_pd(_mm_and_pd(falls, released), _mm_andnot_pd(falls, r));
        rp = r, xp = x, yp = y;
    }
    xPrev = _mm_cvtsd_f64(xp), yPrev = _mm_cvtsd_f64(yp), rPrev = _mm_cvtsd_f64(rp), held = _mm_cvtsd_f64(h);
}

double GainMeter::readingDb() const
{
    const double g = 1.0 - held;
    return g < floorGain ? -200.0 : 20.0 * std::log10(g);
}

} // namespace tavrel::limiter

LookAheadLimiter::LookAheadLimiter()
{
    std::copy(creationValues, creationValues + settingCount, cache);
    up2.build(345, 2.0, false);
    down2.build(345, 1.0, true);
    up4a.build(345, 2.0, false);
    up4b.build(51, 2.0, false);
    down4a.build(51, 1.0, true);
    down4b.build(345, 1.0, true);
}

void LookAheadLimiter::prepare(double sampleRate)
{
    prepared = false;
    const double coreRate = cache[10] * sampleRate;
    core.prepare(coreRate);
    meter.prepare(coreRate);
    double copy[settingCount];
    std::copy(cache, cache + settingCount, copy);
    std::copy(creationValues, creationValues + settingCount, cache);
    baseRate = sampleRate;
    apply(copy);
    prepared = true;
}

void LookAheadLimiter::reset()
{
    core.reset();
    meter.reset();
    for (auto* f : { &up2, &down2, &up4a, &up4b, &down4a, &down4b })
        f->reset();
    carried = Frame{};
    padDelay.fill(Frame{});
    dryDelay.fill(Frame{});
    publishedReduction.store(0.0f, std::memory_order_relaxed);
}

void LookAheadLimiter::setParameter(unsigned index, double value)
{
    double candidate[settingCount];
    std::copy(cache, cache + settingCount, candidate);
    if (index < settingCount)
    {
        double v = value;
        switch (index)
        {
            case 0: // mode
                if (!toInteger(value, v))
                    v = cache[0];
                break;
            case 10: // oversampling factor: only 1, 2 and 4 have filters; other values are rejected
                if (!toInteger(value, v) || (v != 1.0 && v != 2.0 && v != 4.0))
                    v = cache[10];
                break;
            case 3: // look-ahead scale: it sizes delay lines, so a non-finite value is rejected
                if (!std::isfinite(value))
                    v = cache[3];
                else
                    v = std::min(value, maxLookAheadScale);
                break;
            case 6:
            case 7: // flags; a NaN counts as set
                v = value != 0.0 ? 1.0 : 0.0;
                break;
            case 9:
                dryMixSet = true;
                break;
            default:
                break;
        }
        candidate[index] = v;
    }
    apply(candidate);
}

void LookAheadLimiter::apply(const double* c)
{
    // 1. Oversampling factor: the core and the meter run at factor x base rate.
    if (differs(c[10], cache[10]))
    {
        const double coreRate = c[10] * baseRate;
        core.prepare(coreRate);
        meter.prepare(coreRate);
        cache[3] = -1.0;
        cache[4] = -1.0;
        cache[10] = c[10];
    }
    const double coreRate = cache[10] * baseRate;

    // 2. Look-ahead.
    if (differs(c[3], cache[3]))
    {
        const double v = std::max(1.0, c[3]);
        core.lookAheadScale = v;
        for (auto& d : core.detectors)
            d.prepare(coreRate, v);
        cache[3] = v;
    }

    // 3. Middle-band offset.
    if (differs(c[5], cache[5]))
    {
        core.middleGain = std::pow(10.0, c[5] / 20.0);
        core.inverseMiddleGain = 1.0 / core.middleGain;
        cache[5] = c[5];
    }

    // 4. Thresholds, hold flag, mid/side.
    if (differs(c[1], cache[1]) || differs(c[6], cache[6]) || differs(c[7], cache[7]) || differs(c[8], cache[8]))
    {
        const double T = std::pow(10.0, c[1] / 20.0);
        const double S = c[7] != 0.0 ? std::pow(10.0, (c[1] + c[8]) / 20.0) : T;
        core.threshold = Frame{ T / 1.006, S / 1.006 };
        core.hold = c[6] != 0.0;
        cache[1] = c[1];
        cache[6] = c[6];
        cache[7] = c[7];
        cache[8] = c[8];
    }

    // 5. Mode and release.
    if (differs(c[0], cache[0]) || differs(c[4], cache[4]))
    {
        // A negative release (including the creation sentinel) would give unstable release filters;
        // it counts as 0 ms, which lets them pass their input.
        const double releaseMs = c[4] < 0.0 ? 0.0 : c[4];
        const double J = 1.0 / ((releaseMs / 1000.0) * coreRate);
        core.setRelease(J);
        core.threeStage = c[0] != 0.0;
        core.crossfade.towardWideBand = c[0] != 2.0;
        cache[0] = c[0];
        cache[4] = c[4];
    }

    // 6. Knee.
    if (differs(c[2], cache[2]))
    {
        const double knee = std::max(0.0, c[2]);
        const double k = std::pow(10.0, -knee / 20.0);
        for (auto& d : core.detectors)
            d.knee.setKneeRatio(k);
        cache[2] = knee;
    }

    // 7. Dry mix (the creation value counts as no dry signal until the mix is first set).
    cache[9] = c[9];
    dryMix = dryMixSet ? c[9] : 0.0;

    // 8. Pad: the core delay N + P must be a multiple of the factor for the decimators to align.
    const int f = factor();
    if (f == 2 || f == 4)
    {
        const int N = core.detectors[0].lookAhead;
        padDelay.resize((f - N % f) % f, Frame{});
    }

    // 9. Dry path aligned with the wet path.
    const int L = latency();
    if (L != dryDelay.length())
        dryDelay.resize(L, Frame{});
}

int LookAheadLimiter::latency() const
{
    const int N = core.detectors[0].lookAhead;
    const int P = padDelay.length();
    switch (static_cast<int>(cache[10]))
    {
        case 2:
            return (N + P) / 2 + 171;
        case 4:
            return (N + P) / 4 + 184;
        default:
            return N;
    }
}

void LookAheadLimiter::runCore(Frame* frames, int m)
{
    core.run(frames, m, coreGains);
    meter.update(coreGains, m);
}

void LookAheadLimiter::processOversampled(StereoBlock& a)
{
    const int m = a.count;
    switch (factor())
    {
        case 2:
        {
            Frame* u = oversampled.u;
            up2.upsampleTwice(a.f, u, m);
            runCore(u, m);
            runCore(u + m, m);
            padDelay.process(u, u, 2 * m);
            down2.downsampleTwice(u, a.f, m);
            break;
        }
        case 4:
        {
            Frame* u = oversampled.u;
            Frame* v = oversampled.v;
            Frame* seq = oversampled.seq;
            up4a.upsampleTwice(a.f, u, m);
            up4b.upsampleTwice(u, v, m);
            up4b.upsampleTwice(u + m, v + 2 * m, m);
            for (int k = 0; k < 4; ++k)
                runCore(v + k * m, m);
            padDelay.process(v, v, 4 * m);
            down4a.downsampleTwice(v, u, 2 * m);
            // One frame carried between the decimators shifts the second stage's (even, odd) pairing.
            seq[0] = carried;
            std::copy(u, u + 2 * m - 1, seq + 1);
            carried = u[2 * m - 1];
            down4b.downsampleTwice(seq, a.f, m);
            break;
        }
        default:
            runCore(a.f, m);
            break;
    }
}

void LookAheadLimiter::process(const float* inL, const float* inR, float* outL, float* outR, int numSamples)
{
    if (!prepared)
    {
        for (int i = 0; i < numSamples; ++i)
            outL[i] = outR[i] = 0.0f;
        return;
    }
    const bool midSide = cache[7] != 0.0;
    for (int k = 0; k < numSamples; k += 32)
    {
        const int m = std::min(numSamples - k, 32);
        StereoBlock& a = blockScratch[0];
        a.count = m;
        if (isBlockGood(inL + k, inR + k, m))
            for (int i = 0; i < m; ++i)
                a.f[i] = Frame{ inL[k + i], inR[k + i] };
        else
            for (int i = 0; i < m; ++i)
                a.f[i] = Frame{};
        // The dry path: the input, aligned with the wet path's latency.
        StereoBlock& dry = blockScratch[1];
        dryDelay.process(a.f, dry.f, m);

        if (midSide)
        {
            for (int i = 0; i < m; ++i)
                a.f[i] = Frame{ (a.f[i].l + a.f[i].r) * 0.5, (a.f[i].l - a.f[i].r) * 0.5 };
            processOversampled(a);
            for (int i = 0; i < m; ++i)
                a.f[i] = Frame{ a.f[i].l + a.f[i].r, a.f[i].l - a.f[i].r };
        }
        else
            processOversampled(a);

        if (dryMix != 0.0)
            for (int i = 0; i < m; ++i)
            {
                a.f[i].l = (1.0 - dryMix) * a.f[i].l + dryMix * dry.f[i].l;
                a.f[i].r = (1.0 - dryMix) * a.f[i].r + dryMix * dry.f[i].r;
            }
        for (int i = 0; i < m; ++i)
        {
            outL[k + i] = static_cast<float>(a.f[i].l);
            outR[k + i] = static_cast<float>(a.f[i].r);
        }
    }
    publishedReduction.store(static_cast<float>(meter.readingDb()), std::memory_order_relaxed);
}
