/*
 * Folds filters that run in series into single impulse responses by multiplying their spectra in
 * double precision. For each unit and ear the constructor builds the dry path, extends that same
 * result into the room path, then convolves both with the ear's correction. The double results
 * feed the next fold directly, and rounding to float happens only on storing.
 */
#include "FoldedGraph.h"

#include <fftw3.h>

#include <cstddef>
#include <memory>

namespace
{
struct FftwFree
{
    void operator() (void* p) const noexcept { fftw_free (p); }
};

std::vector<double> toDouble (const float* data, int length, double gain)
{
    std::vector<double> v ((size_t) length);
    for (int i = 0; i < length; ++i)
        v[(size_t) i] = gain * (double) data[i];
    return v;
}

std::vector<float> toFloat (const std::vector<double>& v)
{
    return std::vector<float> (v.begin(), v.end());
}
} // namespace

std::vector<double> convolve (const std::vector<double>& a, const std::vector<double>& b)
{
    if (a.empty() || b.empty())
        return {};

    const size_t length = a.size() + b.size() - 1;
    size_t size = 1;
    // A transform at least as long as the linear result cannot wrap its tail onto its start: 300
    // and 200 samples give length 499, size 512 and 257 bins.
    while (size < length)
        size <<= 1;
    const size_t bins = size / 2 + 1;

    std::unique_ptr<double, FftwFree> ta (fftw_alloc_real (size)), tb (fftw_alloc_real (size));
    std::unique_ptr<fftw_complex, FftwFree> fa (fftw_alloc_complex (bins)), fb (fftw_alloc_complex (bins));
    const auto forward = fftw_plan_dft_r2c_1d ((int) size, ta.get(), fa.get(), FFTW_ESTIMATE);
    const auto inverse = fftw_plan_dft_c2r_1d ((int) size, fa.get(), ta.get(), FFTW_ESTIMATE);

    for (size_t i = 0; i < size; ++i)
    {
        ta.get()[i] = i < a.size() ? a[i] : 0.0;
        tb.get()[i] = i < b.size() ? b[i] : 0.0;
    }
    fftw_execute_dft_r2c (forward, ta.get(), fa.get());
    // The plan made on ta and fa may run on tb and fb because FFTW's allocator gives them the same
    // alignment.
    fftw_execute_dft_r2c (forward, tb.get(), fb.get());

    // FFTW leaves a forward and inverse pair multiplied by size; this undoes it.
    const double scale = 1.0 / (double) size;
    for (size_t k = 0; k < bins; ++k)
    {
        // Both parts are computed before either is stored, since the product overwrites fa.
        const double re = fa.get()[k][0] * fb.get()[k][0] - fa.get()[k][1] * fb.get()[k][1];
        const double im = fa.get()[k][0] * fb.get()[k][1] + fa.get()[k][1] * fb.get()[k][0];
        fa.get()[k][0] = re * scale;
        fa.get()[k][1] = im * scale;
    }
    fftw_execute_dft_c2r (inverse, fa.get(), ta.get());
    fftw_destroy_plan (forward);
    fftw_destroy_plan (inverse);

    return std::vector<double> (ta.get(), ta.get() + length);
}

FoldedGraph::FoldedGraph (const SeriesResponses& r)
{
    for (int e = 0; e < ears; ++e)
    {
        const auto studio = toDouble (r.studio.channel[e], r.studio.length, 1.0);
        const auto filter = toDouble (r.correction.channel[e], r.correction.length, 1.0);
        correction[(size_t) e] = toFloat (filter);

        for (int u = 0; u < units; ++u)
        {
            const auto& hrir = r.hrir[(size_t) u];
            const auto& roomResponse = r.room[(size_t) u];
            // hrirScale enters only here, and the later folds inherit it through d. An empty
            // response leaves every fold containing it empty.
            const auto d = convolve (toDouble (hrir.channel[e], hrir.length, (double) r.hrirScale), studio);
            const auto w = convolve (d, toDouble (roomResponse.channel[e], roomResponse.length, 1.0));

            dry[(size_t) u][(size_t) e] = toFloat (d);
            room[(size_t) u][(size_t) e] = toFloat (w);
            correctedDry[(size_t) u][(size_t) e] = toFloat (convolve (d, filter));
            correctedRoom[(size_t) u][(size_t) e] = toFloat (convolve (w, filter));
        }
    }
}
