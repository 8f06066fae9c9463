/*
 * Turns cutoff frequencies and tap counts into filter coefficients, and runs the half-band filters
 * that double or halve the rate of a stereo stream. The windowed-sinc design supplies the
 * half-band taps, which are split into a centre tap and a branch. Both directions share one inner
 * loop over a line that holds past frames followed by the current block. Building comes before the
 * first block because it sizes that line, and each block ends by moving the newest frames to the
 * front. The four-phase interpolator only has its tables laid out here.
 */
#include "Filters.h"

#include <emmintrin.h>
#include <immintrin.h>

#include <algorithm>
#include <cmath>

namespace tavrel::limiter
{
namespace
{
constexpr double pi = 3.14159265358979323846;

// x runs from 0 at the first tap to 1 at the last. Every window is about 1 at x = 0.5, so the
// centre tap of an odd-length design keeps its weight; an unknown number means no window.
double windowValue(int window, double x)
{
    switch (window)
    {
        case 1: // 4-term Blackman-Harris
            return 0.358750287312166 - 0.4882901074726 * std::cos(2.0 * pi * x)
                   + 0.141279712970519 * std::cos(4.0 * pi * x) - 0.011679892244715 * std::cos(6.0 * pi * x);
        case 2: // 7-term Blackman-Harris
            return 0.2712203605850388 - 0.4334446123274422 * std::cos(2.0 * pi * x)
                   + 0.2180041228929303 * std::cos(4.0 * pi * x) - 0.06578534329560609 * std::cos(6.0 * pi * x)
                   + 0.01076186730534183 * std::cos(8.0 * pi * x) - 0.0007700127105808265 * std::cos(10.0 * pi * x)
                   + 0.00001368088305992921 * std::cos(12.0 * pi * x);
        case 3: // Hann
            return 0.5 * (1.0 - std::cos(2.0 * pi * x));
        case 4: // Lanczos
        {
            // u runs from -1 to 1; the middle needs its own case because the quotient there is 0 /
            // 0.
            const double u = 2.0 * x - 1.0;
            return u == 0.0 ? 1.0 : std::sin(pi * u) / (pi * u);
        }
        default:
            return 1.0;
    }
}
} // namespace

// N must exceed 2 * trim, or no taps are left to normalise.
std::vector<double> designWindowedSinc(int N, double f, int window, int trim)
{
    std::vector<double> h(static_cast<std::size_t>(N));
    const double m = (N - 1) / 2.0;
    for (int i = 0; i < N; ++i)
    {
        // c is the distance from the centre in zero spacings. With N = 51 and f = 4, m is 25: tap
        // 26 has c = 0.5 and value 0.637, tap 27 has c = 1 and becomes 0. An even N puts m between
        // two taps, so c is never 0.
        const double c = (i - m) / (f / 2.0);
        double tap;
        if (c == 0.0)
            tap = 1.0;
        else if (c == std::floor(c))
            tap = 0.0; // exact zeros of the sinc stay exact
        else
            tap = std::sin(pi * c) / (pi * c);
        h[static_cast<std::size_t>(i)] = tap;
    }
    // The window spans all N taps, before trimming.
    for (int j = 0; j < N; ++j)
    {
        // A single tap takes the middle of the window, where the general formula would divide by
        // zero.
        const double x = N > 1 ? static_cast<double>(j) / (N - 1) : 0.5;
        h[static_cast<std::size_t>(j)] *= windowValue(window, x);
    }
    std::vector<double> kept(h.begin() + trim, h.end() - trim);
    double sum = 0.0;
    for (double t : kept)
        sum += t;
    for (double& t : kept)
        t /= sum;
    return kept;
}

OnePoleCoefficients designOnePoleLowPass(double fn)
{
    OnePoleCoefficients c;
    if (fn < 0.5) // false for NaN and infinity
    {
        // At fn = 0.25 k is 1, so b0 = b1 = 0.5 and a1 = 0. The filter adds its feedback, so a1
        // already carries its sign.
        const double k = std::tan(pi * fn);
        c.b0 = c.b1 = k / (1.0 + k);
        c.a1 = (1.0 - k) / (1.0 + k);
    }
    return c;
}

BesselCoefficients designBesselLowPass3(double fn)
{
    BesselCoefficients c;
    if (fn < 0.5)
    {
        // Bilinear transform with prewarping of 15 / (s^3 + 6 s^2 + 15 s + 15), -3 dB at fn.
        const double g = 1.75567236868121 / std::tan(pi * fn);
        const double g2 = g * g;
        const double g3 = g2 * g;
        const double a0 = g3 + 6.0 * g2 + 15.0 * g + 15.0;
        c.b0 = c.b3 = 15.0 / a0;
        c.b1 = c.b2 = 45.0 / a0;
        // The d terms are the denominator's coefficients with their signs turned, because
        // BesselLowPass3 adds its feedback.
        c.d1 = (3.0 * g3 + 6.0 * g2 - 15.0 * g - 45.0) / a0;
        c.d2 = (-3.0 * g3 + 6.0 * g2 + 15.0 * g - 45.0) / a0;
        c.d3 = (g3 - 6.0 * g2 + 15.0 * g - 15.0) / a0;
    }
    return c;
}

// Bilinear transform of 3 / (s^2 + 3 s + 3), with the tangent written out in sine and cosine.
// Unlike the third-order design it is not scaled to -3 dB at fn: the gain there is about 0.83.
SecondOrderCoefficients designSecondOrderLowPass(double fn)
{
    SecondOrderCoefficients c;
    if (fn < 0.5)
    {
        const double w = 2.0 * pi * fn;
        const double C = std::cos(w);
        const double S = 3.0 * std::sin(w);
        const double D = 4.0 - 2.0 * C + S;
        // At fn = 0.25, C = 0, S = 3 and D = 7: b0, b1, b2 are 3/7, 6/7, 3/7, a1 = -4/7 and a2 =
        // -1/7, which gives unit gain at 0 Hz.
        c.b0 = c.b2 = 3.0 * (1.0 - C) / D;
        c.b1 = 2.0 * c.b0;
        c.a1 = (8.0 * C - 4.0) / D;
        c.a2 = -(4.0 - 2.0 * C - S) / D;
    }
    return c;
}

// ---- half-band filters -----------------------------------------------------------------------------

void HalfBandFilter::build(int N, double gain, bool decimator)
{
    const std::vector<double> h = designWindowedSinc(N, 4.0, 2, 0);
    const int a = N / 2;
    centre = gain * h[static_cast<std::size_t>(a)];
    branch.clear();
    // For 51 taps the centre is 25 and the branch is the 26 even taps; for 345 the centre is 172
    // and the branch is the 172 odd ones.
    for (int i = (a % 2 == 0 ? 1 : 0); i < N; i += 2)
        branch.push_back(gain * h[static_cast<std::size_t>(i)]);
    const int n = static_cast<int>(branch.size());
    pairedBranch.clear();
    for (double c : branch)
        pairedBranch.insert(pairedBranch.end(), { c, c });
    if (decimator)
    {
        // Delays the even frames to meet the centre tap. With 51 taps the delay is 12: even frame
        // k - 12 lies midway between odd frames k - 13 and k - 12, the middle of the branch.
        evenDelay.resize((n + 1) / 2 - 1, Frame{});
        centreAge = 0;
    }
    else
        centreAge = (a + 1) / 2;
    // The past must reach both the oldest branch tap and the centre tap: a 51-tap interpolator
    // keeps max(26, 14) = 26 frames.
    kept = std::max(n, centreAge + 1);
    line.assign(static_cast<std::size_t>(2 * (kept + maxBlock)), 0.0);
    reset();
}

void HalfBandFilter::reset()
{
    std::fill(line.begin(), line.end(), 0.0);
    evenDelay.fill(Frame{});
}

namespace
{
// out[j] = start[j] + sum over t < n of c[t] * x[j - t] for j < count, both channels of a frame in one
// register. Each output keeps the single running sum of the plain loop, in the same order, so the
// results are bit-identical to it; four outputs run side by side so the additions overlap.
int stereoBranchAvx(const double* pairedTaps, int n, const double* x, const __m128d* start, Frame* out, int count,
                    int stride);

// x points at the block's first frame, and the n - 1 frames before it must be readable. With AVX,
// a count of 13 splits into 8 outputs there, 4 in the first loop here and 1 in the last.
void stereoBranch(const double* pairedTaps, int n, const double* x, const __m128d* start, Frame* out, int count,
                  int stride, bool avx)
{
    int j = avx ? stereoBranchAvx(pairedTaps, n, x, start, out, count, stride) : 0;
    for (; j + 4 <= count; j += 4)
    {
        __m128d s0 = start[j], s1 = start[j + 1], s2 = start[j + 2], s3 = start[j + 3];
        const double* p = x + 2 * j;
        for (int t = 0; t < n; ++t)
        {
            const __m128d c = _mm_loadu_pd(pairedTaps + 2 * t);
            const double* q = p - 2 * t;
            s0 = _mm_add_pd(s0, _mm_mul_pd(c, _mm_loadu_pd(q)));
            s1 = _mm_add_pd(s1, _mm_mul_pd(c, _mm_loadu_pd(q + 2)));
            s2 = _mm_add_pd(s2, _mm_mul_pd(c, _mm_loadu_pd(q + 4)));
            s3 = _mm_add_pd(s3, _mm_mul_pd(c, _mm_loadu_pd(q + 6)));
        }
        // Storing through l fills r too, as Frame is two adjacent doubles.
        _mm_storeu_pd(&out[stride * j].l, s0);
        _mm_storeu_pd(&out[stride * (j + 1)].l, s1);
        _mm_storeu_pd(&out[stride * (j + 2)].l, s2);
        _mm_storeu_pd(&out[stride * (j + 3)].l, s3);
    }
    for (; j < count; ++j)
    {
        __m128d s = start[j];
        const double* p = x + 2 * j;
        for (int t = 0; t < n; ++t)
            s = _mm_add_pd(s, _mm_mul_pd(_mm_loadu_pd(pairedTaps + 2 * t), _mm_loadu_pd(p - 2 * t)));
        _mm_storeu_pd(&out[stride * j].l, s);
    }
}

// stereoBranch with two frames in each 256-bit register, eight outputs at a time; per lane the same
// multiplies and adds in the same order, and no fused multiply-add. Returns how many outputs it did.
__attribute__((target("avx"))) int stereoBranchAvx(const double* pairedTaps, int n, const double* x, const __m128d* start,
                                                   Frame* out, int count, int stride)
{
    int j = 0;
    for (; j + 8 <= count; j += 8)
    {
        __m256d s[4];
        for (int k = 0; k < 4; ++k)
            s[k] = _mm256_set_m128d(start[j + 2 * k + 1], start[j + 2 * k]);
        const double* p = x + 2 * j;
        for (int t = 0; t < n; ++t)
        {
            const __m256d c = _mm256_broadcast_pd(reinterpret_cast<const __m128d*>(pairedTaps + 2 * t));
            const double* q = p - 2 * t;
            s[0] = _mm256_add_pd(s[0], _mm256_mul_pd(c, _mm256_loadu_pd(q)));
            s[1] = _mm256_add_pd(s[1], _mm256_mul_pd(c, _mm256_loadu_pd(q + 4)));
            s[2] = _mm256_add_pd(s[2], _mm256_mul_pd(c, _mm256_loadu_pd(q + 8)));
            s[3] = _mm256_add_pd(s[3], _mm256_mul_pd(c, _mm256_loadu_pd(q + 12)));
        }
        for (int k = 0; k < 4; ++k)
        {
            _mm_storeu_pd(&out[stride * (j + 2 * k)].l, _mm256_castpd256_pd128(s[k]));
            _mm_storeu_pd(&out[stride * (j + 2 * k + 1)].l, _mm256_extractf128_pd(s[k], 1));
        }
    }
    // Clears the upper register halves so that the SSE code that follows pays no transition
    // penalty.
    _mm256_zeroupper();
    return j;
}
} // namespace

bool HalfBandFilter::avxAvailable()
{
    static const bool available = __builtin_cpu_supports("avx");
    return available;
}

// in and out must not overlap, since outputs are written while later input is still unread. With
// 51 taps the first branch tap sounds at output 1 and the centre at 2 * 13 = 26, the same 25 apart
// as in the design.
void HalfBandFilter::upsampleTwice(const Frame* in, Frame* out, int count)
{
    const int n = static_cast<int>(branch.size());
    double* x = line.data() + 2 * kept;
    for (int j = 0; j < count; ++j)
    {
        x[2 * j] = in[j].l;
        x[2 * j + 1] = in[j].r;
        out[2 * j].l = centre * x[2 * (j - centreAge)];
        out[2 * j].r = centre * x[2 * (j - centreAge) + 1];
    }
    __m128d zero[maxBlock];
    for (int j = 0; j < count; ++j)
        zero[j] = _mm_setzero_pd();
    stereoBranch(pairedBranch.data(), n, x, zero, out + 1, count, 2, useAvx);
    keepNewest(count);
}

// All input is copied before any output is written, so out may be in.
void HalfBandFilter::downsampleTwice(const Frame* in, Frame* out, int count)
{
    const int n = static_cast<int>(branch.size());
    double* x = line.data() + 2 * kept;
    __m128d start[maxBlock];
    for (int k = 0; k < count; ++k)
    {
        const Frame even = evenDelay.process(in[2 * k]);
        // _mm_set_pd takes the upper half first, hence right before left.
        start[k] = _mm_set_pd(centre * even.r, centre * even.l);
        x[2 * k] = in[2 * k + 1].l;
        x[2 * k + 1] = in[2 * k + 1].r;
    }
    stereoBranch(pairedBranch.data(), n, x, start, out, count, 1, useAvx);
    keepNewest(count);
}

void HalfBandFilter::keepNewest(int count)
{
    // With kept = 26 and count = 8, frames 8 to 33 move to 0 to 25. The target lies before the
    // source, so a forward copy reads each value before overwriting it.
    std::copy(line.begin() + 2 * count, line.begin() + 2 * (count + kept), line.begin());
}

// ---- four-phase interpolator -----------------------------------------------------------------------

void PolyphaseInterpolator::build(const std::vector<double>& taps, double gain)
{
    const int N = static_cast<int>(taps.size());
    std::vector<double> phase[4];
    for (int k = 0; k < 4; ++k)
    {
        for (int i = k; i < N; i += 4)
            phase[k].push_back(taps[static_cast<std::size_t>(i)] * gain);
        // Dropping the zero leaves the middle index as it was: 3 taps and 2 taps both give 1.
        if (phase[k].size() % 2 == 1 && phase[k].back() == 0.0)
            phase[k].pop_back();
    }

    // Phase 0 lands on the input samples themselves: with a sinc design it is a scaled delay.
    const int count0 = static_cast<int>(phase[0].size());
    const int middle = count0 / 2;
    phase0IsPureDelay = true;
    for (int i = 0; i < count0; ++i)
        if (i != middle && std::abs(phase[0][static_cast<std::size_t>(i)]) > 1e-10)
            phase0IsPureDelay = false;
    phase0Age = middle;
    // Read unconditionally, so phase 0 must have kept at least one tap.
    phase0Gain = phase[0][static_cast<std::size_t>(middle)];
    if (phase0IsPureDelay)
        phase0.clear();
    else
        phase0 = phase[0];

    fractionalTaps = 0;
    for (int k = 1; k < 4; ++k)
        if (static_cast<int>(phase[k].size()) > fractionalTaps)
            fractionalTaps = static_cast<int>(phase[k].size());
    // Rounds up to whole groups of four, for example 190 to 192; the added taps are zero and
    // change no sum.
    fractionalTaps = (fractionalTaps + 3) / 4 * 4;
    for (int k = 1; k < 4; ++k)
    {
        phaseTaps[k - 1] = phase[k];
        phaseTaps[k - 1].resize(static_cast<std::size_t>(fractionalTaps), 0.0);
    }
    // Tap 6 of phase 2 has g = 1, k = 1 and j = 2, and so lands at 12 + 4 + 2 = 18.
    interleaved.assign(static_cast<std::size_t>(3 * fractionalTaps), 0.0);
    for (int g = 0; g < fractionalTaps / 4; ++g)
        for (int k = 0; k < 3; ++k)
            for (int j = 0; j < 4; ++j)
                interleaved[static_cast<std::size_t>(g * 12 + k * 4 + j)] =
                    phaseTaps[k][static_cast<std::size_t>(g * 4 + j)];
    // The length of phase 0 before any zero is dropped: N = 9 gives taps 0, 4 and 8, so 3.
    historyLength = (N - 1) / 4 + 1;
}

} // namespace tavrel::limiter
