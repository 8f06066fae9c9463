// A biquad given by its coefficients at 48 kHz and re-derived for any other sample rate from the
// analogue prototype those coefficients imply (the loudness meter's K-weighting stages).
#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <vector>

class SecondOrderIIRFilter
{
public:
    /** Coefficients at 48 kHz; a0 = 1. */
    SecondOrderIIRFilter (double b0, double b1, double b2, double a1, double a2);
    virtual ~SecondOrderIIRFilter() = default;

    /** Derives the working coefficients for the rate (48 kHz keeps the given ones exactly) and clears
        the state of every channel. Allocates: call off the audio thread. */
    virtual void prepare (double sampleRate, int numChannels);

    /** Filters the first numSamples of each prepared channel in place; outputs of magnitude 1e-8 or
        less become 0. numSamples < 0 means the whole buffer. */
    void process (juce::AudioBuffer<float>& buffer, int numSamples = -1) noexcept;

    void reset() noexcept;

    /** The working coefficients b0, b1, b2, a1, a2. */
    std::array<double, 5> getCoefficients() const noexcept { return { b0, b1, b2, a1, a2 }; }

private:
    const double b0_48, b1_48, b2_48, a1_48, a2_48;
    double b0, b1, b2, a1, a2;

    // Analogue prototype implied by the 48 kHz coefficients.
    double q = 0.0, gainLow = 0.0, gainBand = 0.0, gainHigh = 0.0, warpedAngle = 0.0;

    int numChannels = 0;
    std::vector<double> z1, z2;
};
