// The onboarding as a whole: a new user from the e-mail page to "Get Started!" against the fake service,
// the manager's routing of every page request, and its entry points.
#include "OnboardingDriver.h"

using namespace onboardingtest;
using namespace windowtest;

// Runs the scripted flow once, then checks the listener's call, the pages left showing, the files
// a second PersistenceManager finds in the same folder, and the fake's request log. Reading
// through a second manager matters because the fixture's own store could answer from memory.
TEST_F (OnboardingTest, ANewUserGoesFromTheEmailPageToGetStartedAndKeepsTheProfileOnDisk)
{
    const auto hrtf = servicetest::readableHrtf();
    scriptNewUserFlow (*fake, hrtf);

    Window window (800, *store);
    RecordingListener listener;
    window.onboarding.setOnboardingListener (&listener);
    OnScreen screen (window);
    Driver driver (screen);

    window.onboarding.showBlankEmailPage();
    walkNewUserFlow (driver, window.onboarding, "new.user@example.com", "123456");
    // An ASSERT inside walkNewUserFlow returns from that function alone, so without this check the
    // test would go on to judge a flow that stopped half-way.
    if (HasFatalFailure())
        return;
    EXPECT_EQ (listener.calls, (std::vector<Finished> { { "new.user@example.com", true, false } }));
    EXPECT_EQ (showingPage (window.onboarding), nullptr);

    // What a later session reads from disk.
    PersistenceManager later (storeFolder.getChildFile ("Presets"));
    UserRecord record;
    ASSERT_TRUE (later.findUserRecord ("new.user@example.com", record));
    EXPECT_EQ (record.hrtf_id, "hrtf-abc");
    EXPECT_EQ (record.img_id, "img_1");
    juce::MemoryBlock onDisk;
    ASSERT_TRUE (storeFolder.getChildFile ("hrtf-abc").loadFileAsData (onDisk));
    // Differing raw bytes alone would also pass for a damaged file; decrypting them back to the
    // served bytes on the next line rules that out.
    EXPECT_NE (onDisk, hrtf) << "stored encrypted";
    EXPECT_EQ (readDecrypted ("hrtf-abc"), hrtf);

    juce::StringArray paths;
    for (const auto& r : fake->requests())
        paths.add (r.path.upToFirstOccurrenceOf ("?", false, false));
    // status-check comes three times: for the software when the e-mail page opens, for the user
    // after the log-in, and again after Done on the QR page.
    EXPECT_EQ (paths.joinIntoString (" "),
               "/api/status-check/v1.0 /api/credential-generator/v1.0 /api/user-login/v1.0 /api/status-check/v1.0 "
               "/api/qr-code-generator/v1.0 /qr.png /api/status-check/v1.0 /api/pull-client/v1.1 /hrtf.sofa");
    const auto log = fake->requests();
    ASSERT_EQ (log.size(), 9u);
    EXPECT_FALSE (log[0].body.hasProperty ("user_info")) << "the software check names no user";
    EXPECT_EQ (log[1].body["user_info"]["user_id"].toString(), "new.user@example.com");
    EXPECT_EQ (log[2].body["user_info"]["otp"].toString(), "123456");
    // Entries 5 and 8 are left out because they fetch the plain files /qr.png and /hrtf.sofa; 3
    // and 6 are the two user status checks, 4 asks for the code and 7 pulls the profile.
    for (int i : { 3, 4, 6, 7 })
        EXPECT_EQ (log[(size_t) i].body["user_info"]["user_id"].toString(), "new.user@example.com") << log[(size_t) i].path;
}

// Each row calls one page's pageCallback by hand, as if the page had asked for a view, and
// compares the page then showing, the stored user and the listener's calls with the row. A new
// window per row keeps page state such as welcomeBack from leaking into the next.
TEST_F (OnboardingTest, EveryPageRequestIsRoutedByItsSenderAfterTheSendersHandlerHasReturned)
{
    setBaseUrl ({}); // requests started by the pages fail at once; the routing is what counts here
    struct Case
    {
        const char* name;
        int sender; // 0 e-mail, 1 PIN, 2 QR, 3 download
        View view;
        // Handed on as the callback's last argument. Its effect depends on the sender: with
        // View::finished, true keeps the user when the PIN or QR page closes, but removes the user
        // when it comes from the download page.
        bool flag;
        int showing; // the page shown afterwards, -1 for none (closed)
        bool userKept;
        std::vector<Finished> told;
    };
    const juce::String user ("a@b.c");
    const std::vector<Finished> notCompleted { { user, false, false } };
    const Case cases[] {
        { "e-mail page closed", 0, View::finished, false, -1, true, notCompleted },
        { "e-mail page to the PIN page", 0, View::pinPage, false, 1, true, {} },
        { "e-mail page asking for the QR page (not its own)", 0, View::qrPage, true, 0, true, {} },
        { "PIN page closed", 1, View::finished, false, -1, false, notCompleted },
        { "PIN page closed in a new-image request", 1, View::finished, true, -1, true, notCompleted },
        { "PIN page back to the e-mail page", 1, View::emailPage, false, 0, false, {} },
        { "PIN page to the download page", 1, View::downloadPageFromPin, true, 3, true, {} },
        { "PIN page to the QR page", 1, View::qrPage, false, 2, true, {} },
        { "QR page closed", 2, View::finished, false, -1, false, notCompleted },
        { "QR page closed by an existing user", 2, View::finished, true, -1, true, notCompleted },
        { "QR page back to the e-mail page", 2, View::emailPage, false, 0, false, {} },
        { "QR page to the download page", 2, View::downloadPageFromQr, true, 3, true, {} },
        { "download page abandoned", 3, View::finished, true, -1, false, notCompleted },
        { "download page done", 3, View::finished, false, -1, true, {} },
        { "download page back to the QR page", 3, View::qrPage, true, 2, true, {} },
        { "download page back to the e-mail page", 3, View::emailPage, false, 0, false, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        store->registerUserAfterPin (user);
        Window window (800, *store);
        auto& onboarding = window.onboarding;
        RecordingListener listener;
        onboarding.setOnboardingListener (&listener);
        OnScreen screen (window);
        GradientBackgroundComponent* pages[] { &onboarding.emailPage, &onboarding.pinPage, &onboarding.qrPage,
                                               &onboarding.downloadPage };
        onboarding.showBlankEmailPage();
        if (c.sender != 0)
            onboarding.replacePage (onboarding.emailPage, *pages[c.sender]);

        pages[c.sender]->pageCallback (user, c.view, {}, c.flag);
        // The manager leaves the switch to the message loop, so the page whose handler is running
        // is not hidden underneath it. The pump that follows lets the posted request run.
        EXPECT_EQ (showingPage (onboarding), pages[c.sender]) << "nothing switches inside the sender's handler";
        pump (60);

        EXPECT_EQ (showingPage (onboarding), c.showing < 0 ? nullptr : pages[c.showing]);
        EXPECT_EQ (onboarding.isVisible(), c.showing >= 0);
        int index = 0;
        EXPECT_EQ (store->findUser (user, index), c.userKept);
        EXPECT_EQ (listener.calls, c.told);
        // In the rows that lead back here from another page the user has left the store, yet the
        // field still holds the address. Sender 0 is excluded because its page was opened blank.
        if (c.showing == 0 && c.sender != 0)
        {
            EXPECT_EQ (onboarding.emailPage.emailField.editor.getText(), user) << "the address is kept";
        }
        if (c.showing == 3)
        {
            EXPECT_EQ (onboarding.downloadPage.existingUser, c.flag);
            EXPECT_EQ (onboarding.downloadPage.welcomeBack, c.sender == 1);
        }
        if (c.showing == 2)
        {
            EXPECT_EQ (onboarding.qrPage.existingUser, c.flag);
        }
        // The listener is declared after the window and so dies before it; detaching keeps the
        // manager from holding a pointer to a dead object.
        onboarding.setOnboardingListener (nullptr);
        store->removeUserRecord (user);
    }
}

TEST_F (OnboardingTest, PageRequestsRunInTheOrderPostedAndNotAfterTheManagerIsGone)
{
    setBaseUrl ({});
    store->registerUserAfterPin ("a@b.c");
    RecordingListener listener;
    {
        Window window (800, *store);
        auto& onboarding = window.onboarding;
        OnScreen screen (window);
        onboarding.showBlankEmailPage();
        // Both requests are posted before the loop runs. In posting order they go from e-mail to
        // PIN to QR; in reverse the PIN page would come last.
        onboarding.emailPage.pageCallback ("a@b.c", View::pinPage, {}, false);
        onboarding.pinPage.pageCallback ("a@b.c", View::qrPage, {}, false);
        pump (60);
        EXPECT_EQ (showingPage (onboarding), &onboarding.qrPage);
        EXPECT_FALSE (onboarding.pinPage.isVisible());
        EXPECT_FALSE (onboarding.emailPage.isVisible());
    }

    // Held by pointer so that the window can be destroyed between posting the request and pumping.
    auto window = std::make_unique<Window> (800, *store);
    window->onboarding.setOnboardingListener (&listener);
    window->onboarding.showBlankEmailPage();
    // If run, this request would remove the user and call the listener, as the "QR page closed"
    // row of the routing table shows; both must stay undone.
    window->onboarding.qrPage.pageCallback ("a@b.c", View::finished, {}, false);
    window.reset();
    pump (60);
    EXPECT_TRUE (listener.calls.empty());
    int index = 0;
    EXPECT_TRUE (store->findUser ("a@b.c", index)) << "the request that would have removed the user was dropped";
}

TEST_F (OnboardingTest, EntryPointsTakeTheStoresCurrentUserAndDoNothingWithoutOne)
{
    setBaseUrl ({});
    {
        Window window (800, *store);
        auto& onboarding = window.onboarding;
        OnScreen screen (window);
        onboarding.showEmailPage();
        onboarding.showScanQrPage();
        onboarding.showNewImagePage();
        onboarding.showDownloadPage (0, false);
        pump (30);
        EXPECT_FALSE (onboarding.isVisible()) << "no stored user";
        EXPECT_EQ (showingPage (onboarding), nullptr);
    }

    for (auto* id : { "first@b.c", "second@b.c", "third@b.c" })
        store->registerUserAfterPin (id);
    store->setCurrentUserIndex (5); // past the list: the first user counts as current
    Window window (800, *store);
    auto& onboarding = window.onboarding;
    OnScreen screen (window);

    // Three users give the valid indices 0 to 2, so 3 is the first one refused.
    onboarding.showDownloadPage (3, false);
    EXPECT_FALSE (onboarding.isVisible()) << "index past the list";

    bool busyWhenShown = false;
    struct Watch : juce::ComponentListener
    {
        std::function<void()> onShown;
        void componentVisibilityChanged (juce::Component& c) override
        {
            if (c.isVisible())
                onShown();
        }
    } watch;
    // Sampled inside the visibility callback, since a check made after showDownloadPage has
    // returned could not tell which came first.
    watch.onShown = [&] { busyWhenShown = onboarding.downloadPage.isBusy(); };
    onboarding.downloadPage.addComponentListener (&watch);
    onboarding.showDownloadPage (0, false);
    onboarding.downloadPage.removeComponentListener (&watch);
    EXPECT_TRUE (busyWhenShown) << "the download starts before the page shows";
    EXPECT_EQ (onboarding.downloadPage.userId, "first@b.c");
    EXPECT_TRUE (onboarding.downloadPage.existingUser);
    pump (60);
    onboarding.closeOnboarding ("first@b.c", false);

    onboarding.showEmailPage();
    EXPECT_EQ (showingPage (onboarding), &onboarding.emailPage);
    EXPECT_EQ (onboarding.emailPage.emailField.editor.getText(), "first@b.c");
    EXPECT_EQ (store->getUserIds(), juce::StringArray ({ "second@b.c", "third@b.c" }));
}

// welcomeBack is set by the step from the PIN page to the download page, and showDownloadPage
// leaves it as it was. Its second argument goes to updatingProfile, and the text line follows that
// even while welcomeBack is still set.
TEST_F (OnboardingTest, ALaterDownloadKeepsTheWelcomeBackOfTheFlowBefore)
{
    setBaseUrl ({});
    store->registerUserAfterPin ("a@b.c");
    Window window (800, *store);
    auto& onboarding = window.onboarding;
    OnScreen screen (window);
    onboarding.showBlankEmailPage();
    onboarding.replacePage (onboarding.emailPage, onboarding.pinPage);
    onboarding.pinPage.pageCallback ("a@b.c", View::downloadPageFromPin, {}, false);
    pump (60);
    ASSERT_TRUE (onboarding.downloadPage.welcomeBack);
    onboarding.closeOnboarding ("a@b.c", false);

    onboarding.showDownloadPage (0, true);
    EXPECT_TRUE (onboarding.downloadPage.welcomeBack);
    EXPECT_TRUE (onboarding.downloadPage.updatingProfile);
    EXPECT_EQ (onboarding.downloadPage.textLines[1].text, "Updating Profile.");
}
