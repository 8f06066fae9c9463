// The level meter at the studio menu's height with known levels, in RMS and in loudness mode, the limiter
// lamps lit and dark.
#include "../Scenes.h"

#include "tavrel/widgets/StereoDecibelMeter.h"

#include <cmath>

namespace
{
// Hands the meter whatever the fields hold. Peaks and RMS are linear magnitudes, so their default
// of 0 is silence, while for loudness silence is -INFINITY.
struct FixedLevels : StereoDecibelMeter::Source
{
    float peakLeft = 0, rmsLeft = 0, peakRight = 0, rmsRight = 0, loudness = -INFINITY, reduction = 0;
    float getPeakLeft() const override { return peakLeft; }
    float getRmsLeft() const override { return rmsLeft; }
    float getPeakRight() const override { return peakRight; }
    float getRmsRight() const override { return rmsRight; }
    float getMomentaryLoudness() const override { return loudness; }
    bool hasFirstLimiterStage() const override { return true; }
    float getLimiterGainReduction() const override { return reduction; }
    bool isOfflineBounceBypassActive() const override { return false; }
};

// Converts decibels to a linear magnitude: 0 dB gives 1, -6 dB about 0.5, -18 dB about 0.126, and
// -200 dB 1e-10, which is tiny but not zero.
float magnitude (float dB) { return std::pow (10.0f, dB / 20.0f); }

/** A meter that has read one tick of fixed levels. */
class Specimen : public juce::Component
{
public:
    // Peaks and RMS come in decibels and are converted here. Loudness and reduction are passed on
    // as they are, and gain is the fader's normalised position.
    Specimen (float peakL, float rmsL, float peakR, float rmsR, float loudness, bool loudnessMode, float reduction,
              float gain)
    {
        levels.peakLeft = magnitude (peakL);
        levels.rmsLeft = magnitude (rmsL);
        levels.peakRight = magnitude (peakR);
        levels.rmsRight = magnitude (rmsR);
        levels.loudness = loudness;
        levels.reduction = reduction;
        meter.source = &levels;
        // The handler is called directly, so the meter must have assigned it in its constructor;
        // calling an empty std::function throws.
        if (loudnessMode)
            meter.loudnessButton.onClick(); // what a click on "LU" does
        meter.gainSlider.setNormalisedValue (gain, false);
        // Comes after the levels, mode and fader are set, so that this single tick works with all
        // of them.
        meter.timerCallback();
        addAndMakeVisible (meter);
        setSize (meter.getWidth(), meter.getHeight());
    }

    // Declared before the meter, which holds a pointer to it, so it is destroyed after the meter.
    FixedLevels levels;
    StereoDecibelMeter meter { 218 };
};

snapshot::Add add { "widgets/meter", "level meter, height 218: peaks 0/-9 dB and RMS -6/-18 dB, then LU at -12, limiting with +2 dB peaks, silence with the fader at -INF", [] {
    auto sheet = std::make_unique<snapshot::Sheet> (420, 330);
    sheet->place (std::make_unique<Specimen> (0.0f, -6.0f, -9.0f, -18.0f, -12.0f, false, 0.0f, 7.0f / 9.0f), 20, 30,
                  "RMS");
    sheet->place (std::make_unique<Specimen> (0.0f, -6.0f, -9.0f, -18.0f, -12.0f, true, 0.0f, 7.0f / 9.0f), 120, 30,
                  "LU -12");
    sheet->place (std::make_unique<Specimen> (2.0f, -1.5f, 1.0f, -3.0f, -4.0f, false, -3.0f, 0.9f), 220, 30,
                  "limiting");
    sheet->place (std::make_unique<Specimen> (-200.0f, -200.0f, -200.0f, -200.0f, -INFINITY, true, 0.0f, 0.0f), 320, 30,
                  "silence");
    return sheet;
} };
} // namespace
