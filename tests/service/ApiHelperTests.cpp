// The service client: when its timer runs, what one pass of its worker asks the service and stores,
// the stored catalogue, and that destroying it during a stalled request is prompt and silent.
#include "FakeService.h"

#include "tavrel/engine/AssetAccess.h"
#include "tavrel/service/ApiHelper.h"
#include "tavrel/store/DeviceId.h"

#include <mutex>
#include <thread>

using namespace servicetest;
using namespace kestrane;

namespace
{
// Counts the callbacks so that a test can check which ones came and how often. The counters are
// atomic because callbacks arrive on the client's worker thread while the test reads them on its
// own.
struct Listener : ApiHelper::StatusCheckListener, ApiHelper::HeadphoneResourceListener
{
    std::atomic<int> statusFinished { 0 }, catalogueUpdated { 0 }, presetDownloaded { 0 }, presetStarting { 0 },
        presetFailed { 0 }, resourcesChanged { 0 };
    std::mutex lock;
    HeadphoneCatalogue last;

    void statusCheckFinished() override { ++statusFinished; }
    void headphoneCatalogueUpdated() override { ++catalogueUpdated; }
    void presetLibraryDownloaded() override { ++presetDownloaded; }
    void presetLibraryDownloadStarting() override { ++presetStarting; }
    void presetLibraryDownloadFailed() override { ++presetFailed; }
    void headphoneResourcesChanged (const HeadphoneCatalogue& c) override
    {
        std::lock_guard<std::mutex> g (lock);
        last = c;
        // Counted after the copy and under the lock, so whoever sees the new count gets the
        // catalogue that belongs to it.
        ++resourcesChanged;
    }
    // Returns a copy, which the test can examine after the lock is released.
    HeadphoneCatalogue lastCatalogue()
    {
        std::lock_guard<std::mutex> g (lock);
        return last;
    }
    // The sum over all six callbacks: comparing two readings shows whether any callback came in
    // between.
    int total() const
    {
        return statusFinished + catalogueUpdated + presetDownloaded + presetStarting + presetFailed + resourcesChanged;
    }
};

// A complete catalogue of version 13 with one model. Its default of 4 differs from the 6 that a
// client reports without a catalogue, so a test can tell whether this text was read.
const char* const catalogueText = "g.ver,,13,1\ng.brands,,Acme,1\ng.clarity_default,,4,1\ng.number,,1,1\n"
                                  "m0.name,,Model A,1\nm0.brand,,Acme,1\nm0.position,,1,1\n";

class ApiHelperTest : public ServiceTest
{
protected:
    void SetUp() override
    {
        ServiceTest::SetUp();
        assets = std::make_unique<AssetAccess> (storeFolder.getFullPathName() + "/", "no-asset-library.so");
    }
    void TearDown() override
    {
        // Undone in the reverse order of SetUp: assets were built on the base fixture's folder.
        assets.reset();
        ServiceTest::TearDown();
    }

    // The same listener is registered twice, for catalogue news through the constructor and for
    // status news afterwards. The constructor can therefore already report a stored catalogue, but
    // no status callback. The client gets plain pointers to store, assets and listener, so tests
    // let it go before they replace the store.
    std::unique_ptr<ApiHelper> makeClient()
    {
        auto api = std::make_unique<ApiHelper> (store.get(), assets.get(), &listener);
        api->setStatusListener (&listener);
        return api;
    }

    /** Asks for a pass and runs the message loop until it has ended. */
    void runPass (ApiHelper& api)
    {
        // The 20 ms do double duty: they start the pass soon, and they mark it as unfinished. A
        // pass ends by setting another interval or stopping the timer, so the wait works as long
        // as neither checkIntervalMs nor retryIntervalMs is 20. A failed wait returns only from
        // this helper; the calling test goes on.
        api.startTimer (20);
        // The interval is read only while no worker runs: a pass writes it before it ends.
        ASSERT_TRUE (pumpUntil ([&] { return ! api.isServiceWorkerRunning() && (! api.isTimerRunning() || api.getTimerInterval() != 20); }));
    }

    void scriptService (const juce::String& statusReply = R"({"json": {"status_code": 200, "timestamp": "t1"}})",
                        const juce::String& extra = R"(, "/files/catalogue.txt": {"body": "g.ver,,13,1\ng.number,,1,1\nm0.name,,Model A,1\n"})")
    {
        // Both arguments are spliced in as JSON text: statusReply is a whole value, while extra
        // must begin with a comma because it continues the outer object. The video list mixes
        // usable entries with one that is no object and one for an unknown studio.
        fake->script (R"({
            "/api/v1.0/studios/videos": {"json": {"status_code": 200, "studio_video_urls": {
                "Music Friends Studio": {"watch_now_video": "v0"}, "Spitfire Studio": {"watch_now_video": "v1"},
                "Echo Bar Studio B": {"watch_now_video": "v4"}, "Diamond Control Room": "not an object",
                "Unknown Studio": {"watch_now_video": "vx"}}}},
            "/api/status-check/v1.0": )" + statusReply + R"(,
            "/api/v1.0/resources": {"json": {"status_code": 200, "resource_info": {"headphones": {
                "download_url": "@ORIGIN@/files/catalogue.txt", "file_version": "13"}}}})" + extra + "}");
    }

    std::unique_ptr<AssetAccess> assets;
    Listener listener;
};
} // namespace

TEST_F (ApiHelperTest, TheTimerStartsAtConstructionOnlyForAUserWithOrAwaitingAProfile)
{
    struct Case
    {
        const char* name;
        std::function<void (PersistenceManager&)> setUp;
        bool timer;
    };
    auto element = [] (const char* hrtf, const char* img)
    {
        // The var takes shared ownership of the new object, so nothing needs to delete it.
        auto* o = new juce::DynamicObject();
        o->setProperty ("hrtf_id", hrtf);
        o->setProperty ("img_id", img);
        return juce::var (o);
    };
    const std::vector<Case> cases {
        { "no user", [] (PersistenceManager&) {}, false },
        { "returning user without image", [] (PersistenceManager& s) { s.addUserRecord ("a@b.c", "h", "", "o"); }, false },
        { "returning user with image", [] (PersistenceManager& s) { s.addUserRecord ("a@b.c", "h", "img", "o"); }, true },
        { "first-time user without anything", [] (PersistenceManager& s) { s.registerUserAfterPin ("a@b.c"); }, false },
        { "first-time user with image", [&] (PersistenceManager& s) { s.registerUserAfterPin ("a@b.c"); s.storePulledHrtf ("a@b.c", element ("h", "img")); }, true },
        { "first-time user whose photo is being processed", [] (PersistenceManager& s)
          {
              // No image id is stored for this user: the two replies alone, the second with status
              // 401 and return code 1, must be enough to start the timer.
              s.registerUserAfterPin ("a@b.c");
              s.storeQrStatus ("a@b.c", juce::JSON::parse (R"({"status_code": 200, "return_code": 0})"));
              s.storeStatusResponse ("a@b.c", juce::JSON::parse (R"({"user_hrtf_info": {"status_code": 401, "return_code": 1}})"));
          }, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Each case begins without users: the old store is closed, its file deleted and a new
        // store opened. The previous client, which points to the old store, has ended with its
        // loop pass.
        store.reset();
        storeFolder.getChildFile ("Presets").deleteFile();
        store = std::make_unique<PersistenceManager> (storeFolder.getChildFile ("Presets"));
        c.setUp (*store);
        auto api = makeClient();
        EXPECT_EQ (api->isTimerRunning(), c.timer);
        if (c.timer)
            EXPECT_EQ (api->getTimerInterval(), 500);
    }
    // A client over a store without users never runs a pass by itself.
    store.reset();
    storeFolder.getChildFile ("Presets").deleteFile();
    store = std::make_unique<PersistenceManager> (storeFolder.getChildFile ("Presets"));
    auto api = makeClient();
    // The condition is never met, so this runs the loop for the full 700 ms. That is longer than
    // the 500 ms of a started timer, so a timer running by mistake would have ticked and sent
    // requests.
    pumpUntil ([] { return false; }, 700);
    EXPECT_TRUE (fake->requests().empty());
}

TEST_F (ApiHelperTest, APassAsksTheServiceInOrderAndReschedulesByWhetherItReplied)
{
    addUser ("a@b.c", "h1", "img1");
    struct Case
    {
        const char* status;
        int interval;
        int resourcesSeen;
    };
    // The second case drops the connection at the status check. The pass must still ask for the
    // resources and fetch the catalogue; only the interval to the next pass differs.
    const Case cases[] { { R"({"json": {"status_code": 200}})", ApiHelper::checkIntervalMs, 1 },
                         { R"({"drop": true})", ApiHelper::retryIntervalMs, 1 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.status);
        scriptService (c.status, R"(, "/files/catalogue.txt": {"body": "g.ver,,13,1\ng.number,,1,1\nm0.name,,Model A,1\n"})");
        fake->clearLog();
        // Without this the second client would read the stored version 13 and skip the download
        // that the expected order includes.
        storeFolder.getChildFile ("Headphones").deleteFile();
        listener.statusFinished = 0;
        auto api = makeClient();
        runPass (*api);
        EXPECT_EQ (api->getTimerInterval(), c.interval);
        // The end of the check is told once in both cases, also when no reply came.
        EXPECT_EQ (listener.statusFinished.load(), 1);

        // Queries are cut off, so that only the paths and their order are compared.
        juce::StringArray order;
        for (const auto& r : fake->requests())
            order.add (r.path.upToFirstOccurrenceOf ("?", false, false));
        EXPECT_EQ (order, juce::StringArray ("/api/v1.0/studios/videos", "/api/status-check/v1.0", "/api/v1.0/resources",
                                             "/files/catalogue.txt"));
        // at() throws when there is no such request, which fails the test instead of reading past
        // the end.
        const auto status = fake->requestsTo ("/api/status-check/").at (0);
        EXPECT_EQ (status.body["user_info"]["user_id"].toString(), "a@b.c");
        EXPECT_EQ (status.body["orvante_update_check"]["params"]["current_img_id"].toString(), "img1");
        const auto resources = fake->requestsTo ("/api/v1.0/resources").at (0);
        EXPECT_EQ (resources.body["user_info"]["user_id"].toString(), "a@b.c");
    }
}

TEST_F (ApiHelperTest, TicksDuringAPassStartNoSecondPassAndVideosAreFetchedOnce)
{
    addUser ("a@b.c", "h1", "img1");
    scriptService (R"({"stall": 1.2, "json": {"status_code": 200}})");
    auto api = makeClient();
    // A stall of 1.2 s leaves room for about 60 ticks, and each of them finds the worker still
    // busy.
    runPass (*api); // ticks every 20 ms while the status check stalls
    EXPECT_EQ (fake->requestsTo ("/api/status-check/").size(), 1u);

    // The second pass asks for the status again but not for the videos: the client keeps those
    // links for its lifetime.
    runPass (*api);
    EXPECT_EQ (fake->requestsTo ("/api/status-check/").size(), 2u);
    EXPECT_EQ (fake->requestsTo ("/api/v1.0/studios/videos").size(), 1u);

    // The reply's studio names map to fixed slots: v0, v1 and v4 land in slots 0, 1 and 4. The
    // entry that is no object leaves its slot empty, and vx of the unknown studio appears nowhere.
    const char* expected[] { "v0", "v1", "", "", "v4", "", "", "", "" };
    for (int slot = 0; slot < 9; ++slot)
        EXPECT_EQ (api->getStudioVideoUrl (slot), expected[slot]) << slot;
    // The valid slots are 0 to 8; the neighbours on both sides give an empty link.
    EXPECT_TRUE (api->getStudioVideoUrl (-1).isEmpty());
    EXPECT_TRUE (api->getStudioVideoUrl (9).isEmpty());
}

TEST_F (ApiHelperTest, APassWithoutStoredUsersStopsTheTimer)
{
    addUser ("a@b.c", "h1", "img1");
    scriptService();
    auto api = makeClient();
    // Removed only after construction: the timer has been started for this user, and it is the
    // pass that must find nobody left and stop it.
    store->removeUserRecord ("a@b.c");
    runPass (*api);
    EXPECT_FALSE (api->isTimerRunning());
    EXPECT_TRUE (fake->requestsTo ("/api/status-check/").empty());
}

TEST_F (ApiHelperTest, AnErrorStatusReplyIsStoredLikeAnyReplyObjectAndAListChangesNothing)
{
    addUser ("a@b.c", "h1", "img1");
    scriptService (R"({"json": {"status_code": 200, "timestamp": "t1"}})");
    auto api = makeClient();
    runPass (*api);
    // The HTTP status is 403, but the body is a JSON object, so its timestamp and its status code
    // of 500 must reach the record.
    scriptService (R"({"status": 403, "json": {"timestamp": "t2", "user_hrtf_info": {"status_code": 500, "return_code": 9}}})");
    runPass (*api);

    UserRecord record;
    ASSERT_TRUE (store->findUserRecord ("a@b.c", record));
    EXPECT_EQ (record.timestamp, "t2");
    EXPECT_EQ (record.hrtf_status_code, 500);
    EXPECT_EQ (api->getTimerInterval(), ApiHelper::checkIntervalMs); // the service did answer

    // The body is valid JSON but an array, so t3 must not be stored and the record keeps t2 from
    // the pass before.
    scriptService (R"({"json": [{"timestamp": "t3"}]})");
    runPass (*api);
    ASSERT_TRUE (store->findUserRecord ("a@b.c", record));
    EXPECT_EQ (record.timestamp, "t2");
}

TEST_F (ApiHelperTest, APassReschedulesTheTimerOnTheMessageThreadAndNoTickStartsAPassBefore)
{
    addUser ("a@b.c", "h1", "img1");
    scriptService();
    auto api = makeClient();
    api->startTimer (20);
    // Returns as soon as the worker runs. From here the test thread stops dispatching, which
    // separates what the worker does itself from what it leaves to the message thread.
    ASSERT_TRUE (pumpUntil ([&] { return api->isServiceWorkerRunning(); }));

    // The message loop does not run while the pass goes on to its end: the timer is as it was asked for.
    ASSERT_TRUE (testsupport::sleepUntil ([&] { return ! api->isServiceWorkerRunning(); }));
    EXPECT_EQ (api->getTimerInterval(), 20) << "the worker thread left the timer alone";

    // Once the loop runs, the pass's schedule is put in force; the ticks due meanwhile start no pass.
    ASSERT_TRUE (pumpUntil ([&] { return api->getTimerInterval() == ApiHelper::checkIntervalMs; }));
    // At the old interval 200 ms would hold ten ticks, enough for a leftover one to show up as a
    // second status check.
    pumpUntil ([] { return false; }, 200);
    EXPECT_EQ (fake->requestsTo ("/api/status-check/").size(), 1u);
    EXPECT_FALSE (api->isServiceWorkerRunning());
}

TEST_F (ApiHelperTest, AListenerIsCalledWithoutTheLockThatTheMessageThreadsReadsTake)
{
    // The window's preset-library handlers take a while (they verify and load a library): meanwhile the
    // message thread reads the catalogue and the video links, at every status result and studio change.
    struct SlowListener : Listener
    {
        // A handshake between two threads: the callback sets inside when it begins and stays until
        // the test sets release.
        std::atomic<bool> inside { false }, release { false };
        void presetLibraryDownloadStarting() override
        {
            inside = true;
            // Longer than the test waits for the reads, so that a read held up by this call fails the test.
            testsupport::sleepUntil ([this] { return release.load(); }, 2 * testsupport::waitLimitMs);
            Listener::presetLibraryDownloadStarting();
        }
    } slow;

    addUser ("a@b.c", "h1", "img1");
    scriptService();
    // Declared after slow, so the client is destroyed first and its listener outlives it.
    ApiHelper api (store.get(), assets.get(), &slow);
    api.setStatusListener (&slow);
    api.startTimer (20);
    ASSERT_TRUE (pumpUntil ([&] { return slow.inside.load(); }));

    std::atomic<bool> read { false };
    // The reads run on a thread of their own, so a read that blocks gives a failed expectation
    // instead of hanging the test.
    std::thread reader ([&]
    {
        api.getCatalogue();
        api.getStudioVideoUrl (0);
        api.getDefaultIntensity();
        api.getLastStatusReply();
        read = true;
    });
    // The result is kept rather than asserted here: leaving the test now would destroy a thread
    // not yet joined, which ends the program. The release must come before the join, or blocked
    // reads would hold both threads until the callback's own wait runs out.
    const bool readDuringTheCall = testsupport::sleepUntil ([&] { return read.load(); });
    slow.release = true;
    reader.join();
    EXPECT_TRUE (readDuringTheCall);
    ASSERT_TRUE (pumpUntil ([&] { return ! api.isServiceWorkerRunning(); }));
    EXPECT_EQ (slow.presetStarting.load(), 1);
    api.setStatusListener (nullptr);
}

TEST_F (ApiHelperTest, WithoutAServiceAddressAPassSendsNothing)
{
    addUser ("a@b.c", "h1", "img1");
    scriptService();
    // With an empty address the pass still runs to its end, but it counts as unanswered and so
    // takes the retry interval.
    setBaseUrl ({});
    auto api = makeClient();
    runPass (*api);
    EXPECT_EQ (api->getTimerInterval(), ApiHelper::retryIntervalMs);
    EXPECT_TRUE (fake->requests().empty());
}

TEST_F (ApiHelperTest, DestroyingTheClientDuringAStalledRequestIsPromptAndSilent)
{
    addUser ("a@b.c", "h1", "img1");
    scriptService (R"({"stall": 25, "json": {"status_code": 200}})");
    auto api = makeClient();
    api->startTimer (20);
    // Waits until the request has reached the service, so that the destruction below interrupts a
    // request under way and not an idle client.
    ASSERT_TRUE (pumpUntil ([&] { return ! fake->requestsTo ("/api/status-check/").empty(); }));
    ASSERT_TRUE (api->isServiceWorkerRunning());

    const auto start = juce::Time::getMillisecondCounterHiRes();
    api.reset();
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 10000.0) << "long before the service's answer (25 s)";
    // Taken after the destructor has returned. The 300 ms of message loop then deliver anything
    // still queued, and a late callback would raise the total.
    const int callsAtDestruction = listener.total();
    pumpUntil ([] { return false; }, 300);
    EXPECT_EQ (listener.total(), callsAtDestruction);
    EXPECT_EQ (listener.statusFinished.load(), 0);
}

TEST_F (ApiHelperTest, TheStoredCatalogueIsReadAtConstruction)
{
    struct Case
    {
        const char* name;
        std::function<void()> write;
        int calls;
        int entries;
        int intensity;
    };
    // The numbers are callbacks, entries and default intensity. A missing or empty file is not
    // announced, whereas one that does not decrypt is announced once, with an empty catalogue and
    // the fallback intensity of 6.
    const std::vector<Case> cases {
        { "no file", [] {}, 0, 0, 6 },
        { "an empty file", [&] { storeFolder.getChildFile ("Headphones").replaceWithData ("", 0); }, 0, 0, 6 },
        { "a file that does not decrypt", [&] { storeFolder.getChildFile ("Headphones").replaceWithData ("0123456789", 10); }, 1, 0, 6 },
        { "an encrypted catalogue", [&] { writeEncrypted ("Headphones", bytesOf (catalogueText)); }, 1, 1, 4 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        storeFolder.getChildFile ("Headphones").deleteFile();
        c.write();
        // Cleared before the client is made, because the callback comes from within its
        // constructor.
        listener.resourcesChanged = 0;
        auto api = makeClient();
        EXPECT_EQ (listener.resourcesChanged.load(), c.calls);
        EXPECT_EQ ((int) api->getCatalogue().entries.size(), c.entries);
        EXPECT_EQ (api->getDefaultIntensity(), c.intensity);
    }
}

TEST_F (ApiHelperTest, ANewCatalogueIsParsedStoredEncryptedAndAnnounced)
{
    addUser ("a@b.c", "h1", "img1");
    // Set beforehand, so that finding it cleared after the pass shows that a new catalogue brings
    // the message back.
    store->setHeadphonesMessageDismissed (true);
    // JSON::toString quotes the text and escapes its line breaks, which makes it a valid string
    // inside the script.
    scriptService (R"({"json": {"status_code": 200}})",
                   ", \"/files/catalogue.txt\": {\"body\": " + juce::JSON::toString (catalogueText) + "}");
    auto api = makeClient();
    runPass (*api);

    EXPECT_EQ (api->getCatalogue().ver, "13");
    EXPECT_EQ (api->getDefaultIntensity(), 4);
    // With no stored file the constructor announced nothing, so this one call comes from the
    // download.
    EXPECT_EQ (listener.resourcesChanged.load(), 1);
    EXPECT_EQ (listener.lastCatalogue().entries.at (0).name, "Model A");
    EXPECT_EQ (listener.catalogueUpdated.load(), 1);
    EXPECT_FALSE (store->isHeadphonesMessageDismissed());
    EXPECT_EQ (readDecrypted ("Headphones"), bytesOf (catalogueText));

    // The same version again: nothing is downloaded.
    runPass (*api);
    EXPECT_EQ (fake->requestsTo ("/files/catalogue.txt").size(), 1u);
    // The second request names version 13 as the one in use; the service offers 13 as well, so the
    // count of downloads stays at 1.
    EXPECT_EQ (fake->requestsTo ("/api/v1.0/resources").at (1).body["resource_info"]["static_file_info"]["current_version"]["headphones"].toString(), "13");
    EXPECT_EQ (listener.catalogueUpdated.load(), 1);

    // A new client reads what was stored.
    api.reset();
    auto next = makeClient();
    EXPECT_EQ (next->getCatalogue().ver, "13");
}

TEST_F (ApiHelperTest, AnIncompleteCatalogueDownloadOrOneThatIsNoCatalogueKeepsTheOldCatalogueAndFile)
{
    addUser ("a@b.c", "h1", "img1");
    // Version 12, intensity 5 and Old Model all differ from the values in catalogueText, so a
    // partial takeover would show in at least one of them.
    const auto oldText = bytesOf ("g.ver,,12,1\ng.brands,,Acme,1\ng.clarity_default,,5,1\ng.number,,1,1\n"
                                  "m0.name,,Old Model,1\nm0.brand,,Acme,1\nm0.position,,1,1\n");
    // Written before any client exists, since the file is read at construction.
    writeEncrypted ("Headphones", oldText);
    const auto body = [] (const juce::String& text) { return "\"body\": " + juce::JSON::toString (text); };
    struct Case
    {
        const char* name;
        juce::String reply; // of the catalogue's address
    };
    // The first three replies carry a good catalogue but fail in transport: a body cut at 30, a
    // chunked one, which by HTTP has no length to check against, and a 503. The others arrive
    // whole and must be refused for their content.
    const Case cases[] {
        { "cut short", body (catalogueText) + ", \"truncate\": 30" },
        { "no announced length", body (catalogueText) + ", \"chunked\": true" },
        { "an error page", body (catalogueText) + ", \"status\": 503" },
        // Complete, but no catalogue: never parsed, stored or announced.
        { "a portal's page", body ("<!DOCTYPE html>\n<html><body>Sign in, to continue.</body></html>\n") },
        { "lines of other fields", body ("g.ver,,13,1\ng.brands,Acme\n") },
        { "a catalogue that names no version", body ("g.clarity_default,,4,1\ng.number,,0,1\n") },
        // A catalogue without its models: read over the one in force, its old models would stay under the
        // new version, and the next start would read none from the file.
        { "only a version line", body ("g.ver,,20,1\n") },
        { "three models declared, none carried", body ("g.ver,,20,1\ng.brands,,Acme,1\ng.number,,3,1\n") },
        { "three models declared, two carried",
          body ("g.ver,,20,1\ng.brands,,Acme,1\ng.number,,3,1\nm0.name,,A,1\nm0.brand,,Acme,1\nm1.name,,B,1\nm1.brand,,Acme,1\n") },
        { "no models declared", body ("g.ver,,20,1\ng.number,,0,1\nm0.name,,A,1\n") },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        scriptService (R"({"json": {"status_code": 200}})", ", \"/files/catalogue.txt\": {" + c.reply + "}");
        fake->clearLog();
        auto api = makeClient();
        runPass (*api);
        // Shows that the download was tried; otherwise an unchanged catalogue would prove nothing.
        EXPECT_FALSE (fake->requestsTo ("/files/catalogue.txt").empty());
        const auto inForce = api->getCatalogue();
        EXPECT_EQ (inForce.ver, "12");
        ASSERT_EQ (inForce.entries.size(), 1u);
        EXPECT_EQ (inForce.entries[0].name, "Old Model");
        EXPECT_EQ (api->getDefaultIntensity(), 5);
        EXPECT_EQ (readDecrypted ("Headphones"), oldText);
        // The counter is not cleared between cases, so it has to stay at 0 through all of them.
        EXPECT_EQ (listener.catalogueUpdated.load(), 0);
    }
}

TEST_F (ApiHelperTest, WithoutAPresetLibraryItsDownloadIsAnnouncedAndAFailureWritesNothing)
{
    addUser ("a@b.c", "h1", "img1");
    // The resources reply names a headphone catalogue but no preset library, so that download has
    // nothing to fetch and must end in failure.
    scriptService (R"({"json": {"status_code": 200}})", R"(, "/files/catalogue.txt": {"body": "g.ver,,13,1\ng.number,,1,1\nm0.name,,Model A,1\n"})");
    auto api = makeClient();
    runPass (*api);
    EXPECT_EQ (listener.presetStarting.load(), 1);
    EXPECT_EQ (listener.presetDownloaded.load(), 0);
    EXPECT_EQ (listener.presetFailed.load(), 1) << "the end of the download is told all the same";
    EXPECT_FALSE (storeFolder.getChildFile (AssetAccess::presetLibraryFileName()).exists());
}

TEST_F (ApiHelperTest, ARepliedPassRecordsThisVersionAndWhetherTheProfileMustBeDownloadedAgain)
{
    // In these replies return code 3 asks for the profile to be downloaded again and 4 does not.
    // The refused reply pairs code 3 with an overall status of 500.
    const char* forced = R"({"json": {"status_code": 200, "orvante_update_info": {"status_code": 200, "return_code": 3}}})";
    const char* notForced = R"({"json": {"status_code": 200, "orvante_update_info": {"status_code": 200, "return_code": 4}}})";
    const char* lost = R"({"drop": true})";
    const char* refused = R"({"json": {"status_code": 500, "return_code": 2, "orvante_update_info": {"status_code": 200, "return_code": 3}}})";
    struct Case
    {
        const char* name;
        std::vector<const char*> replies; // one pass each, in turn
        const char* version;
        bool forceDownload, forceDownloadShown;
    };
    // The two flags move apart. After forced then notForced the request stays true while shown
    // turns false; after forced then lost both stay true, because a pass without a reply touches
    // neither. The version is empty only where no reply has come.
    const std::vector<Case> cases {
        { "no reply", { lost }, "", false, false },
        { "the first reply asks for the profile again", { forced }, "2.3.0", true, true },
        { "the first reply does not", { notForced }, "2.3.0", false, true },
        { "a later reply keeps the request but no longer shows it", { forced, notForced }, "2.3.0", true, false },
        { "a lost reply afterwards keeps everything", { forced, lost }, "2.3.0", true, true },
        { "an error reply is still an answer, and its profile notice is stored", { refused }, "2.3.0", true, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        store.reset();
        storeFolder.getChildFile ("Presets").deleteFile();
        store = std::make_unique<PersistenceManager> (storeFolder.getChildFile ("Presets"));
        addUser ("a@b.c", "h1", "img1");
        auto api = makeClient();
        // One client and one record serve all replies of a case, so each pass builds on what the
        // one before stored.
        for (const auto* reply : c.replies)
        {
            scriptService (reply);
            runPass (*api);
        }

        UserRecord record;
        ASSERT_TRUE (store->findUserRecord ("a@b.c", record));
        EXPECT_EQ (record.current_version, c.version);
        EXPECT_EQ (record.force_download, c.forceDownload);
        EXPECT_EQ (record.isForceDownloadShown, c.forceDownloadShown);
    }
}

TEST_F (ApiHelperTest, AnAnnouncedSoftwareUpdateIsNoticedAgainOnlyForANewReleaseVersion)
{
    addUser ("a@b.c", "h1", "img1");
    auto reply = [] (int status, int returnCode, const char* version)
    {
        // The three closing braces end the update info, the json value and the scripted reply, in
        // that order.
        return juce::String (R"({"json": {"status_code": 200, "software_update_info": {"status_code": )") + juce::String (status)
               + ", \"return_code\": " + juce::String (returnCode) + ", \"latest_release_version\": \"" + version + "\"}}}";
    };
    struct Step
    {
        const char* name;
        juce::String reply;
        const char* latest;       // the release the service named last
        const char* shownVersion; // the release whose notice counts as shown
        bool shown;
    };
    // The steps run in turn on one store and are not independent. Steps three and four change the
    // latest version but leave 2.4.0 as the shown one. Step five therefore raises a notice for
    // 2.6.0, although step four had already named it: the comparison is with the shown version,
    // not the latest.
    const Step steps[] {
        { "a new release", reply (200, 1, "2.4.0"), "2.4.0", "2.4.0", false },
        { "the same release again", reply (200, 1, "2.4.0"), "2.4.0", "2.4.0", true },
        { "no update available", reply (200, 2, "2.5.0"), "2.5.0", "2.4.0", true },
        { "a forced update", reply (403, 1, "2.6.0"), "2.6.0", "2.4.0", true },
        { "an update of the release named before", reply (200, 1, "2.6.0"), "2.6.0", "2.6.0", false },
    };
    auto api = makeClient();
    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.name);
        // Set to true before each pass, so a false afterwards can only come from the pass asking
        // for a new notice.
        store->setSoftwareUpdateShown ("a@b.c", true); // the editor has shown the notice of the last pass
        scriptService (step.reply);
        runPass (*api);

        UserRecord record;
        ASSERT_TRUE (store->findUserRecord ("a@b.c", record));
        EXPECT_EQ (record.latest_release_version, step.latest);
        EXPECT_EQ (record.softwareUpdateShownVersion, step.shownVersion);
        EXPECT_EQ (record.softwareUpdateShown, step.shown);
    }
}
