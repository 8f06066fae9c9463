// The registry of headphone brands: the six known brands with their logos, the order and promotions the
// downloaded catalogue gives them, and the brands its models bring.
#pragma once

#include "tavrel/editor/ProductCollection.h"
#include "tavrel/service/HeadphoneCatalogue.h"
#include "tavrel/widgets/AssetLookup.h"

#include <juce_graphics/juce_graphics.h>

#include <map>
#include <memory>
#include <string>

class AssetAccess;

struct HeadsetBrand
{
    /** The logo is asset image `imageId` when that is above 0, else none. */
    HeadsetBrand (int id, const juce::String& name, const tavrel::widgets::AssetLookup& assets, int imageId);
    HeadsetBrand (int id, const juce::String& name, juce::Image logo);

    int id = 0; // the brand's place in the order
    juce::String name;
    juce::Image logo;
};

class HeadsetBrandCollection : public ProductCollection<HeadsetBrand>
{
public:
    /** `models` may be null: brands of the catalogue then have no logo. */
    HeadsetBrandCollection (AssetAccess* models, const tavrel::widgets::AssetLookup& assets);

    /** The rows by id; rows of equal id in the byte order of their names. */
    std::vector<HeadsetBrand*> getItems() override;
    juce::StringArray getNames() override;
    juce::StringArray getCategories() override { return { "Open-Back", "Closed-Back", "In-Ear" }; }
    float getMaxValue() override { return 0.0f; }

    /** The catalogue's "brands" and "brandsalespromo": brand i gets id i and promotion i. A name listed
        more than once keeps the place (and promotion) of its first listing; names without a row add
        none. */
    void setBrandOrder (const juce::StringArray& brandOrder, const juce::StringArray& promotions);

    /** Adds the model's brand, when no row has its name, at the end of the order with the logo of the
        model's library. */
    void addCatalogueBrand (const HeadphoneCatalogueEntry& entry);

    /** A brand whose logo is image -1 of the model library `libraryFileName`, loaded (signature checked)
        when it is a plain file name; no logo otherwise. */
    static std::unique_ptr<HeadsetBrand> makeCatalogueBrand (int id, const juce::String& name, AssetAccess* models,
                                                             const juce::String& libraryFileName);

    /** The row of that exact name, or null. */
    HeadsetBrand* find (const juce::String& name) const;

    /** The promotion text given to a brand name; empty when none. */
    juce::String getPromotion (const juce::String& name) const;

    int getNumRows() const noexcept { return (int) rows.size(); }

private:
    AssetAccess* models = nullptr;
    // Keyed by the names' bytes, so the order of equal ids never depends on locale or letter case.
    std::map<std::string, std::unique_ptr<HeadsetBrand>> rows;
    std::map<std::string, juce::String> promotions;
};
