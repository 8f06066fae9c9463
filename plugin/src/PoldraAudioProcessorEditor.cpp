#include "tavrel/plugin/PoldraAudioProcessorEditor.h"

#include "tavrel/plugin/QuivaraAudioProcessor.h"

PoldraAudioProcessorEditor::PoldraAudioProcessorEditor (QuivaraAudioProcessor& p)
    : juce::AudioProcessorEditor (p), processor (&p)
{
    setSize (1000, studioAreaHeight() + 320);
}

PoldraAudioProcessorEditor::~PoldraAudioProcessorEditor() = default;

int PoldraAudioProcessorEditor::studioAreaHeight()
{
    // The studio picture is 480 pixels high; on displays under 960 logical pixels it gives way to the
    // controls, but keeps at least 160.
    if (auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
    {
        const int usable = display->userArea.getHeight();
        if (usable < 960)
            return juce::jmax (160, usable - 480);
    }
    return 480;
}

void PoldraAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff0d0d0d));
    g.setColour (juce::Colours::white);
    g.setFont (juce::Font ("Arial", 20.0f, juce::Font::bold));
    g.drawText (QuivaraAudioProcessor::getPluginName(), getLocalBounds().removeFromTop (60), juce::Justification::centred);
}
