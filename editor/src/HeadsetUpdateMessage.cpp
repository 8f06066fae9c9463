/*
 * Shows a small strip with the catalogue's notification and a button that dismisses it.
 * showNotification fills and sizes the strip before making it visible. installDismissal connects
 * the button to a store, and dismiss records the choice there and hides the strip.
 */
#include "tavrel/editor/HeadsetUpdateMessage.h"

#include "tavrel/store/PersistenceManager.h"
#include "tavrel/widgets/Fonts.h"

HeadsetUpdateMessage::HeadsetUpdateMessage() : dismissButton (6, juce::Colours::black.withAlpha (0.4f))
{
    setBounds (stripX, stripY, 160, 60);

    dismissButton.setTopLeftPosition (144, 10);
    addAndMakeVisible (dismissButton);

    text.setBounds (10, 8, 124, 44);
    text.setReadOnly (true);
    text.setMultiLine (true, true);
    text.setCaretVisible (false);
    text.setScrollbarsShown (false);
    text.setIndents (0, 0);
    for (auto id : { juce::TextEditor::backgroundColourId, juce::TextEditor::highlightColourId,
                     juce::TextEditor::outlineColourId, juce::TextEditor::focusedOutlineColourId,
                     juce::TextEditor::shadowColourId })
        text.setColour (id, juce::Colours::transparentBlack);
    text.setColour (juce::TextEditor::textColourId, juce::Colours::black);
    text.setColour (juce::TextEditor::highlightedTextColourId, juce::Colours::black);
    text.setFont (tavrel::widgets::arialFont (10.0f));
    addAndMakeVisible (text);
}

HeadsetUpdateMessage::~HeadsetUpdateMessage()
{
    dismissButton.onClick = nullptr;
}

void HeadsetUpdateMessage::paint (juce::Graphics& g)
{
    g.setColour (juce::Colour (stripColour));
    g.fillRoundedRectangle (0.0f, 0.0f, 160.0f, (float) getHeight(), 2.0f);
}

// An empty text or a cleared flag leaves the strip as it is; this method never hides it.
void HeadsetUpdateMessage::showNotification (const HeadphoneCatalogue& catalogue)
{
    if (catalogue.notification.isEmpty() || ! catalogue.shownotification)
        return;

    // The catalogue's text format cannot carry commas, so its texts mark them.
    text.setText (catalogue.notification.replace ("<comma/>", ","), true);
    // The height is read once the text is set at a width of 124. A text 30 high gives an editor of
    // 34 and a strip of 46, with 8 free above and 4 below.
    const int h = text.getTextHeight();
    text.setSize (124, h + 4);
    setSize (160, h + 16);
    setVisible (true);
}

void HeadsetUpdateMessage::installDismissal (PersistenceManager& store)
{
    // The callback keeps a reference to the store, so the store must live as long as the button
    // can be clicked.
    dismissButton.onClick = [this, &store] { dismiss (store); };
}

void HeadsetUpdateMessage::dismiss (PersistenceManager& store)
{
    store.setHeadphonesMessageDismissed (true); // saves the store
    setVisible (false);
}
