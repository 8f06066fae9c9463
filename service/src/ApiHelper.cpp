#include "tavrel/service/ApiHelper.h"

#include "tavrel/engine/AssetAccess.h"
#include "tavrel/service/Downloads.h"
#include "tavrel/service/ServiceProtocol.h"
#include "tavrel/store/DeviceId.h"
#include "tavrel/store/StoreFiles.h"
#include "tavrel/store/StoreSettings.h"

namespace kestrane
{
namespace
{
const char* const studioVideoNames[] = { "Music Friends Studio", "Spitfire Studio", "Vormel Live Studio",
                                         "Echo Bar Studio A", "Echo Bar Studio B", "Diamond Control Room" };

juce::String catalogueTextOf (const juce::MemoryBlock& bytes)
{
    return juce::String::createStringFromData (bytes.getData(), (int) bytes.getSize());
}
} // namespace

ApiHelper::ApiHelper (PersistenceManager* s, AssetAccess* a, HeadphoneResourceListener* r)
    : store (s), assets (a), resourceListener (r)
{
    reach->client = this;
    for (int i = 0; i < numVideoSlots; ++i)
        videoUrls.add ({});

    if (store != nullptr && store->getNumUsers() > 0)
    {
        UserRecord first;
        if (store->readUserRecord (0, first))
        {
            const bool awaitingProfile = first.img_id.isNotEmpty()
                                         || (first.qr_status_code == 200 && first.hrtf_status_code == 401
                                             && first.hrtf_return_code == 1);
            if ((first.isFirstTimeUser && awaitingProfile) || (! first.isFirstTimeUser && first.img_id.isNotEmpty()))
                startTimer (500);
        }
    }

    readStoredCatalogue();
}

void ApiHelper::readStoredCatalogue()
{
    if (store == nullptr)
        return;
    const auto file = store->getStoreFolder().getChildFile ("Headphones");
    if (! file.existsAsFile())
        return;
    auto bytes = tavrel::store::readWholeFile (file, tavrel::StoreSettings::maxStoreFileBytes);
    if (! bytes || bytes->getSize() == 0)
        return;

    HeadphoneCatalogue parsed;
    juce::StringArray tokens;
    const int plain = makeDeviceCipher().decrypt (bytes->getData(), bytes->getSize());
    if (plain >= 0)
    {
        bytes->setSize ((size_t) plain);
        // Parsed straight from memory: the decrypted catalogue never lies on disk in clear.
        parseHeadphoneCatalogueText (catalogueTextOf (*bytes), tokens, parsed);
    }
    {
        const juce::ScopedLock sl (lock);
        catalogue = parsed;
        catalogueTokens = tokens;
    }

    if (assets != nullptr)
        for (const auto& entry : parsed.entries)
            if (const auto name = libraryFileName (entry); name.isNotEmpty())
                assets->loadModelLibrary (name);

    if (resourceListener != nullptr)
        resourceListener->headphoneResourcesChanged (parsed);
}

ApiHelper::~ApiHelper()
{
    {
        const std::lock_guard<std::mutex> g (reach->lock);
        reach->client = nullptr;
    }
    cancelWorker = true;
    if (worker.joinable())
        worker.join();
    stopTimer();
}

int ApiHelper::getDefaultIntensity() const
{
    const juce::ScopedLock sl (lock);
    return catalogue.clarity_default;
}

HeadphoneCatalogue ApiHelper::getCatalogue() const
{
    const juce::ScopedLock sl (lock);
    return catalogue;
}

juce::String ApiHelper::getStudioVideoUrl (int slot) const
{
    const juce::ScopedLock sl (lock);
    return juce::isPositiveAndBelow (slot, numVideoSlots) ? videoUrls[slot] : juce::String();
}

void ApiHelper::setStatusListener (StatusCheckListener* listener)
{
    const juce::ScopedLock sl (listenerLock);
    statusListener = listener;
}

ReplyFields ApiHelper::getLastStatusReply() const
{
    const juce::ScopedLock sl (lock);
    return lastStatusReply;
}

template <typename Call>
void ApiHelper::notifyStatusListener (Call&& call)
{
    // Not under the lock of the catalogue and the video links: the window reads those on the message thread
    // at every status result and studio change. Its own lock keeps the listener from leaving mid-call; the
    // calls are short (the window only posts), so a window that goes waits for no more than one of them.
    const juce::ScopedLock sl (listenerLock);
    if (statusListener != nullptr && ! cancelWorker)
        call (*statusListener);
}

void ApiHelper::scheduleNextPass (int intervalMs)
{
    // JUCE's timers belong to the message thread. Until the posted call has run, no tick starts a pass
    // (which would start before this one's schedule is in force).
    rescheduleDue = true;
    const bool posted = juce::MessageManager::callAsync ([r = reach, intervalMs]
    {
        const std::lock_guard<std::mutex> g (r->lock);
        if (auto* client = r->client)
        {
            if (intervalMs > 0)
                client->startTimer (intervalMs);
            else
                client->stopTimer();
            client->rescheduleDue = false;
        }
    });
    if (! posted)
        rescheduleDue = false;
}

void ApiHelper::timerCallback()
{
    if (running || rescheduleDue || cancelWorker)
        return;
    if (worker.joinable())
        worker.join(); // the previous pass has ended; only its thread's exit remains

    running = true;
    try
    {
        worker = std::thread ([this] { runServiceWorker(); });
    }
    catch (...)
    {
        running = false; // no pass started: the next tick tries again
    }
}

bool ApiHelper::shouldStop() const
{
    return cancelWorker.load() || juce::MessageManager::getInstanceWithoutCreating() == nullptr;
}

void ApiHelper::runServiceWorker()
{
    try
    {
        fetchStudioVideos();
        periodicStatusCheck();
        requestResources();
        updateHeadphoneCatalogue();
        updatePresetLibrary();
    }
    catch (...)
    {
        // The rest of this pass is skipped; the next tick starts a new one.
    }
    running = false;
}

UserRecord ApiHelper::readCurrentUserRecord() const
{
    UserRecord record;
    if (store != nullptr && ! store->readUserRecord (store->getCurrentUserIndex(), record))
        record = UserRecord();
    return record;
}

void ApiHelper::fetchStudioVideos()
{
    if (shouldStop())
        return;
    {
        const juce::ScopedLock sl (lock);
        for (const auto& url : videoUrls)
            if (url.isNotEmpty())
                return; // fetched once per client
    }

    const auto reply = buildRequestBody (endpoint::studioVideos, {}, {}, false, false, false, false, false,
                                         UserRecord(), &cancelWorker);
    if (shouldStop())
        return;
    const auto fields = readReplyFields (reply);
    const auto urls = reply.getProperty ("studio_video_urls", {});
    if (! isJsonObject (reply) || fields.status != 200 || ! isJsonObject (urls))
        return;

    const juce::ScopedLock sl (lock);
    for (int slot = 0; slot < (int) std::size (studioVideoNames); ++slot)
        if (const auto studio = urls.getProperty (studioVideoNames[slot], {}); isJsonObject (studio))
            videoUrls.set (slot, studio.getProperty ("watch_now_video", {}).toString());
}

void ApiHelper::periodicStatusCheck()
{
    if (shouldStop() || store == nullptr)
        return;
    if (store->getNumUsers() == 0)
    {
        scheduleNextPass (0);
        return;
    }

    const auto record = readCurrentUserRecord();
    const auto& userId = record.profileName;
    const auto reply = buildRequestBody (endpoint::statusCheck, userId, {}, true, false, true, true, false, record,
                                         &cancelWorker);
    if (shouldStop())
        return;
    const auto fields = readReplyFields (reply);

    // Every reply object is stored, whatever its top-level status (see StatusCheckThread::run).
    store->storeStatusResponse (userId, reply);

    const bool replied = fields.replied();
    if (replied)
        store->updateCurrentVersion (userId, true);
    scheduleNextPass (replied ? checkIntervalMs : retryIntervalMs);

    if (store->readUserStatusFlags (userId).softwareUpdateAvailable)
        store->setSoftwareUpdateShown (userId, false);

    {
        const juce::ScopedLock sl (lock);
        lastStatusReply = fields;
    }
    notifyStatusListener ([] (StatusCheckListener& l) { l.statusCheckFinished(); });
}

void ApiHelper::requestResources()
{
    if (shouldStop())
        return;

    const auto record = readCurrentUserRecord();
    juce::String version;
    {
        const juce::ScopedLock sl (lock);
        version = catalogue.ver;
    }
    const auto reply = postServiceRequest (endpoint::resources, makeResourcesBody (record.profileName, version),
                                           &cancelWorker);
    if (shouldStop())
        return;

    const auto fields = readReplyFields (reply);
    const auto info = reply.getProperty ("resource_info", {});
    const auto headphones = info.getProperty ("headphones", {});
    if (! isJsonObject (reply) || fields.status != 200 || ! isJsonObject (info) || ! isJsonObject (headphones))
        return;

    const juce::ScopedLock sl (lock);
    catalogueDownloadUrl = headphones.getProperty ("download_url", {}).toString();
    catalogueFileVersion = headphones.getProperty ("file_version", {}).toString();
}

void ApiHelper::updateHeadphoneCatalogue()
{
    if (shouldStop() || store == nullptr)
        return;

    HeadphoneCatalogue updated;
    juce::String url;
    {
        const juce::ScopedLock sl (lock);
        if (catalogueFileVersion == catalogue.ver)
            return;
        updated = catalogue;
        url = catalogueDownloadUrl;
    }

    int length = -1;
    auto bytes = downloadToMemory (url, length, download::maxCatalogueBytes, &cancelWorker);
    if (shouldStop() || ! isCompleteDownload (bytes, length))
        return; // the catalogue, its file and the listeners stay as they were

    // A complete download that is no catalogue (a page served in its place) counts as a failed one.
    const auto text = catalogueTextOf (bytes);
    if (! isCatalogueText (text))
        return;

    juce::StringArray tokens;
    parseHeadphoneCatalogueText (text, tokens, updated);
    {
        const juce::ScopedLock sl (lock);
        catalogue = updated;
        catalogueTokens = tokens;
    }
    updateModelLibraries (updated, store->getStoreFolder(), assets, &cancelWorker);
    if (shouldStop())
        return;
    store->setHeadphonesMessageDismissed (false);
    if (resourceListener != nullptr)
        resourceListener->headphoneResourcesChanged (updated);

    // The stored copy is replaced whole or not at all, so a failed write keeps the previous file.
    makeDeviceCipher().encrypt (bytes);
    tavrel::store::writeFileAtomically (store->getStoreFolder().getChildFile ("Headphones"), bytes.getData(),
                                        bytes.getSize());

    notifyStatusListener ([] (StatusCheckListener& l) { l.headphoneCatalogueUpdated(); });
}

void ApiHelper::updatePresetLibrary()
{
    if (shouldStop() || store == nullptr)
        return;

    juce::String url;
    int wantedVersion = -1;
    {
        const juce::ScopedLock sl (lock);
        url = catalogue.linearphaseHPEQ_dll;
        wantedVersion = catalogue.linearphaseHPEQ_version;
    }
    const auto file = store->getStoreFolder().getChildFile (AssetAccess::presetLibraryFileName());

    bool upToDate = true;
    if (url.isNotEmpty() && wantedVersion >= 0)
        upToDate = wantedVersion == (assets != nullptr ? assets->getPresetLibraryVersion() : -1);
    if (file.existsAsFile() && upToDate)
        return;

    // The client retires and reloads the library itself, before it tells the listener: that work (the
    // check of a large library's signature takes a while) never runs inside a listener call, where the
    // lock that setStatusListener takes would make a window that closes or opens meanwhile wait for it.
    replacingPresetLibrary = true;
    const juce::ScopeGuard replaced { [this] { replacingPresetLibrary = false; } };
    if (assets != nullptr)
        assets->unloadPresetLibrary();
    notifyStatusListener ([] (StatusCheckListener& l) { l.presetLibraryDownloadStarting(); });

    int length = -1;
    const auto bytes = downloadToMemory (url, length, download::maxLibraryBytes, &cancelWorker);
    if (shouldStop())
        return;

    // The download replaces the file only when it is the publisher's library (the check that loading it
    // makes), and then whole. After any failure the previous file is still in place, and is loaded again
    // at once.
    if (isCompleteDownload (bytes, length) && isPublishersLibrary (bytes)
        && tavrel::store::writeFileAtomically (file, bytes.getData(), bytes.getSize()))
    {
        // The engine may have loaded the previous file again while the download ran (at a headphone
        // choice): that module is retired first, so that the new file is the one loaded.
        if (assets != nullptr)
        {
            assets->unloadPresetLibrary();
            assets->loadPresetLibrary();
        }
        replacingPresetLibrary = false;
        notifyStatusListener ([] (StatusCheckListener& l) { l.presetLibraryDownloaded(); });
    }
    else
    {
        if (assets != nullptr)
            assets->loadPresetLibrary();
        replacingPresetLibrary = false;
        notifyStatusListener ([] (StatusCheckListener& l) { l.presetLibraryDownloadFailed(); });
    }
}
} // namespace kestrane
