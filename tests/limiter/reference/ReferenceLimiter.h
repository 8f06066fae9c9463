// The limiter exactly as it was before its inner loops were restructured for speed, kept under other
// names as the reference the current library's output is compared with. Not part of the product.
// Flat interface of the two-stage stereo limiter: a look-ahead limiter (stage 1) followed by a
// per-channel true-peak output limiter (stage 2). Plain functions on opaque instances; nothing here
// throws, reports errors or allocates while processing. Audio is 32-bit float at the interface and
// double precision inside.
#pragma once

struct ReferenceLookAheadLimiter;
struct ReferenceOutputLimiter;

// ---- Stage 1: look-ahead limiter -------------------------------------------------------------------
//
// Settings (index: meaning):
//   0 mode (0 single-stage release, other three-stage; 2 also selects the three-band algorithm)
//   1 threshold dB            2 knee width dB           3 look-ahead scale (>= 1)
//   4 release ms              5 middle-band offset dB   6 hold and band allocation flag
//   7 mid/side flag           8 side threshold offset dB
//   9 dry mix                 10 oversampling factor (1, 2 or 4)

ReferenceLookAheadLimiter* referenceLimiterCreate();
void referenceLimiterDestroy(ReferenceLookAheadLimiter* limiter);
void referenceLimiterPrepare(ReferenceLookAheadLimiter* limiter, double sampleRate);
void referenceLimiterReset(ReferenceLookAheadLimiter* limiter);
void referenceLimiterSetParameter(ReferenceLookAheadLimiter* limiter, unsigned index, double value);
void referenceLimiterProcess(ReferenceLookAheadLimiter* limiter, const float* inL, const float* inR, float* outL, float* outR,
                    int numSamples);
int referenceLimiterGetLatency(const ReferenceLookAheadLimiter* limiter);

// Gain reduction in dB (0 = none, otherwise negative) as published by the last process or reset call.
// Safe to read from another thread (a meter) while the audio thread processes.
float referenceLimiterGetGainReduction(const ReferenceLookAheadLimiter* limiter);

// ---- Stage 2: true-peak output limiter -------------------------------------------------------------
//
// Settings (index: meaning): 0 input gain dB, 1 mode (non-zero look-ahead true-peak limiting,
// 0 hard clipping), 2 ceiling dB.

ReferenceOutputLimiter* referenceOutputLimiterCreate();
void referenceOutputLimiterDestroy(ReferenceOutputLimiter* limiter);
void referenceOutputLimiterPrepare(ReferenceOutputLimiter* limiter, double sampleRate);
void referenceOutputLimiterReset(ReferenceOutputLimiter* limiter);
void referenceOutputLimiterSetParameter(ReferenceOutputLimiter* limiter, int index, double value);
void referenceOutputLimiterProcess(ReferenceOutputLimiter* limiter, const float* inL, const float* inR, float* outL, float* outR,
                          int numSamples);
int referenceOutputLimiterGetLatency(const ReferenceOutputLimiter* limiter);
