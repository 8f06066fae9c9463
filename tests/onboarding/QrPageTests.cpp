// The QR-code page: the code and its failures, the polling schedule and the new-profile rule with the
// tick driven directly, "Done", the close cross's last check, and "Watch Now".
#include "OnboardingDriver.h"

#include "tavrel/platform/Settings.h"

using namespace onboardingtest;
using namespace windowtest;

namespace
{
// Owns one QR page on screen and stands in for its timer: the tests call pollTick() through tickTo
// and wait for each answer, so the schedule is counted in ticks and not in real time.
struct QrPage
{
    QrPage (PersistenceManager& store, const juce::String& user, bool existingUser = false)
        : page (testAssets(), 800, store), requests (page), screen (show (user, existingUser)), driver (*screen)
    {
    }

    /** As the manager does: the code is asked for, then the page shows. What it shows while it waits is
        noted before any message can be handled. */
    std::unique_ptr<OnScreen> show (const juce::String& user, bool existingUser)
    {
        // One hour between the page's own ticks, far longer than a test runs, so that the ticks a
        // test counts are the only ones.
        page.pollIntervalMs = 3600 * 1000; // the tests tick themselves
        page.setUserId (user);
        page.existingUser = existingUser;
        page.setVisible (true);
        statusBeforeReply = textOf (page.statusLine);
        doneEnabledBeforeReply = page.doneButton.isEnabled();
        // Putting the page on screen comes last, because the two values above must be read while
        // the reply is still waiting to be handled.
        return std::make_unique<OnScreen> (page);
    }

    // False when the page is still busy at the end of the wait. Tests that go on to read the
    // result assert it.
    bool settled() { return waitFor ([&] { return ! page.isBusy(); }); }

    /** Ticks until the tick count reaches `to`; each check started is answered before the next tick. */
    int tickTo (int& ticks, int to)
    {
        // The caller's tick count goes on from one call to the next: with ticks at 59, tickTo
        // (ticks, 60) makes exactly one tick. The result is the number of those ticks that left
        // the page busy, that is, started a check.
        int checksStarted = 0;
        for (; ticks < to; ++ticks)
        {
            page.pollTick();
            if (page.isBusy())
            {
                ++checksStarted;
                settled();
            }
        }
        return checksStarted;
    }

    ScanQRComponent page;
    PageRequests requests;
    // Both values must be declared before screen. Its initialiser calls show(), which writes to
    // them; declared later, they would not exist yet and their own initialisation would overwrite
    // what was noted.
    juce::String statusBeforeReply;
    bool doneEnabledBeforeReply = true;
    std::unique_ptr<OnScreen> screen;
    Driver driver;
};

// The extra text goes into the JSON reply as one more field. An empty url still gives the field,
// with an empty value, which is the "no image address" case.
juce::String qrRoute (const juce::String& url)
{
    return reply (200, "\"qr_image_url\": \"" + url + "\"");
}

// Picture data is not valid text, so it travels in the JSON script as base64.
juce::String bytesRoute (const juce::MemoryBlock& bytes)
{
    return "{\"body_b64\": \"" + servicetest::base64Of (bytes) + "\"}";
}

// Two hex digits make one byte, so the ten digits of the short PNG below give five bytes.
juce::MemoryBlock fromHex (const char* hex)
{
    juce::MemoryBlock bytes;
    bytes.loadFromHexString (hex);
    return bytes;
}
} // namespace

// Only a picture that can be decoded starts the polling. After a failure at any stage the page
// shows the refresh icon instead, and a click on it goes through the whole request again.
TEST_F (OnboardingTest, TheQrCodeShowsWhenItArrivesAndTheRefreshIconOtherwise)
{
    struct Case
    {
        const char* name;
        juce::String qrReply;
        // Left empty in the cases that fail before a picture is fetched.
        juce::MemoryBlock image; // served at /qr.png
        bool shown;
        juce::String message;
    };
    const Case cases[] {
        { "a code", qrRoute ("@ORIGIN@/qr.png"), qrPng(), true, "" },
        { "bytes that are no image", qrRoute ("@ORIGIN@/qr.png"), servicetest::bytesOf ("not a picture"), false,
          ScanQRComponent::notDownloadedText },
        // Damaged pictures that would take the host down in the framework's own loaders.
        { "a PNG that ends in its signature", qrRoute ("@ORIGIN@/qr.png"), fromHex ("89504e470f"), false,
          ScanQRComponent::notDownloadedText },
        { "a damaged JPEG", qrRoute ("@ORIGIN@/qr.png"), fromHex ("ffd8ffe00003ffed030b030303ffc20011050b0301ed030b"),
          false, ScanQRComponent::notDownloadedText },
        { "no image address", qrRoute (""), {}, false, ScanQRComponent::notDownloadedText },
        { "a refusal", reply (403), {}, false, "message from the service" },
        { "no reply", R"({"drop": true})", {}, false, kestrane::offlineText },
    };
    store->registerUserAfterPin ("a@b.c");
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        fake->clearLog();
        scriptRoutes ({ { "qr-code-generator", c.qrReply }, { "/qr.png", bytesRoute (c.image) } });
        QrPage p (*store, "a@b.c");
        EXPECT_EQ (p.statusBeforeReply, ScanQRComponent::retrievingText);
        EXPECT_FALSE (p.doneEnabledBeforeReply);
        ASSERT_TRUE (p.settled());
        EXPECT_EQ (textOf (p.page.statusLine), "");
        EXPECT_EQ (textOf (p.page.messagePanel), c.message);
        // Picture, polling and refresh icon move together: either a valid picture with polling on
        // and the icon hidden, or no picture, no polling and the icon showing.
        EXPECT_EQ (p.page.getQrImage().isValid(), c.shown);
        EXPECT_EQ (p.page.isPolling(), c.shown);
        EXPECT_EQ (p.page.refreshButton.isShowing(), ! c.shown);
        EXPECT_EQ (p.page.qrButton.isShowing(), ! c.shown);
        if (c.shown)
            continue;

        // The icon sits in the middle of the QR area; a click on it asks for a new code.
        p.screen->leave();
        // The area begins at (80, 290) and its middle lies 125 pixels further each way, so the
        // pixel read is (205, 415). The pointer is taken off the page first, so that the icon is
        // seen in its resting colour.
        EXPECT_TRUE (coloursNear (pixelAt (snapshot (p.page), 80 + 125, 290 + 125), juce::Colour (refreshIconColour)));
        scriptRoutes ({ { "qr-code-generator", qrRoute ("@ORIGIN@/qr.png") }, { "/qr.png", bytesRoute (qrPng()) } });
        p.driver.click (p.page.refreshButton);
        ASSERT_TRUE (p.settled());
        // The log is not cleared after the first attempt, so the failed request and the one from
        // the click make 2.
        EXPECT_EQ (countRequests ("qr-code-generator"), 2);
        EXPECT_TRUE (p.page.getQrImage().isValid());
        EXPECT_FALSE (p.page.refreshButton.isShowing());
    }
}

// The first check comes at tick 60. Its answer is followed by twenty idle ticks, which puts the
// next at 81 and the others 21 apart, up to 228. The one after that would be due at 249, when the
// polling has already ended.
TEST_F (OnboardingTest, PollingChecksFromTheSixtiethTickAfterEveryTwentyIdleTicksUntilTheEnd)
{
    store->registerUserAfterPin ("a@b.c");
    scriptRoutes ({ { "qr-code-generator", qrRoute ("@ORIGIN@/qr.png") }, { "/qr.png", bytesRoute (qrPng()) },
                    { "status-check", statusReply (0) } });
    QrPage p (*store, "a@b.c");
    ASSERT_TRUE (p.settled());
    ASSERT_TRUE (p.page.isPolling());

    int ticks = 0;
    EXPECT_EQ (p.tickTo (ticks, 59), 0) << "nothing in the first minute";
    EXPECT_EQ (p.tickTo (ticks, 60), 1);
    EXPECT_EQ (p.tickTo (ticks, 80), 0) << "twenty idle ticks after each answer";
    EXPECT_EQ (p.tickTo (ticks, 81), 1);
    // 102, 123, 144, 165, 186, 207 and 228 make seven. With those at 60 and 81 they give the nine
    // requests counted below.
    EXPECT_EQ (p.tickTo (ticks, 239), 7) << "at ticks 102, 123, ..., 228";
    EXPECT_EQ (p.tickTo (ticks, 241), 0) << "none after the 239th tick";
    EXPECT_TRUE (p.page.isPolling());
    p.tickTo (ticks, 242);
    EXPECT_FALSE (p.page.isPolling()) << "stopped during the 242nd tick";

    EXPECT_EQ (countRequests ("status-check"), 9);
    EXPECT_EQ (textOf (p.page.messagePanel), "") << "a poll that finds nothing new changes nothing";
    EXPECT_TRUE (p.requests.seen.empty());
}

// The number after the last underscore of the stored image id says how many profiles the user has
// had. A check moves on only if the status reports more: 4 against "img_3" does, 3 does not.
TEST_F (OnboardingTest, ACheckMovesOnOnlyWhenMoreProfilesWereRequestedThanTheImageIdCounts)
{
    struct Case
    {
        const char* name;
        const char* imageId; // nullptr: the user is not stored
        int hrtfRequested;
        bool done; // "Done" rather than a poll
        bool movesOn;
    };
    // Without an image the count is 0, so 1 requested is new. An id whose number cannot be read
    // never moves on, even at 5 requested. "img_7_2" does at 5, since 2 counts and not 7.
    const Case cases[] {
        { "one more than image 3", "img_3", 4, false, true },
        { "as many as image 3", "img_3", 3, false, false },
        { "as many as image 3, Done", "img_3", 3, true, false },
        { "no image yet", "", 1, false, true },
        { "no stored user, Done", nullptr, 0, true, false },
        { "an image id without a number", "img_x", 5, true, false },
        { "an image number past the integer range", "img_99999999999", 5, true, false },
        { "a number after the last underscore only", "img_7_2", 5, true, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto user = "user" + juce::String (&c - cases) + "@b.c";
        // Null is tested before the first character is read. Null stores no user, an empty id
        // registers a user without an image, and the rest store a full record.
        if (c.imageId != nullptr && *c.imageId != 0)
            store->addUserRecord (user, "hrtf-1", c.imageId, "orv-1");
        else if (c.imageId != nullptr)
            store->registerUserAfterPin (user);
        scriptRoutes ({ { "qr-code-generator", qrRoute ("@ORIGIN@/qr.png") }, { "/qr.png", bytesRoute (qrPng()) },
                        { "status-check", statusReply (c.hrtfRequested) } });
        QrPage p (*store, user, true);
        ASSERT_TRUE (p.settled());

        if (c.done)
            p.driver.click (p.page.doneButton);
        else
        {
            // Sixty ticks reach the first check and no further.
            int ticks = 0;
            p.tickTo (ticks, 60);
        }
        ASSERT_TRUE (p.settled());
        pump (20);

        if (c.movesOn)
        {
            ASSERT_EQ (p.requests.seen.size(), 1u);
            EXPECT_EQ (p.requests.seen[0].view, View::downloadPageFromQr);
            EXPECT_TRUE (p.requests.seen[0].userFlag) << "the page's existingUser";
            continue;
        }
        EXPECT_TRUE (p.requests.seen.empty());
        // A poll that finds nothing stays silent, while "Done" owes the user an answer and says
        // so.
        EXPECT_EQ (textOf (p.page.messagePanel), c.done ? ScanQRComponent::noActivityText : "");
        EXPECT_EQ (p.page.isPolling(), ! c.done) << "Done that finds nothing stops the polling";
    }
}

// The last check runs before any page is requested. A new profile leads to the download page;
// otherwise only a first-time user without a stored profile returns to the e-mail page, and the
// rest finish, also when no reply comes.
TEST_F (OnboardingTest, TheQrPagesCloseCrossChecksOnceMoreBeforeItLetsGo)
{
    struct Case
    {
        const char* name;
        bool firstTime;
        juce::String status;
        View view;
        // The default lets the first four cases leave this value out. It also becomes the page's
        // existingUser, and so the userFlag expected below.
        bool withProfile = false; // set up before this flow: a profile is stored, the page's existingUser
    };
    const Case cases[] {
        { "a profile is available", true, statusReply (1), View::downloadPageFromQr },
        { "a first-time user without one", true, statusReply (0), View::emailPage },
        { "another user without one", false, statusReply (0), View::finished },
        { "no reply", false, R"({"drop": true})", View::finished },
        { "a first-time user with a stored profile", true, statusReply (0), View::finished, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        if (! c.firstTime)
            store->registerUserAfterPin ("other@b.c");
        store->registerUserAfterPin ("a@b.c");
        if (c.withProfile)
            store->storePulledHrtf ("a@b.c", juce::JSON::parse (R"({"hrtf_id": "hrtf-1", "img_id": "img_1"})"));
        scriptRoutes ({ { "qr-code-generator", qrRoute ("@ORIGIN@/qr.png") }, { "/qr.png", bytesRoute (qrPng()) },
                        { "status-check", c.status } });
        // Cleared before the page is made. The page sends no status check on showing, so the
        // single one counted below belongs to the close cross.
        fake->clearLog();
        QrPage p (*store, "a@b.c", c.withProfile);
        ASSERT_TRUE (p.settled());
        p.driver.click (p.page.closeButton);
        // The click has only started the check; no page may be requested until it is answered.
        EXPECT_TRUE (p.page.isBusy());
        p.driver.click (p.page.closeButton); // while busy: nothing
        ASSERT_TRUE (p.settled());
        EXPECT_EQ (countRequests ("status-check"), 1);
        ASSERT_EQ (p.requests.seen.size(), 1u);
        EXPECT_EQ (p.requests.seen[0].view, c.view);
        EXPECT_EQ (p.requests.seen[0].userFlag, c.withProfile) << "true: the manager keeps the user";
        for (const auto& id : store->getUserIds())
            store->removeUserRecord (id);
    }
}

// The address comes from the settings and is opened only as a web address: http is raised to
// https, and a scheme that is no web page opens nothing.
TEST_F (OnboardingTest, WatchNowOpensTheVideoOnlyAsAWebPage)
{
    struct Case
    {
        const char* address;
        std::vector<juce::String> opened;
    };
    const Case cases[] {
        { "http://videos.example/ear", { "https://videos.example/ear" } },
        { "javascript:alert(1)", {} },
    };
    setBaseUrl ({});
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.address);
        // Starting from a copy of the settings in force changes the tutorial address alone.
        auto settings = tavrel::Settings::current();
        settings.tutorialUrl = c.address;
        tavrel::Settings::replace (settings);
        OpenedAddresses opened;
        QrPage p (*store, "a@b.c");
        ASSERT_TRUE (p.settled());
        p.driver.click (p.page.watchButton);
        EXPECT_EQ (opened.addresses, c.opened);
    }
}

// No status reply is scripted, as no tick is made: the test looks only at whether hiding switches
// the polling off.
TEST_F (OnboardingTest, HidingTheQrPageStopsThePolling)
{
    scriptRoutes ({ { "qr-code-generator", qrRoute ("@ORIGIN@/qr.png") }, { "/qr.png", bytesRoute (qrPng()) } });
    store->registerUserAfterPin ("a@b.c");
    QrPage p (*store, "a@b.c");
    ASSERT_TRUE (p.settled());
    ASSERT_TRUE (p.page.isPolling());
    p.page.setVisible (false);
    EXPECT_FALSE (p.page.isPolling());
}

// The check started by hand is still unanswered when the polling's tick 60 arrives. That tick has
// to pass without a second check, and the first answer alone decides what happens.
TEST_F (OnboardingTest, OneRequestAtATimeWhileASlowCheckRunsNoTickStartsAnother)
{
    // "Done" or the close cross just before the polling's first check, with a service that takes its time.
    struct Case
    {
        const char* name;
        int pressedAtTick;
        bool closeCross; // else "Done"
        juce::String message;
        std::optional<View> requested;
    };
    const Case cases[] {
        { "Done at tick 45", 45, false, ScanQRComponent::noActivityText, {} },
        { "Done at tick 59", 59, false, ScanQRComponent::noActivityText, {} },
        { "the close cross at tick 59", 59, true, "", View::finished },
    };
    store->registerUserAfterPin ("other@b.c");
    store->registerUserAfterPin ("a@b.c");
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        scriptRoutes ({ { "qr-code-generator", qrRoute ("@ORIGIN@/qr.png") }, { "/qr.png", bytesRoute (qrPng()) },
                        { "status-check", R"({"stall": 1.5, "json": {"status_code": 200}})" } });
        QrPage p (*store, "a@b.c", true);
        ASSERT_TRUE (p.settled());
        fake->clearLog();

        int ticks = 0;
        ASSERT_EQ (p.tickTo (ticks, c.pressedAtTick), 0);
        // The two buttons can be of different classes, and the conditional needs one common type;
        // the cast makes both sides a juce::Button.
        p.driver.click (c.closeCross ? static_cast<juce::Button&> (p.page.closeButton) : p.page.doneButton);
        ASSERT_TRUE (p.page.isBusy());
        for (; ticks < 70 && p.page.isBusy(); ++ticks)
        {
            p.page.pollTick(); // ticks 60 and on come while the check is still out
            pump (20);
        }
        // 61 on leaving the loop means that the page was still busy after the 60th tick. With a
        // faster answer the test would prove nothing, so it stops here.
        ASSERT_GE (ticks, 61) << "the check was still out at the polling's first tick";
        ASSERT_TRUE (p.settled());
        pump (50);

        EXPECT_EQ (countRequests ("status-check"), 1) << "one check at a time";
        EXPECT_EQ (textOf (p.page.messagePanel), c.message);
        if (c.requested)
        {
            ASSERT_EQ (p.requests.seen.size(), 1u);
            EXPECT_EQ (p.requests.seen[0].view, *c.requested);
            EXPECT_TRUE (p.requests.seen[0].userFlag) << "the existing user stays";
        }
        else
        {
            EXPECT_TRUE (p.requests.seen.empty());
            EXPECT_FALSE (p.page.isPolling()) << "Done that found nothing stops the polling";
        }
    }
}
