// Dynamics core of the look-ahead limiter: a three-band and a wide-band gain computer, crossfaded over
// 0.3 s when the algorithm changes. Works on blocks of at most 32 stereo frames at the core rate.
#pragma once

#include "EarlierFilters.h"

namespace tavrel::limiter_reference
{

struct AlgorithmCrossfade
{
    int length = 1600;
    int position = 0;
    bool towardWideBand = true;
};

struct LimiterCore
{
    double rate = 44100.0;
    double lookAheadScale = 1.0;
    bool hold = true;
    AlgorithmCrossfade crossfade;
    double middleGain = 1.0, inverseMiddleGain = 1.0;
    Frame threshold{ 1.0, 1.0 };
    LimiterDetector detectors[4]; // low, middle, high, wide
    OnePoleLowPass splitLow;      // 162 Hz
    OnePoleLowPass splitMid;      // 6410 Hz
    BesselLowPass3 levelSmoothers[3];
    bool threeStage = false;
    ReleasePath threeBandPaths[3];
    ReleasePath wideBandPaths[3];
    BesselLowPass3 wideSmoother; // 1000 Hz, mode 0 without hold

    static constexpr int low = 0, middle = 1, high = 2, wide = 3;

    LimiterCore();
    void prepare(double newRate);
    void reset();
    void setRelease(double J);
    void run(StereoBlock& block, Frame* gains);

private:
    void processThreeBand(StereoBlock& x, Frame* gains);
    void processWideBand(StereoBlock& x, Frame* gains);
};

double softMinimumGain(double a, double b);
void allocateBandGains(double aL, double aM, double aH, double sum, double t, double sL, double sM, double sH,
                       double sTotal, double& gL, double& gM, double& gH);

} // namespace tavrel::limiter_reference
