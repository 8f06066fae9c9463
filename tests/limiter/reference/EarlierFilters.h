// The filter pieces that the optimisation changed, as they were before it: the delay line, whose block
// processing was rewritten, and the half-band interpolators and decimators. Everything the optimisation
// left alone (frames and blocks, the designs, the recursive filters, the histories, the true-peak
// interpolator's taps, the knee, the detectors and the release paths) is the library's own.
#pragma once

#include "Dynamics.h" // the library's, and through it the library's filters

#include <cstddef>
#include <vector>

namespace tavrel::limiter_reference
{
using namespace tavrel::limiter;

// ---- delay lines -----------------------------------------------------------------------------------

// Ring buffer delay; output = input of L frames earlier. L = 0 passes the input through.
template <typename T>
class DelayLine
{
public:
    int length() const { return static_cast<int>(ring.size()); }

    // Keeps the most recent frames in the order that continues the delayed stream; new slots hold `fill`.
    void resize(int newLength, T fill)
    {
        const int oldLength = length();
        if (newLength == oldLength)
            return;
        std::vector<T> next(static_cast<std::size_t>(newLength), fill);
        const int keep = oldLength < newLength ? oldLength : newLength;
        for (int i = 0; i < keep; ++i)
        {
            // i-th most recent stored frame goes to the i-th slot from the end of the new ring.
            const int src = ((position - 1 - i) % oldLength + oldLength) % oldLength;
            next[static_cast<std::size_t>(newLength - 1 - i)] = ring[static_cast<std::size_t>(src)];
        }
        ring.swap(next);
        position = 0;
    }

    void fill(T value)
    {
        for (auto& v : ring)
            v = value;
        position = 0;
    }

    T process(T in)
    {
        if (ring.empty())
            return in;
        T out = ring[static_cast<std::size_t>(position)];
        ring[static_cast<std::size_t>(position)] = in;
        if (++position == length())
            position = 0;
        return out;
    }

    void process(const T* in, T* out, int count)
    {
        for (int i = 0; i < count; ++i)
            out[i] = process(in[i]);
    }

private:
    std::vector<T> ring;
    int position = 0;
};

using MonoDelayLine = DelayLine<double>;
using StereoDelayLine = DelayLine<Frame>;

// ---- half-band filters -----------------------------------------------------------------------------

// Half-band interpolator or decimator of 345 or 51 taps: only the centre tap and the branch of taps of
// the other parity are stored; the other taps of the design are exact zeros.
class HalfBandFilter
{
public:
    void build(int N, double gain, bool decimator);
    void reset();

    // count frames in, 2 * count out (count <= 64).
    void upsampleTwice(const Frame* in, Frame* out, int count);
    // 2 * count frames in as (even, odd) pairs, count out (count <= 64).
    void downsampleTwice(const Frame* in, Frame* out, int count);

private:
    double centre = 0.0;
    std::vector<double> branch;
    int centreAge = 0;
    StereoSampleHistory history;
    StereoDelayLine evenDelay;
};

} // namespace tavrel::limiter_reference
