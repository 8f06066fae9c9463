// The right end of the studio menu: the current studio's name and location, the text of its current
// information page and the studio's link buttons.
#pragma once

#include "tavrel/editor/KestraneStudios.h"
#include "tavrel/widgets/AssetLookup.h"
#include "tavrel/widgets/PageControl.h"
#include "tavrel/widgets/TextWidgets.h"

class StudioMenuDescriptionPanel : public juce::Component, public PageControl::Listener
{
public:
    /** Follows the pages of the picture's page control, which must outlive the panel. */
    StudioMenuDescriptionPanel (PageControl& pagePicker, const tavrel::widgets::AssetLookup& assets);
    ~StudioMenuDescriptionPanel() override;

    /** Shows a studio (not owned; it outlives the panel) from its first page. */
    void setStudio (StudioInfo* studio);

    /** Lines up the buttons of the links the studio has leftwards from x 238, on the first two pages. */
    void updateLinkButtons();

    /** Darkens the panel while room simulation is off. */
    void setDimmed (bool shouldBeDimmed);

    // PageControl::Listener
    void pageChanged (PageControl& control, int index) override;
    void switchChanged (PageControl&, int) override {}

    void paint (juce::Graphics& g) override;
    void paintOverChildren (juce::Graphics& g) override;

    static constexpr int webIconId = 72, photoIconId = 69, playlistIconId = 71, socialIconId = 70;

    PageControl& pagePicker;
    int currentPage = 0;
    TextPanel textPanel;
    juce::Image webIcon, photoIcon, playlistIcon, socialIcon;
    juce::ImageButton webButton { "webGlobeButton" };
    juce::ImageButton photoButton { "instagramButton" };
    juce::ImageButton playlistButton { "spotifyButton" };
    juce::ImageButton socialButton { "facebookButton" };
    StudioInfo* currentStudio = nullptr;
    int linkOffset = 0;
    bool dimmed = false;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StudioMenuDescriptionPanel)
};
