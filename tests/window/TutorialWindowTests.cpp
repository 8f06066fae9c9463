// The tutorial in the real window over a real processor: started from the user menu's "Play Tutorial"
// with real clicks, walked with its bubbles' buttons, and what each step does to the real user menu,
// headphone menu and studio menu.
#include "EditorWorld.h"
#include "OnboardingDriver.h"

using windowworld::EditorTest;

namespace
{
/** The tab the studio menu shows, by its index, or -1 when none or several show. */
int tabShown (StudioMenu& menu)
{
    int index = -1, count = 0;
    const juce::Component* tabs[] = { &menu.mainControlsTab, &menu.headphonesTab, &menu.limiterTab, &menu.settingsTab };
    for (int i = 0; i < 4; ++i)
        if (tabs[i]->isVisible())
            index = i, ++count;
    return count == 1 ? index : -1;
}

class TutorialWindowTest : public EditorTest
{
protected:
    /** A stored user whose profile loads, the window open and settled with nothing in front. */
    PoldraAudioProcessorEditor& openSettled()
    {
        silenceService();
        addUser ("ana");
        auto& e = openEditor();
        settle();
        EXPECT_FALSE (e.onboarding.isVisible());
        EXPECT_FALSE (e.updateNotice.isVisible());
        EXPECT_FALSE (e.missingComponentsLayer.isVisible());
        EXPECT_FALSE (e.tutorial.isVisible());
        return e;
    }

    void click (juce::Component& target)
    {
        EXPECT_TRUE (target.isShowing()) << "clicking " << target.getName() << " that does not show";
        screen->click (screen->centreOf (target));
    }

    /** Opens the user menu with a press in its header and clicks its "Play Tutorial". */
    void playTutorial()
    {
        auto& menu = editor->userMenu;
        if (! menu.isOpen)
            screen->click (editor->getLocalPoint (&menu, juce::Point<float> (100.0f, 30.0f)));
        ASSERT_TRUE (menu.isOpen);
        click (menu.playTutorialButton);
        ASSERT_TRUE (editor->tutorial.isVisible());
    }

    /** Clicks a tab of the studio menu's strip where it is drawn. */
    void clickTab (int index)
    {
        auto& strip = editor->studioMenu.tabStrip;
        const auto& item = strip.getItems()[(size_t) index];
        screen->click (editor->getLocalPoint (&strip, juce::Point<float> ((float) item.x + (float) item.width / 2.0f,
                                                                          (float) strip.getHeight() / 2.0f)));
    }
};
} // namespace

TEST_F (TutorialWindowTest, OkFourTimesWalksTheMenusAndTabsAndTheFinishClosesIt)
{
    TAVREL_NEEDS_DISPLAY();
    auto& e = openSettled();
    auto& m = e.tutorial;

    // The user left the first tab and hid the studio; the tour brings both back where it needs them.
    clickTab (StudioMenu::limiter);
    ASSERT_EQ (tabShown (e.studioMenu), (int) StudioMenu::limiter);
    click (e.hideStudioButton);
    ASSERT_FALSE (e.studioShown);

    playTutorial();
    ASSERT_EQ (onboardingtest::shownBubbles (m), "page 1");
    EXPECT_TRUE (e.userMenu.isOpen) << "page 1 points at the user menu";
    EXPECT_FALSE (e.headsetMenu.isMenuOpen());

    struct Step
    {
        TutorialPage* page;
        const char* shownAfter;
        bool userMenuOpen, headphoneMenuOpen;
        int tab;
        bool studioShown;
    };
    const Step steps[] = {
        { &m.hrtfTutorial, "page 2", false, true, StudioMenu::limiter, false },
        { &m.headphoneTutorial, "page 3", false, false, StudioMenu::mainControls, true },
        { &m.studioAmbienceTutorial, "page 4", false, false, StudioMenu::settings, true },
        { &m.hrtfIntensityTutorial, "", false, false, StudioMenu::mainControls, true },
    };
    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.page->title);
        click (step.page->okButton);
        EXPECT_EQ (onboardingtest::shownBubbles (m), step.shownAfter);
        EXPECT_EQ (e.userMenu.isOpen, step.userMenuOpen);
        EXPECT_EQ (e.headsetMenu.isMenuOpen(), step.headphoneMenuOpen);
        EXPECT_EQ (e.studioMenu.tabStrip.getSelectedIndex(), step.tab);
        EXPECT_EQ (tabShown (e.studioMenu), step.tab) << "the studio menu shows the tab the strip selects";
        EXPECT_EQ (e.studioShown, step.studioShown);
        EXPECT_TRUE (e.controlsShown);
    }
    EXPECT_FALSE (m.isVisible()) << "the finish action hides the manager";
}

TEST_F (TutorialWindowTest, ClosingAPageThenContinueGoesBackToThatPageAndItsMenus)
{
    TAVREL_NEEDS_DISPLAY();
    auto& e = openSettled();
    auto& m = e.tutorial;
    TutorialPage* pages[] = { &m.hrtfTutorial, &m.headphoneTutorial, &m.studioAmbienceTutorial };

    struct Case
    {
        int page; // 1 to 3
        bool headphoneMenuOpenAfterContinue;
    };
    // Page 1 comes back with the user menu left closed; page 2 with the headphone menu open again;
    // page 3 with "Main Control", not page 4's settings tab.
    for (const auto& c : { Case { 1, false }, Case { 2, true }, Case { 3, false } })
    {
        SCOPED_TRACE ("page " + juce::String (c.page));
        playTutorial();
        ASSERT_EQ (onboardingtest::shownBubbles (m), "page 1") << "every run starts at page 1";
        for (int i = 0; i < c.page - 1; ++i)
            click (pages[i]->okButton);
        ASSERT_EQ (onboardingtest::shownBubbles (m), "page " + juce::String (c.page));

        click (pages[c.page - 1]->closeButton);
        EXPECT_EQ (onboardingtest::shownBubbles (m), "skip");
        EXPECT_FALSE (e.userMenu.isOpen);
        EXPECT_FALSE (e.headsetMenu.isMenuOpen()) << "closing leaves the menus closed";

        click (m.skipTutorial.continueButton);
        EXPECT_EQ (onboardingtest::shownBubbles (m), "page " + juce::String (c.page));
        EXPECT_TRUE (m.isVisible());
        EXPECT_FALSE (e.userMenu.isOpen);
        EXPECT_EQ (e.headsetMenu.isMenuOpen(), c.headphoneMenuOpenAfterContinue);
        EXPECT_EQ (tabShown (e.studioMenu), (int) StudioMenu::mainControls);

        // Leave this run by skipping it.
        click (pages[c.page - 1]->closeButton);
        click (m.skipTutorial.skipButton);
        EXPECT_FALSE (m.isVisible());
        EXPECT_EQ (onboardingtest::shownBubbles (m), "");
    }
}

TEST_F (TutorialWindowTest, ClosingTheLastPageEndsTheTutorialOnEveryRun)
{
    TAVREL_NEEDS_DISPLAY();
    auto& e = openSettled();
    auto& m = e.tutorial;
    for (int run = 1; run <= 2; ++run)
    {
        SCOPED_TRACE ("run " + juce::String (run));
        playTutorial();
        ASSERT_EQ (onboardingtest::shownBubbles (m), "page 1");
        for (auto* page : { (TutorialPage*) &m.hrtfTutorial, (TutorialPage*) &m.headphoneTutorial,
                            (TutorialPage*) &m.studioAmbienceTutorial })
            click (page->okButton);
        ASSERT_EQ (onboardingtest::shownBubbles (m), "page 4");
        ASSERT_EQ (tabShown (e.studioMenu), (int) StudioMenu::settings);

        click (m.hrtfIntensityTutorial.closeButton);
        EXPECT_EQ (onboardingtest::shownBubbles (m), "");
        EXPECT_FALSE (m.isVisible());
        EXPECT_EQ (e.studioMenu.tabStrip.getSelectedIndex(), (int) StudioMenu::mainControls);
        EXPECT_EQ (tabShown (e.studioMenu), (int) StudioMenu::mainControls);
        EXPECT_FALSE (e.updateNotice.isVisible()) << "no notice was due";
    }
}
