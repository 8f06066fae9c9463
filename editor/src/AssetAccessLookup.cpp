/*
 * Fetches an asset's bytes through the function pointer in assets, yielding an empty result when
 * pointer, data or size is missing.
 */
#include "tavrel/editor/AssetAccessLookup.h"

tavrel::widgets::AssetLookup::Bytes AssetAccessLookup::getAssetBytes (int id) const
{
    if (assets.getExternalAssetWithSize == nullptr)
        return {};
    int size = 0;
    const char* data = assets.getExternalAssetWithSize (assets.identity, id, &size);
    if (data == nullptr || size <= 0)
        return {};
    return { data, size };
}
