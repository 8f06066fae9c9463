// Four-lane (AVX2) versions of the exp, log and soft-knee helpers, and an eight-lane (AVX-512) exp, for
// processors that have them: per lane the same operations in the same order as the two-lane versions, and
// no fused multiply-add, so their results are bit-identical to those.
#pragma once

#include "Dynamics.h"
#include "VectorMath.h"

#include <immintrin.h>

namespace tavrel::limiter
{

// Compiles one function for AVX2 whatever the build's own target is. The attribute does not switch
// on fused multiply-add by itself. Because inlining is forced, a caller must be built for AVX2 or
// a superset of it, or the compiler rejects the call. It is undefined at the end of this header.
#define TAVREL_AVX2 __attribute__((target("avx2"), always_inline)) inline

// The 512-bit target brings fused multiply-adds, which GCC would form from a multiply and an add; the
// results must stay those of the separate operations. Around every function that uses the 512-bit code.
#if defined(__GNUC__) && !defined(__clang__)
#define TAVREL_SEPARATE_ROUNDING_BEGIN _Pragma("GCC push_options") _Pragma("GCC optimize(\"fp-contract=off\")")
// Each BEGIN needs its END: without the pop, the contraction setting would stay in force for the
// rest of the including source. Unlike the attribute macros, this pair stays defined after the
// header, so includers can wrap their own 512-bit functions.
#define TAVREL_SEPARATE_ROUNDING_END _Pragma("GCC pop_options")
#else
#define TAVREL_SEPARATE_ROUNDING_BEGIN
#define TAVREL_SEPARATE_ROUNDING_END
#endif

// Check this before entering code built for AVX2; on a processor without it those instructions
// fault. The static is initialised on the first call, so later calls only read the stored answer.
inline bool avx2Available()
{
    static const bool available = __builtin_cpu_supports("avx2");
    return available;
}

// table[index] of four indices; four loads are quicker than a gather instruction on some processors.
TAVREL_AVX2 __m256d gatherAvx2(const double* table, __m128i index)
{
    // Indices are not range-checked, so callers must keep them inside the table; the exp and log
    // code masks them to 0..63. Lane order is kept: indices 3, 10, 0, 63 load table[3], table[10],
    // table[0], table[63].
    const __m128d low = _mm_loadh_pd(_mm_load_sd(table + _mm_cvtsi128_si32(index)), table + _mm_extract_epi32(index, 1));
    const __m128d high = _mm_loadh_pd(_mm_load_sd(table + _mm_extract_epi32(index, 2)), table + _mm_extract_epi32(index, 3));
    return _mm256_set_m128d(high, low);
}

// d + a b, unfused.
TAVREL_AVX2 __m256d maddAvx2(__m256d a, __m256d b, __m256d d)
{
    return _mm256_add_pd(d, _mm256_mul_pd(a, b));
}

// exp of four values, all of which must pass expInRangeAvx2; there is no fallback to the C library
// here. Example: x = 1 gives n = 92, so e = 1, j = 28 and r = 0.0036, and the result is 2 *
// 2^(28/64) * exp(0.0036) = 2.71828.
TAVREL_AVX2 __m256d expQuadInRangeAvx2(__m256d x)
{
    // The conversion rounds to nearest in the default rounding mode, which keeps r within half a
    // table step on either side of zero. With |x| <= 700, n stays within 64633 either way.
    const __m128i n = _mm256_cvtpd_epi32(_mm256_mul_pd(x, _mm256_set1_pd(64.0 * 1.4426950408889634)));
    const __m256d nd = _mm256_cvtepi32_pd(n);
    // The product with the high part of ln2 is subtracted first because it is exact; the second
    // product then takes off the small remainder of ln2. Merging the two would lose the low bits
    // of r.
    const __m256d r = _mm256_sub_pd(_mm256_sub_pd(x, _mm256_mul_pd(nd, _mm256_set1_pd(6.93147180369123816490e-01 / 64.0))),
                                    _mm256_mul_pd(nd, _mm256_set1_pd(1.90821492927058770002e-10 / 64.0)));
    const __m256d r2 = _mm256_mul_pd(r, r);
    const __m256d r4 = _mm256_mul_pd(r2, r2);
    // The grouping into q0, q1 and q2 decides how each step rounds, so it has to stay the same as
    // in expPairInRange for the results to match bit for bit.
    const __m256d q0 = maddAvx2(r, _mm256_set1_pd(1.0), _mm256_set1_pd(1.0));
    const __m256d q1 = maddAvx2(r, _mm256_set1_pd(1.0 / 6.0), _mm256_set1_pd(0.5));
    const __m256d q2 = maddAvx2(r, _mm256_set1_pd(1.0 / 120.0), _mm256_set1_pd(1.0 / 24.0));
    const __m256d p = maddAvx2(r4, maddAvx2(r2, _mm256_set1_pd(1.0 / 720.0), q2), maddAvx2(r2, q1, q0));
    const __m256d fraction = gatherAvx2(vectorMathTables.exp2Fraction, _mm_and_si128(n, _mm_set1_epi32(63)));
    // The arithmetic shift rounds down, which agrees with the mask above for negative n: n = -1
    // gives e = -1 and j = 63, that is 2^(-1/64). Within |x| <= 700 the biased exponent runs from
    // 13 to 2032, so the scale factor is a normal number.
    const __m128i biased = _mm_add_epi32(_mm_srai_epi32(n, 6), _mm_set1_epi32(1023));
    const __m256i bits = _mm256_slli_epi64(_mm256_cvtepu32_epi64(biased), 52);
    return _mm256_mul_pd(_mm256_mul_pd(fraction, p), _mm256_castsi256_pd(bits));
}

inline bool avx512Available()
{
    // Only the AVX-512 foundation set is tested, so the 512-bit code below has to do without
    // instructions from the other AVX-512 extensions.
    static const bool available = __builtin_cpu_supports("avx512f");
    return available;
}

TAVREL_SEPARATE_ROUNDING_BEGIN

// exp of eight values, all within expInRange, as expQuadInRangeAvx2 lane by lane.
__attribute__((target("avx512f"), always_inline)) inline __m512d expOctInRangeAvx512(__m512d x)
{
    // The zero-masked forms of the conversions and shifts: the plain ones start from undefined registers.
    const __mmask8 all = 0xff;
    const __m256i n = _mm512_maskz_cvtpd_epi32(all, _mm512_mul_pd(x, _mm512_set1_pd(64.0 * 1.4426950408889634)));
    const __m512d nd = _mm512_maskz_cvtepi32_pd(all, n);
    const __m512d r = _mm512_sub_pd(_mm512_sub_pd(x, _mm512_mul_pd(nd, _mm512_set1_pd(6.93147180369123816490e-01 / 64.0))),
                                    _mm512_mul_pd(nd, _mm512_set1_pd(1.90821492927058770002e-10 / 64.0)));
    const __m512d r2 = _mm512_mul_pd(r, r);
    const __m512d r4 = _mm512_mul_pd(r2, r2);
    // The sums are written out as addend plus product, in the operand order of maddAvx2, so each
    // one rounds twice as in the narrower versions.
    const __m512d q0 = _mm512_add_pd(_mm512_set1_pd(1.0), _mm512_mul_pd(r, _mm512_set1_pd(1.0)));
    const __m512d q1 = _mm512_add_pd(_mm512_set1_pd(0.5), _mm512_mul_pd(r, _mm512_set1_pd(1.0 / 6.0)));
    const __m512d q2 = _mm512_add_pd(_mm512_set1_pd(1.0 / 24.0), _mm512_mul_pd(r, _mm512_set1_pd(1.0 / 120.0)));
    const __m512d high = _mm512_add_pd(q2, _mm512_mul_pd(r2, _mm512_set1_pd(1.0 / 720.0)));
    const __m512d low = _mm512_add_pd(q0, _mm512_mul_pd(r2, q1));
    const __m512d p = _mm512_add_pd(low, _mm512_mul_pd(r4, high));
    // The scale of 8 is the size of a double in bytes. With all mask bits set, the zero source
    // never reaches the result.
    const __m512d fraction = _mm512_mask_i32gather_pd(_mm512_setzero_pd(), all, _mm256_and_si256(n, _mm256_set1_epi32(63)),
                                                      vectorMathTables.exp2Fraction, 8);
    const __m256i biased = _mm256_add_epi32(_mm256_srai_epi32(n, 6), _mm256_set1_epi32(1023));
    const __m512i bits = _mm512_maskz_slli_epi64(all, _mm512_maskz_cvtepu32_epi64(all, biased), 52);
    return _mm512_mul_pd(_mm512_mul_pd(fraction, p), _mm512_castsi512_pd(bits));
}

TAVREL_SEPARATE_ROUNDING_END

TAVREL_AVX2 __m256d expInRangeAvx2(__m256d x)
{
    // Clearing the sign bit gives |x|. The ordered comparison is false for NaN, so a NaN lane
    // comes out as out of range; all four lanes are usable when the sign mask of the result is 15.
    return _mm256_cmp_pd(_mm256_andnot_pd(_mm256_set1_pd(-0.0), x), _mm256_set1_pd(700.0), _CMP_LE_OQ);
}

// The low 32 bits of each 64-bit lane, packed.
TAVREL_AVX2 __m128i lowHalvesAvx2(__m256i v)
{
    // The permute can cross the 128-bit halves, which a plain shuffle cannot. The repeated indices
    // only fill the upper half, which the cast drops.
    return _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6)));
}

// Natural logarithm of four values of any kind. Example: x = 10 gives k = 3, m = 1.25, part 16
// with centre 1.2578125 and r = -0.00621; then 3 ln2 + 0.22937 - 0.00623 = 2.30259.
TAVREL_AVX2 __m256d logQuadAvx2(__m256d x)
{
    // Zero, subnormal, negative, infinite and NaN lanes fail this test. One such lane sends all
    // four through logPair, where a pair of normal numbers still gets the same bits as the code
    // below.
    const __m256d normal = _mm256_and_pd(_mm256_cmp_pd(x, _mm256_set1_pd(DBL_MIN), _CMP_GE_OQ),
                                         _mm256_cmp_pd(x, _mm256_set1_pd(DBL_MAX), _CMP_LE_OQ));
    if (_mm256_movemask_pd(normal) != 15)
        // The two-lane version decides per pair whether the C library takes over.
        return _mm256_set_m128d(logPair(_mm256_extractf128_pd(x, 1)), logPair(_mm256_castpd256_pd128(x)));
    const __m256i bits = _mm256_castpd_si256(x);
    // Keeps the 52 mantissa bits and puts in the exponent of 1.0, which places m in [1, 2).
    const __m256d m = _mm256_or_pd(_mm256_and_pd(x, _mm256_castsi256_pd(_mm256_set1_epi64x(0x000fffffffffffffLL))),
                                   _mm256_set1_pd(1.0));
    // The sign bit is known to be zero here, so the shift leaves the biased exponent alone.
    const __m128i exponent = lowHalvesAvx2(_mm256_srli_epi64(bits, 52));
    const __m256d k = _mm256_sub_pd(_mm256_cvtepi32_pd(exponent), _mm256_set1_pd(1023.0));
    // After the shift the top six mantissa bits are lowest, with the exponent above them; the mask
    // drops the exponent and leaves the table index.
    const __m128i part = _mm_and_si128(lowHalvesAvx2(_mm256_srli_epi64(bits, 46)), _mm_set1_epi32(63));
    const __m256d centre = _mm256_add_pd(_mm256_set1_pd(1.0 + 0.5 / 64.0),
                                         _mm256_mul_pd(_mm256_cvtepi32_pd(part), _mm256_set1_pd(1.0 / 64.0)));
    const __m256d r = _mm256_mul_pd(_mm256_sub_pd(m, centre), gatherAvx2(vectorMathTables.inverseCentre, part));
    const __m256d r2 = _mm256_mul_pd(r, r);
    const __m256d r4 = _mm256_mul_pd(r2, r2);
    const __m256d q1 = maddAvx2(r, _mm256_set1_pd(-1.0 / 4.0), _mm256_set1_pd(1.0 / 3.0));
    const __m256d q2 = maddAvx2(r, _mm256_set1_pd(-1.0 / 6.0), _mm256_set1_pd(1.0 / 5.0));
    const __m256d q3 = maddAvx2(r, _mm256_set1_pd(-1.0 / 8.0), _mm256_set1_pd(1.0 / 7.0));
    const __m256d tail = _mm256_mul_pd(_mm256_mul_pd(r2, r), maddAvx2(r4, q3, maddAvx2(r2, q2, q1)));
    const __m256d log1p = _mm256_add_pd(r, _mm256_sub_pd(tail, _mm256_mul_pd(_mm256_set1_pd(0.5), r2)));
    const __m256d high = _mm256_add_pd(_mm256_mul_pd(k, _mm256_set1_pd(6.93147180369123816490e-01)),
                                       gatherAvx2(vectorMathTables.logCentre, part));
    // The small terms are added together before the large one, so less of them is lost to
    // rounding.
    return _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(k, _mm256_set1_pd(1.90821492927058770002e-10)), log1p), high);
}

// Takes a where the mask is set and b elsewhere. It works bit by bit, so each mask lane must be
// all ones or all zeros, as the comparisons produce.
TAVREL_AVX2 __m256d selectAvx2(__m256d mask, __m256d a, __m256d b)
{
    return _mm256_or_pd(_mm256_and_pd(mask, a), _mm256_andnot_pd(mask, b));
}

// kneeGain of four values, as kneeGainPair<true>: dividing by the knee's half width is a multiplication by
// its reciprocal.
TAVREL_AVX2 __m256d kneeGainQuadAvx2(const SoftKnee& knee, __m256d x)
{
    // The gain has three cases by |x|: 1 below the start, ceiling / |x| past the end, and the
    // polynomial curve divided by x in between. All are worked out for whole vectors and chosen
    // per lane at the end.
    const __m256d one = _mm256_set1_pd(1.0), zero = _mm256_setzero_pd(), sign = _mm256_set1_pd(-0.0);
    const __m256d b = _mm256_andnot_pd(sign, x);
    const __m256d start = _mm256_set1_pd(knee.start);
    // The separate test for zero matters when the start is 0: it gives silence a gain of 1 and
    // discards the divisions by zero in the other two cases.
    const __m256d below = _mm256_or_pd(_mm256_cmp_pd(b, start, _CMP_LT_OQ), _mm256_cmp_pd(x, zero, _CMP_EQ_OQ));
    const __m256d above = _mm256_cmp_pd(b, _mm256_set1_pd(knee.end), _CMP_GT_OQ);
    const __m256d beyond = _mm256_div_pd(_mm256_set1_pd(knee.ceiling), b);
    __m256d inside = one;
    // The polynomial is skipped when no lane lies in the knee. A zero half width has no usable
    // reciprocal, so lanes exactly on the edge then keep a gain of 1.
    if (_mm256_movemask_pd(_mm256_or_pd(below, above)) != 15 && knee.halfWidth != 0.0)
    {
        const __m256d halfWidth = _mm256_set1_pd(knee.halfWidth);
        // The start takes the sign of x, so c changes sign with x. The polynomial has only odd
        // powers, so x and -x get the same gain.
        const __m256d a = selectAvx2(_mm256_cmp_pd(x, zero, _CMP_GT_OQ), start, _mm256_xor_pd(start, sign));
        const __m256d c = _mm256_mul_pd(_mm256_sub_pd(x, a), _mm256_set1_pd(1.0 / knee.halfWidth));
        const __m256d c2 = _mm256_mul_pd(c, c);
        const __m256d c5 = _mm256_mul_pd(_mm256_mul_pd(c2, c2), c);
        const __m256d c7 = _mm256_mul_pd(c5, c2);
        const __m256d c9 = _mm256_mul_pd(c7, c2);
        const __m256d c11 = _mm256_mul_pd(c9, c2);
        // The curve leaves c = 0 with slope 1, continuing the unity line, and reaches exactly 1
        // with slope 0 at c = 2: 2 - 5.5625 + 9.0625 - 5.9375 + 1.4375 = 1. There the output level
        // is start plus half width.
        __m256d p = _mm256_sub_pd(c, _mm256_mul_pd(_mm256_set1_pd(0.173828125), c5));
        p = _mm256_add_pd(p, _mm256_mul_pd(_mm256_set1_pd(0.07080078125), c7));
        p = _mm256_sub_pd(p, _mm256_mul_pd(_mm256_set1_pd(0.0115966796875), c9));
        p = _mm256_add_pd(p, _mm256_mul_pd(_mm256_set1_pd(0.000701904296875), c11));
        inside = _mm256_div_pd(_mm256_add_pd(_mm256_mul_pd(p, halfWidth), a), x);
    }
    // The lower case is applied last, so it wins over the other two.
    return selectAvx2(below, one, selectAvx2(above, beyond, inside));
}

TAVREL_SEPARATE_ROUNDING_BEGIN

#define TAVREL_AVX512 __attribute__((target("avx512f"), always_inline)) inline

TAVREL_AVX512 __m512d gatherAvx512(const double* table, __m256i index)
{
    return _mm512_mask_i32gather_pd(_mm512_setzero_pd(), 0xff, index, table, 8);
}

TAVREL_AVX512 __m512d maddAvx512(__m512d a, __m512d b, __m512d d)
{
    // This is the multiply and add that GCC could fuse, so the function has to stay inside the
    // separate-rounding region.
    return _mm512_add_pd(d, _mm512_mul_pd(a, b));
}

// logQuadAvx2 of eight values.
TAVREL_AVX512 __m512d logOctAvx512(__m512d x)
{
    const __mmask8 normal = _mm512_cmp_pd_mask(x, _mm512_set1_pd(DBL_MIN), _CMP_GE_OQ)
                            & _mm512_cmp_pd_mask(x, _mm512_set1_pd(DBL_MAX), _CMP_LE_OQ);
    if (normal != 0xff)
    {
        // The two-lane version decides per pair whether the C library takes over.
        alignas(64) double v[8];
        // The aligned store and load need the 64-byte alignment of v. Each half is replaced by its
        // own logarithm, so the second call still reads untouched input.
        _mm512_store_pd(v, x);
        _mm256_store_pd(v, logQuadAvx2(_mm256_load_pd(v)));
        _mm256_store_pd(v + 4, logQuadAvx2(_mm256_load_pd(v + 4)));
        return _mm512_load_pd(v);
    }
    const __m512i bits = _mm512_castpd_si512(x);
    // The masking is done on integers because the floating-point AND and OR of this width belong
    // to an extension that avx512Available does not test.
    const __m512d m = _mm512_castsi512_pd(_mm512_or_si512(_mm512_and_si512(bits, _mm512_set1_epi64(0x000fffffffffffffLL)),
                                                          _mm512_castpd_si512(_mm512_set1_pd(1.0))));
    // The narrowing conversion keeps the low 32 bits of each lane, which is the work of
    // lowHalvesAvx2 in the four-lane version.
    const __m256i exponent = _mm512_maskz_cvtepi64_epi32(0xff, _mm512_maskz_srli_epi64(0xff, bits, 52));
    const __m512d k = _mm512_sub_pd(_mm512_maskz_cvtepi32_pd(0xff, exponent), _mm512_set1_pd(1023.0));
    const __m256i part = _mm256_and_si256(_mm512_maskz_cvtepi64_epi32(0xff, _mm512_maskz_srli_epi64(0xff, bits, 46)), _mm256_set1_epi32(63));
    const __m512d centre = _mm512_add_pd(_mm512_set1_pd(1.0 + 0.5 / 64.0),
                                         _mm512_mul_pd(_mm512_maskz_cvtepi32_pd(0xff, part), _mm512_set1_pd(1.0 / 64.0)));
    const __m512d r = _mm512_mul_pd(_mm512_sub_pd(m, centre), gatherAvx512(vectorMathTables.inverseCentre, part));
    const __m512d r2 = _mm512_mul_pd(r, r);
    const __m512d r4 = _mm512_mul_pd(r2, r2);
    const __m512d q1 = maddAvx512(r, _mm512_set1_pd(-1.0 / 4.0), _mm512_set1_pd(1.0 / 3.0));
    const __m512d q2 = maddAvx512(r, _mm512_set1_pd(-1.0 / 6.0), _mm512_set1_pd(1.0 / 5.0));
    const __m512d q3 = maddAvx512(r, _mm512_set1_pd(-1.0 / 8.0), _mm512_set1_pd(1.0 / 7.0));
    const __m512d tail = _mm512_mul_pd(_mm512_mul_pd(r2, r), maddAvx512(r4, q3, maddAvx512(r2, q2, q1)));
    const __m512d log1p = _mm512_add_pd(r, _mm512_sub_pd(tail, _mm512_mul_pd(_mm512_set1_pd(0.5), r2)));
    const __m512d high = _mm512_add_pd(_mm512_mul_pd(k, _mm512_set1_pd(6.93147180369123816490e-01)),
                                       gatherAvx512(vectorMathTables.logCentre, part));
    return _mm512_add_pd(_mm512_add_pd(_mm512_mul_pd(k, _mm512_set1_pd(1.90821492927058770002e-10)), log1p), high);
}

// kneeGainQuadAvx2 of eight values.
TAVREL_AVX512 __m512d kneeGainOctAvx512(const SoftKnee& knee, __m512d x)
{
    const __m512d one = _mm512_set1_pd(1.0), zero = _mm512_setzero_pd();
    const __m512d b = _mm512_abs_pd(x);
    const __m512d start = _mm512_set1_pd(knee.start);
    const __mmask8 below = _mm512_cmp_pd_mask(b, start, _CMP_LT_OQ) | _mm512_cmp_pd_mask(x, zero, _CMP_EQ_OQ);
    const __mmask8 above = _mm512_cmp_pd_mask(b, _mm512_set1_pd(knee.end), _CMP_GT_OQ);
    const __m512d beyond = _mm512_div_pd(_mm512_set1_pd(knee.ceiling), b);
    __m512d inside = one;
    if (static_cast<__mmask8>(below | above) != 0xff && knee.halfWidth != 0.0)
    {
        const __m512d halfWidth = _mm512_set1_pd(knee.halfWidth);
        // The blend takes its last argument where the mask bit is set, the reverse of selectAvx2:
        // start for positive x, -start otherwise.
        const __m512d a = _mm512_mask_blend_pd(_mm512_cmp_pd_mask(x, zero, _CMP_GT_OQ), _mm512_set1_pd(-knee.start), start);
        const __m512d c = _mm512_mul_pd(_mm512_sub_pd(x, a), _mm512_set1_pd(1.0 / knee.halfWidth));
        const __m512d c2 = _mm512_mul_pd(c, c);
        const __m512d c5 = _mm512_mul_pd(_mm512_mul_pd(c2, c2), c);
        const __m512d c7 = _mm512_mul_pd(c5, c2);
        const __m512d c9 = _mm512_mul_pd(c7, c2);
        const __m512d c11 = _mm512_mul_pd(c9, c2);
        __m512d p = _mm512_sub_pd(c, _mm512_mul_pd(_mm512_set1_pd(0.173828125), c5));
        p = _mm512_add_pd(p, _mm512_mul_pd(_mm512_set1_pd(0.07080078125), c7));
        p = _mm512_sub_pd(p, _mm512_mul_pd(_mm512_set1_pd(0.0115966796875), c9));
        p = _mm512_add_pd(p, _mm512_mul_pd(_mm512_set1_pd(0.000701904296875), c11));
        inside = _mm512_div_pd(_mm512_add_pd(_mm512_mul_pd(p, halfWidth), a), x);
    }
    // Same precedence as the four-lane version: a lane in the lower case gets 1 whatever the other
    // values hold.
    return _mm512_mask_blend_pd(below, _mm512_mask_blend_pd(above, inside, beyond), one);
}

#undef TAVREL_AVX512

TAVREL_SEPARATE_ROUNDING_END
#undef TAVREL_AVX2

} // namespace tavrel::limiter
