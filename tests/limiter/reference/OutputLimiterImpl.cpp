#include "OutputLimiterImpl.h"

#include <algorithm>
#include <cmath>
#include <limits>

using namespace tavrel::limiter_reference;

namespace tavrel::limiter_reference
{
namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr int historyLength = 193; // input history of the 769-tap interpolator
constexpr int peakAge = 96;        // the sample whose neighbourhood the interpolator looks at
constexpr double maxLookAheadRate = 96000.0;
} // namespace

// ---- sliding maximum -------------------------------------------------------------------------------

void SlidingMaximum::resize(int newLength, double fillValue)
{
    constexpr double lowest = std::numeric_limits<double>::lowest();
    std::vector<double> kept;
    const int keep = std::min(windowLength, newLength);
    for (int i = keep - 1; i >= 0; --i) // oldest kept first
        kept.push_back(ring[static_cast<std::size_t>(((position - 1 - i) % windowLength + windowLength)
                                                     % windowLength)]);
    const int padded = (newLength + 7) / 8 * 8;
    ring.assign(static_cast<std::size_t>(padded), lowest);
    for (int i = 0; i < newLength; ++i)
        ring[static_cast<std::size_t>(i)] = fillValue;
    for (int i = 0; i < keep; ++i)
        ring[static_cast<std::size_t>(newLength - keep + i)] = kept[static_cast<std::size_t>(i)];
    windowLength = newLength;
    position = 0;
    groupMax.assign(static_cast<std::size_t>(padded / 8), lowest);
    for (int g = 0; g < padded / 8; ++g)
        recomputeGroup(g);
}

void SlidingMaximum::fill(double value)
{
    for (int i = 0; i < windowLength; ++i)
        ring[static_cast<std::size_t>(i)] = value;
    for (int g = 0; g < static_cast<int>(groupMax.size()); ++g)
        recomputeGroup(g);
    position = 0;
}

void SlidingMaximum::recomputeGroup(int group)
{
    const double* v = ring.data() + group * 8;
    double m = v[0];
    for (int i = 1; i < 8; ++i)
        m = std::max(m, v[i]);
    groupMax[static_cast<std::size_t>(group)] = m;
}

double SlidingMaximum::push(double value)
{
    ring[static_cast<std::size_t>(position)] = value;
    recomputeGroup(position / 8);
    if (++position == windowLength)
        position = 0;
    double m = groupMax[0];
    for (std::size_t g = 1; g < groupMax.size(); ++g)
        m = std::max(m, groupMax[g]);
    return m;
}

// ---- inter-sample peak -----------------------------------------------------------------------------

double estimateInterSamplePeak(double y0, double y1, double y2, double y3, double from, double to)
{
    // Cubic p(t) through (0, y0), (1/4, y1), (1/2, y2), (3/4, y3); largest |p| on [0, 1].
    const double c1 = -22.0 / 3.0 * y0 + 12.0 * y1 - 6.0 * y2 + 4.0 / 3.0 * y3;
    const double c2 = 16.0 * y0 - 40.0 * y1 + 32.0 * y2 - 8.0 * y3;
    const double c3 = -32.0 / 3.0 * y0 + 32.0 * y1 - 32.0 * y2 + 32.0 / 3.0 * y3;
    const auto p = [&](double t) { return y0 + t * (c1 + t * (c2 + t * c3)); };
    double peak = std::max(std::abs(p(from)), std::abs(p(to)));
    const auto consider = [&](double r) {
        if (r > from && r < to)
            peak = std::max(peak, std::abs(p(r)));
    };
    const double delta = c2 * c2 - 3.0 * c3 * c1;
    if (delta > 0.0)
    {
        const double s = std::sqrt(delta);
        consider((-c2 + s) / (3.0 * c3));
        consider((-c2 - s) / (3.0 * c3));
    }
    else if (delta == 0.0)
        consider(-c2 / (3.0 * c3));
    return peak;
}

// ---- channel ---------------------------------------------------------------------------------------

OutputLimiterChannel::OutputLimiterChannel()
{
    interpolator.build(designWindowedSinc(1025, 8.0, 1, 128), 4.0);
    input.setLength(historyLength);
}

void OutputLimiterChannel::prepare(double rate)
{
    // The gains leaving the window pass a maximum over b samples, which undoes the dip within b samples
    // after its centre. The window is capped at 193 (the interpolator's history), so above 96 kHz a b
    // that kept growing with the rate would undo too much of the dip and let peaks through; b stops
    // growing where the window stops growing.
    b = static_cast<int>(std::ceil(std::min(rate, maxLookAheadRate) * 12.0 / 44100.0));
    const int newW = std::min(2 * static_cast<int>(std::ceil(rate * 48.0 / 44100.0)) + 1, historyLength);
    lookAheadDelay.resize(b, 0.0);
    slidingMax.resize(b, 1.0);
    smoother.c = designSecondOrderLowPass(std::sqrt(3.0) * (5.0 / 18.0) / b);
    if (newW != W)
    {
        W = newW;
        window.resize(static_cast<std::size_t>(W));
        for (int i = 1; i <= W; ++i)
        {
            const double x = 2.0 * i / (W + 1) - 1.0;
            window[static_cast<std::size_t>(i - 1)] =
                0.6875 + 0.46875 * std::cos(pi * x) - 0.1875 * std::cos(2.0 * pi * x) + 0.03125 * std::cos(3.0 * pi * x);
        }
        gains.setLength(W);
        gains.fill(1.0);
        windowStart = peakAge - W / 2;
        windowEnd = peakAge + W / 2;
    }
    outputDelay.resize(peakAge + W / 2 + b + 1, 0.0);
    crossfadeLength = static_cast<int>(std::floor(0.15 * rate + 0.5));
    crossfadePosition = towardClipping ? 0 : crossfadeLength;
}

void OutputLimiterChannel::reset()
{
    input.fill(0.0);
    gains.fill(1.0);
    lastGain = 1.0;
    outputDelay.fill(0.0);
    lookAheadDelay.fill(0.0);
    slidingMax.fill(1.0);
    smoother.reset(1.0);
    towardClipping = mode != 1;
    crossfadePosition = mode == 1 ? crossfadeLength : 0;
}

double OutputLimiterChannel::computeTruePeakGain(double x)
{
    // 1.-3. The gain leaving the window meets the audio sample it was computed for.
    const double d = input.data()[peakAge + W / 2];
    const double delayed = lookAheadDelay.process(d);
    const double leaving = gains.data()[W - 1];
    const double c = slidingMax.push(leaving);
    const double y = smoother.step(0, c);
    lastGain = y;
    // The smoother rings slightly: after a deep dip it would dip below 0 (inverting the output) and
    // overshoot above 1 (louder than the input). The applied gain stays within [0, 1].
    const double result = std::clamp(y, 0.0, 1.0) * delayed;

    // 4.-5. Interpolate the newest sample's neighbourhood at 0, 1/4, 1/2 and 3/4 of a sample.
    double* h = input.push();
    h[0] = x;
    const PolyphaseInterpolator& ip = interpolator;
    double yk[4];
    yk[0] = h[ip.phase0Age] * ip.phase0Gain;
    double acc[3][4] = {};
    const double* taps = ip.interleaved.data();
    for (int g = 0; g < ip.fractionalTaps / 4; ++g)
    {
        const double* s = h + g * 4;
        const double* t = taps + g * 12;
        for (int j = 0; j < 4; ++j)
        {
            acc[0][j] += t[j] * s[j];
            acc[1][j] += t[4 + j] * s[j];
            acc[2][j] += t[8 + j] * s[j];
        }
    }
    for (int k = 0; k < 3; ++k)
        yk[k + 1] = (acc[k][0] + acc[k][1]) + (acc[k][2] + acc[k][3]);

    // 6. A new future gain enters the window.
    double* g = gains.push();
    g[0] = 1.0;

    // 7.-8. Write a dip that brings the estimated peak down to the threshold.
    int phase = 0;
    double w = std::abs(yk[0]);
    for (int k = 1; k < 4; ++k)
        if (std::abs(yk[k]) > w)
        {
            w = std::abs(yk[k]);
            phase = k;
        }
    // The trigger is the estimated peak, not the largest of the four points: a peak between the points
    // can exceed the threshold while all four stay below it.
    // The cubic through the four points only extrapolates beyond 3/4; a second cubic through 1/4 to 1
    // (the next sample is known) covers the last quarter, where peaks were otherwise underestimated.
    const double next = h[ip.phase0Age - 1] * ip.phase0Gain;
    const double P = w > 0.0 ? std::max(estimateInterSamplePeak(yk[0], yk[1], yk[2], yk[3]),
                                        estimateInterSamplePeak(yk[1], yk[2], yk[3], next, 0.5, 0.75))
                             : 0.0;
    if (P >= threshold && P > 0.0)
    {
        double A;
        if (phase == 0 || w < threshold)
            A = threshold / P;
        else
        {
            const std::vector<double>& pt = ip.phaseTaps[phase - 1];
            const int tapCount = static_cast<int>(pt.size());
            double sigma = 0.0;
            for (int i = windowStart; i <= windowEnd; ++i)
                if (i < tapCount)
                    sigma += h[i] * pt[static_cast<std::size_t>(i)] * window[static_cast<std::size_t>(i - windowStart)];
            A = sigma != 0.0 ? 1.0 - (w - threshold) / std::abs(sigma) : 1.0;
            A *= w / P;
        }
        // When the window-weighted part of the interpolation is smaller than the excess, the formula
        // goes negative and would invert and amplify the output: a gain stays within [0, 1].
        A = std::clamp(A, 0.0, 1.0);
        for (int j = 0; j < W; ++j)
        {
            const double wj = window[static_cast<std::size_t>(j)];
            g[j] = std::min(g[j], wj * A + 1.0 - wj);
        }
    }
    return result;
}

double OutputLimiterChannel::step(double x)
{
    towardClipping = mode != 1;
    double lookAheadOut = 0.0;
    if (mode == 1 || crossfadePosition != 0)
        lookAheadOut = computeTruePeakGain(x);
    else
    {
        // Idle look-ahead path: the histories keep following the input, so a later switch to
        // look-ahead mode fades in from the real signal rather than from a constant.
        lookAheadDelay.process(input.data()[peakAge + W / 2]);
        input.push()[0] = x;
        gains.push()[0] = 1.0;
    }

    const double xd = outputDelay.process(x);
    double direct = xd;
    if (mode == 0 && !(std::abs(xd) < threshold))
        direct = xd > 0.0 ? threshold : -threshold;

    double out;
    if (crossfadePosition == 0)
        out = direct;
    else if (crossfadePosition == crossfadeLength)
        out = lookAheadOut;
    else
    {
        const double p = static_cast<double>(crossfadePosition) / crossfadeLength;
        out = (1.0 - p) * direct + p * lookAheadOut;
    }
    if (towardClipping)
        crossfadePosition = std::max(0, crossfadePosition - 1);
    else
        crossfadePosition = std::min(crossfadeLength, crossfadePosition + 1);
    return out;
}

} // namespace tavrel::limiter_reference

// ---- stage object ----------------------------------------------------------------------------------

void ReferenceOutputLimiter::prepare(double rate)
{
    prepared = false;
    for (auto& c : channels)
        c.prepare(rate);
    prepared = true;
}

void ReferenceOutputLimiter::reset()
{
    for (auto& c : channels)
        c.reset();
}

void ReferenceOutputLimiter::setParameter(int index, double value)
{
    switch (index)
    {
        case 0:
            inputGain = std::pow(10.0, value / 20.0);
            break;
        case 1:
            for (auto& c : channels)
                c.mode = value != 0.0 ? 1 : 0; // a NaN counts as non-zero
            break;
        case 2:
        {
            double t = std::pow(10.0, value / 20.0);
            if (t == 1.0)
                t = std::pow(10.0, -0.01 / 20.0);
            for (auto& c : channels)
                c.threshold = t;
            break;
        }
        default:
            break;
    }
}

void ReferenceOutputLimiter::process(const float* inL, const float* inR, float* outL, float* outR, int numSamples)
{
    if (!prepared)
    {
        for (int i = 0; i < numSamples; ++i)
            outL[i] = outR[i] = 0.0f;
        return;
    }
    for (int k = 0; k < numSamples; k += 32)
    {
        const int m = std::min(numSamples - k, 32);
        StereoBlock a;
        a.count = m;
        bool good = true;
        for (int i = 0; i < m; ++i)
            if (!(std::abs(inL[k + i]) < 100000.0f) || !(std::abs(inR[k + i]) < 100000.0f))
                good = false;
        for (int i = 0; i < m; ++i)
            a.f[i] = good ? Frame{ inL[k + i], inR[k + i] } : Frame{};
        if (inputGain != 1.0)
            for (int i = 0; i < m; ++i)
            {
                a.f[i].l *= inputGain;
                a.f[i].r *= inputGain;
            }
        for (int i = 0; i < m; ++i)
            a.f[i].l = channels[0].step(a.f[i].l);
        for (int i = 0; i < m; ++i)
            a.f[i].r = channels[1].step(a.f[i].r);
        for (int i = 0; i < m; ++i)
        {
            outL[k + i] = static_cast<float>(a.f[i].l);
            outR[k + i] = static_cast<float>(a.f[i].r);
        }
    }
}
