// Stage 1 of the limiter: settings cache, block processing with mid/side and 1x/2x/4x oversampling
// around the dynamics core, the latency-aligned dry path and the gain-reduction meter.
#pragma once

#include "LimiterCore.h"

#include <atomic>

namespace tavrel::limiter
{

// Peak gain reduction, smoothed and released slowly, updated once per frame of the core rate.
struct GainMeter
{
    OnePoleCoefficients smooth, release;
    double xPrev = 1.0, yPrev = 1.0, rPrev = 0.0, held = 0.0;

    void prepare(double coreRate);
    void reset();
    void update(const Frame* gains, int m); // the mean gain of each frame in turn
    double readingDb() const;
};

constexpr int settingCount = 11;

} // namespace tavrel::limiter

struct LookAheadLimiter
{
    using Frame = tavrel::limiter::Frame;
    using StereoBlock = tavrel::limiter::StereoBlock;

    LookAheadLimiter();

    void prepare(double sampleRate);
    void reset();
    void setParameter(unsigned index, double value);
    void process(const float* inL, const float* inR, float* outL, float* outR, int numSamples);
    int latency() const;

    tavrel::limiter::LimiterCore core;
    tavrel::limiter::GainMeter meter;
    tavrel::limiter::HalfBandFilter up2, down2;                  // 2x pair, 345 taps
    tavrel::limiter::HalfBandFilter up4a, up4b, down4a, down4b;  // 4x set: 345 then 51 up, 51 then 345 down
    Frame carried;
    tavrel::limiter::StereoDelayLine padDelay;
    tavrel::limiter::StereoDelayLine dryDelay;
    double cache[tavrel::limiter::settingCount];
    double baseRate = 44100.0;
    double dryMix = 0.0;
    bool dryMixSet = false;
    bool prepared = false;
    std::atomic<float> publishedReduction{ 0.0f };
    // Working blocks, kept here so that processing does not clear them first.
    StereoBlock blockScratch[2];
    Frame coreGains[StereoBlock::capacity];
    struct
    {
        Frame u[64], v[128], seq[64];
    } oversampled;

private:
    int factor() const { return static_cast<int>(cache[10]); }
    void apply(const double* candidate);
    void processOversampled(StereoBlock& a);
    void runCore(Frame* frames, int m);
};
