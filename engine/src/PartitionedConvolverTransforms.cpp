// The passes of the convolver's transforms and products, each portable and for AVX2 with FMA, and the
// choice between them made once when the library is loaded.
#include "PartitionedConvolverTransforms.h"

#if defined(__x86_64__) || defined(__i386__)
 #include <immintrin.h>
#endif

namespace convolver_detail
{
namespace
{
/** acc += h * x over count bins, spectra as separate real and imaginary arrays (count a multiple of 16:
    the padding bins are zeros). Inlined into each version below, compiled for its instruction set. */
__attribute__ ((always_inline)) inline void multiplyAccumulateBins (float* __restrict accRe, float* __restrict accIm,
                                                                    const float* __restrict hr, const float* __restrict hi,
                                                                    const float* __restrict xr, const float* __restrict xi,
                                                                    int count) noexcept
{
    // The restrict qualifiers promise that the accumulators overlap none of the inputs, so the
    // loop can be vectorised without overlap checks, and a count that is a multiple of 16 leaves
    // no remainder at eight floats a step.
    for (int b = 0; b < count; ++b)
    {
        // The complex product written out: h = 1 + 2i and x = 3 + 4i add 3 - 8 = -5 to the real
        // part and 4 + 6 = 10 to the imaginary part.
        accRe[b] += hr[b] * xr[b] - hi[b] * xi[b];
        accIm[b] += hr[b] * xi[b] + hi[b] * xr[b];
    }
}

void multiplyAccumulateDefault (float* accRe, float* accIm, const float* hr, const float* hi, const float* xr,
                                const float* xi, int count) noexcept
{
    multiplyAccumulateBins (accRe, accIm, hr, hi, xr, xi, count);
}

/** The version for the processor at hand: AVX2 with FMA where it has them. Chosen once, when the library
    is loaded, by an explicit test rather than the compiler's function clones, whose resolver runs before
    a sanitizer's runtime is ready. */
#if defined(__x86_64__) && defined(__GNUC__) && ! defined(__clang__)
__attribute__ ((target ("avx2,fma"))) void multiplyAccumulateAvx2 (float* accRe, float* accIm, const float* hr,
                                                                   const float* hi, const float* xr, const float* xi,
                                                                   int count) noexcept
{
    // Inlining puts the shared loop under this function's target, so it may use 256-bit and fused
    // instructions. A fused step rounds once, so the last bits can differ from the default
    // version's.
    multiplyAccumulateBins (accRe, accIm, hr, hi, xr, xi, count);
}

MultiplyAccumulate chooseMultiplyAccumulate() noexcept
{
    // Has the processor's features filled in before they are queried, since this runs while
    // statics are still being initialised.
    __builtin_cpu_init();
    // Both features are required: the chosen function may contain instructions of either set, and
    // a processor lacking one would fault on them.
    return __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma") ? multiplyAccumulateAvx2
                                                                            : multiplyAccumulateDefault;
}
#else
MultiplyAccumulate chooseMultiplyAccumulate() noexcept
{
    return multiplyAccumulateDefault;
}
#endif
} // namespace

// Where the choice is made at run time, the pointer is null until this initialiser has run, so no
// static constructor in another source file may multiply spectra through it.
const MultiplyAccumulate multiplyAccumulate = chooseMultiplyAccumulate();

namespace
{
// The passes over the bins. Forward: Z = the complex transform of x read as M complex samples; each bin
// X[k] = E + W^k O with E = (Z[k] + conj Z[M-k]) / 2, O = (Z[k] - conj Z[M-k]) / 2i. Inverse: Z[k] =
// (X[k] + conj X[M-k]) + i W^-k (X[k] - conj X[M-k]), transformed back.
__attribute__ ((always_inline)) inline void untangleBins (const float* __restrict zr, const float* __restrict zi,
                                                          float* __restrict re, float* __restrict im,
                                                          const float* __restrict c, const float* __restrict s,
                                                          int from, int to, int m) noexcept
{
    // Bin k needs Z[M-k] as well, so the outputs must not overlap zr and zi. The range must start
    // at 1 or later: k = 0 would read element M, past the end of zr. forwardSplit writes bins 0
    // and M itself.
    for (int k = from; k < to; ++k)
    {
        const float ar = zr[k], ai = zi[k], br = zr[m - k], bi = -zi[m - k];
        const float er = 0.5f * (ar + br), ei = 0.5f * (ai + bi), dr = 0.5f * (ar - br), di = 0.5f * (ai - bi);
        // With D = dr + i di, O is D / i = di - i dr, and multiplying by W^k = c + i s gives these
        // two sums. At k = M/2 the bin is its own partner, c = 0 and s = -1, so the result is
        // simply conj Z[M/2].
        re[k] = er + c[k] * di + s[k] * dr;
        im[k] = ei - c[k] * dr + s[k] * di;
    }
}

__attribute__ ((always_inline)) inline void tangleBins (const float* __restrict re, const float* __restrict im,
                                                        float* __restrict zr, float* __restrict zi,
                                                        const float* __restrict c, const float* __restrict s,
                                                        int from, int to, int m) noexcept
{
    // Here k may be 0, which reads bin M, so all M + 1 bins must be filled in.
    for (int k = from; k < to; ++k)
    {
        const float ar = re[k], ai = im[k], br = re[m - k], bi = -im[m - k];
        // The halves are left out on purpose. Z[0] = 2 + i untangles to X[0] = 3 and X[M] = 1,
        // which come back here as 4 + 2i, twice the start; the unnormalised M-point transform
        // supplies the other factor M of N.
        const float er = ar + br, ei = ai + bi, dr = ar - br, di = ai - bi;
        zr[k] = er - (di * c[k] - dr * s[k]);
        zi[k] = ei + (dr * c[k] + di * s[k]);
    }
}

void forwardBinsDefault (const float* z, float* zr, float* zi, float* re, float* im, const float* c, const float* s,
                         int m) noexcept
{
    for (int k = 0; k < m; ++k)
    {
        zr[k] = z[2 * k];
        zi[k] = z[2 * k + 1];
    }
    // Starts at 1 because forwardSplit has already written bins 0 and M from Z[0].
    untangleBins (zr, zi, re, im, c, s, 1, m, m);
}

void inverseBinsDefault (const float* re, const float* im, float* zr, float* zi, float* z, const float* c,
                         const float* s, int m) noexcept
{
    // Unlike the forward pass this one includes bin 0, folding the real bins 0 and M into the
    // single complex Z[0] before the parts are interleaved for FFTW.
    tangleBins (re, im, zr, zi, c, s, 0, m, m);
    for (int k = 0; k < m; ++k)
    {
        z[2 * k] = zr[k];
        z[2 * k + 1] = zi[k];
    }
}

#if defined(__x86_64__) && defined(__GNUC__) && ! defined(__clang__)
// Turns lanes 0..7 into 7..0, crossing the 128-bit halves, so that a block of partners loaded in
// rising order lines up with bins k, k+1 and so on.
__attribute__ ((target ("avx2,fma"))) inline __m256 reversed (__m256 v) noexcept
{
    return _mm256_permutevar8x32_ps (v, _mm256_setr_epi32 (7, 6, 5, 4, 3, 2, 1, 0));
}

__attribute__ ((target ("avx2,fma"))) void forwardBinsAvx2 (const float* z, float* zr, float* zi, float* re,
                                                            float* im, const float* c, const float* s, int m) noexcept
{
    int k = 0;
    for (; k + 8 <= m; k += 8)
    {
        const __m256 a = _mm256_loadu_ps (z + 2 * k), b = _mm256_loadu_ps (z + 2 * k + 8);
        // The shuffle works within 128-bit halves and yields r0 r1 r4 r5 | r2 r3 r6 r7; the 64-bit
        // permute 0xd8 swaps the middle pairs to give r0..r7. The imaginary parts go the same way
        // with 0xdd.
        _mm256_storeu_ps (zr + k, _mm256_castpd_ps (_mm256_permute4x64_pd (_mm256_castps_pd (_mm256_shuffle_ps (a, b, 0x88)), 0xd8)));
        _mm256_storeu_ps (zi + k, _mm256_castpd_ps (_mm256_permute4x64_pd (_mm256_castps_pd (_mm256_shuffle_ps (a, b, 0xdd)), 0xd8)));
    }
    for (; k < m; ++k)
    {
        zr[k] = z[2 * k];
        zi[k] = z[2 * k + 1];
    }
    const __m256 half = _mm256_set1_ps (0.5f);
    k = 1;
    for (; k + 8 <= m; k += 8)
    {
        const __m256 ar = _mm256_loadu_ps (zr + k), ai = _mm256_loadu_ps (zi + k);
        // The partners of k..k+7 are M-k down to M-k-7. For M = 16 and k = 1 this loads 8..15 and
        // reverses them to 15..8. The loop condition keeps the lowest index at 1 or above.
        const __m256 br = reversed (_mm256_loadu_ps (zr + m - k - 7));
        const __m256 bi = reversed (_mm256_loadu_ps (zi + m - k - 7));
        // bi is loaded without the conjugate's minus sign, so ei subtracts it and di adds it, the
        // opposite of the scalar pass.
        const __m256 er = _mm256_mul_ps (half, _mm256_add_ps (ar, br)), ei = _mm256_mul_ps (half, _mm256_sub_ps (ai, bi));
        const __m256 dr = _mm256_mul_ps (half, _mm256_sub_ps (ar, br)), di = _mm256_mul_ps (half, _mm256_add_ps (ai, bi));
        const __m256 ck = _mm256_loadu_ps (c + k), sk = _mm256_loadu_ps (s + k);
        _mm256_storeu_ps (re + k, _mm256_fmadd_ps (sk, dr, _mm256_fmadd_ps (ck, di, er)));
        _mm256_storeu_ps (im + k, _mm256_fmadd_ps (sk, di, _mm256_fnmadd_ps (ck, dr, ei)));
    }
    // Finishes the bins that fill no block: for M = 16 the vector loop does 1..8 and this does
    // 9..15. When M is 8 or less it does them all.
    untangleBins (zr, zi, re, im, c, s, k, m, m);
}

__attribute__ ((target ("avx2,fma"))) void inverseBinsAvx2 (const float* re, const float* im, float* zr, float* zi,
                                                            float* z, const float* c, const float* s, int m) noexcept
{
    // Bin 0 pairs with bin M and goes through the scalar pass, which leaves the blocks starting at
    // 1 as in the forward pass.
    tangleBins (re, im, zr, zi, c, s, 0, 1, m);
    int k = 1;
    for (; k + 8 <= m; k += 8)
    {
        const __m256 ar = _mm256_loadu_ps (re + k), ai = _mm256_loadu_ps (im + k);
        const __m256 br = reversed (_mm256_loadu_ps (re + m - k - 7));
        const __m256 bi = reversed (_mm256_loadu_ps (im + m - k - 7));
        const __m256 er = _mm256_add_ps (ar, br), ei = _mm256_sub_ps (ai, bi);
        const __m256 dr = _mm256_sub_ps (ar, br), di = _mm256_add_ps (ai, bi);
        const __m256 ck = _mm256_loadu_ps (c + k), sk = _mm256_loadu_ps (s + k);
        _mm256_storeu_ps (zr + k, _mm256_sub_ps (er, _mm256_fmsub_ps (di, ck, _mm256_mul_ps (dr, sk))));
        _mm256_storeu_ps (zi + k, _mm256_add_ps (ei, _mm256_fmadd_ps (dr, ck, _mm256_mul_ps (di, sk))));
    }
    tangleBins (re, im, zr, zi, c, s, k, m, m);
    k = 0;
    for (; k + 8 <= m; k += 8)
    {
        const __m256 r = _mm256_loadu_ps (zr + k), i = _mm256_loadu_ps (zi + k);
        // Unpacking gives r0 i0 r1 i1 | r4 i4 r5 i5 and r2 i2 r3 i3 | r6 i6 r7 i7; joining the two
        // low halves, then the two high ones, restores the interleaved order 0..7.
        const __m256 lo = _mm256_unpacklo_ps (r, i), hi = _mm256_unpackhi_ps (r, i);
        _mm256_storeu_ps (z + 2 * k, _mm256_permute2f128_ps (lo, hi, 0x20));
        _mm256_storeu_ps (z + 2 * k + 8, _mm256_permute2f128_ps (lo, hi, 0x31));
    }
    for (; k < m; ++k)
    {
        z[2 * k] = zr[k];
        z[2 * k + 1] = zi[k];
    }
}

bool hasAvx2() noexcept
{
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma");
}

#endif
} // namespace

#if defined(__x86_64__) && defined(__GNUC__) && ! defined(__clang__)
// Both directions use the same test, and like multiplyAccumulate these pointers may be called only
// after this file's statics are initialised.
const BinPass forwardBins = hasAvx2() ? forwardBinsAvx2 : forwardBinsDefault;
const InverseBinPass inverseBins = hasAvx2() ? inverseBinsAvx2 : inverseBinsDefault;
#else
const BinPass forwardBins = forwardBinsDefault;
const InverseBinPass inverseBins = inverseBinsDefault;
#endif
} // namespace convolver_detail
