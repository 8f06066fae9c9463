// Flat interface of the two-stage stereo limiter: a look-ahead limiter (stage 1) followed by a
// per-channel true-peak output limiter (stage 2). Plain functions on opaque instances; nothing here
// throws, reports errors or allocates while processing. Audio is 32-bit float at the interface and
// double precision inside.
#pragma once

struct LookAheadLimiter;
struct OutputLimiter;

// ---- Stage 1: look-ahead limiter -------------------------------------------------------------------
//
// Settings (index: meaning):
//   0 mode (0 single-stage release, other three-stage; 2 also selects the three-band algorithm)
//   1 threshold dB            2 knee width dB           3 look-ahead scale (>= 1)
//   4 release ms              5 middle-band offset dB   6 hold and band allocation flag
//   7 mid/side flag           8 side threshold offset dB
//   9 dry mix                 10 oversampling factor (1, 2 or 4)

LookAheadLimiter* limiterCreate();
void limiterDestroy(LookAheadLimiter* limiter);
void limiterPrepare(LookAheadLimiter* limiter, double sampleRate);
void limiterReset(LookAheadLimiter* limiter);
void limiterSetParameter(LookAheadLimiter* limiter, unsigned index, double value);
void limiterProcess(LookAheadLimiter* limiter, const float* inL, const float* inR, float* outL, float* outR,
                    int numSamples);
int limiterGetLatency(const LookAheadLimiter* limiter);

// Gain reduction in dB (0 = none, otherwise negative) as published by the last process or reset call.
// Safe to read from another thread (a meter) while the audio thread processes.
float limiterGetGainReduction(const LookAheadLimiter* limiter);

// ---- Stage 2: true-peak output limiter -------------------------------------------------------------
//
// Settings (index: meaning): 0 input gain dB, 1 mode (non-zero look-ahead true-peak limiting,
// 0 hard clipping), 2 ceiling dB.

OutputLimiter* outputLimiterCreate();
void outputLimiterDestroy(OutputLimiter* limiter);
void outputLimiterPrepare(OutputLimiter* limiter, double sampleRate);
void outputLimiterReset(OutputLimiter* limiter);
void outputLimiterSetParameter(OutputLimiter* limiter, int index, double value);
void outputLimiterProcess(OutputLimiter* limiter, const float* inL, const float* inR, float* outL, float* outR,
                          int numSamples);
int outputLimiterGetLatency(const OutputLimiter* limiter);
