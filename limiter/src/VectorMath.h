// Natural exponential and logarithm of two doubles at once (SSE2), for the gain paths that convert
// between decibels and linear gains every frame. Within a few ulp of the C library over the ranges they are
// used in; any lane outside those ranges (huge, tiny, zero, negative, NaN) takes the C library instead,
// so edge cases behave exactly as the scalar functions.
#pragma once

#include <emmintrin.h>

#include <cfloat>
#include <cmath>

namespace tavrel::limiter
{

// All-ones in the lanes where expInRange may be used: |x| <= 700 keeps 2^n a normal number, and the
// comparison is false for NaN.
inline __m128d expInRange(__m128d x)
{
    return _mm_cmple_pd(_mm_andnot_pd(_mm_set1_pd(-0.0), x), _mm_set1_pd(700.0));
}

// 2^(j / 64) for j = 0..63, and log(c) and 1 / c for the centres c = 1 + (j + 1/2) / 64 of the 64
// equal parts of [1, 2); filled once from the C library.
struct VectorMathTables
{
    double exp2Fraction[64];
    double logCentre[64], inverseCentre[64];
    VectorMathTables()
    {
        for (int j = 0; j < 64; ++j)
        {
            exp2Fraction[j] = std::exp2(j / 64.0);
            const double c = 1.0 + (j + 0.5) / 64.0;
            logCentre[j] = std::log(c);
            inverseCentre[j] = 1.0 / c;
        }
    }
};
inline const VectorMathTables vectorMathTables;

inline __m128d gather(const double* table, __m128i index)
{
    const int i0 = _mm_cvtsi128_si32(index);
    const int i1 = _mm_cvtsi128_si32(_mm_shuffle_epi32(index, _MM_SHUFFLE(1, 1, 1, 1)));
    return _mm_loadh_pd(_mm_load_sd(table + i0), table + i1);
}

// exp of both lanes, which must both be within expInRange.
inline __m128d expPairInRange(__m128d x)
{
    // x = (64 e + j) ln2 / 64 + r with |r| <= ln2 / 128; the high part of ln2 has trailing zeros, so
    // n * ln2High / 64 is exact. exp(x) = 2^e 2^(j / 64) exp(r).
    const __m128i n = _mm_cvtpd_epi32(_mm_mul_pd(x, _mm_set1_pd(64.0 * 1.4426950408889634)));
    const __m128d nd = _mm_cvtepi32_pd(n);
    const __m128d r = _mm_sub_pd(_mm_sub_pd(x, _mm_mul_pd(nd, _mm_set1_pd(6.93147180369123816490e-01 / 64.0))),
                                 _mm_mul_pd(nd, _mm_set1_pd(1.90821492927058770002e-10 / 64.0)));
    // Taylor series to r^6 / 6!: the first omitted term is below 1e-19 relative.
    const auto c = [](double v) { return _mm_set1_pd(v); };
    const auto madd = [](__m128d a, __m128d b, __m128d d) { return _mm_add_pd(d, _mm_mul_pd(a, b)); };
    const __m128d r2 = _mm_mul_pd(r, r);
    const __m128d r4 = _mm_mul_pd(r2, r2);
    const __m128d q0 = madd(r, c(1.0), c(1.0));
    const __m128d q1 = madd(r, c(1.0 / 6.0), c(0.5));
    const __m128d q2 = madd(r, c(1.0 / 120.0), c(1.0 / 24.0));
    const __m128d p = madd(r4, madd(r2, c(1.0 / 720.0), q2), madd(r2, q1, q0));
    const __m128d fraction = gather(vectorMathTables.exp2Fraction, _mm_and_si128(n, _mm_set1_epi32(63)));
    // 2^e from its exponent bits.
    const __m128i biased = _mm_add_epi32(_mm_srai_epi32(n, 6), _mm_set1_epi32(1023));
    const __m128i bits = _mm_slli_epi64(_mm_unpacklo_epi32(biased, _mm_setzero_si128()), 52);
    return _mm_mul_pd(_mm_mul_pd(fraction, p), _mm_castsi128_pd(bits));
}

inline __m128d expPair(__m128d x)
{
    if (_mm_movemask_pd(expInRange(x)) != 3)
    {
        alignas(16) double v[2];
        _mm_store_pd(v, x);
        return _mm_set_pd(std::exp(v[1]), std::exp(v[0]));
    }
    return expPairInRange(x);
}

inline __m128d logPair(__m128d x)
{
    // Positive normal numbers only; the negated test also catches NaN.
    const bool normal = _mm_movemask_pd(_mm_and_pd(_mm_cmpge_pd(x, _mm_set1_pd(DBL_MIN)),
                                                   _mm_cmple_pd(x, _mm_set1_pd(DBL_MAX))))
                        == 3;
    if (!normal)
    {
        alignas(16) double v[2];
        _mm_store_pd(v, x);
        return _mm_set_pd(std::log(v[1]), std::log(v[0]));
    }
    // x = 2^k m with m in [1, 2); m lies in the part j of [1, 2) with centre c, and
    // log(x) = k ln2 + log(c) + log(1 + r) with r = (m - c) / c, |r| < 1/128.
    const __m128i bits = _mm_castpd_si128(x);
    const __m128i mantissaMask = _mm_set_epi32(0x000fffff, -1, 0x000fffff, -1);
    const __m128d m = _mm_castsi128_pd(_mm_or_si128(_mm_and_si128(bits, mantissaMask), _mm_castpd_si128(_mm_set1_pd(1.0))));
    const __m128i exponent = _mm_srli_epi64(bits, 52);
    const __m128d k = _mm_sub_pd(_mm_cvtepi32_pd(_mm_shuffle_epi32(exponent, _MM_SHUFFLE(3, 1, 2, 0))), _mm_set1_pd(1023.0));
    const __m128i part = _mm_shuffle_epi32(_mm_and_si128(_mm_srli_epi64(bits, 46), _mm_set1_epi32(63)), _MM_SHUFFLE(3, 1, 2, 0));
    const __m128d centre = _mm_add_pd(_mm_set1_pd(1.0 + 0.5 / 64.0), _mm_mul_pd(_mm_cvtepi32_pd(part), _mm_set1_pd(1.0 / 64.0)));
    const __m128d r = _mm_mul_pd(_mm_sub_pd(m, centre), gather(vectorMathTables.inverseCentre, part));
    // log(1 + r) to r^8 / 8: the first omitted term is below 1e-20.
    const auto c = [](double v) { return _mm_set1_pd(v); };
    const auto madd = [](__m128d a, __m128d b, __m128d d) { return _mm_add_pd(d, _mm_mul_pd(a, b)); };
    const __m128d r2 = _mm_mul_pd(r, r);
    const __m128d r4 = _mm_mul_pd(r2, r2);
    const __m128d q1 = madd(r, c(-1.0 / 4.0), c(1.0 / 3.0));
    const __m128d q2 = madd(r, c(-1.0 / 6.0), c(1.0 / 5.0));
    const __m128d q3 = madd(r, c(-1.0 / 8.0), c(1.0 / 7.0));
    // r - r^2/2 + r^3 (q1 + r^2 q2 + r^4 q3), the small terms first.
    const __m128d tail = _mm_mul_pd(_mm_mul_pd(r2, r), madd(r4, q3, madd(r2, q2, q1)));
    const __m128d log1p = _mm_add_pd(r, _mm_sub_pd(tail, _mm_mul_pd(c(0.5), r2)));
    const __m128d high = _mm_add_pd(_mm_mul_pd(k, c(6.93147180369123816490e-01)), gather(vectorMathTables.logCentre, part));
    return _mm_add_pd(_mm_add_pd(_mm_mul_pd(k, c(1.90821492927058770002e-10)), log1p), high);
}

} // namespace tavrel::limiter
