/*
 * Keeps the headphone brands by name, each with a sort id and a logo. The constructor fills the
 * map from a fixed table, addCatalogueBrand adds brands a downloaded catalogue brings, and
 * setBrandOrder then renumbers them in the catalogue's order. getItems sorts by those ids on each
 * call, so a renumbering shows the next time a caller asks. Promotion texts live in a separate map
 * and may name a brand that has no row.
 */
#include "tavrel/editor/HeadsetBrandCollection.h"

#include "tavrel/editor/ModelImages.h"
#include "tavrel/engine/AssetAccess.h"

#include <algorithm>
#include <set>

namespace
{
std::string keyOf (const juce::String& name) { return name.toStdString(); }

struct BrandRow
{
    int id;
    const char* name;
    int logo;
};

constexpr BrandRow brandTable[] = {
    { 0, "AKG", 73 },          { 1, "Vormel", 74 },     { 2, "Kestrane", 76 },
    { 3, "beyerdynamic", 78 }, { 4, "Sennheiser", 77 }, { 5, "Other Headphones", 79 },
};
} // namespace

HeadsetBrand::HeadsetBrand (int brandId, const juce::String& brandName, const tavrel::widgets::AssetLookup& assets,
                            int imageId)
    : id (brandId), name (brandName), logo (imageId > 0 ? assets.getImage (imageId) : juce::Image())
{
}

HeadsetBrand::HeadsetBrand (int brandId, const juce::String& brandName, juce::Image brandLogo)
    : id (brandId), name (brandName), logo (std::move (brandLogo))
{
}

//==============================================================================
HeadsetBrandCollection::HeadsetBrandCollection (AssetAccess* modelLibraries, const tavrel::widgets::AssetLookup& assets)
    : models (modelLibraries)
{
    // The row's name is both map key and shown name, so later lookups must match it exactly,
    // including letter case.
    for (const auto& row : brandTable)
        rows[row.name] = std::make_unique<HeadsetBrand> (row.id, row.name, assets, row.logo);
}

// Gives non-owning pointers: rows keeps the brands, and setBrandOrder changes ids in place, so the
// pointers survive a reordering.
std::vector<HeadsetBrand*> HeadsetBrandCollection::getItems()
{
    std::vector<HeadsetBrand*> items;
    items.reserve (rows.size());
    for (auto& [key, row] : rows)
        items.push_back (row.get());
    // The map gives the name order; a stable sort keeps it among equal ids.
    std::stable_sort (items.begin(), items.end(), [] (const HeadsetBrand* a, const HeadsetBrand* b) {
        return a != nullptr && b != nullptr && a->id < b->id;
    });
    return items;
}

juce::StringArray HeadsetBrandCollection::getNames()
{
    juce::StringArray names;
    for (const auto* row : getItems())
        names.add (row->name);
    return names;
}

// A listed brand takes its list position as id; an unlisted one keeps its old id and may tie. With
// the order Sennheiser, AKG, the ids become Sennheiser 0 and AKG 1, while Vormel stays at 1 and
// follows AKG by name.
void HeadsetBrandCollection::setBrandOrder (const juce::StringArray& brandOrder, const juce::StringArray& promotionTexts)
{
    // The catalogue's own brand filter counts a brand listed again as its first listing; so does this.
    std::set<std::string> seen;
    for (int i = 0; i < brandOrder.size(); ++i)
    {
        const auto key = keyOf (brandOrder[i]);
        // Skipped repeats still use up a position: in AKG, Vormel, AKG, Kestrane, AKG stays 0 and
        // Kestrane gets 3.
        if (! seen.insert (key).second)
            continue;
        // A text list shorter than the brand list leaves the remaining brands' earlier promotion
        // texts as they were.
        if (i < promotionTexts.size())
            promotions[key] = promotionTexts[i];
        if (const auto row = rows.find (key); row != rows.end())
            row->second->id = i;
    }
}

// The first entry of a brand decides its logo; later ones change nothing. The new id is computed
// before rows[key] inserts the slot, so the first brand beyond the six in the table gets 6.
void HeadsetBrandCollection::addCatalogueBrand (const HeadphoneCatalogueEntry& entry)
{
    const auto key = keyOf (entry.brand);
    if (rows.count (key) > 0)
        return;
    // kestrane::libraryFileName gives only plain names of the data folder's libraries, else nothing.
    rows[key] = makeCatalogueBrand ((int) rows.size(), entry.brand, models, kestrane::libraryFileName (entry));
}

// A library that is missing or can't be loaded now costs the brand its logo, not its row.
std::unique_ptr<HeadsetBrand> HeadsetBrandCollection::makeCatalogueBrand (int id, const juce::String& name,
                                                                          AssetAccess* models,
                                                                          const juce::String& libraryFileName)
{
    juce::Image logo;
    // The service client has loaded the catalogue's libraries already; the window never waits for the
    // access's lock, held while another thread checks a large library.
    if (models != nullptr && libraryFileName.isNotEmpty() && AssetAccess::isPlainLibraryFileName (libraryFileName)
        && models->tryLoadModelLibrary (libraryFileName))
        logo = getModelImage (*models, libraryFileName, -1);
    return std::make_unique<HeadsetBrand> (id, name, std::move (logo));
}

HeadsetBrand* HeadsetBrandCollection::find (const juce::String& name) const
{
    const auto row = rows.find (keyOf (name));
    return row != rows.end() ? row->second.get() : nullptr;
}

juce::String HeadsetBrandCollection::getPromotion (const juce::String& name) const
{
    const auto promotion = promotions.find (keyOf (name));
    return promotion != promotions.end() ? promotion->second : juce::String();
}
