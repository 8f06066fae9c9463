// Stage 1 of the limiter: settings cache, block processing with mid/side and 1x/2x/4x oversampling
// around the dynamics core, the latency-aligned dry path and the gain-reduction meter.
#pragma once

#include "LimiterCore.h"

#include <atomic>

namespace tavrel::limiter_reference
{

// Peak gain reduction, smoothed and released slowly, updated once per frame of the core rate.
struct GainMeter
{
    OnePoleCoefficients smooth, release;
    double xPrev = 1.0, yPrev = 1.0, rPrev = 0.0, held = 0.0;

    void prepare(double coreRate);
    void reset();
    void update(double x);
    double readingDb() const;
};

constexpr int settingCount = 11;

} // namespace tavrel::limiter_reference

struct ReferenceLookAheadLimiter
{
    using Frame = tavrel::limiter_reference::Frame;
    using StereoBlock = tavrel::limiter_reference::StereoBlock;

    ReferenceLookAheadLimiter();

    void prepare(double sampleRate);
    void reset();
    void setParameter(unsigned index, double value);
    void process(const float* inL, const float* inR, float* outL, float* outR, int numSamples);
    int latency() const;

    tavrel::limiter_reference::LimiterCore core;
    tavrel::limiter_reference::GainMeter meter;
    tavrel::limiter_reference::HalfBandFilter up2, down2;                  // 2x pair, 345 taps
    tavrel::limiter_reference::HalfBandFilter up4a, up4b, down4a, down4b;  // 4x set: 345 then 51 up, 51 then 345 down
    Frame carried;
    tavrel::limiter_reference::StereoDelayLine padDelay;
    tavrel::limiter_reference::StereoDelayLine dryDelay;
    double cache[tavrel::limiter_reference::settingCount];
    double baseRate = 44100.0;
    double dryMix = 0.0;
    bool dryMixSet = false;
    bool prepared = false;
    std::atomic<float> publishedReduction{ 0.0f };

private:
    int factor() const { return static_cast<int>(cache[10]); }
    void apply(const double* candidate);
    void processOversampled(StereoBlock& a);
    void runCore(Frame* frames, int m);
};
