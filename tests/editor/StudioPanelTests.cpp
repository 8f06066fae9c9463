// The studios on screen: the picture, the studio list, the speaker selector, the studio menu with its tabs
// and the description panel, bound to the parameters as the window binds them, driven by real mouse events
// over the real catalog and the built asset library.
#include "ParameterTreeHost.h"
#include "WindowTestSupport.h"

#include "tavrel/editor/AssetAccessLookup.h"
#include "tavrel/editor/ComponentAttachment.h"
#include "tavrel/editor/KestraneStudios.h"
#include "tavrel/editor/StudioBackground.h"
#include "tavrel/editor/StudioMenu.h"
#include "tavrel/service/ApiHelper.h"
#include "tavrel/widgets/Fonts.h"

using namespace windowtest;

namespace
{
/** The processor's parameters that the studio panels drive, with their ranges and defaults; it hears
    overload protection as the processor's own parameter listener does. */
class StudioHost : public editortest::ParameterTreeHost, public juce::AudioProcessorValueTreeState::Listener
{
public:
    // The layout is built by a static function because the base class needs it before any member
    // of this class exists. The listener is added in the body, when the tree is ready.
    explicit StudioHost (bool aax) : ParameterTreeHost (layout (aax))
    {
        state.addParameterListener (StudioMenuLimiterTab::overloadParameterId, this);
    }
    // This runs before the base class destroys the tree, so the listener is taken off while there
    // is still a tree to take it off from.
    ~StudioHost() override { state.removeParameterListener (StudioMenuLimiterTab::overloadParameterId, this); }

    static juce::AudioProcessorValueTreeState::ParameterLayout layout (bool aax)
    {
        juce::AudioProcessorValueTreeState::ParameterLayout l;
        // The three helpers use the id as the parameter's display name too. They capture the
        // layout by reference and are used only inside this function, while it is alive.
        auto number = [&l] (const char* id, float low, float high, float initial) {
            l.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { id, 1 }, id,
                                                                 juce::NormalisableRange<float> (low, high), initial));
        };
        auto whole = [&l] (const char* id, int low, int high, int initial) {
            l.add (std::make_unique<juce::AudioParameterInt> (juce::ParameterID { id, 1 }, id, low, high, initial));
        };
        auto onOff = [&l] (const char* id, bool initial) {
            l.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { id, 1 }, id, initial));
        };
        // The ids must match the ones StudioWindow binds below, letter for letter, since the tree
        // finds its parameters by these strings. The starting values count as well: several tests
        // expect a fresh rig to have protection on, the limiter not bypassed and room 0 chosen.
        onOff ("vekLimiterBypass", false);
        number ("vekLimiterThreshold", -100.0f, 0.0f, -2.3f);
        number ("vekLimiterInputGain", -100.0f, 0.0f, 0.0f);
        number ("vekOutputLimiterThreshold", -100.0f, 0.0f, -0.2f);
        number ("vekLimiterRelease", 0.0f, 1000.0f, 50.0f);
        onOff ("vekLimiterOverloadProtection", true);
        whole ("hrtfIntensity", 1, 8, 6);
        onOff ("minimumPhase", false);
        number ("presetAmount", 0.0f, 100.0f, 100.0f);
        onOff ("presetBypass", false);
        whole ("presetType", 0, 3, 0);
        number ("ambience", 0.0f, 100.0f, 40.0f);
        onOff ("ambienceBypass", false);
        // The range goes on to 127 although the catalog's speakers end at 15. Values from 16 up
        // are therefore legal for a host to send, and the views have to cope with them.
        whole ("room", 0, 127, 0);
        number ("lrBalance", -1.0f, 1.0f, 0.0f);
        onOff ("lrBalanceBypass", false);
        // The bounce parameter exists only for the AAX case. StudioWindow binds it under the same
        // flag, so the two flags must agree; Rig passes one value to both.
        if (aax)
            onOff ("bounceBypass", true);
        return l;
    }

    void parameterChanged (const juce::String& id, float value) override { heard.push_back ({ id, value }); }

    float value (const char* id) const { return state.getRawParameterValue (id)->load(); }
    // Takes the value in the parameter's own units and converts it, as the tree expects 0 to 1:
    // -40 on the limiter threshold, which runs from -100 to 0, is sent as 0.6. No gesture is
    // opened around the change, so it arrives as automation would and not as a user's edit.
    void set (const char* id, float plain)
    {
        auto* p = state.getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (plain));
    }

    std::vector<std::pair<juce::String, float>> heard;
};

/** The picture over the studio menu, bound to the parameters in the order the window binds them. */
class StudioWindow : public juce::Component
{
public:
    // The menu is handed the picture's page picker, so the picture must be built first. Members
    // are built in the order they are declared, not in the order of this list, which is why
    // picture stands before menu in the class.
    StudioWindow (ProductCollection<StudioInfo>& catalog, const tavrel::widgets::AssetLookup& assets, StudioHost& host,
                  StudioBackground::VideoAddressLookup videos, bool aax)
        : picture (catalog, assets, std::move (videos), 480),
          menu ({ assets, catalog, picture.pagePicker, nullptr, &host, aax })
    {
        setSize (1000, 800);
        addAndMakeVisible (picture);
        // The picture takes the upper 480 pixels and the menu starts right below it, which leaves
        // the menu 320 of the window's 800.
        menu.setTopLeftPosition (0, 480);
        addAndMakeVisible (menu);

        auto& s = host.state;
        // The attachments are kept through unique pointers, so they stay at the same address while
        // the vector grows. They live until the destructor clears them.
        auto bind = [&] (const char* id, AttachedComponent& c) { attachments.push_back (std::make_unique<ComponentAttachment> (s, id, c)); };
        auto bindButton = [&] (const char* id, juce::Button& b) {
            buttons.push_back (std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (s, id, b));
        };
        bind ("ambience", menu.mainControlsTab.ambienceSlider);
        // One parameter drives three views: the picture, the studio list and the speaker selector.
        // A choice made in one of them reaches the other two through the parameter, and the tests
        // check them against each other for that reason.
        bind ("room", picture);
        bind ("room", menu.studioList);
        bind ("room", menu.mainControlsTab.speakerSelector);
        bind ("lrBalance", menu.settingsTab.balanceSlider);
        bind ("hrtfIntensity", menu.mainControlsTab.hrtfIntensitySlider);
        bindButton ("minimumPhase", menu.settingsTab.minimumPhaseSwitch);
        bind ("presetAmount", menu.headphonesTab.presetAmountSlider);
        bindButton ("presetBypass", menu.headphonesTab.presetBypass);
        bind ("presetType", menu.headphonesTab.presetTypeSelector);
        bindButton ("vekLimiterBypass", menu.tabStrip.bypassSwitch);
        bind ("vekLimiterThreshold", menu.limiterTab.thresholdSlider);
        bind ("vekLimiterInputGain", menu.limiterTab.inputGainSlider);
        bind ("vekOutputLimiterThreshold", menu.limiterTab.outputCeilingSlider);
        bind ("vekLimiterRelease", menu.limiterTab.releaseSlider);
        bindButton ("vekLimiterOverloadProtection", menu.limiterTab.overloadSwitch);
        bindButton ("ambienceBypass", menu.mainControlsTab.ambienceBypass);
        bindButton ("lrBalanceBypass", menu.settingsTab.balanceBypass);
        // The switch is null unless the menu was built with aax set, so the test of the flag has
        // to come before it is dereferenced.
        if (aax)
            bindButton ("bounceBypass", *menu.settingsTab.bounceSwitch);
    }

    // The bindings go while the controls and the host's parameters they connect are both still
    // there. The declaration order gives the same result, as both vectors stand after picture and
    // menu; keep them there if members are added.
    ~StudioWindow() override
    {
        buttons.clear();
        attachments.clear();
    }

    StudioBackground picture;
    StudioMenu menu;
    std::vector<std::unique_ptr<ComponentAttachment>> attachments;
    std::vector<std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment>> buttons;
};

/** Everything a studio test needs, torn down in the order the plug-in tears it down: the window first,
    the parameters next, the catalog and the asset library last. */
struct Rig
{
    // Only host and window are named here, but the members above them are built first from their
    // own initialisers. By the time the window takes the catalog and the lookup, both are
    // complete. Moving window up in the class would hand it objects that do not exist yet.
    explicit Rig (StudioBackground::VideoAddressLookup videos = {}, bool aax = false)
        : host (aax), window (catalog, lookup, host, std::move (videos), aax)
    {
    }

    AssetAccess assets { TAVREL_ASSET_LIBRARY_DIR, AssetAccess::assetLibraryFileName() };
    AssetAccessLookup lookup { assets };
    KestraneStudios catalog { &assets };
    StudioHost host;
    StudioWindow window;

    StudioMenu& menu() { return window.menu; }
    StudioBackground& picture() { return window.picture; }
    SpeakerInfo& speaker (int g) { return catalog.getSpeaker (g); }
    // A studio's id doubles as its index in the catalog's list, so the id must be from 0 to 5.
    // There is no range check.
    StudioInfo& studio (int id) { return *catalog.getItems()[(size_t) id]; }
    int room() const { return juce::roundToInt (host.value ("room")); }

    /** A point of the window inside a component, given in that component's own coordinates. */
    juce::Point<float> at (const juce::Component& c, juce::Point<int> p) { return window.getLocalPoint (&c, p).toFloat(); }
};

/** Counts what the host hears of one parameter. */
struct HostEar : juce::AudioProcessorParameter::Listener
{
    explicit HostEar (juce::AudioProcessorParameter& p) : parameter (p) { parameter.addListener (this); }
    ~HostEar() override { parameter.removeListener (this); }
    void parameterValueChanged (int, float) override { ++changes; }
    // The conditional picks one of the two counters and the increment works on that counter
    // itself, so a start adds to begins and an end adds to ends.
    void parameterGestureChanged (int, bool starting) override { ++(starting ? begins : ends); }
    juce::AudioProcessorParameter& parameter;
    int changes = 0, begins = 0, ends = 0;
};

juce::Point<float> centreOf (juce::Rectangle<float> area) { return area.getCentre(); }

// Clicks the middle of a tab's width, 8 pixels down in the strip. The item's position is in the
// strip's coordinates and goes through Rig::at to become a point of the window. The index is the
// same number that StudioMenu's tab constants and currentTab use.
void clickTab (OnScreen& screen, Rig& rig, int index)
{
    const auto& item = rig.menu().tabStrip.getItems()[(size_t) index];
    screen.click (rig.at (rig.menu().tabStrip, { item.x + item.width / 2, 8 }));
}

std::vector<int> statesOf (const std::vector<SpeakerInfo*>& tiles)
{
    std::vector<int> states;
    for (auto* t : tiles)
        states.push_back (t->state);
    return states;
}

// Both tables are indexed by studio id. Speakers are numbered through all studios, so a studio's
// speakers run up to the number before the next entry: studio 2 has the six from 4 to 9, and the
// others have two each. Studio 2 is also the one with a single page.
constexpr int firstSpeakerOf[6] = { 0, 2, 4, 10, 12, 14 };
constexpr int pagesOf[6] = { 3, 3, 1, 3, 3, 3 };
} // namespace

//==============================================================================
TEST (StudioPanels, EachRoomValueFromTheHostSwitchesStudioTileAndPageAndLeavesTheTabAlone)
{
    TAVREL_NEEDS_DISPLAY();
    Rig rig;
    OnScreen screen (rig.window);
    // The limiter tab is opened first so that a jump would show. A choice made in the studio list
    // brings up the main controls, and a room sent by the host must not do that.
    clickTab (screen, rig, StudioMenu::limiter);

    struct Case { int room, studio; const char* brand; const char* secondLine; };
    // Some neighbouring rows stay within one studio, such as 4, 7 and 9 in studio 2, and others
    // cross to a different one, so both kinds of change are covered. The last row leaves room 2 in
    // studio 1 chosen, and the loop after this one depends on that.
    const Case cases[] = {
        { 3, 1, "Genelec", "1032C - 30\xc2\xba" },     { 0, 0, "PMC", "AML 2 - 30\xc2\xba" },
        { 1, 0, "Unity", "Rock MkII - 30\xc2\xba" },     { 4, 2, "Genelec", "8030C - 30\xc2\xba" },
        { 7, 2, "Genelec", "8030C - 65\xc2\xba" },     { 9, 2, "Genelec", "8030C - 90\xc2\xba" },
        { 10, 3, "Focal", "Twin 6BE - 30\xc2\xba" },   { 13, 4, "Eve", "SC203 - 15\xc2\xba" },
        { 14, 5, "Dynaudio", "BM15A - 30\xc2\xba" },   { 15, 5, "Meyer", "815 - 30\xc2\xba" },
        { 2, 1, "Focal", "Trio 11 - 45\xc2\xba" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.room);
        // Leave the picture on a later page first: a new room always returns to the first.
        if (rig.picture().pagePicker.isVisible())
            screen.click (screen.centreOf (*rig.picture().pagePicker.buttons[1]));
        rig.host.set ("room", (float) c.room);

        auto& picture = rig.picture();
        EXPECT_EQ (picture.currentStudio->id, c.studio);
        EXPECT_EQ (picture.currentSpeaker, &rig.speaker (c.room));
        EXPECT_EQ (picture.currentPage, 0);
        EXPECT_EQ (rig.menu().descriptionPanel.currentPage, 0);
        const int pages = pagesOf[c.studio];
        EXPECT_EQ (picture.pagePicker.isVisible(), pages > 1) << "one-page studios show no page control";
        // The page control's width grows with the number of pages: 3 * 20 + 49 = 109 for three
        // pages and 69 for one. The picker has buttons up to maxPages, and those past the studio's
        // count are hidden, not removed.
        EXPECT_EQ (picture.pagePicker.getWidth(), pages * 20 + 49);
        for (int i = 0; i < PageControl::maxPages; ++i)
            EXPECT_EQ (picture.pagePicker.buttons[(size_t) i]->isVisible(), i < pages);

        // The list, the selector and the description follow the same value.
        for (int id = 0; id < 6; ++id)
            EXPECT_EQ (rig.studio (id).state, id == c.studio ? SpeakerInfo::selected : SpeakerInfo::normal);
        const auto tiles = rig.menu().mainControlsTab.speakerSelector.getTiles();
        // This has to hold before the loop below means anything, so the test stops here if the
        // selector shows the tiles of another studio.
        ASSERT_EQ (tiles, rig.studio (c.studio).speakers);
        for (auto* tile : tiles)
        {
            EXPECT_EQ (tile->state, tile->index == c.room ? SpeakerInfo::selected : SpeakerInfo::normal);
            // Tiles stand 108 pixels apart and are counted from the studio's first speaker, not
            // from speaker 0. Speaker 7 is the fourth of studio 2, so it sits at 108 * (7 - 4) =
            // 324.
            EXPECT_EQ (tile->getPosition(), juce::Point<int> (108 * (tile->index - firstSpeakerOf[c.studio]), 0));
        }
        EXPECT_EQ (rig.speaker (c.room).brand, c.brand);
        EXPECT_EQ (rig.speaker (c.room).getSecondLine(), juce::String::fromUTF8 (c.secondLine));
        EXPECT_EQ (rig.menu().descriptionPanel.currentStudio, &rig.studio (c.studio));
        EXPECT_EQ (rig.menu().tabStrip.getSelectedIndex(), (int) StudioMenu::limiter) << "a host change moves no tab";
    }

    // Values past the last speaker leave every view as it was.
    for (int room : { 16, 64, 127 })
    {
        // These values are inside the parameter's range but past the last speaker, 15. Room 2 from
        // the last row above must stay selected in the picture, the list and the tile.
        rig.host.set ("room", (float) room);
        EXPECT_EQ (rig.picture().currentSpeaker, &rig.speaker (2));
        EXPECT_EQ (rig.studio (1).state, SpeakerInfo::selected);
        EXPECT_EQ (rig.speaker (2).state, SpeakerInfo::selected);
    }
}

TEST (StudioPanels, TheSpeakerSelectorScrollsWithAFadeOnlyForStudiosOfMoreThanTwoSpeakers)
{
    Rig rig;
    auto& selector = rig.menu().mainControlsTab.speakerSelector;
    struct Case { int room, width; bool fade; };
    // The widths follow from the tiles: n tiles need (n - 1) * 108 + 100 pixels, so two give 208
    // and the six of studio 2 give 640. The view is 320 wide, which means that only the six need
    // the scroll bar and the fade.
    for (const auto& c : { Case { 0, 208, false }, Case { 5, 640, true }, Case { 15, 208, false } })
    {
        SCOPED_TRACE (c.room);
        rig.host.set ("room", (float) c.room);
        EXPECT_EQ (selector.getWidth(), c.width);
        EXPECT_EQ (selector.viewport.showFade, c.fade);
        EXPECT_EQ (selector.viewport.contentWidth, c.width);
        EXPECT_EQ (selector.viewport.getHorizontalScrollBar().isVisible(), c.width > 320);
        if (c.width <= 320)
            EXPECT_EQ (selector.viewport.getViewPositionX(), 0) << "a narrow studio shows from its first tile";
        // The position left behind matters for the next row: after the wide studio has been
        // scrolled, the two-speaker one must come back to its first tile by itself.
        selector.viewport.setViewPosition (1000, 0); // as far right as it goes
    }
}

TEST (StudioPanels, AClickOnASpeakerPairOfThePictureChoosesThatSpeaker)
{
    TAVREL_NEEDS_DISPLAY();
    Rig rig;
    OnScreen screen (rig.window);

    // For each studio with areas: start on its first speaker, then click the other pair, left or right.
    struct Case { int from, to; bool rightSide; };
    for (const auto& c : { Case { 0, 1, false }, Case { 1, 0, true }, Case { 2, 3, true }, Case { 10, 11, false },
                           Case { 12, 13, true }, Case { 15, 14, false } })
    {
        SCOPED_TRACE (c.to);
        rig.host.set ("room", (float) c.from);
        auto& target = rig.speaker (c.to);
        // The areas are used as window points without conversion, because the picture lies at the
        // window's top left corner.
        const auto point = centreOf (c.rightSide ? target.rightArea : target.leftArea);
        // Made after the starting room is set, so that change is not counted. The click must then
        // show up as one gesture with one change in it.
        HostEar ear (*rig.host.state.getParameter ("room"));

        screen.move (point);
        EXPECT_EQ (rig.picture().mouseMode, StudioBackground::speakerHovered);
        EXPECT_EQ (rig.picture().hoveredSpeaker, &target);
        EXPECT_EQ (target.state, SpeakerInfo::hovered) << "its tile lights up with it";

        // On the picture the choice is made by the press: the room parameter has already changed
        // here, before the release. The release only ends the pressed state, so a change to act on
        // release would break this check.
        screen.press (point);
        EXPECT_EQ (rig.picture().mouseMode, StudioBackground::speakerPressed);
        EXPECT_EQ (rig.room(), c.to);
        screen.release (point);
        EXPECT_EQ (rig.picture().mouseMode, StudioBackground::noSpeaker);
        EXPECT_EQ (ear.begins, 1);
        EXPECT_EQ (ear.changes, 1);
        EXPECT_EQ (target.state, SpeakerInfo::selected);
        EXPECT_EQ (rig.studio (rig.picture().currentStudio->id).state, SpeakerInfo::selected);

        screen.move ({ 500.0f, 460.0f }); // clear of every pair
    }
}

TEST (StudioPanels, TheLiveRoomAndTheLaterPagesIgnoreTheMouseOnThePictureButStillCloseTheMenus)
{
    TAVREL_NEEDS_DISPLAY();
    Rig rig;
    OnScreen screen (rig.window);
    int menuCloses = 0;
    // This callback stands in for the window's closing of its menus. It has to be called also
    // where the press chooses no speaker.
    rig.picture().onMouseDown = [&menuCloses] (const juce::MouseEvent&) { ++menuCloses; };

    struct Case { int room, page; };
    // Two different reasons for ignoring the mouse are covered. Room 6 is in studio 2, which is on
    // its first page, while the other two rows use studios with speaker pairs but on a later page,
    // where those pairs must not react.
    for (const auto& c : { Case { 6, 0 }, Case { 0, 1 }, Case { 12, 2 } })
    {
        SCOPED_TRACE (c.room);
        rig.host.set ("room", (float) c.room);
        // The page is clicked after the room is set because a change of studio goes back to page
        // 0; the other way round the click would be undone.
        if (c.page > 0)
            screen.click (screen.centreOf (*rig.picture().pagePicker.buttons[(size_t) c.page]));
        ASSERT_EQ (rig.picture().currentPage, c.page);

        const int before = menuCloses;
        // Walks the speakers of the current studio by starting at its first one and stopping when
        // studioFor names another studio. The bound of 16 keeps the walk inside the catalog in
        // case the studio is the last one.
        for (int g = firstSpeakerOf[rig.picture().currentStudio->id]; g < 16 && rig.catalog.studioFor (g) == rig.picture().currentStudio; ++g)
        {
            for (const auto& area : { rig.speaker (g).leftArea, rig.speaker (g).rightArea })
            {
                // A speaker without an area is tried in the middle of the picture instead, at
                // (500, 240) of 1000 by 480, so the mouse is still moved and clicked there and the
                // count of menu closings grows.
                screen.move (area.isEmpty() ? juce::Point<float> (500.0f, 240.0f) : centreOf (area));
                EXPECT_EQ (rig.picture().mouseMode, StudioBackground::noSpeaker);
                screen.click (area.isEmpty() ? juce::Point<float> (500.0f, 240.0f) : centreOf (area));
            }
        }
        EXPECT_EQ (rig.room(), c.room);
        EXPECT_GT (menuCloses, before) << "every press on the picture closes the menus";
        EXPECT_EQ (rig.picture().currentPage, c.page);
    }
}

TEST (StudioPanels, HoveringShowsTheOtherPairOnThePictureFromItsAreaOrItsTileAndLeavingClearsIt)
{
    TAVREL_NEEDS_DISPLAY();
    Rig rig;
    OnScreen screen (rig.window);
    rig.host.set ("room", 0.0f);
    auto& other = rig.speaker (1);
    const auto spot = centreOf (other.leftArea).toInt();
    // Two reference colours are taken at one point, quiet without a hover and lit with it. The
    // checks further on compare with these and not with fixed colours, so the test does not depend
    // on what the studio's pictures show.
    const auto quiet = pixelAt (snapshot (rig.window), spot.x, spot.y);

    screen.move (centreOf (other.leftArea));
    const auto lit = pixelAt (snapshot (rig.window), spot.x, spot.y);
    EXPECT_FALSE (coloursNear (lit, quiet, 8)) << "the hover picture of the pair shows";

    // Leaving onto one of the picture's buttons ends the hover on the picture and on the tile.
    screen.move (screen.centreOf (rig.picture().watchVideoButton.isVisible() ? (juce::Component&) rig.picture().watchVideoButton
                                                                            : (juce::Component&) rig.picture().logoButton));
    EXPECT_EQ (rig.picture().mouseMode, StudioBackground::noSpeaker);
    EXPECT_EQ (other.state, SpeakerInfo::normal);
    EXPECT_TRUE (coloursNear (pixelAt (snapshot (rig.window), spot.x, spot.y), quiet, 2));

    // The tile in the selector lights the same pair; pressing it shows the choice before the release.
    screen.move (screen.centreOf (other));
    EXPECT_EQ (rig.picture().hoveredSpeaker, &other);
    EXPECT_TRUE (coloursNear (pixelAt (snapshot (rig.window), spot.x, spot.y), lit, 2));
    screen.press (screen.centreOf (other));
    EXPECT_EQ (rig.picture().currentSpeaker, &other);
    EXPECT_EQ (other.state, SpeakerInfo::pressed);
    screen.release (screen.centreOf (other));
    EXPECT_EQ (rig.room(), 1);
    EXPECT_EQ (other.state, SpeakerInfo::selected);
    EXPECT_EQ (rig.speaker (0).state, SpeakerInfo::normal);
}

TEST (StudioPanels, AStudioChosenAgainReselectsTheSpeakerLastChosenInIt)
{
    TAVREL_NEEDS_DISPLAY();
    Rig rig;
    OnScreen screen (rig.window);

    struct Case { int studio, speaker; };
    // Studio 3 is where the test goes in between, so it has no row of its own. Studio 0 comes last
    // on purpose: a new rig starts in room 0, and a click on the studio already selected does
    // nothing, so as the first row it would not test a choice.
    for (const auto& c : { Case { 1, 3 }, Case { 2, 7 }, Case { 4, 13 }, Case { 0, 1 } })
    {
        SCOPED_TRACE (c.studio);
        screen.click (screen.centreOf (rig.studio (c.studio)));
        EXPECT_EQ (rig.room(), firstSpeakerOf[c.studio]) << "the first visit starts on the first speaker";
        auto& tile = rig.speaker (c.speaker);
        // Scrolls a tile into the 320 pixel view before it is clicked. Speaker 7 stands at x 324,
        // so the view moves by 112 and the tile covers 212 to 312. Tiles at 212 or less fit
        // without scrolling.
        rig.menu().mainControlsTab.speakerSelector.viewport.setViewPosition (tile.getX() > 212 ? tile.getX() - 212 : 0, 0);
        screen.click (screen.centreOf (tile));
        EXPECT_EQ (rig.room(), c.speaker);

        screen.click (screen.centreOf (rig.studio (c.studio == 3 ? 4 : 3)));
        EXPECT_NE (rig.room(), c.speaker);
        // Another tab is opened first, so that the main controls found afterwards were brought up
        // by the click in the studio list and were not simply still there.
        clickTab (screen, rig, StudioMenu::headphones);
        screen.click (screen.centreOf (rig.studio (c.studio)));
        EXPECT_EQ (rig.room(), c.speaker);
        EXPECT_EQ (rig.menu().tabStrip.getSelectedIndex(), (int) StudioMenu::mainControls) << "a choice in the list shows the speakers";
        EXPECT_TRUE (rig.menu().mainControlsTab.isVisible());
    }
}

TEST (StudioPanels, ATileDrawsItsStateInItsFillAndOutline)
{
    // The tiles paint their fill and outline without an asset library, so this test passes a null
    // one. It needs no display either, as the tile is drawn straight into an image.
    KestraneStudios catalog (nullptr);
    auto& tile = catalog.getSpeaker (7);
    const auto none = juce::Colours::transparentBlack;
    // (state, disabled) -> the fill right of the text, the outline's colour on its left edge
    struct Case { int state; bool disabled; juce::Colour fill, outline; };
    const Case cases[] = {
        { SpeakerInfo::selected, false, none, juce::Colour (0xff0270ff) },
        { SpeakerInfo::hovered, false, juce::Colour (40, 40, 40).withAlpha (0.5f), juce::Colour (0xff9a9a9b) },
        { SpeakerInfo::pressed, false, juce::Colour (0xff282828), juce::Colours::white },
        { SpeakerInfo::normal, false, none, juce::Colour (0xff4a4a4a) },
        { SpeakerInfo::hovered, true, none, juce::Colour (0xff4a4a4a).withAlpha (0.5f) },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.state) + (c.disabled ? " disabled" : ""));
        tile.state = c.state;
        tile.disabled = c.disabled;
        const auto image = snapshot (tile);
        EXPECT_TRUE (coloursNear (pixelAt (image, 97, 37), c.fill, 4));
        // The one-pixel outline straddles the edge at x 1: half of it covers the first column.
        const auto edge = pixelAt (image, 0, 20);
        EXPECT_TRUE (coloursNear (edge.withAlpha (1.0f), c.outline.withAlpha (1.0f), 6));
        EXPECT_NEAR (edge.getFloatAlpha(), 0.5f * c.outline.getFloatAlpha(), 0.1f);
    }
}

TEST (StudioPanels, TheSelectedStudioAndTheSelectedTileIgnoreTheMouse)
{
    TAVREL_NEEDS_DISPLAY();
    Rig rig;
    OnScreen screen (rig.window);
    rig.host.set ("room", 3.0f);
    HostEar ear (*rig.host.state.getParameter ("room"));
    // Room 3 selects studio 1 and speaker 3, the two components used here. Neither a hover nor a
    // click may change their state or open a gesture on the parameter.
    for (juce::Component* c : std::initializer_list<juce::Component*> { &rig.studio (1), &rig.speaker (3) })
    {
        screen.move (screen.centreOf (*c));
        screen.click (screen.centreOf (*c));
    }
    EXPECT_EQ (ear.begins, 0);
    EXPECT_EQ (rig.studio (1).state, SpeakerInfo::selected);
    EXPECT_EQ (rig.speaker (3).state, SpeakerInfo::selected);
}

TEST (StudioPanels, AStudioItemShowsEachMouseStateInItsColours)
{
    TAVREL_NEEDS_DISPLAY();
    Rig rig;
    OnScreen screen (rig.window);
    rig.host.set ("room", 0.0f);
    auto& item = rig.studio (3);
    const auto spot = rig.at (item, { 150, 5 }).toInt();
    // Takes a new picture of the whole window at each call, so the colour includes what lies
    // behind the item. That is why the hovered colour is compared as half-transparent blue laid
    // over black, about (1, 56, 127).
    auto colour = [&] { return pixelAt (snapshot (rig.window), spot.x, spot.y); };

    EXPECT_TRUE (coloursNear (colour(), juce::Colour (0xff282828)));
    screen.move (screen.centreOf (item));
    EXPECT_TRUE (coloursNear (colour(), over (juce::Colour (2, 112, 255).withAlpha (0.5f), juce::Colours::black)));
    screen.press (screen.centreOf (item));
    EXPECT_TRUE (coloursNear (colour(), juce::Colours::black)) << "pressed: the list shows through";
    screen.release (screen.centreOf (item));
    EXPECT_TRUE (coloursNear (colour(), juce::Colour (0xff0270ff)));
}

TEST (StudioPanels, WithRoomSimulationOffTheListIsLockedDarkenedAndSaysWhy)
{
    TAVREL_NEEDS_DISPLAY();
    Rig rig;
    OnScreen screen (rig.window);
    rig.host.set ("room", 11.0f);
    auto& list = rig.menu().studioList;
    const auto spot = rig.at (rig.studio (0), { 150, 5 }).toInt();

    list.setStudioLock (true);
    for (int id = 0; id < 6; ++id)
    {
        EXPECT_TRUE (rig.studio (id).disabled);
        // Room 11 belongs to studio 3, and the selected studio is the one item that gets no
        // explanation, as nobody needs to click it.
        EXPECT_EQ (rig.studio (id).getTooltip(), id == 3 ? "" : StudioInfoPanel::lockedTooltip);
    }
    // The expected colour is built in the order of painting. The item's grey of 40 at half alpha
    // over black gives 20, and the black of 0.6 alpha laid over that leaves 8.
    EXPECT_TRUE (coloursNear (pixelAt (snapshot (rig.window), spot.x, spot.y),
                              over (juce::Colours::black.withAlpha (0.6f), over (juce::Colour (0xff282828).withAlpha (0.5f), juce::Colours::black))));
    screen.click (screen.centreOf (rig.studio (0)));
    EXPECT_EQ (rig.room(), 11);
    EXPECT_EQ (rig.studio (0).state, SpeakerInfo::normal);

    // The host may still change the room: the newly selected item explains nothing, the old one does.
    rig.host.set ("room", 0.0f);
    EXPECT_EQ (rig.studio (0).getTooltip(), "");
    EXPECT_EQ (rig.studio (3).getTooltip(), StudioInfoPanel::lockedTooltip);

    list.setStudioLock (false);
    // Studio 4 has not been visited in this rig, so the click lands on its first speaker, number
    // 12. This shows that the lock is really off and not just its darkening.
    screen.click (screen.centreOf (rig.studio (4)));
    EXPECT_EQ (rig.room(), 12);
    for (int id = 0; id < 6; ++id)
        EXPECT_EQ (rig.studio (id).getTooltip(), "");
}

TEST (StudioPanels, TheDescriptionShowsTheLinksOfItsStudioRightAlignedOnTheFirstTwoPagesOnly)
{
    TAVREL_NEEDS_DISPLAY();
    Rig rig;
    OnScreen screen (rig.window);
    auto& panel = rig.menu().descriptionPanel;

    // The x of each present button (web, photos, playlist, social), -1 for none.
    struct Case { int room; int x[4]; };
    // Buttons are packed to the right in steps of 36 pixels, so the last one present is at x 238
    // whatever the number: three give 166, 202 and 238, and two give 202 and 238. Studio 2 has no
    // links at all.
    const Case cases[] = {
        { 0, { 166, 202, 238, -1 } }, { 2, { 202, 238, -1, -1 } },  { 4, { -1, -1, -1, -1 } },
        { 10, { 166, 202, 238, -1 } }, { 12, { 202, 238, -1, -1 } }, { 14, { 202, 238, -1, -1 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.room);
        rig.host.set ("room", (float) c.room);
        const juce::ImageButton* buttons[4] = { &panel.webButton, &panel.photoButton, &panel.playlistButton, &panel.socialButton };
        // A new room starts on page 0, so the first round clicks nothing and the later ones go
        // forward one page at a time. Studio 2 has one page and so gets one round, without a page
        // control to click.
        for (int page = 0; page < pagesOf[rig.picture().currentStudio->id]; ++page)
        {
            if (page > 0)
                screen.click (screen.centreOf (*rig.picture().pagePicker.buttons[(size_t) page]));
            for (int b = 0; b < 4; ++b)
            {
                EXPECT_EQ (buttons[b]->isVisible(), c.x[b] >= 0 && page < 2) << "button " << b << " on page " << page;
                // The place is checked on the third page too, where the buttons are hidden: a page
                // change switches their visibility and leaves their bounds alone.
                if (c.x[b] >= 0)
                    EXPECT_EQ (buttons[b]->getBounds(), juce::Rectangle<int> (c.x[b], 263, 26, 26));
            }
        }
    }
}

TEST (StudioPanels, ALinkButtonOpensItsStudiosAddress)
{
    TAVREL_NEEDS_DISPLAY();
    Rig rig;
    OnScreen screen (rig.window);
    // Declared before the clicks so that it is in place when the first address is opened. The
    // result is compared with the catalog's own fields, in the order of the clicks, so a change of
    // address in the catalog needs no change here.
    OpenedAddresses opened;
    rig.host.set ("room", 10.0f);
    auto& panel = rig.menu().descriptionPanel;
    auto& studio = rig.studio (3);
    screen.click (screen.centreOf (panel.webButton));
    screen.click (screen.centreOf (panel.photoButton));
    screen.click (screen.centreOf (panel.playlistButton));
    EXPECT_EQ (opened.addresses, (std::vector<juce::String> { studio.webPage, studio.photoProfile, studio.playlist }));
}

TEST (StudioPanels, TheThirdPageShowsTheExtraPictureWhereTheLinksWereAndTheTextMakesRoomOnlyWithoutOne)
{
    TAVREL_NEEDS_DISPLAY();
    Rig rig;
    OnScreen screen (rig.window);
    auto& panel = rig.menu().descriptionPanel;
    const juce::Rectangle<int> imageArea (127, 250, 134, 47);

    struct Case { int room; bool picture; int textHeight; };
    // The text starts at y 98. With a height of 142 it ends at 240, above the picture that begins
    // at 250; with 183 it ends at 281 and uses part of the free space.
    for (const auto& c : { Case { 0, true, 142 }, Case { 14, false, 183 } })
    {
        SCOPED_TRACE (c.room);
        rig.host.set ("room", (float) c.room);
        screen.click (screen.centreOf (*rig.picture().pagePicker.buttons[2]));
        EXPECT_EQ (panel.textPanel.getHeight(), c.textHeight);

        panel.textPanel.setVisible (false); // only the panel's own painting is looked at
        const auto image = snapshot (panel);
        panel.textPanel.setVisible (true);
        // Counts the pixels brighter than 0.2 in an area of 134 by 47, which is 6298 pixels. More
        // than 100 of them mean that a picture is there, so the check does not depend on what it
        // shows.
        int lit = 0;
        for (int y = imageArea.getY(); y < imageArea.getBottom(); ++y)
            for (int x = imageArea.getX(); x < imageArea.getRight(); ++x)
                lit += pixelAt (image, x, y).getBrightness() > 0.2f ? 1 : 0;
        EXPECT_EQ (lit > 100, c.picture) << lit << " bright pixels";
    }
}

TEST (StudioPanels, TheDimmedDescriptionIsDarkenedOverItsText)
{
    TAVREL_NEEDS_DISPLAY();
    Rig rig;
    rig.host.set ("room", 0.0f);
    auto& panel = rig.menu().descriptionPanel;
    // The point is the middle of the rightmost link button, which is 26 by 26 at (238, 263). It
    // belongs to a child of the panel, so the check fails if the dimming is painted beneath the
    // children and not over them.
    const auto before = pixelAt (snapshot (panel), 238 + 13, 263 + 13);
    panel.setDimmed (true);
    EXPECT_TRUE (coloursNear (pixelAt (snapshot (panel), 238 + 13, 263 + 13), over (juce::Colours::black.withAlpha (0.6f), before)));
}

TEST (StudioPanels, WatchVideoFollowsTheStudiosAddressAndOpensOnlyHttps)
{
    TAVREL_NEEDS_DISPLAY();
    juce::String address;
    std::vector<int> askedFor;
    // The lookup captures address and askedFor by reference, so the test can change the answer
    // between rows. Both are declared before the rig and so outlive the picture that calls it.
    Rig rig ([&] (int id) { askedFor.push_back (id); return address; });
    OnScreen screen (rig.window);
    OpenedAddresses opened;
    auto& button = rig.picture().watchVideoButton;

    struct Case { const char* given; const char* opens; };
    const Case cases[] = {
        { "https://videos.example/echo-bar", "https://videos.example/echo-bar" },
        { "http://videos.example/plain", "https://videos.example/plain" },
        { "javascript:alert(1)", nullptr },
        { "file:///etc/passwd", nullptr },
        { "https://", nullptr },
        { "ftp://videos.example/x", nullptr },
        { "", nullptr },
    };
    int room = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.given);
        address = c.given;
        askedFor.clear();
        opened.addresses.clear();
        // Alternates between rooms 10 and 12, which are in studios 3 and 4. Each row therefore
        // changes the studio, and the lookup must be asked exactly once, for the new one.
        room = room == 10 ? 12 : 10;
        rig.host.set ("room", (float) room);
        EXPECT_EQ (askedFor, std::vector<int> { rig.picture().currentStudio->id });
        EXPECT_EQ (button.isVisible(), c.opens != nullptr);
        EXPECT_EQ (button.getX(), 905);
        // The picker keeps its place whether the video button shows or not. With three pages it is
        // 109 wide and ends at 895, 10 pixels short of the button at 905.
        EXPECT_EQ (rig.picture().pagePicker.getX(), 786);
        if (button.isVisible())
            screen.click (screen.centreOf (button));
        else if (button.onClick)
            button.onClick(); // even a forced click opens nothing the opener would refuse
        // Runs the messages still waiting, so that an address opened a little late would also be
        // seen in the rows that expect none.
        pump();
        if (c.opens != nullptr)
            EXPECT_EQ (opened.addresses, std::vector<juce::String> { c.opens });
        else
            EXPECT_TRUE (opened.addresses.empty());
    }

    // A new address from the service is what the next click opens.
    address = "https://videos.example/first";
    // The last row left the button hidden, and this call brings it back so that it can be clicked.
    // The address then changes without another call, so the newer one can only be opened if the
    // lookup is asked again at the click.
    rig.picture().updateVideoButton();
    address = "https://videos.example/newer";
    opened.addresses.clear();
    screen.click (screen.centreOf (button));
    EXPECT_EQ (opened.addresses, std::vector<juce::String> { "https://videos.example/newer" });
}

TEST (StudioPanels, AServiceClientWithoutVideoAddressesShowsNoWatchVideo)
{
    AssetAccess assets (TAVREL_ASSET_LIBRARY_DIR, AssetAccess::assetLibraryFileName());
    AssetAccessLookup lookup (assets);
    KestraneStudios catalog (&assets);
    kestrane::ApiHelper service (nullptr, nullptr, nullptr);
    // Here the picture is given the service itself in place of a lookup function. The client is
    // made with three null arguments and has no video addresses to offer.
    StudioBackground picture (catalog, lookup, service, 480);
    for (int room : { 0, 4, 15 })
    {
        // The picture is driven directly, without a parameter, so the room has to be scaled by
        // hand to the 0 to 1 of a range ending at 127: room 15 becomes about 0.118.
        picture.setNormalisedValue ((float) room / 127.0f, false);
        EXPECT_FALSE (picture.watchVideoButton.isVisible());
    }
}

TEST (StudioPanels, ClosingTheWindowLeavesTheCatalogWithoutAPointerIntoIt)
{
    AssetAccess assets (TAVREL_ASSET_LIBRARY_DIR, AssetAccess::assetLibraryFileName());
    AssetAccessLookup lookup (assets);
    // The catalog is held by pointer so that it can outlive the first window, serve a second one
    // and then be destroyed at a chosen moment, with the host and the asset library still there.
    auto catalog = std::make_unique<KestraneStudios> (&assets);
    StudioHost host (false);
    {
        StudioWindow window (*catalog, lookup, host, {}, false);
        host.set ("room", 7.0f);
        // These checks make sure that the window really set its listener, callback and scroll bar.
        // Without them, the null checks after the window has gone would also pass for a window
        // that had never set anything.
        for (int g = 0; g < 16; ++g)
            ASSERT_EQ (catalog->getSpeaker (g).getMouseListener(), &window.picture);
        ASSERT_TRUE (catalog->getSpeaker (7).onClick);
        ASSERT_NE (catalog->getItems()[2]->scrollBar.getComponent(), nullptr);
    }
    for (int g = 0; g < 16; ++g)
    {
        SCOPED_TRACE (g);
        auto& speaker = catalog->getSpeaker (g);
        EXPECT_EQ (speaker.getMouseListener(), nullptr);
        EXPECT_FALSE (speaker.onClick);
        EXPECT_EQ (speaker.getParentComponent(), nullptr);
    }
    for (auto* studio : catalog->getItems())
    {
        SCOPED_TRACE (studio->id);
        EXPECT_FALSE (studio->onClick);
        EXPECT_EQ (studio->scrollBar.getComponent(), nullptr);
        EXPECT_EQ (studio->getParentComponent(), nullptr);
    }
    // The records work on with a new window, then go after it.
    {
        StudioWindow again (*catalog, lookup, host, {}, false);
        // The host still holds room 7 from before, so the new window has to select that speaker
        // from the parameter when it binds, without another change from the host.
        EXPECT_EQ (catalog->getSpeaker (7).state, SpeakerInfo::selected);
    }
    catalog.reset();
}

//==============================================================================
TEST (StudioMenuTabs, TheTabStripShowsOneTabAtATimeAndTheIconShowsTheSettings)
{
    TAVREL_NEEDS_DISPLAY();
    Rig rig;
    OnScreen screen (rig.window);
    auto& menu = rig.menu();
    const juce::Component* tabs[4] = { &menu.mainControlsTab, &menu.headphonesTab, &menu.limiterTab, &menu.settingsTab };
    // The order prepares the last check: tab 0 is opened just before the settings at the end, so a
    // second click on the settings has to lead back to 0. Earlier the settings are left by
    // choosing another tab, which must work as well.
    for (int pick : { 2, 1, 3, 0, 3 })
    {
        SCOPED_TRACE (pick);
        clickTab (screen, rig, pick);
        EXPECT_EQ (menu.currentTab, pick);
        for (int t = 0; t < 4; ++t)
        {
            EXPECT_EQ (tabs[t]->isVisible(), t == pick);
            // The four tabs lie on the same rectangle, so it is visibility alone that decides
            // which one shows. Two visible at once would paint over each other.
            EXPECT_EQ (tabs[t]->getBounds(), juce::Rectangle<int> (316, 52, 320, 268));
        }
    }
    clickTab (screen, rig, 3);
    EXPECT_EQ (menu.currentTab, 0) << "a second click on the icon goes back to the tab before it";
    EXPECT_TRUE (menu.mainControlsTab.isVisible());
}

TEST (StudioMenuTabs, ResetRestoresTheLimiterDefaultsTurnsProtectionOnAndTellsTheProcessorOnce)
{
    TAVREL_NEEDS_DISPLAY();
    // Runs once from each state of protection. Both must end with it on and with one report to the
    // processor, also when it was on before and the value ends where it began.
    for (bool protectionWasOn : { false, true })
    {
        SCOPED_TRACE (protectionWasOn);
        Rig rig;
        OnScreen screen (rig.window);
        clickTab (screen, rig, StudioMenu::limiter);
        // The four values are moved off their defaults so that Reset has something to change in
        // each. The list of what was heard is cleared after these calls, because setting
        // protection may add to it.
        rig.host.set ("vekLimiterThreshold", -40.0f);
        rig.host.set ("vekLimiterInputGain", -12.0f);
        rig.host.set ("vekOutputLimiterThreshold", -6.0f);
        rig.host.set ("vekLimiterRelease", 400.0f);
        rig.host.set ("vekLimiterOverloadProtection", protectionWasOn ? 1.0f : 0.0f);
        rig.host.heard.clear();

        struct Expected { const char* id; float value; };
        const Expected expected[] = { { "vekLimiterThreshold", -2.3f }, { "vekLimiterInputGain", 0.0f },
                                      { "vekOutputLimiterThreshold", -0.2f }, { "vekLimiterRelease", 50.0f } };
        // The ears are held through unique pointers because each has registered its own address
        // with a parameter and must not move when the vector grows. They are made after the
        // starting values are set, so only Reset's gestures are counted.
        std::vector<std::unique_ptr<HostEar>> ears;
        for (const auto& e : expected)
            ears.push_back (std::make_unique<HostEar> (*rig.host.state.getParameter (e.id)));

        screen.click (screen.centreOf (rig.menu().limiterTab.resetButton));

        for (size_t i = 0; i < std::size (expected); ++i)
        {
            EXPECT_NEAR (rig.host.value (expected[i].id), expected[i].value, 1e-3f) << expected[i].id;
            EXPECT_EQ (ears[i]->begins, 1) << expected[i].id << " changes inside one gesture";
            EXPECT_EQ (ears[i]->ends, 1);
        }
        EXPECT_EQ (rig.host.value ("vekLimiterOverloadProtection"), 1.0f);
        ASSERT_EQ (rig.host.heard.size(), 1u) << "the processor hears of protection once";
        EXPECT_EQ (rig.host.heard[0].second, 1.0f);
        auto& release = rig.menu().limiterTab.releaseSlider;
        // Protection sets the release time itself, so turning it on through Reset must also grey
        // the release slider and give its reason, just as the switch does.
        EXPECT_TRUE (release.disabled);
        EXPECT_EQ (release.paramLabel.getTooltip(), StudioMenuLimiterTab::releaseLockedTooltip);
    }
}

TEST (StudioMenuTabs, ProtectionAndBypassGreyTheLimiterControlsOut)
{
    TAVREL_NEEDS_DISPLAY();
    Rig rig;
    OnScreen screen (rig.window);
    clickTab (screen, rig, StudioMenu::limiter);
    auto& tab = rig.menu().limiterTab;
    auto& bypass = rig.menu().tabStrip.bypassSwitch;

    // (overload protection, limiter bypass) -> release greyed, the other three greyed, switch and Reset usable
    struct Case { bool protection, bypassed, releaseGreyed, othersGreyed, usable; const char* releaseTooltip; };
    // The rows run in sequence on one rig, and the first matches the starting values, so it clicks
    // nothing. Release is greyed by either setting, the other three sliders by the bypass alone.
    // The release tooltip follows protection only, so it stays empty when the bypass is the
    // reason.
    const Case cases[] = {
        { true, false, true, false, true, StudioMenuLimiterTab::releaseLockedTooltip },
        { false, false, false, false, true, "" },
        { false, true, true, true, false, "" },
        { true, true, true, true, false, StudioMenuLimiterTab::releaseLockedTooltip },
        { false, true, true, true, false, "" }, // the host turns protection off while bypassed
        { false, false, false, false, true, "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String ((int) c.protection) + " " + juce::String ((int) c.bypassed));
        if (bypass.getToggleState() != c.bypassed)
            screen.click (screen.centreOf (bypass));
        if (tab.overloadSwitch.getToggleState() != c.protection)
        {
            // While the limiter is bypassed the overload switch is disabled and a click would do
            // nothing, so the change has to come from the host. Otherwise the switch itself is
            // clicked, which tests the way from the control to the parameter.
            if (c.bypassed)
                rig.host.set ("vekLimiterOverloadProtection", c.protection ? 1.0f : 0.0f);
            else
                screen.click (screen.centreOf (tab.overloadSwitch));
        }
        EXPECT_EQ (rig.host.value ("vekLimiterBypass") >= 0.5f, c.bypassed);
        EXPECT_EQ (rig.host.value ("vekLimiterOverloadProtection") >= 0.5f, c.protection);
        EXPECT_EQ (rig.menu().meter.limiterBypassed, c.bypassed);
        EXPECT_EQ (tab.releaseSlider.disabled, c.releaseGreyed);
        EXPECT_EQ (tab.releaseSlider.paramLabel.getTooltip(), c.releaseTooltip);
        for (auto* s : { &tab.thresholdSlider, &tab.inputGainSlider, &tab.outputCeilingSlider })
            EXPECT_EQ (s->disabled, c.othersGreyed);
        EXPECT_EQ (tab.overloadSwitch.isEnabled(), c.usable);
        EXPECT_EQ (tab.resetButton.isEnabled(), c.usable);
    }
}

TEST (StudioMenuTabs, TheEngagedLampLightsOnlyWhileTheLimiterWorksAndIsNotBypassed)
{
    TAVREL_NEEDS_DISPLAY();
    // A meter source with fixed levels in which only the gain reduction can be changed by the
    // test. The object is declared before the rig, because the meter keeps a plain pointer to it
    // and must be gone first.
    struct Source : StereoDecibelMeter::Source
    {
        float getPeakLeft() const override { return 0.0f; }
        float getRmsLeft() const override { return 0.0f; }
        float getPeakRight() const override { return 0.0f; }
        float getRmsRight() const override { return 0.0f; }
        float getMomentaryLoudness() const override { return -100.0f; }
        bool hasFirstLimiterStage() const override { return true; }
        float getLimiterGainReduction() const override { return reduction; }
        bool isOfflineBounceBypassActive() const override { return false; }
        float reduction = 0.0f;
    } source;

    Rig rig;
    OnScreen screen (rig.window);
    rig.menu().meter.source = &source;
    clickTab (screen, rig, StudioMenu::limiter);
    const auto lamp = rig.at (rig.menu().limiterTab, { 172, 29 }).toInt();
    const juce::Colour amber (0xffffcd19);

    struct Case { bool bypassed; float reduction; float alpha; };
    // Rows next to each other change one input at a time where it matters. The reduction stays at
    // -6 while the bypass goes on, so the bypass alone must dim the lamp, and it stays at -2 when
    // the bypass goes off and the lamp must light again.
    for (const auto& c : { Case { false, -3.0f, 1.0f }, Case { false, 0.0f, 0.4f }, Case { false, -6.0f, 1.0f },
                           Case { true, -6.0f, 0.4f }, Case { true, -2.0f, 0.4f }, Case { false, -2.0f, 1.0f },
                           Case { false, 0.0f, 0.4f }, Case { false, -1.0f, 1.0f } })
    {
        SCOPED_TRACE (juce::String ((int) c.bypassed) + " " + juce::String (c.reduction));
        if (rig.menu().tabStrip.bypassSwitch.getToggleState() != c.bypassed)
            screen.click (screen.centreOf (rig.menu().tabStrip.bypassSwitch));
        source.reduction = c.reduction;
        // The meter's timer function is called by hand, after the new reduction is set, so the
        // test does not have to wait for the timer. The lamp's dim state is the same amber at 0.4
        // alpha, which over black is about (102, 82, 10).
        rig.menu().meter.timerCallback();
        EXPECT_TRUE (coloursNear (pixelAt (snapshot (rig.window), lamp.x, lamp.y), over (amber.withAlpha (c.alpha), juce::Colours::black)));
    }
}

TEST (StudioMenuTabs, TheBypassSwitchesGreyTheirSlidersOut)
{
    TAVREL_NEEDS_DISPLAY();
    Rig rig;
    OnScreen screen (rig.window);
    auto& menu = rig.menu();
    struct Case { int tab; juce::TextButton* button; OneWaySlider* slider; const char* parameter; };
    const Case cases[] = {
        { StudioMenu::mainControls, &menu.mainControlsTab.ambienceBypass, &menu.mainControlsTab.ambienceSlider, "ambienceBypass" },
        { StudioMenu::headphones, &menu.headphonesTab.presetBypass, &menu.headphonesTab.presetAmountSlider, "presetBypass" },
        { StudioMenu::settings, &menu.settingsTab.balanceBypass, &menu.settingsTab.balanceSlider, "lrBalanceBypass" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.parameter);
        // The tab must be in front before its bypass button is clicked, as the click goes to a
        // point of the window and would land on whichever tab is visible there.
        clickTab (screen, rig, c.tab);
        screen.click (screen.centreOf (*c.button));
        EXPECT_EQ (rig.host.value (c.parameter), 1.0f);
        EXPECT_TRUE (c.slider->disabled);
        rig.host.set (c.parameter, 0.0f); // the host's change reaches the slider too
        EXPECT_FALSE (c.slider->disabled);
    }
}

TEST (StudioMenuTabs, WhileThePresetLibraryIsFetchedOnlyMinPhaseCanBeChosen)
{
    TAVREL_NEEDS_DISPLAY();
    Rig rig;
    OnScreen screen (rig.window);
    clickTab (screen, rig, StudioMenu::headphones);
    auto& tab = rig.menu().headphonesTab;
    const auto tiles = tab.presetTypeSelector.getTiles();
    ASSERT_EQ (tiles.size(), 4u);
    EXPECT_EQ (tiles[2]->brand, "Linear Phase");
    EXPECT_EQ (tiles[2]->getSecondLine(), "Med Latency") << "a label tile shows no angle";

    const char* described[4] = {
        "Minimum phase headphone presets maintain phase response with no introduced latency.",
        "Linear Phase headphone presets improve sound quality while introducing a short latency.",
        "High quality headphone presets improve sound quality while introducing latency.",
        "Highest quality headphone presets improve sound quality while introducing longer latency.",
    };
    struct Case { bool available; int click; int expectedType; };
    // The selection carries over from row to row. With the library missing, clicks on tiles 2 and
    // 3 leave type 0 in place; the row { false, 0, 0 } comes when type 2 is selected, so it proves
    // that the first tile can still be chosen during the fetch.
    for (const auto& c : { Case { false, 2, 0 }, Case { false, 3, 0 }, Case { true, 2, 2 }, Case { false, 0, 0 },
                           Case { true, 3, 3 }, Case { true, 0, 0 } })
    {
        SCOPED_TRACE (juce::String ((int) c.available) + " " + juce::String (c.click));
        tab.showPresetTypeDescriptions (c.available);
        for (size_t i = 0; i < 4; ++i)
        {
            // The first tile stays usable whether the library is there or not. While it is
            // missing, the others are disabled and show the waiting text in place of their
            // description.
            EXPECT_EQ (tiles[i]->disabled, ! c.available && i > 0);
            if (c.available)
                EXPECT_EQ (tiles[i]->getTooltip(), described[i]);
            else if (i > 0)
                EXPECT_EQ (tiles[i]->getTooltip(), SpeakerInfoPanel::waitingTooltip);
        }
        screen.click (screen.centreOf (*tiles[(size_t) c.click]));
        EXPECT_EQ (juce::roundToInt (rig.host.value ("presetType")), c.expectedType);
        EXPECT_EQ (tiles[(size_t) c.expectedType]->state, SpeakerInfo::selected);
    }

    // The host's value 1.0 is the fourth tile.
    rig.host.set ("presetType", 3.0f);
    // The list is in tile order, and the numbers are the states themselves: 0 is selected and 3 is
    // normal. Changing the order of the state constants would change this row.
    EXPECT_EQ (statesOf (tiles), (std::vector<int> { 3, 3, 3, 0 }));
}

TEST (StudioMenuTabs, TheBounceSwitchExistsOnlyForTheAaxWrapper)
{
    TAVREL_NEEDS_DISPLAY();
    for (bool aax : { false, true })
    {
        SCOPED_TRACE (aax);
        Rig rig ({}, aax);
        OnScreen screen (rig.window);
        auto& tab = rig.menu().settingsTab;
        EXPECT_EQ (tab.bounceSwitch != nullptr, aax);
        EXPECT_EQ (tab.bounceLabel != nullptr, aax);
        // The labels are counted by their text among the tab's children, not through bounceLabel.
        // This also catches a label that was added to the tab although the pointer is null.
        int labels = 0;
        for (auto* child : tab.getChildren())
            if (auto* label = dynamic_cast<juce::Label*> (child))
                labels += label->getText() == "Bypass during offline bounce to disk" ? 1 : 0;
        EXPECT_EQ (labels, aax ? 1 : 0);
        // Without the wrapper both pointers are null, so the checks below, which dereference them,
        // must not be reached.
        if (! aax)
            continue;

        EXPECT_EQ (tab.bounceSwitch->getBounds(), juce::Rectangle<int> (0, 124, 17, 17));
        EXPECT_EQ (tab.bounceLabel->getPosition(), juce::Point<int> (24, 124));
        EXPECT_EQ (tab.bounceLabel->getWidth(), tab.minimumPhaseLabel.getWidth());
        EXPECT_EQ (tab.bounceLabel->getTooltip(), "Bouncing to disk in offline mode will automatically bypass this plugin when enabled.");
        EXPECT_TRUE (tab.bounceSwitch->getToggleState()) << "bound to its parameter, on by default";
        clickTab (screen, rig, StudioMenu::settings);
        screen.click (screen.centreOf (*tab.bounceSwitch));
        EXPECT_EQ (rig.host.value ("bounceBypass"), 0.0f);
    }
}

TEST (StudioMenuTabs, EveryControlSitsWhereTheMenuPutsItAndExplainsItself)
{
    Rig rig;
    auto& m = rig.menu();
    // The width of the text depends on the font the machine provides, so it is measured here with
    // the same size of 12 and not written as a number. The switch follows the label at a distance
    // of 8 pixels.
    const int overloadWidth = makeArialFont (12.0f).getStringWidth ("Limiter Overload Protection");
    struct Place { const juce::Component* control; juce::Rectangle<int> bounds; };
    // Bounds are relative to each control's own parent, so equal numbers in different tabs are no
    // clash. Some edges line up: the right-hand limiter sliders end at 167 + 150 = 317, as Reset
    // does at 270 + 47, and the description ends at the window's edge, 719 + 281 = 1000.
    const Place places[] = {
        { &m.mainControlsTab.speakerSelector.viewport, { 0, 71, 320, 50 } },
        { &m.mainControlsTab.ambienceSlider, { 0, 125, 317, 40 } },
        { &m.mainControlsTab.ambienceBypass, { 0, 125, 17, 17 } },
        { &m.mainControlsTab.hrtfIntensitySlider, { 0, 172, 317, 40 } },
        { &m.headphonesTab.presetTypeSelector.viewport, { 0, 71, 320, 50 } },
        { &m.headphonesTab.presetAmountSlider, { 0, 125, 317, 40 } },
        { &m.headphonesTab.presetBypass, { 0, 125, 17, 17 } },
        { &m.limiterTab.titleLabel, { 0, 20, makeArialFont (15.0f).getStringWidth ("Peak Limiter"), 20 } },
        { &m.limiterTab.resetButton, { 270, 20, 47, 20 } },
        { &m.limiterTab.thresholdSlider, { 167, 57, 150, 40 } },
        { &m.limiterTab.inputGainSlider, { 0, 57, 150, 40 } },
        { &m.limiterTab.outputCeilingSlider, { 167, 110, 150, 40 } },
        { &m.limiterTab.releaseSlider, { 0, 110, 150, 40 } },
        { &m.limiterTab.overloadLabel, { 0, 160, overloadWidth, 17 } },
        { &m.limiterTab.overloadSwitch, { overloadWidth + 8, 160, 17, 17 } },
        { &m.settingsTab.balanceSlider, { 0, 49, 317, 53 } },
        { &m.settingsTab.balanceBypass, { 0, 48, 17, 17 } },
        { &m.settingsTab.minimumPhaseSwitch, { 0, 96, 17, 17 } },
        { &m.studioList.viewport, { 0, 0, 287, 320 } },
        { &m.descriptionPanel, { 719, 0, 281, 320 } },
        { &m.descriptionPanel.textPanel, { 0, 98, 262, 142 } },
        { &m.tabStrip, { 316, 16, 317, 25 } },
        { &m.meter, { 654, 20, m.meter.getWidth(), m.meter.getHeight() } },
    };
    for (const auto& p : places)
        EXPECT_EQ (p.control->getBounds(), p.bounds) << p.control->getName();

    struct Tip { juce::String shown; const char* text; };
    const Tip tips[] = {
        { m.mainControlsTab.ambienceSlider.paramLabel.getTooltip(), "Adjust the Ambience level to how much of the room acoustics you'd like to hear." },
        { m.mainControlsTab.hrtfIntensitySlider.paramLabel.getTooltip(), "Decrease the HRTF intensity to reveal extra forensic details in your mix. Increase it for more spatial separation of sound." },
        { m.headphonesTab.presetAmountSlider.paramLabel.getTooltip(), "Change the amount of headphone filter preset applied." },
        { m.limiterTab.titleLabel.getTooltip(), "This Limiter is designed to maintain consistency with your stereo mix, since our processing can expand dynamics and create transient peaks." },
        { m.limiterTab.overloadLabel.getTooltip(), "Automatically adjust release time to minimize overloading the limiter. When enabled, the Release slider is disabled." },
        { m.settingsTab.balanceSlider.paramLabel.getTooltip(), "If your personalization feels imbalanced to one side, try moving this slider to compensate." },
        { m.settingsTab.minimumPhaseLabel.getTooltip(), "Enabling minimum phase (low-latency) processing for your personalized HRTF may improve your listening experience. Disabling minimum-phase or the default setting uses linear phase HRTFs." },
    };
    for (const auto& t : tips)
        EXPECT_EQ (t.shown, t.text);
}
