// The two layouts of the pages: normal at a total height of 685 and more, compact below it.
#include "OnboardingDriver.h"

using namespace onboardingtest;
using namespace windowtest;

namespace
{
// One of each page, built directly with a total height and without a manager, so that two sets
// with different layouts can stand side by side over the same store.
struct Pages
{
    Pages (PersistenceManager& store, int height)
        : email (testAssets(), height, store), pin (testAssets(), height, store), qr (testAssets(), height, store),
          download (testAssets(), height, store)
    {
    }
    EnterEmailComponent email;
    EnterPINComponent pin;
    ScanQRComponent qr;
    DownloadAndSuccessComponent download;
};
} // namespace

TEST_F (OnboardingTest, BelowAHeightOf685ThePagesTakeTheirCompactPlaces)
{
    setBaseUrl ({});
    using Pick = std::function<juce::Component& (Pages&)>;
    struct Case
    {
        const char* name;
        // A function rather than a reference, because the same row is looked up in both sets of
        // pages.
        Pick component;
        juce::Rectangle<int> normal, compact;
    };
    // The shift between the layouts differs by page: the PIN field and Next move up 422 - 245 =
    // 177, the QR area and its buttons 289 - 120 = 169. On the download page the ring, the picture
    // and Get Started! share one centre height, 324 + 150 = 389 + 85 = 454 + 20 = 474, and 285
    // when compact, so moving one of them alone breaks the alignment.
    const Case cases[] {
        { "e-mail field", [] (Pages& p) -> juce::Component& { return p.email.emailField; }, { 79, 477, 262, 40 }, { 38, 272, 262, 40 } },
        { "Begin", [] (Pages& p) -> juce::Component& { return p.email.beginButton; }, { 362, 477, 120, 40 }, { 321, 272, 120, 40 } },
        { "e-mail message", [] (Pages& p) -> juce::Component& { return p.email.messagePanel; }, { 80, 596, 664, 100 }, { 40, 391, 664, 100 } },
        { "PIN header", [] (Pages& p) -> juce::Component& { return p.pin.header; }, { 80, 364, 700, 50 }, { 40, 164, 500, 50 } },
        { "PIN field", [] (Pages& p) -> juce::Component& { return p.pin.pinField; }, { 80, 422, 262, 40 }, { 40, 245, 262, 40 } },
        { "Next", [] (Pages& p) -> juce::Component& { return p.pin.nextButton; }, { 362, 422, 120, 40 }, { 322, 245, 120, 40 } },
        { "Resend PIN", [] (Pages& p) -> juce::Component& { return p.pin.resendButton; }, { 80, 544, 120, 40 }, { 40, 367, 120, 40 } },
        { "PIN message", [] (Pages& p) -> juce::Component& { return p.pin.messagePanel; }, { 80, 590, 664, 90 }, { 200, 341, 502, 90 } },
        { "QR area button", [] (Pages& p) -> juce::Component& { return p.qr.qrButton; }, { 80, 289, 250, 250 }, { 40, 120, 250, 250 } },
        { "refresh icon", [] (Pages& p) -> juce::Component& { return p.qr.refreshButton; }, { 165, 372, 84, 84 }, { 125, 203, 84, 84 } },
        { "Watch Now", [] (Pages& p) -> juce::Component& { return p.qr.watchButton; }, { 370, 334, 120, 40 }, { 330, 165, 120, 40 } },
        { "Done", [] (Pages& p) -> juce::Component& { return p.qr.doneButton; }, { 370, 488, 120, 40 }, { 330, 319, 120, 40 } },
        { "QR message", [] (Pages& p) -> juce::Component& { return p.qr.messagePanel; }, { 80, 639, 837, 100 }, { 40, 396, 837, 100 } },
        { "progress ring", [] (Pages& p) -> juce::Component& { return p.download.progressBar; }, { 350, 324, 300, 300 }, { 350, 135, 300, 300 } },
        { "download picture", [] (Pages& p) -> juce::Component& { return p.download.picture; }, { 442, 389, 116, 170 }, { 442, 200, 116, 170 } },
        { "Get Started!", [] (Pages& p) -> juce::Component& { return p.download.getStartedButton; }, { 800, 454, 120, 40 }, { 800, 265, 120, 40 } },
        { "download message", [] (Pages& p) -> juce::Component& { return p.download.messagePanel; }, { 80, 660, 800, 100 }, { 80, 396, 800, 100 } },
        { "logo", [] (Pages& p) -> juce::Component& { return p.email.logoButton; }, { 40, 0, 700, 189 }, { 40, 0, 700, 120 } },
        { "close cross", [] (Pages& p) -> juce::Component& { return p.pin.closeButton; }, { 920, 40, 20, 20 }, { 920, 40, 20, 20 } },
    };
    // 685 and 684 lie on the two sides of the limit, so the table fails as soon as the limit moves
    // by one pixel either way.
    Pages normal (*store, 685), compact (*store, 684);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (c.component (normal).getBounds(), c.normal);
        EXPECT_EQ (c.component (compact).getBounds(), c.compact);
    }
    // The compact layout hides these two instead of moving them, which is why they have no row in
    // the table.
    EXPECT_FALSE (compact.qr.loggedInPanel.isVisible());
    EXPECT_FALSE (compact.qr.statusLine.isVisible());
    EXPECT_TRUE (normal.qr.loggedInPanel.isVisible());
    EXPECT_EQ (normal.qr.statusLine.getBounds(), juce::Rectangle<int> (120, 262, 262, 22));
    EXPECT_EQ (normal.qr.loggedInPanel.getBounds(), juce::Rectangle<int> (706, 747, 262, 22));
}

// Paints each page into an image and reads single pixels, which covers shapes drawn in paint that
// have no component bounds to compare.
TEST_F (OnboardingTest, ThePagesPaintTheirBarsLinesAndQrAreaWhereTheLayoutPutsThem)
{
    setBaseUrl ({});
    const juce::Colour black (0xff000000), blue (0xff006fff);
    // The area's grey is translucent, so the expected pixel is its blend with the black page: 39 *
    // 0.4 is about 16 per channel. That is far enough from black for the tolerance of 4 to tell
    // them apart.
    const auto qrFill = over (juce::Colour (39, 39, 39).withAlpha (0.4f), black);
    struct Probe
    {
        juce::Point<int> at;
        juce::Colour expected;
    };
    struct Case
    {
        const char* name;
        int height;
        std::vector<Probe> emailProbes, pinProbes, qrProbes;
    };
    // Probes just beside a shape pin its edge. The QR area starts at x = 80, so 79 must be black
    // while 200 is filled; compact it starts at 40, so 39 is black. The compact PIN probe at y =
    // 502 sits where the normal layout draws its line, and shows that the line has moved up to 325
    // and is not drawn twice.
    const Case cases[] {
        { "normal", 800,
          { { { 20, 338 }, blue }, { { 20, 300 }, black }, { { 20, 380 }, black } },
          { { { 400, 502 }, juce::Colour (0xff808080) }, { { 400, 510 }, black } },
          { { { 200, 330 }, qrFill }, { { 79, 330 }, black }, { { 400, 579 }, juce::Colour (0xff404040) } } },
        { "compact", 600,
          { { { 10, 178 }, blue }, { { 30, 178 }, black }, { { 10, 150 }, black } },
          { { { 400, 325 }, juce::Colour (0xff808080) }, { { 400, 502 }, black } },
          { { { 160, 160 }, qrFill }, { { 39, 160 }, black }, { { 400, 390 }, juce::Colour (0xff404040) } } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Both heights start from a store holding just this user; the removal at the end of the
        // loop restores that for the next case.
        store->registerUserAfterPin ("a@b.c");
        Pages pages (*store, c.height);
        const auto look = [] (juce::Component& page, const std::vector<Probe>& probes, const char* which)
        {
            const auto image = snapshot (page);
            for (const auto& probe : probes)
                EXPECT_TRUE (coloursNear (pixelAt (image, probe.at.x, probe.at.y), probe.expected, 4))
                    << which << " at " << probe.at.toString();
        };
        look (pages.email, c.emailProbes, "e-mail page");
        look (pages.pin, c.pinProbes, "PIN page");
        look (pages.qr, c.qrProbes, "QR page");
        store->removeUserRecord ("a@b.c");
    }
}
