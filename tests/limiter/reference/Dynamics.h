// Gain-computing pieces of the look-ahead limiter: the soft knee, the sliding window minimum, the
// per-band detector (look-ahead length, hold, release and the delays that keep gain and audio aligned)
// and the release path that smooths and releases a gain in decibels.
#pragma once

#include "Filters.h"

#include <cmath>
#include <vector>

namespace tavrel::limiter_reference
{

constexpr double ln10Over20 = 0.11512925464970229; // ln(10) / 20
constexpr double twentyOverLn10 = 8.685889638065035; // 20 / ln(10)

inline double dbToGain(double dB)
{
    return std::exp(dB * ln10Over20);
}
inline double gainToDb(double g)
{
    return std::log(g) * twentyOverLn10;
}

struct SoftKnee
{
    double ceiling = 1.0;
    double ratio = 0.0;
    double start = 0.0, end = 0.0, halfWidth = 0.0;

    SoftKnee() { setKneeRatio(0.8413951416451951); } // 10^(-1.5/20)
    void setKneeRatio(double k)
    {
        ratio = k;
        start = ceiling * k;
        end = (2.0 - k) * ceiling;
        halfWidth = (end - start) / 2.0;
    }
};

// Gain for a level already divided by the threshold: 1 below the knee, ceiling / level above it, and a
// polynomial blend inside that leaves the knee with slope 0 at the ceiling.
inline double kneeGain(const SoftKnee& knee, double x)
{
    const double b = std::abs(x);
    if (b < knee.start || x == 0.0)
        return 1.0;
    if (b > knee.end)
        return knee.ceiling / b;
    if (knee.halfWidth == 0.0) // zero-width knee, level exactly at the ceiling
        return 1.0;
    const double a = x > 0.0 ? knee.start : -knee.start;
    const double c = (x - a) / knee.halfWidth;
    const double c2 = c * c;
    const double c5 = c2 * c2 * c;
    const double c7 = c5 * c2;
    const double c9 = c7 * c2;
    const double c11 = c9 * c2;
    const double p = c - 0.173828125 * c5 + 0.07080078125 * c7 - 0.0115966796875 * c9 + 0.000701904296875 * c11;
    return (p * knee.halfWidth + a) / x;
}

// Minimum of the last H stereo values, kept in a tree of block minima with a branching factor of 8:
// a push costs one group-of-8 minimum per level, independent of H.
class SlidingMinimum
{
public:
    int length() const { return windowLength; }
    void build(int H, double fill);
    void fill(double value);
    Frame push(Frame value);

private:
    int windowLength = 0;
    int position = 0;
    std::vector<Frame> tree;
    std::vector<int> levelOffset; // start of each level; the last level is the root
    void recomputeAll();
};

struct LimiterDetector
{
    SoftKnee knee;
    SecondOrderLowPass holdSmoother;
    SlidingMinimum holdWindow;
    StereoDelayLine audioDelay;
    StereoDelayLine gainDelay;
    int lookAhead = 0; // N
    SecondOrderLowPass releaseFilter;

    void prepare(double rate, double v);
    void reset();
    // Look-ahead hold of one gain pair: window minimum, hold smoothing, then instant drop or release.
    Frame hold(Frame g);
};

struct ReleasePath
{
    OnePoleLowPass release;
    BesselLowPass3 smoothing;

    void reset()
    {
        release.reset(0.0);
        smoothing.reset(0.0);
    }
    // One gain in dB in, one linear gain out: smoothed, instant attack, first-order release.
    double step(int ch, double dB)
    {
        const double x = smoothing.step(ch, dB);
        double& xPrev = ch == 0 ? release.x1.l : release.x1.r;
        double& yPrev = ch == 0 ? release.y1.l : release.y1.r;
        const double y = x < yPrev ? x : release.c.b0 * x + release.c.b1 * xPrev + release.c.a1 * yPrev;
        xPrev = x;
        yPrev = y;
        return dbToGain(y);
    }
};

} // namespace tavrel::limiter_reference
