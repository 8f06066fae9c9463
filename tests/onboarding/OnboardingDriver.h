// Test support for the onboarding: stand-in pictures, a window that holds the onboarding as the editor
// will, a driver that works the pages through their real fields and buttons wherever they sit in a
// window, recorders for the page requests and the listener, and the fake service's replies.
#pragma once

#include "FakeService.h"
#include "Waiting.h"
#include "WindowTestSupport.h"

#include "tavrel/onboarding/OnboardingManager.h"
#include "tavrel/onboarding/TutorialManager.h"

#include <optional>

namespace onboardingtest
{
/** Pictures for the ids the pages draw (logo 105, refresh icon 153, download picture 155): plain PNGs
    of a known colour each, kept for the whole process (the framework's image cache keys them by address). */
const tavrel::widgets::AssetLookup& testAssets();

inline constexpr juce::uint32 refreshIconColour = 0xff00c000;

/** PNG bytes of a square black-and-white check pattern, as a QR code looks. */
juce::MemoryBlock qrPng();

/** A window of 1000 x totalHeight holding the onboarding as a hidden child, the way the editor does. */
struct Window : juce::Component
{
    Window (int totalHeight, PersistenceManager& store);
    void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::darkred); }

    OnboardingManager onboarding;
};

/** Works the pages through real mouse clicks and key presses, in whatever window shows them. */
class Driver
{
public:
    Driver (windowtest::OnScreen& screen) : screen (screen) {}

    /** Clicks the middle of a component that must be showing and enabled. */
    void click (juce::Component& target);
    /** Clicks into the field and types each character as a key press. */
    void type (TextEditorComponent& field, const juce::String& text);
    void pressReturn (TextEditorComponent& field);

private:
    windowtest::OnScreen& screen;
};

/** Lets the message loop run until the condition holds (at most timeoutMs). */
bool waitFor (const std::function<bool()>& condition, int timeoutMs = testsupport::waitLimitMs);

/** The page of the onboarding that is showing, or null. */
juce::Component* showingPage (OnboardingManager& onboarding);

juce::String textOf (const BoldTextEditor& panel);

/** What a page asked its manager for. */
struct PageRequest
{
    juce::String userId;
    View view;
    bool userFlag;
};

/** Installs itself as a lone page's page callback (no manager) and records the requests. */
struct PageRequests
{
    explicit PageRequests (GradientBackgroundComponent& page);
    std::vector<PageRequest> seen;
};

struct Finished
{
    juce::String userId;
    bool loggedIn, existingUser;
    bool operator== (const Finished& o) const
    {
        return userId == o.userId && loggedIn == o.loggedIn && existingUser == o.existingUser;
    }
};
std::ostream& operator<< (std::ostream& out, const Finished& f);

struct RecordingListener : kestrane::OnboardingListener
{
    void onboardingFinished (const juce::String& userId, bool loggedIn, bool existingUser) override
    {
        calls.push_back ({ userId, loggedIn, existingUser });
    }
    std::vector<Finished> calls;
};

/** An update notice that records what it was asked to show. */
struct RecordingNotice : SoftwareUpdateNotice
{
    juce::Component& getNoticeComponent() override { return component; }
    void showNotice (const juce::String& m, const juce::String& t, const juce::String& notes) override
    {
        message = m, type = t, releaseNotes = notes;
    }
    juce::String getNoticeType() const override { return type; }

    juce::Component component;
    juce::String message, type, releaseNotes;
};

/** The fake's reply with a JSON body: {"json": body}; status_code and exec_id are put in the body. */
juce::String reply (int status, const juce::String& moreJson = {}, int returnCode = 0);

/** A status-check reply whose "user_hrtf_info" has these values. */
juce::String statusReply (int hrtfRequested, int hrtfAllowed = 5, int pullAllowed = 5, int pullRequested = 0);

/** Scripts the fake for a new user's whole flow: no software update, a PIN sent, the log-in accepted,
    no profile yet (QR-code page), a code, a profile requested at "Done", and the HRTF served as hrtf-abc.
    moreRoutes are further "route": reply pairs of the script, for a window that makes requests of its own. */
void scriptNewUserFlow (servicetest::FakeService& fake, const juce::MemoryBlock& hrtf, const juce::String& moreRoutes = {});

/** Walks a new user from the showing e-mail page to "Get Started!" through the fields and buttons, as
    scripted by scriptNewUserFlow; fails fatally where a page does not come. The onboarding may sit in
    any window on the screen of the driver. */
void walkNewUserFlow (Driver& driver, OnboardingManager& onboarding, const juce::String& email, const juce::String& pin);

/** A fixture with the fake service running, the client pointed at it, an empty store in a temporary
    folder, and a display. */
class OnboardingTest : public servicetest::ServiceTest
{
protected:
    void SetUp() override;

    /** Script of {route: reply} pairs; routes are given without the "/api/" prefix and version. */
    void scriptRoutes (std::initializer_list<std::pair<const char*, juce::String>> routes);

    int countRequests (const juce::String& endpoint) const;
};

/** The tutorial's bubbles shown, by name ("page 1" to "page 4", "skip"), in the order the manager holds them. */
juce::String shownBubbles (const TutorialManager& manager);

/** The route of an endpoint as the fake keys it ("credential-generator" -> "/api/credential-generator/v1.0"). */
juce::String route (const juce::String& endpoint);
} // namespace onboardingtest
