// The e-mail page through its field and buttons: the address check, a stored address, the PIN request
// and its failures, the software-update check and its notice, and a page closed mid-request.
#include "OnboardingDriver.h"

using namespace onboardingtest;
using namespace windowtest;

namespace
{
/** The e-mail page alone on the screen, its page requests recorded. */
struct EmailPage
{
    // The page is held by pointer so that a test can destroy it while a request is running. It has
    // to be declared first, because the other three initialisers use it.
    explicit EmailPage (PersistenceManager& store, int height = 800)
        : page (std::make_unique<EnterEmailComponent> (testAssets(), height, store)), requests (*page),
          screen (std::make_unique<OnScreen> (*page)), driver (*screen)
    {
    }

    std::unique_ptr<EnterEmailComponent> page;
    PageRequests requests;
    std::unique_ptr<OnScreen> screen;
    Driver driver;
};

// Reads one pixel of a rendered snapshot and compares it with mid grey, within a tolerance of 8.
// The point belongs to the default height of 800, so a change in the page's layout means finding
// it again.
bool underlined (EnterEmailComponent& page)
{
    return coloursNear (pixelAt (snapshot (page), 400, 557), juce::Colour (0xff808080), 8);
}
} // namespace

TEST_F (OnboardingTest, RefusedAddressesSendNothing)
{
    // A stored user has two effects used throughout these tests: the close cross is there, and the
    // page does not begin with a software check that would disable the field.
    store->registerUserAfterPin ("first@b.c");
    store->registerUserAfterPin ("stored@b.c");
    struct Case
    {
        const char* typed;
        juce::String message;
    };
    const Case cases[] {
        { "a@bc", EnterEmailComponent::invalidAddressText },      // no dot after the at sign
        { "@b.c", EnterEmailComponent::invalidAddressText },      // nothing before it
        { "a@b.", EnterEmailComponent::invalidAddressText },      // ending with the dot
        { "stored@b.c", EnterEmailComponent::addressInUseText },  // already on this machine
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.typed);
        EmailPage p (*store);
        ASSERT_TRUE (p.page->closeButton.isShowing()) << "a user is stored";
        p.driver.type (p.page->emailField, c.typed);
        p.driver.click (p.page->beginButton);
        // Nothing is expected to be sent, so there is no event to wait for; handling messages for
        // a while gives a wrongly sent request the chance to show up.
        pump (30);
        EXPECT_EQ (textOf (p.page->messagePanel), c.message);
        EXPECT_TRUE (underlined (*p.page));
        EXPECT_FALSE (p.page->isBusy());
    }
    // The refused address has a side effect: "first" has index 0 and "stored" index 1, so the last
    // row moved the current user. The count of 2 below shows that it was not added again.
    EXPECT_EQ (store->getCurrentUserIndex(), 1) << "the stored address became the current user";
    EXPECT_EQ (countRequests ("credential-generator"), 0);
    EXPECT_EQ (store->getNumUsers(), 2);
}

TEST_F (OnboardingTest, AValidAddressIsSentOnceWithoutItsBlanksEvenWhenBeginIsClickedTwice)
{
    store->registerUserAfterPin ("first@b.c");
    // The stall keeps the first request open while the second click arrives; with an immediate
    // answer the page might be finished before it.
    scriptRoutes ({ { "credential-generator", R"({"stall": 0.4, "json": {"status_code": 200}})" } });
    EmailPage p (*store);
    EXPECT_FALSE (underlined (*p.page));

    // The shortest valid form, with blanks around it as a pre-filled address may have them.
    p.page->emailField.editor.setText ("  x@y.z ", false);
    // Straight through the window: the second click lands on a button that is already disabled.
    p.screen->click (p.screen->centreOf (p.page->beginButton));
    p.screen->click (p.screen->centreOf (p.page->beginButton));
    ASSERT_TRUE (waitFor ([&] { return ! p.requests.seen.empty(); }));
    // Waiting goes on after the first page request so that a second one, caused by the second
    // click, would be counted below.
    pump (100);

    ASSERT_EQ (p.requests.seen.size(), 1u);
    // The blanks are gone in all three places: the page request, the body sent to the service and
    // the stored user.
    EXPECT_EQ (p.requests.seen[0].userId, "x@y.z");
    EXPECT_EQ (p.requests.seen[0].view, View::pinPage);
    EXPECT_FALSE (p.requests.seen[0].userFlag);
    const auto sent = fake->requestsTo (route ("credential-generator"));
    ASSERT_EQ (sent.size(), 1u);
    EXPECT_EQ (sent[0].body["user_info"]["user_id"].toString(), "x@y.z");
    int index = 0;
    EXPECT_TRUE (store->findUser ("x@y.z", index));
}

TEST_F (OnboardingTest, AFailedPinRequestShowsWhyAndLeavesTheAddressToTryAgain)
{
    store->registerUserAfterPin ("first@b.c");
    struct Case
    {
        const char* name;
        juce::String baseUrl; // "fake": the fake service
        juce::String reply;
        juce::String message;
    };
    // Only the refusal reaches the fake service, so only it has a reply to script. The first two
    // fail without one and show the page's fixed texts, while the refusal expects the text that
    // came with the reply.
    const Case cases[] {
        { "a closed port", "https://127.0.0.1:1/api", {}, kestrane::offlineText },
        { "no service in this build", "", {}, kestrane::noServiceText },
        { "a refusal", "fake", reply (403), "message from the service" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Set for each row before its page is built, as the rows before it leave the address on a
        // closed port or empty.
        setBaseUrl (c.baseUrl == "fake" ? fake->baseUrl() : c.baseUrl);
        if (c.reply.isNotEmpty())
            scriptRoutes ({ { "credential-generator", c.reply } });
        EmailPage p (*store);
        p.driver.type (p.page->emailField, "new@b.c");
        p.driver.pressReturn (p.page->emailField);
        ASSERT_TRUE (waitFor ([&] { return textOf (p.page->messagePanel).isNotEmpty(); }));
        EXPECT_EQ (textOf (p.page->messagePanel), c.message);
        EXPECT_TRUE (underlined (*p.page));
        EXPECT_TRUE (p.page->beginButton.isEnabled());
        EXPECT_TRUE (p.page->emailField.isEnabled());
        EXPECT_TRUE (p.requests.seen.empty());
        int index = 0;
        // The address is stored only once the request has succeeded. Otherwise the next try would
        // be refused as already in use.
        EXPECT_FALSE (store->findUser ("new@b.c", index));
    }
}

TEST_F (OnboardingTest, WithoutAStoredUserTheSoftwareCheckDecidesTheUpdateNotice)
{
    struct Case
    {
        const char* name;
        juce::String reply;
        bool noticeShown;
        juce::String type, message;
        juce::String opened; // what "Update Software" opens
        bool noticeStaysOpen;
    };
    // The outer status is always 200; the verdict is in the inner pair. With return code 1, status
    // 200 means an optional update and 403 a forced one; return code 2 with status 200 means none.
    const auto check = [] (int status, int returnCode, const char* url)
    {
        return reply (200, "\"software_update_info\": {\"status_code\": " + juce::String (status) + ", \"return_code\": "
                               + juce::String (returnCode) + ", \"download_url\": \"" + url
                               + "\", \"release_notes\": \"Faster.\", \"latest_release_version\": \"2.4.0\"}");
    };
    // The address is checked when "Update Software" is pressed and not when the notice appears:
    // plain http is opened as https, and a file address opens nothing though its notice still
    // shows and closes. Only the forced update keeps its notice open afterwards.
    const Case cases[] {
        { "an update", check (200, 1, "http://updates.example/new"), true, "SoftwareUpdate", "Software Update Available",
          "https://updates.example/new", false },
        { "a forced update", check (403, 1, "https://updates.example/now"), true, "ForceUpdate",
          EnterEmailComponent::forceUpdateText, "https://updates.example/now", true },
        { "an update address that is no web page", check (200, 1, "file:///etc/passwd"), true, "SoftwareUpdate",
          "Software Update Available", {}, false },
        { "no update", check (200, 2, "https://updates.example/new"), false, {}, {}, {}, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        fake->clearLog();
        scriptRoutes ({ { "status-check", c.reply } });
        OpenedAddresses opened;
        // Declared before the page, which holds a pointer to it, so that the notice is destroyed
        // after the page.
        RecordingNotice notice;
        // Built by hand instead of through EmailPage, because the notice has to be set before the
        // page is shown and starts its check.
        EnterEmailComponent page (testAssets(), 800, *store);
        page.setUpdateNotice (&notice);
        page.setVisible (true); // shown: the check starts; nothing can answer before the next lines
        EXPECT_EQ (page.closeButton.getParentComponent(), nullptr) << "no close cross";
        EXPECT_FALSE (page.beginButton.isEnabled());
        EXPECT_FALSE (page.emailField.isEnabled());
        OnScreen screen (page);
        ASSERT_TRUE (waitFor ([&] { return ! page.isBusy(); }));
        EXPECT_TRUE (page.beginButton.isEnabled());
        EXPECT_EQ (countRequests ("status-check"), 1);

        EXPECT_EQ (notice.component.isShowing(), c.noticeShown);
        if (! c.noticeShown)
            continue;
        EXPECT_EQ (notice.type, c.type);
        EXPECT_EQ (notice.message, c.message);
        // The reply carries release notes in every row, but a forced update must not pass them on.
        EXPECT_EQ (notice.releaseNotes, c.type == "SoftwareUpdate" ? "Faster." : "");
        ASSERT_TRUE (notice.onUpdateSoftware != nullptr);
        // Called directly in place of a click on the notice's button, as the recording notice
        // keeps the callback the page gave it.
        notice.onUpdateSoftware();
        EXPECT_EQ (opened.addresses, c.opened.isEmpty() ? std::vector<juce::String>() : std::vector { c.opened });
        EXPECT_EQ (notice.component.isShowing(), c.noticeStaysOpen);
        page.setUpdateNotice (nullptr);
        EXPECT_FALSE (notice.onUpdateSoftware) << "the page leaves nothing behind on the notice";
        EXPECT_EQ (notice.component.getParentComponent(), nullptr);
    }
}

TEST_F (OnboardingTest, NoReplyToTheSoftwareCheckSaysWhyAndFreesTheField)
{
    struct Case
    {
        const char* name;
        juce::String baseUrl;
        juce::String message;
    };
    const Case cases[] {
        { "a closed port", "https://127.0.0.1:1/api", kestrane::offlineText },
        { "no service in this build", "", kestrane::noServiceText },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // With no user stored, showing the page starts the check, so the address must be set
        // before the page is built.
        setBaseUrl (c.baseUrl);
        EmailPage p (*store);
        ASSERT_TRUE (waitFor ([&] { return ! p.page->isBusy(); }));
        EXPECT_EQ (textOf (p.page->messagePanel), c.message);
        EXPECT_TRUE (p.page->emailField.isEnabled());
    }
    // Holds for both rows together: neither address may fall back to the fake service.
    EXPECT_TRUE (fake->requests().empty());
}

TEST_F (OnboardingTest, UnsupportedCharactersAreReportedUntilAnAllowedOneIsTyped)
{
    store->registerUserAfterPin ("first@b.c");
    EmailPage p (*store);
    // The character is given by its code point, 0xe9, an accented e, so the test does not depend
    // on the encoding of the source file.
    p.driver.type (p.page->emailField, juce::String::charToString (0xe9));
    EXPECT_EQ (textOf (p.page->messagePanel), EnterEmailComponent::unsupportedCharactersText);
    EXPECT_TRUE (underlined (*p.page));
    p.driver.type (p.page->emailField, "a");
    EXPECT_EQ (textOf (p.page->messagePanel), "");
    EXPECT_FALSE (underlined (*p.page));
    // The refused character never entered the field: only the letter typed after it is there.
    EXPECT_EQ (p.page->emailField.editor.getText(), "a");
}

// Closing passes on what was typed as it stands. The address reaches the page request but not the
// store, whose count stays at 1.
TEST_F (OnboardingTest, TheCloseCrossReportsTheTypedAddressWithoutARequest)
{
    store->registerUserAfterPin ("first@b.c");
    EmailPage p (*store);
    p.driver.type (p.page->emailField, "typed@b.c");
    p.driver.click (p.page->closeButton);
    ASSERT_EQ (p.requests.seen.size(), 1u);
    EXPECT_EQ (p.requests.seen[0].userId, "typed@b.c");
    EXPECT_EQ (p.requests.seen[0].view, View::finished);
    EXPECT_EQ (fake->requests().size(), 0u);
    EXPECT_EQ (store->getNumUsers(), 1);
}

TEST_F (OnboardingTest, APageDestroyedDuringItsRequestReturnsAtOnceAndWritesNothing)
{
    store->registerUserAfterPin ("first@b.c");
    scriptRoutes ({ { "credential-generator", R"({"stall": 10, "json": {"status_code": 200}})" } });
    EmailPage p (*store);
    p.driver.type (p.page->emailField, "slow@b.c");
    p.driver.click (p.page->beginButton);
    // The service must have received the request before the page goes, or the test would only
    // cover a request that had not yet started.
    ASSERT_TRUE (waitFor ([&] { return countRequests ("credential-generator") == 1; }));

    const auto start = juce::Time::getMillisecondCounterHiRes();
    // The screen goes first because it shows the page and must not outlive it.
    p.screen.reset();
    p.page.reset();
    // The limit of 5000 ms is half the stall, so a destructor that waited for the reply would fail
    // clearly, while a slow machine has plenty of room.
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 5000.0) << "long before the service's answer (10 s)";
    // Messages are handled once more so that a late callback aimed at the destroyed page would run
    // now, before the store is checked.
    pump (200);
    int index = 0;
    EXPECT_FALSE (store->findUser ("slow@b.c", index));
}
