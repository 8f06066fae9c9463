/*
 * Supplies what the onboarding tests stand on: plain pictures, a window, JSON replies for the fake
 * service, and a driver that clicks and types. Replies are built from the inside out: statusReply
 * fills in a reply, and scriptNewUserFlow joins such replies by route into one script. The fake
 * has to be scripted before the onboarding makes its first request; walkNewUserFlow then follows
 * the same steps from the screen side. A change to the order of replies in the script therefore
 * changes which page the walk meets next.
 */
#include "OnboardingDriver.h"

using namespace windowtest;

namespace onboardingtest
{
namespace
{
juce::MemoryBlock pngOf (const juce::Image& image)
{
    juce::MemoryOutputStream out;
    juce::PNGImageFormat().writeImageToStream (image, out);
    return out.getMemoryBlock();
}

juce::MemoryBlock plainPng (int width, int height, juce::Colour colour)
{
    juce::Image image (juce::Image::ARGB, width, height, true);
    juce::Graphics (image).fillAll (colour);
    return pngOf (image);
}

struct TestAssets final : tavrel::widgets::AssetLookup
{
    TestAssets()
    {
        blocks[105] = plainPng (1236, 189, juce::Colour (0xff303080));
        blocks[153] = plainPng (84, 84, juce::Colour (refreshIconColour));
        blocks[155] = plainPng (116, 170, juce::Colour (0xff808000));
    }

    // Hands out a pointer into the map, so blocks must not change once the constructor has filled
    // it. An unknown id gives an empty value.
    Bytes getAssetBytes (int id) const override
    {
        const auto found = blocks.find (id);
        if (found == blocks.end())
            return {};
        return { static_cast<const char*> (found->second.getData()), (int) found->second.getSize() };
    }

    std::map<int, juce::MemoryBlock> blocks;
};
} // namespace

const tavrel::widgets::AssetLookup& testAssets()
{
    static const TestAssets assets;
    return assets;
}

juce::MemoryBlock qrPng()
{
    juce::Image image (juce::Image::RGB, 100, 100, true);
    // Cells of 10 x 10 pixels: (0, 0) gives 0 + 0, even and black; (10, 0) gives 1 + 0, odd and
    // white.
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x)
            image.setPixelAt (x, y, ((x / 10 + y / 10) % 2) == 0 ? juce::Colours::black : juce::Colours::white);
    return pngOf (image);
}

Window::Window (int totalHeight, PersistenceManager& store) : onboarding (testAssets(), totalHeight, store)
{
    setSize (1000, totalHeight);
    onboarding.setBounds (getLocalBounds());
    addChildComponent (onboarding);
}

void Driver::click (juce::Component& target)
{
    EXPECT_TRUE (target.isShowing()) << "clicking " << target.getName() << " that does not show";
    EXPECT_TRUE (target.isEnabled()) << "clicking " << target.getName() << " that is disabled";
    screen.click (screen.centreOf (target));
}

void Driver::type (TextEditorComponent& field, const juce::String& text)
{
    EXPECT_TRUE (field.isShowing() && field.isEnabled()) << "typing into a field that takes no input";
    screen.click (screen.centreOf (field.editor));
    // The click may put the caret inside text already there; moving it to the end makes the typed
    // characters append.
    field.editor.moveCaretToEnd();
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
        field.editor.keyPressed (juce::KeyPress (0, {}, *p));
}

void Driver::pressReturn (TextEditorComponent& field)
{
    field.editor.keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
}

bool waitFor (const std::function<bool()>& condition, int timeoutMs)
{
    return servicetest::pumpUntil (condition, timeoutMs);
}

// isShowing also asks that the parents are visible and on screen, so a page inside a hidden
// onboarding counts as not showing. The onboarding's window must be on the desktop for a page to
// be found.
juce::Component* showingPage (OnboardingManager& onboarding)
{
    for (auto* page : std::initializer_list<juce::Component*> { &onboarding.emailPage, &onboarding.pinPage,
                                                                &onboarding.qrPage, &onboarding.downloadPage })
        if (page->isShowing())
            return page;
    return nullptr;
}

juce::String textOf (const BoldTextEditor& panel)
{
    return panel.editor.getText();
}

// The callback keeps a pointer to this object, so it must stay where it is for as long as the page
// may send requests. The block is checked to be empty and is not recorded.
PageRequests::PageRequests (GradientBackgroundComponent& page)
{
    page.pageCallback = [this] (const juce::String& id, View view, const juce::MemoryBlock& block, bool flag)
    {
        EXPECT_EQ (block.getSize(), 0u);
        seen.push_back ({ id, view, flag });
    };
}

std::ostream& operator<< (std::ostream& out, const Finished& f)
{
    return out << "(" << f.userId << ", " << f.loggedIn << ", " << f.existingUser << ")";
}

// moreJson is one or more members without outer braces; the joining comma is added here. For
// example, reply (404) yields status_code 404, return_code 0 and exec_id exec-404 inside the json
// object.
juce::String reply (int status, const juce::String& moreJson, int returnCode)
{
    return "{\"json\": {\"status_code\": " + juce::String (status) + ", \"return_code\": " + juce::String (returnCode)
           + ", \"exec_id\": \"exec-" + juce::String (status) + "\", \"message\": \"message from the service\""
           + (moreJson.isEmpty() ? juce::String() : ", " + moreJson) + "}}";
}

juce::String statusReply (int hrtfRequested, int hrtfAllowed, int pullAllowed, int pullRequested)
{
    return reply (200, "\"user_hrtf_info\": {\"status_code\": 200, \"hrtf_requested\": " + juce::String (hrtfRequested)
                           + ", \"hrtf_allowed\": " + juce::String (hrtfAllowed) + ", \"pull_allowed\": "
                           + juce::String (pullAllowed) + ", \"pull_requested\": " + juce::String (pullRequested) + "}");
}

juce::String shownBubbles (const TutorialManager& m)
{
    juce::StringArray names;
    const std::pair<const juce::Component*, const char*> bubbles[] = {
        { &m.hrtfTutorial, "page 1" }, { &m.headphoneTutorial, "page 2" }, { &m.studioAmbienceTutorial, "page 3" },
        { &m.hrtfIntensityTutorial, "page 4" }, { &m.skipTutorial, "skip" },
    };
    for (const auto& [bubble, name] : bubbles)
        if (bubble->isVisible())
            names.add (name);
    return names.joinIntoString (", ");
}

// A name with a leading slash, such as /qr.png, passes unchanged; pull-client becomes
// /api/pull-client/v1.1, and other names get v1.0.
juce::String route (const juce::String& endpoint)
{
    if (endpoint.startsWith ("/"))
        return endpoint;
    return "/api/" + endpoint + (endpoint == "pull-client" ? "/v1.1" : "/v1.0");
}

void scriptNewUserFlow (servicetest::FakeService& fake, const juce::MemoryBlock& hrtf, const juce::String& moreRoutes)
{
    const auto file = [] (const juce::MemoryBlock& bytes) { return "{\"body_b64\": \"" + servicetest::base64Of (bytes) + "\"}"; };
    // The three status-check replies are used in turn: the software check, then no profile
    // requested, which leads to the QR page, then one requested, which lets Done go on to the
    // download.
    fake.script ("{\"" + route ("status-check") + "\": ["
                 + reply (200, R"("software_update_info": {"status_code": 200, "return_code": 2})") + ", "
                 + statusReply (0) + ", " + statusReply (1) + "], "
                 + "\"" + route ("credential-generator") + "\": " + reply (200) + ", "
                 + "\"" + route ("user-login") + "\": " + reply (200) + ", "
                 + "\"" + route ("qr-code-generator") + "\": " + reply (200, R"("qr_image_url": "@ORIGIN@/qr.png")") + ", "
                 + "\"/qr.png\": " + file (qrPng()) + ", "
                 + "\"" + route ("pull-client") + "\": "
                 + reply (200, R"("urls": [{"hrtf_id": "hrtf-abc", "hrtf_url": "@ORIGIN@/hrtf.sofa",
                                            "img_id": "img_1", "orvante_id": "orv-1"}])") + ", "
                 + "\"/hrtf.sofa\": " + file (hrtf) + (moreRoutes.isEmpty() ? juce::String() : ", " + moreRoutes) + "}");
}

// Needs the normal layout, whose QR area is probed below, and the replies of scriptNewUserFlow.
// Its fatal checks end this function but not the test, so the caller has to look at
// HasFatalFailure.
void walkNewUserFlow (Driver& driver, OnboardingManager& onboarding, const juce::String& email, const juce::String& pin)
{
    auto& emailPage = onboarding.emailPage;
    ASSERT_EQ (showingPage (onboarding), &emailPage);
    EXPECT_FALSE (emailPage.closeButton.isShowing()) << "no way out before a user exists";
    EXPECT_FALSE (emailPage.beginButton.isEnabled()) << "until the software check has answered";
    ASSERT_TRUE (waitFor ([&] { return emailPage.beginButton.isEnabled(); }));

    driver.type (emailPage.emailField, email);
    driver.click (emailPage.beginButton);
    auto& pinPage = onboarding.pinPage;
    ASSERT_TRUE (waitFor ([&] { return showingPage (onboarding) == &pinPage; }));
    EXPECT_EQ (textOf (pinPage.header), "We sent a PIN number to " + email + ". Please enter it below.");

    driver.type (pinPage.pinField, pin);
    driver.pressReturn (pinPage.pinField);
    auto& qr = onboarding.qrPage;
    // The page can come before its picture, which is fetched by separate requests, so both are
    // waited for.
    ASSERT_TRUE (waitFor ([&] { return showingPage (onboarding) == &qr && qr.isQrShown(); }));
    EXPECT_TRUE (pinPage.pinField.editor.isEmpty()) << "the PIN is not kept once it has been used";
    ASSERT_TRUE (qr.getQrImage().isValid());
    {
        auto& window = *onboarding.getTopLevelComponent();
        // The area is translated to window coordinates because the onboarding may sit at an
        // offset. The 100-pixel code fills 250 pixels, so a cell is 25 wide: x = 12 lies in the
        // first cell, 37 in the second.
        const auto area = window.getLocalArea (&qr, juce::Rectangle<int> (80, 290, 250, 250));
        const auto image = snapshot (window, area);
        EXPECT_TRUE (coloursNear (pixelAt (image, 12, 12), juce::Colours::black)) << "first cell of the code";
        EXPECT_TRUE (coloursNear (pixelAt (image, 37, 12), juce::Colours::white)) << "second cell";
    }
    EXPECT_EQ (textOf (qr.loggedInPanel), "Logged in as: " + email);

    driver.click (qr.doneButton);
    auto& download = onboarding.downloadPage;
    ASSERT_TRUE (waitFor ([&] { return showingPage (onboarding) == &download; }));
    ASSERT_TRUE (waitFor ([&] { return download.getStartedButton.isShowing(); })) << "the animation runs out";
    EXPECT_EQ (download.textLines[1].text, "Your personalized profile") << "reached from the QR-code page";

    driver.click (download.getStartedButton);
    ASSERT_TRUE (waitFor ([&] { return ! onboarding.isVisible(); }));
}

void OnboardingTest::SetUp()
{
    ServiceTest::SetUp();
    // A skip during set-up keeps the test body from running, so a machine without a display
    // reports skipped tests and not failures.
    if (! haveDisplay())
        GTEST_SKIP() << "needs a display: run under xvfb-run";
}

void OnboardingTest::scriptRoutes (std::initializer_list<std::pair<const char*, juce::String>> routes)
{
    juce::String json ("{");
    // The length is above 1 once a pair has been written after the brace, which puts commas
    // between pairs and none before the first.
    for (const auto& r : routes)
        json << (json.length() > 1 ? ", " : "") << "\"" << route (r.first) << "\": " << r.second;
    fake->script (json + "}");
}

int OnboardingTest::countRequests (const juce::String& endpoint) const
{
    return (int) fake->requestsTo (route (endpoint)).size();
}
} // namespace onboardingtest
