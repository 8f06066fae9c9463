/*
 * Builds the fixed set of built-in headphone cards from a constant table and hands them out as
 * pointers or names. The base constructor turns each table row into one HeadsetInfo, and
 * VormelHeadsets adds only the brand and the two list methods. A card's position, its model index
 * and its table row are the same number, so the order must stay fixed.
 */
#include "tavrel/editor/VormelHeadsets.h"

namespace
{
// One built-in model. The table's length is declared as numBuiltInModels: an extra row does not
// compile, but a missing one would leave null strings at the end, so change both together. Names
// do not follow the index ("OB-4" is at 7), and a picture may serve two models, as 94 does for
// indexes 11 and 19.
struct ModelRow
{
    const char* name;
    const char* type;
    int picture; // asset image id
    const char* description;
};

// In model-index order: the index is the value of headphoneModel and the built-in headphone resource type.
constexpr ModelRow modelTable[MasterHeadsetCollection::numBuiltInModels] = {
    { "CB-1", "Closed-Back", 96, "A sealed studio workhorse with a tight, punchy low end for tracking." },
    { "OB-1", "Open-Back", 97, "An airy open design with a wide stage that lets mixes breathe." },
    { "IE-1", "In-Ear", 98, "A compact in-ear monitor with a clear midrange for stage and travel." },
    { "IE-2", "In-Ear", 99, "A dual-driver in-ear with extended treble and deep isolation." },
    { "OB-2", "Open-Back", 88, "A light open-back reference with a natural, even tonal balance." },
    { "OB-3", "Open-Back", 89, "A detailed open-back built for critical listening and editing." },
    { "CB-2", "Closed-Back", 87, "A rugged closed-back that keeps the click out of the microphone." },
    { "OB-4", "Open-Back", 90, "A velour-padded open-back for hours of fatigue-free mixing." },
    { "OB-5", "Open-Back", 91, "A planar open-back with fast transients and a very low distortion floor." },
    { "OB-6", "Open-Back", 92, "A classic open-back with a gentle presence lift for vocals." },
    { "OB-7", "Open-Back", 93, "A high-impedance open-back made for studio amplifiers." },
    { "OB-8", "Open-Back", 94, "A flagship open-back with a holographic image and precise depth." },
    { "CB-3", "Closed-Back", 95, "A closed-back reference with an open-sounding stage and firm bass." },
    { "IE-3", "In-Ear", 101, "A single dynamic in-ear with a warm, relaxed signature." },
    { "CB-4", "Closed-Back", 102, "A foldable closed-back for mixing on the road." },
    { "OB-9", "Open-Back", 103, "A semi-open design that balances space and low-end weight." },
    { "OB-10", "Open-Back", 86, "A lightweight open-back with a crisp, revealing top end." },
    { "IE-4", "In-Ear", 100, "A hybrid in-ear with balanced-armature highs and a dynamic bass driver." },
    { "IE-5", "In-Ear", 104, "A custom-fit in-ear with a flat, monitoring-grade response." },
    { "OB-11", "Open-Back", 94, "The flagship open-back in its anniversary tuning with a softer treble." },
    { "CB-5", "Closed-Back", 95, "The closed-back reference with a lower-impedance cable for portable rigs." },
};
} // namespace

MasterHeadsetCollection::MasterHeadsetCollection (const tavrel::widgets::AssetLookup& assets)
{
    cards.reserve (numBuiltInModels);
    for (int index = 0; index < numBuiltInModels; ++index)
    {
        const auto& row = modelTable[index];
        // The loop index becomes the card's model index, so moving a table row would make an
        // existing index mean another headphone.
        cards.push_back (std::make_unique<HeadsetInfo> (row.name, index, nullptr, assets, row.picture, row.type,
                                                        VormelHeadsets::brandName, row.description, juce::String()));
    }
}

VormelHeadsets::VormelHeadsets (const tavrel::widgets::AssetLookup& assets) : MasterHeadsetCollection (assets) {}

// The pointers are borrowed: the collection keeps ownership, and they must not be deleted or used
// after it is gone. The vector itself is a fresh copy that the caller may reorder.
std::vector<HeadsetInfo*> VormelHeadsets::getItems()
{
    std::vector<HeadsetInfo*> items;
    items.reserve (cards.size());
    for (auto& card : cards)
        items.push_back (card.get());
    return items;
}

// Names come in the same order as getItems, so a position in one list matches the same position in
// the other.
juce::StringArray VormelHeadsets::getNames()
{
    juce::StringArray names;
    for (const auto& card : cards)
        names.add (card->getName());
    return names;
}
