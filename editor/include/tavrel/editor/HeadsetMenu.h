// The headphone menu in the window's top-left corner: closed, a strip showing the current model (and
// whether its correction is bypassed); open, the category tabs and the headphone list under it. Its own
// value is presetBypass; the list inside it carries headphoneModel.
#pragma once

#include "tavrel/editor/HeadsetInfoPanel.h"
#include "tavrel/widgets/AttachedComponent.h"
#include "tavrel/widgets/SearchBar.h"

class AssetAccess;

class HeadsetMenu : public AttachedComponent, public SearchBar::Listener
{
public:
    /** maxHeight: the studio picture's height, the most the open menu covers while the controls and the
        studio are shown. */
    HeadsetMenu (AssetAccess* models, const tavrel::widgets::AssetLookup& assets, VormelHeadsets& collection,
                 int maxHeight);
    ~HeadsetMenu() override;

    /** Opens or closes the menu and lays it out; opening shows the tab of the current model's type. */
    void setMenuOpen (bool open);
    bool isMenuOpen() const noexcept { return menuOpen; }
    void updateMenuLayout();

    /** The window's state, which bounds the open menu's height (call setMenuOpen afterwards). */
    void setControlsShown (bool shown) { controlsShown = shown; }
    void setStudioShown (bool shown) { studioShown = shown; }
    void setListLimit (int limit) { listLimit = limit; }

    /** presetBypass: any value but 0 (not-a-number included) is on. */
    void setNormalisedValue (float value, bool notify) override;
    float getNormalisedValue() const override { return bypassed ? 1.0f : 0.0f; }

    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

    void searchBarClicked (int index, SearchBar* bar) override;
    void searchResultsChanged (const juce::StringArray& matches, bool queryEmpty) override;

    HeadsetInfoPanel& getList() noexcept { return list; }
    SearchBar& getTabs() noexcept { return tabs; }

    /** The card shown in the closed strip; null before the first selection and after its card went. */
    HeadsetInfo* getCurrentCard() const noexcept { return currentCard.getComponent(); }

    static constexpr int closedHeight = 63;
    static constexpr int listTop = 115;
    static constexpr int backgroundImageId = 80;
    static constexpr int arrowGlyphId = 147;
    static constexpr juce::uint32 bypassPillColour = 0xffff9500;

private:
    juce::Image backgroundImage;
    juce::Path arrow;
    bool menuOpen = false;
    SearchBar tabs;
    HeadsetInfoPanel list;
    // A rebuild of the list may destroy the card shown here; the pointer then becomes null by itself.
    juce::Component::SafePointer<HeadsetInfo> currentCard;
    const int maxHeight;
    int listLimit = 480;
    bool controlsShown = true, studioShown = true;
    bool bypassed = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HeadsetMenu)
};
