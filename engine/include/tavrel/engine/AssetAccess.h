// The record of loaded asset modules (the asset library, the optional preset library, downloaded model
// libraries) and their resolved look-up functions, with the caller-identity text every look-up passes first.
#pragma once

#include "tavrel/platform/DynamicLibrary.h"
#include "tavrel/platform/PublisherSignature.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

extern "C"
{
// Asset library.
using GetExternalAssetFn = const char* (*) (const char* identity, int type, int sampleRate, int* size);
using GetMinimumHeadphoneResourceFn = const char* (*) (const char* identity, int type, int sampleRate, int* size);
using GetExternalAssetWithSizeFn = const char* (*) (const char* identity, int id, int* size);
// Preset library.
using GetHeadphoneResourceFn = const char* (*) (const char* identity, int type, int sampleRate, int presetType);
// Preset and model libraries.
using GetLibraryVersionFn = int (*) (const char* identity);
// Model libraries.
using GetAssetWithSizeFn = const char* (*) (const char* identity, int* size, int* length, int* stereo, int reserved,
                                            int sampleRate, int presetType);
using GetImageAssetWithSizeFn = const char* (*) (const char* identity, int* size, int index);
}

/** One downloaded model library: its module and resolved exports. Never changed once published; lives
    until the AssetAccess that made it is destroyed, so a pointer taken from the map stays valid. */
struct ModelLibrary
{
    const char* identity = nullptr;
    std::shared_ptr<tavrel::platform::MemoryLibrary> module;
    GetAssetWithSizeFn getAssetWithSize = nullptr;
    GetImageAssetWithSizeFn getImageAssetWithSize = nullptr;
    GetLibraryVersionFn getLibraryVersion = nullptr;

    bool isUsable() const noexcept
    {
        return module != nullptr && getAssetWithSize != nullptr && getImageAssetWithSize != nullptr
               && getLibraryVersion != nullptr;
    }
};

class AssetAccess
{
    struct PresetLibrary; // a loaded preset library and its two functions, published and retired together

public:
    //==============================================================================
    // Service-side operations (any thread but the audio thread: they may wait for another load).

    /** True when the preset library is loaded with both functions resolved; loads it first (after its
        signature check) when it is not loaded, so a missing library is tried again at every call. */
    bool loadPresetLibrary();

    /** Retires the preset library: its functions disappear at once, and the module is freed as soon as
        no call into it (or use of its data) is running. Waits for that; never call it from the audio
        thread or while holding a PresetLibraryUse. */
    void unloadPresetLibrary();

    /** getLibraryVersion of the loaded preset library; -1 when none is loaded or the export is missing. */
    int getPresetLibraryVersion();

    /** True when the model library of that file is loaded with all three exports resolved; loads it
        (after its signature check) when needed. */
    bool loadModelLibrary (const juce::String& fileName);

    /** getLibraryVersion of a loaded model library; -1 when it is not loaded or the export is missing. */
    int getModelLibraryVersion (const juce::String& fileName);

    /** The encoded bytes of an image as a library holds them; null when there is none. */
    struct ImageData
    {
        const char* data = nullptr;
        int size = 0;
    };

    /** The PNG bytes of image `index` of a loaded model library (owned by the module, which stays loaded
        while this object lives), or null. Adds no entry for an unknown name. The window decodes them
        (getModelImage); the engine itself never draws. */
    ImageData getModelImageData (const juce::String& fileName, int index) const;

    /** The preset library's file name on this platform. */
    static juce::String presetLibraryFileName();

    //==============================================================================
    AssetAccess (const juce::String& directory, const juce::String& assetLibraryFileName);
    ~AssetAccess();

    /** The asset library's file name on this platform. */
    static juce::String assetLibraryFileName();

    /** True for a name that may become a library file in the data folder: a plain file name (no
        separators, not "." or "..", no leading dot), not one of the store's own files. */
    static bool isPlainLibraryFileName (const juce::String& fileName);

    //==============================================================================
    // Audio-thread operations: none of these waits for another thread.

    /** As loadPresetLibrary, but gives up (false) instead of waiting while another thread is loading or
        unloading a library. */
    bool tryLoadPresetLibrary();

    /** As loadModelLibrary, but gives up (false) instead of waiting while another thread is loading. */
    bool tryLoadModelLibrary (const juce::String& fileName);

    /** The published entry of a model library, or null; valid until this object is destroyed. */
    const ModelLibrary* findModelLibrary (const juce::String& fileName) const noexcept;

    /** Counts up whenever a module is loaded or retired, so a choice made from the modules can tell that
        it should be made again. */
    int getModuleGeneration() const noexcept { return moduleGeneration.load (std::memory_order_acquire); }

    /** A call into the preset library and a use of the data it returns. While this object lives, the
        module it took cannot be freed; it takes the library published at construction (or none). */
    class PresetLibraryUse
    {
    public:
        explicit PresetLibraryUse (const AssetAccess& owner) noexcept;
        ~PresetLibraryUse();

        bool isUsable() const noexcept;
        /** WAV bytes of a linear-phase correction filter (owned by the module), or null. */
        const char* getHeadphoneResource (int type, int sampleRate, int presetType) const noexcept;
        int getLibraryVersion() const noexcept;

    private:
        const AssetAccess& owner;
        const PresetLibrary* library = nullptr;

        JUCE_DECLARE_NON_COPYABLE (PresetLibraryUse)
    };

    //==============================================================================
    /** The caller-identity text that every look-up passes first. */
    const char* identity = nullptr;
    juce::String directory;

    // The asset library's exports: written once in the constructor, only read afterwards.
    GetExternalAssetFn getExternalAsset = nullptr;
    GetMinimumHeadphoneResourceFn getMinimumHeadphoneResource = nullptr;
    GetExternalAssetWithSizeFn getExternalAssetWithSize = nullptr;

private:
    using ModelLibraryMap = std::map<juce::String, std::shared_ptr<const ModelLibrary>>;

    bool loadPresetLibraryLocked();
    bool loadModelLibraryLocked (const juce::String& fileName);
    std::unique_ptr<tavrel::platform::MemoryLibrary> openVerifiedLibrary (const juce::String& fileName);

    std::unique_ptr<tavrel::platform::DynamicLibrary> assetLibrary;

    // Every load, unload and map replacement happens under this lock; readers never take it.
    std::mutex writeLock;

    std::atomic<const PresetLibrary*> presetLibrary { nullptr };
    mutable std::atomic<int> presetLibraryUsers { 0 };

    std::atomic<const ModelLibraryMap*> modelLibraries { nullptr };
    // Every map ever published, kept until destruction: a reader may still hold any of them. A new map
    // is made only for a new name or a library that loaded, so their number stays small.
    std::vector<std::unique_ptr<const ModelLibraryMap>> publishedMaps;

    std::atomic<int> moduleGeneration { 0 };

    // Files that failed the check, by name: size, modification time and the key they were checked
    // against. A retry of the same file is refused from these without reading it again, so a bad
    // download costs the thread that retries it (often the audio thread) no more than a look at the
    // file's details. Under writeLock.
    struct RefusedFile
    {
        juce::int64 size = -1;
        juce::Time modified;
        std::string key;
    };
    std::map<juce::String, RefusedFile> refusedFiles;

    JUCE_DECLARE_NON_COPYABLE (AssetAccess)
};
