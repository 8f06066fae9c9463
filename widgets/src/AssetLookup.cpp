/*
 * Turns the bytes that getAssetBytes returns for an id into a cached image or a path; missing or
 * empty data gives a null image or an empty path.
 */
#include "tavrel/widgets/AssetLookup.h"

namespace tavrel::widgets
{
juce::Image AssetLookup::getImage (int id) const
{
    const auto bytes = getAssetBytes (id);
    if (bytes.data == nullptr || bytes.size <= 0)
        return {};
    return juce::ImageCache::getFromMemory (bytes.data, bytes.size);
}

juce::Path AssetLookup::getPath (int id) const
{
    juce::Path path;
    const auto bytes = getAssetBytes (id);
    if (bytes.data != nullptr && bytes.size > 0)
        path.loadPathFromData (bytes.data, (size_t) bytes.size);
    return path;
}
} // namespace tavrel::widgets
