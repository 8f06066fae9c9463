#include "tavrel/service/Downloads.h"

#include "tavrel/engine/AssetAccess.h"
#include "tavrel/engine/HrtfDatabase.h"
#include "tavrel/platform/PublisherSignature.h"
#include "tavrel/platform/Settings.h"
#include "tavrel/service/ServiceTransport.h"
#include "tavrel/store/DeviceId.h"
#include "tavrel/store/PersistenceManager.h"
#include "tavrel/store/StoreFiles.h"
#include "tavrel/store/StoreSettings.h"

#include <juce_events/juce_events.h>

#include <limits>

namespace kestrane
{
namespace
{
bool isSet (const std::atomic<bool>* flag)
{
    return flag != nullptr && flag->load();
}
} // namespace

juce::MemoryBlock downloadToMemory (const juce::String& url, int& length, long long maxBytes,
                                    const std::atomic<bool>* cancel)
{
    const auto address = transport::secureUrl (url);
    if (address.isEmpty())
        return {};

    juce::MemoryBlock buffer;
    for (int attempt = 0; attempt < download::maxAttempts; ++attempt)
    {
        if (isSet (cancel))
            return {};
        buffer.reset();

        transport::HttpRequest request;
        request.url = address;
        request.timeoutMs = transport::TransportSettings::current().downloadTimeoutMs;
        request.maxBytes = maxBytes;
        request.maxRedirects = protocol::maxRedirects;
        request.cancel = cancel;
        auto response = transport::performRequest (request);

        // An error page is not the file: only a 2xx reply counts as an opened download.
        if (! response.opened || response.status < 200 || response.status > 299)
            return {};

        length = response.reportedLength > std::numeric_limits<int>::max() ? -1 : (int) response.reportedLength;
        if (length != 0)
            buffer = std::move (response.body);
        if (length > 0)
            break;
    }
    return buffer;
}

bool isPublishersLibrary (const juce::MemoryBlock& bytes)
{
    return tavrel::platform::verifySignedLibrary (bytes.getData(), bytes.getSize(),
                                                  tavrel::Settings::current().publisherPublicKey)
        .has_value();
}

HrtfPullResult pullUserHrtf (const juce::String& userId, PersistenceManager* store, const std::atomic<bool>* abandoned)
{
    HrtfPullResult result;
    const auto reply = buildRequestBody (endpoint::pullClient, userId, {}, true, false, false, false, true, UserRecord(),
                                         abandoned);
    result.fields = readReplyFields (reply);
    if (isSet (abandoned))
    {
        result.abandoned = true;
        return result;
    }
    if (store == nullptr || ! isJsonObject (reply) || result.fields.status != 200)
        return result;

    const auto urls = reply.getProperty ("urls", {});
    if (! urls.isArray() || urls.size() == 0)
        return result;
    const auto element = urls[urls.size() - 1];
    if (! isJsonObject (element))
        return result;

    UserRecord record;
    const auto hrtfId = element.getProperty ("hrtf_id", {}).toString();
    result.newHrtfAvailable = store->findUserRecord (userId, record) && record.hrtf_id != hrtfId;
    if (! result.newHrtfAvailable)
        return result;

    // The id becomes a file name beside the settings file: a plain name only, never a path or one of
    // the store's own files.
    if (! tavrel::store::isPlainStoreFileName (hrtfId))
        return result;

    int length = -1;
    auto bytes = downloadToMemory (element.getProperty ("hrtf_url", {}).toString(), length,
                                   tavrel::StoreSettings::maxHrtfFileBytes, abandoned);
    if (isSet (abandoned))
    {
        result.abandoned = true;
        return result;
    }
    if (! isCompleteDownload (bytes, length))
        return result; // an earlier file of that name stays as it was

    // Only an HRTF the engine can read may replace a file: it is read here as the engine will read it,
    // so a page served in its place, or a file that stalls or crashes the reader, is never stored.
    juce::String problem;
    const bool readable = HrtfDatabase::parseSofa (bytes.getData(), bytes.getSize(), problem,
                                                   HrtfDatabase::Reader::isolated, abandoned)
                              .has_value();
    if (isSet (abandoned))
    {
        result.abandoned = true;
        return result;
    }
    if (! readable)
        return result;

    // Recorded with the user, so a file damaged later on disk never reaches the SOFA reader.
    const auto digest = tavrel::store::hrtfDigestOf (bytes.getData(), bytes.getSize());
    makeDeviceCipher().encrypt (bytes);
    const auto file = store->getStoreFolder().getChildFile (hrtfId);
    if (! tavrel::store::writeFileAtomically (file, bytes.getData(), bytes.getSize()))
        return result;
    if (isSet (abandoned))
    {
        result.abandoned = true;
        return result;
    }
    result.stored = store->storePulledHrtf (userId, element, digest);
    return result;
}

void updateModelLibraries (const HeadphoneCatalogue& catalogue, const juce::File& storeFolder, AssetAccess* assets,
                           const std::atomic<bool>* cancel)
{
    if (assets == nullptr)
        return;

    for (const auto& entry : catalogue.entries)
    {
        if (isSet (cancel) || juce::MessageManager::getInstanceWithoutCreating() == nullptr)
            return;

        const auto name = libraryFileName (entry);
        if (name.isEmpty() || ! AssetAccess::isPlainLibraryFileName (name))
            continue;

        // The asset access checks the library's signature before it loads it.
        if (assets->loadModelLibrary (name))
        {
            const int version = assets->getModelLibraryVersion (name);
            if (version <= 0 || version == entry.library_version)
                continue;
        }

        int length = -1;
        const auto bytes = downloadToMemory (entry.dll_x86, length, download::maxLibraryBytes, cancel);
        if (isSet (cancel) || juce::MessageManager::getInstanceWithoutCreating() == nullptr)
            return;
        if (! isCompleteDownload (bytes, length) || ! isPublishersLibrary (bytes))
            continue; // the file in place, if any, stays as it was

        // The new file replaces the old one whole (a loaded module keeps its own copy).
        if (tavrel::store::writeFileAtomically (storeFolder.getChildFile (name), bytes.getData(), bytes.getSize()))
            assets->loadModelLibrary (name);
    }
}
} // namespace kestrane
