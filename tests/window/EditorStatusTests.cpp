// The window's reaction to what happens outside it: status results and saves reported from other
// threads, the update notices, a forced profile download, a profile that cannot be found, missing
// components, removing a user, an onboarding that did not finish, and the preset library's downloads.
#include "EditorWorld.h"
#include "OnboardingDriver.h"
#include "ThreadStaller.h"

#include "tavrel/engine/AssetAccess.h"
#include "tavrel/platform/DataFolder.h"
#include "tavrel/platform/Settings.h"
#include "tavrel/plugin/Parameters.h"
#include "tavrel/service/ServiceProtocol.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>

using windowworld::EditorTest;

namespace
{
juce::String textOf (const BoldTextEditor& panel) { return panel.editor.getText(); }

constexpr const char* softwareUpdate
    = R"("software_update_info": {"status_code": 200, "return_code": 1, "download_url": "http://updates.example/get",
         "release_notes": "Faster start-up."})";
constexpr const char* profileUpdate = R"("orvante_update_info": {"status_code": 200, "return_code": 1})";
} // namespace

TEST_F (EditorTest, TwoStatusResultsBeforeOneTickAreHandledOnce)
{
    TAVREL_NEEDS_DISPLAY();
    silenceService();
    addUser ("ana");
    auto& e = openEditor();
    settle();

    e.startStatusCheck();
    EXPECT_TRUE (e.waitLayer.isVisible());
    EXPECT_TRUE (e.userMenu.busy);
    // Two results from worker threads before the timer ticks.
    onOtherThread ([&] { e.statusCheckFinished(); });
    onOtherThread ([&] { e.statusCheckFinished(); });
    settle();

    // Handled once: the answer to the user's own check stays up (no pass has had a reply, so the answer is
    // the connection text). A second handling would have taken it for an unasked result and cleared it.
    EXPECT_TRUE (e.updateNotice.isVisible());
    EXPECT_EQ (e.updateNotice.type, "StatusCheckForUpdate");
    EXPECT_EQ (e.updateNotice.message, juce::String (kestrane::offlineText));
    EXPECT_FALSE (e.waitLayer.isVisible());
    EXPECT_FALSE (e.userMenu.busy);
    EXPECT_FALSE (e.isTimerRunning()) << "the timer stops once nothing is pending";
}

TEST_F (EditorTest, AStatusResultOrASaveFromAnotherThreadLeavesTheQuickPollOfADueHrtfOutcome)
{
    TAVREL_NEEDS_DISPLAY();
    silenceService();
    addUser ("ana");
    auto& e = openEditor();
    settle();

    // The engine's loader thread is held, so the window's HRTF request stays due: the timer polls for its
    // outcome every 40 ms.
    const testsupport::ThreadHold loader ({ "tavrel-loader" });
    ASSERT_GE (loader.threads(), 1);
    e.resumeCurrentUser();
    ASSERT_TRUE (e.hrtfRequestPending);
    ASSERT_EQ (e.getTimerInterval(), PoldraAudioProcessorEditor::hrtfPollIntervalMs);

    // Told from other threads (the service worker, a thread that saved the store): the window's timer is
    // started on the message thread, and never slower than it runs.
    onOtherThread ([&] { e.settingsSaved (true); });
    onOtherThread ([&] { e.statusCheckFinished(); });
    EXPECT_EQ (e.getTimerInterval(), PoldraAudioProcessorEditor::hrtfPollIntervalMs);
    ASSERT_TRUE (windowworld::runPostedTasks());
    EXPECT_TRUE (e.hrtfRequestPending);
    EXPECT_TRUE (e.isTimerRunning());
    EXPECT_EQ (e.getTimerInterval(), PoldraAudioProcessorEditor::hrtfPollIntervalMs);
}

TEST_F (EditorTest, AStartOfTheTimerPostedToAWindowThatIsGoneDoesNothing)
{
    TAVREL_NEEDS_DISPLAY();
    silenceService();
    addUser ("ana");
    auto& e = openEditor();
    settle();
    onOtherThread ([&] { e.statusCheckFinished(); });
    closeEditor();
    EXPECT_TRUE (windowworld::runPostedTasks());
}

TEST_F (EditorTest, EachRowOfTheNoticeTableGivesItsTypeTextAndNotes)
{
    TAVREL_NEEDS_DISPLAY();
    addUser ("ana");
    auto& e = openEditor();
    settle();

    struct Case
    {
        bool software, profile, softwareShown, profileShown;
        const char* type;
        const char* message;
        bool notes;
    };
    const Case cases[] = {
        { true, false, false, false, "SoftwareUpdate", "Software Update Available", true },
        { false, true, false, false, "HRTFUpdate", "New Profile Available", false },
        { true, true, true, false, "HRTFUpdate", "New Profile Available", false },
        { true, true, false, true, "SoftwareUpdate", "Software Update Available", true },
        { true, true, false, false, "Both", "Software Update & New Profile Available", true },
        { true, true, true, true, "Both", "Software Update & New Profile Available", true },
    };
    for (const auto& c : cases)
    {
        UserStatusFlags f;
        f.softwareUpdateAvailable = c.software;
        f.profileAvailable = c.profile;
        UserRecord r;
        r.softwareUpdateShown = c.softwareShown;
        r.hrtfUpdateShownID = c.profileShown;
        r.release_notes = "Faster start-up.";
        e.updateNotice.setVisible (false);
        e.showUpdateNotice (f, r);
        const auto row = juce::String (c.type) + (c.softwareShown ? " sw shown" : "") + (c.profileShown ? " hrtf shown" : "");
        EXPECT_TRUE (e.updateNotice.isVisible()) << row;
        EXPECT_EQ (e.updateNotice.type, c.type) << row;
        EXPECT_EQ (e.updateNotice.message, c.message) << row;
        EXPECT_EQ (e.updateNotice.releaseNotes.isVisible(), c.notes) << row;
        if (c.notes)
        {
            EXPECT_EQ (textOf (e.updateNotice.releaseNotes), "Faster start-up.") << row;
        }
    }
}

TEST_F (EditorTest, AStoredSoftwareUpdateIsShownWithItsNotesAndOpensOnlyAsHttps)
{
    TAVREL_NEEDS_DISPLAY();
    addUser ("ana");
    storeStatus ("ana", juce::String ("{") + softwareUpdate + "}");
    windowtest::OpenedAddresses opened;
    auto& e = openEditor();
    settle();

    ASSERT_TRUE (e.updateNotice.isVisible());
    EXPECT_EQ (e.updateNotice.type, "SoftwareUpdate");
    EXPECT_EQ (textOf (e.updateNotice.releaseNotes), "Faster start-up.");

    screen->click (screen->centreOf (e.updateNotice.updateSoftware));
    EXPECT_FALSE (e.updateNotice.isVisible());
    ASSERT_EQ (opened.addresses.size(), 1u);
    EXPECT_EQ (opened.addresses[0], "https://updates.example/get");
}

TEST_F (EditorTest, LongReleaseNotesScrollInADialogThatFitsTheWindowWithItsButtonsInSight)
{
    TAVREL_NEEDS_DISPLAY();
    struct Case
    {
        const char* name;
        EditorSize size;
        int lines;
    };
    // Both windows are 480 high: a compact one whose layers are 480 high too, and one that opened with
    // its controls hidden, whose layers keep the height of the whole window.
    const Case cases[] = {
        { "12 lines, compact", EditorSize::forDisplay (true, 600, 1.0, 96.0), 12 },
        { "30 lines, compact", EditorSize::forDisplay (true, 600, 1.0, 96.0), 30 },
        { "30 lines, controls hidden", EditorSize::forDisplay (true, 800, 1.0, 96.0), 30 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        makeProcessor();
        const auto user = "user" + juce::String (&c - cases);
        addUser (user);
        store().setCurrentUserIndex (store().getNumUsers() - 1);
        juce::StringArray notes;
        for (int i = 1; i <= c.lines; ++i)
            notes.add ("- change number " + juce::String (i));
        storeStatus (user, R"({"software_update_info": {"status_code": 200, "return_code": 1,
                                "download_url": "https://updates.example/get", "release_notes": ")"
                                + notes.joinIntoString ("\\n") + "\"}}");
        auto& e = openEditor (c.size);
        settle();
        ASSERT_EQ (e.getHeight(), 480);
        ASSERT_TRUE (e.updateNotice.isVisible());
        ASSERT_EQ (e.updateNotice.type, "SoftwareUpdate");

        const auto window = e.getLocalBounds();
        const auto inWindow = [&] (const juce::Component& part) {
            return window.contains (e.getLocalArea (&part, part.getLocalBounds()));
        };
        EXPECT_TRUE (inWindow (e.updateNotice.dialog));
        for (const juce::Component* part : { (const juce::Component*) &e.updateNotice.close,
                                             (const juce::Component*) &e.updateNotice.updateSoftware,
                                             (const juce::Component*) &e.updateNotice.doNotRemind })
        {
            EXPECT_TRUE (part->isShowing());
            EXPECT_TRUE (inWindow (*part)) << part->getName();
        }

        // More notes than room: they scroll in their view, which the wheel moves.
        auto& view = e.updateNotice.notesView;
        EXPECT_LT (view.getHeight(), e.updateNotice.releaseNotes.getHeight());
        EXPECT_TRUE (view.getVerticalScrollBar().isVisible());
        EXPECT_EQ (view.getViewPositionY(), 0);
        screen->wheel (screen->centreOf (view), -1.0f);
        EXPECT_GT (view.getViewPositionY(), 0);

        screen->click (screen->centreOf (e.updateNotice.doNotRemind));
        EXPECT_FALSE (e.updateNotice.isVisible());
        UserRecord r;
        ASSERT_TRUE (store().findUserRecord (user + "@example.com", r));
        EXPECT_TRUE (r.softwareUpdateShown);
        closeEditor();
        processor.reset();
    }
}

TEST_F (EditorTest, AForcedUpdateLeavesOnlyUpdateSoftwareAndStaysUp)
{
    TAVREL_NEEDS_DISPLAY();
    addUser ("ana");
    storeStatus ("ana", R"({"software_update_info": {"status_code": 403, "return_code": 1, "download_url": "https://updates.example/now"}})");
    windowtest::OpenedAddresses opened;
    auto& e = openEditor();
    settle();

    ASSERT_TRUE (e.updateNotice.isVisible());
    EXPECT_EQ (e.updateNotice.type, "ForceUpdate");
    EXPECT_TRUE (e.updateNotice.updateSoftware.isShowing());
    for (juce::Component* other : { (juce::Component*) &e.updateNotice.ok, (juce::Component*) &e.updateNotice.close,
                                    (juce::Component*) &e.updateNotice.doNotRemind, (juce::Component*) &e.updateNotice.updateProfile })
        EXPECT_FALSE (other->isShowing());

    screen->click (screen->centreOf (e.updateNotice.updateSoftware));
    EXPECT_TRUE (e.updateNotice.isVisible());
    EXPECT_EQ (opened.addresses, std::vector<juce::String> { "https://updates.example/now" });
}

TEST_F (EditorTest, DoNotRemindMeWithBothNoticesPendingMarksBothShown)
{
    TAVREL_NEEDS_DISPLAY();
    addUser ("ana");
    storeStatus ("ana", juce::String ("{") + softwareUpdate + ", " + profileUpdate + "}");
    auto& e = openEditor();
    settle();

    ASSERT_TRUE (e.updateNotice.isVisible());
    ASSERT_EQ (e.updateNotice.type, "Both");
    screen->click (screen->centreOf (e.updateNotice.doNotRemind));
    EXPECT_FALSE (e.updateNotice.isVisible());

    UserRecord r;
    ASSERT_TRUE (store().findUserRecord ("ana@example.com", r));
    EXPECT_TRUE (r.softwareUpdateShown);
    EXPECT_TRUE (r.hrtfUpdateShownID);
}

TEST_F (EditorTest, AProfileThatCannotBeFoundOffersBeginAndWithOtherUsersReturn)
{
    TAVREL_NEEDS_DISPLAY();
    struct Case
    {
        int otherUsers;
        const char* message;
        bool returnShown;
    };
    const Case cases[] = {
        { 0, "Your profile could not be found, please Log In again.", false },
        { 1, "Your profile could not be found, please Log In again or Return to the existing profiles.", true },
    };
    for (const auto& c : cases)
    {
        makeProcessor();
        addUser ("lost", false);
        for (int i = 0; i < c.otherUsers; ++i)
            addUser ("other" + juce::String (i));
        auto& e = openEditor();
        settle();

        EXPECT_TRUE (processor->hrtfLoadFailed.load());
        EXPECT_TRUE (e.missingComponentsLayer.isVisible());
        EXPECT_EQ (e.missingComponentsLayer.message, c.message);
        EXPECT_TRUE (e.missingComponentsLayer.begin.isVisible());
        EXPECT_EQ (e.missingComponentsLayer.back.isVisible(), c.returnShown);

        if (c.returnShown)
        {
            // Return: the lost user goes and the remaining one is selected and loaded.
            screen->click (screen->centreOf (e.missingComponentsLayer.back));
            settle();
            EXPECT_FALSE (e.missingComponentsLayer.isVisible());
            EXPECT_EQ (store().getUserIds(), juce::StringArray { "other0@example.com" });
            EXPECT_FALSE (processor->hrtfLoadFailed.load());
        }
        else
        {
            // Begin: the lost user goes and the onboarding starts over.
            screen->click (screen->centreOf (e.missingComponentsLayer.begin));
            EXPECT_EQ (store().getNumUsers(), 0);
            EXPECT_TRUE (e.onboarding.emailPage.isVisible());
        }
        closeEditor();
        processor.reset();
    }
}

TEST_F (EditorTest, ASaveThatFindsComponentsMissingShowsTheReinstallScreenUntilASaveFindsThemAgain)
{
    TAVREL_NEEDS_DISPLAY();
    addUser ("ana");
    auto& e = openEditor();
    settle();

    onOtherThread ([&] { e.settingsSaved (false); });
    settle();
    EXPECT_TRUE (e.missingComponentsLayer.isVisible());
    EXPECT_EQ (e.missingComponentsLayer.message, "Vormel Tavrel+ is missing critical components.\nPlease reinstall.");
    EXPECT_FALSE (e.missingComponentsLayer.begin.isVisible());
    EXPECT_FALSE (e.missingComponentsLayer.back.isVisible());

    // The real store's save (with the asset library in place) clears it.
    onOtherThread ([&] { store().saveSettings(); });
    settle();
    EXPECT_FALSE (e.missingComponentsLayer.isVisible());
    EXPECT_FALSE (e.isTimerRunning());
}

TEST_F (EditorTest, TheProfileNotFoundScreenStaysThroughLaterSavesWhileTheProfileIsNotLoaded)
{
    TAVREL_NEEDS_DISPLAY();
    silenceService();
    addUser ("lost", false);
    auto& e = openEditor();
    settle();
    const juce::String notFound = "Your profile could not be found, please Log In again.";
    ASSERT_TRUE (e.missingComponentsLayer.isVisible());
    ASSERT_EQ (e.missingComponentsLayer.message, notFound);

    // An unrelated save (the store saves on every change, from whichever thread changed it), then one
    // that finds a component missing and one that finds everything in place again.
    struct Step
    {
        const char* name;
        std::function<void()> save;
        juce::String message;
        bool begin;
    };
    const Step steps[] = {
        { "a dismissed headphone notice", [this] { store().setHeadphonesMessageDismissed (true); }, notFound, true },
        { "components missing", [&e] { e.settingsSaved (false); },
          "Vormel Tavrel+ is missing critical components.\nPlease reinstall.", false },
        { "components back", [this] { store().saveSettings(); }, notFound, true },
    };
    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.name);
        onOtherThread (step.save);
        settle();
        EXPECT_TRUE (processor->hrtfLoadFailed.load()) << "audio still passes through";
        EXPECT_TRUE (e.missingComponentsLayer.isVisible());
        EXPECT_EQ (e.missingComponentsLayer.message, step.message);
        EXPECT_EQ (e.missingComponentsLayer.begin.isVisible(), step.begin);
    }
    EXPECT_FALSE (e.isTimerRunning());
}

TEST_F (EditorTest, AForcedProfileDownloadOpensOnceAndLeavesNoAnswerForAnyoneElse)
{
    TAVREL_NEEDS_DISPLAY();
    useFakeService();
    addUser ("ana");
    // Every status check says a new profile must be fetched (the store marks the download forced at the
    // first reply of this version); the first pull gets no reply, the second says the stored profile is
    // the current one.
    using onboardingtest::reply;
    using onboardingtest::route;
    fake->script ("{\"" + route ("status-check") + "\": "
                  + reply (200, R"("orvante_update_info": {"status_code": 200, "return_code": 3})") + ", \""
                  + route ("pull-client") + "\": [{\"drop\": true}, "
                  + reply (200, R"("urls": [{"hrtf_id": "ana", "hrtf_url": "@ORIGIN@/hrtf.sofa", "img_id": "img_1",
                                             "orvante_id": "o-ana"}])")
                  + "], \"/api/v1.0/studios/videos\": " + reply (200) + ", \"/api/v1.0/resources\": " + reply (200) + "}");
    const auto pulls = [this] { return (int) fake->requestsTo (route ("pull-client")).size(); };
    const auto forced = [this] {
        UserRecord r;
        return store().findUserRecord ("ana@example.com", r) && r.force_download;
    };

    auto& e = openEditor();
    auto& download = e.onboarding.downloadPage;
    ASSERT_TRUE (windowworld::pumpUntil ([&] { return download.isVisible() && ! download.isBusy(); }));
    EXPECT_TRUE (forced());
    EXPECT_EQ (pulls(), 1);
    ASSERT_TRUE (download.closeButton.isShowing()) << "the pull got no reply";

    // Closed without a download: later results that nobody asked for open it no more.
    // Closing asks the service for the user's status first, so the page goes once that answer is in.
    screen->click (screen->centreOf (download.closeButton));
    ASSERT_TRUE (windowworld::pumpUntil ([&] { return ! download.isVisible(); }));
    settle();
    for (int i = 0; i < 2; ++i)
    {
        onOtherThread ([&] { e.statusCheckFinished(); });
        settle();
    }
    EXPECT_FALSE (download.isVisible());
    EXPECT_EQ (pulls(), 1);

    // The user asks ("Update Profile"): the page opens again and the check is answered by it.
    e.updateProfileRequested (0);
    ASSERT_TRUE (windowworld::pumpUntil ([&] { return download.isVisible(); }));
    EXPECT_FALSE (e.waitCursorShown);
    EXPECT_FALSE (e.userRequestedCheck);
    EXPECT_FALSE (e.waitLayer.isVisible());
    ASSERT_TRUE (windowworld::pumpUntil ([&] { return download.getStartedButton.isShowing(); }))
        << "the service answered that the stored profile is current";
    EXPECT_EQ (pulls(), 2);
    EXPECT_FALSE (forced()) << "the forced download has ended";

    // A later result nobody asked for: no answer to a question nobody put.
    screen->click (screen->centreOf (download.getStartedButton));
    settle();
    onOtherThread ([&] { e.statusCheckFinished(); });
    settle();
    EXPECT_FALSE (download.isVisible());
    EXPECT_EQ (pulls(), 2);
    EXPECT_NE (e.updateNotice.type, "StatusCheckForUpdate");
    EXPECT_FALSE (e.updateNotice.isVisible() && e.updateNotice.message == "Your profile is already up to date.");
    EXPECT_FALSE (e.waitCursorShown);
    EXPECT_FALSE (processor->hrtfLoadFailed.load());
}

TEST_F (EditorTest, AForcedDownloadOpenedFromItsNoticeIsNotOpenedAgainByLaterResultsNorByANewWindowUntilItEnds)
{
    TAVREL_NEEDS_DISPLAY();
    // The client's pass at opening never gets an answer, and no other pass starts while it runs, so the
    // only status results are those sent here, each read from the real store; once that pass is under way
    // the download page's own requests go to the fake service, whose pulls get no reply and whose status
    // checks say the download is forced.
    silenceService();
    addUser ("ana");
    const juce::String id = "ana@example.com";
    const juce::String forcedReply = R"({"orvante_update_info": {"status_code": 200, "return_code": 3}})";
    storeStatus ("ana", forcedReply);
    store().updateCurrentVersion (id, true); // the first reply of this version: the download is forced

    auto& first = openEditor();
    ASSERT_TRUE (windowworld::pumpUntil ([&] { return first.updateNotice.isVisible(); }));
    ASSERT_EQ (first.updateNotice.type, "ForceHRTFDownload");
    ASSERT_TRUE (windowworld::pumpUntil ([this] { return silencedPassStarted(); }));

    useFakeService();
    using onboardingtest::reply;
    using onboardingtest::route;
    fake->script ("{\"" + route ("status-check") + "\": " + reply (200, R"("orvante_update_info": {"status_code": 200, "return_code": 3})")
                  + ", \"" + route ("pull-client") + "\": {\"drop\": true}, \"/api/v1.0/studios/videos\": " + reply (200)
                  + ", \"/api/v1.0/resources\": " + reply (200) + "}");

    // The notice's "Update Profile" opens the page; the pull fails and the user closes it.
    screen->click (screen->centreOf (first.updateNotice.updateProfile));
    auto* download = &first.onboarding.downloadPage;
    ASSERT_TRUE (windowworld::pumpUntil ([&] { return download->closeButton.isShowing() && ! download->isBusy(); }));
    screen->click (screen->centreOf (download->closeButton));
    ASSERT_TRUE (windowworld::pumpUntil ([&] { return ! download->isVisible(); }));
    settle();

    const auto result = [this]
    {
        onOtherThread ([this] { editor->statusCheckFinished(); });
        settle();
    };
    for (int i = 0; i < 3; ++i)
    {
        result();
        EXPECT_FALSE (download->isVisible()) << "result " << i + 1;
    }

    // A new window of the same processor: its status results do not open the page either.
    closeEditor();
    auto& second = openEditor();
    download = &second.onboarding.downloadPage;
    result();
    EXPECT_FALSE (download->isVisible());
    EXPECT_FALSE (second.waitCursorShown) << "the window's first check has ended all the same";

    // A status reply saying the profile is current ends the forced download; a later one that forces it
    // again opens the page once more.
    storeStatus ("ana", R"({"orvante_update_info": {"status_code": 200, "return_code": 4}})");
    result();
    EXPECT_FALSE (download->isVisible());
    storeStatus ("ana", forcedReply);
    result();
    EXPECT_TRUE (download->isVisible());
}

TEST_F (EditorTest, AForcedDownloadOpensItsPageOncePerUserThroughSwitchesBetweenUsersAndInEveryInstance)
{
    TAVREL_NEEDS_DISPLAY();
    // Two users, each with a forced profile download. The client's pass at opening never gets an answer,
    // so the only status results are those sent here; the download page's pulls go to the fake service,
    // which gives them no reply, so every page that opens stays open with its pull failed.
    silenceService();
    addUser ("ana");
    addUser ("ben");
    const juce::String forcedReply = R"({"orvante_update_info": {"status_code": 200, "return_code": 3}})";
    for (const char* name : { "ana", "ben" })
    {
        storeStatus (name, forcedReply);
        store().updateCurrentVersion (juce::String (name) + "@example.com", true);
    }
    auto& e = openEditor();
    ASSERT_TRUE (windowworld::pumpUntil ([this] { return silencedPassStarted(); }));
    settle();

    useFakeService();
    using onboardingtest::reply;
    using onboardingtest::route;
    fake->script ("{\"" + route ("status-check") + "\": " + reply (200, R"("orvante_update_info": {"status_code": 200, "return_code": 3})")
                  + ", \"" + route ("pull-client") + "\": {\"drop\": true}, \"/api/v1.0/studios/videos\": " + reply (200)
                  + ", \"/api/v1.0/resources\": " + reply (200) + "}");
    const auto pulls = [this] { return (int) fake->requestsTo (route ("pull-client")).size(); };

    // A status result for the current user, after a switch to the user at index: handled, and the pull of a
    // page it opened answered.
    const auto resultFor = [this] (PoldraAudioProcessorEditor& window, int index)
    {
        store().setCurrentUserIndex (index);
        onOtherThread ([&window] { window.statusCheckFinished(); });
        ASSERT_TRUE (windowworld::pumpUntil ([&window] { return ! window.statusResultPending.load(); }));
        settle();
        ASSERT_TRUE (windowworld::pumpUntil ([&window] { return ! window.onboarding.downloadPage.isBusy(); }));
    };

    for (int i = 0; i < 4; ++i)
        resultFor (e, i % 2);
    EXPECT_EQ (pulls(), 2) << "the page opened once for each user, not at every switch";

    // A second instance in the same process, with its own window: the page opens for neither user again.
    closeEditor();
    auto other = std::make_unique<QuivaraAudioProcessor> (2);
    other->prepareToPlay (48000.0, 512);
    {
        PoldraAudioProcessorEditor otherWindow (*other, windowworld::fullSize());
        windowtest::OnScreen otherScreen (otherWindow);
        for (int i = 0; i < 2; ++i)
            resultFor (otherWindow, i);
        EXPECT_FALSE (otherWindow.onboarding.downloadPage.isVisible());
    }
    EXPECT_EQ (pulls(), 2);
    other.reset();
}

TEST_F (EditorTest, UpdateProfileSaysTheProfileIsCurrentOnlyWhenTheServiceAnsweredSo)
{
    TAVREL_NEEDS_DISPLAY();
    useFakeService();
    using onboardingtest::reply;
    using onboardingtest::route;
    const juce::String upToDate = "Your profile is already up to date.";
    const auto current = reply (200, R"("orvante_update_info": {"status_code": 200, "return_code": 4})");

    enum class Service { none, closedPort, fake };
    struct Case
    {
        const char* name;
        Service service;
        juce::String statusReplies; // the fake's replies to the status checks in turn; the first goes to the check at opening
        bool updateOffered;         // the stored record offers "Update Profile" in the user's row
        juce::String expected;
        bool onDownloadPage;        // else on the update notice
    };
    const Case cases[] = {
        { "no service in this build", Service::none, {}, false, kestrane::noServiceText, false },
        { "a closed port", Service::closedPort, {}, false, kestrane::offlineText, false },
        { "the service answers that the profile is current", Service::fake, current, false, upToDate, false },
        { "the service answers with an internal error", Service::fake, reply (500), false,
          kestrane::serviceErrorText (500, "exec-500"), false },
        // Offered an update, the row's own button: without a reply the download page opens on the stored
        // offer, and its pull says why nothing came; an answer that the profile is now current says so.
        { "an offered update, no service in this build", Service::none, {}, true, kestrane::noServiceText, true },
        { "an offered update, a closed port", Service::closedPort, {}, true, kestrane::offlineText, true },
        { "an offered update, then the service says current", Service::fake,
          "[" + reply (200, profileUpdate) + ", " + current + "]", true, upToDate, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto settings = tavrel::Settings::current();
        settings.serviceBaseUrl = c.service == Service::fake       ? fake->baseUrl().toStdString()
                                  : c.service == Service::closedPort ? std::string ("https://127.0.0.1:1/api")
                                                                     : std::string();
        tavrel::Settings::replace (settings);
        fake->script ("{\"" + route ("status-check") + "\": " + (c.statusReplies.isEmpty() ? current : c.statusReplies)
                      + ", \"/api/v1.0/studios/videos\": " + reply (200) + ", \"/api/v1.0/resources\": " + reply (200) + "}");

        makeProcessor();
        addUser ("ana");
        const juce::String id = "ana@example.com";
        if (c.updateOffered)
        {
            storeStatus ("ana", juce::String ("{") + profileUpdate + "}");
            store().setHrtfUpdateShown (id, true); // no notice over the menu at opening
        }
        auto& e = openEditor();
        settle(); // the check at opening has ended
        ASSERT_FALSE (e.userMenu.busy);

        if (c.updateOffered)
        {
            e.userMenu.setOpen (true);
            auto* row = e.userMenu.accordion.getRow (0);
            ASSERT_NE (row, nullptr);
            ASSERT_TRUE (row->updateProfileButton.isShowing());
            screen->click (screen->centreOf (row->updateProfileButton));
        }
        else
        {
            e.updateProfileRequested (0); // what the row's button sends; this record offers no button
        }
        EXPECT_TRUE (e.waitLayer.isVisible());
        EXPECT_TRUE (e.userMenu.busy);

        auto& download = e.onboarding.downloadPage;
        const auto shown = [&]
        {
            return c.onDownloadPage ? download.isVisible() && ! download.isBusy() && textOf (download.messagePanel).isNotEmpty()
                                    : e.updateNotice.isVisible();
        };
        // A check through the service over TLS and the window's answer to it: slow under a sanitizer on a
        // busy machine, so the generous bound.
        ASSERT_TRUE (windowworld::pumpUntil (shown, windowworld::settleTimeoutMs));
        if (c.onDownloadPage)
        {
            EXPECT_EQ (textOf (download.messagePanel), c.expected);
            EXPECT_FALSE (e.updateNotice.isVisible());
        }
        else
        {
            EXPECT_EQ (e.updateNotice.type, "StatusCheckForUpdate");
            EXPECT_EQ (e.updateNotice.message, c.expected);
            EXPECT_TRUE (e.updateNotice.ok.isShowing());
            EXPECT_FALSE (download.isVisible());
            // The whole answer in sight above its button, none of it scrolled away (the service's error
            // texts run to three lines).
            const auto& text = e.updateNotice.messageText;
            const auto* view = dynamic_cast<const juce::Viewport*> (text.editor.getChildComponent (0));
            ASSERT_NE (view, nullptr);
            EXPECT_FALSE (view->isVerticalScrollBarShown());
            EXPECT_EQ (view->getViewPositionY(), 0);
            EXPECT_LE (text.getBottom(), e.updateNotice.ok.getY());
        }
        // The check has ended in every case: no wait screen, no wait cursor, the menu usable again.
        EXPECT_FALSE (e.waitLayer.isVisible());
        EXPECT_FALSE (e.waitCursorShown);
        EXPECT_FALSE (e.userMenu.busy);
        EXPECT_FALSE (e.userRequestedCheck);

        closeEditor();
        store().removeUserRecord (id);
        processor.reset();
    }
}

TEST_F (EditorTest, RemovingTheLastUserThroughTheUserMenuOpensTheEmailPage)
{
    TAVREL_NEEDS_DISPLAY();
    addUser ("ana");
    auto& e = openEditor();
    settle();
    e.userMenu.setOpen (true);
    ASSERT_TRUE (e.userMenu.minusButton.isShowing());

    screen->click (screen->centreOf (e.userMenu.minusButton));
    ASSERT_TRUE (e.updateNotice.isVisible());
    EXPECT_EQ (e.updateNotice.type, "RemoveUser");
    EXPECT_EQ (e.updateNotice.message, "Are you sure you want to remove this\n user's data from this computer?");

    screen->click (screen->centreOf (e.updateNotice.ok));
    EXPECT_EQ (store().getNumUsers(), 0);
    EXPECT_TRUE (e.onboarding.isVisible());
    EXPECT_TRUE (e.onboarding.emailPage.isVisible());
}

TEST_F (EditorTest, RemovingOneOfTwoUsersSelectsTheFirstAndClosingTheQuestionKeepsBoth)
{
    TAVREL_NEEDS_DISPLAY();
    addUser ("ana");
    addUser ("bea");
    store().setCurrentUserIndex (1);
    auto& e = openEditor();
    settle();
    ASSERT_EQ (store().getCurrentUserIndex(), 1);

    e.userMenu.setOpen (true);
    screen->click (screen->centreOf (e.userMenu.minusButton));
    screen->click (screen->centreOf (e.updateNotice.close));
    EXPECT_EQ (store().getNumUsers(), 2);

    screen->click (screen->centreOf (e.userMenu.minusButton));
    screen->click (screen->centreOf (e.updateNotice.ok));
    settle();
    EXPECT_EQ (store().getUserIds(), juce::StringArray { "ana@example.com" });
    EXPECT_EQ (plain (ParameterId::hrtfBankSlot), 0.0f);
    EXPECT_FALSE (e.onboarding.isVisible());
}

TEST_F (EditorTest, AnUnfinishedOnboardingWithoutAProfileStaysResumedAndShowsNoNotice)
{
    TAVREL_NEEDS_DISPLAY();
    makeProcessor();
    const juce::String id = "new@example.com";
    store().registerUserAfterPin (id);
    store().storeQrStatus (id, juce::JSON::parse (R"({"status_code": 200})"));
    store().storeStatusResponse (id, juce::JSON::parse (juce::String ("{") + softwareUpdate
                                                         + R"(, "user_hrtf_info": {"status_code": 200, "return_code": 0}})"));

    auto& e = openEditor();
    settle();
    EXPECT_TRUE (e.onboardingResumed);
    EXPECT_FALSE (e.updateNotice.isVisible()) << "nothing is applied while the onboarding is resumed";
    EXPECT_FALSE (e.onboarding.isVisible());
}

TEST_F (EditorTest, AnOnboardingThatStoppedBeforeTheQrCodeReopensAtTheEmailPage)
{
    TAVREL_NEEDS_DISPLAY();
    makeProcessor();
    store().registerUserAfterPin ("new@example.com");
    auto& e = openEditor();
    EXPECT_TRUE (e.onboardingResumed);
    EXPECT_TRUE (e.onboarding.emailPage.isVisible());
}

TEST_F (EditorTest, ANewCatalogueAndThePresetLibraryEventsFromTheWorkerReachTheWindowOnTheMessageThread)
{
    TAVREL_NEEDS_DISPLAY();
    addUser ("ana");
    auto& e = openEditor();
    settle();
    auto& tiles = e.studioMenu.headphonesTab.presetTypeSelector;

    onOtherThread ([&] { e.presetLibraryDownloadStarting(); });
    ASSERT_TRUE (windowworld::runPostedTasks());
    ASSERT_EQ (tiles.getTiles().size(), 4u);
    EXPECT_FALSE (tiles.getTiles()[0]->disabled) << "Min Phase needs no preset library";
    EXPECT_TRUE (tiles.getTiles()[2]->disabled) << "no preset library: the linear-phase types wait for it";

    // No preset library is installed here, so a finished download that does not load changes nothing.
    onOtherThread ([&] { e.presetLibraryDownloaded(); });
    ASSERT_TRUE (windowworld::runPostedTasks());
    EXPECT_TRUE (tiles.getTiles()[2]->disabled);

    // A posted task outlives nothing: closing the window with one queued is safe.
    onOtherThread ([&] { e.headphoneCatalogueUpdated(); });
    closeEditor();
    EXPECT_TRUE (windowworld::runPostedTasks());
}

TEST_F (EditorTest, TheWindowClosesAndOpensWithoutWaitingWhileTheServiceReplacesThePresetLibrary)
{
    TAVREL_NEEDS_DISPLAY();
    // The publisher's signed preset library is installed and loaded; the catalogue names the next version,
    // whose download fails, and a model with a library of its own (the window looks at the libraries of
    // the catalogue's models as it opens).
    auto settings = tavrel::Settings::current();
    settings.publisherPublicKey = juce::File (TAVREL_KEYS_DIR "publisher.pub").loadFileAsString().toStdString();
    tavrel::Settings::replace (settings);
    const auto installed = tavrel::platform::dataFolder().getChildFile (AssetAccess::presetLibraryFileName());
    ASSERT_TRUE (juce::File (TAVREL_FIXTURES_DIR "signed/preset/TavrelPlus.so").copyFileTo (installed));
    juce::MemoryBlock installedBytes;
    ASSERT_TRUE (installed.loadFileAsData (installedBytes));
    useFakeService();
    makeProcessor();
    auto& assets = processor->getDSP().getAssetAccess();
    const int installedVersion = assets.getPresetLibraryVersion();
    ASSERT_GT (installedVersion, 0);
    const auto catalogue = "g.ver,,20,1\ng.brands,,Acme,1\ng.linearphaseHPEQ_dll,,@ORIGIN@/files/preset.so,1\n"
                           "g.linearphaseHPEQ_version,," + juce::String (installedVersion + 1) + ",1\n"
                           "g.number,,1,1\nm0.name,,Model A,1\nm0.brand,,Acme,1\nm0.position,,0,1\n"
                           "m0.dll_x86,,@ORIGIN@/files/model_a.so,1\n";
    fake->script (R"({"/api/v1.0/studios/videos": {"json": {"status_code": 200}},
        "/api/status-check/v1.0": {"json": {"status_code": 200}},
        "/api/v1.0/resources": {"json": {"status_code": 200, "resource_info": {"headphones": {
            "download_url": "@ORIGIN@/files/catalogue.txt", "file_version": "20"}}}},
        "/files/catalogue.txt": {"body": )" + juce::JSON::toString (catalogue) + R"(},
        "/files/model_a.so": {"status": 404, "body": "not here"},
        "/files/preset.so": {"status": 404, "body": "not here"}})");

    // A use of the loaded library (as an audio block's) holds the library's replacement where it must wait
    // for the use to end, for as long as the test wants: a reload that takes long. Should the window
    // wait for it, the use ends after the failure deadline all the same, and the test fails.
    struct HeldUse
    {
        std::atomic<bool> held { false }, release { false }, endedByDeadline { false };
        std::thread thread;

        explicit HeldUse (AssetAccess& access)
            : thread ([this, &access]
              {
                  const AssetAccess::PresetLibraryUse use (access);
                  held = true;
                  if (! testsupport::sleepUntil ([this] { return release.load(); }))
                      endedByDeadline = true;
              })
        {
        }
        ~HeldUse()
        {
            release = true;
            thread.join();
        }
    };
    HeldUse use (assets);
    ASSERT_TRUE (testsupport::sleepUntil ([&] { return use.held.load(); }));

    addUser ("ana");
    openEditor();
    processor->getApiHelper().startTimer (PoldraAudioProcessorEditor::pendingTaskIntervalMs);
    // The pass has taken the library away and waits for the use to end.
    ASSERT_TRUE (windowworld::pumpUntil ([&] { return ! AssetAccess::PresetLibraryUse (assets).isUsable(); }));

    closeEditor();
    EXPECT_FALSE (use.endedByDeadline.load()) << "closing the window waited for the library's replacement";
    auto& e = openEditor();
    EXPECT_FALSE (use.endedByDeadline.load()) << "opening the window waited for the library's replacement";
    const auto& cards = e.headsetMenu.getList().getListedCards();
    EXPECT_TRUE (std::any_of (cards.begin(), cards.end(), [] (const HeadsetInfo* c) { return c->getName() == "Model A"; }))
        << "the catalogue's model is listed";

    // The replacement goes on: the download fails, the installed library is loaded again, and the window
    // opened meanwhile offers its preset types.
    use.release = true;
    settle();
    EXPECT_FALSE (fake->requestsTo ("/files/preset.so").empty()) << "the pass fetched the library";
    EXPECT_EQ (assets.getPresetLibraryVersion(), installedVersion);
    juce::MemoryBlock stored;
    ASSERT_TRUE (installed.loadFileAsData (stored));
    EXPECT_EQ (stored, installedBytes);
    const auto tiles = e.studioMenu.headphonesTab.presetTypeSelector.getTiles();
    ASSERT_EQ (tiles.size(), 4u);
    for (size_t i = 1; i < 4; ++i)
    {
        EXPECT_FALSE (tiles[i]->disabled) << i;
    }
}

TEST_F (EditorTest, AFailedPresetLibraryDownloadKeepsThePresetsTheUserHadAndAllFourTypesRender)
{
    TAVREL_NEEDS_DISPLAY();
    // The publisher's signed preset library is installed and loads with the processor; the catalogue names
    // another version, so every pass of the service client fetches it, and every fetch fails.
    auto settings = tavrel::Settings::current();
    settings.publisherPublicKey = juce::File (TAVREL_KEYS_DIR "publisher.pub").loadFileAsString().toStdString();
    tavrel::Settings::replace (settings);
    const juce::File fixture (TAVREL_FIXTURES_DIR "signed/preset/TavrelPlus.so");
    const auto installed = tavrel::platform::dataFolder().getChildFile (AssetAccess::presetLibraryFileName());
    ASSERT_TRUE (fixture.copyFileTo (installed));
    juce::MemoryBlock installedBytes;
    ASSERT_TRUE (installed.loadFileAsData (installedBytes));
    useFakeService();
    addUser ("ana");
    auto& assets = processor->getDSP().getAssetAccess();
    const int installedVersion = assets.getPresetLibraryVersion();
    ASSERT_GT (installedVersion, 0);

    const juce::String catalogue = "g.ver,,20,1\ng.linearphaseHPEQ_dll,,@ORIGIN@/files/preset.so,1\ng.linearphaseHPEQ_version,,"
                                   + juce::String (installedVersion + 1) + ",1\ng.number,,1,1\nm0.name,,Model A,1\n";
    const auto script = [&] (const juce::String& presetReply)
    {
        fake->script (R"({"/api/v1.0/studios/videos": {"json": {"status_code": 200}},
            "/api/status-check/v1.0": {"json": {"status_code": 200}},
            "/api/v1.0/resources": {"json": {"status_code": 200, "resource_info": {"headphones": {
                "download_url": "@ORIGIN@/files/catalogue.txt", "file_version": "20"}}}},
            "/files/catalogue.txt": {"body": )" + juce::JSON::toString (catalogue) + R"(},
            "/files/preset.so": )" + presetReply + "}");
        fake->clearLog();
    };
    const juce::String longBody = juce::String::repeatedString ("library bytes ", 2000);
    struct Case
    {
        const char* name;
        juce::String reply;
    };
    const Case cases[] = {
        { "not found", R"({"status": 404, "body": "not here"})" },
        { "a truncated body", "{\"body\": " + juce::JSON::toString (longBody) + ", \"truncate\": 1000}" },
        { "a dropped connection", R"({"drop": true})" },
        // Complete, but no library of the publisher: a portal's page of 7000 bytes served in its place.
        { "a complete page that is no library",
          "{\"body\": " + juce::JSON::toString ("<html>" + juce::String::repeatedString ("x", 6987) + "</html>") + "}" },
    };

    auto& e = openEditor();
    auto& tiles = e.studioMenu.headphonesTab.presetTypeSelector;
    ASSERT_EQ (tiles.getTiles().size(), 4u);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        script (c.reply);
        processor->getApiHelper().startTimer (PoldraAudioProcessorEditor::pendingTaskIntervalMs);
        settle();
        EXPECT_FALSE (fake->requestsTo ("/files/preset.so").empty()) << "the pass fetched the library";
        for (size_t i = 1; i < 4; ++i)
        {
            EXPECT_FALSE (tiles.getTiles()[i]->disabled) << i;
        }
        EXPECT_EQ (assets.getPresetLibraryVersion(), installedVersion);
        juce::MemoryBlock stored;
        ASSERT_TRUE (installed.loadFileAsData (stored));
        EXPECT_EQ (stored, installedBytes) << "the file the user had is kept";
    }

    // Each type chosen through its tile: the engine loads that correction (the library's linear-phase
    // filters for 1 to 3) and renders through it.
    e.studioMenu.tabStrip.setSelectedItem (StudioMenu::headphones);
    juce::Random noise (32);
    juce::AudioBuffer<float> block (2, 512);
    juce::MidiBuffer midi;
    const auto render = [&]
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < block.getNumSamples(); ++i)
                block.setSample (ch, i, noise.nextFloat() * 0.2f - 0.1f);
        processor->processBlock (block, midi);
    };
    for (int type = 0; type < 4; ++type)
    {
        SCOPED_TRACE (type);
        auto& tile = *tiles.getTiles()[(size_t) type];
        ASSERT_TRUE (tile.isShowing());
        screen->click (screen->centreOf (tile));
        ASSERT_EQ (juce::roundToInt (plain (ParameterId::presetType)), type);
        ASSERT_TRUE (windowworld::pumpUntil ([&]
        {
            render();
            const auto loaded = processor->getDSP().getLoadedCorrection();
            return loaded.valid && loaded.presetType == type;
        })) << "the engine loaded this type's correction";
        // Past the longest filter's latency, the output is the input filtered: finite, and not silent.
        for (int b = 0; b < 80; ++b)
            render();
        float energy = 0.0f;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < block.getNumSamples(); ++i)
            {
                const float v = block.getSample (ch, i);
                ASSERT_TRUE (std::isfinite (v));
                energy += v * v;
            }
        EXPECT_GT (energy, 1.0e-6f);
    }
}
