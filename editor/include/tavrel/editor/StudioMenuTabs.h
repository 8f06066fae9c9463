// The four tabs of the studio menu, each 320 x 268: Main Controls (speaker, ambience, HRTF intensity),
// Headphones (preset type and amount), Limiter (the two limiter stages, overload protection) and Settings
// (balance, minimum phase, offline-bounce bypass). The tabs hold the controls and their local reactions;
// the editor binds the controls to the parameters.
#pragma once

#include "tavrel/editor/SpeakerInfoPanel.h"
#include "tavrel/widgets/ButtonLookAndFeels.h"
#include "tavrel/widgets/Sliders.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

class StudioMenuMainControlsTab : public juce::Component
{
public:
    /** bypassLookAndFeel (not inverted) draws the ambience bypass switch; it must outlive the tab. */
    StudioMenuMainControlsTab (ProductCollection<StudioInfo>& catalog, BypassButtonLookAndFeel& bypassLookAndFeel);
    ~StudioMenuMainControlsTab() override;

    void paint (juce::Graphics& g) override;

    SpeakerInfoPanel speakerSelector;
    OneWaySlider ambienceSlider { "Ambience", 0.0f, 100.0f, 40.0f, 0, "%", 317.0f, true, 0 };
    juce::TextButton ambienceBypass;
    OneWaySlider hrtfIntensitySlider { "HRTF Intensity", 1.0f, 8.0f, 6.0f, 0, "", 317.0f, false, 7 };

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StudioMenuMainControlsTab)
};

class StudioMenuHeadphonesTab : public juce::Component
{
public:
    explicit StudioMenuHeadphonesTab (BypassButtonLookAndFeel& bypassLookAndFeel);
    ~StudioMenuHeadphonesTab() override;

    /** Without the linear-phase preset library its three tiles wait (disabled, saying so) and only "Min
        Phase" can be chosen; with it every tile describes its preset type. */
    void showPresetTypeDescriptions (bool available);

    void paint (juce::Graphics& g) override;

    SpeakerInfoPanel presetTypeSelector { juce::StringArray { "Min Phase", "Zero Latency", "Linear Phase", "Low Latency",
                                                              "Linear Phase", "Med Latency", "Linear Phase",
                                                              "High Quality" } };
    OneWaySlider presetAmountSlider { "Preset Amount", 0.0f, 100.0f, 50.0f, 0, "%", 317.0f, true, 0 };
    juce::TextButton presetBypass;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StudioMenuHeadphonesTab)
};

class StudioMenuLimiterTab : public juce::Component
{
public:
    /** onLookAndFeel (inverted) draws the overload switch and must outlive the tab. processorListener, when
        given, hears of overload protection that Reset leaves unchanged (a change reaches it through the
        switch's parameter binding). */
    StudioMenuLimiterTab (BypassButtonLookAndFeel& onLookAndFeel,
                          juce::AudioProcessorValueTreeState::Listener* processorListener);
    ~StudioMenuLimiterTab() override;

    /** The Reset button: the four limiter values back to their defaults, overload protection on. */
    void reset();

    /** While the limiter is bypassed its sliders are greyed out and its switch and Reset disabled. */
    void setBypassed (bool bypassed);
    bool isBypassed() const noexcept { return bypassed; }

    void paint (juce::Graphics& g) override;

    static constexpr const char* overloadParameterId = "vekLimiterOverloadProtection";
    static constexpr const char* releaseLockedTooltip = "Disable Overload Protection to change release time.";

    juce::Label titleLabel { {}, "Peak Limiter" };
    SquareButtonLookAndFeel squareLookAndFeel;
    juce::TextButton resetButton { "Reset" };
    OneWaySlider thresholdSlider { "Threshold", -100.0f, 0.0f, -2.3f, 1, "dB", 150.0f, false };
    OneWaySlider inputGainSlider { "Input Gain", -100.0f, 0.0f, 0.0f, 1, "dB", 150.0f };
    OneWaySlider outputCeilingSlider { "Output Ceiling", -100.0f, 0.0f, -0.2f, 1, "dB", 150.0f };
    OneWaySlider releaseSlider { "Release", 0.0f, 1000.0f, 50.0f, 1, "ms", 150.0f };
    juce::Label overloadLabel { {}, "Limiter Overload Protection" };
    juce::TextButton overloadSwitch;
    bool engaged = false; // set by the studio menu from the level meter
    juce::AudioProcessorValueTreeState::Listener* processorListener = nullptr;

private:
    void updateRelease();

    bool bypassed = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StudioMenuLimiterTab)
};

class StudioMenuSettingsTab : public juce::Component
{
public:
    /** The offline-bounce switch exists only with withBounceSwitch (the AAX plug-in has that parameter). */
    StudioMenuSettingsTab (BypassButtonLookAndFeel& bypassLookAndFeel, BypassButtonLookAndFeel& onLookAndFeel,
                           bool withBounceSwitch);
    ~StudioMenuSettingsTab() override;

    void paint (juce::Graphics& g) override;

    TwoWaySlider balanceSlider { "Balance", -1.0f, 1.0f, 0.0f, 2, "", 317.0f, true };
    juce::TextButton balanceBypass;
    juce::Label minimumPhaseLabel { {}, "Minimum phase response" };
    juce::TextButton minimumPhaseSwitch;
    std::unique_ptr<juce::Label> bounceLabel;
    std::unique_ptr<juce::TextButton> bounceSwitch;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StudioMenuSettingsTab)
};
