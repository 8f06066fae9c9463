// The headphone list: the cards of the built-in collection or of the downloaded catalogue, one under the
// other in a scrolling view, filtered by category; its value is the selected model index / 127, which the
// editor binds to headphoneModel.
#pragma once

#include "tavrel/editor/HeadsetBrandCollection.h"
#include "tavrel/editor/HeadsetInfo.h"
#include "tavrel/editor/VormelHeadsets.h"
#include "tavrel/widgets/AttachedComponent.h"
#include "tavrel/widgets/BarLookAndFeels.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class AssetAccess;

class HeadsetInfoPanel : public AttachedComponent
{
public:
    /** Lists the collection's cards. `models` (may be null) loads the libraries of catalogue models. */
    HeadsetInfoPanel (VormelHeadsets& collection, AssetAccess* models, const tavrel::widgets::AssetLookup& assets);
    ~HeadsetInfoPanel() override;

    /** Shows these cards, in this order, scrolled to the selected one when it is among them. */
    void showCards (const std::vector<HeadsetInfo*>& cards);

    /** Selects the listed card whose model index is value x 127 (rounded); a value naming no listed card is
        kept but selects nothing. */
    void setNormalisedValue (float value, bool notify) override;
    float getNormalisedValue() const override { return value; }

    /** Shows the cards of which a term is the name, brand or type (exactly) or a search word (any letter
        case); the "Other Headphones" cards when none is; everything when showAll is set. */
    void filterHeadsets (const juce::StringArray& terms, bool showAll);

    /** Lists the catalogue's models instead, each at its position; keeps the selected model by name, else
        selects the catalogue's default model. A catalogue without models changes nothing. */
    void rebuildHeadsetList (const HeadphoneCatalogue& catalogue);

    /** The cards of the list, in list order, and those shown now. */
    const std::vector<HeadsetInfo*>& getListedCards() const noexcept { return list; }
    const std::vector<HeadsetInfo*>& getShownCards() const noexcept { return shown; }

    /** The listed card with that model index, or null. */
    HeadsetInfo* findCard (int modelIndex) const;

    /** The selected card (state 0) among those listed, or null. */
    HeadsetInfo* getSelectedCard() const;

    juce::Viewport& getViewport() noexcept { return viewport; }
    HeadsetBrandCollection& getBrands() noexcept { return brands; }

    /** Set by the menu: a card became the selected one; the list was rebuilt. */
    std::function<void (HeadsetInfo&)> cardSelected;
    std::function<void()> listChanged;

    static constexpr int rowPitch = 94;

private:
    void adopt (HeadsetInfo& card);
    void release (HeadsetInfo& card);
    void applyCatalogue (const HeadphoneCatalogue& catalogue);

    VormelHeadsets& collection;
    AssetAccess* models = nullptr;
    const tavrel::widgets::AssetLookup& assets;

    WhiteScrollBarLookAndFeel scrollLookAndFeel { 0.0f };
    juce::Viewport viewport;

    std::vector<HeadsetInfo*> list;  // not owned
    std::vector<HeadsetInfo*> shown; // not owned; always a part of `list`
    std::map<juce::String, std::unique_ptr<HeadsetInfo>> catalogueCards;
    float value = -1.0f;
    HeadsetBrandCollection brands;

    // What the list shows, so a rebuild can show the new cards the same way.
    juce::StringArray lastTerms;
    bool lastShowAll = true;

    // A rebuild calls out (listeners, the menu) on the message thread; a rebuild asked for from there
    // runs after the current one instead of waiting for it.
    bool rebuilding = false;
    std::optional<HeadphoneCatalogue> pendingCatalogue;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HeadsetInfoPanel)
};
