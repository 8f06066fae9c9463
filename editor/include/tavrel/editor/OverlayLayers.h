// The layers the editor lays over itself: the room-simulation strip, the wait screen of a status check,
// the update notice dialog, the missing-components screen and the offline-bounce screen.
#pragma once

#include "tavrel/widgets/AssetLookup.h"
#include "tavrel/widgets/AttachedComponent.h"
#include "tavrel/widgets/BarLookAndFeels.h"
#include "tavrel/widgets/ButtonLookAndFeels.h"
#include "tavrel/widgets/TextWidgets.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** The strip shown while room simulation is off: a value of 0 shows it, any other hides it. */
class DisabledZantomiLayer : public AttachedComponent
{
public:
    DisabledZantomiLayer();
    ~DisabledZantomiLayer() override;

    void setNormalisedValue (float value, bool notify) override;
    float getNormalisedValue() const override { return value; }
    void paint (juce::Graphics& g) override;

    const juce::String message { "Zantomi is disabled. To enable Studios, Speakers, and Personalization" };
    juce::TextButton clickHere { "Click Here" };

private:
    ZantomiLayerButtonLookAndFeel lookAndFeel;
    float value = 0.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DisabledZantomiLayer)
};

/** Dims the whole window and draws the logo over it: the full-size layers' common paint. */
void dimWithLogo (juce::Graphics& g, const juce::Component& layer, juce::Colour dim, const juce::Image& logo);

/** The wait screen of a running status check: the dimmed window with the logo and a message box. */
class DisabledStateLayer : public juce::Component
{
public:
    DisabledStateLayer (const tavrel::widgets::AssetLookup& assets, int totalHeight);
    ~DisabledStateLayer() override;

    void showStatusMessage (const juce::String& message, const juce::String& type);
    void paint (juce::Graphics& g) override;
    void visibilityChanged() override;

    struct InternalComponent : juce::Component
    {
        BoldTextEditor text { 260, 80, 18, false, false, false };
    };

    InternalComponent dialog;
    juce::String message, type;

private:
    juce::Image logo;
    BlueButtonOBLookAndFeel lookAndFeel;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DisabledStateLayer)
};

/** The update notice dialog: a message, release notes and the buttons of the notice's type. */
class UpdatesInfoLayer : public juce::Component
{
public:
    explicit UpdatesInfoLayer (int totalHeight);
    ~UpdatesInfoLayer() override;

    /** Shows the message and arranges the dialog for the type (see the table in the source). */
    void showMessage (const juce::String& message, const juce::String& type, const juce::String& releaseNotes);

    void paint (juce::Graphics& g) override;
    void resized() override;
    void parentSizeChanged() override;
    void visibilityChanged() override;

    struct InternalComponent : juce::Component
    {
        void paint (juce::Graphics& g) override;
    };

    juce::TextButton updateProfile { "Update Profile" }, updateSoftware { "Update Software" }, ok { "OK" },
        doNotRemind { "Do Not Remind Me" };
    static constexpr int messageTextHeight = 50, statusAnswerHeight = 95;
    BoldTextEditor messageText { 390, messageTextHeight, 18, false, false, false };
    BoldTextEditor releaseNotes { 320, 100, 15, false, true, false };
    /** Shows the release notes; they scroll inside it when the whole dialog would not fit the window. */
    juce::Viewport notesView;
    juce::ShapeButton close;
    InternalComponent dialog;
    int dialogHeight = 215;
    int notesHeight = 0; // the release notes' text height at the last showing with notes
    const int totalHeight;
    juce::String message, type;

    static constexpr int dialogWidth = 400;
    /** The least room kept above and below a dialog whose notes scroll. */
    static constexpr int margin = 10;

private:
    void placeDialog();
    void arrange();
    /** The height of the window this layer shows in: its own, or less where its parent is smaller (a
        window with the controls hidden). */
    int visibleHeight() const;
    void removeButtons();
    void addButton (juce::Button& button, int x, int y);

    BlueButtonOBLookAndFeel blueLookAndFeel;
    GrayButtonOBLookAndFeel grayLookAndFeel;
    TracklessScrollBarLookAndFeel notesScrollLookAndFeel;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UpdatesInfoLayer)
};

/** The screen that says which part of the installation is missing, with "Begin" and "Return". */
class MissingComponentsLayer : public juce::Component
{
public:
    MissingComponentsLayer (const tavrel::widgets::AssetLookup& assets, int totalHeight);
    ~MissingComponentsLayer() override;

    void paint (juce::Graphics& g) override;

    juce::String message;
    juce::TextButton begin { "Begin" }, back { "Return" };

private:
    juce::Image logo;
    BlueButtonOBLookAndFeel lookAndFeel;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MissingComponentsLayer)
};

/** The screen of an offline bounce while the plug-in is bypassed for it. */
class OfflineBypassLayer : public juce::Component
{
public:
    OfflineBypassLayer (const tavrel::widgets::AssetLookup& assets, int totalHeight);

    void paint (juce::Graphics& g) override;
    void resized() override;

    struct InternalComponent : juce::Component
    {
        void paint (juce::Graphics& g) override;
        const juce::String title { "ORVANTE PLUGIN DISABLED" };
        const juce::String text { "Configure this in Settings, under \"Bypass During Offline Bounce To Disk\"." };
    };

    InternalComponent dialog;

private:
    juce::Image logo;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OfflineBypassLayer)
};
