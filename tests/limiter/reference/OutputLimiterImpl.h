// Stage 2 of the limiter: a per-channel true-peak ceiling. Peaks between samples are estimated by 4x
// polyphase interpolation and a cubic fit; a smooth gain dip is written into a window of future gains,
// the gains leaving the window pass a short sliding maximum and a smoother, and multiply the delayed
// audio. Clipping mode hard-clips the delayed audio instead; mode changes crossfade over 0.15 s.
#pragma once

#include "EarlierFilters.h"

#include <vector>

namespace tavrel::limiter_reference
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
    PolyphaseInterpolator interpolator;
    SampleHistory input;
    SampleHistory gains;
    int W = 0, windowStart = 0, windowEnd = 0;
    std::vector<double> window;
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
    double step(double x);
    double computeTruePeakGain(double x);
    int latency() const { return outputDelay.length(); }
};

// Largest |p(t)| for t in [from, to] of the cubic through (0, y0), (1/4, y1), (1/2, y2), (3/4, y3).
double estimateInterSamplePeak(double y0, double y1, double y2, double y3, double from = 0.0, double to = 1.0);

} // namespace tavrel::limiter_reference

struct ReferenceOutputLimiter
{
    tavrel::limiter_reference::OutputLimiterChannel channels[2];
    double inputGain = 1.0;
    bool prepared = false;

    void prepare(double rate);
    void reset();
    void setParameter(int index, double value);
    void process(const float* inL, const float* inR, float* outL, float* outR, int numSamples);
};
