// The window over a real processor: its size on different displays, the Hide Controls / Hide Studio
// toggles through real clicks, the On/Off switch of room simulation, the parameter bindings and the
// first display.
#include "EditorWorld.h"

#include "tavrel/plugin/Parameters.h"

using windowworld::EditorTest;
using windowworld::fullSize;

namespace
{
// Looked up again for each click, because the toggles move the buttons: the same button can sit at
// another height, or another x, by the time it is clicked next.
juce::Point<float> centreIn (windowtest::OnScreen& screen, const juce::Component& c) { return screen.centreOf (c); }
} // namespace

// The display cases fit one rule: usable height less 160, at most 800, and the 480 layout without
// controls once too little is left. 900 gives 740 and 1000 would give 840, so 800. 837 gives 677,
// which still shows the controls, while 836 would give 676 and falls back to 480.
TEST_F (EditorTest, OpensAtTheHeightOfItsDisplayWithTheControlsHiddenWhenTheStudioIsShort)
{
    TAVREL_NEEDS_DISPLAY();
    addUser ("ana");
    struct Case
    {
        const char* name;
        EditorSize size;
        int height;
        bool controlsShown;
    };
    const Case cases[] = {
        { "no display", EditorSize::forDisplay (false, 0, 1.0, 0.0), 480, false },
        { "usable 900", EditorSize::forDisplay (true, 900, 1.0, 96.0), 740, true },
        { "usable 836", EditorSize::forDisplay (true, 836, 1.0, 96.0), 480, false },
        { "usable 837", EditorSize::forDisplay (true, 837, 1.0, 96.0), 677, true },
        { "usable 1000", EditorSize::forDisplay (true, 1000, 1.0, 96.0), 800, true },
    };
    // All cases share the processor that addUser made; just the window is new each time, so a case
    // must not leave anything in the processor that would change the next one's size.
    for (const auto& c : cases)
    {
        auto& e = openEditor (c.size);
        EXPECT_EQ (e.getWidth(), 1000) << c.name;
        EXPECT_EQ (e.getHeight(), c.height) << c.name;
        EXPECT_EQ (e.controlsShown, c.controlsShown) << c.name;
        EXPECT_EQ (e.studioMenu.isVisible(), c.controlsShown) << c.name;
        EXPECT_EQ (e.hideControlsButton.getButtonText(), c.controlsShown ? "Hide Controls" : "Show Controls") << c.name;
        // With the controls hidden the toggle row sits at the foot of the full 480-pixel picture.
        EXPECT_EQ (e.toggleRowY, c.controlsShown ? e.studioHeight - 36 : 444) << c.name;
        // Closing drops the OnScreen before the editor it was built on. Without it the next
        // openEditor would replace the editor while the old OnScreen still existed.
        closeEditor();
    }
}

// One chain of states, each step starting from what the last one left, so the order matters:
// height 800, then 480, 800, 422, 480 and 422 again.
TEST_F (EditorTest, HideControlsAndHideStudioChangeTheHeightAndTheRowAndNeverHideBoth)
{
    TAVREL_NEEDS_DISPLAY();
    addUser ("ana");
    auto& e = openEditor();
    // Lets the service pass, the editor's pending checks and posted tasks finish first, so that a
    // late result does not change the window between two clicks.
    settle();
    // Asserted, not just expected: the heights and row positions below are worked out from this
    // full layout.
    ASSERT_EQ (e.getHeight(), 800);
    ASSERT_FALSE (e.onboarding.isVisible());

    screen->click (centreIn (*screen, e.hideControlsButton));
    // The controls area is 320 pixels high, so 800 - 320 leaves 480. The toggle row then sits 36
    // above the new bottom edge, at 444.
    EXPECT_EQ (e.getHeight(), 480);
    EXPECT_EQ (e.hideControlsButton.getButtonText(), "Show Controls");
    EXPECT_FALSE (e.studioMenu.isVisible());
    EXPECT_FALSE (e.hideStudioButton.isVisible()) << "the other area's button goes while one is hidden";
    EXPECT_EQ (e.hideControlsButton.getY(), 444);
    EXPECT_EQ (e.zantomiSwitch.getY(), 444);
    EXPECT_EQ (e.studioBackground.pagePicker.getY(), 444);

    screen->click (centreIn (*screen, e.hideControlsButton));
    EXPECT_EQ (e.getHeight(), 800);
    EXPECT_TRUE (e.studioMenu.isVisible());
    EXPECT_EQ (e.hideControlsButton.getY(), e.studioHeight - 36);

    screen->click (centreIn (*screen, e.hideStudioButton));
    // 102 pixels stay above the controls for the banner and the toggle row, and the 320 of the
    // controls follow, which makes 422. The menu therefore starts at y 102.
    EXPECT_EQ (e.getHeight(), 102 + 320);
    EXPECT_EQ (e.hideStudioButton.getButtonText(), "Show Studio");
    EXPECT_FALSE (e.studioBackground.isVisible());
    EXPECT_TRUE (e.banner.isVisible());
    EXPECT_EQ (e.studioMenu.getY(), 102);
    EXPECT_FALSE (e.hideControlsButton.isVisible());
    // x 145 is where the Hide Controls button sits in the full layout: with that button gone, this
    // one moves into its place instead of keeping its own x of 234.
    EXPECT_EQ (e.hideStudioButton.getPosition(), juce::Point<int> (145, 72));
    EXPECT_EQ (e.zantomiSwitch.getY(), 72);

    // Hiding the controls now (the tutorial can) brings the studio back first.
    e.toggleControls();
    EXPECT_TRUE (e.studioShown);
    EXPECT_FALSE (e.controlsShown);
    EXPECT_EQ (e.getHeight(), 480);
    EXPECT_TRUE (e.studioBackground.isVisible());
    EXPECT_FALSE (e.banner.isVisible());

    // Called directly, like toggleControls above, because the button for the other area is not
    // visible while one area is hidden, so there is nothing to click.
    e.toggleStudio(); // and hiding the studio now shows the controls again
    EXPECT_TRUE (e.controlsShown);
    EXPECT_FALSE (e.studioShown);
    EXPECT_EQ (e.getHeight(), 422);
}

// A round trip: off through the switch, back on through the link in the strip. The second half
// checks the same state as the first, so anything switched off but not restored shows up.
TEST_F (EditorTest, SwitchingRoomSimulationOffShowsTheStripMovesTheButtonsGreysTheControlsAndClickHereUndoesIt)
{
    TAVREL_NEEDS_DISPLAY();
    addUser ("ana");
    auto& e = openEditor();
    settle();
    ASSERT_TRUE (e.userMenu.zantomiToggle.isEnabled()) << "the status flow enables the toggle";
    // The parameter has to start at on, or the click on the Off button would change nothing and
    // the checks after it would prove little.
    ASSERT_EQ (plain (ParameterId::zantomiOn), 1.0f);

    auto& off = *e.zantomiSwitch.buttons[1];
    screen->click (centreIn (*screen, off));

    auto& menu = e.studioMenu;
    // One click has to reach three places that hold the state separately: the parameter the host
    // sees, the editor's own flag and the processor's atomic flag.
    EXPECT_EQ (plain (ParameterId::zantomiOn), 0.0f);
    EXPECT_FALSE (e.zantomiEnabled);
    EXPECT_FALSE (processor->zantomiOnFlag.load());
    EXPECT_TRUE (e.zantomiLayer.isVisible());
    // Both buttons move right by 424, from 145 to 569 and from 234 to 658, so the distance of 89
    // between them stays the same.
    EXPECT_EQ (e.hideControlsButton.getX(), 569);
    EXPECT_EQ (e.hideStudioButton.getX(), 658);
    EXPECT_EQ (menu.tabStrip.getSelectedIndex(), StudioMenu::headphones);
    EXPECT_EQ (e.zantomiSwitch.buttons[0]->state, PageButton::normal);
    EXPECT_EQ (e.zantomiSwitch.buttons[1]->state, PageButton::selected);
    // Controls are blocked in different ways: the list has a lock, tabs and switches use the
    // component's enabled state, and the sliders carry a disabled flag of their own. Checking one
    // kind says nothing about the others.
    EXPECT_TRUE (menu.studioList.locked);
    EXPECT_FALSE (menu.mainControlsTab.isEnabled());
    EXPECT_FALSE (menu.settingsTab.balanceBypass.isEnabled());
    EXPECT_FALSE (menu.settingsTab.minimumPhaseSwitch.isEnabled());
    EXPECT_TRUE (menu.mainControlsTab.ambienceSlider.disabled);
    EXPECT_TRUE (menu.mainControlsTab.hrtfIntensitySlider.disabled);
    EXPECT_TRUE (menu.settingsTab.balanceSlider.disabled);
    EXPECT_FALSE (menu.descriptionPanel.isEnabled());

    screen->click (centreIn (*screen, e.zantomiLayer.clickHere));
    // The link must write the parameter as the switch does; hiding the strip alone would leave the
    // host with room simulation off.
    EXPECT_EQ (plain (ParameterId::zantomiOn), 1.0f);
    EXPECT_FALSE (e.zantomiLayer.isVisible());
    EXPECT_EQ (e.hideControlsButton.getX(), 145);
    EXPECT_EQ (e.hideStudioButton.getX(), 234);
    EXPECT_EQ (menu.tabStrip.getSelectedIndex(), StudioMenu::mainControls);
    EXPECT_FALSE (menu.studioList.locked);
    EXPECT_TRUE (menu.mainControlsTab.isEnabled());
    EXPECT_FALSE (menu.mainControlsTab.ambienceSlider.disabled);
    EXPECT_FALSE (menu.settingsTab.balanceSlider.disabled);
    EXPECT_TRUE (menu.descriptionPanel.isEnabled());
}

// A slider is grey for either of two reasons, room simulation off or its own bypass on, so
// switching the simulation back on may clear the first reason but not the second.
TEST_F (EditorTest, BackOnASliderStaysGreyWhileItsOwnBypassIsOn)
{
    TAVREL_NEEDS_DISPLAY();
    addUser ("ana");
    auto& e = openEditor();
    settle();
    setPlain (ParameterId::ambienceBypass, 1.0f);
    // Time for the editor to take in the bypass before the state is applied twice below.
    windowtest::pump (50);
    e.applyZantomiState (false);
    e.applyZantomiState (true);
    EXPECT_TRUE (e.studioMenu.mainControlsTab.ambienceSlider.disabled);
    // The counterpart: no bypass was set for balance, so its slider must come back. This shows
    // that the grey ambience slider is due to its bypass and not to a switch-on that did nothing.
    EXPECT_FALSE (e.studioMenu.settingsTab.balanceSlider.disabled);
}

TEST_F (EditorTest, EveryBoundControlFollowsItsParameterFromTheHost)
{
    TAVREL_NEEDS_DISPLAY();
    addUser ("ana");
    auto& e = openEditor();
    settle();
    auto& menu = e.studioMenu;

    // One row ties a parameter to one control. A parameter shown in several places, such as the
    // room, has a row for each, and since values stay set between rows, the later ones read what
    // the first change already delivered.
    struct Case
    {
        const char* id;
        float value;
        std::function<float()> shown; // the control's value, normalised
    };
    // The lambdas read the control when called, after the parameter has changed, and capture by
    // reference, so they are valid only while this window is open.
    const Case cases[] = {
        { ParameterId::ambience, 75.0f, [&] { return menu.mainControlsTab.ambienceSlider.getNormalisedValue(); } },
        { ParameterId::room, 12.0f, [&] { return e.studioBackground.getNormalisedValue(); } },
        { ParameterId::room, 12.0f, [&] { return menu.studioList.getNormalisedValue(); } },
        { ParameterId::room, 12.0f, [&] { return menu.mainControlsTab.speakerSelector.getNormalisedValue(); } },
        { ParameterId::lrBalance, 0.5f, [&] { return menu.settingsTab.balanceSlider.getNormalisedValue(); } },
        { ParameterId::hrtfIntensity, 3.0f, [&] { return menu.mainControlsTab.hrtfIntensitySlider.getNormalisedValue(); } },
        { ParameterId::presetAmount, 20.0f, [&] { return menu.headphonesTab.presetAmountSlider.getNormalisedValue(); } },
        { ParameterId::presetType, 2.0f, [&] { return menu.headphonesTab.presetTypeSelector.getNormalisedValue(); } },
        { ParameterId::presetBypass, 1.0f, [&] { return e.headsetMenu.getNormalisedValue(); } },
        { ParameterId::presetBypass, 1.0f, [&] { return menu.headphonesTab.presetBypass.getToggleState() ? 1.0f : 0.0f; } },
        { ParameterId::vekLimiterThreshold, -6.0f, [&] { return menu.limiterTab.thresholdSlider.getNormalisedValue(); } },
        { ParameterId::vekLimiterInputGain, -3.0f, [&] { return menu.limiterTab.inputGainSlider.getNormalisedValue(); } },
        { ParameterId::vekOutputLimiterThreshold, -1.0f, [&] { return menu.limiterTab.outputCeilingSlider.getNormalisedValue(); } },
        { ParameterId::vekLimiterOverloadProtection, 0.0f, [&] { return menu.limiterTab.overloadSwitch.getToggleState() ? 1.0f : 0.0f; } },
        { ParameterId::vekLimiterRelease, 300.0f, [&] { return menu.limiterTab.releaseSlider.getNormalisedValue(); } },
        { ParameterId::vekLimiterBypass, 1.0f, [&] { return menu.tabStrip.bypassSwitch.getToggleState() ? 1.0f : 0.0f; } },
        { ParameterId::minimumPhase, 1.0f, [&] { return menu.settingsTab.minimumPhaseSwitch.getToggleState() ? 1.0f : 0.0f; } },
        { ParameterId::ambienceBypass, 1.0f, [&] { return menu.mainControlsTab.ambienceBypass.getToggleState() ? 1.0f : 0.0f; } },
        { ParameterId::lrBalanceBypass, 1.0f, [&] { return menu.settingsTab.balanceBypass.getToggleState() ? 1.0f : 0.0f; } },
        { ParameterId::headphoneModel, 11.0f, [&] { return e.headsetMenu.getList().getNormalisedValue(); } },
        { ParameterId::masterGain, -12.0f, [&] { return menu.meter.gainSlider.getNormalisedValue(); } },
    };
    for (const auto& c : cases)
    {
        setPlain (c.id, c.value);
        windowtest::pump (30);
        auto* param = processor->getParameterState().getParameter (c.id);
        // Switches are read as 0 or 1, so they are compared with the plain value. For the rest the
        // parameter normalises by its own range, which spares the table from repeating each range.
        const float expected = dynamic_cast<juce::AudioParameterBool*> (param) != nullptr ? c.value : param->getValue();
        // Whole-number parameters are shown as index / 127 by the panels that list them.
        const bool indexed = juce::String (c.id) == ParameterId::room || juce::String (c.id) == ParameterId::headphoneModel;
        // Room 12 is expected as 12 / 127, about 0.0945. One index step is about 0.0079, so the
        // tolerance of 0.001 still catches a neighbouring entry.
        EXPECT_NEAR (c.shown(), indexed ? c.value / 127.0f : expected, 1.0e-3f) << c.id;
    }
}

// The plug-in type is set just before the processor is constructed and put back right after, so
// each round needs a processor of its own.
TEST_F (EditorTest, TheOfflineBounceSwitchIsBoundOnlyInTheAaxPlugIn)
{
    TAVREL_NEEDS_DISPLAY();
    for (const bool aax : { false, true })
    {
        makeProcessor (aax);
        auto& e = openEditor();
        auto& bounce = e.studioMenu.settingsTab.bounceSwitch;
        if (! aax)
        {
            EXPECT_EQ (bounce, nullptr);
        }
        else
        {
            // Must stop the test on failure, since the lines below dereference the pointer.
            ASSERT_NE (bounce, nullptr);
            setPlain (ParameterId::bounceBypass, 1.0f);
            windowtest::pump (30);
            EXPECT_TRUE (bounce->getToggleState());
            // Back to off as well, so a switch that is simply stuck on does not pass.
            setPlain (ParameterId::bounceBypass, 0.0f);
            windowtest::pump (30);
            EXPECT_FALSE (bounce->getToggleState());
        }
        // The window goes before the processor because the editor is built on a reference to it.
        closeEditor();
        processor.reset();
    }
}

// No user is added, so openEditor makes the processor itself. The state is checked without
// settling: the page has to be there from the start.
TEST_F (EditorTest, TheFirstOpeningWithoutUsersShowsTheEmailPage)
{
    TAVREL_NEEDS_DISPLAY();
    auto& e = openEditor();
    EXPECT_TRUE (e.onboarding.isVisible());
    EXPECT_TRUE (e.onboarding.emailPage.isVisible());
    EXPECT_TRUE (processor->editorOpenedBefore.load());
    EXPECT_FALSE (e.startupWaiting);
}

TEST_F (EditorTest, AReopenedWindowWaitsForTheServiceFirstThenLoadsTheUser)
{
    TAVREL_NEEDS_DISPLAY();
    addUser ("ana");
    openEditor();
    settle();
    EXPECT_FALSE (processor->hrtfLoadFailed.load());
    // Closes the window but keeps the processor, which remembers that an editor was open before;
    // that makes the next opening a reopening.
    closeEditor();

    auto& e = openEditor();
    EXPECT_TRUE (e.startupWaiting);
    EXPECT_TRUE (e.waitCursorShown) << "before anything else, the wait cursor";
    // Either sign will do: the loop looks about every 10 ms, and a quick pass could start and end
    // between two looks, leaving only the missing cursor as evidence.
    EXPECT_TRUE (windowworld::pumpUntil ([&] { return processor->getApiHelper().isServiceWorkerRunning() || ! e.waitCursorShown; }))
        << "the reopened window starts the service client's pass";
    settle();
    EXPECT_FALSE (e.waitCursorShown);
    EXPECT_FALSE (e.waitLayer.isVisible());
    EXPECT_FALSE (processor->hrtfLoadFailed.load());
    EXPECT_EQ (e.userMenu.accordion.getNumRows(), 1);
}

TEST_F (EditorTest, AFirstTimeUserWhosePhotoIsBeingProcessedSeesTheWaitScreen)
{
    TAVREL_NEEDS_DISPLAY();
    // Made by hand because the store is filled directly here, without addUser, which would
    // otherwise create the processor first.
    makeProcessor();
    const juce::String id = "new@example.com";
    store().registerUserAfterPin (id);
    store().storeQrStatus (id, juce::JSON::parse (R"({"status_code": 200})"));
    // The replies are planted in the store before the window opens, so it can choose its first
    // screen from them without waiting for a service.
    store().storeStatusResponse (id, juce::JSON::parse (R"({"user_hrtf_info": {"status_code": 401, "return_code": 1}})"));

    auto& e = openEditor();
    EXPECT_TRUE (e.startupWaiting);
    EXPECT_TRUE (e.waitLayer.isVisible());
    EXPECT_EQ (e.waitLayer.type, "StatusCheck");
    EXPECT_FALSE (e.onboarding.isVisible());
}

TEST_F (EditorTest, ClosingTheWindowWhileAServicePassIsRunningReturnsAtOnce)
{
    TAVREL_NEEDS_DISPLAY();
    // Before addUser, so the processor is created with the silent address already set. Its
    // listener never accepts and the request timeout is 600000 ms, so a pass that has started
    // stays running.
    silenceService();
    addUser ("ana");
    openEditor();
    // Without a running pass the timing below would measure an ordinary close and prove nothing.
    ASSERT_TRUE (windowworld::pumpUntil ([this] { return processor->getApiHelper().isServiceWorkerRunning(); }))
        << "the first selection of the user starts a pass";
    windowtest::pump (100);

    const auto start = juce::Time::getMillisecondCounterHiRes();
    closeEditor();
    // A close that waited for the pass would be held up by the ten-minute timeout, far beyond 500
    // ms.
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 500.0);
    // Rules out the other explanation for a quick close, that the pass had ended by itself.
    EXPECT_TRUE (processor->getApiHelper().isServiceWorkerRunning()) << "the pass was still running";

    // What the pass reports after the window went reaches nobody; a new window hears it again.
    windowtest::pump (100);
    // Same processor, so the new window meets the pass that is still running and has to wait for
    // it.
    auto& e = openEditor();
    EXPECT_TRUE (e.startupWaiting);
}
