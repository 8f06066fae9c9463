// The 21 built-in headphone models, as the cards the headphone list starts with.
#pragma once

#include "tavrel/editor/HeadsetInfo.h"
#include "tavrel/editor/ProductCollection.h"

#include <memory>
#include <vector>

/** The base of the headphone collections: holds the 21 built-in cards; what it lists is the derived
    collection's choice. */
class MasterHeadsetCollection : public ProductCollection<HeadsetInfo>
{
public:
    juce::StringArray getCategories() override { return {}; }
    float getMaxValue() override { return 0.0f; }

    static constexpr int numBuiltInModels = 21;

protected:
    /** The built-in cards need only the asset library's pictures (they come with no model library). */
    explicit MasterHeadsetCollection (const tavrel::widgets::AssetLookup& assets);

    std::vector<std::unique_ptr<HeadsetInfo>> cards; // in model-index order 0..20
};

class VormelHeadsets : public MasterHeadsetCollection
{
public:
    explicit VormelHeadsets (const tavrel::widgets::AssetLookup& assets);

    /** The 21 cards in model-index order. */
    std::vector<HeadsetInfo*> getItems() override;
    juce::StringArray getNames() override;
    juce::StringArray getCategories() override { return { "Closed-Back", "Open-Back", "In-Ear" }; }
    float getMaxValue() override { return 0.0f; }

    static constexpr const char* brandName = "Vormel";
};
