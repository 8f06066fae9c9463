#include "LimiterCore.h"

#include "VectorMath.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>

namespace tavrel::limiter
{
namespace
{
constexpr double minus3dB = 0.7079457843841379; // 10^(-3/20)
} // namespace

double softMinimumGain(double a, double b)
{
    const double m = std::min(a, b);
    const double f = std::clamp(m, minus3dB, 1.0);
    const double l = a / b;
    if (l <= f)
        return a;
    if (l >= 2.0 - f)
        return b;
    return b * ((l + f) * (l + f) / 4.0 - l) / (f - 1.0);
}

void allocateBandGains(double aL, double aM, double aH, double sum, double t, double sL, double sM, double sH,
                       double sTotal, double& gL, double& gM, double& gH)
{
    gL = gM = gH = 1.0;
    if (t == 1.0 || sTotal == 0.0)
        return;
    const double wL = std::max(0.01, sL / sTotal);
    const double wM = std::max(0.01, sM / sTotal);
    const double wH = std::max(0.01, sH / sTotal);
    const double target = sum * t;
    double u = (1.0 - t) * sum / (wL * aL + wM * aM + wH * aH);
    for (int i = 0; i < 10; ++i)
    {
        const double dL = 1.0 + u * wL, dM = 1.0 + u * wM, dH = 1.0 + u * wH;
        const double F = aL / dL + aM / dM + aH / dH - target;
        const double dF = -(aL * wL / (dL * dL) + aM * wM / (dM * dM) + aH * wH / (dH * dH));
        const double step = F / dF;
        u -= step;
        if (std::abs(step) < 1e-8)
            break;
    }
    if (u < 0.0)
        return;
    gL = 1.0 / (1.0 + u * wL);
    gM = 1.0 / (1.0 + u * wM);
    gH = 1.0 / (1.0 + u * wH);
}

LimiterCore::LimiterCore()
{
    reset();
}

void LimiterCore::prepare(double newRate)
{
    rate = newRate;
    splitLow.c = designOnePoleLowPass(162.0 / rate);
    splitMid.c = designOnePoleLowPass(6410.0 / rate);
    levelSmoothers[low].c = designBesselLowPass3((50.0 / 3.0) / rate);
    levelSmoothers[middle].c = designBesselLowPass3(25.0 / rate);
    levelSmoothers[high].c = designBesselLowPass3(50.0 / rate);
    const double threeBandSmoothing[3] = { 50.0, 250.0, 500.0 };
    const double wideBandSmoothing[3] = { 100.0 / 3.0, 200.0, 500.0 };
    for (int i = 0; i < 3; ++i)
    {
        threeBandPaths[i].smoothing.c = designBesselLowPass3(threeBandSmoothing[i] / rate);
        wideBandPaths[i].smoothing.c = designBesselLowPass3(wideBandSmoothing[i] / rate);
    }
    wideSmoother.c = designBesselLowPass3(1000.0 / rate);
    for (auto& d : detectors)
        d.prepare(rate, lookAheadScale);
    crossfade.length = static_cast<int>(std::floor(0.3 * rate + 0.5));
    crossfade.position = crossfade.towardWideBand ? 0 : crossfade.length;
}

void LimiterCore::reset()
{
    for (auto& d : detectors)
        d.reset();
    splitLow.reset(0.0);
    splitMid.reset(0.0);
    for (auto& s : levelSmoothers)
        s.reset(0.0);
    for (auto& p : threeBandPaths)
        p.reset();
    for (auto& p : wideBandPaths)
        p.reset();
    wideSmoother.reset(1.0);
    crossfade.position = crossfade.towardWideBand ? 0 : crossfade.length;
}

void LimiterCore::setRelease(double J)
{
    const double scale[3] = { 10.0, 2.5, 1.0 };
    for (int i = 0; i < 3; ++i)
    {
        threeBandPaths[i].release.c = designOnePoleLowPass(J / scale[i]);
        wideBandPaths[i].release.c = designOnePoleLowPass(J / scale[i]);
    }
}

void LimiterCore::run(Frame* x, int m, Frame* gains)
{
    const int length = crossfade.length;
    const bool runThreeBand = !crossfade.towardWideBand || crossfade.position != 0;
    const bool runWideBand = crossfade.towardWideBand || crossfade.position != length;

    // Settled on one algorithm: it works on the block itself.
    if (!runWideBand)
    {
        processThreeBand(x, m, gains);
        return;
    }
    if (!runThreeBand)
    {
        processWideBand(x, m, gains);
        return;
    }

    Frame* a = crossfadeScratch.threeBand;
    Frame* b = crossfadeScratch.wideBand;
    Frame* ga = crossfadeScratch.threeBandGains;
    Frame* gb = crossfadeScratch.wideBandGains;
    std::copy(x, x + m, a);
    std::copy(x, x + m, b);
    processThreeBand(a, m, ga);
    processWideBand(b, m, gb);
    for (int i = 0; i < m; ++i)
    {
        const double w = static_cast<double>(crossfade.position) / length;
        x[i].l = (1.0 - w) * b[i].l + w * a[i].l;
        x[i].r = (1.0 - w) * b[i].r + w * a[i].r;
        gains[i].l = (1.0 - w) * gb[i].l + w * ga[i].l;
        gains[i].r = (1.0 - w) * gb[i].r + w * ga[i].r;
        if (crossfade.towardWideBand)
            crossfade.position = std::max(0, crossfade.position - 1);
        else
            crossfade.position = std::min(length, crossfade.position + 1);
    }
}

namespace
{
inline __m128d load(const Frame& f)
{
    return _mm_loadu_pd(&f.l);
}
inline void store(Frame& f, __m128d v)
{
    _mm_storeu_pd(&f.l, v);
}
inline __m128d select(__m128d mask, __m128d a, __m128d b)
{
    return _mm_or_pd(_mm_and_pd(mask, a), _mm_andnot_pd(mask, b));
}

// kneeGain for both channels of a frame: each case is computed with the scalar version's operations in
// its order and the one that applies is selected, so the results are bit-identical to it.
inline __attribute__((always_inline)) __m128d kneeGainPair(const SoftKnee& knee, __m128d x)
{
    const __m128d one = _mm_set1_pd(1.0);
    const __m128d b = _mm_andnot_pd(_mm_set1_pd(-0.0), x);
    const __m128d start = _mm_set1_pd(knee.start);
    const __m128d below = _mm_or_pd(_mm_cmplt_pd(b, start), _mm_cmpeq_pd(x, _mm_setzero_pd()));
    const __m128d above = _mm_cmpgt_pd(b, _mm_set1_pd(knee.end));
    const __m128d beyond = _mm_div_pd(_mm_set1_pd(knee.ceiling), b);
    __m128d inside = one;
    // Levels inside the knee are rare (it is a narrow band of levels): the blend only when one is there.
    if (_mm_movemask_pd(_mm_or_pd(below, above)) != 3 && knee.halfWidth != 0.0)
    {
        const __m128d halfWidth = _mm_set1_pd(knee.halfWidth);
        const __m128d a = select(_mm_cmpgt_pd(x, _mm_setzero_pd()), start, _mm_xor_pd(start, _mm_set1_pd(-0.0)));
        const __m128d c = _mm_div_pd(_mm_sub_pd(x, a), halfWidth);
        const __m128d c2 = _mm_mul_pd(c, c);
        const __m128d c5 = _mm_mul_pd(_mm_mul_pd(c2, c2), c);
        const __m128d c7 = _mm_mul_pd(c5, c2);
        const __m128d c9 = _mm_mul_pd(c7, c2);
        const __m128d c11 = _mm_mul_pd(c9, c2);
        __m128d p = _mm_sub_pd(c, _mm_mul_pd(_mm_set1_pd(0.173828125), c5));
        p = _mm_add_pd(p, _mm_mul_pd(_mm_set1_pd(0.07080078125), c7));
        p = _mm_sub_pd(p, _mm_mul_pd(_mm_set1_pd(0.0115966796875), c9));
        p = _mm_add_pd(p, _mm_mul_pd(_mm_set1_pd(0.000701904296875), c11));
        inside = _mm_div_pd(_mm_add_pd(_mm_mul_pd(p, halfWidth), a), x);
    }
    return select(below, one, select(above, beyond, inside));
}

// The release of ReleasePath::step on both channels of a frame: instant attack, first-order release.
struct ReleasePair
{
    __m128d b0, b1, a1, xPrev, yPrev;

    explicit ReleasePair(const OnePoleLowPass& r)
    {
        b0 = _mm_set1_pd(r.c.b0), b1 = _mm_set1_pd(r.c.b1), a1 = _mm_set1_pd(r.c.a1);
        xPrev = load(r.x1), yPrev = load(r.y1);
    }
    __m128d step(__m128d v)
    {
        const __m128d released = _mm_add_pd(_mm_add_pd(_mm_mul_pd(b0, v), _mm_mul_pd(b1, xPrev)), _mm_mul_pd(a1, yPrev));
        const __m128d y = select(_mm_cmplt_pd(v, yPrev), v, released);
        xPrev = v;
        yPrev = y;
        return y;
    }
    void save(OnePoleLowPass& r) const
    {
        store(r.x1, xPrev);
        store(r.y1, yPrev);
    }
};

// ReleasePath::step of three paths over a block, one gain in dB per frame in, three linear gains out.
// The three smoothers see the same input, so their input histories are one array; the paths run side by
// side so that their recursions overlap. `exact` takes the C library's exp, as ReleasePath::step does.
void releaseBlock(ReleasePath* paths, const Frame* dB, Frame (*work)[StereoBlock::capacity],
                  Frame* const* out, int m, bool exact)
{
    // Smoothing: input history (three frames before the block, then the block) shared by the paths.
    Frame in[StereoBlock::capacity + 3];
    const BesselLowPass3& first = paths[0].smoothing;
    for (int j = 0; j < 3; ++j)
        in[2 - j] = Frame{ first.x[0][j], first.x[1][j] };
    std::copy(dB, dB + m, in + 3);
    {
        const auto coefficients = [](const BesselLowPass3& f, __m128d* c) {
            const double v[7] = { f.c.b0, f.c.b1, f.c.b2, f.c.b3, f.c.d1, f.c.d2, f.c.d3 };
            for (int j = 0; j < 7; ++j)
                c[j] = _mm_set1_pd(v[j]);
        };
        __m128d c[3][7], y[3][3];
        for (int k = 0; k < 3; ++k)
        {
            const BesselLowPass3& f = paths[k].smoothing;
            coefficients(f, c[k]);
            for (int j = 0; j < 3; ++j)
                y[k][j] = _mm_set_pd(f.y[1][j], f.y[0][j]);
        }
        for (int i = 0; i < m; ++i)
        {
            const __m128d v = load(in[i + 3]), x0 = load(in[i + 2]), x1 = load(in[i + 1]), x2 = load(in[i]);
            for (int k = 0; k < 3; ++k)
            {
                __m128d o = _mm_add_pd(_mm_mul_pd(c[k][0], v), _mm_mul_pd(c[k][1], x0));
                o = _mm_add_pd(o, _mm_mul_pd(c[k][2], x1));
                o = _mm_add_pd(o, _mm_mul_pd(c[k][3], x2));
                o = _mm_add_pd(o, _mm_mul_pd(c[k][4], y[k][0]));
                o = _mm_add_pd(o, _mm_mul_pd(c[k][5], y[k][1]));
                o = _mm_add_pd(o, _mm_mul_pd(c[k][6], y[k][2]));
                y[k][2] = y[k][1], y[k][1] = y[k][0], y[k][0] = o;
                store(work[k][i], o);
            }
        }
        for (int k = 0; k < 3; ++k)
        {
            BesselLowPass3& f = paths[k].smoothing;
            for (int j = 0; j < 3; ++j)
            {
                const Frame& x = in[m + 2 - j];
                f.x[0][j] = x.l, f.x[1][j] = x.r;
                alignas(16) double t[2];
                _mm_store_pd(t, y[k][j]);
                f.y[0][j] = t[0], f.y[1][j] = t[1];
            }
        }
    }
    // Release, and the exponent of each gain for the conversion to linear.
    const __m128d toGain = _mm_set1_pd(ln10Over20);
    __m128d inRange = _mm_castsi128_pd(_mm_set1_epi32(-1));
    {
        ReleasePair r0(paths[0].release), r1(paths[1].release), r2(paths[2].release);
        for (int i = 0; i < m; ++i)
        {
            const __m128d e0 = _mm_mul_pd(r0.step(load(work[0][i])), toGain);
            const __m128d e1 = _mm_mul_pd(r1.step(load(work[1][i])), toGain);
            const __m128d e2 = _mm_mul_pd(r2.step(load(work[2][i])), toGain);
            inRange = _mm_and_pd(inRange, _mm_and_pd(expInRange(e0), _mm_and_pd(expInRange(e1), expInRange(e2))));
            store(work[0][i], e0);
            store(work[1][i], e1);
            store(work[2][i], e2);
        }
        r0.save(paths[0].release), r1.save(paths[1].release), r2.save(paths[2].release);
    }
    if (exact)
        for (int k = 0; k < 3; ++k)
            for (int i = 0; i < m; ++i)
                out[k][i] = Frame{ std::exp(work[k][i].l), std::exp(work[k][i].r) };
    else if (_mm_movemask_pd(inRange) == 3)
        for (int k = 0; k < 3; ++k)
            for (int i = 0; i < m; ++i)
                store(out[k][i], expPairInRange(load(work[k][i])));
    else
        for (int k = 0; k < 3; ++k)
            for (int i = 0; i < m; ++i)
                store(out[k][i], expPair(load(work[k][i])));
}
} // namespace

void LimiterCore::processThreeBand(Frame* x, int m, Frame* gains)
{
    const __m128d thr = _mm_set_pd(threshold.r, threshold.l);
    LimiterDetector* det[3] = { &detectors[low], &detectors[middle], &detectors[high] };

    // Complementary split: the three bands add up exactly to the input.
    auto& band = scratch.band;
    auto& level = scratch.level;
    auto& sum = scratch.sum;
    auto& target = scratch.target;
    const __m128d toDb = _mm_set1_pd(twentyOverLn10), one = _mm_set1_pd(1.0);
    {
        const OnePoleCoefficients& cl = splitLow.c;
        const OnePoleCoefficients& cm = splitMid.c;
        const __m128d lb0 = _mm_set1_pd(cl.b0), lb1 = _mm_set1_pd(cl.b1), la1 = _mm_set1_pd(cl.a1);
        const __m128d mb0 = _mm_set1_pd(cm.b0), mb1 = _mm_set1_pd(cm.b1), ma1 = _mm_set1_pd(cm.a1);
        __m128d lx = load(splitLow.x1), ly = load(splitLow.y1), mx = load(splitMid.x1), my = load(splitMid.y1);
        const __m128d sign = _mm_set1_pd(-0.0), inverseMiddle = _mm_set1_pd(inverseMiddleGain);
        for (int i = 0; i < m; ++i)
        {
            const __m128d in = load(x[i]);
            const __m128d lo = _mm_add_pd(_mm_add_pd(_mm_mul_pd(lb0, in), _mm_mul_pd(lb1, lx)), _mm_mul_pd(la1, ly));
            lx = in, ly = lo;
            const __m128d rest = _mm_sub_pd(in, lo);
            const __m128d mid = _mm_add_pd(_mm_add_pd(_mm_mul_pd(mb0, rest), _mm_mul_pd(mb1, mx)), _mm_mul_pd(ma1, my));
            mx = rest, my = mid;
            const __m128d hi = _mm_sub_pd(rest, mid);
            store(band[0][i], lo);
            store(band[1][i], mid);
            store(band[2][i], hi);
            const __m128d aL = _mm_andnot_pd(sign, lo), aM = _mm_andnot_pd(sign, mid), aH = _mm_andnot_pd(sign, hi);
            store(level[0][i], aL);
            store(level[1][i], _mm_mul_pd(aM, inverseMiddle));
            store(level[2][i], aH);
            const __m128d total = _mm_add_pd(_mm_add_pd(aL, aM), aH);
            store(sum[i], total);
            if (threeStage || hold)
            {
                const __m128d t = kneeGainPair(det[0]->knee, _mm_div_pd(total, thr));
                store(target[i], t);
                // Below the knee the gain is exactly 1 and its level exactly 0 dB, as the logarithm gives.
                if (threeStage && !hold)
                    store(scratch.dB[i], _mm_movemask_pd(_mm_cmpneq_pd(t, one)) == 0 ? _mm_setzero_pd()
                                                                                   : _mm_mul_pd(logPair(t), toDb));
            }
        }
        store(splitLow.x1, lx), store(splitLow.y1, ly), store(splitMid.x1, mx), store(splitMid.y1, my);
    }

    auto& g = scratch.gain;
    if (hold)
    {
        for (int i = 0; i < m; ++i)
            for (int ch = 0; ch < 2; ++ch)
            {
                const auto pick = [ch](const Frame& f) { return ch == 0 ? f.l : f.r; };
                const double sL = std::max(levelSmoothers[low].step(ch, pick(level[0][i])), 0.0);
                const double sM = std::max(levelSmoothers[middle].step(ch, pick(level[1][i])), 0.0);
                const double sH = std::max(levelSmoothers[high].step(ch, pick(level[2][i])), 0.0);
                const double aL = pick(level[0][i]), aH = pick(level[2][i]);
                const double aM = std::abs(pick(band[1][i]));
                double gL, gM, gH;
                allocateBandGains(aL, aM, aH, pick(sum[i]), pick(target[i]), sL, sM, sH, sL + sM + sH, gL, gM, gH);
                (ch == 0 ? g[0][i].l : g[0][i].r) = gL;
                (ch == 0 ? g[1][i].l : g[1][i].r) = gM;
                (ch == 0 ? g[2][i].l : g[2][i].r) = gH;
            }
    }
    else if (!threeStage)
    {
        // Single-stage: each band limits against its own level, 3 dB below the threshold.
        const __m128d bandThreshold = _mm_mul_pd(_mm_set1_pd(minus3dB), thr);
        for (int k = 0; k < 3; ++k)
            for (int i = 0; i < m; ++i)
                store(g[k][i], kneeGainPair(det[k]->knee, _mm_div_pd(load(level[k][i]), bandThreshold)));
    }

    if (threeStage && !hold)
    {
        Frame* const out[3] = { g[0], g[1], g[2] };
        releaseBlock(threeBandPaths, scratch.dB, scratch.work, out, m, false);
    }
    else if (threeStage)
    {
        // With the hold, the band allocation turns the smallest differences in these gains into audible
        // ones; here they come from the C library exactly as in the per-frame formulation.
        for (int i = 0; i < m; ++i)
            scratch.dB[i] = Frame{ gainToDb(target[i].l), gainToDb(target[i].r) };
        Frame* const out[3] = { scratch.path[0], scratch.path[1], scratch.path[2] };
        releaseBlock(threeBandPaths, scratch.dB, scratch.work, out, m, true);
        for (int k = 0; k < 3; ++k)
            for (int i = 0; i < m; ++i)
                g[k][i] = Frame{ softMinimumGain(out[k][i].l, g[k][i].l), softMinimumGain(out[k][i].r, g[k][i].r) };
    }

    auto& outGain = scratch.delayedGain;
    auto& delayedBand = scratch.delayedBand;
    for (int k = 0; k < 3; ++k)
    {
        // Without the hold, gain and audio pass equal delays and stay aligned.
        if (threeStage && !hold)
            det[k]->gainDelay.process(g[k], outGain[k], m);
        else
            for (int i = 0; i < m; ++i)
                outGain[k][i] = det[k]->hold(g[k][i]);
        det[k]->audioDelay.process(band[k], delayedBand[k], m);
    }
    const __m128d third = _mm_set1_pd(3.0);
    for (int i = 0; i < m; ++i)
    {
        const __m128d g0 = load(outGain[0][i]), g1 = load(outGain[1][i]), g2 = load(outGain[2][i]);
        const __m128d y = _mm_add_pd(
            _mm_add_pd(_mm_mul_pd(load(delayedBand[0][i]), g0), _mm_mul_pd(load(delayedBand[1][i]), g1)),
            _mm_mul_pd(load(delayedBand[2][i]), g2));
        store(x[i], y);
        store(gains[i], _mm_div_pd(_mm_add_pd(_mm_add_pd(g0, g1), g2), third));
    }
}

void LimiterCore::processWideBand(Frame* x, int m, Frame* gains)
{
    const double thr[2] = { threshold.l, threshold.r };
    LimiterDetector& d = detectors[wide];
    for (int i = 0; i < m; ++i)
    {
        const double in[2] = { x[i].l, x[i].r };
        double g[2];
        for (int ch = 0; ch < 2; ++ch)
        {
            const double target = kneeGain(d.knee, std::abs(in[ch]) / thr[ch]);
            double gain = target;
            if (threeStage)
            {
                const double dB = gainToDb(target);
                const double p1 = wideBandPaths[0].step(ch, dB);
                const double p2 = wideBandPaths[1].step(ch, dB);
                const double p3 = wideBandPaths[2].step(ch, dB);
                gain = softMinimumGain(p1, gain);
                gain = softMinimumGain(p2, gain);
                gain = softMinimumGain(p3, gain);
            }
            g[ch] = gain;
        }
        Frame gain{ g[0], g[1] };
        if (threeStage)
            gain = hold ? d.hold(gain) : d.gainDelay.process(gain);
        else
        {
            gain = d.hold(gain);
            if (!hold)
            {
                gain.l = wideSmoother.step(0, gain.l);
                gain.r = wideSmoother.step(1, gain.r);
            }
        }
        const Frame delayed = d.audioDelay.process(x[i]);
        x[i].l = delayed.l * gain.l;
        x[i].r = delayed.r * gain.r;
        gains[i] = gain;
    }
}

} // namespace tavrel::limiter
