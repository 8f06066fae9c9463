/*
 * Layers that dim or cover what lies behind them and show a message, some with buttons. The
 * full-size ones assume a width of 1000, and three of them paint their background through
 * dimWithLogo. DisabledStateLayer and UpdatesInfoLayer empty themselves on becoming visible, so
 * they must be shown first and given their content afterwards. UpdatesInfoLayer also lays out its
 * dialog again when a new message arrives or the available height changes.
 */
#include "tavrel/editor/OverlayLayers.h"

#include "tavrel/widgets/Fonts.h"
#include "tavrel/widgets/SmallButtons.h"

namespace
{
constexpr int logoImageId = 105;
const juce::Rectangle<float> logoArea { 288.0f, 0.0f, 412.0f, 63.0f };
} // namespace

// Fits the logo into logoArea with its proportions kept; an invalid logo leaves just the dim.
void dimWithLogo (juce::Graphics& g, const juce::Component& layer, juce::Colour dim, const juce::Image& logo)
{
    g.setColour (dim);
    g.fillRect (layer.getLocalBounds());
    if (logo.isValid())
    {
        g.setOpacity (1.0f); // an image takes the opacity of the current colour: the dim's would fade the logo
        g.drawImage (logo, logoArea, juce::RectanglePlacement::centred);
    }
}

//==============================================================================
DisabledZantomiLayer::DisabledZantomiLayer()
{
    setSize (455, 23);
    clickHere.setSize (61, 19);
    clickHere.setTopLeftPosition (390, 2);
    clickHere.setLookAndFeel (&lookAndFeel);
    addAndMakeVisible (clickHere);
}

DisabledZantomiLayer::~DisabledZantomiLayer()
{
    // JUCE expects a LookAndFeel to have no users left when it is destroyed, so the button lets go
    // of it first. The other destructors here do the same for their components.
    clickHere.setLookAndFeel (nullptr);
}

// The layer is visible exactly while the value is 0. That holds with or without notify, which only
// decides whether the listeners are told.
void DisabledZantomiLayer::setNormalisedValue (float v, bool notify)
{
    value = v;
    setVisible (value == 0.0f);
    if (notify)
        notifyListeners (value);
}

void DisabledZantomiLayer::paint (juce::Graphics& g)
{
    g.setColour (juce::Colour (0xff5c4301).withAlpha (0.8f));
    // The radius is half the height of 23, which makes the ends fully round.
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 11.5f);
    g.setColour (juce::Colours::white);
    g.setFont (makeArialFont (12.0f));
    g.drawText (message, 37, 6, getWidth(), 11, juce::Justification::left, true);
}

//==============================================================================
DisabledStateLayer::DisabledStateLayer (const tavrel::widgets::AssetLookup& assets, int totalHeight)
    : logo (assets.getImage (logoImageId))
{
    setSize (1000, totalHeight);
    // Sits 50 above the centre: with a height of 700 the top is at 150, where a centred dialog of
    // 300 would start at 200.
    dialog.setBounds (285, (totalHeight - 400) / 2, 430, 300);
    dialog.text.setTopLeftPosition (13, 66);
    dialog.addAndMakeVisible (dialog.text);
    addAndMakeVisible (dialog);
}

DisabledStateLayer::~DisabledStateLayer()
{
    // Goes through whatever children the dialog has at this moment, since its buttons are not
    // known here by name.
    for (auto* child : dialog.getChildren())
        child->setLookAndFeel (nullptr);
}

void DisabledStateLayer::paint (juce::Graphics& g)
{
    dimWithLogo (g, *this, juce::Colour (26, 26, 26).withAlpha (0.8f), logo);
}

// Each showing starts with an empty text and no buttons, so both have to be supplied after the
// layer is made visible.
void DisabledStateLayer::visibilityChanged()
{
    if (! isVisible())
        return;
    dialog.text.setMessage ({}, {}, {});
    // Runs backwards because a removal moves the later children down by one. The buttons are
    // detached, not deleted.
    for (int i = dialog.getNumChildComponents(); --i >= 0;)
        if (dynamic_cast<juce::Button*> (dialog.getChildComponent (i)) != nullptr)
            dialog.removeChildComponent (i);
    repaint();
}

void DisabledStateLayer::showStatusMessage (const juce::String& m, const juce::String& t)
{
    message = m;
    type = t;
    if (type == "StatusCheck")
        dialog.text.setMessage ({}, {}, {});
}

//==============================================================================
UpdatesInfoLayer::UpdatesInfoLayer (int height)
    : close ({}, juce::Colour (0xff777777), juce::Colour (0xff777777).brighter (0.4f),
             juce::Colour (0xff777777).darker (0.4f)),
      totalHeight (height)
{
    setSize (1000, totalHeight);

    for (auto* b : { &updateProfile, &updateSoftware, &ok })
        b->setLookAndFeel (&blueLookAndFeel);
    doNotRemind.setLookAndFeel (&grayLookAndFeel);
    updateProfile.setSize (140, 40);
    updateSoftware.setSize (140, 40);
    ok.setSize (120, 40);
    doNotRemind.setSize (140, 40);

    // The shape does not resize the button, so setBounds decides its size and puts its right edge
    // at 394.
    close.setShape (makeCloseCrossShape(), false, true, false);
    close.setBounds (394 - 15, 5, 15, 15);
    // Keeps the cross in front of siblings added after it.
    close.setAlwaysOnTop (true);

    messageText.setTopLeftPosition (5, 22);
    releaseNotes.setTopLeftPosition (0, 0);
    // The false leaves ownership here: releaseNotes is a member, and a viewport that owned it
    // would delete it.
    notesView.setViewedComponent (&releaseNotes, false);
    notesView.setScrollBarsShown (true, false);
    notesView.setScrollBarThickness (6);
    notesView.getVerticalScrollBar().setLookAndFeel (&notesScrollLookAndFeel);
    notesView.setTopLeftPosition (41, 75);
    dialog.addAndMakeVisible (messageText);
    dialog.addChildComponent (notesView);
    addAndMakeVisible (dialog);
    placeDialog();
}

UpdatesInfoLayer::~UpdatesInfoLayer()
{
    for (auto* b : { &updateProfile, &updateSoftware, &ok, &doNotRemind })
        b->setLookAndFeel (nullptr);
    notesView.getVerticalScrollBar().setLookAndFeel (nullptr);
    notesView.setViewedComponent (nullptr, false);
}

// The height of the layer that its parent has room for: a layer 800 high at y 0 in a parent of 600
// gives 600. Without a parent the full height counts, and a negative result becomes 0.
int UpdatesInfoLayer::visibleHeight() const
{
    if (auto* parent = getParentComponent())
        return juce::jlimit (0, getHeight(), parent->getHeight() - getY());
    return getHeight();
}

// Places the dialog 50 above the centre of the visible part. With 600 visible and a dialog of 215,
// the top is (600 - 215 - 100) / 2 = 142.
void UpdatesInfoLayer::placeDialog()
{
    dialog.setBounds (300, (visibleHeight() - dialogHeight - 100) / 2, dialogWidth, dialogHeight);
}

void UpdatesInfoLayer::resized()
{
    arrange();
}

// Needed beside resized, because visibleHeight depends on the parent, whose size can change while
// this layer's stays the same.
void UpdatesInfoLayer::parentSizeChanged()
{
    // The window grew or shrank (the controls shown or hidden): the dialog fits the new height.
    arrange();
}

void UpdatesInfoLayer::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::black.withAlpha (0.6f));
}

void UpdatesInfoLayer::InternalComponent::paint (juce::Graphics& g)
{
    // The inset of 1 keeps the outline from being clipped; the fixed width goes with a dialog 400
    // wide.
    const juce::Rectangle<float> box (1.0f, 1.0f, 398.0f, (float) getHeight() - 2.0f);
    g.setColour (juce::Colour (0xff404040));
    g.drawRoundedRectangle (box, 6.0f, 1.0f);
    g.setColour (juce::Colour (0xff1a1a1a).withAlpha (0.9f));
    g.fillRoundedRectangle (box, 6.0f);
}

// Detaches the buttons without deleting them; one that is not in the dialog is passed over.
void UpdatesInfoLayer::removeButtons()
{
    for (auto* b : std::initializer_list<juce::Component*> { &updateProfile, &updateSoftware, &ok, &doNotRemind, &close })
        dialog.removeChildComponent (b);
}

// Clears what the previous showing left. Calling showMessage before the layer turns visible would
// therefore lose its text and buttons.
void UpdatesInfoLayer::visibilityChanged()
{
    if (! isVisible())
        return;
    messageText.setMessage ({}, {}, {});
    releaseNotes.setMessage ({}, {}, {});
    releaseNotes.setVisible (false);
    notesView.setVisible (false);
    removeButtons();
}

void UpdatesInfoLayer::addButton (juce::Button& button, int x, int y)
{
    button.setTopLeftPosition (x, y);
    dialog.addAndMakeVisible (button);
}

// Fills the dialog for one type: message, notes, buttons, and arrange last, since it needs the
// notesHeight and dialogHeight set before it. The type is matched by its exact text; an unknown
// one gets no buttons and keeps the earlier dialogHeight.
void UpdatesInfoLayer::showMessage (const juce::String& m, const juce::String& t, const juce::String& notes)
{
    message = m;
    type = t;
    const auto setMessageHeight = [this] (int height)
    {
        messageText.setSize (messageText.getWidth(), height);
        messageText.editor.setSize (messageText.getWidth(), height);
        messageText.setMessage (message, {}, {});
    };
    // Goes back to the standard height first: an earlier long answer may have enlarged the box,
    // and the new text must be set before its height can be measured.
    setMessageHeight (messageTextHeight);
    // The answer to the user's status check can be one of the service's error texts, three or four lines
    // long: its box grows into the room above the button rather than scroll the first line out of sight.
    if (type == "StatusCheckForUpdate" && messageText.editor.getTextHeight() > messageTextHeight)
        setMessageHeight (juce::jmin (statusAnswerHeight, messageText.editor.getTextHeight() + 4)); // + 4: no rounding scrolls it

    // A dialog shows only the buttons of its type: those of an earlier showing go first.
    removeButtons();
    const bool withNotes = type == "SoftwareUpdate" || type == "Both";
    releaseNotes.setVisible (withNotes);
    notesView.setVisible (withNotes);
    if (withNotes)
    {
        releaseNotes.setMessage (notes, {}, {});
        // Measured once the text is set. The 5 added below is the same 5 that arrange adds to the
        // view, so notes that fit in full do not scroll.
        notesHeight = releaseNotes.editor.getTextHeight();
        releaseNotes.setSize (320, notesHeight + 5);
        releaseNotes.editor.setSize (320, notesHeight + 5);
        // The view may still be scrolled down from an earlier showing.
        notesView.setViewPosition (0, 0);
    }

    // The two Force types and StatusCheckForUpdate get no cross, so their single button is the
    // only control.
    if (type == "SoftwareUpdate" || type == "HRTFUpdate" || type == "Both" || type == "RemoveUser")
        dialog.addAndMakeVisible (close);
    if (type == "SoftwareUpdate")
    {
        // No position is given here or for "Both": arrange places these buttons, because they move
        // with the height of the notes.
        dialog.addAndMakeVisible (updateSoftware);
        dialog.addAndMakeVisible (doNotRemind);
    }
    else if (type == "HRTFUpdate")
    {
        addButton (updateProfile, 129, 104);
        addButton (doNotRemind, 129, 159);
        dialogHeight = 215;
    }
    else if (type == "Both")
    {
        dialog.addAndMakeVisible (updateSoftware);
        dialog.addAndMakeVisible (updateProfile);
        dialog.addAndMakeVisible (doNotRemind);
    }
    else if (type == "RemoveUser")
    {
        addButton (ok, 139, 124);
        dialogHeight = 202;
    }
    else if (type == "ForceUpdate")
    {
        addButton (updateSoftware, 129, 124);
        dialogHeight = 215;
    }
    else if (type == "ForceHRTFDownload")
    {
        addButton (updateProfile, 129, 124);
        dialogHeight = 215;
    }
    else if (type == "StatusCheckForUpdate")
    {
        addButton (ok, 139, 124);
        dialogHeight = 202;
    }

    arrange();
    dialog.repaint();
    repaint();
}

void UpdatesInfoLayer::arrange()
{
    if (type == "SoftwareUpdate" || type == "Both")
    {
        // The notes take the room the window leaves: longer notes scroll inside their view, so the dialog
        // stays in the window with its close cross and buttons in sight.
        const int room = visibleHeight() - 100 - 2 * margin - 210;
        // The 210 taken off above is the dialog without its notes: 95 down to the buttons, 55 to
        // the next row and 60 to the bottom edge. Notes 500 high with room for 300 give a view of
        // 305, buttons at 395 and 450, and a dialog of 510. In a very low window the room turns
        // negative and counts as 0.
        const int shown = juce::jmax (0, juce::jmin (notesHeight, room));
        // The scroll bar gets its own width, so it takes none from the 320 of the notes.
        notesView.setSize (320 + notesView.getScrollBarThickness(), shown + 5);
        const int buttonsY = shown + 95;
        if (type == "SoftwareUpdate")
            updateSoftware.setTopLeftPosition (129, buttonsY);
        else
        {
            updateSoftware.setTopLeftPosition (39, buttonsY);
            updateProfile.setTopLeftPosition (219, buttonsY);
        }
        doNotRemind.setTopLeftPosition (129, buttonsY + 55);
        dialogHeight = doNotRemind.getY() + 60;
    }
    placeDialog();
}

//==============================================================================
MissingComponentsLayer::MissingComponentsLayer (const tavrel::widgets::AssetLookup& assets, int totalHeight)
    : logo (assets.getImage (logoImageId))
{
    setSize (1000, totalHeight);
    for (auto* b : { &begin, &back })
        b->setLookAndFeel (&lookAndFeel);
    begin.setBounds (440, 377, 120, 40);
    back.setBounds (440, 430, 120, 40);
    // Both buttons are added without being made visible, so adding them does not show them.
    addChildComponent (begin);
    addChildComponent (back);
}

MissingComponentsLayer::~MissingComponentsLayer()
{
    begin.setLookAndFeel (nullptr);
    back.setLookAndFeel (nullptr);
}

void MissingComponentsLayer::paint (juce::Graphics& g)
{
    dimWithLogo (g, *this, juce::Colour (26, 26, 26).withAlpha (0.8f), logo);
    g.setColour (juce::Colours::white);
    g.setFont (makeArialFont (18.0f));
    // Here 318 is the baseline of the first line, not its top, and the final 18 is extra space on
    // top of the font's line height.
    g.drawMultiLineText (message, 300, 318, 400, juce::Justification::centred, 18.0f);
}

//==============================================================================
OfflineBypassLayer::OfflineBypassLayer (const tavrel::widgets::AssetLookup& assets, int totalHeight)
    : logo (assets.getImage (logoImageId))
{
    setSize (1000, totalHeight);
    addAndMakeVisible (dialog);
    resized();
}

void OfflineBypassLayer::resized()
{
    // Centred both ways; across, (1000 - 538) / 2 = 231. InternalComponent::paint repeats the
    // size, so the two must change together.
    dialog.setBounds (231, (getHeight() - 217) / 2, 538, 217);
}

void OfflineBypassLayer::paint (juce::Graphics& g)
{
    dimWithLogo (g, *this, juce::Colours::black.withAlpha (0.6f), logo);
}

void OfflineBypassLayer::InternalComponent::paint (juce::Graphics& g)
{
    const juce::Rectangle<float> box (0.0f, 0.0f, 538.0f, 217.0f);
    g.setColour (juce::Colour (0xff1a1a1a).withAlpha (0.9f));
    g.fillRoundedRectangle (box, 6.0f);
    g.setColour (juce::Colour (0xffff0000));
    g.drawRoundedRectangle (box, 6.0f, 2.0f);
    g.setColour (juce::Colours::white);
    g.setFont (makeArialFont (24.0f));
    g.drawText (title, 0, 56, 538, 26, juce::Justification::centred, true);
    g.setFont (makeArialFont (14.0f));
    g.drawText (text, 0, 109, 538, 16, juce::Justification::centred, true);
}
