#include "tavrel/engine/AssetAccess.h"

#include "tavrel/platform/DynamicLibrary.h"
#include "tavrel/platform/Settings.h"

AssetAccess::AssetAccess (const juce::String& dir, const juce::String& fileName)
    : identity (tavrel::callerIdentityText()), directory (dir)
{
    auto library = std::make_unique<tavrel::platform::DynamicLibrary>();
    if (library->open ((directory + fileName).toStdString()))
    {
        if (getMinimumHeadphoneResource == nullptr)
            getMinimumHeadphoneResource = reinterpret_cast<GetMinimumHeadphoneResourceFn> (
                library->findFunction ("getMinimumHeadphoneResource"));
        if (getExternalAsset == nullptr)
            getExternalAsset = reinterpret_cast<GetExternalAssetFn> (library->findFunction ("getExternalAsset"));
        if (getExternalAssetWithSize == nullptr)
            getExternalAssetWithSize = reinterpret_cast<GetExternalAssetWithSizeFn> (
                library->findFunction ("getExternalAssetWithSize"));
        assetLibrary = std::move (library);
    }
}

AssetAccess::~AssetAccess()
{
    getExternalAsset = nullptr;
    getMinimumHeadphoneResource = nullptr;
    getExternalAssetWithSize = nullptr;
    assetLibrary.reset();
}

juce::String AssetAccess::assetLibraryFileName()
{
    // The product name and the product words run together, with this platform's library suffix.
    return "TavrelQuivara.so";
}
