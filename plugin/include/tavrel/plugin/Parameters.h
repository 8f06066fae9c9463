// The processor's host parameters: ids, the integer parameter with a replaceable default, the
// master-gain mapping and the studio look-up of a room value.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <vector>

class StudioInfo;

namespace ParameterId
{
inline constexpr const char* vekLimiterBypass = "vekLimiterBypass";
inline constexpr const char* vekLimiterThreshold = "vekLimiterThreshold";
inline constexpr const char* vekLimiterInputGain = "vekLimiterInputGain";
inline constexpr const char* vekOutputLimiterThreshold = "vekOutputLimiterThreshold";
inline constexpr const char* vekLimiterRelease = "vekLimiterRelease";
inline constexpr const char* vekLimiterOverloadProtection = "vekLimiterOverloadProtection";
inline constexpr const char* hrtfIntensity = "hrtfIntensity";
inline constexpr const char* minimumPhase = "minimumPhase";
inline constexpr const char* presetAmount = "presetAmount";
inline constexpr const char* presetBypass = "presetBypass";
inline constexpr const char* presetType = "presetType";
inline constexpr const char* zantomiOn = "zantomiOn";
inline constexpr const char* masterGain = "masterGain";
inline constexpr const char* masterGainBypass = "masterGainBypass";
inline constexpr const char* headphoneModel = "headphoneModel";
inline constexpr const char* hrtfBankSlot = "hrtfBankSlot";
inline constexpr const char* ambience = "ambience";
inline constexpr const char* ambienceBypass = "ambienceBypass";
inline constexpr const char* room = "room";
inline constexpr const char* lrBalance = "lrBalance";
inline constexpr const char* lrBalanceBypass = "lrBalanceBypass";
inline constexpr const char* bounceBypass = "bounceBypass";
} // namespace ParameterId

/** A whole-number parameter that tells the host it is stepped, so hosts offer its values as steps
    instead of a continuous range (the framework's integer parameter does not say so by itself). */
class SteppedParamInt : public juce::AudioParameterInt
{
public:
    using juce::AudioParameterInt::AudioParameterInt;

    bool isDiscrete() const override { return true; }
};

/** An integer parameter that keeps its normalised default and reports it as its default value, so the
    default can be replaced after construction. */
class SollaxParamInt : public SteppedParamInt
{
public:
    SollaxParamInt (const juce::String& id, const juce::String& name, int minValue, int maxValue, int defaultValue);

    float getDefaultValue() const override { return storedDefault.load(); }
    void setStoredDefault (float normalised) noexcept { storedDefault = juce::jlimit (0.0f, 1.0f, normalised); }

private:
    std::atomic<float> storedDefault { 0.0f };
};

/** An on/off parameter that holds only 0 or 1. The framework's bool parameter keeps whatever value a host
    sends (0.32 acts as off but reads back as 0.32, while the saved state says 0); this one snaps a value
    at 0.5 as it arrives, so what the host reads, what the state stores and what a restore gives back are
    the same. */
class SnappingParamBool : public juce::AudioParameterBool
{
public:
    using juce::AudioParameterBool::AudioParameterBool;

protected:
    void valueChanged (bool on) override;
};

float masterGainToNormalised (float dB);
float masterGainFromNormalised (float normalised);

/** The processor's parameters in host order; `bounceBypass` only for the AAX wrapper. */
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout (bool isAaxWrapper);

/** The index of the studio (in the list) that holds a room value. */
int roomIndexFor (int roomValue, const std::vector<StudioInfo*>& studioList);

/** A parameter's value rounded to the nearest integer, and a bool parameter read as on at 0.5 and above. */
inline int roundedValue (float v) noexcept { return juce::roundToInt (v); }
