// The processor's factory preset (the one host program) and the record that captures all parameters.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <map>
#include <vector>

class PersistenceManager;

struct PresetRecord
{
    /** The parameters a record holds, in the record's order. */
    static const std::array<const char*, 22>& parameterOrder();

    juce::String name;
    juce::String date;
    std::array<float, 22> values {}; // normalised 0..1, in parameterOrder()
};

/** A record of the live parameter values, dated now. */
PresetRecord presetFromCurrentState (juce::AudioProcessorValueTreeState& state, const juce::String& name);

/** Sets the parameters whose normalised values differ from the record's, `ambience` last. */
void applyPresetRecord (juce::AudioProcessorValueTreeState& state, const PresetRecord& record);

class PresetManager
{
public:
    PresetManager (juce::AudioProcessorValueTreeState& state, PersistenceManager* store);

    const juce::String factoryBankName { "Factory Presets" };

    const std::vector<PresetRecord>& getFactoryBank() const { return banks.at (factoryBankName); }
    int getCurrentProgram() const noexcept { return currentProgram; }

    /** Selects and applies a factory preset; an index outside the bank changes nothing. */
    void setCurrentProgram (int index);
    juce::String getProgramName (int index) const;

private:
    juce::AudioProcessorValueTreeState* parameters = nullptr;
    PersistenceManager* store = nullptr;
    std::map<juce::String, std::vector<PresetRecord>> banks;
    int currentProgram = 0;
};
