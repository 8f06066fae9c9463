// The convolver's transforms and products: real transforms of 2M points into split spectra (separate
// arrays of real and imaginary parts) and back, and spectra multiplied and added into a third.
#pragma once

#include <fftw3.h>

#include <vector>

namespace convolver_detail
{
using MultiplyAccumulate = void (*) (float*, float*, const float*, const float*, const float*, const float*, int);

// The library's own (hidden): its callers read these pointers straight, not through the global offset table.
#define TAVREL_CONVOLVER_INTERNAL __attribute__ ((visibility ("hidden")))

/** acc += h * x over count bins (a multiple of 16), spectra as separate real and imaginary arrays: the
    version for the processor at hand, chosen once when the library is loaded. */
extern TAVREL_CONVOLVER_INTERNAL const MultiplyAccumulate multiplyAccumulate;

/** A real transform of N = 2M points, straight into (or out of) separate arrays of real and imaginary
    parts of the M + 1 bins, as the products want them: one complex transform of M points (FFTW plans the
    complex transform by estimate faster than the real one) and a pass that untangles the even and odd
    samples' spectra. Unnormalised both ways, like FFTW's real transforms (the inverse gives N times the
    signal). The plans and twiddles are shared by every convolver; `work` holds 2N floats. */
struct RealTransform
{
    int halfSize = 0; // M
    fftwf_plan forward = nullptr, inverse = nullptr;
    std::vector<float> cosines, sines; // of -2 pi k / N, k = 0..M
};

using BinPass = void (*) (const float*, float*, float*, float*, float*, const float*, const float*, int);
using InverseBinPass = void (*) (const float*, const float*, float*, float*, float*, const float*, const float*,
                                 int) noexcept;

// The passes over the bins of forwardSplit and inverseSplit, chosen as multiplyAccumulate is.
extern TAVREL_CONVOLVER_INTERNAL const BinPass forwardBins;
extern TAVREL_CONVOLVER_INTERNAL const InverseBinPass inverseBins;

// Inline in every caller: they run at every transform on the audio thread.
namespace
{
/** x (N floats) to the split spectrum of M + 1 bins. */
inline void forwardSplit (const RealTransform& t, const float* x, float* work, float* __restrict re,
                          float* __restrict im) noexcept
{
    const int m = t.halfSize;
    fftwf_execute_dft (t.forward, reinterpret_cast<fftwf_complex*> (const_cast<float*> (x)),
                       reinterpret_cast<fftwf_complex*> (work));
    float* zr = work + 2 * m;
    float* zi = zr + m;
    re[0] = work[0] + work[1];
    im[0] = 0.0f;
    re[m] = work[0] - work[1];
    im[m] = 0.0f;
    forwardBins (work, zr, zi, re, im, t.cosines.data(), t.sines.data(), m);
}

/** The split spectrum of M + 1 bins back to N floats, times N. */
inline void inverseSplit (const RealTransform& t, const float* __restrict re, const float* __restrict im, float* work,
                          float* x) noexcept
{
    const int m = t.halfSize;
    float* z = work;
    float* zr = work + 2 * m;
    float* zi = zr + m;
    inverseBins (re, im, zr, zi, z, t.cosines.data(), t.sines.data(), m);
    fftwf_execute_dft (t.inverse, reinterpret_cast<fftwf_complex*> (z), reinterpret_cast<fftwf_complex*> (x));
}
} // namespace
} // namespace convolver_detail
