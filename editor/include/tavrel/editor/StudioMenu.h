// The lower panel of the window, 1000 x 320: the studio list, the tab strip over four tabs, the level
// meter, and the description of the current studio. It connects the list to the speaker selector and the
// description, switches tabs, and relays the limiter's state from the meter to the Limiter tab.
#pragma once

#include "tavrel/editor/SpeakerInfoPanel.h"
#include "tavrel/editor/StudioInfoPanel.h"
#include "tavrel/editor/StudioMenuDescriptionPanel.h"
#include "tavrel/editor/StudioMenuTabs.h"
#include "tavrel/widgets/SearchBar.h"
#include "tavrel/widgets/StereoDecibelMeter.h"

class StudioMenu : public juce::Component, public SearchBar::Listener
{
public:
    /** What the menu is built on; everything named here must outlive it. */
    struct Inputs
    {
        const tavrel::widgets::AssetLookup& assets;
        ProductCollection<StudioInfo>& catalog;
        PageControl& pagePicker;                 // the studio picture's page control
        const StereoDecibelMeter::Source* meterSource = nullptr;
        juce::AudioProcessorValueTreeState::Listener* processorListener = nullptr; // told by the limiter's Reset
        bool withBounceSwitch = false;           // the AAX plug-in's offline-bounce bypass
    };

    explicit StudioMenu (const Inputs& inputs);
    ~StudioMenu() override;

    // SearchBar::Listener
    void searchBarClicked (int id, SearchBar* bar) override;
    void searchResultsChanged (const juce::StringArray&, bool) override {}

    /** The studio the list selected: fills the speaker selector and the description; with notify (a
        choice in the list) the Main Controls tab shows. */
    void setStudio (StudioInfo* studio, bool notify);

    void paint (juce::Graphics& g) override;

    enum Tab
    {
        mainControls = 0,
        headphones = 1,
        limiter = 2,
        settings = 3
    };

    BypassButtonLookAndFeel bypassLookAndFeel { false };
    BypassButtonLookAndFeel invertedBypassLookAndFeel { true };
    StudioMenuMainControlsTab mainControlsTab;
    StudioMenuHeadphonesTab headphonesTab;
    StudioMenuLimiterTab limiterTab;
    StudioMenuSettingsTab settingsTab;
    StudioMenuDescriptionPanel descriptionPanel;
    StudioInfoPanel studioList;
    SearchBar tabStrip;
    int currentTab = mainControls;
    StereoDecibelMeter meter { 218 };

private:
    void limiterBypassClicked();
    void limiterEngagedChanged (bool engaged);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StudioMenu)
};
