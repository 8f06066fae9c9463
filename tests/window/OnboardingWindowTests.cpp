// A new user's first opening of the real window over the real processor, store and service client,
// against the fake service on 127.0.0.1: the e-mail, PIN, QR-code and download pages worked through
// their fields and buttons, then what the window does after "Get Started!", what a later session reads
// from disk, and the sound the processor makes with the downloaded profile.
#include "EditorWorld.h"
#include "FakeService.h"
#include "OnboardingDriver.h"
#include "SofaFixture.h"

#include "tavrel/platform/DataFolder.h"
#include "tavrel/plugin/Parameters.h"
#include "tavrel/platform/Settings.h"
#include "tavrel/service/ServiceTransport.h"
#include "tavrel/store/DeviceId.h"

using namespace windowtest;
using namespace onboardingtest;

namespace
{
constexpr int blockSize = 512;

/** Everything written to the framework's logger while it lives. */
struct CapturedLog : juce::Logger
{
    CapturedLog() { juce::Logger::setCurrentLogger (this); }
    ~CapturedLog() override { juce::Logger::setCurrentLogger (nullptr); }
    void logMessage (const juce::String& message) override
    {
        const juce::ScopedLock sl (lock);
        lines.add (message);
    }
    juce::String text() const
    {
        const juce::ScopedLock sl (lock);
        return lines.joinIntoString ("\n");
    }

    juce::CriticalSection lock;
    juce::StringArray lines;
};

double energy (const juce::AudioBuffer<float>& b, int channel)
{
    double sum = 0.0;
    for (int i = 0; i < b.getNumSamples(); ++i)
        sum += (double) b.getSample (channel, i) * b.getSample (channel, i);
    return sum;
}

/** The window's world with the fake service running and the client and downloads pointed at it. */
class OnboardingWindowTest : public windowworld::EditorTest
{
protected:
    void SetUp() override
    {
        EditorTest::SetUp();
        if (! HasFatalFailure())
            useFakeService();
    }

    /** Renders a one-sample impulse on one input and returns both ears. */
    juce::AudioBuffer<float> renderImpulse (int channel)
    {
        juce::AudioBuffer<float> audio (2, blockSize * 96);
        audio.clear();
        audio.setSample (channel, 0, 1.0f);
        render (audio);
        return audio;
    }

    /** The first speaker pair with nothing but the ears and the headphone correction between it and
        the output, at 0 dB; then silence until the responses are in place. */
    void prepareForImpulses()
    {
        setPlain (ParameterId::room, 0.0f);
        setPlain (ParameterId::zantomiOn, 1.0f);
        setPlain (ParameterId::ambienceBypass, 1.0f);
        setPlain (ParameterId::presetType, 0.0f);
        setPlain (ParameterId::vekLimiterBypass, 1.0f);
        setPlain (ParameterId::lrBalanceBypass, 1.0f);
        setPlain (ParameterId::presetAmount, 100.0f);
        setPlain (ParameterId::masterGain, 0.0f);
        for (int i = 0; i < 100; ++i)
        {
            juce::AudioBuffer<float> silence (2, blockSize);
            silence.clear();
            render (silence);
            pump (2);
        }
    }

    void render (juce::AudioBuffer<float>& audio)
    {
        juce::MidiBuffer midi;
        for (int start = 0; start < audio.getNumSamples(); start += blockSize)
        {
            juce::AudioBuffer<float> block (audio.getArrayOfWritePointers(), 2, start,
                                            juce::jmin (blockSize, audio.getNumSamples() - start));
            processor->processBlock (block, midi);
        }
    }

};
} // namespace

TEST_F (OnboardingWindowTest, ANewUsersFirstOpeningLogsInDownloadsTheProfileAndStartsTheTutorial)
{
    TAVREL_NEEDS_DISPLAY();
    if (! sofafixture::haveNcgen (TAVREL_NCGEN))
        GTEST_SKIP() << "ncgen (netcdf-bin) is needed to make the HRTF file the service serves";
    const auto sofa = sofafixture::makeSofa (TAVREL_NCGEN, sofafixture::rings (15.0f),
                                             [positions = sofafixture::rings (15.0f)] (int m, int ear)
                                             { return sofafixture::asymmetricResponse (positions[(size_t) m].first, ear); },
                                             root.getChildFile ("scratch"));
    ASSERT_GT (sofa.getSize(), 0u);
    // The window's own pass after the login: no studio videos and no new headphone catalogue.
    scriptNewUserFlow (*fake, sofa, "\"/api/v1.0/studios/videos\": " + reply (200) + ", \"/api/v1.0/resources\": " + reply (200));

    const juce::String email ("new.user@example.com"), pin ("482915");
    CapturedLog log;
    makeProcessor(); // prepared for 48 kHz in blocks of 512
    auto& e = openEditor();
    auto& onboarding = e.onboarding;
    Driver driver (*screen);

    // The first opening without a user: the e-mail page, with no way out before a user exists.
    auto& emailPage = onboarding.emailPage;
    ASSERT_TRUE (onboarding.isVisible());
    ASSERT_EQ (showingPage (onboarding), &emailPage);
    EXPECT_FALSE (emailPage.closeButton.isShowing());
    EXPECT_FALSE (e.tutorial.isVisible());
    ASSERT_TRUE (windowworld::pumpUntil ([&] { return emailPage.beginButton.isEnabled(); }, 8000))
        << "Begin comes once the software check has answered";

    driver.type (emailPage.emailField, email);
    driver.click (emailPage.beginButton);
    auto& pinPage = onboarding.pinPage;
    ASSERT_TRUE (windowworld::pumpUntil ([&] { return showingPage (onboarding) == &pinPage; }, 8000));
    EXPECT_EQ (textOf (pinPage.header), "We sent a PIN number to " + email + ". Please enter it below.");

    driver.type (pinPage.pinField, pin);
    driver.pressReturn (pinPage.pinField);
    auto& qr = onboarding.qrPage;
    ASSERT_TRUE (windowworld::pumpUntil ([&] { return showingPage (onboarding) == &qr && qr.isQrShown(); }, 8000));
    EXPECT_TRUE (pinPage.pinField.editor.isEmpty()) << "the PIN is not kept once it has been used";
    EXPECT_EQ (textOf (qr.loggedInPanel), "Logged in as: " + email);
    {
        // The code as the window shows it: the pattern's first two cells.
        const auto area = e.getLocalArea (&qr, juce::Rectangle<int> (80, 290, 250, 250));
        const auto image = snapshot (e, area);
        EXPECT_TRUE (coloursNear (pixelAt (image, 12, 12), juce::Colours::black));
        EXPECT_TRUE (coloursNear (pixelAt (image, 37, 12), juce::Colours::white));
    }

    driver.click (qr.doneButton);
    auto& download = onboarding.downloadPage;
    ASSERT_TRUE (windowworld::pumpUntil ([&] { return showingPage (onboarding) == &download; }, 8000));
    ASSERT_TRUE (windowworld::pumpUntil ([&] { return download.getStartedButton.isShowing(); }, 15000))
        << "the animation runs out";
    EXPECT_EQ (download.textLines[1].text, "Your personalized profile") << "reached from the QR-code page";
    const auto requestsBeforeGetStarted = fake->requests().size();

    // Get Started: the window hears of the login, checks the status, loads the user and then shows the
    // tutorial, as after every first completed login.
    driver.click (download.getStartedButton);
    ASSERT_TRUE (windowworld::pumpUntil ([&] { return ! onboarding.isVisible(); }, 3000));
    EXPECT_TRUE (e.tutorialAfterLogin);
    EXPECT_FALSE (e.tutorial.isVisible()) << "not before the status check has answered";
    EXPECT_EQ (store().getCurrentUserIndex(), 0);
    ASSERT_TRUE (windowworld::pumpUntil ([&] { return e.tutorial.isVisible(); }, 10000));
    EXPECT_GT (fake->requests().size(), requestsBeforeGetStarted) << "the status check came first";
    EXPECT_FALSE (e.tutorialAfterLogin);
    EXPECT_TRUE (e.tutorial.hrtfTutorial.isVisible());
    EXPECT_TRUE (e.userMenu.isOpen) << "page 1 points at the open user menu";
    EXPECT_FALSE (e.updateNotice.isVisible());
    EXPECT_FALSE (e.missingComponentsLayer.isVisible());
    EXPECT_FALSE (processor->hrtfLoadFailed.load()) << "the downloaded profile loaded";
    EXPECT_EQ (e.userMenu.userRecord.profileName, email);

    // What a later session reads from disk.
    {
        const auto later = createPersistenceManager (store().getSettingsFile());
        ASSERT_NE (later, nullptr);
        UserRecord record;
        ASSERT_TRUE (later->findUserRecord (email, record));
        EXPECT_EQ (record.hrtf_id, "hrtf-abc");
        EXPECT_EQ (record.img_id, "img_1");
    }
    juce::MemoryBlock onDisk;
    ASSERT_TRUE (store().getStoreFolder().getChildFile ("hrtf-abc").loadFileAsData (onDisk));
    EXPECT_NE (onDisk, sofa) << "stored encrypted";
    const int plainLength = makeDeviceCipher().decrypt (onDisk.getData(), onDisk.getSize());
    ASSERT_EQ (plainLength, (int) sofa.getSize());
    EXPECT_EQ (juce::MemoryBlock (onDisk.getData(), (size_t) plainLength), sofa);

    // The processor renders the user's ears: each speaker louder at its own ear.
    prepareForImpulses();
    for (int channel = 0; channel < 2; ++channel)
    {
        SCOPED_TRACE (channel == 0 ? "left speaker" : "right speaker");
        const auto out = renderImpulse (channel);
        const int near = channel, far = 1 - channel;
        ASSERT_GT (energy (out, far), 1.0e-9) << "the far ear hears the speaker too";
        EXPECT_GT (10.0 * std::log10 (energy (out, near) / energy (out, far)), 6.0);
    }

    // The requests in order, each with the user and what it carries.
    const auto requests = fake->requests();
    juce::StringArray paths;
    for (const auto& r : requests)
        paths.add (r.path.upToFirstOccurrenceOf ("?", false, false));
    const juce::StringArray onboardingPaths { "/api/status-check/v1.0", "/api/credential-generator/v1.0",
                                              "/api/user-login/v1.0",   "/api/status-check/v1.0",
                                              "/api/qr-code-generator/v1.0", "/qr.png",
                                              "/api/status-check/v1.0", "/api/pull-client/v1.1",
                                              "/hrtf.sofa" };
    ASSERT_GE (paths.size(), onboardingPaths.size() + 1) << paths.joinIntoString (" ");
    juce::StringArray firstPaths (paths);
    firstPaths.removeRange (onboardingPaths.size(), paths.size());
    EXPECT_EQ (firstPaths, onboardingPaths) << paths.joinIntoString (" ");
    EXPECT_FALSE (requests[0].body.hasProperty ("user_info")) << "the software check names no user";
    EXPECT_EQ (requests[1].body["user_info"]["user_id"].toString(), email);
    EXPECT_EQ (requests[2].body["user_info"]["user_id"].toString(), email);
    EXPECT_EQ (requests[2].body["user_info"]["otp"].toString(), pin);
    for (int i : { 3, 4, 6, 7 })
        EXPECT_EQ (requests[(size_t) i].body["user_info"]["user_id"].toString(), email) << paths[i];

    // After Get Started: the window's own pass, whose status check asks about the new user.
    juce::StringArray afterLogin (paths);
    afterLogin.removeRange (0, onboardingPaths.size());
    EXPECT_EQ (afterLogin, juce::StringArray ({ "/api/v1.0/studios/videos", "/api/status-check/v1.0", "/api/v1.0/resources" }))
        << paths.joinIntoString (" ");
    ASSERT_EQ (requests.size(), (size_t) onboardingPaths.size() + 3);
    EXPECT_EQ (requests[(size_t) onboardingPaths.size() + 1].body["user_info"]["user_id"].toString(), email);

    // Neither the PIN nor the address is ever logged, and the PIN is nowhere on disk. The processor goes
    // first: its threads log too, and must be gone before the log stops taking lines.
    closeEditor();
    processor.reset();
    EXPECT_FALSE (log.text().contains (pin));
    EXPECT_FALSE (log.text().contains (email));
    for (const auto& file : root.findChildFiles (juce::File::findFiles, true))
    {
        juce::MemoryBlock bytes;
        file.loadFileAsData (bytes);
        EXPECT_FALSE (bytes.toString().contains (pin)) << file.getFullPathName();
    }
}

TEST_F (OnboardingWindowTest, ANewImageRequestKeepsEveryStoredProfileInItsPlaceAndTheSoundOfTheSelectedOne)
{
    TAVREL_NEEDS_DISPLAY();
    struct Case
    {
        const char* name;
        juce::StringArray users; // the first is the first user of the machine, a first-time user for good
        int asking;              // the selected user, who asks for a new image
        bool pinSent;
    };
    const Case cases[] {
        { "the only user", { "solo" }, 0, true },
        { "the only user, while no PIN can be sent", { "solo" }, 0, false },
        { "the first of two users", { "ana", "bea" }, 0, true },
        { "the second of two users", { "ana", "bea" }, 1, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        makeProcessor();
        // The first user registered on an empty store, with the profile its pull stored; the others after.
        const auto first = c.users[0] + "@example.com";
        addUser (c.users[0]); // its encrypted HRTF file (and a record, replaced next)
        if (HasFatalFailure() || IsSkipped())
            return;
        store().removeUserRecord (first);
        store().registerUserAfterPin (first);
        ASSERT_TRUE (store().storePulledHrtf (first, juce::JSON::parse ("{\"hrtf_id\": \"" + c.users[0]
                                                                        + "\", \"img_id\": \"img_1\", \"orvante_id\": \"o-"
                                                                        + c.users[0] + "\"}")));
        for (int i = 1; i < c.users.size(); ++i)
            addUser (c.users[i]);
        UserRecord before;
        ASSERT_TRUE (store().readUserRecord (0, before));
        ASSERT_TRUE (before.isFirstTimeUser);
        const auto ids = store().getUserIds();
        store().setCurrentUserIndex (c.asking);

        fake->script ("{\"" + route ("status-check") + "\": " + statusReply (1, 3) + ", \"" + route ("/api/v1.0/studios/videos")
                      + "\": " + reply (200) + ", \"" + route ("/api/v1.0/resources") + "\": " + reply (200) + ", \""
                      + route ("credential-generator") + "\": " + (c.pinSent ? reply (200) : R"({"drop": true})") + "}");
        auto& e = openEditor();
        settle();
        ASSERT_FALSE (processor->hrtfLoadFailed.load());
        ASSERT_FALSE (e.onboarding.isVisible());

        // "New Image" in the selected user's row.
        e.userMenu.setOpen (true);
        auto* row = e.userMenu.accordion.getRow (c.asking);
        ASSERT_NE (row, nullptr);
        ASSERT_TRUE (row->newImageButton.isEnabled());
        row->newImageButton.triggerClick();
        auto& pinPage = e.onboarding.pinPage;
        ASSERT_TRUE (windowworld::pumpUntil ([&] { return pinPage.isShowing() && ! pinPage.isBusy(); }, 8000));
        EXPECT_EQ (fake->requestsTo (route ("credential-generator")).size(), 1u) << "the PIN sent as the page shows";

        const auto expectStoredAsBefore = [&] (const char* when)
        {
            SCOPED_TRACE (when);
            EXPECT_EQ (store().getUserIds(), ids) << "every user in its place";
            EXPECT_EQ (store().getCurrentUserIndex(), c.asking);
            for (int i = 0; i < ids.size(); ++i)
            {
                UserRecord r;
                ASSERT_TRUE (store().readUserRecord (i, r));
                EXPECT_EQ (r.hrtf_id, c.users[i]);
                EXPECT_EQ (r.img_id, juce::String ("img_1"));
                EXPECT_EQ (r.orvante_id, "o-" + c.users[i]);
                EXPECT_TRUE (store().getUserHrtfFile (i).existsAsFile());
            }
        };
        expectStoredAsBefore ("after the PIN was asked for");

        screen->click (screen->centreOf (pinPage.closeButton));
        ASSERT_TRUE (windowworld::pumpUntil ([&] { return ! e.onboarding.isVisible(); }, 3000));
        settle();
        expectStoredAsBefore ("after the close cross");
        EXPECT_FALSE (processor->hrtfLoadFailed.load());
        EXPECT_EQ (plain (ParameterId::hrtfBankSlot), (float) c.asking);

        // The selected user's ears still render: the far ear hears the left speaker too, which audio passed
        // through (as without a profile) never does.
        prepareForImpulses();
        const auto out = renderImpulse (0);
        EXPECT_GT (energy (out, 0), 1.0e-6);
        EXPECT_GT (energy (out, 1), 1.0e-6) << "rendered, not passed through";

        // The next case starts from an empty data folder again.
        closeEditor();
        processor.reset();
        for (const auto& file : tavrel::platform::dataFolder().findChildFiles (juce::File::findFiles, false))
            if (file.getFileName() != juce::File (TAVREL_ASSET_LIBRARY).getFileName())
                file.deleteFile();
        fake->clearLog();
    }
}
