#include "tavrel/engine/AssetAccess.h"

#include "tavrel/platform/DynamicLibrary.h"
#include "tavrel/platform/PublisherSignature.h"
#include "tavrel/platform/Settings.h"
#include "tavrel/store/StoreFiles.h"

#include <cstring>
#include <thread>

struct AssetAccess::PresetLibrary
{
    std::unique_ptr<tavrel::platform::MemoryLibrary> module;
    GetHeadphoneResourceFn getHeadphoneResource = nullptr;
    GetLibraryVersionFn getLibraryVersion = nullptr;
};

//==============================================================================
AssetAccess::AssetAccess (const juce::String& dir, const juce::String& fileName)
    : identity (tavrel::callerIdentityText()), directory (dir)
{
    // The installed asset library is loaded as it lies; only downloaded libraries carry a signature.
    if (assetLibrary == nullptr)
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

    const std::lock_guard<std::mutex> lock (writeLock);
    auto empty = std::make_unique<const ModelLibraryMap>();
    modelLibraries.store (empty.get(), std::memory_order_release);
    publishedMaps.push_back (std::move (empty));
    loadPresetLibraryLocked();
}

AssetAccess::~AssetAccess()
{
    // No thread calls into the modules any more: the engine that owns this is being destroyed.
    getExternalAsset = nullptr;
    getMinimumHeadphoneResource = nullptr;
    getExternalAssetWithSize = nullptr;
    assetLibrary.reset();

    delete presetLibrary.exchange (nullptr);

    modelLibraries.store (nullptr);
    publishedMaps.clear(); // the last references to the model entries: their modules are freed here
}

juce::String AssetAccess::assetLibraryFileName()
{
    // The product name and the product words run together, with this platform's library suffix.
    return "TavrelQuivara.so";
}

juce::String AssetAccess::presetLibraryFileName()
{
    return "TavrelPlus.so";
}

bool AssetAccess::isPlainLibraryFileName (const juce::String& fileName)
{
    // The store's own rule for names that become files beside it, applied to the name without its
    // library suffix (the rule refuses library names outright, so that an HRTF id can never replace one).
    juce::String stem = fileName;
    for (const char* suffix : { ".so", ".dll", ".dylib" })
        if (stem.endsWithIgnoreCase (suffix))
        {
            stem = stem.dropLastCharacters ((int) std::strlen (suffix));
            break;
        }
    return tavrel::store::isPlainStoreFileName (stem);
}

std::unique_ptr<tavrel::platform::MemoryLibrary> AssetAccess::openVerifiedLibrary (const juce::String& fileName)
{
    if (! isPlainLibraryFileName (fileName))
        return nullptr;

    const juce::File file (directory + fileName);
    if (! file.existsAsFile())
        return nullptr;

    const RefusedFile now { file.getSize(), file.getLastModificationTime(), tavrel::Settings::current().publisherPublicKey };
    if (const auto it = refusedFiles.find (fileName); it != refusedFiles.end()
        && it->second.size == now.size && it->second.modified == now.modified && it->second.key == now.key)
        return nullptr;

    // Downloaded code runs only when it carries the expected publisher's signature; the bytes checked
    // are the bytes loaded.
    auto module = tavrel::platform::openSignedLibrary (file.getFullPathName().toStdString(), now.key);
    if (module == nullptr)
        refusedFiles[fileName] = now;
    else
        refusedFiles.erase (fileName);
    return module;
}

//==============================================================================
// Preset library.

AssetAccess::PresetLibraryUse::PresetLibraryUse (const AssetAccess& o) noexcept : owner (o)
{
    // Counted before the pointer is read: a retiring thread that swapped the pointer out then waits for
    // this use to end before it frees the module (both sides sequentially consistent).
    owner.presetLibraryUsers.fetch_add (1);
    library = owner.presetLibrary.load();
}

AssetAccess::PresetLibraryUse::~PresetLibraryUse()
{
    owner.presetLibraryUsers.fetch_sub (1);
}

bool AssetAccess::PresetLibraryUse::isUsable() const noexcept
{
    return library != nullptr && library->getHeadphoneResource != nullptr && library->getLibraryVersion != nullptr;
}

const char* AssetAccess::PresetLibraryUse::getHeadphoneResource (int type, int sampleRate, int presetType) const noexcept
{
    if (library == nullptr || library->getHeadphoneResource == nullptr)
        return nullptr;
    return library->getHeadphoneResource (owner.identity, type, sampleRate, presetType);
}

int AssetAccess::PresetLibraryUse::getLibraryVersion() const noexcept
{
    if (library == nullptr || library->getLibraryVersion == nullptr)
        return -1;
    return library->getLibraryVersion (owner.identity);
}

bool AssetAccess::loadPresetLibraryLocked()
{
    if (const auto* current = presetLibrary.load())
        return current->getHeadphoneResource != nullptr && current->getLibraryVersion != nullptr;

    auto module = openVerifiedLibrary (presetLibraryFileName());
    if (module == nullptr)
        return false;

    auto library = std::make_unique<PresetLibrary>();
    library->getHeadphoneResource = reinterpret_cast<GetHeadphoneResourceFn> (module->findFunction ("getHeadphoneResource"));
    library->getLibraryVersion = reinterpret_cast<GetLibraryVersionFn> (module->findFunction ("getLibraryVersion"));
    library->module = std::move (module);
    const bool usable = library->getHeadphoneResource != nullptr && library->getLibraryVersion != nullptr;

    // The module and its functions become visible together.
    presetLibrary.store (library.release());
    moduleGeneration.fetch_add (1);
    return usable;
}

bool AssetAccess::loadPresetLibrary()
{
    const std::lock_guard<std::mutex> lock (writeLock);
    return loadPresetLibraryLocked();
}

bool AssetAccess::tryLoadPresetLibrary()
{
    {
        const PresetLibraryUse use (*this);
        if (use.isUsable())
            return true;
    }
    std::unique_lock<std::mutex> lock (writeLock, std::try_to_lock);
    if (! lock.owns_lock())
        return false;
    return loadPresetLibraryLocked();
}

void AssetAccess::unloadPresetLibrary()
{
    const std::lock_guard<std::mutex> lock (writeLock);
    const PresetLibrary* retired = presetLibrary.exchange (nullptr);
    if (retired == nullptr)
        return;
    moduleGeneration.fetch_add (1);

    // A use that began before the exchange may still be in the module or reading its data.
    while (presetLibraryUsers.load() != 0)
        std::this_thread::yield();
    delete retired;
}

int AssetAccess::getPresetLibraryVersion()
{
    const PresetLibraryUse use (*this);
    return use.getLibraryVersion();
}

//==============================================================================
// Model libraries.

const ModelLibrary* AssetAccess::findModelLibrary (const juce::String& fileName) const noexcept
{
    const auto* map = modelLibraries.load (std::memory_order_acquire);
    if (map == nullptr)
        return nullptr;
    const auto it = map->find (fileName);
    return it != map->end() ? it->second.get() : nullptr;
}

bool AssetAccess::loadModelLibraryLocked (const juce::String& fileName)
{
    if (! isPlainLibraryFileName (fileName))
        return false;

    const auto* current = modelLibraries.load (std::memory_order_acquire);
    const auto it = current->find (fileName);
    const bool known = it != current->end();
    if (known && it->second->module != nullptr)
        return it->second->isUsable();

    auto entry = std::make_shared<ModelLibrary>();
    entry->identity = identity;

    if (auto module = openVerifiedLibrary (fileName))
    {
        entry->getAssetWithSize = reinterpret_cast<GetAssetWithSizeFn> (module->findFunction ("getAssetWithSize"));
        entry->getImageAssetWithSize = reinterpret_cast<GetImageAssetWithSizeFn> (
            module->findFunction ("getImageAssetWithSize"));
        entry->getLibraryVersion = reinterpret_cast<GetLibraryVersionFn> (module->findFunction ("getLibraryVersion"));
        entry->module = std::move (module);
    }
    else if (known)
    {
        return false; // still not loadable: the entry without a module stays, no new map
    }

    // Copy, add, publish: readers keep working on the map they took, which stays alive.
    auto next = std::make_unique<ModelLibraryMap> (*current);
    (*next)[fileName] = entry;
    modelLibraries.store (next.get(), std::memory_order_release);
    publishedMaps.push_back (std::move (next));

    if (entry->module != nullptr)
        moduleGeneration.fetch_add (1);
    return entry->isUsable();
}

bool AssetAccess::loadModelLibrary (const juce::String& fileName)
{
    const std::lock_guard<std::mutex> lock (writeLock);
    return loadModelLibraryLocked (fileName);
}

bool AssetAccess::tryLoadModelLibrary (const juce::String& fileName)
{
    if (const auto* entry = findModelLibrary (fileName); entry != nullptr && entry->module != nullptr)
        return entry->isUsable();

    std::unique_lock<std::mutex> lock (writeLock, std::try_to_lock);
    if (! lock.owns_lock())
        return false;
    return loadModelLibraryLocked (fileName);
}

int AssetAccess::getModelLibraryVersion (const juce::String& fileName)
{
    const auto* entry = findModelLibrary (fileName);
    if (entry == nullptr || ! entry->isUsable())
        return -1;
    return entry->getLibraryVersion (identity);
}

AssetAccess::ImageData AssetAccess::getModelImageData (const juce::String& fileName, int index) const
{
    const auto* entry = findModelLibrary (fileName);
    if (entry == nullptr || ! entry->isUsable())
        return {};

    int size = 0;
    const char* data = entry->getImageAssetWithSize (identity, &size, index);
    if (data == nullptr || size <= 0)
        return {};
    return { data, size };
}
