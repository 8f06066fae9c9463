// The tutorial driven through its real bubbles' buttons with real mouse events, over a stand-in window
// that records what the pages ask of the menus and holds a real tab strip: the walk through the four
// pages, closing and going on, skipping, finishing on every run, where the bubbles sit, what the manager
// paints behind them, and the pages' web addresses.
#include "OnboardingDriver.h"
#include "WindowTestSupport.h"

#include "tavrel/onboarding/TutorialManager.h"
#include "tavrel/platform/Settings.h"

using namespace windowtest;

namespace
{
using Log = std::vector<juce::String>;

// An opaque colour, so that the tests can work out exactly what a translucent layer over the
// window must look like.
const juce::Colour windowColour (0xff336699);

/** The window as the tutorial sees it: menus that only record, the studio menu's four tabs, a button
    under the manager, and page 4's finish action as the window installs it. */
struct Window : juce::Component, SearchBar::Listener
{
    // The manager receives targets() while the window is still being built. This works because the
    // strip already exists by then and the callbacks only keep `this` for later.
    explicit Window (int height = 800, int studioHeight = 480)
        : strip ({ "Main Control", "Headphones", "Limiter", "Settings" }, assets, 25, false, false),
          manager (height, studioHeight, targets())
    {
        setSize (1000, height);
        strip.listener = this;
        below.setBounds (10, 300, 80, 30);
        below.onClick = [this] { log.push_back ("button below clicked"); };
        addAndMakeVisible (below);
        // Added hidden, and after the button, so that it lies above the button once start() shows
        // it. That order is what lets it take the button's clicks.
        addChildComponent (manager);
        // The last page's OK gets its action from outside the manager. This one notes the call,
        // then hides the page and the manager, as the tests expect at the end of a run.
        manager.hrtfIntensityTutorial.okButton.onClick = [this]
        {
            log.push_back ("finish");
            manager.hrtfIntensityTutorial.setVisible (false);
            manager.setVisible (false);
        };
    }

    // The strip keeps a plain pointer to this window, so it is cleared before the members are
    // destroyed.
    ~Window() override { strip.listener = nullptr; }

    void paint (juce::Graphics& g) override { g.fillAll (windowColour); }

    void searchBarClicked (int index, SearchBar*) override { log.push_back ("tab " + juce::String (index)); }
    void searchResultsChanged (const juce::StringArray&, bool) override {}

    TutorialManager::Targets targets()
    {
        TutorialManager::Targets t;
        t.setUserMenuOpen = [this] (bool open) { log.push_back (open ? "open user menu" : "close user menu"); };
        t.setHeadsetMenuOpen = [this] (bool open) { log.push_back (open ? "open headphone menu" : "close headphone menu"); };
        // The real strip, and not a recording function: selecting a tab reports back through
        // searchBarClicked, which writes the "tab n" entries that the tests expect.
        t.tabStrip = &strip;
        t.showStudioAndControls = [this] { log.push_back ("show studio and controls"); };
        return t;
    }

    // The strip is built with assets, so assets comes first. The manager comes last and is
    // therefore destroyed first, while the strip and the log that its targets use still exist.
    tavrel::widgets::NoAssets assets;
    SearchBar strip;
    juce::TextButton below { "below" };
    Log log;
    TutorialManager manager;
};

// Clicks a place on the screen instead of calling onClick, so a component lying over the button
// gets the click in its stead.
void click (OnScreen& screen, juce::Component& button)
{
    screen.click (screen.centreOf (button));
}

/** Presses "OK" on pages 1 to `count` in order. */
void okThrough (OnScreen& screen, TutorialManager& m, int count)
{
    // Holds three pages, so count must be 0 to 3. Page 4 is left out because its OK ends the run.
    TutorialPage* pages[] = { &m.hrtfTutorial, &m.headphoneTutorial, &m.studioAmbienceTutorial };
    for (int i = 0; i < count; ++i)
        click (screen, pages[i]->okButton);
}

/** A picture of one colour. */
juce::Image plain (juce::Colour colour, int width = 300, int height = 240)
{
    // The false leaves the new pixels unset, which is fine because the next line fills all of
    // them.
    juce::Image image (juce::Image::ARGB, width, height, false);
    image.clear (image.getBounds(), colour);
    return image;
}

/** Restores the settings in force when it goes. */
struct KeepSettings
{
    // The copy is taken when the object is made, so it has to be declared before the first
    // Settings::replace of a test.
    ~KeepSettings() { tavrel::Settings::replace (saved); }
    tavrel::Settings saved = tavrel::Settings::current();
};
} // namespace

// Each OK first puts away what its page was about and then prepares the next one, and the order of
// the log checks this: the user menu closes before the headphone menu opens.
TEST (Tutorial, OkFourTimesWalksTheMenusAndTabsInOrderAndFinishes)
{
    TAVREL_NEEDS_DISPLAY();
    Window w;
    OnScreen screen (w);
    w.manager.start();
    ASSERT_EQ (onboardingtest::shownBubbles (w.manager), "page 1");
    EXPECT_TRUE (w.manager.isVisible());

    struct Step
    {
        TutorialPage* page;
        Log calls;
        const char* shownAfter;
    };
    const Step steps[] = {
        { &w.manager.hrtfTutorial, { "close user menu", "open headphone menu" }, "page 2" },
        { &w.manager.headphoneTutorial, { "close headphone menu", "tab 0", "show studio and controls" }, "page 3" },
        { &w.manager.studioAmbienceTutorial, { "tab 3" }, "page 4" },
        { &w.manager.hrtfIntensityTutorial, { "finish" }, "" },
    };
    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.page->title);
        w.log.clear();
        click (screen, step.page->okButton);
        EXPECT_EQ (w.log, step.calls);
        EXPECT_EQ (onboardingtest::shownBubbles (w.manager), step.shownAfter);
    }
    EXPECT_FALSE (w.manager.isVisible());
    // Finishing does not put the strip back: the settings tab chosen for page 4 stays selected.
    EXPECT_EQ (w.strip.getSelectedIndex(), 3);
}

// Closing a page brings up the skip bubble, and "Continue" has to rebuild what that page needs,
// whatever was changed in between.
TEST (Tutorial, ClosingAPageThenContinueGoesBackToThatPage)
{
    TAVREL_NEEDS_DISPLAY();
    struct Case
    {
        int page; // 1 to 3
        Log onClose, onContinue;
    };
    const Case cases[] = {
        // The user menu stays closed: page 1 comes back alone.
        { 1, { "close user menu" }, {} },
        { 2, { "close headphone menu" }, { "open headphone menu" } },
        // Back to "Main Control" and the studio, not page 4's settings tab.
        { 3, {}, { "tab 0", "show studio and controls" } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE ("page " + juce::String (c.page));
        Window w;
        OnScreen screen (w);
        w.manager.start();
        // OK on the pages before the one under test: none for page 1, two for page 3.
        okThrough (screen, w.manager, c.page - 1);
        TutorialPage* pages[] = { &w.manager.hrtfTutorial, &w.manager.headphoneTutorial, &w.manager.studioAmbienceTutorial };
        TutorialPage& page = *pages[c.page - 1];
        if (c.page == 3)
            w.strip.setSelectedItem (2); // as if the user had left the first tab meanwhile

        // Clears the entries of the walk and, for page 3, also the tab change made just above.
        w.log.clear();
        click (screen, page.closeButton);
        EXPECT_EQ (w.log, c.onClose);
        EXPECT_EQ (onboardingtest::shownBubbles (w.manager), "skip");

        w.log.clear();
        click (screen, w.manager.skipTutorial.continueButton);
        EXPECT_EQ (w.log, c.onContinue);
        EXPECT_EQ (onboardingtest::shownBubbles (w.manager), "page " + juce::String (c.page));
        EXPECT_TRUE (w.manager.isVisible());
        // For page 3 this undoes the move to tab 2. For pages 1 and 2 the strip still has its
        // first selection, as their log shows no tab entry.
        EXPECT_EQ (w.strip.getSelectedIndex(), 0);
    }
}

// The last page has no skip bubble: its cross does the same as its OK. Three runs on one manager
// show that the finish action is not used up and that the progress starts afresh.
TEST (Tutorial, ClosingTheLastPageFinishesLikeItsOkOnEveryRun)
{
    TAVREL_NEEDS_DISPLAY();
    Window w;
    OnScreen screen (w);
    for (int run = 1; run <= 3; ++run)
    {
        SCOPED_TRACE ("run " + juce::String (run));
        w.manager.start();
        EXPECT_EQ (onboardingtest::shownBubbles (w.manager), "page 1") << "a new run starts at page 1";
        okThrough (screen, w.manager, 3);
        ASSERT_EQ (onboardingtest::shownBubbles (w.manager), "page 4");

        w.log.clear();
        click (screen, w.manager.hrtfIntensityTutorial.closeButton);
        EXPECT_EQ (w.log, Log { "finish" });
        EXPECT_EQ (onboardingtest::shownBubbles (w.manager), "");
        EXPECT_FALSE (w.manager.isVisible());
    }
}

// Shown, the manager covers the window and swallows clicks; hidden, it must let them through
// again. Skipping may also leave nothing behind that would affect the next run.
TEST (Tutorial, SkipHidesTheManagerLeavingTheMenusClosedAndLetsClicksThroughAgain)
{
    TAVREL_NEEDS_DISPLAY();
    Window w;
    OnScreen screen (w);
    const auto belowCentre = screen.centreOf (w.below);
    w.manager.start();

    screen.click (belowCentre);
    EXPECT_TRUE (w.log.empty()) << "the shown manager takes the window's clicks";

    okThrough (screen, w.manager, 1);
    // This closes the headphone menu, which is logged and then cleared. The empty log after "Skip"
    // therefore means that the menu was not opened again.
    click (screen, w.manager.headphoneTutorial.closeButton);
    w.log.clear();
    click (screen, w.manager.skipTutorial.skipButton);
    EXPECT_TRUE (w.log.empty()) << "no menu is reopened";
    EXPECT_EQ (onboardingtest::shownBubbles (w.manager), "");
    EXPECT_FALSE (w.manager.isVisible());

    screen.click (belowCentre);
    EXPECT_EQ (w.log, Log { "button below clicked" });

    w.manager.start();
    EXPECT_EQ (onboardingtest::shownBubbles (w.manager), "page 1") << "a new run after skipping starts at page 1";
}

// Empty targets have no callbacks and no tab strip. Each step has to manage without them, so the
// pages must still follow one another and close.
TEST (Tutorial, WithoutTargetsThePagesStillWalkAndClose)
{
    TAVREL_NEEDS_DISPLAY();
    TutorialManager manager (800, 480, {});
    OnScreen screen (manager);
    manager.start();
    okThrough (screen, manager, 2);
    click (screen, manager.studioAmbienceTutorial.closeButton);
    click (screen, manager.skipTutorial.continueButton);
    EXPECT_EQ (onboardingtest::shownBubbles (manager), "page 3");
    click (screen, manager.studioAmbienceTutorial.okButton);
    click (screen, manager.hrtfIntensityTutorial.closeButton); // no finish action installed: nothing happens
    EXPECT_EQ (onboardingtest::shownBubbles (manager), "page 4");
}

// Bubbles are placed when the manager is constructed, from the editor and studio heights alone, so
// this test needs no window.
TEST (Tutorial, EachBubbleSitsOnItsSideOfItsTarget)
{
    using Pick = std::function<juce::Component& (TutorialManager&)>;
    struct Case
    {
        const char* name;
        int editorHeight, studioHeight;
        Pick bubble;
        const char* side;
        // The point the arrow is for, in the manager's coordinates. Where a sum is written, the
        // first number is the studio height and the second a distance below it: 480 + 172 gives
        // 652, and 160 + 172 gives 332.
        juce::Point<int> target;
    };
    const Pick page1 = [] (TutorialManager& m) -> juce::Component& { return m.hrtfTutorial; };
    const Pick page2 = [] (TutorialManager& m) -> juce::Component& { return m.headphoneTutorial; };
    const Pick page3 = [] (TutorialManager& m) -> juce::Component& { return m.studioAmbienceTutorial; };
    const Pick page4 = [] (TutorialManager& m) -> juce::Component& { return m.hrtfIntensityTutorial; };
    const Pick skip = [] (TutorialManager& m) -> juce::Component& { return m.skipTutorial; };
    // Page 4 changes sides with the editor height: at 520 it still stands above its target, at 519
    // it moves to the left of another one.
    const Case cases[] = {
        { "page 1", 800, 480, page1, "left", { 709, 113 } },
        { "page 2", 800, 480, page2, "right", { 297, 161 } },
        { "page 3", 800, 480, page3, "above", { 344, 480 + 172 } },
        { "page 3, low window", 480, 160, page3, "above", { 344, 160 + 172 } },
        { "page 4", 800, 480, page4, "above", { 379, 480 + 68 } },
        { "page 4 at 520", 520, 200, page4, "above", { 379, 200 + 68 } },
        { "page 4 at 519", 519, 199, page4, "left", { 309, 199 + 80 } },
        { "page 4, low window", 480, 160, page4, "left", { 309, 160 + 80 } },
        { "skip bubble", 800, 480, skip, "centred", { 500, 400 } },
        { "skip bubble, low window", 480, 160, skip, "centred", { 500, 240 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TutorialManager manager (c.editorHeight, c.studioHeight, {});
        EXPECT_EQ (manager.getBounds(), juce::Rectangle<int> (0, 0, 1000, c.editorHeight));
        const auto b = c.bubble (manager).getBounds();
        const juce::String side (c.side);
        // The pages keep 10 pixels around their content for the arrow, whose tip touches the target.
        if (side == "left")
        {
            // getRight() is the column just after the bubble. Page 1 therefore ends at column 708,
            // beside its target at 709, and page 2 begins at 298, beside its target at 297;
            // neither covers it.
            EXPECT_EQ (b.getRight(), c.target.x);
            // Page 1 is 232 pixels high, so with its centre at 113 it starts at y = -3. Only the
            // arrow margin crosses the window's edge: the content begins at 7.
            EXPECT_EQ (b.getCentreY(), c.target.y);
        }
        else if (side == "right")
        {
            EXPECT_EQ (b.getX(), c.target.x + 1);
            EXPECT_EQ (b.getCentreY(), c.target.y);
        }
        else if (side == "above")
        {
            EXPECT_EQ (b.getBottom(), c.target.y);
            EXPECT_EQ (b.getCentreX(), c.target.x);
        }
        else
        {
            // The centre is half the width and half the editor height, whatever the studio height:
            // (500, 400) at 800 and (500, 240) at 480.
            EXPECT_EQ (b.getCentre(), c.target);
            EXPECT_EQ (b.getWidth(), SkipTutorial::contentWidth);
            EXPECT_EQ (b.getHeight(), SkipTutorial::contentHeight);
        }
    }
}

TEST (Tutorial, ThePagesButtonsStandWhereTheirBubblesSayOnEveryPage)
{
    TutorialManager m (800, 480, {});
    struct Case
    {
        TutorialPage* page;
        // buttonY is in the page's coordinates, margin included, and follows the content height at
        // a distance of 25: 212 gives 187, and 198 gives 173.
        int contentHeight, buttonY;
    };
    const Case cases[] = {
        { &m.hrtfTutorial, 212, 187 },
        { &m.headphoneTutorial, 198, 173 },
        { &m.studioAmbienceTutorial, 198, 173 },
        { &m.hrtfIntensityTutorial, 212, 187 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.page->title);
        // Ten pixels on each side for the arrow make the 20 added to both height and width.
        EXPECT_EQ (c.page->getBounds().getHeight(), c.contentHeight + 20);
        EXPECT_EQ (c.page->getBounds().getWidth(), TutorialPage::contentWidth + 20);
        EXPECT_EQ (c.page->learnMoreButton.getBounds(), juce::Rectangle<int> (22, c.buttonY, 72, 23));
        EXPECT_EQ (c.page->okButton.getBounds(), juce::Rectangle<int> (145, c.buttonY, 35, 23));
        EXPECT_EQ (c.page->closeButton.getBounds(), juce::Rectangle<int> (180, 22, 10, 10));
    }
    // The skip bubble has no arrow and no margin, so its buttons are measured from the bubble's
    // own corner.
    EXPECT_EQ (m.skipTutorial.skipButton.getBounds(), juce::Rectangle<int> (11, 74, 40, 23));
    EXPECT_EQ (m.skipTutorial.continueButton.getBounds(), juce::Rectangle<int> (117, 74, 61, 23));
}

// The steps build on each other and must stay in this order: each action clicks a button that the
// step before has brought up.
TEST (Tutorial, BehindAPageTheManagerDrawsItsHighlightAndBehindTheSkipBubbleItDims)
{
    TAVREL_NEEDS_DISPLAY();
    const juce::Colour colours[] = { juce::Colour (0xffd02020), juce::Colour (0xff20d020), juce::Colour (0xff2020d0),
                                     juce::Colour (0xffd0d020) };
    Window w (600, 280);
    // The small size is deliberate for the sampling: a picture that filled the window would not
    // show which end of its region is being drawn.
    for (size_t i = 0; i < 4; ++i)
        w.manager.highlightImages[i] = plain (colours[i]); // 300 x 240, far smaller than the region drawn from it

    OnScreen screen (w);
    // Black at 0.6 leaves 0.4 of the window's colour, which is what the dimmed samples are
    // compared with.
    const auto dimmed = over (juce::Colours::black.withAlpha (0.6f), windowColour);
    // Sample points clear of every bubble: near the top-left and the bottom-left corners.
    const juce::Point<int> top { 50, 40 }, bottom { 50, 560 };
    struct Step
    {
        const char* name;
        std::function<void()> action;
        juce::Colour atTop, atBottom;
    };
    const Step steps[] = {
        { "page 1: its picture from the top", [&] { w.manager.start(); }, colours[0], windowColour },
        { "page 2", [&] { click (screen, w.manager.hrtfTutorial.okButton); }, colours[1], windowColour },
        // Pages 3 and 4 take the pictures' bottom part: a short picture lands at the window's bottom.
        { "page 3: its picture's bottom part", [&] { click (screen, w.manager.headphoneTutorial.okButton); }, windowColour, colours[2] },
        { "page 4", [&] { click (screen, w.manager.studioAmbienceTutorial.okButton); }, windowColour, colours[3] },
        { "skip bubble: black at 0.6", [&] { click (screen, w.manager.hrtfIntensityTutorial.okButton); w.manager.start();
                                               click (screen, w.manager.hrtfTutorial.closeButton); }, dimmed, dimmed },
        { "after Skip: nothing", [&] { click (screen, w.manager.skipTutorial.skipButton); }, windowColour, windowColour },
        { "manager shown without a bubble: nothing", [&] { w.manager.setVisible (true); }, windowColour, windowColour },
    };
    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.name);
        step.action();
        const auto image = snapshot (w);
        EXPECT_TRUE (coloursNear (pixelAt (image, top.x, top.y), step.atTop));
        EXPECT_TRUE (coloursNear (pixelAt (image, bottom.x, bottom.y), step.atBottom));
        // The picture's region is three times the window, so the 300 x 240 picture covers 100 x 80.
        EXPECT_TRUE (coloursNear (pixelAt (image, 150, 40), step.atTop == dimmed ? dimmed : windowColour));
    }
}

// Compares single pixels of two snapshots, one for each kind of bubble, with positions counted
// from the corner of the bubble's content.
TEST (Tutorial, ABubbleDrawsItsRuleTitleAndTextOnItsTranslucentBlue)
{
    TAVREL_NEEDS_DISPLAY();
    Window w;
    OnScreen screen (w);
    w.manager.start();
    click (screen, w.manager.hrtfTutorial.okButton);
    click (screen, w.manager.headphoneTutorial.closeButton); // the skip bubble, over the dimmed window

    // Taken now, while the skip bubble is up. The lines below swap it for page 1, and each bubble
    // is later checked in its own picture.
    const auto image = snapshot (w);
    const auto dimmed = over (juce::Colours::black.withAlpha (0.6f), windowColour);
    // The fill is itself translucent, so the expected colour is worked out in two layers: the
    // window dimmed first, then the blue at 0.95 over that.
    const auto fill = over (juce::Colour (TutorialPage::backgroundColour).withAlpha (0.95f), dimmed);
    struct Bubble
    {
        const char* name;
        juce::Component& bubble;
        // contentOffset is the page's arrow margin, 0 for the skip bubble. textBaseline and
        // textWidth describe the first line of text, counted from the content's corner.
        int contentOffset, contentWidth, textBaseline, textWidth;
    };
    w.manager.skipTutorial.setVisible (false);
    w.manager.hrtfTutorial.setVisible (true);
    const auto pageImage = snapshot (w);
    const Bubble bubbles[] = {
        { "page", w.manager.hrtfTutorial, 10, TutorialPage::contentWidth, 52, TutorialPage::contentWidth - 24 },
        { "skip", w.manager.skipTutorial, 0, SkipTutorial::contentWidth, 50, SkipTutorial::contentWidth - 50 },
    };
    for (const auto& b : bubbles)
    {
        SCOPED_TRACE (b.name);
        const auto& picture = juce::String (b.name) == "skip" ? image : pageImage;
        // The bubble's position counts from the manager's corner, which is also the window's, so
        // the sum can be used directly in the snapshot.
        const auto origin = b.bubble.getPosition() + juce::Point<int> (b.contentOffset, b.contentOffset);
        const auto at = [&] (int x, int y) { return pixelAt (picture, origin.x + x, origin.y + y); };

        // The one-pixel rule at content row 30, from x 12 to w - 12.
        EXPECT_TRUE (coloursNear (at (b.contentWidth / 2, 30), juce::Colour (TutorialPage::outlineColour)));
        EXPECT_TRUE (coloursNear (at (13, 30), juce::Colour (TutorialPage::outlineColour)));
        // A wider tolerance makes an "is not this colour" check stricter: at 40, a pixel that only
        // resembles the rule already fails.
        EXPECT_FALSE (coloursNear (at (11, 30), juce::Colour (TutorialPage::outlineColour), 40));
        EXPECT_FALSE (coloursNear (at (b.contentWidth / 2, 29), juce::Colour (TutorialPage::outlineColour), 40));
        // The fill was computed over the dimmed window, which is what lies behind the skip bubble
        // and not behind a page.
        if (juce::String (b.name) == "skip")
        {
            EXPECT_TRUE (coloursNear (at (b.contentWidth - 30, 20), fill, 6)) << "the bubble's fill";
        }

        // White text in the title's box and just above the first baseline; none right of the lines' width.
        const auto whiteIn = [&] (int x0, int x1, int y0, int y1)
        {
            // Ends are exclusive. Bright and almost without colour means white here, which leaves
            // out the blue fill; one such pixel is enough.
            for (int y = y0; y < y1; ++y)
                for (int x = x0; x < x1; ++x)
                    if (at (x, y).getBrightness() > 0.9f && at (x, y).getSaturation() < 0.1f)
                        return true;
            return false;
        };
        EXPECT_TRUE (whiteIn (12, 60, 9, 23)) << "the title";
        EXPECT_TRUE (whiteIn (12, 60, b.textBaseline - 9, b.textBaseline)) << "the first line of text";
        // Lines start at x 12, so the first column that must stay empty is 12 + textWidth + 1: 11
        // pixels before the right edge on a page, 37 on the skip bubble.
        EXPECT_FALSE (whiteIn (12 + b.textWidth + 1, b.contentWidth - 1, 40, 70)) << "nothing past the line width";
    }
}

// Page 1 opens the partner address just as it is set. Pages 2 to 4 add their article's name to the
// tutorial address, with one slash between them whether or not the setting ends in one.
TEST (Tutorial, LearnMoreOpensEachPagesSettingAddress)
{
    TAVREL_NEEDS_DISPLAY();
    // Declared before the loop changes anything. It also restores the settings when an ASSERT or
    // an exception ends the test early.
    KeepSettings keep;
    struct Case
    {
        const char* name;
        const char* partner;
        const char* tutorial;
        // With an empty tutorial address, three of the four clicks open nothing, so the list holds
        // one entry.
        Log opened;
    };
    const Case cases[] = {
        { "articles under the tutorial address", "https://partner.example/hrtf", "https://help.example/tutorial",
          { "https://partner.example/hrtf", "https://help.example/tutorial/headphones",
            "https://help.example/tutorial/studios-ambience", "https://help.example/tutorial/hrtf-intensity" } },
        { "a tutorial address ending in a slash", "https://partner.example/", "https://help.example/t/",
          { "https://partner.example/", "https://help.example/t/headphones", "https://help.example/t/studios-ambience",
            "https://help.example/t/hrtf-intensity" } },
        { "no tutorial address: no articles", "https://partner.example/", "", { "https://partner.example/" } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Each case starts from the saved settings, not from those the case before has put in
        // force.
        auto settings = keep.saved;
        settings.partnerUrl = c.partner;
        settings.tutorialUrl = c.tutorial;
        tavrel::Settings::replace (settings);

        Window w;
        OnScreen screen (w);
        OpenedAddresses opened;
        w.manager.start();
        TutorialPage* pages[] = { &w.manager.hrtfTutorial, &w.manager.headphoneTutorial,
                                  &w.manager.studioAmbienceTutorial, &w.manager.hrtfIntensityTutorial };
        for (auto* page : pages)
        {
            click (screen, page->learnMoreButton);
            EXPECT_TRUE (page->isVisible()) << "Learn More leaves the page as it is";
            // Page 4's OK is not pressed, so the run stays open and the log below ends with "tab
            // 3" and has no "finish".
            if (page != pages[3])
                click (screen, page->okButton);
        }
        EXPECT_EQ (opened.addresses, c.opened);
        // The log is the same in each case, since "Learn More" touches neither menus nor tabs. The
        // extra parentheses keep the commas of the list from being read as further macro
        // arguments.
        EXPECT_EQ (w.log, (Log { "close user menu", "open headphone menu", "close headphone menu", "tab 0",
                                 "show studio and controls", "tab 3" }));
    }
}
