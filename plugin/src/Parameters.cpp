/*
 * Defines the plug-in's automatable controls and the conversions they need between plain values
 * and the 0..1 range a host works in. createParameterLayout assembles the whole set, using the two
 * parameter classes here for certain integers and for on/off values. The master gain range calls
 * the two gain functions, which are inverses and have to be edited together. Apart from that,
 * roomIndexFor turns a room value into a position in the studio list.
 */
#include "tavrel/plugin/Parameters.h"

#include "tavrel/editor/KestraneStudios.h"

SollaxParamInt::SollaxParamInt (const juce::String& id, const juce::String& name, int minValue, int maxValue,
                                int defaultValue)
    : SteppedParamInt (juce::ParameterID { id, 1 }, name, minValue, maxValue, defaultValue)
{
    // The cast comes before the division, which would otherwise truncate to 0 for defaults below
    // the maximum. A range of 1..8 with default 6 stores 5/7, about 0.714. maxValue must differ
    // from minValue.
    storedDefault = (float) (defaultValue - minValue) / (float) (maxValue - minValue);
}

void SnappingParamBool::valueChanged (bool on)
{
    // Called by the framework's setValue with the raw value already stored; storing the snapped value
    // calls this again, and then nothing differs. (setValue is public only on the base interface.)
    const float snapped = on ? 1.0f : 0.0f;
    auto& parameter = static_cast<juce::AudioProcessorParameter&> (*this);
    if (parameter.getValue() != snapped)
        parameter.setValue (snapped);
}

// The breakpoints -18, -9 and -6 dB sit at 1/9, 2/9 and 1/3 of the control's travel, so the top third of
// the fader covers -6..+3 dB where mixing decisions are made.
float masterGainToNormalised (float x)
{
    // Neighbouring segments meet at their breakpoints, so the curve has no jump: -9 dB gives 6/27
    // from one formula and 18/81 from the next, both 2/9.
    float v;
    if (x >= -6.0f)       v = (x + 10.5f) / 13.5f;
    else if (x >= -9.0f)  v = (x + 15.0f) / 27.0f;
    else if (x >= -18.0f) v = (x + 27.0f) / 81.0f;
    else                  v = (x + 96.0f) / 702.0f;
    // Gains outside -96..+3 dB land on the ends of the travel: +10 dB would give about 1.52 and
    // becomes 1.
    return juce::jlimit (0.0f, 1.0f, v);
}

float masterGainFromNormalised (float v)
{
    // These are the travel positions of -6, -9 and -18 dB; each segment below solves the matching
    // forward formula for x, so v = 0.5 gives -3.75 dB.
    constexpr float oneThird = 1.0f / 3.0f, twoNinths = 2.0f / 9.0f, oneNinth = 1.0f / 9.0f;
    float x;
    if (v >= oneThird)       x = v * 13.5f - 10.5f;
    else if (v >= twoNinths) x = v * 27.0f - 15.0f;
    else if (v >= oneNinth)  x = v * 81.0f - 27.0f;
    else                     x = v * 702.0f - 96.0f;
    return juce::jlimit (-96.0f, 3.0f, x);
}

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout (bool isAaxWrapper)
{
    using namespace juce;
    auto id = [] (const char* s) { return ParameterID { s, 1 }; };
    auto boolParam = [&] (const char* s, const char* name, bool def) {
        return std::make_unique<SnappingParamBool> (id (s), name, def);
    };
    auto floatParam = [&] (const char* s, const char* name, float lo, float hi, float def) {
        return std::make_unique<AudioParameterFloat> (id (s), name, NormalisableRange<float> (lo, hi), def);
    };

    // The order of the add calls sets the parameters' indices, so inserting or moving one shifts
    // those after it.
    AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add (boolParam (ParameterId::vekLimiterBypass, "Limiter Bypass", false));
    layout.add (floatParam (ParameterId::vekLimiterThreshold, "Limiter Threshold", -100.0f, 0.0f, -2.3f));
    layout.add (floatParam (ParameterId::vekLimiterInputGain, "Limiter Input Gain", -100.0f, 0.0f, 0.0f));
    layout.add (floatParam (ParameterId::vekOutputLimiterThreshold, "Output Limiter Threshold", -100.0f, 0.0f, -0.2f));
    layout.add (floatParam (ParameterId::vekLimiterRelease, "Limiter Release", 0.0f, 1000.0f, 50.0f));
    layout.add (boolParam (ParameterId::vekLimiterOverloadProtection, "Limiter Overload Protection", true));
    layout.add (std::make_unique<SollaxParamInt> (ParameterId::hrtfIntensity, "HRTF Intensity", 1, 8, 6));
    layout.add (boolParam (ParameterId::minimumPhase, "Minimum Phase", false));
    layout.add (floatParam (ParameterId::presetAmount, "Preset Amount", 0.0f, 100.0f, 100.0f));
    layout.add (boolParam (ParameterId::presetBypass, "Preset Bypass", false));
    layout.add (std::make_unique<SteppedParamInt> (id (ParameterId::presetType), "Preset Type", 0, 3, 0));
    layout.add (boolParam (ParameterId::zantomiOn, "Zantomi", true));

    // The lambdas ignore the limits handed to them, so these two must agree with the clamps in the
    // gain functions.
    NormalisableRange<float> gainRange (
        -96.0f, 3.0f,
        [] (float, float, float v) { return masterGainFromNormalised (v); },
        [] (float, float, float x) { return masterGainToNormalised (x); });
    layout.add (std::make_unique<AudioParameterFloat> (id (ParameterId::masterGain), "Master Gain", gainRange, 0.0f));

    layout.add (boolParam (ParameterId::masterGainBypass, "Gain Bypass", false));
    layout.add (std::make_unique<SollaxParamInt> (ParameterId::headphoneModel, "Headphone Model", 0, 127, 11));
    layout.add (std::make_unique<SteppedParamInt> (id (ParameterId::hrtfBankSlot), "User", 0, 127, 0));
    layout.add (floatParam (ParameterId::ambience, "Ambience", 0.0f, 100.0f, 40.0f));
    layout.add (boolParam (ParameterId::ambienceBypass, "Ambience Bypass", false));
    layout.add (std::make_unique<SollaxParamInt> (ParameterId::room, "Studio/Speaker", 0, 127, 0));
    layout.add (floatParam (ParameterId::lrBalance, "LR Balance", -1.0f, 1.0f, 0.0f));
    layout.add (boolParam (ParameterId::lrBalanceBypass, "LR Balance Bypass", false));
    // Other formats lack this parameter, and a lookup of its ID there returns null.
    if (isAaxWrapper)
        layout.add (boolParam (ParameterId::bounceBypass, "Bounce Bypass", true));
    return layout;
}

// Expects firstIndex to rise along the list, since the search from the end stops at the first
// match. With starts 0, 4 and 9, room 6 gives index 1. Entry 0 is never examined: it is the answer
// for low values and for an empty list.
int roomIndexFor (int roomValue, const std::vector<StudioInfo*>& studioList)
{
    for (int n = (int) studioList.size() - 1; n >= 1; --n)
        if (studioList[(size_t) n] != nullptr && roomValue >= studioList[(size_t) n]->firstIndex)
            return n;
    return 0;
}
