// Complex FFT of any length whose factors are 2, 3, 5 and 7 (every sample rate the library serves is
// such a length per second), so each rate can be rendered on the same frequency grid in Hz.
#pragma once

#include <complex>
#include <vector>

namespace assetgen
{
using Complex = std::complex<double>;

class Fft
{
public:
    explicit Fft (int size);

    int size() const noexcept { return n; }

    // In place, unscaled: forward uses exp(-j...), inverse exp(+j...).
    void forward (Complex* data) const { run (data, false); }
    void inverse (Complex* data) const { run (data, true); }

private:
    void run (Complex* data, bool inverse) const;
    void recurse (const Complex* in, int stride, Complex* out, int length, size_t factorIndex, bool inverse) const;

    int n;
    std::vector<int> factors;
    std::vector<Complex> twiddles; // exp(-j 2 pi k / n)
    mutable std::vector<Complex> scratch;
};

// Minimum-phase impulse response of n samples (n must suit Fft) whose magnitude on the n-point grid is
// the given one (bins 0..n/2), by the folded real cepstrum.
std::vector<double> minimumPhaseResponse (const std::vector<double>& magnitude, int n);
} // namespace assetgen
