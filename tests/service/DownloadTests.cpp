// Downloads and the HRTF pull through the fake service: complete and incomplete transfers, the https
// rule for file addresses, and what the pull writes (or leaves alone) in the store's folder: only a
// complete SOFA file of the renderer's shape is stored.
#include "FakeService.h"

#include "tavrel/service/Downloads.h"
#include "tavrel/service/RequestThreads.h"
#include "tavrel/store/DeviceId.h"

using namespace servicetest;
using namespace kestrane;

namespace
{
class DownloadTest : public ServiceTest
{
protected:
    // The fixed seed makes the same 40000 bytes on each run, and the size lies well above the cuts
    // and the cap that the tests use, so a shortened transfer cannot pass for the whole file.
    juce::MemoryBlock served = randomBytes (40000, 7);

    // The extra text lands right after the closing quote of body_b64, so it must be empty or start
    // with a comma: ", \"status\": 404" adds a status to the reply. If the result is not a JSON
    // object, script throws.
    void serve (const juce::String& extra)
    {
        fake->script ("{\"/files/f.bin\": {\"body_b64\": \"" + base64Of (served) + "\"" + extra + "}}");
    }
};

// What the pull's callback was given. While called is false the other fields are only defaults, so
// the tests assert it before they look at them.
struct PullOutcome
{
    bool called = false;
    juce::String execId;
    int status = 0, returnCode = 0;
    juce::String message;
    bool newHrtf = false, stored = false;
};

// Runs one pull and returns what it reported. The callback writes into out through a reference, so
// out is declared before the thread and outlives it. The wait runs the message loop, so a callback
// posted to this thread can be delivered; when the time is up, called stays false.
PullOutcome runPull (const juce::String& userId, PersistenceManager* store)
{
    PullOutcome out;
    PullClientThread thread;
    thread.userId = userId;
    thread.store = store;
    thread.setCallback ([&out] (juce::String e, int s, int r, juce::String m, bool n, bool st)
                        { out = { true, e, s, r, m, n, st }; });
    thread.startThread();
    pumpUntil ([&] { return out.called; });
    return out;
}
} // namespace

TEST_F (DownloadTest, ACompleteDownloadReturnsTheServedBytesAndAPlainWebAddressIsFetchedOverHttps)
{
    serve ({});
    // The second address uses plain http on the fake's own port, where HTTPS is spoken, so its
    // bytes can arrive only if the address is changed to https before connecting.
    for (const auto& address : { fake->url ("/files/f.bin"), "http://127.0.0.1:" + juce::String (fake->port()) + "/files/f.bin" })
    {
        SCOPED_TRACE (address);
        int length = -1;
        const auto bytes = downloadToMemory (address, length);
        EXPECT_TRUE (isCompleteDownload (bytes, length));
        EXPECT_EQ (bytes, served);
    }
    for (const auto& r : fake->requests())
        EXPECT_EQ (r.method, "GET");
}

TEST_F (DownloadTest, IncompleteDownloadsAreRecognised)
{
    struct Case
    {
        const char* name;
        const char* extra;
        // Counts the first request and its repeats: a reply without an announced length is
        // expected to be asked for five times in all, the other failures once.
        size_t expectedGets;
    };
    // The redirect points at port 1 and not at the fake, so a request to the target would not show
    // in the log; its count of one covers the first address alone.
    const Case cases[] {
        { "no announced length, chunked", ", \"chunked\": true", 5 },
        { "no announced length, ended by closing", ", \"no_length\": true", 5 },
        { "cut short", ", \"truncate\": 1000", 1 },
        { "an error page", ", \"status\": 404", 1 },
        { "a dropped connection", ", \"drop\": true", 1 },
        { "a redirect to plain web", ", \"location\": \"http://127.0.0.1:1/files/f.bin\"", 1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        serve (c.extra);
        // script leaves log.jsonl alone, so without this the requests of the cases before would be
        // counted too.
        fake->clearLog();
        int length = -1;
        const auto bytes = downloadToMemory (fake->url ("/files/f.bin"), length);
        EXPECT_FALSE (isCompleteDownload (bytes, length));
        EXPECT_EQ (fake->requestsTo ("/files/").size(), c.expectedGets);
    }
}

TEST_F (DownloadTest, AnAnnouncedLengthOverTheCapIsRefusedUnread)
{
    serve ({});
    int length = -1;
    // The last argument caps the size: 40000 announced bytes are more than 1000, so the result
    // must be empty, not the first 1000 bytes.
    const auto bytes = downloadToMemory (fake->url ("/files/f.bin"), length, 1000);
    EXPECT_EQ (bytes.getSize(), 0u);
    EXPECT_FALSE (isCompleteDownload (bytes, length));
}

TEST_F (DownloadTest, AStalledDownloadEndsWithinItsDeadline)
{
    // Lowers the limits for requests and downloads from the fixture's 3000 ms to 700 ms. The 10 s
    // bound below leaves room for a slow machine and still lies under the scripted 20 s stall.
    setRequestTimeout (700);
    serve (", \"truncate\": 100, \"stall_after_truncate\": 20");
    const auto start = juce::Time::getMillisecondCounterHiRes();
    int length = -1;
    const auto bytes = downloadToMemory (fake->url ("/files/f.bin"), length);
    EXPECT_FALSE (isCompleteDownload (bytes, length));
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 10000.0) << "long before the rest of the file (20 s)";
}

TEST_F (DownloadTest, OtherSchemesAreNeverOpened)
{
    // The file exists and has text in it, so opening the file address or the bare path would give
    // a block that is not empty. The length must also keep its -1.
    const auto secret = storeFolder.getChildFile ("secret.txt");
    secret.replaceWithText ("not for the network");
    for (const auto& address : { "file://" + secret.getFullPathName(), juce::String ("ftp://127.0.0.1:1/x"), secret.getFullPathName() })
    {
        int length = -1;
        EXPECT_EQ (downloadToMemory (address, length).getSize(), 0u) << address;
        EXPECT_EQ (length, -1);
    }
}

TEST_F (DownloadTest, ThePullStoresAnEncryptedFileThatDecryptsToTheServedBytes)
{
    addUser ("a@b.c", "old-id", "img-1");
    // Hides the fixture's random bytes, since the pull stores only a file that the renderer can
    // read.
    const auto served = readableHrtf();
    // A seed file that cannot be read gives an empty block, and so does readDecrypted when it
    // fails; the comparison of the two below would then prove nothing.
    ASSERT_GT (served.getSize(), 0u);
    fake->script (R"({
        "/api/pull-client/v1.1": {"json": {"status_code": 200, "exec_id": "x1", "urls": [
            {"hrtf_id": "ignored", "hrtf_url": "@ORIGIN@/files/nothing"},
            {"hrtf_id": "new-id", "hrtf_url": "@ORIGIN@/files/h.sofa", "img_id": "img-2", "orvante_id": "orv-2"}]}},
        "/files/h.sofa": {"body_b64": ")" + base64Of (served) + R"("}})");

    const auto out = runPull ("a@b.c", store.get());
    ASSERT_TRUE (out.called);
    EXPECT_EQ (out.status, 200);
    EXPECT_EQ (out.execId, "x1");
    EXPECT_TRUE (out.newHrtf);
    EXPECT_TRUE (out.stored);

    const auto file = storeFolder.getChildFile ("new-id");
    ASSERT_TRUE (file.existsAsFile());
    juce::MemoryBlock raw;
    file.loadFileAsData (raw);
    EXPECT_NE (raw, served); // encrypted on disk
    EXPECT_EQ (readDecrypted ("new-id"), served);

    UserRecord record;
    ASSERT_TRUE (store->findUserRecord ("a@b.c", record));
    EXPECT_EQ (record.hrtf_id, "new-id");
    EXPECT_EQ (record.hrtf_url, fake->url ("/files/h.sofa"));
    EXPECT_EQ (record.img_id, "img-2");
    EXPECT_EQ (record.orvante_id, "orv-2");
    EXPECT_TRUE (fake->requestsTo ("/files/nothing").empty()); // only the last element is used
    EXPECT_EQ (store->getUserHrtfDigest (0), juce::SHA256 (served).toHexString())
        << "the digest of the served bytes is recorded, so later damage is noticed";
}

TEST_F (DownloadTest, AFailedPullDownloadLeavesThePreviousFilesAndTheUserAsTheyWere)
{
    addUser ("a@b.c", "old-id", "img-1");
    // Both ids get a file: old-id is the user's present one, and new-id is the very name the pull
    // would write to, so overwriting it with a bad download would show. The contents differ, so
    // neither can be mistaken for the other.
    const auto previousOld = randomBytes (500, 1), previousNew = randomBytes (700, 2);
    writeEncrypted ("old-id", previousOld);
    writeEncrypted ("new-id", previousNew);

    const auto body = [] (const juce::MemoryBlock& bytes) { return "\"body_b64\": \"" + base64Of (bytes) + "\""; };
    const auto sofa = body (readableHrtf());
    struct Case
    {
        const char* name;
        juce::String reply; // of the file's address
    };
    const Case cases[] {
        { "cut short", sofa + ", \"truncate\": 20000" },
        { "a dropped connection", sofa + ", \"drop\": true" },
        { "no announced length", sofa + ", \"chunked\": true" },
        { "an error page", sofa + ", \"status\": 500" },
        // Complete, but not what the engine can read: never stored.
        { "a portal's page in place of the file", body (bytesOf ("<html><body>Please log in to the network</body></html>")) },
        { "bytes that are no SOFA file", body (randomBytes (40000, 7)) },
        { "a SOFA file recorded at 48 kHz", body (sofaSeed ("48k.sofa")) },
        { "a SOFA file of 512 taps", body ([] {
              juce::MemoryBlock b;
              juce::File ("/usr/share/libmysofa/MIT_KEMAR_normal_pinna.sofa").loadFileAsData (b);
              return b;
          }()) },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        fake->script (R"({
            "/api/pull-client/v1.1": {"json": {"status_code": 200, "urls": [{"hrtf_id": "new-id", "hrtf_url": "@ORIGIN@/files/h.sofa"}]}},
            "/files/h.sofa": {)" + c.reply + "}}");
        fake->clearLog();
        const auto out = runPull ("a@b.c", store.get());
        // Shows that the pull did ask for the file, so the unchanged store comes from a refused
        // download and not from a pull that never tried.
        EXPECT_FALSE (fake->requestsTo ("/files/h.sofa").empty());
        ASSERT_TRUE (out.called);
        EXPECT_TRUE (out.newHrtf);
        EXPECT_FALSE (out.stored);
        EXPECT_EQ (readDecrypted ("old-id"), previousOld);
        EXPECT_EQ (readDecrypted ("new-id"), previousNew);
        UserRecord record;
        store->findUserRecord ("a@b.c", record);
        EXPECT_EQ (record.hrtf_id, "old-id");
    }
}

TEST_F (DownloadTest, AnHrtfIdThatIsNotAPlainNameWritesNothing)
{
    addUser ("a@b.c", "old-id", "img-1");
    const auto parent = storeFolder.getParentDirectory();
    // Presets is the file the store itself is opened on, so an HRTF saved under that id would
    // replace the users' records. The id ../x would land beside the store folder, where the check
    // in the parent looks for it.
    for (const char* id : { "../x", "", ".", "Presets", "..", "a/b", "lib.so" })
    {
        SCOPED_TRACE (id);
        const auto before = storeFolder.findChildFiles (juce::File::findFilesAndDirectories, true).size();
        const auto presets = storeFolder.getChildFile ("Presets").loadFileAsString();
        fake->script (R"({
            "/api/pull-client/v1.1": {"json": {"status_code": 200, "urls": [{"hrtf_id": ")" + juce::String (id)
                      + R"(", "hrtf_url": "@ORIGIN@/files/h.sofa"}]}},
            "/files/h.sofa": {"body": "SOFA bytes"}})");
        const auto out = runPull ("a@b.c", store.get());
        ASSERT_TRUE (out.called);
        EXPECT_FALSE (out.stored);
        EXPECT_EQ (storeFolder.findChildFiles (juce::File::findFilesAndDirectories, true).size(), before);
        EXPECT_EQ (storeFolder.getChildFile ("Presets").loadFileAsString(), presets);
        EXPECT_FALSE (parent.getChildFile ("x").exists());
        EXPECT_TRUE (fake->requestsTo ("/files/").empty());
    }
}

TEST_F (DownloadTest, APullNamingTheStoredIdDownloadsNothing)
{
    addUser ("a@b.c", "same-id", "img-1");
    // The reply offers a file address for which the script has no route: the id alone must settle
    // that there is nothing to fetch.
    fake->script (R"({"/api/pull-client/v1.1": {"json": {"status_code": 200,
                      "urls": [{"hrtf_id": "same-id", "hrtf_url": "@ORIGIN@/files/h.sofa"}]}}})");
    const auto out = runPull ("a@b.c", store.get());
    ASSERT_TRUE (out.called);
    EXPECT_FALSE (out.newHrtf);
    EXPECT_FALSE (out.stored);
    EXPECT_TRUE (fake->requestsTo ("/files/").empty());
}
