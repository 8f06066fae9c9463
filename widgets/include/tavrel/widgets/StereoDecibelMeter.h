// The narrow level meter beside the studio menu: two bars for the left and right output on a fixed,
// non-linear decibel scale (+3 dB down to -INF), the master-gain fader over them, RMS/LU buttons for the
// dark bars, the limiter lamps, and edge notifications for the limiter and for an offline bounce that
// passes audio untouched.
#pragma once

#include "tavrel/widgets/ButtonLookAndFeels.h"
#include "tavrel/widgets/Sliders.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

class StereoDecibelMeter : public juce::Component, public juce::Timer
{
public:
    /** What the meter reads, 20 times a second on the message thread. Every reading is a single load of a
        value the audio thread publishes: nothing here may lock, wait or call into the audio processing. */
    class Source
    {
    public:
        virtual ~Source() = default;

        /** Linear magnitudes of the last block (0 or below: silence). */
        virtual float getPeakLeft() const = 0;
        virtual float getRmsLeft() const = 0;
        virtual float getPeakRight() const = 0;
        virtual float getRmsRight() const = 0;

        /** Momentary loudness in LUFS (minus infinity in silence). */
        virtual float getMomentaryLoudness() const = 0;

        /** Whether the first limiter stage exists, and its gain reduction in dB (0 or below). */
        virtual bool hasFirstLimiterStage() const = 0;
        virtual float getLimiterGainReduction() const = 0;

        /** True while an offline bounce passes audio untouched (the AAX plug-in's bounce bypass). */
        virtual bool isOfflineBounceBypassActive() const = 0;
    };

    explicit StereoDecibelMeter (int meterHeight);
    ~StereoDecibelMeter() override;

    /** Reads the source: bar tops, limiter edge, bounce edge; repaints. Does nothing without a source. */
    void timerCallback() override;

    void paint (juce::Graphics& g) override;

    /** The row, from the top of the bar area, of a level in dB. */
    float scaleRow (float dB) const noexcept;

    /** 20 log10 of a linear magnitude, at least -100; -100 for silence. */
    static float toDecibels (float magnitude) noexcept;

    static constexpr int timerPeriodMs = 50;
    static constexpr float barAreaTop = 38.0f;
    static constexpr juce::uint32 barColour = 0xff006fff;
    static constexpr juce::uint32 backgroundColour = 0xff282828;
    static constexpr juce::uint32 lampColour = 0xffffcd19;

    const juce::StringArray scaleLabels { "+3", "+1.5", "0", "-1.5", "-3", "-4.5", "-6", "-9", "-18", "-INF" };
    const float meterHeight;
    const float spacing;
    const float y0, y6, y9, y18;
    // Bar tops in rows from the top of the bar area; no bar shows before the first reading.
    float yRmsLeft, yPeakLeft, yRmsRight, yPeakRight, yLoudness;
    bool limiterEngaged = false;
    bool offlineBypassActive = false;
    /** Set by the owner before it starts the timer; not owned. */
    const Source* source = nullptr;
    MeterButtonLookAndFeel buttonLookAndFeel;
    juce::TextButton rmsButton { "RMS" };
    juce::TextButton loudnessButton { "LU" };
    VerticalGainSlider gainSlider;
    bool loudnessMode = false;
    /** The limiter's bypass switch, kept here by the studio menu: a bypassed limiter lights no lamps. */
    bool limiterBypassed = false;
    std::function<void (bool)> onOfflineBypassChanged;
    std::function<void (bool)> onLimiterEngagedChanged;

private:
    void showMode (bool loudness);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StereoDecibelMeter)
};
