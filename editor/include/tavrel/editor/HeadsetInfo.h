// One headphone model as a clickable card of the headphone list: its picture, name, description and, for
// models of the downloaded catalogue, a promotion strip and a link glyph.
#pragma once

#include "tavrel/service/HeadphoneCatalogue.h"
#include "tavrel/widgets/AssetLookup.h"
#include "tavrel/widgets/ButtonLookAndFeels.h"
#include "tavrel/widgets/SmallButtons.h"
#include "tavrel/widgets/TextWidgets.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

class AssetAccess;

class HeadsetInfo : public juce::Component
{
public:
    /** Card states, as every list item of the window has them. */
    enum State
    {
        selected = 0,
        hovered = 1,
        pressed = 2,
        normal = 3
    };

    /** The picture is image 0 of the model library `libraryFileName` when that is given (null when the
        library is not loaded: `models` may be null for cards without one), else asset image `imageId`
        when it is above 0, else none. */
    HeadsetInfo (const juce::String& name, int modelIndex, AssetAccess* models,
                 const tavrel::widgets::AssetLookup& assets, int imageId, const juce::String& type,
                 const juce::String& brand, const juce::String& description, const juce::String& libraryFileName);
    ~HeadsetInfo() override;

    /** Takes the promotion, the search words and the detail text of a downloaded catalogue model. An item
        "harman" among its search words (any letter case, as a whole item) adds every category, so the
        card is listed under each category tab. */
    void setFromCatalogueEntry (const HeadphoneCatalogueEntry& entry, const juce::StringArray& categories);

    /** The list marks the selected card 0 and the others 3. */
    void setState (int newState);
    int getState() const noexcept { return state; }

    const juce::String& getName() const noexcept { return name; }
    const juce::String& getType() const noexcept { return type; }
    const juce::String& getBrand() const noexcept { return brand; }
    const juce::String& getDescription() const noexcept { return description; }
    const juce::StringArray& getKeywords() const noexcept { return keywords; }
    int getModelIndex() const noexcept { return modelIndex; }
    const juce::Image& getModelImage() const noexcept { return modelImage; }
    const juce::Image& getBackgroundImage() const noexcept { return backgroundImage; }

    bool hasPromotion() const noexcept { return promotion; }
    const juce::String& getPromotionText() const noexcept { return promotionText; }
    const juce::String& getPromotionLink() const noexcept { return promotionLink; }

    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

    /** The description text. A press on one of its links opens the link and selects nothing; any other
        release over it counts as a release over the card. */
    class Description : public HrefTextEditor
    {
    public:
        Description();

        void mouseDown (const juce::MouseEvent& e) override;
        void mouseUp (const juce::MouseEvent& e) override;

        std::function<void (const juce::MouseEvent&)> onMouseUp;

    private:
        bool pressOpenedLink = false;
    };

    Description descriptionPanel;
    juce::TextButton promotionButton;
    PathButton linkButton;

    /** The list's vertical scroll bar (the outline leaves its width free while it shows); set by the list,
        becomes null by itself when the bar goes. */
    juce::Component::SafePointer<juce::ScrollBar> scrollBar;

    /** Called with the model index when the card is released on; set by the list. */
    std::function<void (int)> onSelect;

    static constexpr int width = 287;
    static constexpr int height = 92;
    static constexpr int backgroundImageId = 80;
    static constexpr int linkGlyphId = 150;
    static constexpr juce::uint32 selectedColour = 0xff0270ff;
    static constexpr juce::uint32 greyGlyphColour = 0xffc8c8c9;

private:
    void openPromotion() const;

    const int modelIndex;
    juce::String name, type, brand, description;
    juce::StringArray keywords;
    bool promotion = false;
    juce::String promotionText, promotionLink;
    juce::Image modelImage, backgroundImage;
    int state = normal;
    PromoButtonLookAndFeel promoLookAndFeel;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HeadsetInfo)
};
