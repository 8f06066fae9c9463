// The PIN page through its field and buttons: the log-in and its refusals, the status that picks the next
// page and the download quota, ten tries per showing, "Resend PIN" and the close cross.
#include "OnboardingDriver.h"

using namespace onboardingtest;
using namespace windowtest;

namespace
{
// Owns one PIN page on screen together with what the tests need to work it: the recorder of its
// page requests and the driver for its field and buttons. A new PinPage starts with a full count
// of tries, so a test that needs tries to add up has to keep the same one.
struct PinPage
{
    PinPage (PersistenceManager& store, const juce::String& user, bool newImageRequest = false)
        : page (testAssets(), 800, store), requests (page), screen (show (page, user, newImageRequest)), driver (*screen)
    {
    }

    /** As the manager does: the user and the flag first, then the page shows. */
    static std::unique_ptr<OnScreen> show (EnterPINComponent& page, const juce::String& user, bool newImageRequest)
    {
        // Showing a page for a new-image request sends a PIN at once, for the user set here. Both
        // values therefore have to be in place before OnScreen shows the page.
        page.setUserId (user);
        page.newImageRequest = newImageRequest;
        return std::make_unique<OnScreen> (page);
    }

    /** Types the PIN, presses "Next" and waits until the page is no longer busy. */
    void submit (const juce::String& pin)
    {
        // A second PIN would otherwise be typed after the first, and the page would see twelve
        // characters. Passing false clears the editor without sending a text-change message.
        page.pinField.editor.setText ({}, false);
        driver.type (page.pinField, pin);
        driver.click (page.nextButton);
        // A PIN refused for its length sends nothing, so this wait is over at once. For the others
        // it covers the log-in and, where that succeeds, the status check that follows.
        waitFor ([&] { return ! page.isBusy(); });
        pump (20);
    }

    // Members are built in this order and destroyed in reverse. The recorder has to be attached
    // before the page shows, and the page has to outlive the recorder, the screen and the driver
    // that refer to it.
    EnterPINComponent page;
    PageRequests requests;
    std::unique_ptr<OnScreen> screen;
    Driver driver;
};
} // namespace

// A try is used up by sending the log-in, not by the answer to it. "12345" fails the length check
// and leaves 10 tries, while a wrong PIN, an error status and a dropped connection each leave 9.
TEST_F (OnboardingTest, ARefusedLoginSaysWhyAndKeepsThePage)
{
    struct Case
    {
        const char* name;
        const char* pin;
        juce::String loginReply;
        juce::String message;
        // Log-in requests expected, which is also the number of tries the case costs.
        int sent;
    };
    const Case cases[] {
        { "five characters", "12345", reply (200), EnterPINComponent::wrongLengthText, 0 },
        { "a wrong PIN", "123456", reply (401, {}, 3), EnterPINComponent::incorrectPinText, 1 },
        { "an invalid request", "123456", reply (400), kestrane::serviceErrorText (400, "exec-400"), 1 },
        { "a status without a text", "123456", reply (404), "", 1 },
        { "no reply", "123456", R"({"drop": true})", kestrane::offlineText, 1 },
    };
    store->registerUserAfterPin ("a@b.c");
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The log lives in the fixture's service and not in the page, so without this the second
        // case would count the requests of the first as well.
        fake->clearLog();
        scriptRoutes ({ { "user-login", c.loginReply } });
        PinPage p (*store, "a@b.c");
        p.submit (c.pin);
        EXPECT_EQ (textOf (p.page.messagePanel), c.message);
        EXPECT_EQ (countRequests ("user-login"), c.sent);
        EXPECT_EQ (p.page.getAttemptsLeft(), 10 - c.sent);
        // The status check comes only after an accepted log-in. A refusal has to stop there, ask
        // for no other page and leave "Next" enabled for another try.
        EXPECT_EQ (countRequests ("status-check"), 0);
        EXPECT_TRUE (p.requests.seen.empty());
        EXPECT_TRUE (p.page.nextButton.isEnabled());
    }
}

// The log-in is accepted in each case, so the result rests on the status reply, the
// newImageRequest flag and the image id stored for the user. A refusal of any kind shows a message
// and requests no page.
TEST_F (OnboardingTest, TheStatusAfterTheLoginPicksTheNextPageUnlessTheQuotaIsUsedUp)
{
    struct Case
    {
        const char* name;
        juce::String statusReply;
        bool newImageRequest;
        bool storedImage; // the user has an ear image on record already
        juce::String message;
        std::optional<View> next;
        // Expected userFlag of the page request. Where a page is requested it equals
        // newImageRequest, so the next page learns which kind of visit this is.
        bool flag;
    };
    // The scripted replies carry an execution id made of "exec-" and their status code, and the
    // message quotes it. The status reply here succeeds with 200, hence "exec-200".
    const auto quota = EnterPINComponent::quotaText ("exec-200");
    // The two limits treat equality differently. Requesting 2 with 1 allowed is refused while 1
    // with 1 passes, but the last two numbers of the reply refuse at 1 and 1 and pass at 2 and 1.
    const Case cases[] {
        { "more requested than allowed", statusReply (2, 1), false, false, quota, {}, false },
        { "as many pulls allowed as requested", statusReply (1, 3, 1, 1), false, false, quota, {}, false },
        { "a profile on record", statusReply (1, 1, 2, 1), false, false, {}, View::downloadPageFromPin, false },
        { "a new user without a profile", statusReply (0), false, false, {}, View::qrPage, false },
        { "a new image, a profile available", statusReply (1), true, false, {}, View::downloadPageFromPin, true },
        { "a new image, none available", statusReply (1), true, true, {}, View::qrPage, true },
        { "a refused status", reply (500), false, false, kestrane::serviceErrorText (500, "exec-500"), {}, false },
        { "no status", R"({"drop": true})", false, false, kestrane::offlineText, {}, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto user = "user" + juce::String (&c - cases) + "@b.c";
        // With "img_1" stored, one requested profile is nothing new and the user goes to the QR
        // page. Without an image the same reply of 1 counts as a new profile and leads to the
        // download page.
        if (c.storedImage)
            store->addUserRecord (user, "hrtf-1", "img_1", "orv-1");
        else
            store->registerUserAfterPin (user);
        scriptRoutes ({ { "credential-generator", reply (200) }, { "user-login", reply (200) },
                        { "status-check", c.statusReply } });
        PinPage p (*store, user, c.newImageRequest);
        waitFor ([&] { return ! p.page.isBusy(); }); // the PIN sent on showing, for a new image
        p.submit ("654321");
        EXPECT_EQ (textOf (p.page.messagePanel), c.message);
        EXPECT_FALSE (p.page.isBusy());
        if (! c.next)
        {
            EXPECT_TRUE (p.requests.seen.empty());
            continue;
        }
        // ASSERT rather than EXPECT, because the lines below read element 0 and must not run on an
        // empty list.
        ASSERT_EQ (p.requests.seen.size(), 1u);
        EXPECT_EQ (p.requests.seen[0].userId, user);
        EXPECT_EQ (p.requests.seen[0].view, *c.next);
        EXPECT_EQ (p.requests.seen[0].userFlag, c.flag);
    }
}

// Ten log-ins go out from one page, the eleventh is held back, and hiding and showing that same
// page starts the count again.
TEST_F (OnboardingTest, TheEleventhPinOfAShowingSendsNothing)
{
    store->registerUserAfterPin ("a@b.c");
    scriptRoutes ({ { "user-login", reply (401, {}, 3) } });
    PinPage p (*store, "a@b.c");
    // "11111" and one digit make six characters, 111110 to 111119, so each PIN passes the length
    // check and costs a try.
    for (int i = 0; i < 10; ++i)
        p.submit ("11111" + juce::String (i));
    EXPECT_EQ (countRequests ("user-login"), 10);
    // The tenth refusal still says that the PIN is wrong. The message about used-up tries appears
    // only when an eleventh PIN is submitted.
    EXPECT_EQ (textOf (p.page.messagePanel), EnterPINComponent::incorrectPinText);

    // The page refuses by itself here: the count of requests stays at 10 and only the message
    // changes.
    p.submit ("222222");
    EXPECT_EQ (countRequests ("user-login"), 10);
    EXPECT_EQ (textOf (p.page.messagePanel), EnterPINComponent::attemptsUsedText);

    p.page.setVisible (false);
    p.page.setVisible (true);
    EXPECT_EQ (textOf (p.page.messagePanel), "");
    p.submit ("333333");
    EXPECT_EQ (countRequests ("user-login"), 11) << "a new showing gives ten more";
}

// A resend must not cost the user's record, whatever the service answers. Success is the one
// outcome that empties the PIN field, since the digits typed so far belong to the old PIN.
TEST_F (OnboardingTest, ResendKeepsTheUserUntilANewPinWasSent)
{
    struct Case
    {
        const char* name;
        bool newImageRequest;
        juce::String resendReply;
        juce::String message;
        bool firstTimeAfter; // a new-image request's first PIN registered the user again, beside itself
    };
    const Case cases[] {
        { "refused", false, reply (500), "message from the service", true },
        { "no reply", false, R"({"drop": true})", kestrane::offlineText, true },
        { "sent", false, reply (200), EnterPINComponent::pinResentText, true },
        { "sent in a new-image request", true, reply (200), EnterPINComponent::pinResentText, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        store->registerUserAfterPin ("first@b.c"); // the only user: a first-time user
        scriptRoutes ({ { "credential-generator", reply (200) } });
        PinPage p (*store, "first@b.c", c.newImageRequest);
        // The PIN sent on showing has to be answered before the script changes below, or it could
        // receive the reply meant for the resend.
        ASSERT_TRUE (waitFor ([&] { return ! p.page.isBusy(); }));
        EXPECT_EQ (textOf (p.page.messagePanel), "") << "the PIN sent on showing is not announced";

        scriptRoutes ({ { "credential-generator", c.resendReply } });
        // Two digits stand in the field so that the last check can tell a cleared field from one
        // left alone.
        p.driver.type (p.page.pinField, "12");
        p.driver.click (p.page.resendButton);
        EXPECT_FALSE (p.page.resendButton.isEnabled());
        ASSERT_TRUE (waitFor ([&] { return ! p.page.isBusy(); }));
        EXPECT_EQ (textOf (p.page.messagePanel), c.message);
        UserRecord record;
        ASSERT_TRUE (store->findUserRecord ("first@b.c", record)) << "the user's record stays";
        EXPECT_EQ (record.isFirstTimeUser, c.firstTimeAfter);
        EXPECT_EQ (p.page.pinField.editor.isEmpty(), c.message == EnterPINComponent::pinResentText);
        // The next case needs an empty store again, since its user must be the only one to count
        // as a first-time user.
        store->removeUserRecord ("first@b.c");
    }
}

// Only a first-time user without a new-image request goes back to the e-mail page. The others
// finish, and the flag is true just for the new-image requests.
TEST_F (OnboardingTest, ThePinPagesCloseCrossDependsOnWhoIsLoggingIn)
{
    struct Case
    {
        const char* name;
        bool firstTime, newImageRequest, withProfile;
        View view;
        bool flag;
    };
    const Case cases[] {
        { "a first-time user", true, false, false, View::emailPage, false },
        { "another user", false, false, false, View::finished, false },
        { "a new-image request", false, true, true, View::finished, true },
        // No service here, so its first PIN was not sent and it is still a first-time user.
        { "a first-time user's new-image request", true, true, true, View::finished, true },
    };
    setBaseUrl ({});
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        if (! c.firstTime)
            store->registerUserAfterPin ("other@b.c");
        store->registerUserAfterPin ("a@b.c");
        if (c.withProfile)
            store->storePulledHrtf ("a@b.c", juce::JSON::parse (R"({"hrtf_id": "hrtf-1", "img_id": "img_1"})"));
        PinPage p (*store, "a@b.c", c.newImageRequest);
        waitFor ([&] { return ! p.page.isBusy(); });
        p.driver.click (p.page.closeButton);
        ASSERT_EQ (p.requests.seen.size(), 1u);
        EXPECT_EQ (p.requests.seen[0].view, c.view);
        EXPECT_EQ (p.requests.seen[0].userFlag, c.flag);
        for (const auto& id : store->getUserIds())
            store->removeUserRecord (id);
    }
}

TEST_F (OnboardingTest, ANewImageRequestNeverTakesAFirstTimeUsersStoredProfile)
{
    // The first user of a machine with a stored profile asks for a new image; whatever becomes of the PIN
    // sent as the page shows, a resent PIN and the close cross leave the record whole and in its place.
    struct Case
    {
        const char* name;
        juce::String firstPinReply;
    };
    const Case cases[] {
        { "the first PIN sent", reply (200) },
        { "the first PIN refused", reply (500) },
        { "no reply to the first PIN", R"({"drop": true})" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        store->registerUserAfterPin ("first@b.c");
        ASSERT_TRUE (store->storePulledHrtf ("first@b.c", juce::JSON::parse (R"({"hrtf_id": "hrtf-1", "img_id": "img_1",
                                                                                 "orvante_id": "orv-1"})")));
        store->registerUserAfterPin ("second@b.c");
        // Called after the first PIN and again after the resend, so a loss shows at the step that
        // caused it. The ASSERT inside leaves only the lambda when it fails, and the test itself
        // goes on.
        const auto expectKept = [&]
        {
            EXPECT_EQ (store->getUserIds(), juce::StringArray ({ "first@b.c", "second@b.c" }));
            UserRecord record;
            ASSERT_TRUE (store->findUserRecord ("first@b.c", record));
            EXPECT_EQ (record.hrtf_id, "hrtf-1");
            EXPECT_EQ (record.img_id, "img_1");
            EXPECT_EQ (record.orvante_id, "orv-1");
        };

        // Two replies in a list, used in turn: the first answers the PIN sent on showing, the
        // second the resend.
        scriptRoutes ({ { "credential-generator", "[" + c.firstPinReply + ", " + reply (200) + "]" } });
        PinPage p (*store, "first@b.c", true);
        ASSERT_TRUE (waitFor ([&] { return ! p.page.isBusy(); }));
        expectKept();

        p.driver.click (p.page.resendButton);
        ASSERT_TRUE (waitFor ([&] { return ! p.page.isBusy(); }));
        EXPECT_EQ (textOf (p.page.messagePanel), EnterPINComponent::pinResentText);
        EXPECT_EQ (countRequests ("credential-generator"), 2);
        expectKept();

        p.driver.click (p.page.closeButton);
        ASSERT_EQ (p.requests.seen.size(), 1u);
        EXPECT_EQ (p.requests.seen[0].view, View::finished);
        EXPECT_TRUE (p.requests.seen[0].userFlag) << "the manager keeps the user";

        fake->clearLog();
        for (const auto& id : store->getUserIds())
            store->removeUserRecord (id);
    }
}
