// The studios through the real window over the real processor: the room parameter drives the picture, the
// list, the speaker tiles and the description, and brings back what the processor remembers per studio;
// clicks on the picture and the list set the room; Reset reaches the processor's parameters and its
// listener; the preset-type tiles wait for the preset library; the description's links and "Watch Video"
// (with the addresses the fake service hands out) open through the opener.
#include "EditorWorld.h"
#include "FakeService.h"

#include "tavrel/platform/Settings.h"
#include "tavrel/plugin/Parameters.h"
#include "tavrel/service/ServiceTransport.h"

#include <atomic>

using windowworld::EditorTest;

namespace
{
constexpr int firstSpeakerOf[6] = { 0, 2, 4, 10, 12, 14 };
constexpr int pagesOf[6] = { 3, 3, 1, 3, 3, 3 };

/** The real processor, counting what its own parameter listener hears of overload protection. */
struct CountingProcessor : QuivaraAudioProcessor
{
    using QuivaraAudioProcessor::QuivaraAudioProcessor;

    void parameterChanged (const juce::String& id, float value) override
    {
        if (id == ParameterId::vekLimiterOverloadProtection)
            ++overloadHeard;
        QuivaraAudioProcessor::parameterChanged (id, value);
    }

    std::atomic<int> overloadHeard { 0 };
};

/** The fake service on 127.0.0.1 with the client pointed at it, for as long as this lives. */
struct ScopedService
{
    ScopedService()
    {
        auto settings = tavrel::Settings::fromBuild();
        settings.serviceBaseUrl = fake.baseUrl().toStdString();
        settings.clientKey = servicetest::FakeService::clientKey;
        settings.requestTimeoutMs = 3000;
        tavrel::Settings::replace (settings);

        kestrane::transport::TransportSettings transport;
        transport.caFile = fake.caFile().getFullPathName().toStdString();
        transport.downloadTimeoutMs = 3000;
        kestrane::transport::TransportSettings::replace (transport);
    }

    ~ScopedService()
    {
        tavrel::Settings::replace (tavrel::Settings::fromBuild());
        kestrane::transport::TransportSettings::replace ({});
    }

    servicetest::FakeService fake;
};

class StudioWindowTest : public EditorTest
{
protected:
    /** An editor over a counting processor for a stored user, its first status pass done. */
    PoldraAudioProcessorEditor& openForUser()
    {
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
        auto counting = std::make_unique<CountingProcessor> (2);
        counting->prepareToPlay (48000.0, 512);
        counter = counting.get();
        processor = std::move (counting);
        addUser ("ana");
        auto& e = openEditor();
        settle();
        return e;
    }

    StudioInfo& studio (int id) { return *processor->getStudios().getItems()[(size_t) id]; }
    SpeakerInfo& speaker (int g) { return processor->getStudios().getSpeaker (g); }
    int room() { return juce::roundToInt (plain (ParameterId::room)); }

    /** Host change, then the attachments' asynchronous updates. A studio's recalled ambience and intensity
        are told by the processor's message thread after the change's own call: they are waited for. */
    void hostSets (const char* id, float value)
    {
        setPlain (id, value);
        waitUntilRecallTold();
    }

    /** Until the parameter state (which plain() reads) has heard the ambience and intensity the
        parameters hold: a recall sets them at once and tells everyone from the message thread later. */
    void waitUntilRecallTold()
    {
        const auto told = [this] (const char* p) {
            auto* parameter = processor->getParameterState().getParameter (p);
            return std::abs (plain (p) - parameter->convertFrom0to1 (parameter->getValue())) < 1.0e-4f;
        };
        ASSERT_TRUE (windowworld::pumpUntil ([&] { return told (ParameterId::ambience) && told (ParameterId::hrtfIntensity); }));
        ASSERT_TRUE (windowworld::runPostedTasks());
    }

    /** A real click at a point of a component, which must be what the window has there. */
    void clickOn (const juce::Component& target, juce::Point<int> local)
    {
        const auto at = editor->getLocalPoint (&target, local);
        auto* hit = editor->getComponentAt (at);
        ASSERT_TRUE (hit == &target || target.isParentOf (hit))
            << target.getName() << " is covered by " << (hit != nullptr ? hit->getName() : juce::String ("nothing"));
        screen->click (at.toFloat());
        ASSERT_TRUE (windowworld::runPostedTasks());
    }
    void clickOn (const juce::Component& target) { clickOn (target, target.getLocalBounds().getCentre()); }

    void clickTab (int index)
    {
        auto& strip = editor->studioMenu.tabStrip;
        const auto& item = strip.getItems()[(size_t) index];
        clickOn (strip, { item.x + item.width / 2, 8 });
    }

    CountingProcessor* counter = nullptr;
};
} // namespace

TEST_F (StudioWindowTest, EachRoomFromTheHostShowsItsStudioTileAndFirstPageAndBringsBackThatStudiosSettings)
{
    TAVREL_NEEDS_DISPLAY();
    auto& e = openForUser();
    auto& menu = e.studioMenu;
    clickTab (StudioMenu::limiter);

    // What the processor remembers per studio: an ambience and an HRTF intensity of its own.
    for (int s = 0; s < 6; ++s)
    {
        hostSets (ParameterId::room, (float) firstSpeakerOf[s]);
        hostSets (ParameterId::ambience, 10.0f + 12.0f * (float) s);
        hostSets (ParameterId::hrtfIntensity, 1.0f + (float) s);
    }

    struct Case { int room, studio; const char* secondLine; };
    const Case cases[] = {
        { 3, 1, "1032C - 30\xc2\xba" }, { 0, 0, "AML 2 - 30\xc2\xba" }, { 7, 2, "8030C - 65\xc2\xba" },
        { 4, 2, "8030C - 30\xc2\xba" }, { 11, 3, "LP8 - 30\xc2\xba" },  { 13, 4, "SC203 - 15\xc2\xba" },
        { 15, 5, "815 - 30\xc2\xba" },  { 1, 0, "Rock MkII - 30\xc2\xba" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.room);
        // Leave the picture on a later page: a new room returns to the first.
        if (e.studioBackground.pagePicker.isVisible())
            clickOn (*e.studioBackground.pagePicker.buttons[1]);
        hostSets (ParameterId::room, (float) c.room);

        auto& picture = e.studioBackground;
        ASSERT_NE (picture.currentStudio, nullptr);
        EXPECT_EQ (picture.currentStudio->id, c.studio);
        EXPECT_EQ (picture.currentSpeaker, &speaker (c.room));
        EXPECT_EQ (picture.currentPage, 0);
        EXPECT_EQ (menu.descriptionPanel.currentPage, 0);
        EXPECT_EQ (picture.pagePicker.isVisible(), pagesOf[c.studio] > 1);
        for (int id = 0; id < 6; ++id)
            EXPECT_EQ (studio (id).state, id == c.studio ? SpeakerInfo::selected : SpeakerInfo::normal) << id;
        EXPECT_EQ (menu.mainControlsTab.speakerSelector.getTiles(), studio (c.studio).speakers);
        for (auto* tile : studio (c.studio).speakers)
            EXPECT_EQ (tile->state, tile->index == c.room ? SpeakerInfo::selected : SpeakerInfo::normal) << tile->index;
        EXPECT_EQ (speaker (c.room).getSecondLine(), juce::String::fromUTF8 (c.secondLine));
        EXPECT_EQ (menu.descriptionPanel.currentStudio, &studio (c.studio));
        EXPECT_EQ (menu.tabStrip.getSelectedIndex(), (int) StudioMenu::limiter) << "a host change moves no tab";

        const float ambience = 10.0f + 12.0f * (float) c.studio;
        EXPECT_NEAR (plain (ParameterId::ambience), ambience, 1.0e-3f);
        EXPECT_NEAR (menu.mainControlsTab.ambienceSlider.getNormalisedValue(), ambience / 100.0f, 1.0e-3f);
        EXPECT_EQ (juce::roundToInt (plain (ParameterId::hrtfIntensity)), 1 + c.studio);
        EXPECT_NEAR (menu.mainControlsTab.hrtfIntensitySlider.getNormalisedValue(), (float) c.studio / 7.0f, 1.0e-3f);
    }
}

TEST_F (StudioWindowTest, ThePageControlStaysInTheRowOfTheOtherButtonsWhateverTheStudiosPageCount)
{
    TAVREL_NEEDS_DISPLAY();
    addUser ("ana");
    // 768 usable pixels: a studio of 288 opens with the controls hidden, the row at 444.
    auto& e = openEditor (EditorSize::forDisplay (true, 768, 1.0, 96.0));
    settle();
    ASSERT_FALSE (e.controlsShown);
    auto& pages = e.studioBackground.pagePicker;

    for (const bool controlsShown : { false, true })
    {
        if (controlsShown)
            clickOn (e.hideControlsButton);
        ASSERT_EQ (e.controlsShown, controlsShown);
        const int row = controlsShown ? 288 - 36 : 444;
        for (const int r : { 0, 4, 0 }) // three pages, the Live Room's one, three again
        {
            SCOPED_TRACE (juce::String (controlsShown ? "controls shown, room " : "controls hidden, room ") + juce::String (r));
            hostSets (ParameterId::room, (float) r);
            EXPECT_EQ (pages.isVisible(), r != 4);
            EXPECT_EQ (pages.getY(), row);
            EXPECT_EQ (e.hideControlsButton.getY(), row);
            EXPECT_EQ (e.zantomiSwitch.getY(), row);
            EXPECT_EQ (pages.getWidth(), (r == 4 ? 1 : 3) * 20 + 49);
        }
    }
}

TEST_F (StudioWindowTest, AClickOnASpeakerPairOfThePictureSetsTheRoomAndShowsTheSpeakers)
{
    TAVREL_NEEDS_DISPLAY();
    auto& e = openForUser();
    auto& menu = e.studioMenu;

    struct Case { int from, to; bool rightSide; };
    for (const auto& c : { Case { 0, 1, false }, Case { 3, 2, true }, Case { 10, 11, true }, Case { 15, 14, false } })
    {
        SCOPED_TRACE (c.to);
        clickTab (StudioMenu::limiter);
        hostSets (ParameterId::room, (float) c.from);
        auto& target = speaker (c.to);
        const auto point = (c.rightSide ? target.rightArea : target.leftArea).getCentre().toInt();
        ASSERT_EQ (editor->getComponentAt (point), &e.studioBackground) << "the pair is not covered";

        screen->move (point.toFloat());
        screen->press (point.toFloat());
        screen->release (point.toFloat());
        ASSERT_TRUE (windowworld::runPostedTasks());

        EXPECT_EQ (room(), c.to);
        EXPECT_EQ (e.studioBackground.currentSpeaker, &target);
        EXPECT_EQ (target.state, SpeakerInfo::selected);
        EXPECT_EQ (speaker (c.from).state, SpeakerInfo::normal);
        EXPECT_NEAR (menu.studioList.getNormalisedValue(), (float) c.to / 127.0f, 1.0e-4f);
        EXPECT_EQ (menu.tabStrip.getSelectedIndex(), (int) StudioMenu::mainControls) << "a picked speaker shows its tab";
        EXPECT_TRUE (menu.mainControlsTab.isVisible());
        screen->move ({ 500.0f, 400.0f }); // clear of every pair
    }
}

TEST_F (StudioWindowTest, AStudioChosenAgainInTheListReselectsItsSpeakerAndItsAmbience)
{
    TAVREL_NEEDS_DISPLAY();
    auto& e = openForUser();
    auto& selector = e.studioMenu.mainControlsTab.speakerSelector;

    struct Case { int studio, speaker, elsewhere; float ambience; };
    for (const auto& c : { Case { 1, 3, 3, 70.0f }, Case { 2, 7, 1, 25.0f }, Case { 3, 11, 0, 55.0f } })
    {
        SCOPED_TRACE (c.studio);
        clickOn (studio (c.studio));
        EXPECT_EQ (room(), firstSpeakerOf[c.studio]) << "the first visit starts on the first speaker";

        auto& tile = speaker (c.speaker);
        selector.viewport.setViewPosition (juce::jmax (0, tile.getX() - 212), 0);
        clickOn (tile);
        EXPECT_EQ (room(), c.speaker);
        hostSets (ParameterId::ambience, c.ambience);

        clickOn (studio (c.elsewhere));
        EXPECT_NE (room(), c.speaker);
        clickOn (studio (c.studio));
        EXPECT_EQ (room(), c.speaker);
        EXPECT_EQ (tile.state, SpeakerInfo::selected);
        waitUntilRecallTold();
        EXPECT_NEAR (plain (ParameterId::ambience), c.ambience, 1.0e-3f) << "the processor's memory of the studio";
    }
}

TEST_F (StudioWindowTest, ResetSetsTheLimiterDefaultsTurnsProtectionOnAndTellsTheProcessorOnce)
{
    TAVREL_NEEDS_DISPLAY();
    auto& e = openForUser();
    auto& tab = e.studioMenu.limiterTab;
    clickTab (StudioMenu::limiter);

    for (const bool protectionWasOn : { false, true })
    {
        SCOPED_TRACE (protectionWasOn);
        hostSets (ParameterId::vekLimiterOverloadProtection, protectionWasOn ? 1.0f : 0.0f);
        hostSets (ParameterId::vekLimiterThreshold, -40.0f);
        hostSets (ParameterId::vekLimiterInputGain, -12.0f);
        hostSets (ParameterId::vekOutputLimiterThreshold, -6.0f);
        hostSets (ParameterId::vekLimiterRelease, 400.0f);
        ASSERT_NEAR (processor->getStoredRelease(), 400.0f, 1.0e-3f);
        ASSERT_TRUE (tab.resetButton.isEnabled());
        counter->overloadHeard = 0;

        clickOn (tab.resetButton);

        struct Expected { const char* id; float value; };
        for (const auto& x : { Expected { ParameterId::vekLimiterThreshold, -2.3f }, Expected { ParameterId::vekLimiterInputGain, 0.0f },
                               Expected { ParameterId::vekOutputLimiterThreshold, -0.2f }, Expected { ParameterId::vekLimiterRelease, 50.0f } })
            EXPECT_NEAR (plain (x.id), x.value, 1.0e-3f) << x.id;
        EXPECT_EQ (plain (ParameterId::vekLimiterOverloadProtection), 1.0f);
        EXPECT_EQ (counter->overloadHeard.load(), 1) << "the processor hears of protection once";
        EXPECT_NEAR (processor->getStoredRelease(), 50.0f, 1.0e-3f) << "the user's release is the default again";
        EXPECT_TRUE (tab.releaseSlider.disabled);
        EXPECT_TRUE (tab.overloadSwitch.getToggleState());
    }
}

TEST_F (StudioWindowTest, WhileThePresetLibraryIsMissingOrBeingFetchedOnlyMinPhaseCanBeChosen)
{
    TAVREL_NEEDS_DISPLAY();
    auto& e = openForUser();
    clickTab (StudioMenu::headphones);
    const auto tiles = e.studioMenu.headphonesTab.presetTypeSelector.getTiles();
    ASSERT_EQ (tiles.size(), 4u);

    // The data folder holds no preset library: the window opens without it; a download starting takes
    // away one that was there (the tiles offered, as after an earlier load); a finished download that does
    // not load gives nothing back.
    struct Case { const char* when; bool offeredBefore; std::function<void()> event; };
    const Case cases[] = {
        { "opened without it", false, [] {} },
        { "download starting", true, [&e] { EditorTest::onOtherThread ([&e] { e.presetLibraryDownloadStarting(); }); } },
        { "download that did not load", false, [&e] { EditorTest::onOtherThread ([&e] { e.presetLibraryDownloaded(); }); } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.when);
        if (c.offeredBefore)
        {
            e.studioMenu.headphonesTab.showPresetTypeDescriptions (true);
            ASSERT_FALSE (tiles[2]->disabled);
        }
        c.event();
        ASSERT_TRUE (windowworld::runPostedTasks());
        EXPECT_FALSE (tiles[0]->disabled);
        for (size_t i = 1; i < 4; ++i)
        {
            EXPECT_TRUE (tiles[i]->disabled) << i;
            EXPECT_EQ (tiles[i]->getTooltip(), juce::String (SpeakerInfoPanel::waitingTooltip)) << i;
        }

        hostSets (ParameterId::presetType, 0.0f);
        clickOn (*tiles[2]);
        EXPECT_EQ (juce::roundToInt (plain (ParameterId::presetType)), 0) << "a waiting tile is not chosen";
        hostSets (ParameterId::presetType, 3.0f); // the host may still choose one
        clickOn (*tiles[0]);
        EXPECT_EQ (juce::roundToInt (plain (ParameterId::presetType)), 0);
        EXPECT_EQ (tiles[0]->state, SpeakerInfo::selected);
    }
}

TEST_F (StudioWindowTest, TheDescriptionsLinkButtonsSitAtTheRightOfTheMenuOnTheFirstTwoPagesAndOpenTheirAddresses)
{
    TAVREL_NEEDS_DISPLAY();
    auto& e = openForUser();
    auto& panel = e.studioMenu.descriptionPanel;
    windowtest::OpenedAddresses opened;

    // The x in the panel of each present button (web, photos, playlist, social), -1 for none.
    struct Case { int room; int x[4]; };
    const Case cases[] = { { 0, { 166, 202, 238, -1 } }, { 5, { -1, -1, -1, -1 } }, { 12, { 202, 238, -1, -1 } } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.room);
        hostSets (ParameterId::room, (float) c.room);
        auto& s = *e.studioBackground.currentStudio;
        const juce::ImageButton* buttons[4] = { &panel.webButton, &panel.photoButton, &panel.playlistButton, &panel.socialButton };
        const juce::String addresses[4] = { s.webPage, s.photoProfile, s.playlist, s.socialPage };

        std::vector<juce::String> expected;
        opened.addresses.clear();
        for (int b = 0; b < 4; ++b)
        {
            EXPECT_EQ (buttons[b]->isVisible(), c.x[b] >= 0) << b;
            if (c.x[b] < 0)
                continue;
            EXPECT_EQ (editor->getLocalArea (buttons[b], buttons[b]->getLocalBounds()),
                       juce::Rectangle<int> (719 + c.x[b], e.studioHeight + 263, 26, 26)) << b;
            clickOn (*buttons[b]);
            expected.push_back (addresses[b]);
        }
        EXPECT_EQ (opened.addresses, expected);

        // The picture's page control turns the description's pages too: no links from the third on.
        for (int page = 1; page < pagesOf[s.id]; ++page)
        {
            clickOn (*e.studioBackground.pagePicker.buttons[(size_t) page]);
            EXPECT_EQ (panel.currentPage, page);
            for (int b = 0; b < 4; ++b)
                EXPECT_EQ (buttons[b]->isVisible(), c.x[b] >= 0 && page < 2) << b << " on page " << page;
        }
    }
}

TEST_F (StudioWindowTest, WatchVideoFollowsTheServicesAddressesAndOpensOnlyHttps)
{
    TAVREL_NEEDS_DISPLAY();
    ScopedService service;
    service.fake.script (R"json({
        "/api/v1.0/studios/videos": {"json": {"status_code": 200, "studio_video_urls": {
            "Music Friends Studio": {"watch_now_video": "https://videos.example/music-friends"},
            "Spitfire Studio": {"watch_now_video": "http://videos.example/spitfire"},
            "Echo Bar Studio A": {"watch_now_video": "javascript:alert(1)"},
            "Echo Bar Studio B": {"watch_now_video": "file:///etc/passwd"},
            "Diamond Control Room": {"watch_now_video": "https://videos.example/diamond"}}}},
        "/api/status-check/v1.0": {"json": {"status_code": 200, "timestamp": "t1"}}})json");

    addUser ("ana");
    auto& e = openEditor();
    auto& button = e.studioBackground.watchVideoButton;
    // (On a slow machine, as under a sanitizer, the answer may already be in while the window opens.)
    if (service.fake.requestsTo ("/api/v1.0/studios/videos").empty())
    {
        EXPECT_FALSE (button.isVisible()) << "no address before the service answered";
    }
    settle();
    ASSERT_EQ (service.fake.requestsTo ("/api/v1.0/studios/videos").size(), 1u);
    ASSERT_FALSE (e.updateNotice.isVisible());
    EXPECT_TRUE (button.isVisible()) << "the window looks again once the service answered (room 0, an https video)";
    windowtest::OpenedAddresses opened;

    struct Case { int room; const char* opens; };
    const Case cases[] = {
        { 0, "https://videos.example/music-friends" }, { 2, "https://videos.example/spitfire" },
        { 4, nullptr }, // the Live Room has no video
        { 10, nullptr }, { 12, nullptr }, { 14, "https://videos.example/diamond" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.room);
        opened.addresses.clear();
        hostSets (ParameterId::room, (float) c.room);
        EXPECT_EQ (button.isVisible(), c.opens != nullptr);
        EXPECT_EQ (button.getPosition(), juce::Point<int> (905, e.studioHeight - 36));
        if (c.opens == nullptr)
            continue;
        clickOn (button);
        EXPECT_EQ (opened.addresses, std::vector<juce::String> { c.opens });
    }

    // The processor goes while the fake still answers.
    closeEditor();
    processor.reset();
}
