// The yellow notice strip under the headphone menu that shows the headphone catalogue's notification until
// the user dismisses it; the dismissal is kept in the store until a new catalogue arrives.
#pragma once

#include "tavrel/service/HeadphoneCatalogue.h"
#include "tavrel/widgets/SmallButtons.h"

#include <juce_gui_basics/juce_gui_basics.h>

class PersistenceManager;

class HeadsetUpdateMessage : public juce::Component
{
public:
    HeadsetUpdateMessage();
    ~HeadsetUpdateMessage() override;

    void paint (juce::Graphics&) override;

    /** Shows the catalogue's notification, sized to its text, when it has one and asks for it to be shown;
        otherwise leaves the strip as it is. */
    void showNotification (const HeadphoneCatalogue& catalogue);

    /** Makes the cross dismiss the strip: the store remembers it ("headphonesMessageDismissed", saved)
        and the strip hides. The store must outlive the strip (the processor owns it). */
    void installDismissal (PersistenceManager& store);

    /** What the cross does once installed. */
    void dismiss (PersistenceManager& store);

    DismissButton dismissButton;
    juce::TextEditor text;

    static constexpr juce::uint32 stripColour = 0xffffcd19;
    static constexpr int stripX = 97, stripY = 46;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HeadsetUpdateMessage)
};
