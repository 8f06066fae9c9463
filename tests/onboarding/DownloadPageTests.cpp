// The download page: the pull and each of its outcomes, the animation tick by tick, "Retry!", the way
// back to the QR-code page, what is recorded when the HRTF arrives, the close cross and "Get Started!".
#include "OnboardingDriver.h"

using namespace onboardingtest;
using namespace windowtest;

namespace
{
// Puts a download page on the screen with its pull already started, and keeps what the page showed
// before any reply. Tests script their routes first, construct this, wait with settled() for the
// pull and the file, then tick the animation by hand. The page is the first member because the
// page requests, the screen and, through it, the driver are all built on it, and it is destroyed
// after them.
struct DownloadPage
{
    DownloadPage (PersistenceManager& store, const juce::String& user, bool existingUser = false,
                  bool welcomeBack = false, bool updatingProfile = false)
        : page (testAssets(), 800, store), requests (page),
          screen (show (user, existingUser, welcomeBack, updatingProfile)), driver (*screen)
    {
    }

    /** As the manager does: the download starts, the flags are set, the page shows. What the page shows
        before the reply is noted before any message can be handled. */
    std::unique_ptr<OnScreen> show (const juce::String& user, bool existingUser, bool welcomeBack, bool updatingProfile)
    {
        // An hour between timer ticks means no tick of the page's own can fall between two of the
        // test's, so tick counts are exact. It is set before the page is shown, as the animation
        // may start from there.
        page.animationIntervalMs = 3600 * 1000; // the tests tick themselves
        page.setUserId (user);
        page.existingUser = existingUser;
        page.welcomeBack = welcomeBack;
        page.updatingProfile = updatingProfile;
        page.setVisible (true);
        // One tick is spent before the reply on purpose: the text noted next shows that a tick
        // alone does not move the page past its waiting text.
        page.animate();
        textBeforeReply = page.textLines[1].text;
        ringBeforeReply = page.progressBar.isVisible();
        return std::make_unique<OnScreen> (page);
    }

    // Covers whatever the page is busy with: the pull and the file after showing or "Retry!", and
    // the status check after a click on the close cross. It says nothing about the animation,
    // which still has to be ticked after a successful download.
    bool settled() { return waitFor ([&] { return ! page.isBusy(); }); }

    /** Ticks until "Get Started!" shows (at most 20 ticks); the number of ticks taken. */
    int animateToTheEnd()
    {
        // Counting starts at 1, so a result of 9 means that the button appeared during the ninth
        // call of animate(). The bound of 20 turns a page that never finishes into -1 instead of
        // an endless loop.
        for (int tick = 1; tick <= 20; ++tick)
        {
            page.animate();
            if (page.getStartedButton.isVisible())
                return tick;
        }
        return -1;
    }

    DownloadAndSuccessComponent page;
    PageRequests requests;
    // These two must stay above the screen. The screen's initialiser calls show(), which assigns
    // them; declared below it, they would be written before their construction and then
    // overwritten by their own initialisers.
    juce::String textBeforeReply;
    bool ringBeforeReply = false;
    std::unique_ptr<OnScreen> screen;
    Driver driver;
    RecordingListener listener;
};

// The file address ends in the path that the tests script as the "/hrtf.sofa" route, so the two
// must change together. The image and second id differ from the "img_1" and "orv-1" of the records
// stored beforehand.
juce::String pullReply (const juce::String& hrtfId)
{
    return reply (200, "\"urls\": [{\"hrtf_id\": \"" + hrtfId
                           + "\", \"hrtf_url\": \"@ORIGIN@/hrtf.sofa\", \"img_id\": \"img_2\", \"orvante_id\": \"orv-2\"}]");
}

// The second argument is raw JSON put in before the closing brace, so it has to begin with a
// comma: passing the truncate text with 10 gives an object with the two members body_b64 and
// truncate.
juce::String fileRoute (const juce::MemoryBlock& bytes, const juce::String& more = {})
{
    return "{\"body_b64\": \"" + servicetest::base64Of (bytes) + "\"" + more + "}";
}
} // namespace

// Each row scripts one pull reply and one file reply, then checks the same set of controls.
// Success and failure are opposites here: a failure shows "Retry!" and the close cross and stops
// the animation, a success shows the ring and lets it run on.
TEST_F (OnboardingTest, EachPullOutcomeEndsInSuccessOrInItsMessageWithRetry)
{
    const auto hrtf = servicetest::readableHrtf();
    struct Case
    {
        const char* name;
        juce::String pull;
        juce::String file;
        bool alreadyStored; // the user holds hrtf-old with its file on disk
        bool success;
        juce::String message;
    };
    // The two 403 rows differ only in the last argument of reply(), 2 or 3, and expect different
    // messages, so the status alone does not choose the text. The 404 row fails with an empty
    // panel, which is why failure is checked through isFailed() and not through the message.
    const Case cases[] {
        { "a new HRTF", pullReply ("hrtf-new"), fileRoute (hrtf), false, true, "" },
        { "a download whose length is wrong", pullReply ("hrtf-new"), fileRoute (hrtf, R"(, "truncate": 1000)"), false,
          false, DownloadAndSuccessComponent::notSavedText },
        { "a complete page that is no HRTF", pullReply ("hrtf-new"), fileRoute (servicetest::bytesOf ("<html>Log in</html>")),
          false, false, DownloadAndSuccessComponent::notSavedText },
        { "the HRTF already stored", pullReply ("hrtf-old"), fileRoute (hrtf), true, true, "" },
        { "trouble creating the profile", reply (500, {}, 5), {}, false, false,
          DownloadAndSuccessComponent::troubleText ("exec-500") },
        { "no image submitted", reply (403, {}, 2), {}, false, false, DownloadAndSuccessComponent::unavailableText },
        { "downloads used up", reply (403, {}, 3), {}, false, false, DownloadAndSuccessComponent::exceededText ("exec-403") },
        { "another refusal", reply (401, {}, 1), {}, false, false, kestrane::serviceErrorText (401, "exec-401") },
        { "a status without a text", reply (404), {}, false, false, "" },
        { "no reply", R"({"drop": true})", {}, false, false, kestrane::offlineText },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto user = "user" + juce::String (&c - cases) + "@b.c";
        if (c.alreadyStored)
        {
            store->addUserRecord (user, "hrtf-old", "img_1", "orv-1");
            writeEncrypted ("hrtf-old", hrtf);
        }
        else
            store->registerUserAfterPin (user);
        // The routes must be in place before the page exists, since constructing DownloadPage
        // already starts the pull. Rows without a file answer 404 for it, so a download that
        // should not happen could not succeed unnoticed.
        scriptRoutes ({ { "pull-client", c.pull }, { "/hrtf.sofa", c.file.isEmpty() ? reply (404) : c.file } });

        DownloadPage p (*store, user);
        EXPECT_EQ (p.textBeforeReply, "Contacting server.");
        EXPECT_TRUE (p.ringBeforeReply);
        ASSERT_TRUE (p.settled());
        EXPECT_EQ (p.page.isFailed(), ! c.success);
        EXPECT_EQ (textOf (p.page.messagePanel), c.message);
        EXPECT_EQ (p.page.retryButton.isShowing(), ! c.success);
        EXPECT_EQ (p.page.closeButton.isShowing(), ! c.success);
        EXPECT_EQ (p.page.progressBar.isShowing(), c.success);
        EXPECT_EQ (p.page.isAnimating(), c.success) << "a failure stops the animation";
        if (c.success)
        {
            // The download is complete at this point, but the button waits for the animation: nine
            // ticks after the reply, the tick made in show() not included.
            EXPECT_EQ (p.animateToTheEnd(), 9);
            EXPECT_TRUE (p.page.getStartedButton.isShowing());
            EXPECT_FALSE (p.page.isAnimating());
        }
        // None of these outcomes leaves the page by itself; that takes a click, or the reply that
        // leads back to the QR-code page.
        EXPECT_TRUE (p.requests.seen.empty());
    }
}

TEST_F (OnboardingTest, RetryAfterAWrongLengthSendsASecondPull)
{
    const auto hrtf = servicetest::readableHrtf();
    store->registerUserAfterPin ("a@b.c");
    // The file route is a JSON array, one answer for each request in turn: the first is cut to 10,
    // the second is complete. The pull route has a single answer, which serves both pulls.
    scriptRoutes ({ { "pull-client", pullReply ("hrtf-new") },
                    { "/hrtf.sofa", "[" + fileRoute (hrtf, R"(, "truncate": 10)") + ", " + fileRoute (hrtf) + "]" } });
    DownloadPage p (*store, "a@b.c");
    ASSERT_TRUE (p.settled());
    ASSERT_TRUE (p.page.isFailed());

    p.driver.click (p.page.retryButton);
    // Checked before any message is handled, so the old failure and its text must be cleared by
    // the click itself and not by the next reply.
    EXPECT_FALSE (p.page.isFailed());
    EXPECT_EQ (textOf (p.page.messagePanel), "");
    EXPECT_FALSE (p.page.retryButton.isEnabled()) << "stays, disabled while busy";
    ASSERT_TRUE (p.settled());
    // The second try begins with a new pull; it does not reuse the file address of the first.
    EXPECT_EQ (countRequests ("pull-client"), 2);
    EXPECT_FALSE (p.page.isFailed());
    // Comparing the decrypted file with the served bytes shows that nothing of the truncated first
    // download was kept.
    EXPECT_EQ (readDecrypted ("hrtf-new"), hrtf);
}

TEST_F (OnboardingTest, TheAnimationCountsDotsAndEndsInTheTextOfTheWayItCame)
{
    struct Case
    {
        bool welcomeBack;
        const char* firstLine;
        const char* secondLine;
    };
    const Case cases[] { { false, "", "Your personalized profile" }, { true, "Welcome back! We ", "found your existing" } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.welcomeBack);
        // Both rows share one store, so each has its own user and, through it, its own HRTF id.
        // With a common id the second row would meet an HRTF that is already stored.
        const auto user = juce::String (c.welcomeBack ? "back" : "new") + "@b.c";
        store->registerUserAfterPin (user);
        scriptRoutes ({ { "pull-client", pullReply ("hrtf-" + user) },
                        { "/hrtf.sofa", fileRoute (servicetest::readableHrtf()) } });
        DownloadPage p (*store, user, false, c.welcomeBack);
        EXPECT_EQ (p.textBeforeReply, "Contacting server.") << "nothing moves before the pull answers";
        ASSERT_TRUE (p.settled());

        juce::StringArray seen;
        // The dots run 1, 2, 3, 1, 2, 2, 3, 1: the sixth tick repeats the two dots of the fifth,
        // because they come from the progress and not from a tick counter. A change to the
        // progress step therefore changes this list.
        for (int tick = 1; tick <= 8; ++tick)
        {
            p.page.animate();
            seen.add (p.page.textLines[1].text);
        }
        EXPECT_EQ (seen.joinIntoString ("|"),
                   "Downloading HRTF.|Downloading HRTF..|Downloading HRTF...|Downloading HRTF.|Downloading HRTF..|"
                   "Downloading HRTF..|Downloading HRTF...|Downloading HRTF.")
            << "the dots follow the hundredths of the progress, modulo 3";
        EXPECT_FALSE (p.page.getStartedButton.isVisible());
        p.page.animate();
        EXPECT_TRUE (p.page.getStartedButton.isShowing()) << "on the ninth tick";
        EXPECT_EQ (p.page.textLines[0].text, c.firstLine);
        EXPECT_EQ (p.page.textLines[1].text, c.secondLine);
    }
}

TEST_F (OnboardingTest, NoNewHrtfYetLeadsBackToTheQrPage)
{
    store->registerUserAfterPin ("a@b.c");
    // The QR-code page sends a request of its own when it appears. Its answer does not matter
    // here, only that it was sent, so a plain 500 will do.
    scriptRoutes ({ { "pull-client", reply (400, {}, 6) }, { "qr-code-generator", reply (500) } });
    Window window (800, *store);
    auto& onboarding = window.onboarding;
    onboarding.downloadPage.animationIntervalMs = 3600 * 1000;
    OnScreen screen (window);
    onboarding.showDownloadPage (0, false);
    // The page change follows the pull's reply, so it can only be waited for; right after
    // showDownloadPage the download page is still waiting.
    ASSERT_TRUE (waitFor ([&] { return showingPage (onboarding) == &onboarding.qrPage; }));
    EXPECT_FALSE (onboarding.downloadPage.isAnimating()) << "the download page's animation stopped";
    EXPECT_TRUE (onboarding.qrPage.existingUser);
    ASSERT_TRUE (waitFor ([&] { return countRequests ("qr-code-generator") == 1; }));
}

TEST_F (OnboardingTest, WhatTheHrtfChangesIsRecordedWhenItArrivesNotAfterTheAnimation)
{
    store->addUserRecord ("a@b.c", "hrtf-old", "img_1", "orv-1");
    // The flag starts as true so that the false expected at the end must come from the arrival of
    // the new HRTF.
    store->setHrtfUpdateShown ("a@b.c", true);
    scriptRoutes ({ { "pull-client", pullReply ("hrtf-new") },
                    { "/hrtf.sofa", fileRoute (servicetest::readableHrtf()) } });
    {
        Window window (800, *store);
        window.onboarding.downloadPage.animationIntervalMs = 3600 * 1000;
        OnScreen screen (window);
        window.onboarding.showDownloadPage (0, true);
        EXPECT_EQ (window.onboarding.downloadPage.textLines[1].text, "Updating Profile.");
        ASSERT_TRUE (waitFor ([&] { return ! window.onboarding.downloadPage.isBusy(); }));
        EXPECT_FALSE (window.onboarding.downloadPage.getStartedButton.isVisible()) << "the animation has not run";
    } // the window closes early

    // A second manager on the same folder has no memory of the first one, so the record it finds
    // must have been written to disk before the window closed.
    PersistenceManager later (storeFolder.getChildFile ("Presets"));
    UserRecord record;
    ASSERT_TRUE (later.findUserRecord ("a@b.c", record));
    EXPECT_EQ (record.hrtf_id, "hrtf-new");
    EXPECT_FALSE (record.hrtfUpdateShownID);
}

// First every row fails its pull, because the close cross shows only on a failed page, and clicks
// the cross. After the loop one successful download goes through "Get Started!".
TEST_F (OnboardingTest, TheDownloadPagesCloseCrossAndGetStartedTellTheWindowWhatHappened)
{
    struct Case
    {
        const char* name;
        bool firstTime, existingUser;
        juce::String status; // the close cross's status reply
        View view;
        bool flag;
        std::vector<Finished> told;
        bool withProfile = false; // a profile is stored already (an update from the user menu)
    };
    // The view, the flag and the listener's calls vary separately. The refused status still
    // finishes but tells the listener nothing, and the flag is true only for a new flow with
    // another user stored. The last row is a first-time user too, yet its stored profile makes it
    // finish instead of going to the e-mail page.
    const Case cases[] {
        { "a first-time user", true, false, {}, View::emailPage, false, {} },
        { "a new flow", false, false, {}, View::finished, true, {} },
        { "an existing user, status answered", false, true, statusReply (0), View::finished, false,
          { { "a@b.c", true, true } } },
        { "an existing user, status refused", false, true, reply (500), View::finished, false, {} },
        { "a first-time user's profile update", true, true, statusReply (0), View::finished, false,
          { { "a@b.c", true, true } }, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Another user in the store is what makes the row's own user not the first one.
        if (! c.firstTime)
            store->registerUserAfterPin ("other@b.c");
        store->registerUserAfterPin ("a@b.c");
        if (c.withProfile)
            store->storePulledHrtf ("a@b.c", juce::JSON::parse (R"({"hrtf_id": "hrtf-1", "img_id": "img_1"})"));
        scriptRoutes ({ { "pull-client", reply (403, {}, 2) }, { "status-check", c.status.isEmpty() ? reply (500) : c.status } });
        DownloadPage p (*store, "a@b.c", c.existingUser);
        p.page.listener = &p.listener;
        ASSERT_TRUE (p.settled());
        ASSERT_TRUE (p.page.isFailed());
        p.driver.click (p.page.closeButton);
        // The cross may start a status check, and the page request is read only after that has
        // been answered. Rows without a check pass straight through.
        ASSERT_TRUE (p.settled());
        ASSERT_EQ (p.requests.seen.size(), 1u);
        EXPECT_EQ (p.requests.seen[0].view, c.view);
        EXPECT_EQ (p.requests.seen[0].userFlag, c.flag);
        EXPECT_EQ (p.listener.calls, c.told);
        // A status check needs an existing user who is either not the first or has a profile: rows
        // three, four and five expect 1, the first two 0.
        EXPECT_EQ (countRequests ("status-check"), c.existingUser && (! c.firstTime || c.withProfile) ? 1 : 0);
        // Detached while both exist: the listener is declared after the page in DownloadPage and
        // so is destroyed before it.
        p.page.listener = nullptr;
        // The log and the users are cleared for the next row, whose request count and "first time"
        // both depend on an empty start.
        fake->clearLog();
        for (const auto& id : store->getUserIds())
            store->removeUserRecord (id);
    }

    store->registerUserAfterPin ("a@b.c");
    scriptRoutes ({ { "pull-client", pullReply ("hrtf-x") }, { "/hrtf.sofa", fileRoute (servicetest::readableHrtf()) } });
    DownloadPage p (*store, "a@b.c", true);
    p.page.listener = &p.listener;
    ASSERT_TRUE (p.settled());
    p.animateToTheEnd();
    p.driver.click (p.page.getStartedButton);
    // The extra parentheses keep the macro from splitting its argument at the commas inside the
    // braces.
    EXPECT_EQ (p.listener.calls, (std::vector<Finished> { { "a@b.c", true, true } }));
    ASSERT_EQ (p.requests.seen.size(), 1u);
    EXPECT_EQ (p.requests.seen[0].view, View::finished);
    EXPECT_FALSE (p.requests.seen[0].userFlag) << "the manager keeps the user and does not tell again";
}
