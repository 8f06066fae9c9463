// The plug-in's window.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

class QuivaraAudioProcessor;

class PoldraAudioProcessorEditor : public juce::AudioProcessorEditor
{
public:
    explicit PoldraAudioProcessorEditor (QuivaraAudioProcessor& processor);
    ~PoldraAudioProcessorEditor() override;

    void paint (juce::Graphics&) override;

    /** Height of the studio picture area and the window's total height for the current display. */
    static int studioAreaHeight();

private:
    QuivaraAudioProcessor* processor = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PoldraAudioProcessorEditor)
};
