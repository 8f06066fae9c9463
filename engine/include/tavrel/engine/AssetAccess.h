// The record of loaded asset modules (the asset library, the optional preset library, downloaded model
// libraries) and their resolved look-up functions.
#pragma once

#include "tavrel/platform/DynamicLibrary.h"

#include <juce_core/juce_core.h>

#include <memory>

extern "C"
{
using GetExternalAssetFn = const char* (*) (const char* identity, int type, int sampleRate, int* size);
using GetMinimumHeadphoneResourceFn = const char* (*) (const char* identity, int type, int sampleRate, int* size);
using GetExternalAssetWithSizeFn = const char* (*) (const char* identity, int id, int* size);
}

class AssetAccess
{
public:
    AssetAccess (const juce::String& directory, const juce::String& assetLibraryFileName);
    ~AssetAccess();

    static juce::String assetLibraryFileName();

    /** The caller-identity text that every look-up passes first. */
    const char* identity = nullptr;
    juce::String directory;

    GetExternalAssetFn getExternalAsset = nullptr;
    GetMinimumHeadphoneResourceFn getMinimumHeadphoneResource = nullptr;
    GetExternalAssetWithSizeFn getExternalAssetWithSize = nullptr;

private:
    std::unique_ptr<tavrel::platform::DynamicLibrary> assetLibrary;

    JUCE_DECLARE_NON_COPYABLE (AssetAccess)
};
