#include "tavrel/editor/HeadsetInfoPanel.h"

#include "tavrel/engine/AssetAccess.h"

#include <algorithm>

namespace
{
/** The model index a normalised value names; -1 for values that name none (negative, not a number, or
    far beyond any index). */
int modelIndexOf (float value)
{
    const double scaled = (double) value * 127.0;
    if (! (scaled >= -0.5 && scaled < 1.0e6))
        return -1;
    return juce::roundToInt (scaled);
}
} // namespace

HeadsetInfoPanel::HeadsetInfoPanel (VormelHeadsets& headsets, AssetAccess* modelLibraries,
                                    const tavrel::widgets::AssetLookup& assetLookup)
    : collection (headsets), models (modelLibraries), assets (assetLookup), brands (modelLibraries, assetLookup)
{
    viewport.setLookAndFeel (&scrollLookAndFeel);
    viewport.setScrollBarsShown (true, false);
    viewport.setScrollBarThickness (scrollLookAndFeel.getDefaultScrollbarWidth());
    viewport.setViewedComponent (this, false);

    list = collection.getItems();
    for (auto* card : list)
        adopt (*card);
    showCards (list);
}

HeadsetInfoPanel::~HeadsetInfoPanel()
{
    // The built-in cards outlive the list: nothing of it may stay reachable from them.
    for (auto* card : collection.getItems())
        release (*card);
    removeAllChildren();
    viewport.setViewedComponent (nullptr, false);
    viewport.setLookAndFeel (nullptr);
}

void HeadsetInfoPanel::adopt (HeadsetInfo& card)
{
    card.scrollBar = &viewport.getVerticalScrollBar();
    card.onSelect = [this] (int modelIndex) { setNormalisedValue ((float) modelIndex / 127.0f, true); };
}

void HeadsetInfoPanel::release (HeadsetInfo& card)
{
    card.onSelect = nullptr;
    card.scrollBar = nullptr;
}

void HeadsetInfoPanel::showCards (const std::vector<HeadsetInfo*>& cards)
{
    removeAllChildren();
    shown = cards;

    int selectedTop = 0;
    for (size_t i = 0; i < shown.size(); ++i)
    {
        auto* card = shown[i];
        const int top = rowPitch * (int) i;
        card->setTopLeftPosition (0, top);
        addAndMakeVisible (card);
        if (card->getState() == HeadsetInfo::selected)
            selectedTop = top;
    }

    setSize (HeadsetInfo::width, rowPitch * (int) shown.size());
    viewport.setViewPosition (0, selectedTop);
}

HeadsetInfo* HeadsetInfoPanel::findCard (int modelIndex) const
{
    const auto found = std::find_if (list.begin(), list.end(),
                                     [modelIndex] (const HeadsetInfo* card) { return card->getModelIndex() == modelIndex; });
    return found != list.end() ? *found : nullptr;
}

HeadsetInfo* HeadsetInfoPanel::getSelectedCard() const
{
    const auto found = std::find_if (list.begin(), list.end(),
                                     [] (const HeadsetInfo* card) { return card->getState() == HeadsetInfo::selected; });
    return found != list.end() ? *found : nullptr;
}

void HeadsetInfoPanel::setNormalisedValue (float newValue, bool notify)
{
    value = newValue;
    if (list.empty())
        return;

    // The value is a model index; a downloaded catalogue may leave gaps, so it is not a list position.
    auto* card = findCard (modelIndexOf (newValue));
    if (card == nullptr)
        return;

    for (auto* other : list)
        other->setState (other == card ? HeadsetInfo::selected : HeadsetInfo::normal);

    if (cardSelected)
        cardSelected (*card);
    if (notify)
        notifyListeners (newValue);
}

void HeadsetInfoPanel::filterHeadsets (const juce::StringArray& terms, bool showAll)
{
    lastTerms = terms;
    lastShowAll = showAll;

    if (showAll)
    {
        showCards (list);
        return;
    }

    const auto matches = [&terms] (const HeadsetInfo& card) {
        for (const auto& term : terms)
            if (term == card.getName() || term == card.getBrand() || term == card.getType()
                || card.getKeywords().contains (term, true))
                return true;
        return false;
    };

    std::vector<HeadsetInfo*> taken;
    for (auto* card : list)
        if (matches (*card))
            taken.push_back (card);

    if (taken.empty())
        for (auto* card : list)
            if (card->getBrand() == "Other Headphones")
                taken.push_back (card);

    showCards (taken);
}

void HeadsetInfoPanel::rebuildHeadsetList (const HeadphoneCatalogue& catalogue)
{
    // The message thread, or a host's thread that holds its lock while it builds the window.
    jassert (juce::MessageManager::existsAndIsLockedByCurrentThread());
    if (catalogue.entries.empty())
        return;

    // No lock: everything here runs on the message thread, and the callbacks a rebuild makes (the
    // parameter, the menu) may lead back here. Such a call is kept and runs once this one is done.
    if (rebuilding)
    {
        pendingCatalogue = catalogue;
        return;
    }

    const juce::ScopedValueSetter<bool> inRebuild (rebuilding, true);
    applyCatalogue (catalogue);
    while (pendingCatalogue.has_value())
    {
        const auto next = std::move (*pendingCatalogue);
        pendingCatalogue.reset();
        applyCatalogue (next);
    }
}

void HeadsetInfoPanel::applyCatalogue (const HeadphoneCatalogue& catalogue)
{
    juce::String previousName;
    if (const auto* previous = findCard (modelIndexOf (value)))
        previousName = previous->getName();

    const auto categories = brands.getCategories();
    const int n = (int) catalogue.entries.size();
    std::vector<HeadsetInfo*> places ((size_t) n, nullptr);
    // Cards replaced by a card of the same name go only once nothing points at them any more.
    std::vector<std::unique_ptr<HeadsetInfo>> replaced;

    for (const auto& entry : catalogue.entries)
    {
        if (entry.name.isEmpty() || entry.position < 0 || entry.position >= n)
            continue;

        // Only a plain name of the data folder ever becomes a file name; the loader checks the signature.
        // The service client has loaded the catalogue's libraries before the list is built; the window
        // never waits for the access's lock, held while another thread checks a large library.
        const auto fileName = kestrane::libraryFileName (entry);
        if (fileName.isNotEmpty() && models != nullptr)
            models->tryLoadModelLibrary (fileName);

        auto card = std::make_unique<HeadsetInfo> (entry.name, entry.position, models, assets, 0, entry.type,
                                                   entry.brand, entry.detail, fileName);
        adopt (*card);

        auto& slot = catalogueCards[entry.name];
        if (slot != nullptr)
        {
            std::replace (places.begin(), places.end(), slot.get(), static_cast<HeadsetInfo*> (nullptr));
            release (*slot);
            replaced.push_back (std::move (slot));
        }
        slot = std::move (card);

        brands.addCatalogueBrand (entry);
        slot->setFromCatalogueEntry (entry, categories);
        places[(size_t) entry.position] = slot.get();
    }

    list.clear();
    for (auto* card : places)
        if (card != nullptr)
            list.push_back (card);

    // The view shows the new cards as it showed the old ones; then the replaced cards may go.
    filterHeadsets (lastTerms, lastShowAll);
    replaced.clear();

    brands.setBrandOrder (catalogue.brands, catalogue.brandsalespromo);
    repaint();

    const auto named = [this] (const juce::String& name) -> HeadsetInfo* {
        if (name.isEmpty())
            return nullptr;
        const auto found = std::find_if (list.begin(), list.end(),
                                         [&name] (const HeadsetInfo* card) { return card->getName() == name; });
        return found != list.end() ? *found : nullptr;
    };
    auto* chosen = named (previousName);
    if (chosen == nullptr)
        chosen = named (catalogue.model_default);
    if (chosen != nullptr)
        setNormalisedValue ((float) chosen->getModelIndex() / 127.0f, true);

    if (listChanged)
        listChanged();
}
