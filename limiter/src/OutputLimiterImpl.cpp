#include "OutputLimiterImpl.h"

#include <emmintrin.h>
#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace tavrel::limiter;

namespace tavrel::limiter
{
namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr int historyLength = OutputLimiterChannel::history; // input history of the 769-tap interpolator
constexpr int peakAge = 96;        // the sample whose neighbourhood the interpolator looks at
constexpr double maxLookAheadRate = 96000.0;
} // namespace

// ---- sliding maximum -------------------------------------------------------------------------------

void SlidingMaximum::resize(int newLength, double fillValue)
{
    constexpr double lowest = std::numeric_limits<double>::lowest();
    std::vector<double> kept;
    const int keep = std::min(windowLength, newLength);
    for (int i = keep - 1; i >= 0; --i) // oldest kept first
        kept.push_back(ring[static_cast<std::size_t>(((position - 1 - i) % windowLength + windowLength)
                                                     % windowLength)]);
    const int padded = (newLength + 7) / 8 * 8;
    ring.assign(static_cast<std::size_t>(padded), lowest);
    for (int i = 0; i < newLength; ++i)
        ring[static_cast<std::size_t>(i)] = fillValue;
    for (int i = 0; i < keep; ++i)
        ring[static_cast<std::size_t>(newLength - keep + i)] = kept[static_cast<std::size_t>(i)];
    windowLength = newLength;
    position = 0;
    groupMax.assign(static_cast<std::size_t>(padded / 8), lowest);
    for (int g = 0; g < padded / 8; ++g)
        recomputeGroup(g);
}

void SlidingMaximum::fill(double value)
{
    for (int i = 0; i < windowLength; ++i)
        ring[static_cast<std::size_t>(i)] = value;
    for (int g = 0; g < static_cast<int>(groupMax.size()); ++g)
        recomputeGroup(g);
    position = 0;
}

void SlidingMaximum::recomputeGroup(int group)
{
    const double* v = ring.data() + group * 8;
    double m = v[0];
    for (int i = 1; i < 8; ++i)
        m = std::max(m, v[i]);
    groupMax[static_cast<std::size_t>(group)] = m;
}

double SlidingMaximum::push(double value)
{
    ring[static_cast<std::size_t>(position)] = value;
    recomputeGroup(position / 8);
    if (++position == windowLength)
        position = 0;
    double m = groupMax[0];
    for (std::size_t g = 1; g < groupMax.size(); ++g)
        m = std::max(m, groupMax[g]);
    return m;
}

// ---- inter-sample peak -----------------------------------------------------------------------------

// estimateInterSamplePeak for two points at once, branch-free: every candidate is evaluated and masked
// out when it lies outside (from, to), as the scalar version skips it. The roots come from one reciprocal
// instead of two divisions, within an ulp of the scalar version's; near an end of the interval the cubic
// there equals the end's value, so the peak does not jump with it.
__m128d estimateInterSamplePeakPair(__m128d y0, __m128d y1, __m128d y2, __m128d y3, double fromValue, double toValue)
{
    const __m128d signBit = _mm_set1_pd(-0.0);
    const auto mul = [](__m128d a, double k) { return _mm_mul_pd(_mm_set1_pd(k), a); };
    const __m128d c1 = _mm_add_pd(_mm_sub_pd(_mm_add_pd(mul(y0, -22.0 / 3.0), mul(y1, 12.0)), mul(y2, 6.0)), mul(y3, 4.0 / 3.0));
    const __m128d c2 = _mm_sub_pd(_mm_add_pd(_mm_sub_pd(mul(y0, 16.0), mul(y1, 40.0)), mul(y2, 32.0)), mul(y3, 8.0));
    const __m128d c3 = _mm_add_pd(_mm_sub_pd(_mm_add_pd(mul(y0, -32.0 / 3.0), mul(y1, 32.0)), mul(y2, 32.0)), mul(y3, 32.0 / 3.0));
    const auto p = [&](__m128d t) {
        return _mm_andnot_pd(signBit, _mm_add_pd(y0, _mm_mul_pd(t, _mm_add_pd(c1, _mm_mul_pd(t, _mm_add_pd(c2, _mm_mul_pd(t, c3)))))));
    };
    const __m128d from = _mm_set1_pd(fromValue), to = _mm_set1_pd(toValue);
    __m128d peak = _mm_max_pd(p(from), p(to));
    const __m128d delta = _mm_sub_pd(_mm_mul_pd(c2, c2), _mm_mul_pd(_mm_mul_pd(_mm_set1_pd(3.0), c3), c1));
    const __m128d real = _mm_cmpge_pd(delta, _mm_setzero_pd());
    const __m128d root = _mm_sqrt_pd(_mm_and_pd(real, delta));
    const __m128d inverse = _mm_div_pd(_mm_set1_pd(1.0), _mm_mul_pd(_mm_set1_pd(3.0), c3));
    const __m128d minusC2 = _mm_xor_pd(c2, signBit);
    for (const __m128d r : { _mm_mul_pd(_mm_add_pd(minusC2, root), inverse),
                             _mm_mul_pd(_mm_sub_pd(minusC2, root), inverse) })
    {
        const __m128d inside = _mm_and_pd(real, _mm_and_pd(_mm_cmpgt_pd(r, from), _mm_cmplt_pd(r, to)));
        peak = _mm_or_pd(_mm_and_pd(inside, _mm_max_pd(p(r), peak)), _mm_andnot_pd(inside, peak));
    }
    return peak;
}

double estimateInterSamplePeak(double y0, double y1, double y2, double y3, double from, double to)
{
    // Cubic p(t) through (0, y0), (1/4, y1), (1/2, y2), (3/4, y3); largest |p| on [0, 1].
    const double c1 = -22.0 / 3.0 * y0 + 12.0 * y1 - 6.0 * y2 + 4.0 / 3.0 * y3;
    const double c2 = 16.0 * y0 - 40.0 * y1 + 32.0 * y2 - 8.0 * y3;
    const double c3 = -32.0 / 3.0 * y0 + 32.0 * y1 - 32.0 * y2 + 32.0 / 3.0 * y3;
    const auto p = [&](double t) { return y0 + t * (c1 + t * (c2 + t * c3)); };
    double peak = std::max(std::abs(p(from)), std::abs(p(to)));
    const auto consider = [&](double r) {
        if (r > from && r < to)
            peak = std::max(peak, std::abs(p(r)));
    };
    const double delta = c2 * c2 - 3.0 * c3 * c1;
    if (delta > 0.0)
    {
        const double s = std::sqrt(delta);
        consider((-c2 + s) / (3.0 * c3));
        consider((-c2 - s) / (3.0 * c3));
    }
    else if (delta == 0.0)
        consider(-c2 / (3.0 * c3));
    return peak;
}

// ---- interpolation kernels -------------------------------------------------------------------------

namespace
{
// The symmetric interpolation of OutputLimiterChannel::interpolateBlock, eight outputs at a time on
// 256-bit registers. Each lane does the SSE2 path's multiplies and adds in the same order and there is
// no fused multiply-add, so the results are bit-identical to it.
__attribute__((target("avx"))) void interpolateSymmetricAvx(const double* newest, const double* folded, int F, int m,
                                                          double* out0, double* out1, double* out2)
{
    for (int n = 0; n < m; n += 8)
    {
        __m256d s0 = _mm256_setzero_pd(), s1 = _mm256_setzero_pd(), d0 = _mm256_setzero_pd(), d1 = _mm256_setzero_pd();
        __m256d m0 = _mm256_setzero_pd(), m1 = _mm256_setzero_pd();
        const double* x = newest + n;
        const double* f = folded;
        for (int t = 0; t < F / 2; ++t, f += 6)
        {
            const __m256d a0 = _mm256_loadu_pd(x - t), a1 = _mm256_loadu_pd(x - t + 4);
            const __m256d b0 = _mm256_loadu_pd(x - (F - 1 - t)), b1 = _mm256_loadu_pd(x - (F - 1 - t) + 4);
            const __m256d u0 = _mm256_add_pd(a0, b0), u1 = _mm256_add_pd(a1, b1);
            const __m256d v0 = _mm256_sub_pd(a0, b0), v1 = _mm256_sub_pd(a1, b1);
            const __m256d cs = _mm256_broadcast_sd(f), cd = _mm256_broadcast_sd(f + 2), cm = _mm256_broadcast_sd(f + 4);
            s0 = _mm256_add_pd(s0, _mm256_mul_pd(cs, u0));
            s1 = _mm256_add_pd(s1, _mm256_mul_pd(cs, u1));
            d0 = _mm256_add_pd(d0, _mm256_mul_pd(cd, v0));
            d1 = _mm256_add_pd(d1, _mm256_mul_pd(cd, v1));
            m0 = _mm256_add_pd(m0, _mm256_mul_pd(cm, u0));
            m1 = _mm256_add_pd(m1, _mm256_mul_pd(cm, u1));
        }
        _mm256_storeu_pd(out0 + n, _mm256_add_pd(s0, d0));
        _mm256_storeu_pd(out0 + n + 4, _mm256_add_pd(s1, d1));
        _mm256_storeu_pd(out1 + n, m0);
        _mm256_storeu_pd(out1 + n + 4, m1);
        _mm256_storeu_pd(out2 + n, _mm256_sub_pd(s0, d0));
        _mm256_storeu_pd(out2 + n + 4, _mm256_sub_pd(s1, d1));
    }
    _mm256_zeroupper();
}

#define TAVREL_AVX __attribute__((target("avx"), always_inline)) inline

TAVREL_AVX __m256d broadcastAvx(double v)
{
    return _mm256_set1_pd(v);
}

// |y0 + t (c1 + t (c2 + t c3))|
TAVREL_AVX __m256d cubicMagnitudeAvx(__m256d y0, __m256d c1, __m256d c2, __m256d c3, __m256d t)
{
    return _mm256_andnot_pd(broadcastAvx(-0.0),
                            _mm256_add_pd(y0, _mm256_mul_pd(t, _mm256_add_pd(c1, _mm256_mul_pd(t, _mm256_add_pd(c2, _mm256_mul_pd(t, c3)))))));
}

TAVREL_AVX __m256d scaledAvx(__m256d a, double k)
{
    return _mm256_mul_pd(broadcastAvx(k), a);
}

// estimateInterSamplePeakPair for four points at once, lane by lane the same operations.
TAVREL_AVX __m256d estimateInterSamplePeakQuadAvx(__m256d y0, __m256d y1, __m256d y2, __m256d y3, double fromValue, double toValue)
{
    const __m256d c1 = _mm256_add_pd(_mm256_sub_pd(_mm256_add_pd(scaledAvx(y0, -22.0 / 3.0), scaledAvx(y1, 12.0)), scaledAvx(y2, 6.0)),
                                     scaledAvx(y3, 4.0 / 3.0));
    const __m256d c2 = _mm256_sub_pd(_mm256_add_pd(_mm256_sub_pd(scaledAvx(y0, 16.0), scaledAvx(y1, 40.0)), scaledAvx(y2, 32.0)),
                                     scaledAvx(y3, 8.0));
    const __m256d c3 = _mm256_add_pd(_mm256_sub_pd(_mm256_add_pd(scaledAvx(y0, -32.0 / 3.0), scaledAvx(y1, 32.0)), scaledAvx(y2, 32.0)),
                                     scaledAvx(y3, 32.0 / 3.0));
    const __m256d from = broadcastAvx(fromValue), to = broadcastAvx(toValue);
    __m256d peak = _mm256_max_pd(cubicMagnitudeAvx(y0, c1, c2, c3, from), cubicMagnitudeAvx(y0, c1, c2, c3, to));
    const __m256d delta = _mm256_sub_pd(_mm256_mul_pd(c2, c2), _mm256_mul_pd(_mm256_mul_pd(broadcastAvx(3.0), c3), c1));
    const __m256d real = _mm256_cmp_pd(delta, _mm256_setzero_pd(), _CMP_GE_OQ);
    const __m256d root = _mm256_sqrt_pd(_mm256_and_pd(real, delta));
    const __m256d inverse = _mm256_div_pd(broadcastAvx(1.0), _mm256_mul_pd(broadcastAvx(3.0), c3));
    const __m256d minusC2 = _mm256_xor_pd(c2, broadcastAvx(-0.0));
    const __m256d roots[2] = { _mm256_mul_pd(_mm256_add_pd(minusC2, root), inverse),
                               _mm256_mul_pd(_mm256_sub_pd(minusC2, root), inverse) };
    for (const __m256d r : roots)
    {
        const __m256d inside = _mm256_and_pd(real, _mm256_and_pd(_mm256_cmp_pd(r, from, _CMP_GT_OQ), _mm256_cmp_pd(r, to, _CMP_LT_OQ)));
        peak = _mm256_or_pd(_mm256_and_pd(inside, _mm256_max_pd(cubicMagnitudeAvx(y0, c1, c2, c3, r), peak)),
                            _mm256_andnot_pd(inside, peak));
    }
    return peak;
}

// The peak estimates of OutputLimiterChannel::process, four samples at a time.
__attribute__((target("avx"))) void estimatePeaksAvx(const double* delayed, double gain, const double* f0, const double* f1,
                                                     const double* f2, double* peaks, int m)
{
    const __m256d g = _mm256_set1_pd(gain);
    for (int n = 0; n < m; n += 4)
    {
        const __m256d y0 = _mm256_mul_pd(_mm256_loadu_pd(delayed + n), g);
        const __m256d y1 = _mm256_loadu_pd(f0 + n), y2 = _mm256_loadu_pd(f1 + n), y3 = _mm256_loadu_pd(f2 + n);
        const __m256d y4 = _mm256_mul_pd(_mm256_loadu_pd(delayed + n + 1), g);
        _mm256_storeu_pd(peaks + n, _mm256_max_pd(estimateInterSamplePeakQuadAvx(y0, y1, y2, y3, 0.0, 1.0),
                                                  estimateInterSamplePeakQuadAvx(y1, y2, y3, y4, 0.5, 0.75)));
    }
    _mm256_zeroupper();
}

// Sum of x[j] w[j] as the SSE2 loop of computeTruePeakGain forms it: partial sums by j mod 4, then
// (0 + 2) + (1 + 3), then the remainder in order.
__attribute__((target("avx"))) double weightedSumAvx(const double* x, const double* w, int count)
{
    __m256d s = _mm256_setzero_pd();
    int j = 0;
    for (; j + 4 <= count; j += 4)
        s = _mm256_add_pd(s, _mm256_mul_pd(_mm256_loadu_pd(x + j), _mm256_loadu_pd(w + j)));
    alignas(16) double partial[2];
    _mm_store_pd(partial, _mm_add_pd(_mm256_castpd256_pd128(s), _mm256_extractf128_pd(s, 1)));
    _mm256_zeroupper();
    double sigma = partial[0] + partial[1];
    for (; j < count; ++j)
        sigma += x[j] * w[j];
    return sigma;
}

// g[j] = min(g[j], w_j A + 1 - w_j) for j < W, four at a time.
__attribute__((target("avx"))) void writeDipAvx(double* g, const double* w, int W, double A)
{
    const __m256d a = _mm256_set1_pd(A), one = _mm256_set1_pd(1.0);
    int j = 0;
    for (; j + 4 <= W; j += 4)
    {
        const __m256d wj = _mm256_loadu_pd(w + j);
        const __m256d v = _mm256_sub_pd(_mm256_add_pd(_mm256_mul_pd(wj, a), one), wj);
        _mm256_storeu_pd(g + j, _mm256_min_pd(v, _mm256_loadu_pd(g + j)));
    }
    _mm256_zeroupper();
    for (; j < W; ++j)
        g[j] = std::min(g[j], w[j] * A + 1.0 - w[j]);
}

#undef TAVREL_AVX
} // namespace

bool OutputLimiterChannel::avxAvailable()
{
    static const bool available = __builtin_cpu_supports("avx");
    return available;
}

// ---- channel ---------------------------------------------------------------------------------------

OutputLimiterChannel::OutputLimiterChannel()
{
    interpolator.build(designWindowedSinc(1025, 8.0, 1, 128), 4.0);
    const int F = interpolator.fractionalTaps;
    pairedTaps.assign(static_cast<std::size_t>(6 * F), 0.0);
    for (int k = 0; k < 3; ++k)
        for (int t = 0; t < F; ++t)
            pairedTaps[static_cast<std::size_t>(2 * (k * F + t))] = pairedTaps[static_cast<std::size_t>(2 * (k * F + t) + 1)] =
                interpolator.phaseTaps[k][static_cast<std::size_t>(t)];
    line.assign(static_cast<std::size_t>(history + blockLength + 4), 0.0);

    // The prototype is symmetric, so phase 3 is phase 1 reversed and phase 2 is its own reverse: with the
    // sum u and difference v of the samples at ages t and F-1-t, phase 2 needs F/2 products and phases
    // 1 and 3 share F/2 products of u and F/2 of v.
    const std::vector<double>* pt = interpolator.phaseTaps;
    symmetric = F % 2 == 0;
    for (int t = 0; symmetric && t < F; ++t)
    {
        const auto u = static_cast<std::size_t>(t), v = static_cast<std::size_t>(F - 1 - t);
        symmetric = std::abs(pt[2][u] - pt[0][v]) <= 1e-15 && std::abs(pt[1][u] - pt[1][v]) <= 1e-15;
    }
    foldedTaps.assign(static_cast<std::size_t>(3 * F), 0.0);
    for (int t = 0; symmetric && t < F / 2; ++t)
    {
        const auto u = static_cast<std::size_t>(t), v = static_cast<std::size_t>(F - 1 - t);
        const double sum = 0.5 * (pt[0][u] + pt[0][v]), difference = 0.5 * (pt[0][u] - pt[0][v]);
        const double middle = 0.5 * (pt[1][u] + pt[1][v]);
        double* f = foldedTaps.data() + 6 * t;
        f[0] = f[1] = sum;
        f[2] = f[3] = difference;
        f[4] = f[5] = middle;
    }
}

void OutputLimiterChannel::prepare(double rate)
{
    // The gains leaving the window pass a maximum over b samples, which undoes the dip within b samples
    // after its centre. The window is capped at 193 (the interpolator's history), so above 96 kHz a b
    // that kept growing with the rate would undo too much of the dip and let peaks through; b stops
    // growing where the window stops growing.
    b = static_cast<int>(std::ceil(std::min(rate, maxLookAheadRate) * 12.0 / 44100.0));
    const int newW = std::min(2 * static_cast<int>(std::ceil(rate * 48.0 / 44100.0)) + 1, historyLength);
    lookAheadDelay.resize(b, 0.0);
    slidingMax.resize(b, 1.0);
    smoother.c = designSecondOrderLowPass(std::sqrt(3.0) * (5.0 / 18.0) / b);
    if (newW != W)
    {
        W = newW;
        window.resize(static_cast<std::size_t>(W));
        for (int i = 1; i <= W; ++i)
        {
            const double x = 2.0 * i / (W + 1) - 1.0;
            window[static_cast<std::size_t>(i - 1)] =
                0.6875 + 0.46875 * std::cos(pi * x) - 0.1875 * std::cos(2.0 * pi * x) + 0.03125 * std::cos(3.0 * pi * x);
        }
        gains.setLength(W);
        gains.fill(1.0);
        windowStart = peakAge - W / 2;
        windowEnd = peakAge + W / 2;
        // Per phase, tap times window for the ages windowStart..windowEnd that have a tap, oldest first.
        for (int k = 0; k < 3; ++k)
        {
            const std::vector<double>& pt = interpolator.phaseTaps[k];
            const int last = std::min(windowEnd, static_cast<int>(pt.size()) - 1);
            std::vector<double>& wt = weightedTaps[k];
            wt.clear();
            for (int i = last; i >= windowStart; --i)
                wt.push_back(pt[static_cast<std::size_t>(i)] * window[static_cast<std::size_t>(i - windowStart)]);
        }
    }
    outputDelay.resize(peakAge + W / 2 + b + 1, 0.0);
    crossfadeLength = static_cast<int>(std::floor(0.15 * rate + 0.5));
    crossfadePosition = towardClipping ? 0 : crossfadeLength;
}

void OutputLimiterChannel::reset()
{
    std::fill(line.begin(), line.end(), 0.0);
    gains.fill(1.0);
    lastGain = 1.0;
    outputDelay.fill(0.0);
    lookAheadDelay.fill(0.0);
    slidingMax.fill(1.0);
    smoother.reset(1.0);
    towardClipping = mode != 1;
    crossfadePosition = mode == 1 ? crossfadeLength : 0;
}

void OutputLimiterChannel::interpolateBlock(int m)
{
    // fractional[k][n] = sum over t of tap_k[t] * input of age t at sample n: four outputs at a time, the
    // taps broadcast, so every multiply works on two samples and no sum needs a horizontal reduction.
    const int F = interpolator.fractionalTaps;
    const double* newest = line.data() + history;
    if (symmetric && useAvx)
    {
        interpolateSymmetricAvx(newest, foldedTaps.data(), F, m, fractional[0], fractional[1], fractional[2]);
        return;
    }
    if (symmetric)
    {
        for (int n = 0; n < m; n += 4)
        {
            __m128d s0 = _mm_setzero_pd(), s1 = _mm_setzero_pd(), d0 = _mm_setzero_pd(), d1 = _mm_setzero_pd();
            __m128d m0 = _mm_setzero_pd(), m1 = _mm_setzero_pd();
            const double* x = newest + n;
            const double* f = foldedTaps.data();
            for (int t = 0; t < F / 2; ++t)
            {
                const __m128d a0 = _mm_loadu_pd(x - t), a1 = _mm_loadu_pd(x - t + 2);
                const __m128d b0 = _mm_loadu_pd(x - (F - 1 - t)), b1 = _mm_loadu_pd(x - (F - 1 - t) + 2);
                const __m128d u0 = _mm_add_pd(a0, b0), u1 = _mm_add_pd(a1, b1);
                const __m128d v0 = _mm_sub_pd(a0, b0), v1 = _mm_sub_pd(a1, b1);
                const __m128d cs = _mm_loadu_pd(f + 6 * t), cd = _mm_loadu_pd(f + 6 * t + 2);
                const __m128d cm = _mm_loadu_pd(f + 6 * t + 4);
                s0 = _mm_add_pd(s0, _mm_mul_pd(cs, u0));
                s1 = _mm_add_pd(s1, _mm_mul_pd(cs, u1));
                d0 = _mm_add_pd(d0, _mm_mul_pd(cd, v0));
                d1 = _mm_add_pd(d1, _mm_mul_pd(cd, v1));
                m0 = _mm_add_pd(m0, _mm_mul_pd(cm, u0));
                m1 = _mm_add_pd(m1, _mm_mul_pd(cm, u1));
            }
            _mm_storeu_pd(fractional[0] + n, _mm_add_pd(s0, d0));
            _mm_storeu_pd(fractional[0] + n + 2, _mm_add_pd(s1, d1));
            _mm_storeu_pd(fractional[1] + n, m0);
            _mm_storeu_pd(fractional[1] + n + 2, m1);
            _mm_storeu_pd(fractional[2] + n, _mm_sub_pd(s0, d0));
            _mm_storeu_pd(fractional[2] + n + 2, _mm_sub_pd(s1, d1));
        }
        return;
    }
    for (int n = 0; n < m; n += 4)
    {
        __m128d a0 = _mm_setzero_pd(), a1 = _mm_setzero_pd(), b0 = _mm_setzero_pd(), b1 = _mm_setzero_pd();
        __m128d c0 = _mm_setzero_pd(), c1 = _mm_setzero_pd();
        const double* x = newest + n;
        const double* t1 = pairedTaps.data();
        const double* t2 = t1 + 2 * F;
        const double* t3 = t2 + 2 * F;
        for (int t = 0; t < F; ++t)
        {
            const __m128d x0 = _mm_loadu_pd(x - t);
            const __m128d x1 = _mm_loadu_pd(x - t + 2);
            const __m128d p = _mm_loadu_pd(t1 + 2 * t);
            const __m128d q = _mm_loadu_pd(t2 + 2 * t);
            const __m128d r = _mm_loadu_pd(t3 + 2 * t);
            a0 = _mm_add_pd(a0, _mm_mul_pd(p, x0));
            a1 = _mm_add_pd(a1, _mm_mul_pd(p, x1));
            b0 = _mm_add_pd(b0, _mm_mul_pd(q, x0));
            b1 = _mm_add_pd(b1, _mm_mul_pd(q, x1));
            c0 = _mm_add_pd(c0, _mm_mul_pd(r, x0));
            c1 = _mm_add_pd(c1, _mm_mul_pd(r, x1));
        }
        _mm_storeu_pd(fractional[0] + n, a0);
        _mm_storeu_pd(fractional[0] + n + 2, a1);
        _mm_storeu_pd(fractional[1] + n, b0);
        _mm_storeu_pd(fractional[1] + n + 2, b1);
        _mm_storeu_pd(fractional[2] + n, c0);
        _mm_storeu_pd(fractional[2] + n + 2, c1);
    }
}

double OutputLimiterChannel::computeTruePeakGain(const double* h, const double* yk, double peak, double delayed)
{
    // 1.-3. The gain leaving the window meets the audio sample it was computed for.
    const double leaving = gains.data()[W - 1];
    const double c = slidingMax.push(leaving);
    const double y = smoother.step(0, c);
    lastGain = y;
    // The smoother rings slightly: after a deep dip it would dip below 0 (inverting the output) and
    // overshoot above 1 (louder than the input). The applied gain stays within [0, 1].
    const double result = std::clamp(y, 0.0, 1.0) * delayed;

    // 4.-5. The newest sample's neighbourhood at 0, 1/4, 1/2 and 3/4 of a sample arrives in `yk`
    // (interpolated per block).
    // 6. A new future gain enters the window.
    double* g = gains.push();
    g[0] = 1.0;

    // 7.-8. Write a dip that brings the estimated peak down to the threshold.
    // The largest of the four points; which of them it is matters only when a dip is written.
    const double w = std::max(std::max(std::abs(yk[0]), std::abs(yk[1])), std::max(std::abs(yk[2]), std::abs(yk[3])));
    // The trigger is the estimated peak, not the largest of the four points: a peak between the points
    // can exceed the threshold while all four stay below it.
    // The cubic through the four points only extrapolates beyond 3/4; a second cubic through 1/4 to 1
    // (the next sample is known) covers the last quarter, where peaks were otherwise underestimated.
    const double P = w > 0.0 ? peak : 0.0;
    if (P >= threshold && P > 0.0)
    {
        int phase = 0; // the first of the points that reaches w
        while (phase < 3 && std::abs(yk[phase]) != w)
            ++phase;
        double A;
        if (phase == 0 || w < threshold)
            A = threshold / P;
        else
        {
            // The window-weighted part of the interpolation: sum over ages i of input * tap * window, read
            // oldest first so that input and weights both run forward; four partial sums side by side.
            const std::vector<double>& wt = weightedTaps[phase - 1];
            const int count = static_cast<int>(wt.size());
            const double* x = h - (windowStart + count - 1);
            double sigma;
            if (useAvx)
                sigma = weightedSumAvx(x, wt.data(), count);
            else
            {
                __m128d s0 = _mm_setzero_pd(), s1 = _mm_setzero_pd();
                int j = 0;
                for (; j + 4 <= count; j += 4)
                {
                    s0 = _mm_add_pd(s0, _mm_mul_pd(_mm_loadu_pd(x + j), _mm_loadu_pd(wt.data() + j)));
                    s1 = _mm_add_pd(s1, _mm_mul_pd(_mm_loadu_pd(x + j + 2), _mm_loadu_pd(wt.data() + j + 2)));
                }
                alignas(16) double partial[2];
                _mm_store_pd(partial, _mm_add_pd(s0, s1));
                sigma = partial[0] + partial[1];
                for (; j < count; ++j)
                    sigma += x[j] * wt[static_cast<std::size_t>(j)];
            }
            A = sigma != 0.0 ? 1.0 - (w - threshold) / std::abs(sigma) : 1.0;
            A *= w / P;
        }
        // When the window-weighted part of the interpolation is smaller than the excess, the formula
        // goes negative and would invert and amplify the output: a gain stays within [0, 1].
        A = std::clamp(A, 0.0, 1.0);
        // g[j] = min(g[j], w_j A + 1 - w_j), two at a time (MINPD picks its second operand unless the
        // first is smaller, as std::min(g, v) does).
        if (useAvx)
        {
            writeDipAvx(g, window.data(), W, A);
            return result;
        }
        const int W = this->W; // the stores below could otherwise alias it
        const __m128d a2 = _mm_set1_pd(A), one = _mm_set1_pd(1.0);
        int j = 0;
        for (; j + 2 <= W; j += 2)
        {
            const __m128d wj = _mm_loadu_pd(window.data() + j);
            const __m128d v = _mm_sub_pd(_mm_add_pd(_mm_mul_pd(wj, a2), one), wj);
            _mm_storeu_pd(g + j, _mm_min_pd(v, _mm_loadu_pd(g + j)));
        }
        for (; j < W; ++j)
        {
            const double wj = window[static_cast<std::size_t>(j)];
            g[j] = std::min(g[j], wj * A + 1.0 - wj);
        }
    }
    return result;
}

void OutputLimiterChannel::process(double* x, int m)
{
    double* newest = line.data() + history;
    std::copy(x, x + m, newest);
    towardClipping = mode != 1;
    // In clipping mode the position only falls, so a block starting at 0 never needs the look-ahead path.
    const bool lookAhead = mode == 1 || crossfadePosition != 0;
    const PolyphaseInterpolator& ip = interpolator;
    if (lookAhead)
    {
        interpolateBlock(m);
        // The peak estimates depend on the input alone: done for the whole block, two samples at a time.
        const __m128d gain0 = _mm_set1_pd(ip.phase0Gain);
        if (useAvx)
            estimatePeaksAvx(newest - ip.phase0Age, ip.phase0Gain, fractional[0], fractional[1], fractional[2], peaks, m);
        else
            for (int n = 0; n < m; n += 2)
            {
                const __m128d y0 = _mm_mul_pd(_mm_loadu_pd(newest + n - ip.phase0Age), gain0);
                const __m128d y1 = _mm_loadu_pd(fractional[0] + n);
                const __m128d y2 = _mm_loadu_pd(fractional[1] + n);
                const __m128d y3 = _mm_loadu_pd(fractional[2] + n);
                const __m128d y4 = _mm_mul_pd(_mm_loadu_pd(newest + n - ip.phase0Age + 1), gain0);
                _mm_storeu_pd(peaks + n, _mm_max_pd(estimateInterSamplePeakPair(y0, y1, y2, y3, 0.0, 1.0),
                                                   estimateInterSamplePeakPair(y1, y2, y3, y4, 0.5, 0.75)));
            }
    }
    // Both delays see the input alone: run for the whole block at once.
    double delayedForGain[blockLength], delayedOutput[blockLength];
    lookAheadDelay.process(newest - (peakAge + W / 2 + 1), delayedForGain, m);
    outputDelay.process(newest, delayedOutput, m);
    for (int n = 0; n < m; ++n)
    {
        const double* h = newest + n;
        double lookAheadOut = 0.0;
        if (mode == 1 || crossfadePosition != 0)
        {
            const double yk[4] = { h[-ip.phase0Age] * ip.phase0Gain, fractional[0][n], fractional[1][n],
                                   fractional[2][n] };
            lookAheadOut = computeTruePeakGain(h, yk, peaks[n], delayedForGain[n]);
        }
        else
        {
            // Idle look-ahead path: the histories keep following the input, so a later switch to
            // look-ahead mode fades in from the real signal rather than from a constant.
            gains.push()[0] = 1.0;
        }

        const double xd = delayedOutput[n];
        double direct = xd;
        if (mode == 0 && !(std::abs(xd) < threshold))
            direct = xd > 0.0 ? threshold : -threshold;

        double out;
        if (crossfadePosition == 0)
            out = direct;
        else if (crossfadePosition == crossfadeLength)
            out = lookAheadOut;
        else
        {
            const double p = static_cast<double>(crossfadePosition) / crossfadeLength;
            out = (1.0 - p) * direct + p * lookAheadOut;
        }
        if (towardClipping)
            crossfadePosition = std::max(0, crossfadePosition - 1);
        else
            crossfadePosition = std::min(crossfadeLength, crossfadePosition + 1);
        x[n] = out;
    }
    // Keep the newest `history` samples at the front for the next block.
    std::copy(line.begin() + m, line.begin() + m + history, line.begin());
}

} // namespace tavrel::limiter

// ---- stage object ----------------------------------------------------------------------------------

void OutputLimiter::prepare(double rate)
{
    prepared = false;
    for (auto& c : channels)
        c.prepare(rate);
    prepared = true;
}

void OutputLimiter::reset()
{
    for (auto& c : channels)
        c.reset();
}

void OutputLimiter::setParameter(int index, double value)
{
    switch (index)
    {
        case 0:
            inputGain = std::pow(10.0, value / 20.0);
            break;
        case 1:
            for (auto& c : channels)
                c.mode = value != 0.0 ? 1 : 0; // a NaN counts as non-zero
            break;
        case 2:
        {
            double t = std::pow(10.0, value / 20.0);
            if (t == 1.0)
                t = std::pow(10.0, -0.01 / 20.0);
            for (auto& c : channels)
                c.threshold = t;
            break;
        }
        default:
            break;
    }
}

void OutputLimiter::process(const float* inL, const float* inR, float* outL, float* outR, int numSamples)
{
    if (!prepared)
    {
        for (int i = 0; i < numSamples; ++i)
            outL[i] = outR[i] = 0.0f;
        return;
    }
    for (int k = 0; k < numSamples; k += 32)
    {
        const int m = std::min(numSamples - k, 32);
        StereoBlock a;
        a.count = m;
        bool good = true;
        for (int i = 0; i < m; ++i)
            if (!(std::abs(inL[k + i]) < 100000.0f) || !(std::abs(inR[k + i]) < 100000.0f))
                good = false;
        for (int i = 0; i < m; ++i)
            a.f[i] = good ? Frame{ inL[k + i], inR[k + i] } : Frame{};
        if (inputGain != 1.0)
            for (int i = 0; i < m; ++i)
            {
                a.f[i].l *= inputGain;
                a.f[i].r *= inputGain;
            }
        double l[32], r[32];
        for (int i = 0; i < m; ++i)
        {
            l[i] = a.f[i].l;
            r[i] = a.f[i].r;
        }
        channels[0].process(l, m);
        channels[1].process(r, m);
        for (int i = 0; i < m; ++i)
        {
            outL[k + i] = static_cast<float>(l[i]);
            outR[k + i] = static_cast<float>(r[i]);
        }
    }
}
