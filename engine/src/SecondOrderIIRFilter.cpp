/*
 * Runs a biquad defined by its 48 kHz coefficients at other sample rates too. The constructor
 * turns the coefficients into rate-independent quantities, prepare() rebuilds coefficients from
 * them and sizes the per-channel state, and process() filters in place. Until prepare() has run
 * there are no channels, so process() leaves the buffer as it is.
 */
#include "tavrel/engine/SecondOrderIIRFilter.h"

#include <cmath>

SecondOrderIIRFilter::SecondOrderIIRFilter (double nb0, double nb1, double nb2, double na1, double na2)
    : b0_48 (nb0), b1_48 (nb1), b2_48 (nb2), a1_48 (na1), a2_48 (na2),
      b0 (nb0), b1 (nb1), b2 (nb2), a1 (na1), a2 (na2)
{
    // kp and km are the denominator at z = 1 and z = -1. Their ratio is the squared tangent that
    // prepare() calls kk, so these lines invert its formulas.
    const double kp = 1.0 + a1_48 + a2_48;
    const double km = 1.0 - a1_48 + a2_48;
    const double m = std::sqrt (kp / km);
    q = m / ((2.0 - 2.0 * a2_48) / km);
    warpedAngle = std::atan (m);
    gainLow = (b0_48 + b1_48 + b2_48) / kp;
    gainHigh = (b0_48 - b1_48 + b2_48) / km;
    gainBand = (b0_48 - b2_48) / (1.0 - a2_48);
}

void SecondOrderIIRFilter::prepare (double sampleRate, int channels)
{
    numChannels = juce::jmax (0, channels);
    z1.assign ((size_t) numChannels, 0.0);
    z2.assign ((size_t) numChannels, 0.0);

    if (sampleRate == 48000.0 || sampleRate <= 0.0)
    {
        b0 = b0_48; b1 = b1_48; b2 = b2_48; a1 = a1_48; a2 = a2_48;
        return;
    }

    // The angle scales inversely with the rate: at 96000 Hz it is half the 48 kHz one.
    const double k = std::tan (warpedAngle * 48000.0 / sampleRate);
    const double kk = k * k;
    const double f = 1.0 / (1.0 + k / q + kk);
    b0 = (gainHigh + gainBand * k / q + gainLow * kk) * f;
    b1 = 2.0 * (gainLow * kk - gainHigh) * f;
    b2 = (gainHigh - gainBand * k / q + gainLow * kk) * f;
    a1 = 2.0 * (kk - 1.0) * f;
    a2 = (1.0 - k / q + kk) * f;
}

void SecondOrderIIRFilter::reset() noexcept
{
    std::fill (z1.begin(), z1.end(), 0.0);
    std::fill (z2.begin(), z2.end(), 0.0);
}

void SecondOrderIIRFilter::process (juce::AudioBuffer<float>& buffer, int numSamples) noexcept
{
    const int n = numSamples < 0 ? buffer.getNumSamples() : juce::jmin (numSamples, buffer.getNumSamples());
    const int channels = juce::jmin (buffer.getNumChannels(), numChannels);

    for (int ch = 0; ch < channels; ++ch)
    {
        auto* data = buffer.getWritePointer (ch);
        double s1 = z1[(size_t) ch], s2 = z2[(size_t) ch];

        for (int i = 0; i < n; ++i)
        {
            // Direct form II: s1 and s2 hold earlier values of w, not earlier outputs, so zeroing
            // a tiny y leaves the recursion untouched.
            const double w = (double) data[i] - a1 * s1 - a2 * s2;
            double y = b0 * w + b1 * s1 + b2 * s2;
            if (std::abs (y) <= 1.0e-8)
                y = 0.0;
            s2 = s1;
            s1 = w;
            data[i] = (float) y;
        }

        z1[(size_t) ch] = s1;
        z2[(size_t) ch] = s2;
    }
}
