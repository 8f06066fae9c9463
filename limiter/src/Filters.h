// Filter building blocks of the limiter: windowed-sinc design, half-band interpolators/decimators,
// the four-phase true-peak interpolator, three recursive low-pass designs, delay lines and histories.
// Everything works on doubles; stereo variants share one coefficient set for both channels.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace tavrel::limiter
{

struct Frame
{
    double l = 0.0;
    double r = 0.0;
};

// The library's working block: at most 32 frames are used (33 slots as in the interface's contract).
struct StereoBlock
{
    static constexpr int capacity = 33;
    Frame f[capacity];
    int count = 0;
};

// ---- designs ---------------------------------------------------------------------------------------

// N taps of a sinc with zeros every f/2 samples, windowed over all N taps, then trimmed by `trim` taps at
// each end and normalised to unit gain at 0 Hz.
std::vector<double> designWindowedSinc(int N, double f, int window, int trim);

struct OnePoleCoefficients
{
    double b0 = 1.0, b1 = 0.0, a1 = 0.0;
};
struct BesselCoefficients
{
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, b3 = 0.0, d1 = 0.0, d2 = 0.0, d3 = 0.0;
};
struct SecondOrderCoefficients
{
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
};

// Normalised frequency fn = frequency / sample rate; fn >= 0.5 (or NaN, infinity) gives a pass-through.
OnePoleCoefficients designOnePoleLowPass(double fn);
BesselCoefficients designBesselLowPass3(double fn);
SecondOrderCoefficients designSecondOrderLowPass(double fn);

// ---- recursive filters (stereo) --------------------------------------------------------------------

struct OnePoleLowPass
{
    OnePoleCoefficients c;
    Frame x1, y1;

    void reset(double v) { x1 = y1 = Frame{ v, v }; }
    double stepL(double x)
    {
        const double y = c.b0 * x + c.b1 * x1.l + c.a1 * y1.l;
        x1.l = x;
        y1.l = y;
        return y;
    }
    double stepR(double x)
    {
        const double y = c.b0 * x + c.b1 * x1.r + c.a1 * y1.r;
        x1.r = x;
        y1.r = y;
        return y;
    }
};

struct BesselLowPass3
{
    BesselCoefficients c;
    double x[2][3] = {};
    double y[2][3] = {};

    void reset(double v)
    {
        for (auto& ch : x)
            ch[0] = ch[1] = ch[2] = v;
        for (auto& ch : y)
            ch[0] = ch[1] = ch[2] = v;
    }
    double step(int ch, double in)
    {
        double* xs = x[ch];
        double* ys = y[ch];
        const double out = c.b0 * in + c.b1 * xs[0] + c.b2 * xs[1] + c.b3 * xs[2] + c.d1 * ys[0] + c.d2 * ys[1]
                           + c.d3 * ys[2];
        xs[2] = xs[1];
        xs[1] = xs[0];
        xs[0] = in;
        ys[2] = ys[1];
        ys[1] = ys[0];
        ys[0] = out;
        return out;
    }
};

struct SecondOrderState
{
    double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
    void reset(double v) { x1 = x2 = y1 = y2 = v; }
};

struct SecondOrderLowPass
{
    SecondOrderCoefficients c;
    SecondOrderState s[2];

    void reset(double v) { s[0].reset(v), s[1].reset(v); }
    double filter(int ch, double x) const
    {
        const SecondOrderState& st = s[ch];
        return c.b0 * x + c.b1 * st.x1 + c.b2 * st.x2 + c.a1 * st.y1 + c.a2 * st.y2;
    }
    void push(int ch, double x, double y)
    {
        SecondOrderState& st = s[ch];
        st.x2 = st.x1;
        st.x1 = x;
        st.y2 = st.y1;
        st.y1 = y;
    }
    double step(int ch, double x)
    {
        const double y = filter(ch, x);
        push(ch, x, y);
        return y;
    }
};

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

    // As `count` single calls; `out` may be `in` (otherwise they do not overlap). Runs in stretches up to
    // the end of the ring.
    void process(const T* in, T* out, int count)
    {
        const int L = length();
        if (L == 0)
        {
            for (int i = 0; i < count; ++i)
                out[i] = in[i];
            return;
        }
        for (int i = 0; i < count;)
        {
            const int n = count - i < L - position ? count - i : L - position;
            T* r = ring.data() + position;
            if (in == out)
                std::swap_ranges(r, r + n, out + i);
            else
                // Element loops: for the short stretches of a block, quicker than the library's memmove.
                for (int j = 0; j < n; ++j)
                {
                    out[i + j] = r[j];
                    r[j] = in[i + j];
                }
            position += n;
            if (position == L)
                position = 0;
            i += n;
        }
    }

private:
    std::vector<T> ring;
    int position = 0;
};

using MonoDelayLine = DelayLine<double>;
using StereoDelayLine = DelayLine<Frame>;

// ---- histories -------------------------------------------------------------------------------------

// The last L values in a linear buffer of 2L + 32 entries, newest first from the current position, so
// every dot product over the history reads one contiguous stretch. `Width` values per entry.
template <int Width>
class LinearHistory
{
public:
    void setLength(int L)
    {
        length = L;
        buffer.assign(static_cast<std::size_t>((2 * L + 32) * Width), 0.0);
        position = L + 32;
    }
    int size() const { return length; }

    void fill(double v)
    {
        for (auto& x : buffer)
            x = v;
    }

    // Pointer to the newest entry; entry of age a starts at data()[a * Width].
    double* data() { return buffer.data() + static_cast<std::size_t>(position * Width); }
    const double* data() const { return buffer.data() + static_cast<std::size_t>(position * Width); }

    double* push()
    {
        if (position == 0)
        {
            // Move the newest L entries to the upper half; happens once every L + 32 pushes.
            const std::size_t n = static_cast<std::size_t>(length * Width);
            const std::size_t dst = static_cast<std::size_t>((length + 32) * Width);
            for (std::size_t i = n; i-- > 0;)
                buffer[dst + i] = buffer[i];
            position = length + 32;
        }
        --position;
        return data();
    }

private:
    std::vector<double> buffer;
    int length = 0;
    int position = 0;
};

using SampleHistory = LinearHistory<1>;
using StereoSampleHistory = LinearHistory<2>;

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

    // The branch filter runs on 256-bit registers where the processor has them; the results are the
    // same bit for bit either way.
    static bool avxAvailable();
    bool useAvx = avxAvailable();

private:
    static constexpr int maxBlock = 64;

    double centre = 0.0;
    std::vector<double> branch;
    std::vector<double> pairedBranch; // each branch tap twice, for both channels at once
    int centreAge = 0;
    // Input frames (interleaved left, right), oldest first: `kept` past frames, then the current block.
    std::vector<double> line;
    int kept = 0;
    StereoDelayLine evenDelay;

    void keepNewest(int count);
};

// ---- four-phase true-peak interpolator -------------------------------------------------------------

struct PolyphaseInterpolator
{
    // Phase 0 as a pure delay: its middle tap serves as gain at `phase0Age` samples back.
    bool phase0IsPureDelay = false;
    int phase0Age = 0;
    double phase0Gain = 0.0;
    std::vector<double> phase0;       // used only when phase 0 is not a pure delay
    int fractionalTaps = 0;           // taps per fractional phase (192)
    std::vector<double> interleaved;  // groups of 4 ages: phase 1 taps, phase 2 taps, phase 3 taps
    std::vector<double> phaseTaps[3]; // phases 1..3 in index order, for the window-weighted sums
    int historyLength = 0;            // (N - 1) div 4 + 1

    void build(const std::vector<double>& taps, double gain);
};

} // namespace tavrel::limiter
