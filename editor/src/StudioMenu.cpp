/*
 * Assembles the menu of 1000 by 320: studio list on the left, tabs in the middle, description on
 * the right. Choosing a studio in the list reaches setStudio, which passes it to the speaker
 * selector and the description; a click on the tab strip reaches searchBarClicked, which shows the
 * matching tab. The limiter lamp combines two sources, the bypass switch and the meter.
 */
#include "tavrel/editor/StudioMenu.h"

StudioMenu::StudioMenu (const Inputs& in)
    : mainControlsTab (in.catalog, bypassLookAndFeel),
      headphonesTab (bypassLookAndFeel),
      limiterTab (invertedBypassLookAndFeel, in.processorListener),
      settingsTab (bypassLookAndFeel, invertedBypassLookAndFeel, in.withBounceSwitch),
      descriptionPanel (in.pagePicker, in.assets),
      studioList (in.catalog),
      tabStrip ({ "Main Control", "Headphones", "Limiter" }, in.assets, 25, true, true)
{
    setSize (1000, 320);

    // The four tabs share one position and start hidden; searchBarClicked relies on this to swap
    // them by visibility alone.
    for (auto* tab : std::initializer_list<juce::Component*> { &mainControlsTab, &headphonesTab, &limiterTab, &settingsTab })
    {
        tab->setTopLeftPosition (316, 52);
        addChildComponent (tab);
    }
    mainControlsTab.setVisible (true);

    addAndMakeVisible (descriptionPanel);

    studioList.viewport.setBounds (0, 0, 287, 320);
    addAndMakeVisible (studioList.viewport);
    studioList.onStudioChanged = [this] (StudioInfo* studio, bool notify) { setStudio (studio, notify); };

    tabStrip.setTopLeftPosition (316, 16);
    addAndMakeVisible (tabStrip);
    tabStrip.listener = this;
    tabStrip.bypassSwitch.onClick = [this] { limiterBypassClicked(); };

    meter.source = in.meterSource;
    meter.setTopLeftPosition (654, 20);
    addAndMakeVisible (meter);
    meter.onLimiterEngagedChanged = [this] (bool engaged) { limiterEngagedChanged (engaged); };
}

StudioMenu::~StudioMenu()
{
    // Cuts the callbacks and stops the meter's timer first, so that these do not call into the
    // menu while its members are being destroyed.
    tabStrip.listener = nullptr;
    meter.stopTimer();
    meter.onLimiterEngagedChanged = nullptr;
    tabStrip.bypassSwitch.onClick = nullptr;
    studioList.onStudioChanged = nullptr;
}

void StudioMenu::searchBarClicked (int id, SearchBar*)
{
    currentTab = id;
    mainControlsTab.setVisible (id == mainControls);
    headphonesTab.setVisible (id == headphones);
    limiterTab.setVisible (id == limiter);
    settingsTab.setVisible (id == settings);
    repaint();
}

void StudioMenu::setStudio (StudioInfo* studio, bool notify)
{
    mainControlsTab.speakerSelector.showStudio (studio);
    descriptionPanel.setStudio (studio);
    // Goes back to the first tab only when the change is to be announced; a silent one leaves the
    // open tab alone.
    if (notify && ! tabStrip.getItems().empty())
        tabStrip.setSelectedItem (0);
    repaint();
}

void StudioMenu::limiterBypassClicked()
{
    const bool bypassed = tabStrip.bypassSwitch.getToggleState();
    meter.limiterBypassed = bypassed;
    limiterTab.setBypassed (bypassed);
    // A bypassed limiter lights no lamp; back in use, the lamp shows what the meter last reported.
    limiterTab.engaged = meter.limiterEngaged && ! bypassed;
    limiterTab.repaint();
    repaint();
}

void StudioMenu::limiterEngagedChanged (bool engaged)
{
    // The flag is kept up to date even while another tab is open; just the repaint is skipped,
    // since the tab paints afresh when shown.
    limiterTab.engaged = engaged && ! meter.limiterBypassed;
    if (currentTab == limiter)
        limiterTab.repaint();
}

void StudioMenu::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::black);
    g.setColour (juce::Colour (0xff3d3d3d));
    g.fillRect (316, 51, 317, 1);
}
