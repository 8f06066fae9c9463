/*
 * Supplies the test signals, peak meters and limiter set-up that the limiter tests share. Noise
 * signals come from a seeded generator, pass through a pink filter and a low-pass, and are scaled
 * to an exact peak at the end, because filtering changes the level. The true peak can be measured
 * by a local 16 times interpolator or by libebur128, two independent routes to the same quantity.
 * The factory functions return limiters with explicitly set parameters, and the process helpers
 * feed a whole signal through one in blocks, overwriting it.
 */
#include "LimiterTestSupport.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <random>

namespace limitertest
{
namespace
{
constexpr double pi = 3.14159265358979323846;

// Windowed-sinc low-pass FIR, zero phase (odd length), applied to one channel.
std::vector<double> lowPassKernel(double cutoffOverRate, int halfLength)
{
    std::vector<double> h(static_cast<std::size_t>(2 * halfLength + 1));
    for (int i = -halfLength; i <= halfLength; ++i)
    {
        // cutoffOverRate is a fraction of the sample rate, so 0.5 is half the rate. At i = 0 the
        // sinc is 0/0 and takes its limit, 1.
        const double x = 2.0 * cutoffOverRate * i;
        const double sinc = i == 0 ? 1.0 : std::sin(pi * x) / (pi * x);
        // Blackman window: 1 at the centre and 0.42 - 0.5 + 0.08 = 0 at both ends, so the kernel
        // fades out without a step.
        const double w = 0.42 + 0.5 * std::cos(pi * i / halfLength) + 0.08 * std::cos(2.0 * pi * i / halfLength);
        // The factor 2 * cutoffOverRate brings the sum of the taps close to 1, so the pass band
        // keeps its level without a separate normalisation.
        h[static_cast<std::size_t>(i + halfLength)] = 2.0 * cutoffOverRate * sinc * w;
    }
    return h;
}

// Centres the odd-length kernel on each sample, so the output has the input's length and no delay.
// Samples beyond either end count as zero, which makes the first and last half-kernel of output
// fade.
std::vector<double> convolveSame(const std::vector<double>& x, const std::vector<double>& h)
{
    const int n = static_cast<int>(x.size());
    const int half = static_cast<int>(h.size()) / 2;
    std::vector<double> y(x.size(), 0.0);
    for (int i = 0; i < n; ++i)
    {
        double acc = 0.0;
        for (int k = -half; k <= half; ++k)
        {
            const int j = i - k;
            if (j >= 0 && j < n)
                acc += h[static_cast<std::size_t>(k + half)] * x[static_cast<std::size_t>(j)];
        }
        y[static_cast<std::size_t>(i)] = acc;
    }
    return y;
}

// Divides by the largest magnitude found, so the input needs at least one non-zero sample.
Signal scaleToPeak(const std::vector<double>& x, double peak)
{
    double m = 0.0;
    for (double v : x)
        m = std::max(m, std::abs(v));
    Signal out(x.size());
    for (std::size_t i = 0; i < x.size(); ++i)
        out[i] = static_cast<float>(x[i] * peak / m);
    return out;
}

// Takes the generator by reference, so a second call carries on its sequence and yields a
// different channel from the same seed.
std::vector<double> pinkChannel(double rate, int n, std::mt19937& rng)
{
    // Paul Kellet's refined pink filter on white noise.
    std::normal_distribution<double> gauss(0.0, 1.0);
    std::vector<double> y(static_cast<std::size_t>(n));
    double b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0, b6 = 0;
    for (int i = 0; i < n; ++i)
    {
        const double w = gauss(rng);
        // Each state is a one-pole filter with its own corner frequency; their sum approximates a
        // fall of 3 dB per octave.
        b0 = 0.99886 * b0 + w * 0.0555179;
        b1 = 0.99332 * b1 + w * 0.0750759;
        b2 = 0.96900 * b2 + w * 0.1538520;
        b3 = 0.86650 * b3 + w * 0.3104856;
        b4 = 0.55000 * b4 + w * 0.5329522;
        b5 = -0.7616 * b5 - w * 0.0168980;
        y[static_cast<std::size_t>(i)] = b0 + b1 + b2 + b3 + b4 + b5 + b6 + w * 0.5362;
        // Set after the sum, so b6 adds the previous sample's noise. Moving it above the sum would
        // change the spectrum.
        b6 = w * 0.115926;
    }
    // The 0.42 limit keeps the cutoff below half the rate at low rates: 18522 Hz at 44100 Hz, but
    // the full 20000 Hz from 48000 Hz up.
    const double cutoff = std::min(20000.0, 0.42 * rate) / rate;
    return convolveSame(y, lowPassKernel(cutoff, 48));
}
} // namespace

Stereo sine(double rate, double seconds, double frequency, double amplitude, double phaseRadians)
{
    const int n = static_cast<int>(seconds * rate);
    Stereo s;
    s.l.resize(static_cast<std::size_t>(n));
    s.r.resize(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
    {
        const double v = amplitude * std::sin(2.0 * pi * frequency * i / rate + phaseRadians);
        s.l[static_cast<std::size_t>(i)] = static_cast<float>(v);
        s.r[static_cast<std::size_t>(i)] = static_cast<float>(v);
    }
    return s;
}

Stereo bandLimitedPinkNoise(double rate, double seconds, double peak, unsigned seed)
{
    std::mt19937 rng(seed);
    const int n = static_cast<int>(seconds * rate);
    Stereo s;
    s.l = scaleToPeak(pinkChannel(rate, n, rng), peak);
    s.r = scaleToPeak(pinkChannel(rate, n, rng), peak);
    return s;
}

// Here peak is a bound, not a level that is reached exactly: samples are drawn from -peak to peak
// and are not rescaled. The left channel is filled completely before the right.
Stereo whiteNoise(double rate, double seconds, double peak, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    const int n = static_cast<int>(seconds * rate);
    Stereo s;
    for (auto* ch : { &s.l, &s.r })
    {
        ch->resize(static_cast<std::size_t>(n));
        for (auto& v : *ch)
            v = static_cast<float>(peak * u(rng));
    }
    return s;
}

Stereo decayingBursts(double rate, double seconds, double peak, unsigned seed)
{
    // Pink-spectrum noise under a sharp exponential decay, like struck percussion.
    std::mt19937 rng(seed);
    const int n = static_cast<int>(seconds * rate);
    const int period = static_cast<int>(0.05 * rate);
    std::vector<double> ch[2];
    for (auto& c : ch)
    {
        c = pinkChannel(rate, n, rng);
        // The envelope restarts at 1 every 50 ms and falls with a time constant of 8 ms, to about
        // 0.002 by the end of each period. It is applied after the low-pass, so the sharp onsets
        // are not smoothed.
        for (int i = 0; i < n; ++i)
            c[static_cast<std::size_t>(i)] *= std::exp(-static_cast<double>(i % period) / rate / 0.008);
    }
    Stereo s;
    s.l = scaleToPeak(ch[0], peak);
    s.r = scaleToPeak(ch[1], peak);
    return s;
}

Stereo clicks(double rate, double seconds, double peak)
{
    Stereo s = sine(rate, seconds, 220.0, 0.05, 0.0);
    const int period = static_cast<int>(0.01 * rate);
    // At 48000 Hz the clicks are 480 samples apart, starting at 240. They replace the sine sample
    // instead of adding to it, so their height is exactly peak; the sign alternates, and the right
    // channel is inverted.
    for (int i = period / 2, k = 0; i < s.size(); i += period, ++k)
    {
        const float v = static_cast<float>(k % 2 == 0 ? peak : -peak);
        s.l[static_cast<std::size_t>(i)] = v;
        s.r[static_cast<std::size_t>(i)] = -v;
    }
    return s;
}

double samplePeak(const Signal& x)
{
    double m = 0.0;
    for (float v : x)
        m = std::max(m, static_cast<double>(std::abs(v)));
    return m;
}

double truePeak16x(const Signal& x)
{
    constexpr int factor = 16;
    constexpr int half = 64; // input samples each side
    const int n = static_cast<int>(x.size());
    // Kaiser window, beta 12: stop-band far below the error we care about.
    const auto bessel0 = [](double v) {
        double sum = 1.0, term = 1.0;
        for (int k = 1; k < 40; ++k)
        {
            term *= (v / (2.0 * k)) * (v / (2.0 * k));
            sum += term;
        }
        return sum;
    };
    constexpr double beta = 12.0;
    std::vector<std::vector<double>> phases(factor, std::vector<double>(2 * half));
    for (int p = 0; p < factor; ++p)
        for (int k = 0; k < 2 * half; ++k)
        {
            // Tap for input sample (i - half + 1 + k) when interpolating at i + p / factor.
            const double t = (k - half + 1) - static_cast<double>(p) / factor;
            const double sinc = t == 0.0 ? 1.0 : std::sin(pi * t) / (pi * t);
            // Dividing by half + 1 keeps the outermost taps inside the window: t runs from about
            // -63.9 to 64, so r stays below 1 in magnitude.
            const double r = t / (half + 1);
            const double w = std::abs(r) >= 1.0 ? 0.0 : bessel0(beta * std::sqrt(1.0 - r * r)) / bessel0(beta);
            phases[static_cast<std::size_t>(p)][static_cast<std::size_t>(k)] = sinc * w;
        }
    // Only where the kernel lies wholly inside the signal: a cut-off end would ring like a real edge.
    double peak = samplePeak(x);
    // The samples themselves are phase 0 and already counted, so p starts at 1. A full kernel
    // needs 128 samples; a shorter signal returns its sample peak.
    for (int i = half - 1; i + half < n; ++i)
        for (int p = 1; p < factor; ++p)
        {
            double acc = 0.0;
            const auto& h = phases[static_cast<std::size_t>(p)];
            const float* s = x.data() + (i - half + 1);
            for (int k = 0; k < 2 * half; ++k)
                acc += h[static_cast<std::size_t>(k)] * s[k];
            peak = std::max(peak, std::abs(acc));
        }
    return peak;
}

double truePeakEbur128(const Stereo& s, double rate)
{
    ebur128_state* st = ebur128_init(2, static_cast<unsigned long>(rate), EBUR128_MODE_TRUE_PEAK);
    std::vector<float> interleaved(static_cast<std::size_t>(2 * s.size()));
    for (int i = 0; i < s.size(); ++i)
    {
        interleaved[static_cast<std::size_t>(2 * i)] = s.l[static_cast<std::size_t>(i)];
        interleaved[static_cast<std::size_t>(2 * i + 1)] = s.r[static_cast<std::size_t>(i)];
    }
    // The count is in frames, one sample per channel, so it is half the length of the interleaved
    // buffer.
    ebur128_add_frames_float(st, interleaved.data(), static_cast<std::size_t>(s.size()));
    double peak = 0.0;
    for (unsigned c = 0; c < 2; ++c)
    {
        double p = 0.0;
        ebur128_true_peak(st, c, &p);
        // libebur128 reports a linear amplitude per channel; the louder channel decides.
        peak = std::max(peak, p);
    }
    ebur128_destroy(&st);
    return peak;
}

// Parameters are addressed by number; threshold, release and oversampling come from the settings
// and the rest are fixed. The final reset lets the stage start from the new values; pass settle as
// false to see what happens right after the changes. The caller owns the result.
Stage1 makeStage1(double rate, const EngineSettings& s, bool settle)
{
    Stage1 l(limiterCreate());
    limiterPrepare(l.get(), rate);
    limiterReset(l.get());
    limiterSetParameter(l.get(), 1, s.threshold);
    limiterSetParameter(l.get(), 4, s.release);
    limiterSetParameter(l.get(), 10, s.oversampling);
    limiterSetParameter(l.get(), 0, 2);
    limiterSetParameter(l.get(), 3, 3);
    limiterSetParameter(l.get(), 6, 0);
    limiterSetParameter(l.get(), 2, 1.5);
    limiterSetParameter(l.get(), 5, 0);
    limiterSetParameter(l.get(), 7, 0);
    limiterSetParameter(l.get(), 9, 0);
    limiterSetParameter(l.get(), 8, 0);
    if (settle)
        limiterReset(l.get());
    return l;
}

Stage2 makeStage2(double rate, const EngineSettings& s)
{
    Stage2 l(outputLimiterCreate());
    outputLimiterPrepare(l.get(), rate);
    outputLimiterReset(l.get());
    outputLimiterSetParameter(l.get(), 2, s.ceiling);
    outputLimiterSetParameter(l.get(), 1, 1);
    outputLimiterSetParameter(l.get(), 0, 0);
    outputLimiterReset(l.get()); // settles the mode crossfade, as a processor reset after prepare does
    return l;
}

// Works in place and needs a positive blockSize, since zero would never advance k. The last block
// may be shorter. The limiter keeps its state between calls, so signals passed one after another
// form a continuous stream.
void process(LookAheadLimiter* l, Stereo& s, int blockSize)
{
    for (int k = 0; k < s.size(); k += blockSize)
    {
        const int n = std::min(blockSize, s.size() - k);
        limiterProcess(l, s.l.data() + k, s.r.data() + k, s.l.data() + k, s.r.data() + k, n);
    }
}

// Same block loop for the output limiter: input and output pointers are the same, so the caller's
// signal is overwritten with the delayed result.
void process(OutputLimiter* l, Stereo& s, int blockSize)
{
    for (int k = 0; k < s.size(); k += blockSize)
    {
        const int n = std::min(blockSize, s.size() - k);
        outputLimiterProcess(l, s.l.data() + k, s.r.data() + k, s.l.data() + k, s.r.data() + k, n);
    }
}

} // namespace limitertest
