/*
 * Computes complex transforms of lengths built from 2, 3, 5 and 7, and derives minimum-phase
 * impulse responses from magnitude curves. The constructor fixes the factor order and the twiddle
 * table; each transform then walks that factor list recursively, one factor per level, reading
 * from a private copy of the input. Neither direction scales, so minimumPhaseResponse, which
 * chains inverse, forward and inverse, divides by n after each inverse.
 */
#include "Fft.h"

#include <cmath>
#include <stdexcept>

namespace assetgen
{
Fft::Fft (int size) : n (size)
{
    // Trying 4 before 2 leaves at most one radix-2 level: 480 splits into 4, 4, 2, 3, 5.
    int rest = size;
    for (int p : { 4, 2, 3, 5, 7 })
        while (rest % p == 0)
        {
            factors.push_back (p);
            rest /= p;
        }
    if (rest != 1 || size < 1)
        throw std::invalid_argument ("FFT length must have only the factors 2, 3, 5 and 7");

    twiddles.resize ((size_t) n);
    for (int k = 0; k < n; ++k)
        twiddles[(size_t) k] = std::polar (1.0, -2.0 * M_PI * k / n);
}

void Fft::run (Complex* data, bool inverse) const
{
    // The recursion reads from a copy and writes the result in place.
    std::vector<Complex> input (data, data + n);
    recurse (input.data(), 1, data, n, 0, inverse);
}

// Decimation in time: split into p interleaved sub-sequences, transform each, then combine with
// radix-p butterflies. Twiddles come from the full-length table (the stride keeps them exact).
void Fft::recurse (const Complex* in, int stride, Complex* out, int length, size_t factorIndex, bool inverse) const
{
    if (length == 1)
    {
        out[0] = in[0];
        return;
    }

    const int p = factors[factorIndex];
    const int m = length / p;

    // Afterwards the m values from out[r * m] on hold the transform of inputs r, r + p, r + 2p and
    // so on, ready to be combined in place.
    for (int r = 0; r < p; ++r)
        recurse (in + r * stride, stride * p, out + r * m, m, factorIndex + 1, inverse);

    const int twiddleStep = n / length;
    auto tw = [&] (int k) {
        const auto w = twiddles[(size_t) ((k * (long long) twiddleStep) % n)];
        return inverse ? std::conj (w) : w;
    };

    if (p == 2)
    {
        for (int k = 0; k < m; ++k)
        {
            const Complex a = out[k];
            const Complex b = out[k + m] * tw (k);
            out[k] = a + b;
            out[k + m] = a - b;
        }
        return;
    }

    if (p == 4)
    {
        const Complex j = inverse ? Complex (0, 1) : Complex (0, -1);
        for (int k = 0; k < m; ++k)
        {
            const Complex a0 = out[k];
            const Complex a1 = out[k + m] * tw (k);
            const Complex a2 = out[k + 2 * m] * tw (2 * k);
            const Complex a3 = out[k + 3 * m] * tw (3 * k);
            const Complex s02 = a0 + a2, d02 = a0 - a2, s13 = a1 + a3, d13 = (a1 - a3) * j;
            out[k] = s02 + s13;
            out[k + m] = d02 + d13;
            out[k + 2 * m] = s02 - s13;
            out[k + 3 * m] = d02 - d13;
        }
        return;
    }

    // Radix 3, 5, 7: a small direct DFT per butterfly.
    Complex t[7], w[7];
    for (int q = 0; q < p; ++q)
        w[q] = tw (q * m); // exp(-j 2 pi q / p)

    for (int k = 0; k < m; ++k)
    {
        // All p inputs are copied to t first, because the outputs overwrite the same places.
        for (int r = 0; r < p; ++r)
            t[r] = out[k + r * m] * tw (r * k);
        for (int q = 0; q < p; ++q)
        {
            Complex sum = 0;
            for (int r = 0; r < p; ++r)
                sum += t[r] * w[(r * q) % p];
            out[k + q * m] = sum;
        }
    }
}

std::vector<double> minimumPhaseResponse (const std::vector<double>& magnitude, int n)
{
    Fft fft (n);
    std::vector<Complex> x ((size_t) n);

    double peak = 0;
    for (double m : magnitude)
        peak = std::max (peak, m);
    const double floor = peak * 1.0e-7; // -140 dB keeps the logarithm finite at nulls

    // magnitude needs n / 2 + 1 values. The upper bins mirror the lower ones, which makes the
    // cepstrum real.
    for (int k = 0; k <= n / 2; ++k)
    {
        const double v = std::log (std::max (magnitude[(size_t) k], floor));
        x[(size_t) k] = v;
        if (k > 0 && k < n - k)
            x[(size_t) (n - k)] = v;
    }

    fft.inverse (x.data()); // real cepstrum (times n)
    for (int i = 0; i < n; ++i)
    {
        const double c = x[(size_t) i].real() / n;
        const bool middle = (n % 2 == 0) && i == n / 2;
        // Folding the negative-time half onto the positive one makes the phase minimal. For n = 8,
        // entries 1 to 3 are doubled, 0 and 4 kept, and 5 to 7 cleared.
        x[(size_t) i] = (i == 0 || middle) ? c : (i < (n + 1) / 2 ? 2.0 * c : 0.0);
    }

    fft.forward (x.data());
    for (auto& v : x)
        v = std::exp (v);
    fft.inverse (x.data());

    std::vector<double> h ((size_t) n);
    for (int i = 0; i < n; ++i)
        h[(size_t) i] = x[(size_t) i].real() / n;
    return h;
}
} // namespace assetgen
