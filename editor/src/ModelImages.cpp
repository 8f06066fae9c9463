/*
 * Fetches a model picture's bytes by file name and index and decodes them through JUCE's image
 * cache; no bytes give an invalid image.
 */
#include "tavrel/editor/ModelImages.h"

juce::Image getModelImage (const AssetAccess& assets, const juce::String& fileName, int index)
{
    const auto bytes = assets.getModelImageData (fileName, index);
    if (bytes.data == nullptr)
        return {};
    return juce::ImageCache::getFromMemory (bytes.data, bytes.size);
}
