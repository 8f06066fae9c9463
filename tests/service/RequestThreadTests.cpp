// The request threads: what each delivers on the message thread, what each writes to the store, and
// what abandoning a request does.
#include "FakeService.h"

#include "tavrel/service/RequestThreads.h"

using namespace servicetest;
using namespace kestrane;

namespace
{
// Holds one delivery of a four-argument callback, copied out so that a test can check it after the
// pump has ended. The flag called tells a delivery whose numbers are 0 from no delivery at all.
struct Basic
{
    bool called = false;
    juce::String execId;
    int status = 0, returnCode = 0;
    juce::String message;
    // Taken inside the callback and not after it, because only that shows the user was written
    // before the result was delivered. It stays false when runBasic is given no store.
    bool userStoredAtCallback = false;
};

using RequestThreadTest = ServiceTest;

// Runs one request up to its callback and returns what was delivered. The caller fills the
// thread's own fields first; the callback is set here, ahead of startThread, so a quick result
// finds it in place. A null store is allowed for requests whose storing is not under test.
template <typename ThreadType>
Basic runBasic (ThreadType& thread, PersistenceManager* store, const juce::String& userId)
{
    Basic out;
    thread.setCallback ([&out, store, userId] (juce::String e, int s, int r, juce::String m)
    {
        int index = 0;
        // The values follow the order of Basic's fields. Status and return code are both int, so
        // swapping those two fields would still compile and deliver them the wrong way round.
        out = { true, e, s, r, m, store != nullptr && store->findUser (userId, index) };
        EXPECT_TRUE (juce::MessageManager::getInstance()->isThisTheMessageThread());
    });
    thread.startThread();
    // The callback runs on the message thread, which is the thread the test itself runs on, so the
    // test has to pump messages here. A plain blocking wait would never let the result through.
    pumpUntil ([&] { return out.called; });
    return out;
}
} // namespace

TEST_F (RequestThreadTest, APinRequestCreatesTheUserOnlyWhenAccepted)
{
    for (int status : { 200, 403, 500 })
    {
        SCOPED_TRACE (status);
        const auto user = "u" + juce::String (status) + "@b.c";
        fake->script ("{\"/api/credential-generator/v1.0\": {\"json\": {\"status_code\": " + juce::String (status)
                      + ", \"exec_id\": \"c1\", \"message\": \"m\"}}}");
        CredentialGeneratorThread thread;
        thread.userId = user;
        thread.store = store.get();
        const auto out = runBasic (thread, store.get(), user);
        ASSERT_TRUE (out.called);
        EXPECT_EQ (out.status, status);
        EXPECT_EQ (out.execId, "c1");
        EXPECT_EQ (out.userStoredAtCallback, status == 200); // stored before the callback runs
    }
}

TEST_F (RequestThreadTest, ALoginAnsweredWithHttp401WithoutStatusDelivers401)
{
    // Here "status" is the HTTP status and the JSON has no status_code, so the 401 can come only
    // from the HTTP answer. The return code, missing as well, is delivered as 0.
    fake->script (R"({"/api/user-login/v1.0": {"status": 401, "json": {"message": "bad pin"}}})");
    UserLoginThread thread;
    thread.userId = "a@b.c";
    thread.pin = "999999";
    const auto out = runBasic (thread, nullptr, {});
    EXPECT_EQ (out.status, 401);
    EXPECT_EQ (out.returnCode, 0);
    EXPECT_EQ (out.message, "bad pin");
    // Checks the request and not the reply: the pin has to travel as otp inside user_info.
    EXPECT_EQ (fake->requestsTo ("/api/user-login/").at (0).body["user_info"]["otp"].toString(), "999999");
}

// What decides is the shape of the reply and not its status. A JSON object is stored even under
// 403, while a list around such an object, plain text and a dropped connection store nothing. The
// callback has to come in all five cases.
TEST_F (RequestThreadTest, EveryStatusReplyObjectIsStoredWhateverItsTopLevelStatusAndNothingElseIs)
{
    struct Case
    {
        const char* name;
        const char* route; // the fake's reply to the status request
        bool stored;
    };
    const Case cases[] {
        { "a forced software update under a top-level 403",
          R"({"json": {"status_code": 403, "timestamp": "t1", "user_hrtf_info": {"status_code": 401, "return_code": 1},
              "software_update_info": {"status_code": 403, "return_code": 1, "download_url": "https://u"}}})", true },
        { "an accepted reply", R"({"json": {"status_code": 200, "timestamp": "t1"}})", true },
        { "a list", R"({"json": [{"status_code": 200, "timestamp": "t1"}]})", false },
        { "a text that is no JSON", R"({"body": "status_code: 200"})", false },
        { "no connection", R"({"drop": true})", false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The pointer difference gives the row's index, which works because c is a reference into
        // the array; a copy would have an unrelated address. One user per row keeps a record
        // stored by one row from counting for the next.
        const juce::String user = juce::String ("user-") + juce::String (&c - cases) + "@b.c";
        fake->script (juce::String (R"({"/api/status-check/v1.0": )") + c.route + "}");
        StatusCheckThread thread;
        thread.userId = user;
        thread.store = store.get();
        const auto out = runBasic (thread, store.get(), user);
        ASSERT_TRUE (out.called);
        EXPECT_EQ (out.userStoredAtCallback, c.stored); // stored before the callback runs
        UserRecord record;
        if (c.stored && store->findUserRecord (user, record))
            EXPECT_EQ (record.timestamp, "t1");
    }

    UserRecord record;
    ASSERT_TRUE (store->findUserRecord ("user-0@b.c", record));
    // The record takes the 401 nested in user_hrtf_info and not the top-level 403 of the same
    // reply.
    EXPECT_EQ (record.hrtf_status_code, 401);
    EXPECT_EQ (record.download_url, "https://u");
    EXPECT_TRUE (store->readUserStatusFlags ("user-0@b.c").forceUpdate);
}

TEST_F (RequestThreadTest, TheQrCodeImageIsDownloadedAndTheQrStatusStored)
{
    addUser ("a@b.c");
    const auto image = randomBytes (3000, 5);
    struct Case
    {
        const char* name;
        const char* url;
        bool downloaded;
    };
    // The second address is one the thread does not download from. The request still completes:
    // status 201 is delivered and stored, with an empty image and the downloaded flag false.
    const Case cases[] { { "an https image", "@ORIGIN@/files/qr.png", true }, { "not an http address", "ftp://x/qr.png", false } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        fake->script (R"({"/api/qr-code-generator/v1.0": {"json": {"status_code": 201, "return_code": 4, "qr_image_url": ")"
                      + juce::String (c.url) + R"("}}, "/files/qr.png": {"body_b64": ")" + base64Of (image) + "\"}}");
        QrCodeGeneratorThread thread;
        thread.userId = "a@b.c";
        thread.store = store.get();
        bool called = false, downloaded = false;
        juce::MemoryBlock got;
        int status = 0;
        thread.setCallback ([&] (juce::String, int s, int, juce::String, juce::MemoryBlock img, bool d)
                            { called = true; status = s; got = img; downloaded = d; });
        thread.startThread();
        ASSERT_TRUE (pumpUntil ([&] { return called; }));
        EXPECT_EQ (status, 201);
        EXPECT_EQ (downloaded, c.downloaded);
        EXPECT_EQ (got, c.downloaded ? image : juce::MemoryBlock());
        UserRecord record;
        store->findUserRecord ("a@b.c", record);
        EXPECT_EQ (record.qr_status_code, 201);
        EXPECT_EQ (record.qr_return_code, 4);
    }
}

TEST_F (RequestThreadTest, TheSoftwareCheckDeliversUpdateTextsOnlyForAnAvailableUpdate)
{
    struct Case
    {
        const char* info;
        int updateStatus, updateReturn;
        const char* url;
    };
    // The first row offers two links and "w", the one for Windows, wins over the general "d"; the
    // second has only "d" to deliver. In the third the nested 500 is no available update, so both
    // codes become -1 and the link is empty although the reply holds one. The top-level status is
    // 200 throughout and is delivered unchanged.
    const Case cases[] {
        { R"({"status_code": 200, "return_code": 0, "message": "new", "download_url": "d", "os_specific_download_url": {"windows": "w"}, "release_notes": "n", "latest_release_version": "2.4.0"})", 200, 0, "w" },
        { R"({"status_code": 403, "return_code": 1, "message": "forced", "download_url": "d"})", 403, 1, "d" },
        { R"({"status_code": 500, "return_code": 0, "message": "x", "download_url": "d"})", -1, -1, "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.info);
        fake->script (R"({"/api/status-check/v1.0": {"json": {"status_code": 200, "exec_id": "s1", "software_update_info": )"
                      + juce::String (c.info) + "}}}");
        SoftwareCheckThread thread;
        // A start time equal to the present counter is already due, so the request goes out
        // without a wait.
        thread.startTime = juce::Time::getMillisecondCounter();
        bool called = false;
        int status = 0, us = 0, ur = 0;
        juce::String url;
        // Several neighbouring arguments share a type, so a changed order would still compile.
        // Here s is the top-level status, a and b are the update's own codes, and d, the eighth
        // argument, is the download link.
        thread.setCallback ([&] (juce::String, int s, int, int a, int b, juce::String, juce::String, juce::String d,
                                 juce::String, juce::String)
                            { called = true; status = s; us = a; ur = b; url = d; });
        thread.startThread();
        ASSERT_TRUE (pumpUntil ([&] { return called; }));
        EXPECT_EQ (status, 200);
        EXPECT_EQ (us, c.updateStatus);
        EXPECT_EQ (ur, c.updateReturn);
        EXPECT_EQ (url, c.url);
    }
}

TEST_F (RequestThreadTest, TheSoftwareCheckWaitsForItsStartTimeAcrossTheCounterWrap)
{
    fake->script (R"({"/api/status-check/v1.0": {"json": {"status_code": 200}}})");
    struct Case
    {
        const char* name;
        juce::uint32 offset; // added to the counter
        double minMs, maxMs;
    };
    // A start time far in the past, numerically above the counter when the machine has not run for
    // 24 days, must not be read as the future (a wait of weeks). The upper bounds leave a busy machine
    // its seconds.
    const Case cases[] { { "400 ms ahead", 400u, 350.0, 30000.0 }, { "long past", 0x90000000u, 0.0, 30000.0 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        SoftwareCheckThread thread;
        bool called = false;
        thread.setCallback ([&] (juce::String, int, int, int, int, juce::String, juce::String, juce::String, juce::String,
                                 juce::String) { called = true; });
        const auto start = juce::Time::getMillisecondCounterHiRes();
        // The sum wraps in 32 bits, so only the signed distance from the counter tells past from
        // future. An offset of 400 lies 400 ms ahead; 0x90000000 read as signed is -1879048192, a
        // start time nearly 22 days ago, which is due at once.
        thread.startTime = juce::Time::getMillisecondCounter() + c.offset;
        thread.startThread();
        ASSERT_TRUE (pumpUntil ([&] { return called; }));
        const auto elapsed = juce::Time::getMillisecondCounterHiRes() - start;
        // The lower bound of 350 shows that the thread did wait, with 50 ms of slack below the 400
        // asked for.
        EXPECT_GE (elapsed, c.minMs);
        EXPECT_LT (elapsed, c.maxMs);
    }
}

TEST_F (RequestThreadTest, AnAbandonedRequestReturnsPromptlyAndNeitherCallsBackNorWritesTheStore)
{
    // The 20 second stall is longer than the 10 second limit checked below, so a prompt return
    // means that the request was cut off and not that it was answered.
    fake->script (R"({"/api/status-check/v1.0": {"stall": 20, "json": {"status_code": 200, "timestamp": "late"}},
                      "/api/credential-generator/v1.0": {"stall": 20, "json": {"status_code": 200}}})");
    bool called = false;
    {
        auto status = std::make_unique<StatusCheckThread>();
        status->userId = "late@b.c";
        status->store = store.get();
        status->setCallback ([&] (juce::String, int, int, juce::String) { called = true; });
        status->startThread();

        auto credential = std::make_unique<CredentialGeneratorThread>();
        credential->userId = "late2@b.c";
        credential->store = store.get();
        credential->setCallback ([&] (juce::String, int, int, juce::String) { called = true; });
        credential->startThread();

        // Both requests must have reached the service before they are given up. Otherwise the
        // threads might end before they connect, and stopping one that waits for an answer would
        // go untested.
        ASSERT_TRUE (pumpUntil ([&] { return fake->requests().size() >= 2; }));

        // The page abandons one and simply destroys the other.
        const auto start = juce::Time::getMillisecondCounterHiRes();
        status->abandon();
        status.reset();
        credential.reset();
        EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 10000.0) << "long before the service's answer (20 s)";
    }
    // The condition is never true, so the pump runs for its whole time and gives a callback posted
    // in spite of the abandonment the chance to run and be seen.
    pumpUntil ([] { return false; }, 300);
    EXPECT_FALSE (called);
    // Either reply, had it been handled, would have created its user, so a count of 0 covers both
    // threads.
    EXPECT_EQ (store->getNumUsers(), 0);
}

TEST_F (RequestThreadTest, AResultPostedBeforeAbandonmentIsDropped)
{
    fake->script (R"({"/api/user-login/v1.0": {"json": {"status_code": 200}}})");
    bool called = false;
    auto thread = std::make_unique<UserLoginThread>();
    thread->userId = "a@b.c";
    thread->pin = "1";
    thread->setCallback ([&] (juce::String, int, int, juce::String) { called = true; });
    thread->startThread();
    // Wait for run to end without running the message loop, so the result waits in the queue.
    ASSERT_TRUE (thread->waitForThreadToExit (10000));
    // The run has already ended, so there is no thread left to stop. What abandon and the
    // destructor must disarm is the result still waiting in the message queue.
    thread->abandon();
    thread.reset();
    // The message loop runs only from here on, so this is where a result that was not dropped
    // would arrive.
    pumpUntil ([] { return false; }, 200);
    EXPECT_FALSE (called);
}

TEST_F (RequestThreadTest, AResultStillQueuedWhenTheObjectStartsAgainNeverReachesTheNewRequest)
{
    // The two replies are given out in order, one to each request, so the exec_id tells which
    // request a delivered result belongs to.
    fake->script (R"({"/api/status-check/v1.0": [{"json": {"status_code": 200, "exec_id": "first"}},
                                                 {"json": {"status_code": 200, "exec_id": "second"}}]})");
    StatusCheckThread thread;
    thread.userId = "a@b.c";
    // Two lists, because a stale result could go wrong in two ways: through the old callback,
    // which fills toFirst, or through the new one, which would put "first" into toSecond.
    juce::StringArray toFirst, toSecond;
    thread.setCallback ([&] (juce::String execId, int, int, juce::String) { toFirst.add (execId); });
    // Both runs go through start and not startThread as in the tests above, so the dropping of an
    // earlier result is checked for that way of starting.
    thread.start();
    // The first run ends while its result waits in the message queue; then the object starts again.
    ASSERT_TRUE (thread.waitForThreadToExit (10000));
    thread.setCallback ([&] (juce::String execId, int, int, juce::String) { toSecond.add (execId); });
    thread.start();
    ASSERT_TRUE (pumpUntil ([&] { return ! toSecond.isEmpty(); }));
    // Pumps on after the second result, so that a first result arriving late is caught too.
    pumpUntil ([] { return false; }, 200);
    EXPECT_EQ (toSecond, juce::StringArray ("second"));
    EXPECT_TRUE (toFirst.isEmpty()) << "the earlier request was over once a new one began";
}
