// Shared tools of the limiter tests: test signals, two independent true-peak meters and helpers that
// run the limiter stages with the engine's settings.
#pragma once

#include "tavrel/limiter/Limiter.h"

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace limitertest
{

using Signal = std::vector<float>;

struct Stereo
{
    Signal l, r;
    int size() const { return static_cast<int>(l.size()); }
};

// ---- signals ---------------------------------------------------------------------------------------

Stereo sine(double rate, double seconds, double frequency, double amplitude, double phaseRadians);
// Pink noise (-3 dB/octave), low-passed well below Nyquist (at min(20 kHz, 0.42 fs)), scaled to `peak`.
Stereo bandLimitedPinkNoise(double rate, double seconds, double peak, unsigned seed);
Stereo whiteNoise(double rate, double seconds, double peak, unsigned seed);
// Pink noise bursts with a sharp exponential decay, 50 ms apart, scaled to `peak`.
Stereo decayingBursts(double rate, double seconds, double peak, unsigned seed);
// Single-sample clicks of alternating sign every 10 ms, over a quiet sine.
Stereo clicks(double rate, double seconds, double peak);

// ---- meters ----------------------------------------------------------------------------------------

// True peak of one channel by 16x oversampling with a Kaiser-windowed sinc (128 taps per phase).
double truePeak16x(const Signal& x);
// True peak as libebur128 measures it (its own oversampling filter).
double truePeakEbur128(const Stereo& s, double rate);
double samplePeak(const Signal& x);
inline double toDb(double g)
{
    return 20.0 * std::log10(g);
}

// ---- stages ----------------------------------------------------------------------------------------

struct LimiterDeleter
{
    void operator()(LookAheadLimiter* p) const { limiterDestroy(p); }
    void operator()(OutputLimiter* p) const { outputLimiterDestroy(p); }
};
using Stage1 = std::unique_ptr<LookAheadLimiter, LimiterDeleter>;
using Stage2 = std::unique_ptr<OutputLimiter, LimiterDeleter>;

struct EngineSettings
{
    double threshold = -2.3;
    double ceiling = -0.2;
    double release = 50.0;
    int oversampling = 1;
};

// Created, prepared and reset, then given every setting in the engine's order (as the processor's
// reset does); `settle` resets once more so the algorithm crossfade starts at its end.
Stage1 makeStage1(double rate, const EngineSettings& s = {}, bool settle = true);
Stage2 makeStage2(double rate, const EngineSettings& s = {});

void process(LookAheadLimiter* l, Stereo& s, int blockSize = 512);
void process(OutputLimiter* l, Stereo& s, int blockSize = 512);

inline const double supportedRates[] = { 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0 };

} // namespace limitertest
