/*
 * Limits stereo blocks by multiplying delayed audio with a computed gain, either on three bands
 * added back together or on the whole signal. LimiterCore::run picks the algorithm, or runs both
 * on copies and blends them during a crossfade. In both, a level relative to the threshold passes
 * a knee to become a gain target, which smoothing, release or a hold then shape. Filter memories
 * carry over between blocks, so blocks must come in order, after prepare and setRelease have
 * supplied the coefficients. The vector kernels take the leading frames and leave the rest to
 * narrower code.
 */
#include "LimiterCore.h"

#include "VectorMathAvx.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>

namespace tavrel::limiter
{
namespace
{
constexpr double minus3dB = 0.7079457843841379; // 10^(-3/20)
} // namespace

// Smooth minimum of two gains. Far apart, the smaller is returned as it is; near each other, a
// parabola in the ratio a / b joins the two and lies at or below both. It meets a at ratio f and b
// at ratio 2 - f without a step. Two equal gains of 0.8 give f = 0.8, a ratio of 1 and the result
// 0.8 * 0.95 = 0.76.
double softMinimumGain(double a, double b)
{
    const double m = std::min(a, b);
    // The blend widens as the smaller gain falls and stops widening at minus3dB: for a smaller
    // gain of 0.5 it covers ratios from about 0.708 to 1.292.
    const double f = std::clamp(m, minus3dB, 1.0);
    const double l = a / b;
    if (l <= f)
        return a;
    if (l >= 2.0 - f)
        return b;
    // The divisor cannot be zero here: with f = 1 the two tests above meet at ratio 1, so one of
    // them has already returned.
    return b * ((l + f) * (l + f) / 4.0 - l) / (f - 1.0);
}

// Finds gains of the form 1 / (1 + u * w) for which aL * gL + aM * gM + aH * gH equals sum * t;
// sum must be aL + aM + aH. The unknown u is shared, so the band with the largest share of the
// smoothed level is turned down most. With levels 2, 0, 0, shares 1, 0, 0 and t = 0.5, u settles
// at 1: the low gain is 0.5 and the others are 1 / 1.01, about 0.99.
void allocateBandGains(double aL, double aM, double aH, double sum, double t, double sL, double sM, double sH,
                       double sTotal, double& gL, double& gM, double& gH)
{
    gL = gM = gH = 1.0;
    // Silence gets a target of exactly 1 from the knee, so this exit also keeps both divisors
    // below, sTotal and the weighted level, away from zero.
    if (t == 1.0 || sTotal == 0.0)
        return;
    // The floor of 0.01 gives even a band without smoothed level a small part in the reduction.
    // Without it, a sudden burst in a band that was quiet until now could not be turned down at
    // all. The three weights may therefore add up to more than 1.
    const double wL = std::max(0.01, sL / sTotal);
    const double wM = std::max(0.01, sM / sTotal);
    const double wH = std::max(0.01, sH / sTotal);
    const double target = sum * t;
    // This is the Newton step from u = 0, where the error is sum - target and the slope is minus
    // the weighted level. In the example above it starts u at 1 / 2 = 0.5, and the first pass
    // moves it to 0.875.
    double u = (1.0 - t) * sum / (wL * aL + wM * aM + wH * aH);
    for (int i = 0; i < 10; ++i)
    {
        const double dL = 1.0 + u * wL, dM = 1.0 + u * wM, dH = 1.0 + u * wH;
        const double F = aL / dL + aM / dM + aH / dH - target;
        const double dF = -(aL * wL / (dL * dL) + aM * wM / (dM * dM) + aH * wH / (dH * dH));
        const double step = F / dF;
        u -= step;
        // Tested after u has been updated, so the last small step still counts; the limit of ten
        // passes bounds the time per sample.
        if (std::abs(step) < 1e-8)
            break;
    }
    // A negative u would mean gains above 1; the outputs keep the 1 they were given at the top.
    if (u < 0.0)
        return;
    gL = 1.0 / (1.0 + u * wL);
    gM = 1.0 / (1.0 + u * wM);
    gH = 1.0 / (1.0 + u * wH);
}

// Puts the filter memories at rest; the coefficients come later, from prepare and setRelease.
LimiterCore::LimiterCore()
{
    reset();
}

// Designs the filters that depend on the sample rate and sets up the detectors. lookAheadScale is
// read as it stands, so it has to be set beforehand. The release filters are not designed here,
// and the split and smoothing filters keep their memories until reset.
void LimiterCore::prepare(double newRate)
{
    rate = newRate;
    // Corner frequencies are handed over as fractions of the sample rate, for example 162 / 48000
    // = 0.003375.
    splitLow.c = designOnePoleLowPass(162.0 / rate);
    splitMid.c = designOnePoleLowPass(6410.0 / rate);
    levelSmoothers[low].c = designBesselLowPass3((50.0 / 3.0) / rate);
    levelSmoothers[middle].c = designBesselLowPass3(25.0 / rate);
    levelSmoothers[high].c = designBesselLowPass3(50.0 / rate);
    // In both sets path 0 smooths most slowly and path 2 most quickly; setRelease orders the
    // releases the same way.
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
    // The fade lasts 0.3 seconds, rounded to whole samples: 14400 at 48 kHz. The position counts
    // the three-band share, so 0 is all wide band and length is all three-band. An old position
    // means nothing against a new length, hence the jump to the end the fade was heading for.
    crossfade.length = static_cast<int>(std::floor(0.3 * rate + 0.5));
    crossfade.position = crossfade.towardWideBand ? 0 : crossfade.length;
}

// Clears the memories but keeps the coefficients and the chosen algorithm; a crossfade under way
// is cut to its end.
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
    // This smoother carries a linear gain, so its resting value is 1; starting from 0, the wide
    // band would fade in from silence.
    wideSmoother.reset(1.0);
    crossfade.position = crossfade.towardWideBand ? 0 : crossfade.length;
}

// Unlike the corners in prepare, J is not divided by the rate, so it must already be relative to
// the sample rate and be set again when the rate changes. Path 0 gets a tenth of it and so the
// longest release; path 2 gets all of it.
void LimiterCore::setRelease(double J)
{
    const double scale[3] = { 10.0, 2.5, 1.0 };
    for (int i = 0; i < 3; ++i)
    {
        threeBandPaths[i].release.c = designOnePoleLowPass(J / scale[i]);
        wideBandPaths[i].release.c = designOnePoleLowPass(J / scale[i]);
    }
}

// Works in place on m frames: x comes in as audio and leaves limited and delayed, and gains
// receives one gain per channel and frame. m must not exceed StereoBlock::capacity, the length of
// the scratch rows.
void LimiterCore::run(Frame* x, int m, Frame* gains)
{
    const int length = crossfade.length;
    // An algorithm has to run when the fade heads for it or has not yet left it behind. One that
    // does not run is not stepped either, so its filters and delays keep the state of their last
    // block.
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

    // Both algorithms overwrite their input, so each gets its own copy. They step separate filters
    // and detectors, which makes the order of the two calls irrelevant.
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
        // The weight is the three-band share before the position moves on: position 3600 of 14400
        // gives 0.25. A fade that finishes inside the block stays at its end for the remaining
        // frames, and one that is reversed halfway continues from where it stands, without a jump.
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
// Reads l and r as two neighbouring doubles, so Frame must keep r directly behind l. The left
// channel lands in the lower lane, and no alignment is needed.
inline __m128d load(const Frame& f)
{
    return _mm_loadu_pd(&f.l);
}
inline void store(Frame& f, __m128d v)
{
    _mm_storeu_pd(&f.l, v);
}
// Each lane of the mask must be all ones or all zeros, as the comparisons produce it.
inline __m128d select(__m128d mask, __m128d a, __m128d b)
{
    return _mm_or_pd(_mm_and_pd(mask, a), _mm_andnot_pd(mask, b));
}

// kneeGain for both channels of a frame: each case is computed with the scalar version's operations in
// its order and the one that applies is selected, so the results are bit-identical to it. `ByReciprocal`
// multiplies by the reciprocal of the knee's half width instead of dividing: quicker, and different in
// the last bits only.
template <bool ByReciprocal = false>
inline __attribute__((always_inline)) __m128d kneeGainPair(const SoftKnee& knee, __m128d x)
{
    const __m128d one = _mm_set1_pd(1.0);
    // Clearing the sign bit gives the absolute level; x itself keeps its sign for the blend.
    const __m128d b = _mm_andnot_pd(_mm_set1_pd(-0.0), x);
    const __m128d start = _mm_set1_pd(knee.start);
    // Zero counts as below even if start is 0, so the infinite or undefined quotients it causes
    // further down are never selected.
    const __m128d below = _mm_or_pd(_mm_cmplt_pd(b, start), _mm_cmpeq_pd(x, _mm_setzero_pd()));
    const __m128d above = _mm_cmpgt_pd(b, _mm_set1_pd(knee.end));
    const __m128d beyond = _mm_div_pd(_mm_set1_pd(knee.ceiling), b);
    __m128d inside = one;
    // Levels inside the knee are rare (it is a narrow band of levels): the blend only when one is there.
    if (_mm_movemask_pd(_mm_or_pd(below, above)) != 3 && knee.halfWidth != 0.0)
    {
        // A knee with a half width of zero skips this part, which avoids dividing by it; a level
        // neither below nor above then keeps the gain 1.
        const __m128d halfWidth = _mm_set1_pd(knee.halfWidth);
        // The blend is measured from start on the side of x. As only odd powers follow, a level
        // and its negative get the same gain.
        const __m128d a = select(_mm_cmpgt_pd(x, _mm_setzero_pd()), start, _mm_xor_pd(start, _mm_set1_pd(-0.0)));
        const __m128d c = ByReciprocal ? _mm_mul_pd(_mm_sub_pd(x, a), _mm_set1_pd(1.0 / knee.halfWidth))
                                       : _mm_div_pd(_mm_sub_pd(x, a), halfWidth);
        const __m128d c2 = _mm_mul_pd(c, c);
        const __m128d c5 = _mm_mul_pd(_mm_mul_pd(c2, c2), c);
        const __m128d c7 = _mm_mul_pd(c5, c2);
        const __m128d c9 = _mm_mul_pd(c7, c2);
        const __m128d c11 = _mm_mul_pd(c9, c2);
        // The polynomial has value 0 and slope 1 at c = 0, and value 1 and slope 0 at c = 2, where
        // 2 - 5.5625 + 9.0625 - 5.9375 + 1.4375 = 1. The output level therefore leaves the
        // straight line without a kink at start and has flattened out by start + 2 * halfWidth,
        // one halfWidth higher. Dividing it by x turns the level into a gain.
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

    // Works on copies of the filter's coefficients and memory during a block; until save is
    // called, the filter itself keeps its old state.
    explicit ReleasePair(const OnePoleLowPass& r)
    {
        b0 = _mm_set1_pd(r.c.b0), b1 = _mm_set1_pd(r.c.b1), a1 = _mm_set1_pd(r.c.a1);
        xPrev = load(r.x1), yPrev = load(r.y1);
    }
    __m128d step(__m128d v)
    {
        const __m128d released = _mm_add_pd(_mm_add_pd(_mm_mul_pd(b0, v), _mm_mul_pd(b1, xPrev)), _mm_mul_pd(a1, yPrev));
        // The values are gains in dB, so smaller means more reduction: after -6 an input of -9 is
        // taken at once, while an input of 0 is approached through the one-pole filter.
        const __m128d y = select(_mm_cmplt_pd(v, yPrev), v, released);
        // The input is remembered after an attack too, because the next released value uses it
        // through b1.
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

// ---- AVX2 and AVX-512 kernels, bit-identical to the two-lane code they replace ----

TAVREL_SEPARATE_ROUNDING_BEGIN
// Four frames at a time where the processor has 512-bit registers; returns how many frames it did.
__attribute__((target("avx512f"))) int expBlockInRangeAvx512(const Frame* x, Frame* y, int m)
{
    int i = 0;
    for (; i + 4 <= m; i += 4)
        _mm512_storeu_pd(&y[i].l, expOctInRangeAvx512(_mm512_loadu_pd(&x[i].l)));
    // Up to three frames remain for the caller to finish.
    return i;
}
TAVREL_SEPARATE_ROUNDING_END

__attribute__((target("avx2"))) void expBlockInRangeAvx2(const Frame* x, Frame* y, int m, bool avx512)
{
    // Each width goes on where the wider one stopped: of 7 frames, 4 are done in 512 bits, 2 in
    // 256 bits and the last one as a pair.
    int i = avx512 ? expBlockInRangeAvx512(x, y, m) : 0;
    for (; i + 2 <= m; i += 2)
        _mm256_storeu_pd(&y[i].l, expQuadInRangeAvx2(_mm256_loadu_pd(&x[i].l)));
    if (i < m)
        store(y[i], expPairInRange(load(x[i])));
}

TAVREL_SEPARATE_ROUNDING_BEGIN
// kneeLevelsAvx2 four frames at a time; returns how many frames it did.
__attribute__((target("avx512f"))) int kneeLevelsAvx512(const SoftKnee& knee, const Frame* sum, Frame inverseThreshold,
                                                       Frame* target, Frame* dB, int m)
{
    const double il = inverseThreshold.l, ir = inverseThreshold.r;
    const __m512d scale = _mm512_setr_pd(il, ir, il, ir, il, ir, il, ir);
    const __m512d one = _mm512_set1_pd(1.0), toDb = _mm512_set1_pd(twentyOverLn10);
    int i = 0;
    for (; i + 4 <= m; i += 4)
    {
        const __m512d t = kneeGainOctAvx512(knee, _mm512_mul_pd(_mm512_loadu_pd(&sum[i].l), scale));
        _mm512_storeu_pd(&target[i].l, t);
        // The unordered comparison is also true for NaN, so a NaN passes through the logarithm
        // instead of turning into 0 dB.
        const unsigned differs = _mm512_cmp_pd_mask(t, one, _CMP_NEQ_UQ);
        __m512d level = _mm512_setzero_pd();
        if (differs != 0)
        {
            // Both lanes of a frame where either differs.
            const unsigned frames = differs | ((differs >> 1) & 0x55u) | ((differs & 0x55u) << 1);
            // The two-lane code takes the logarithm of both channels as soon as one differs from
            // 1, so the mask works by frame to match it. If only lane 2, the left channel of the
            // second frame, differs, differs is 4 and frames becomes 12, lanes 2 and 3.
            level = _mm512_maskz_mov_pd(static_cast<__mmask8>(frames), _mm512_mul_pd(logOctAvx512(t), toDb));
        }
        _mm512_storeu_pd(&dB[i].l, level);
    }
    return i;
}
TAVREL_SEPARATE_ROUNDING_END

// The gain target of each frame and its level in dB (exactly 0 for a frame whose two gains are 1), for
// the frames in pairs; returns how many frames it did. Levels are scaled by the inverse threshold, as the
// two-lane code of this path does.
__attribute__((target("avx2"))) int kneeLevelsAvx2(const SoftKnee& knee, const Frame* sum, Frame inverseThreshold,
                                                   Frame* target, Frame* dB, int m, bool avx512)
{
    const __m256d scale = _mm256_setr_pd(inverseThreshold.l, inverseThreshold.r, inverseThreshold.l, inverseThreshold.r);
    const __m256d one = _mm256_set1_pd(1.0), toDb = _mm256_set1_pd(twentyOverLn10);
    // The narrower loop goes on from the frame the wide kernel reached. An odd last frame is not
    // done here; processThreeBand takes it up from the returned index.
    int i = avx512 ? kneeLevelsAvx512(knee, sum, inverseThreshold, target, dB, m) : 0;
    for (; i + 2 <= m; i += 2)
    {
        const __m256d t = kneeGainQuadAvx2(knee, _mm256_mul_pd(_mm256_loadu_pd(&sum[i].l), scale));
        _mm256_storeu_pd(&target[i].l, t);
        const int differs = _mm256_movemask_pd(_mm256_cmp_pd(t, one, _CMP_NEQ_UQ));
        __m256d level = _mm256_setzero_pd();
        if (differs != 0)
        {
            // Bits 0 and 1 belong to the first frame, bits 2 and 3 to the second. With differs = 4
            // the first frame is masked to 0 dB and the second keeps the logarithm in both
            // channels.
            const long long first = (differs & 3) != 0 ? -1 : 0, second = (differs & 12) != 0 ? -1 : 0;
            level = _mm256_and_pd(_mm256_mul_pd(logQuadAvx2(t), toDb),
                                  _mm256_castsi256_pd(_mm256_setr_epi64x(first, first, second, second)));
        }
        _mm256_storeu_pd(&dB[i].l, level);
    }
    return i;
}

// The bands times their delayed gains, summed, and the mean gain, for the frames in pairs; returns how
// many frames it did.
__attribute__((target("avx2"))) int mixBandsAvx2(const Frame (*gain)[StereoBlock::capacity],
                                                 const Frame (*band)[StereoBlock::capacity], Frame* x, Frame* gains, int m)
{
    const __m256d third = _mm256_set1_pd(3.0);
    int i = 0;
    for (; i + 2 <= m; i += 2)
    {
        const __m256d g0 = _mm256_loadu_pd(&gain[0][i].l), g1 = _mm256_loadu_pd(&gain[1][i].l);
        const __m256d g2 = _mm256_loadu_pd(&gain[2][i].l);
        // The products are added in the same order as in the two-lane loop of processThreeBand;
        // any regrouping would round differently and break the match between the two.
        const __m256d y = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(_mm256_loadu_pd(&band[0][i].l), g0),
                                                      _mm256_mul_pd(_mm256_loadu_pd(&band[1][i].l), g1)),
                                        _mm256_mul_pd(_mm256_loadu_pd(&band[2][i].l), g2));
        _mm256_storeu_pd(&x[i].l, y);
        _mm256_storeu_pd(&gains[i].l, _mm256_div_pd(_mm256_add_pd(_mm256_add_pd(g0, g1), g2), third));
    }
    return i;
}

// One step of a BesselLowPass3 on both channels, coefficients b0..b3, d1..d3 in `c`, past outputs newest
// first in `y`. `Regrouped` adds the newest output last, so that the recursion waits for one multiply
// and one add per step instead of three adds; its result differs in the last bits only.
template <bool Regrouped>
inline __attribute__((always_inline)) __m128d besselStep(const __m128d* c, __m128d v, __m128d x0, __m128d x1, __m128d x2,
                                                        const __m128d* y)
{
    // The feedback terms are added like the others, so d1 to d3 must carry their own sign.
    __m128d o = _mm_add_pd(_mm_mul_pd(c[0], v), _mm_mul_pd(c[1], x0));
    if (Regrouped)
    {
        o = _mm_add_pd(o, _mm_add_pd(_mm_mul_pd(c[2], x1), _mm_mul_pd(c[3], x2)));
        o = _mm_add_pd(o, _mm_add_pd(_mm_mul_pd(c[5], y[1]), _mm_mul_pd(c[6], y[2])));
        return _mm_add_pd(o, _mm_mul_pd(c[4], y[0]));
    }
    o = _mm_add_pd(o, _mm_mul_pd(c[2], x1));
    o = _mm_add_pd(o, _mm_mul_pd(c[3], x2));
    o = _mm_add_pd(o, _mm_mul_pd(c[4], y[0]));
    o = _mm_add_pd(o, _mm_mul_pd(c[5], y[1]));
    return _mm_add_pd(o, _mm_mul_pd(c[6], y[2]));
}

// The smoothing and release of releaseBlock, paths 0 and 1 side by side in four lanes and path 2 in
// two; `in` holds the three frames before the block, then the block. Leaves the exponents in `work` and
// returns whether all of them are within expInRange. `Regrouped` as in releaseBlock.
template <bool Regrouped>
__attribute__((target("avx2"))) bool smoothAndReleaseAvx2(ReleasePath* paths, const Frame* in,
                                                         Frame (*work)[StereoBlock::capacity], int m)
{
    const BesselLowPass3 &f0 = paths[0].smoothing, &f1 = paths[1].smoothing, &f2 = paths[2].smoothing;
    const double k0[7] = { f0.c.b0, f0.c.b1, f0.c.b2, f0.c.b3, f0.c.d1, f0.c.d2, f0.c.d3 };
    const double k1[7] = { f1.c.b0, f1.c.b1, f1.c.b2, f1.c.b3, f1.c.d1, f1.c.d2, f1.c.d3 };
    const double k2[7] = { f2.c.b0, f2.c.b1, f2.c.b2, f2.c.b3, f2.c.d1, f2.c.d2, f2.c.d3 };
    __m256d cw[7], yw[3];
    __m128d cn[7], yn[3];
    for (int j = 0; j < 7; ++j)
    {
        // Lanes 0 and 1 hold left and right of path 0, lanes 2 and 3 those of path 1. The narrow
        // registers hold path 2 in the same channel order.
        cw[j] = _mm256_setr_pd(k0[j], k0[j], k1[j], k1[j]);
        cn[j] = _mm_set1_pd(k2[j]);
    }
    for (int j = 0; j < 3; ++j)
    {
        yw[j] = _mm256_setr_pd(f0.y[0][j], f0.y[1][j], f1.y[0][j], f1.y[1][j]);
        yn[j] = _mm_set_pd(f2.y[1][j], f2.y[0][j]);
    }
    const OnePoleLowPass &r0 = paths[0].release, &r1 = paths[1].release, &r2 = paths[2].release;
    const __m256d rb0 = _mm256_setr_pd(r0.c.b0, r0.c.b0, r1.c.b0, r1.c.b0);
    const __m256d rb1 = _mm256_setr_pd(r0.c.b1, r0.c.b1, r1.c.b1, r1.c.b1);
    const __m256d ra1 = _mm256_setr_pd(r0.c.a1, r0.c.a1, r1.c.a1, r1.c.a1);
    __m256d rx = _mm256_setr_pd(r0.x1.l, r0.x1.r, r1.x1.l, r1.x1.r);
    __m256d ry = _mm256_setr_pd(r0.y1.l, r0.y1.r, r1.y1.l, r1.y1.r);
    const __m128d rb0n = _mm_set1_pd(r2.c.b0), rb1n = _mm_set1_pd(r2.c.b1), ra1n = _mm_set1_pd(r2.c.a1);
    __m128d rxn = load(r2.x1), ryn = load(r2.y1);
    const __m256d toGain = _mm256_set1_pd(ln10Over20);
    // Collects the range checks of the whole block: a lane starts as all ones, drops to zero at
    // its first exponent out of range and stays there.
    __m256d okWide = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
    __m128d okNarrow = _mm_castsi128_pd(_mm_set1_epi32(-1));
    for (int i = 0; i < m; ++i)
    {
        // The input array runs three frames ahead of the block index, so in[i + 3] is the current
        // frame and in[i] the one three frames earlier. The start of the block needs no special
        // case.
        const __m128d v = load(in[i + 3]), x0 = load(in[i + 2]), x1 = load(in[i + 1]), x2 = load(in[i]);
        __m256d o = _mm256_add_pd(_mm256_mul_pd(cw[0], _mm256_set_m128d(v, v)), _mm256_mul_pd(cw[1], _mm256_set_m128d(x0, x0)));
        if (Regrouped)
        {
            o = _mm256_add_pd(o, _mm256_add_pd(_mm256_mul_pd(cw[2], _mm256_set_m128d(x1, x1)),
                                               _mm256_mul_pd(cw[3], _mm256_set_m128d(x2, x2))));
            o = _mm256_add_pd(o, _mm256_add_pd(_mm256_mul_pd(cw[5], yw[1]), _mm256_mul_pd(cw[6], yw[2])));
            o = _mm256_add_pd(o, _mm256_mul_pd(cw[4], yw[0]));
        }
        else
        {
            o = _mm256_add_pd(o, _mm256_mul_pd(cw[2], _mm256_set_m128d(x1, x1)));
            o = _mm256_add_pd(o, _mm256_mul_pd(cw[3], _mm256_set_m128d(x2, x2)));
            o = _mm256_add_pd(o, _mm256_mul_pd(cw[4], yw[0]));
            o = _mm256_add_pd(o, _mm256_mul_pd(cw[5], yw[1]));
            o = _mm256_add_pd(o, _mm256_mul_pd(cw[6], yw[2]));
        }
        // The oldest entry has to move first; in the opposite order the new output would fill all
        // three places.
        yw[2] = yw[1], yw[1] = yw[0], yw[0] = o;
        const __m128d on = besselStep<Regrouped>(cn, v, x0, x1, x2, yn);
        yn[2] = yn[1], yn[1] = yn[0], yn[0] = on;

        const __m256d released = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(rb0, o), _mm256_mul_pd(rb1, rx)), _mm256_mul_pd(ra1, ry));
        // ry is still the previous output here. Both the comparison and the released value depend
        // on it, so it is replaced only once both exist.
        const __m256d mask = _mm256_cmp_pd(o, ry, _CMP_LT_OQ);
        ry = _mm256_or_pd(_mm256_and_pd(mask, o), _mm256_andnot_pd(mask, released));
        rx = o;
        // A gain in dB times ln(10) / 20 is the exponent of the linear gain: -6 dB becomes about
        // -0.691, whose exp is about 0.501.
        const __m256d e = _mm256_mul_pd(ry, toGain);
        okWide = _mm256_and_pd(okWide, expInRangeAvx2(e));
        store(work[0][i], _mm256_castpd256_pd128(e));
        store(work[1][i], _mm256_extractf128_pd(e, 1));

        const __m128d releasedN = _mm_add_pd(_mm_add_pd(_mm_mul_pd(rb0n, on), _mm_mul_pd(rb1n, rxn)), _mm_mul_pd(ra1n, ryn));
        ryn = select(_mm_cmplt_pd(on, ryn), on, releasedN);
        rxn = on;
        const __m128d en = _mm_mul_pd(ryn, _mm256_castpd256_pd128(toGain));
        okNarrow = _mm_and_pd(okNarrow, expInRange(en));
        store(work[2][i], en);
    }
    for (int k = 0; k < 3; ++k)
    {
        BesselLowPass3& f = paths[k].smoothing;
        for (int j = 0; j < 3; ++j)
        {
            // Keeps the last three inputs, newest first, for the next block. A block shorter than
            // three frames reaches back into the old history at the front of the array: with m = 1
            // the entries are in[3], in[2] and in[1].
            const Frame& x = in[m + 2 - j];
            f.x[0][j] = x.l, f.x[1][j] = x.r;
        }
    }
    for (int j = 0; j < 3; ++j)
    {
        alignas(32) double t[4];
        _mm256_store_pd(t, yw[j]);
        paths[0].smoothing.y[0][j] = t[0], paths[0].smoothing.y[1][j] = t[1];
        paths[1].smoothing.y[0][j] = t[2], paths[1].smoothing.y[1][j] = t[3];
        _mm_store_pd(t, yn[j]);
        paths[2].smoothing.y[0][j] = t[0], paths[2].smoothing.y[1][j] = t[1];
    }
    alignas(32) double t[4];
    _mm256_store_pd(t, rx);
    paths[0].release.x1 = Frame{ t[0], t[1] }, paths[1].release.x1 = Frame{ t[2], t[3] };
    _mm256_store_pd(t, ry);
    paths[0].release.y1 = Frame{ t[0], t[1] }, paths[1].release.y1 = Frame{ t[2], t[3] };
    store(paths[2].release.x1, rxn), store(paths[2].release.y1, ryn);
    // The values 15 and 3 mean that all lanes are still set; a single exponent out of range makes
    // the answer false for the whole block.
    return _mm256_movemask_pd(okWide) == 15 && _mm_movemask_pd(okNarrow) == 3;
}

// ReleasePath::step of three paths over a block, one gain in dB per frame in, three linear gains out.
// The three smoothers see the same input, so their input histories are one array; the paths run side by
// side so that their recursions overlap. `exact` takes the C library's exp, as ReleasePath::step does, and
// sums the smoothing's terms in its order; otherwise they are regrouped for a shorter recursion.
void releaseBlock(ReleasePath* paths, const Frame* dB, Frame* in, Frame (*work)[StereoBlock::capacity],
                  Frame* const* out, int m, bool exact, bool avx2, bool avx512)
{
    // Smoothing: input history (three frames before the block, then the block) shared by the paths.
    const BesselLowPass3& first = paths[0].smoothing;
    // The history of path 0 stands for all three, which holds as long as the paths are fed
    // together, as they are here. The array needs room for m + 3 frames.
    for (int j = 0; j < 3; ++j)
        in[2 - j] = Frame{ first.x[0][j], first.x[1][j] };
    for (int i = 0; i < m; ++i)
        in[i + 3] = dB[i];
    bool allInRange = false;
    if (avx2)
        allInRange = exact ? smoothAndReleaseAvx2<false>(paths, in, work, m) : smoothAndReleaseAvx2<true>(paths, in, work, m);
    else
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
                const __m128d o = exact ? besselStep<false>(c[k], v, x0, x1, x2, y[k]) : besselStep<true>(c[k], v, x0, x1, x2, y[k]);
                y[k][2] = y[k][1], y[k][1] = y[k][0], y[k][0] = o;
                // At this point work holds smoothed gains in dB; the release loop below replaces
                // them with exponents.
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
    if (!avx2)
    {
        // The AVX2 kernel has done release and scaling in its own loop, so only the two-lane route
        // comes here. It converts work in place and reads each smoothed value before overwriting
        // it.
        const __m128d toGain = _mm_set1_pd(ln10Over20);
        __m128d inRange = _mm_castsi128_pd(_mm_set1_epi32(-1));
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
        allInRange = _mm_movemask_pd(inRange) == 3;
    }
    // The choice is made once per block. The exact route takes std::exp whatever the range check
    // said; the other routes may use the InRange versions only if every exponent passed, and
    // otherwise the whole block goes through expPair.
    if (exact)
        for (int k = 0; k < 3; ++k)
            for (int i = 0; i < m; ++i)
                out[k][i] = Frame{ std::exp(work[k][i].l), std::exp(work[k][i].r) };
    else if (allInRange && avx2)
        for (int k = 0; k < 3; ++k)
            expBlockInRangeAvx2(work[k], out[k], m, avx512);
    else if (allInRange)
        for (int k = 0; k < 3; ++k)
            for (int i = 0; i < m; ++i)
                store(out[k][i], expPairInRange(load(work[k][i])));
    else
        for (int k = 0; k < 3; ++k)
            for (int i = 0; i < m; ++i)
                store(out[k][i], expPair(load(work[k][i])));
}
} // namespace

// Splits the block, finds a gain for each band and writes the delayed bands times their gains,
// summed, back to x. Three stages without the hold send one target through three release paths,
// one per band. With the hold, allocateBandGains shares the target among the bands, and three
// stages then merge the release paths into the result. With neither, each band is limited by its
// own level.
void LimiterCore::processThreeBand(Frame* x, int m, Frame* gains)
{
    const __m128d thr = _mm_set_pd(threshold.r, threshold.l);
    // The target for the summed level uses the knee of the low detector; the knees of the other
    // two count only when each band is limited by itself.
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
        const bool levels = hold || !threeStage; // the per-band levels feed only these gain computers
        for (int i = 0; i < m; ++i)
        {
            const __m128d in = load(x[i]);
            const __m128d lo = _mm_add_pd(_mm_add_pd(_mm_mul_pd(lb0, in), _mm_mul_pd(lb1, lx)), _mm_mul_pd(la1, ly));
            lx = in, ly = lo;
            const __m128d rest = _mm_sub_pd(in, lo);
            const __m128d mid = _mm_add_pd(_mm_add_pd(_mm_mul_pd(mb0, rest), _mm_mul_pd(mb1, mx)), _mm_mul_pd(ma1, my));
            // The second filter is fed with what the first one left over, so its memory holds that
            // remainder and not the input.
            mx = rest, my = mid;
            const __m128d hi = _mm_sub_pd(rest, mid);
            store(band[0][i], lo);
            store(band[1][i], mid);
            store(band[2][i], hi);
            const __m128d aL = _mm_andnot_pd(sign, lo), aM = _mm_andnot_pd(sign, mid), aH = _mm_andnot_pd(sign, hi);
            if (levels)
            {
                store(level[0][i], aL);
                // Only this level is scaled; the band and the sum below keep the middle at its
                // true size.
                store(level[1][i], _mm_mul_pd(aM, inverseMiddle));
                store(level[2][i], aH);
            }
            // Adding absolute values never gives less than the size of the input: bands of 0.6,
            // -0.3 and 0.2 make an input of 0.5 but count as 1.1. The target thus also allows for
            // bands that no longer cancel once they have different gains.
            const __m128d total = _mm_add_pd(_mm_add_pd(aL, aM), aH);
            store(sum[i], total);
        }
        store(splitLow.x1, lx), store(splitLow.y1, ly), store(splitMid.x1, mx), store(splitMid.y1, my);
    }
    if (threeStage && !hold)
    {
        // Only the level in dB goes on, through smoothing: multiplications by reciprocals, different from
        // the divisions in the last bits only, save two divisions per frame.
        const Frame inverse{ 1.0 / threshold.l, 1.0 / threshold.r };
        const __m128d scale = load(inverse);
        // The kernel returns the index it reached, so this loop does the whole block without AVX2
        // and at most one odd last frame with it.
        for (int i = useAvx2 ? kneeLevelsAvx2(det[0]->knee, sum, inverse, target, scratch.dB, m, useAvx512) : 0; i < m; ++i)
        {
            const __m128d t = kneeGainPair<true>(det[0]->knee, _mm_mul_pd(load(sum[i]), scale));
            store(target[i], t);
            // Below the knee the gain is exactly 1 and its level exactly 0 dB, as the logarithm gives.
            store(scratch.dB[i], _mm_movemask_pd(_mm_cmpneq_pd(t, one)) == 0 ? _mm_setzero_pd()
                                                                             : _mm_mul_pd(logPair(t), toDb));
        }
    }
    else if (hold)
        for (int i = 0; i < m; ++i)
            store(target[i], kneeGainPair(det[0]->knee, _mm_div_pd(load(sum[i]), thr)));

    auto& g = scratch.gain;
    if (hold)
    {
        for (int i = 0; i < m; ++i)
            for (int ch = 0; ch < 2; ++ch)
            {
                const auto pick = [ch](const Frame& f) { return ch == 0 ? f.l : f.r; };
                // The smoothed levels are kept from going below zero, because they are turned into
                // shares of their sum and a negative one would distort the other two.
                const double sL = std::max(levelSmoothers[low].step(ch, pick(level[0][i])), 0.0);
                const double sM = std::max(levelSmoothers[middle].step(ch, pick(level[1][i])), 0.0);
                const double sH = std::max(levelSmoothers[high].step(ch, pick(level[2][i])), 0.0);
                const double aL = pick(level[0][i]), aH = pick(level[2][i]);
                // Taken from the band and not from level[1], which carries the factor
                // inverseMiddleGain. allocateBandGains needs three levels that add up to the sum
                // it is given.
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
        // Dividing by the lowered threshold makes a band count as 3 dB louder: with a threshold of
        // 1, a level of 0.5 enters the knee as about 0.706.
        for (int k = 0; k < 3; ++k)
            for (int i = 0; i < m; ++i)
                store(g[k][i], kneeGainPair(det[k]->knee, _mm_div_pd(load(level[k][i]), bandThreshold)));
    }

    if (threeStage && !hold)
    {
        // All three paths receive the same target, and the output of path k becomes the gain of
        // band k. The bands therefore differ only in how fast their gains smooth and recover.
        Frame* const out[3] = { g[0], g[1], g[2] };
        releaseBlock(threeBandPaths, scratch.dB, scratch.history, scratch.work, out, m, false, useAvx2, useAvx512);
    }
    else if (threeStage)
    {
        // With the hold, the band allocation turns the smallest differences in these gains into audible
        // ones; here they come from the C library exactly as in the per-frame formulation.
        for (int i = 0; i < m; ++i)
            scratch.dB[i] = Frame{ gainToDb(target[i].l), gainToDb(target[i].r) };
        // The paths need a buffer of their own, because g still holds the allocated band gains
        // that the loop below merges with them.
        Frame* const out[3] = { scratch.path[0], scratch.path[1], scratch.path[2] };
        releaseBlock(threeBandPaths, scratch.dB, scratch.history, scratch.work, out, m, true, useAvx2, useAvx512);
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
        // The audio delay is stepped in every mode, so its contents stay continuous when a setting
        // changes. gainDelay and the hold, in contrast, advance only in the modes that use them.
        det[k]->audioDelay.process(band[k], delayedBand[k], m);
    }
    const __m128d third = _mm_set1_pd(3.0);
    for (int i = useAvx2 ? mixBandsAvx2(outGain, delayedBand, x, gains, m) : 0; i < m; ++i)
    {
        const __m128d g0 = load(outGain[0][i]), g1 = load(outGain[1][i]), g2 = load(outGain[2][i]);
        const __m128d y = _mm_add_pd(
            _mm_add_pd(_mm_mul_pd(load(delayedBand[0][i]), g0), _mm_mul_pd(load(delayedBand[1][i]), g1)),
            _mm_mul_pd(load(delayedBand[2][i]), g2));
        store(x[i], y);
        // This is a plain mean for the caller, while the audio above was scaled with the three
        // separate gains: 0.5, 0.9 and 1 are given out as 0.8.
        store(gains[i], _mm_div_pd(_mm_add_pd(_mm_add_pd(g0, g1), g2), third));
    }
}

// Limits the unsplit signal frame by frame, each channel with its own gain. It keeps no data in
// the shared scratch buffers and steps only the wide detector, the wide-band paths and
// wideSmoother.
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
                // The release paths work in dB and return linear gains, so their results can be
                // compared directly with the target.
                const double dB = gainToDb(target);
                const double p1 = wideBandPaths[0].step(ch, dB);
                const double p2 = wideBandPaths[1].step(ch, dB);
                const double p3 = wideBandPaths[2].step(ch, dB);
                // The chain starts from the immediate target, so a new peak counts at once, while
                // the release paths hold the gain down afterwards. Where two values are close, a
                // step ends slightly below both: 0.5 and 0.5 give about 0.46.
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
            // Single-stage gains pass through the detector's hold whether or not the hold setting
            // is on; the setting decides only whether the smoother follows.
            gain = d.hold(gain);
            if (!hold)
            {
                gain.l = wideSmoother.step(0, gain.l);
                gain.r = wideSmoother.step(1, gain.r);
            }
        }
        // The delay has to take in x[i] before the output overwrites it. The gain found from the
        // current frame is applied to the older frame that the delay returns, which is what gives
        // the limiter its look-ahead.
        const Frame delayed = d.audioDelay.process(x[i]);
        x[i].l = delayed.l * gain.l;
        x[i].r = delayed.r * gain.r;
        gains[i] = gain;
    }
}

} // namespace tavrel::limiter
