// A bare processor holding a parameter tree of a test's choosing, to bind the window's controls to.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace editortest
{
// AudioProcessor is abstract, so its pure virtual functions get the smallest bodies that agree
// with each other: hasEditor is false and createEditor returns null. processBlock leaves its
// buffer as it is.
class ParameterTreeHost : public juce::AudioProcessor
{
public:
    // The tree registers the layout's parameters with this processor, so listeners on the
    // processor hear them too. The null argument means there is no undo manager, and the layout is
    // moved because it owns its parameters.
    explicit ParameterTreeHost (juce::AudioProcessorValueTreeState::ParameterLayout layout)
        : state (*this, nullptr, "Quivara", std::move (layout))
    {
    }

    const juce::String getName() const override { return "host"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}

    juce::AudioProcessorValueTreeState state;
};
} // namespace editortest
