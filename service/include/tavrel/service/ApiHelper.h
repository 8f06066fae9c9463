// The processor's long-lived client of the personalisation service: it keeps the headphone catalogue
// and the studio video links, and on its timer runs one background pass of the service worker at a
// time (studio videos, status check, resources, catalogue update, preset library update).
#pragma once

#include "tavrel/service/HeadphoneCatalogue.h"
#include "tavrel/service/ServiceProtocol.h"
#include "tavrel/store/PersistenceManager.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

class AssetAccess;

namespace kestrane
{
class OnboardingListener
{
public:
    virtual ~OnboardingListener() = default;
    virtual void onboardingFinished (const juce::String& userId, bool loggedIn, bool existingUser) = 0;
};

class ApiHelper : private juce::Timer
{
public:
    /** Called on the service worker thread, without the lock that guards the catalogue and the video links,
        under the one that setStatusListener takes: a call must be short (set a flag, post to the message
        thread) and must not wait for the message thread, as a window that closes waits for it to end. */
    class StatusCheckListener
    {
    public:
        virtual ~StatusCheckListener() = default;
        virtual void statusCheckFinished() = 0;
        virtual void headphoneCatalogueUpdated() = 0;
        /** The new preset library is stored, and loaded when it could be (the client reloads it first). */
        virtual void presetLibraryDownloaded() = 0;
        /** A download of the preset library begins; the client has unloaded the library already. */
        virtual void presetLibraryDownloadStarting() = 0;
        /** A download announced by presetLibraryDownloadStarting did not complete or could not be stored:
            the previous file, if there was one, is still in place and the client has loaded it again. */
        virtual void presetLibraryDownloadFailed() {}
    };

    class HeadphoneResourceListener
    {
    public:
        virtual ~HeadphoneResourceListener() = default;
        virtual void headphoneResourcesChanged (const HeadphoneCatalogue& catalogue) = 0;
    };

    /** Reads the stored catalogue, loads the model libraries it names, tells the resource listener, and
        starts the timer when the first stored user has or awaits a personal profile. */
    ApiHelper (PersistenceManager* store, AssetAccess* assets, HeadphoneResourceListener* resourceListener);

    /** Cancels a pass under way (its transfer stops within a few tens of milliseconds), waits for the
        worker to end, and stops the timer; no listener is called afterwards. */
    ~ApiHelper() override;

    // The timer, on the message thread only: startTimer (500) asks for a pass soon; a pass reschedules it
    // through a call it posts there.
    using juce::Timer::startTimer;
    using juce::Timer::stopTimer;
    using juce::Timer::isTimerRunning;
    using juce::Timer::getTimerInterval;

    /** True while a pass of the service worker runs. */
    bool isServiceWorkerRunning() const noexcept { return running.load(); }

    /** True while the worker replaces the preset library, from the unload before its download to the
        load after it: a window that opens meanwhile leaves loading it to the client. */
    bool isReplacingPresetLibrary() const noexcept { return replacingPresetLibrary.load(); }

    /** The catalogue's default HRTF intensity (6 while no catalogue was read). */
    int getDefaultIntensity() const;

    /** A copy of the catalogue in force. */
    HeadphoneCatalogue getCatalogue() const;

    /** The video link of a slot (0 to 5 by studio; 6 to 8 stay empty); empty outside 0 to 8. */
    juce::String getStudioVideoUrl (int slot) const;

    /** Sets or clears the status listener. Waits while a call into the listener it replaces is running,
        so that once it returns that listener may be destroyed. */
    void setStatusListener (StatusCheckListener* listener);

    /** The common fields of the last status check's reply (status and return code -1 until a pass has
        checked, and after a check that got no usable reply), so that a listener can tell an answer
        from silence. */
    ReplyFields getLastStatusReply() const;

    static constexpr int numVideoSlots = 9;
    static constexpr int retryIntervalMs = 3600000;
    static constexpr int checkIntervalMs = 86400000;

private:
    void timerCallback() override;
    void runServiceWorker();
    bool shouldStop() const;

    void readStoredCatalogue();
    void fetchStudioVideos();
    void periodicStatusCheck();
    void requestResources();
    void updateHeadphoneCatalogue();
    void updatePresetLibrary();
    UserRecord readCurrentUserRecord() const;

    template <typename Call>
    void notifyStatusListener (Call&& call);

    /** The worker's "next pass after intervalMs" (0: no next pass), applied on the message thread. */
    void scheduleNextPass (int intervalMs);

    PersistenceManager* store = nullptr;
    AssetAccess* assets = nullptr;
    juce::StringArray videoUrls;
    juce::String catalogueDownloadUrl, catalogueFileVersion;
    juce::StringArray catalogueTokens;
    std::atomic<bool> running { false };
    std::atomic<bool> replacingPresetLibrary { false };
    HeadphoneCatalogue catalogue;
    StatusCheckListener* statusListener = nullptr; // guarded by listenerLock
    ReplyFields lastStatusReply;
    HeadphoneResourceListener* resourceListener = nullptr;
    // Guards the catalogue, its tokens and source, the video links and the last reply: held only for a
    // copy, never while a listener is called.
    mutable juce::CriticalSection lock;
    // Held while the status listener is called and while it is replaced, and for nothing else.
    juce::CriticalSection listenerLock;

    // The calls a pass posts to the message thread may run after the client is gone: they reach it through
    // this, which the destructor clears.
    struct Reach
    {
        std::mutex lock;
        ApiHelper* client = nullptr;
    };
    const std::shared_ptr<Reach> reach = std::make_shared<Reach>();
    // Set by a pass when it has posted its reschedule, cleared when that has run: until then no tick starts
    // another pass.
    std::atomic<bool> rescheduleDue { false };

    // The worker is a member thread, never detached: the destructor cancels and joins it, so no pass
    // can outlive the client (or the plug-in's code).
    std::thread worker;
    std::atomic<bool> cancelWorker { false };

    JUCE_DECLARE_NON_COPYABLE (ApiHelper)
};
} // namespace kestrane
