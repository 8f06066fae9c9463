// Dynamics core of the look-ahead limiter: a three-band and a wide-band gain computer, crossfaded over
// 0.3 s when the algorithm changes. Works on blocks of at most 32 stereo frames at the core rate.
#pragma once

#include "Dynamics.h"
#include "VectorMathAvx.h"

namespace tavrel::limiter
{

struct AlgorithmCrossfade
{
    int length = 1600;
    int position = 0;
    bool towardWideBand = true;
};

// Working arrays of one block, kept with the core so that a block does not clear them first.
struct CoreScratch
{
    static constexpr int n = StereoBlock::capacity;
    Frame band[3][n], level[3][n], sum[n], target[n], gain[3][n], dB[n], work[3][n], path[3][n];
    Frame delayedGain[3][n], delayedBand[3][n];
    Frame history[n + 3]; // the release paths' input: three frames before the block, then the block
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
    CoreScratch scratch;
    struct
    {
        Frame threeBand[StereoBlock::capacity], wideBand[StereoBlock::capacity];
        Frame threeBandGains[StereoBlock::capacity], wideBandGains[StereoBlock::capacity];
    } crossfadeScratch;

    // The block kernels run four or eight lanes wide where the processor allows; the results are the
    // same bit for bit either way.
    bool useAvx2 = avx2Available();
    bool useAvx512 = useAvx2 && avx512Available(); // used only together with the AVX2 kernels

    LimiterCore();
    void prepare(double newRate);
    void reset();
    void setRelease(double J);
    // m <= 32 frames in place, with the applied gain of each.
    void run(Frame* x, int m, Frame* gains);

private:
    void processThreeBand(Frame* x, int m, Frame* gains);
    void processWideBand(Frame* x, int m, Frame* gains);
};

double softMinimumGain(double a, double b);
void allocateBandGains(double aL, double aM, double aH, double sum, double t, double sL, double sM, double sH,
                       double sTotal, double& gL, double& gM, double& gH);

} // namespace tavrel::limiter
