/*
 * Converts stereo frames to twice or half their sample rate with a half-band FIR filter, summing
 * one centre tap and a branch of alternate taps. build fixes the direction, so only the matching
 * sampling method may follow it. Histories carry over between blocks until reset or another build.
 */
#include "EarlierFilters.h"

#include <cmath>

namespace tavrel::limiter_reference
{
// ---- half-band filters -----------------------------------------------------------------------------

void HalfBandFilter::build(int N, double gain, bool decimator)
{
    const std::vector<double> h = designWindowedSinc(N, 4.0, 2, 0);
    const int a = N / 2;
    centre = gain * h[static_cast<std::size_t>(a)];
    branch.clear();
    // The branch takes the parity opposite to the centre index: 345 taps give a = 172 and 172 odd
    // taps, 51 give a = 25 and 26 even ones.
    for (int i = (a % 2 == 0 ? 1 : 0); i < N; i += 2)
        branch.push_back(gain * h[static_cast<std::size_t>(i)]);
    const int n = static_cast<int>(branch.size());
    if (decimator)
    {
        history.setLength(n);
        // Lines the centre tap up with the middle of the branch, in input pairs: 172 branch taps
        // give 85, 26 give 12.
        evenDelay.resize((n + 1) / 2 - 1, Frame{});
        centreAge = 0;
    }
    else
    {
        const int L = a + 1;
        history.setLength(L);
        centreAge = L / 2;
    }
    reset();
}

void HalfBandFilter::reset()
{
    history.fill(0.0);
    evenDelay.fill(Frame{});
}

void HalfBandFilter::upsampleTwice(const Frame* in, Frame* out, int count)
{
    const int n = static_cast<int>(branch.size());
    const double* c = branch.data();
    for (int j = 0; j < count; ++j)
    {
        double* h = history.push();
        h[0] = in[j].l;
        h[1] = in[j].r;
        out[2 * j].l = centre * h[2 * centreAge];
        out[2 * j].r = centre * h[2 * centreAge + 1];
        double sl = 0.0, sr = 0.0;
        for (int t = 0; t < n; ++t)
        {
            sl += c[t] * h[2 * t];
            sr += c[t] * h[2 * t + 1];
        }
        out[2 * j + 1].l = sl;
        out[2 * j + 1].r = sr;
    }
}

// Both frames of a pair are read before out[k] is written, so out may start where in does;
// upsampleTwice would overwrite in[1] before reading it.
void HalfBandFilter::downsampleTwice(const Frame* in, Frame* out, int count)
{
    const int n = static_cast<int>(branch.size());
    const double* c = branch.data();
    for (int k = 0; k < count; ++k)
    {
        const Frame even = evenDelay.process(in[2 * k]);
        double* h = history.push();
        h[0] = in[2 * k + 1].l;
        h[1] = in[2 * k + 1].r;
        double sl = centre * even.l, sr = centre * even.r;
        for (int t = 0; t < n; ++t)
        {
            sl += c[t] * h[2 * t];
            sr += c[t] * h[2 * t + 1];
        }
        out[k].l = sl;
        out[k].r = sr;
    }
}

} // namespace tavrel::limiter_reference
