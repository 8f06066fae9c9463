// Stage 2 of the limiter: a per-channel true-peak ceiling. Peaks between samples are estimated by 4x
// polyphase interpolation and a cubic fit; a smooth gain dip is written into a window of future gains,
// the gains leaving the window pass a short sliding maximum and a smoother, and multiply the delayed
// audio. Clipping mode hard-clips the delayed audio instead; mode changes crossfade over 0.15 s.
#pragma once

#include "Filters.h"

#include <vector>

namespace tavrel::limiter
{

// Maximum of the last b values: a ring padded to a multiple of 8 with one maximum per group of 8.
class SlidingMaximum
{
public:
    int length() const { return windowLength; }
    void resize(int b, double fill);
    void fill(double value);
    double push(double value);

private:
    int windowLength = 0;
    int position = 0;
    std::vector<double> ring;
    std::vector<double> groupMax;
    void recomputeGroup(int group);
};

struct OutputLimiterChannel
{
    static constexpr int history = 193; // input samples the interpolator and the delayed read reach back
    static constexpr int blockLength = 32;

    PolyphaseInterpolator interpolator;
    // Input, oldest first: `history` past samples, then the current block (padded for 4-wide reads).
    std::vector<double> line;
    // Phases 1..3 of the interpolator, each tap stored twice for two-lane multiplies.
    std::vector<double> pairedTaps;
    // For a symmetric design: per pair of ages (t, F-1-t) the phase-1 taps' half sum and half
    // difference and the phase-2 tap, each twice.
    bool symmetric = false;
    std::vector<double> foldedTaps;
    // Interpolated values of the current block at 1/4, 1/2 and 3/4 of a sample (padded for 8-wide writes).
    double fractional[3][blockLength + 8] = {};
    double peaks[blockLength + 2] = {}; // estimated peak between each sample of the block and the next
    SampleHistory gains;
    int W = 0, windowStart = 0, windowEnd = 0;
    std::vector<double> window;
    std::vector<double> weightedTaps[3]; // phase taps times window over the window's ages, oldest first
    int b = 0;
    MonoDelayLine lookAheadDelay;
    SlidingMaximum slidingMax;
    SecondOrderLowPass smoother; // channel 0 of it
    int mode = 0;
    int crossfadeLength = 1600;
    int crossfadePosition = 0;
    bool towardClipping = true;
    double threshold = 1.0;
    double lastGain = 1.0;
    MonoDelayLine outputDelay;

    OutputLimiterChannel();
    void prepare(double rate);
    void reset();
    // m <= blockLength samples in place.
    void process(double* x, int m);
    int latency() const { return outputDelay.length(); }
    // The interpolation runs on 256-bit registers where the processor has them; the results are the
    // same bit for bit either way.
    static bool avxAvailable();
    bool useAvx = avxAvailable();

private:
    void interpolateBlock(int m);
    // `h` points at the newest input sample (age a at h[-a]); `y` holds the four interpolated points;
    // `delayed` is the input sample the gain leaving the window applies to.
    double computeTruePeakGain(const double* h, const double* y, double peak, double delayed);
};
// Largest |p(t)| for t in [from, to] of the cubic through (0, y0), (1/4, y1), (1/2, y2), (3/4, y3).
double estimateInterSamplePeak(double y0, double y1, double y2, double y3, double from = 0.0, double to = 1.0);

} // namespace tavrel::limiter

struct OutputLimiter
{
    tavrel::limiter::OutputLimiterChannel channels[2];
    double inputGain = 1.0;
    bool prepared = false;

    void prepare(double rate);
    void reset();
    void setParameter(int index, double value);
    void process(const float* inL, const float* inR, float* outL, float* outR, int numSamples);
};
