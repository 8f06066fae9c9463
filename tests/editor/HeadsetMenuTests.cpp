// The headphone menu and list through real parameters and a real mouse: selection by model index, the
// category tabs, filtering, rebuilding from a downloaded catalogue, the heights, the bypass pill, the
// notice strip and its dismissal in the store, and the pictures of a signed model library.
#include "ParameterTreeHost.h"
#include "TempFolder.h"
#include "WindowTestSupport.h"

#include "tavrel/editor/AssetAccessLookup.h"
#include "tavrel/editor/ComponentAttachment.h"
#include "tavrel/editor/HeadsetMenu.h"
#include "tavrel/editor/HeadsetUpdateMessage.h"
#include "tavrel/editor/ModelImages.h"
#include "tavrel/engine/AssetAccess.h"
#include "tavrel/platform/DataFolder.h"
#include "tavrel/platform/Settings.h"
#include "tavrel/store/PersistenceManager.h"

#include <cmath>
#include <thread>

using namespace windowtest;

namespace
{
/** A processor with the two parameters the menu binds: headphoneModel and presetBypass. */
class ParameterHost : public editortest::ParameterTreeHost
{
public:
    // layout() is static, so it can be called here, before the base class and the rest of the
    // object exist.
    ParameterHost() : ParameterTreeHost (layout()) {}

    static juce::AudioProcessorValueTreeState::ParameterLayout layout()
    {
        juce::AudioProcessorValueTreeState::ParameterLayout l;
        // The range 0 to 127 is repeated as the divisor in setModel(), so the two must change
        // together. The default 11 is what a fresh Menu selects once attach() has run, and several
        // tests count on it.
        l.add (std::make_unique<juce::AudioParameterInt> (juce::ParameterID { "headphoneModel", 1 }, "Headphone Model",
                                                           0, 127, 11));
        l.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "presetBypass", 1 }, "EQ Bypass", false));
        return l;
    }

    // The raw value is a float in the parameter's own range, not 0 to 1, so rounding it gives the
    // model index directly.
    int model() const { return juce::roundToInt (state.getRawParameterValue ("headphoneModel")->load()); }
    // Hosts set parameters in the range 0 to 1. Since the range starts at 0, dividing by 127 is
    // enough: index 19 becomes 19/127, which the parameter turns back into 19.
    void setModel (int index) { state.getParameter ("headphoneModel")->setValueNotifyingHost ((float) index / 127.0f); }
};

/** The menu as the window builds it: over the built asset library, 300 the studio's height. */
struct Menu
{
    // The members are built in the order they are declared, not in the order of this list: access,
    // lookup and headsets exist before menu takes them.
    explicit Menu (int studioHeight = 300, const juce::String& directory = TAVREL_ASSET_LIBRARY_DIR)
        : access (directory, AssetAccess::assetLibraryFileName()), menu (&access, lookup, headsets, studioHeight)
    {
    }

    /** Binds the two parameters, the list after it was built (as the window does). */
    void attach()
    {
        // Kept apart from the constructor so that a test can use the list without parameters.
        // Binding also brings in the parameter's current value, so the card of model 11 is
        // selected afterwards.
        model = std::make_unique<ComponentAttachment> (host.state, "headphoneModel", list());
        bypass = std::make_unique<ComponentAttachment> (host.state, "presetBypass", menu);
    }

    HeadsetInfoPanel& list() { return menu.getList(); }

    // The names of the cards that pass the current filter, in list order. listedNames() gives the
    // whole list whatever the filter, so a test can tell a hidden card from one that is not there.
    std::vector<juce::String> shownNames()
    {
        std::vector<juce::String> names;
        for (const auto* card : list().getShownCards())
            names.push_back (card->getName());
        return names;
    }
    std::vector<juce::String> listedNames()
    {
        std::vector<juce::String> names;
        for (const auto* card : list().getListedCards())
            names.push_back (card->getName());
        return names;
    }

    /** Where a shown card's fill is, in the menu. */
    juce::Point<float> pointOn (const HeadsetInfo& card) { return menu.getLocalPoint (&card, juce::Point<float> (150.0f, 80.0f)); }

    /** The middle of a tab's text, in the menu. */
    juce::Point<float> tabPoint (int index)
    {
        // An item's x and width are in the tab strip's own coordinates, so the point is converted
        // to the menu's, which is what OnScreen clicks in when the menu is on screen.
        const auto& item = menu.getTabs().getItems()[(size_t) index];
        return menu.getLocalPoint (&menu.getTabs(), juce::Point<float> ((float) item.x + (float) item.width / 2.0f, 8.0f));
    }

    // The order of these members matters: each one refers to those above it. The host comes first
    // and so is destroyed last, after everything bound to its parameters.
    ParameterHost host;
    AssetAccess access;
    AssetAccessLookup lookup { access };
    VormelHeadsets headsets { lookup };
    HeadsetMenu menu;
    // Declared last so that the attachments go first, while the parameters and the components they
    // connect still exist.
    std::unique_ptr<ComponentAttachment> model, bypass;
};

// Builds one catalogue entry. The position is the model index the entry asks for, not its place in
// the vector; two entries may ask for the same one.
HeadphoneCatalogueEntry model (const juce::String& name, const juce::String& brand, const juce::String& type, int position,
                               const juce::StringArray& metadata = {})
{
    HeadphoneCatalogueEntry e;
    e.name = name;
    e.brand = brand;
    e.type = type;
    e.position = position;
    e.metadata = metadata;
    return e;
}

HeadphoneCatalogue catalogueOf (std::vector<HeadphoneCatalogueEntry> entries, const juce::String& modelDefault = {})
{
    // The two brands are fixed. "Other Headphones" has to be among them for the tests in which a
    // search without matches falls back to that brand's cards. An empty modelDefault means that no
    // model is chosen by default.
    HeadphoneCatalogue c;
    c.brands = { "Acme", "Other Headphones" };
    c.entries = std::move (entries);
    c.model_default = modelDefault;
    return c;
}

/** A catalogue as the service serves it, read by the catalogue's own parser. */
HeadphoneCatalogue parsedCatalogue (const juce::StringArray& lines)
{
    HeadphoneCatalogue c;
    juce::StringArray tokens;
    kestrane::parseHeadphoneCatalogueText (lines.joinIntoString ("\n"), tokens, c);
    return c;
}

std::vector<juce::String> names (std::initializer_list<const char*> list)
{
    return std::vector<juce::String> (list.begin(), list.end());
}

// The Open-Back cards of the built-in models in list order. Eleven cards of 94 pixels make a list
// 1034 high, the figure behind the scroll and height checks.
const auto openBack = names ({ "OB-1", "OB-2", "OB-3", "OB-4", "OB-5", "OB-6", "OB-7", "OB-8", "OB-9", "OB-10", "OB-11" });
} // namespace

// Follows the first selection from the bound parameter to the card, then checks what opening adds:
// the category's tab, its cards, and a scroll position that brings the selected card into view.
TEST (HeadsetMenu, Model11SelectsItsCardAndOpeningListsItsCategoryScrolledToIt)
{
    Menu m;
    m.attach();
    // findCard() takes a model index, not a place in the list: index 11 is OB-8, the eighth
    // Open-Back card.
    auto& card = *m.list().findCard (11);
    EXPECT_EQ (card.getName(), "OB-8");
    EXPECT_EQ (card.getState(), HeadsetInfo::selected);
    EXPECT_EQ (m.list().getSelectedCard(), &card) << "no other card is marked";
    EXPECT_EQ (m.menu.getCurrentCard(), &card);
    EXPECT_FALSE (m.menu.isMenuOpen());
    EXPECT_EQ (m.menu.getBounds().getHeight(), 63);
    EXPECT_FALSE (m.menu.getTabs().isVisible());

    m.menu.setMenuOpen (true);
    EXPECT_EQ (m.menu.getTabs().getSelectedIndex(), 1) << "Open-Back";
    EXPECT_EQ (m.shownNames(), openBack);
    EXPECT_TRUE (m.menu.getTabs().isVisible());
    EXPECT_EQ (m.menu.getTabs().getBounds(), juce::Rectangle<int> (15, 73, 230, 32));
    // The list starts at 115: the strip's 63, a gap of 10, the tabs' 32 and another gap of 10.
    // What remains of the studio's 300 is 185.
    EXPECT_EQ (m.list().getViewport().getBounds(), juce::Rectangle<int> (0, 115, 287, 185));
    // OB-8 has seven cards above it, so its top is at 658. The list can scroll to 1034 - 185 =
    // 849, so the card can reach the very top of the view.
    EXPECT_EQ (card.getY(), 7 * 94);
    EXPECT_EQ (m.list().getViewport().getViewPositionY(), 7 * 94) << "the list scrolls to the selected card";

    m.menu.setMenuOpen (false);
    // The model changes while the menu is closed, and opening it again works out the scroll
    // position afresh. This card lies too far down to reach the top, so the view stops at the end
    // of the list, 849.
    m.host.setModel (19);
    m.menu.setMenuOpen (true);
    EXPECT_EQ (m.list().getViewport().getViewPositionY(), 11 * 94 - 185) << "as far as the list allows";
}

// A parameter change from the host has the same effect as a click on a card: the old card is
// unmarked, the new one marked and an open menu closed.
TEST (HeadsetMenu, AHostChangeMovesTheSelectionAndClosesTheMenu)
{
    Menu m;
    m.attach();
    m.menu.setMenuOpen (true);

    m.host.setModel (3);
    EXPECT_EQ (m.list().getSelectedCard(), m.list().findCard (3));
    EXPECT_EQ (m.list().findCard (11)->getState(), HeadsetInfo::normal);
    EXPECT_EQ (m.menu.getCurrentCard()->getName(), "IE-2");
    EXPECT_FALSE (m.menu.isMenuOpen());

    // join() ends the thread before m is used again. Unlike the change above, which shows at once,
    // one from another thread is checked only after the message loop has run.
    std::thread ([&m] { m.host.setModel (14); }).join();
    pump (50);
    EXPECT_EQ (m.menu.getCurrentCard()->getName(), "CB-4");

    m.host.setModel (60); // no model has this index: kept, nothing changes
    EXPECT_EQ (m.menu.getCurrentCard()->getName(), "CB-4");
    EXPECT_EQ (m.list().getSelectedCard(), m.list().findCard (14));
}

// Goes the other way from the host test: the mouse picks the card, and the parameter has to
// follow. Tab 2 is In-Ear, and its second card, IE-2, has model index 3.
TEST (HeadsetMenu, ATabClickListsItsCategoryAndACardClickSetsTheParameter)
{
    TAVREL_NEEDS_DISPLAY();
    Menu m;
    m.attach();
    OnScreen screen (m.menu);

    screen.click ({ 40.0f, 30.0f }); // the closed strip opens the menu
    ASSERT_TRUE (m.menu.isMenuOpen());
    screen.click (m.tabPoint (2));
    EXPECT_EQ (m.shownNames(), names ({ "IE-1", "IE-2", "IE-3", "IE-4", "IE-5" }));
    // Five cards need 115 + 5 * 94 = 585 pixels, so the menu stops at the studio's 300 and the
    // rest is scrolled.
    EXPECT_EQ (m.menu.getHeight(), 300) << "five cards reach beyond the studio's height";

    // The reference stays good through the clicks below because filtering shows and hides cards;
    // only a rebuild replaces them.
    const auto& ie2 = *m.list().getShownCards()[1];
    screen.click (m.pointOn (ie2));
    EXPECT_EQ (m.host.model(), 3);
    EXPECT_EQ (m.menu.getCurrentCard(), &ie2);
    EXPECT_FALSE (m.menu.isMenuOpen());
    EXPECT_EQ (m.menu.getHeight(), 63);

    screen.click ({ 40.0f, 30.0f });
    EXPECT_EQ (m.menu.getTabs().getSelectedIndex(), 2) << "opens on the chosen model's category";
    screen.click ({ 40.0f, 30.0f });
    EXPECT_FALSE (m.menu.isMenuOpen()) << "the strip closes it again";
}

// A card is chosen only when the button goes up on the card where it went down. Releasing on a
// neighbour must not choose either of the two.
TEST (HeadsetMenu, AReleaseOutsideThePressedCardSelectsNothing)
{
    TAVREL_NEEDS_DISPLAY();
    // releaseOnCard is an index into the shown cards; -1 means that releaseAt is used instead, a
    // point in the menu's coordinates.
    struct Case { const char* what; int releaseOnCard; juce::Point<float> releaseAt; };
    const Case cases[] = { { "on the card above", 0, {} }, { "below the menu", -1, { 150.0f, 900.0f } } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Menu m;
        m.attach();
        OnScreen screen (m.menu);
        m.menu.setMenuOpen (true);
        m.menu.getTabs().setSelectedItem (2);
        const auto& shown = m.list().getShownCards();
        const auto to = c.releaseOnCard >= 0 ? m.pointOn (*shown[(size_t) c.releaseOnCard]) : c.releaseAt;

        screen.press (m.pointOn (*shown[1]));
        screen.drag (to);
        screen.release (to);
        // 11 is the parameter's default, so neither the pressed card nor the one under the release
        // has written to it.
        EXPECT_EQ (m.host.model(), 11);
        EXPECT_EQ (m.menu.getCurrentCard()->getName(), "OB-8");
        EXPECT_TRUE (m.menu.isMenuOpen());
        screen.leave();
    }
}

// Names, brands and types must match whole and in the same letters, while search words match in
// any case. If nothing matches, the cards of the brand "Other Headphones" are shown instead of an
// empty list.
TEST (HeadsetList, FilteringMatchesNamesBrandsAndTypesExactlyAndSearchWordsInAnyCase)
{
    // Model B is Open-Back, yet the cases expect it for "In-Ear", "Closed-Back" and "in-ear": its
    // search word makes it answer to those category names in any case of letters. Removing that
    // word changes three expected lists.
    Menu m;
    m.list().rebuildHeadsetList (catalogueOf ({ model ("Model A", "Acme", "In-Ear", 0, { "studio" }),
                                                model ("Model B", "Acme", "Open-Back", 1, { "Harman" }),
                                                model ("Model C", "Other Headphones", "Closed-Back", 2),
                                                model ("Model D", "Other Headphones", "In-Ear", 3) }));
    struct Case { const char* what; juce::StringArray terms; bool showAll; std::vector<juce::String> shown; };
    const Case cases[] = {
        { "a type", { "In-Ear" }, false, names ({ "Model A", "Model B", "Model D" }) },
        { "a category by search word", { "Closed-Back" }, false, names ({ "Model B", "Model C" }) },
        { "a brand", { "Acme" }, false, names ({ "Model A", "Model B" }) },
        { "a name", { "Model C" }, false, names ({ "Model C" }) },
        { "a search word in other letters", { "STUDIO" }, false, names ({ "Model A" }) },
        { "several terms, each card once, in list order", { "Model D", "Acme", "In-Ear" }, false,
          names ({ "Model A", "Model B", "Model D" }) },
        { "a type in other letters is no type, a search word is", { "in-ear" }, false, names ({ "Model B" }) },
        { "a part of a name is no name", { "Model" }, false, names ({ "Model C", "Model D" }) },
        { "nothing matches", { "Nothing" }, false, names ({ "Model C", "Model D" }) },
        { "show all", { "Nothing" }, true, names ({ "Model A", "Model B", "Model C", "Model D" }) },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // With showAll the terms are ignored, which is why "Nothing" then lists four cards and not
        // the fallback.
        m.list().filterHeadsets (c.terms, c.showAll);
        EXPECT_EQ (m.shownNames(), c.shown);
        // The shown cards are stacked without gaps, so hidden ones must take no room: three cards
        // give a height of 282, at 0, 94 and 188.
        EXPECT_EQ (m.list().getHeight(), 94 * (int) c.shown.size());
        for (size_t i = 0; i < c.shown.size(); ++i)
            EXPECT_EQ (m.list().getShownCards()[i]->getY(), 94 * (int) i);
    }

    // A list that was never rebuilt, to show that the fallback can itself be empty when no card
    // has that brand.
    Menu builtIn;
    builtIn.list().filterHeadsets ({ "Nothing" }, false);
    EXPECT_TRUE (builtIn.shownNames().empty()) << "no Other Headphones among the built-in models";
    builtIn.list().filterHeadsets ({ "Vormel" }, false);
    EXPECT_EQ (builtIn.shownNames().size(), 21u);
}

// Positions, not places in the list, tie cards to headphoneModel, and a rebuild follows the
// selected model by its name. The steps build on each other, so their order matters.
TEST (HeadsetList, ACatalogueWithAGapAndADuplicateSelectsTheCardOfTheModelIndexAndARebuildKeepsItByName)
{
    Menu m;
    m.attach();
    // Four models: B and C share place 1 (C, the later, takes it); place 2 stays empty; one without a
    // name and one beyond the list are left out.
    const auto first = parsedCatalogue ({ "g.ver,,3,1", "g.brands,,Acme,1", "g.model_default,,Model A,1", "g.number,,6,1",
                                          "m0.name,,Model A,1", "m0.brand,,Acme,1", "m0.type,,Open-Back,1", "m0.position,,0,1",
                                          "m1.name,,Model B,1", "m1.brand,,Acme,1", "m1.type,,In-Ear,1", "m1.position,,1,1",
                                          "m2.name,,Model C,1", "m2.brand,,Acme,1", "m2.type,,In-Ear,1", "m2.position,,1,1",
                                          "m3.name,,Model D,1", "m3.brand,,Acme,1", "m3.type,,Closed-Back,1", "m3.position,,3,1",
                                          "m4.name,,,1", "m4.brand,,Acme,1", "m4.position,,4,1",
                                          "m5.name,,Model F,1", "m5.brand,,Acme,1", "m5.position,,6,1" });
    // The parser keeps all six entries; it is the rebuild that drops three. Model B loses place 1
    // to Model C, the fifth has no name, and Model F asks for place 6 where six entries only give
    // places 0 to 5.
    ASSERT_EQ (first.entries.size(), 6u);
    m.list().rebuildHeadsetList (first);
    EXPECT_EQ (m.listedNames(), names ({ "Model A", "Model C", "Model D" }));
    EXPECT_EQ (m.host.model(), 0) << "no card had the previous model index 11: the default model";
    EXPECT_EQ (m.menu.getCurrentCard()->getName(), "Model A");

    // Model D is at index 2 of the list but has position 3. Looking it up by its place in the list
    // would find nothing here.
    m.host.setModel (3);
    EXPECT_EQ (m.menu.getCurrentCard()->getName(), "Model D") << "the card of model index 3, third in the list";
    m.host.setModel (2);
    EXPECT_EQ (m.menu.getCurrentCard()->getName(), "Model D") << "index 2 names no card";
    // Index 2 left Model D on display while the parameter said 2. Setting 3 brings both together
    // again before the menu opens and the list is rebuilt.
    m.host.setModel (3);

    m.menu.setMenuOpen (true);
    EXPECT_EQ (m.menu.getTabs().getSelectedIndex(), 0) << "Closed-Back";
    EXPECT_EQ (m.shownNames(), names ({ "Model D" }));

    // Model D moves to place 0: still selected, and headphoneModel follows it.
    m.list().rebuildHeadsetList (catalogueOf ({ model ("Model D", "Acme", "Closed-Back", 0),
                                                model ("Model A", "Acme", "Open-Back", 1) }, "Model A"));
    EXPECT_EQ (m.listedNames(), names ({ "Model D", "Model A" }));
    EXPECT_EQ (m.menu.getCurrentCard()->getName(), "Model D");
    // The name wins over the number: keeping index 3 would have left the parameter on a place that
    // the new catalogue does not fill.
    EXPECT_EQ (m.host.model(), 0);
    EXPECT_EQ (m.list().getSelectedCard(), m.menu.getCurrentCard());
    // The Closed-Back filter set by opening the menu is applied again to the new cards, so Model
    // A, which is Open-Back, is listed but not shown.
    EXPECT_EQ (m.shownNames(), names ({ "Model D" })) << "the view shows the new cards";

    // Without Model D the default model is chosen.
    m.list().rebuildHeadsetList (catalogueOf ({ model ("Model E", "Acme", "Closed-Back", 0),
                                                model ("Model A", "Acme", "Open-Back", 1) }, "Model A"));
    // The old index 0 now belongs to Model E, but the selection does not pass to whatever card
    // took the place. The default, Model A, is chosen, and the parameter moves to its position 1.
    EXPECT_EQ (m.menu.getCurrentCard()->getName(), "Model A");
    EXPECT_EQ (m.host.model(), 1);

    // A catalogue without models changes nothing.
    m.list().rebuildHeadsetList (HeadphoneCatalogue());
    EXPECT_EQ (m.listedNames(), names ({ "Model E", "Model A" }));
}

// A rebuild destroys cards that the menu, the selection and the shown list may still refer to.
// Each of these has to be cleared or moved to a new card before the menu is painted or opened
// again.
TEST (HeadsetList, ARebuildThatReplacesTheShownCardLeavesNothingPointingAtIt)
{
    Menu m;
    m.attach();
    m.list().rebuildHeadsetList (catalogueOf ({ model ("Model X", "Acme", "Open-Back", 0) }, "Model X"));
    ASSERT_EQ (m.menu.getCurrentCard()->getName(), "Model X");
    m.menu.setMenuOpen (true);
    ASSERT_EQ (m.shownNames(), names ({ "Model X" }));

    // Model X comes again (its old card goes) but shares its place with a later model, and there is no
    // default: nothing is selected.
    m.list().rebuildHeadsetList (catalogueOf ({ model ("Model X", "Acme", "Open-Back", 0),
                                                model ("Model Y", "Acme", "Open-Back", 0) }));
    EXPECT_EQ (m.listedNames(), names ({ "Model Y" }));
    EXPECT_EQ (m.menu.getCurrentCard(), nullptr) << "the shown card is gone";
    EXPECT_EQ (m.shownNames(), names ({ "Model Y" }));
    // The children are counted as well, since a replaced card that stayed a child would still be
    // painted and still take clicks.
    EXPECT_EQ (m.list().getNumChildComponents(), 1);
    EXPECT_EQ (m.list().getSelectedCard(), nullptr);

    snapshot (m.menu); // paints without the card
    m.menu.setMenuOpen (false);
    m.menu.setMenuOpen (true);
    EXPECT_EQ (m.menu.getTabs().getSelectedIndex(), 0) << "the first tab without a current card";

    // The same name twice in one catalogue: the later one is listed, at its own place only.
    m.list().rebuildHeadsetList (catalogueOf ({ model ("Model Z", "Acme", "Open-Back", 0),
                                                model ("Model Z", "Acme", "In-Ear", 1) }));
    EXPECT_EQ (m.listedNames(), names ({ "Model Z" }));
    // The later entry supplies the type as well as the place, and place 0, which the earlier one
    // asked for, stays empty.
    EXPECT_EQ (m.list().getListedCards().front()->getType(), "In-Ear");
}

// A rebuild asked for while one is running is held back until the list is complete. Running it at
// once would replace the cards that the outer rebuild is still working with.
TEST (HeadsetList, ARebuildAskedForByItsOwnCallbacksRunsAfterTheCurrentOne)
{
    Menu m;
    const auto second = catalogueOf ({ model ("Second", "Acme", "In-Ear", 0) }, "Second");
    int calls = 0;
    // Selecting First makes the first call, which asks for the second catalogue; selecting Second
    // makes the second. The count keeps the callback from asking for rebuilds without end.
    m.list().cardSelected = [&] (HeadsetInfo&) {
        if (++calls == 1)
            m.list().rebuildHeadsetList (second); // from inside the first rebuild, on the same thread
    };
    m.list().rebuildHeadsetList (catalogueOf ({ model ("First", "Acme", "In-Ear", 0) }, "First"));
    EXPECT_EQ (m.listedNames(), names ({ "Second" }));
    EXPECT_EQ (m.list().getSelectedCard()->getName(), "Second");
    EXPECT_EQ (calls, 2);
}

// The open menu wants 115 pixels plus 94 for each card, up to a limit. That is the studio's height
// while controls and studio are both shown, and the list limit when one of them is hidden.
TEST (HeadsetMenu, TheOpenMenuIsAsHighAsItsCardsWithinTheWindowsLimit)
{
    struct Case
    {
        const char* what;
        bool controls, studio;
        int studioHeight, listLimit;
        juce::StringArray terms;
        int height, viewport;
    };
    // Eleven cards want 1149 and so always meet the limit. Two want 303: they fit in 480, but a
    // studio of 300 cuts them by 3 pixels. The viewport is the height less 115, so 422 leaves 307.
    const Case cases[] = {
        { "studio hidden, eleven cards", true, false, 300, 480, { "Open-Back" }, 480, 365 },
        { "controls hidden, eleven cards", false, true, 300, 480, { "Open-Back" }, 480, 365 },
        { "studio hidden with the window's limit for it", true, false, 300, 422, { "Open-Back" }, 422, 307 },
        { "both shown, eleven cards", true, true, 300, 480, { "Open-Back" }, 300, 185 },
        { "both shown, two cards, a short studio", true, true, 300, 480, { "CB-1", "CB-2" }, 300, 185 },
        { "both shown, two cards", true, true, 480, 480, { "CB-1", "CB-2" }, 303, 188 },
        { "studio hidden, two cards", true, false, 300, 480, { "CB-1", "CB-2" }, 303, 188 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Menu m (c.studioHeight);
        m.menu.setControlsShown (c.controls);
        m.menu.setStudioShown (c.studio);
        m.menu.setListLimit (c.listLimit);
        m.menu.setMenuOpen (true);
        // Called after opening, because opening lists the current model's category and would
        // replace these terms. The height must follow the new number of cards at once.
        m.menu.searchResultsChanged (c.terms, false);
        EXPECT_EQ (m.menu.getBounds().getHeight(), c.height);
        EXPECT_EQ (m.menu.getWidth(), 287);
        EXPECT_EQ (m.list().getViewport().getBounds(), juce::Rectangle<int> (0, 115, 287, c.viewport));
        m.menu.setMenuOpen (false);
        EXPECT_EQ (m.menu.getHeight(), 63);
        EXPECT_EQ (m.list().getViewport().getHeight(), 0);
    }
}

// Compares two pictures of the same closed menu, taken before and after the parameter changes. The
// first must be taken while the bypass is off, or there is nothing to compare with.
TEST (HeadsetMenu, PresetBypassShowsTheOrangePillAndDimsThePictures)
{
    Menu m;
    m.attach();
    const auto pill = juce::Colour (0xffff9500);
    const auto picturePoint = juce::Point<int> (45, 32);
    const auto before = snapshot (m.menu);
    EXPECT_FALSE (coloursNear (pixelAt (before, 64, 13), pill));
    ASSERT_GT (pixelAt (before, picturePoint.x, picturePoint.y).getAlpha(), 200) << "the model's picture";

    m.host.state.getParameter ("presetBypass")->setValueNotifyingHost (1.0f);
    EXPECT_EQ (m.menu.getNormalisedValue(), 1.0f);
    const auto bypassed = snapshot (m.menu);
    EXPECT_TRUE (coloursNear (pixelAt (bypassed, 64, 13), pill));
    EXPECT_TRUE (coloursNear (pixelAt (bypassed, 116, 13), pill));
    // The margin of 40 asks for a visible dimming, so that a small difference in how the edges are
    // drawn cannot pass for one.
    EXPECT_LT (pixelAt (bypassed, picturePoint.x, picturePoint.y).getAlpha(),
               pixelAt (before, picturePoint.x, picturePoint.y).getAlpha() - 40);

    struct Case { float value; float held; };
    // The cases run in order on one menu. Anything other than 0 is held as 1, so 0.25 becomes 1,
    // and NaN leaves 1 rather than itself, which would equal nothing. The last 0 shows that the
    // bypass can still be switched off afterwards.
    for (const auto& c : { Case { 0.0f, 0.0f }, Case { 0.25f, 1.0f }, Case { std::nanf (""), 1.0f }, Case { 0.0f, 0.0f } })
    {
        m.menu.setNormalisedValue (c.value, false);
        EXPECT_EQ (m.menu.getNormalisedValue(), c.held) << c.value;
    }
}

// The strip appears only with both a text and the flag. The text is set on the catalogue directly,
// so the <comma/> marks are turned into commas by showNotification() and not by the catalogue's
// parser.
TEST (HeadsetUpdateMessage, ShowsTheNotificationOnlyWhenAskedAndFitsItsText)
{
    struct Case { const char* what; const char* notification; bool show; bool shown; const char* text; };
    const Case cases[] = {
        { "an empty text", "", true, false, "" },
        { "not asked to show", "New models", false, false, "" },
        { "a notice with commas", "New models<comma/> new brands<comma/> and more to come this month", true, true,
          "New models, new brands, and more to come this month" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        HeadsetUpdateMessage strip;
        HeadphoneCatalogue catalogue;
        catalogue.notification = c.notification;
        catalogue.shownotification = c.show;
        strip.showNotification (catalogue);
        EXPECT_EQ (strip.isVisible(), c.shown);
        EXPECT_EQ (strip.text.getText(), c.text);
        if (! c.shown)
        {
            // A strip that is not shown keeps its first size and an empty text, even when the
            // catalogue does have a notification.
            EXPECT_EQ (strip.getBounds(), juce::Rectangle<int> (97, 46, 160, 60));
            continue;
        }
        const int h = strip.text.getTextHeight();
        EXPECT_GT (h, 12) << "the text wraps onto several lines";
        // The strip grows with its text: 8 above, the text's own height plus 4, and 4 below. A
        // text 36 high gives a strip of 52 and a text box of 40.
        EXPECT_EQ (strip.getBounds(), juce::Rectangle<int> (97, 46, 160, h + 16));
        EXPECT_EQ (strip.text.getBounds(), juce::Rectangle<int> (10, 8, 124, h + 4));
        // Four pixels from the left and the bottom lies outside the text box, which starts at 10,
        // so the sample shows the strip's fill and not a letter.
        EXPECT_TRUE (coloursNear (pixelAt (snapshot (strip), 4, strip.getHeight() - 4), juce::Colour (0xffffcd19)));
    }
}

TEST (HeadsetUpdateMessage, TheDismissCrossHidesTheStripAndTheStoreKeepsIt)
{
    TAVREL_NEEDS_DISPLAY();
    const auto root = testsupport::makeTempFolder ("tavrel-headsets");
    ASSERT_TRUE (root.isDirectory());
    // The override must be set before dataFolder() is asked for, so that the store writes into the
    // temporary folder and not into the user's own data.
    tavrel::platform::setCommonAppDataFolderOverride (root);
    const auto settingsFile = tavrel::platform::dataFolder().getChildFile ("Presets");
    {
        // The block ends this store before a second one opens the same file, so the check below it
        // reads what was saved and not what was held in memory.
        auto store = createPersistenceManager (settingsFile);
        ASSERT_FALSE (store->isHeadphonesMessageDismissed());
        HeadsetUpdateMessage strip;
        strip.installDismissal (*store);
        HeadphoneCatalogue catalogue;
        catalogue.notification = "New models";
        catalogue.shownotification = true;
        strip.showNotification (catalogue);

        OnScreen screen (strip);
        screen.click (screen.centreOf (strip.dismissButton));
        EXPECT_FALSE (strip.isVisible());
        EXPECT_TRUE (store->isHeadphonesMessageDismissed());
    }
    EXPECT_TRUE (createPersistenceManager (settingsFile)->isHeadphonesMessageDismissed()) << "read again from the file";
    tavrel::platform::setCommonAppDataFolderOverride ({});
    root.deleteRecursively();
}

// A library's pictures are used only if it is signed with the publisher's key and its address ends
// in a plain file name. Each case goes through the whole path, from the catalogue entry to the
// card and the brand's logo.
TEST (HeadsetList, ASignedModelLibrarysPicturesAppearOnItsCardAndNoOtherLibraryIsLoaded)
{
    const juce::File fixtures (TAVREL_FIXTURES_DIR);
    struct Case { const char* what; juce::File library; const char* address; bool loads; };
    const Case cases[] = {
        { "signed by the publisher", fixtures.getChildFile ("signed/model/ModelAlpha.so"),
          "https://cdn.example/libs/ModelAlpha.so", true },
        { "signed by someone else", fixtures.getChildFile ("stranger/model/ModelAlpha.so"),
          "https://cdn.example/libs/ModelAlpha.so", false },
        { "not a plain file name", fixtures.getChildFile ("signed/model/ModelAlpha.so"),
          "https://cdn.example/libs/x\\ModelAlpha.so", false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // The settings and the data folder apply to the whole process, so they are saved here and
        // put back at the end of each case for the tests that follow.
        const auto saved = tavrel::Settings::current();
        auto settings = saved;
        settings.publisherPublicKey = juce::File (TAVREL_KEYS_DIR).getChildFile ("publisher.pub").loadFileAsString().toStdString();
        tavrel::Settings::replace (settings);
        const auto root = testsupport::makeTempFolder ("tavrel-headsets");
        tavrel::platform::setCommonAppDataFolderOverride (root);
        const auto folder = tavrel::platform::dataFolder();
        ASSERT_TRUE (folder.createDirectory().wasOk());
        ASSERT_TRUE (c.library.copyFileTo (folder.getChildFile ("ModelAlpha.so")));
        // The library is also stored under the odd name, so the third case is refused because of
        // the name and not because the file is missing.
        ASSERT_TRUE (c.library.copyFileTo (folder.getChildFile ("x\\ModelAlpha.so")));
        {
            // This menu reads the temporary data folder instead of the built asset library. The
            // block ends it, together with its AssetAccess, before that folder is deleted.
            Menu m (300, tavrel::platform::getDataDirectory());
            auto entry = model ("Alpha One", "Alpha", "Open-Back", 0);
            entry.dll_x86 = c.address;
            auto catalogue = catalogueOf ({ entry }, "Alpha One");
            // Replaces the two fixed brands of catalogueOf(), which do not include Alpha; the
            // brand has to be in the catalogue for its logo to be looked up.
            catalogue.brands = { "Alpha" };
            m.list().rebuildHeadsetList (catalogue);

            auto& card = *m.list().getListedCards().front();
            const auto picture = getModelImage (m.access, "ModelAlpha.so", 0);
            EXPECT_EQ (picture.isValid(), c.loads);
            EXPECT_EQ (card.getModelImage().isValid(), c.loads);
            EXPECT_EQ (m.access.findModelLibrary ("x\\ModelAlpha.so"), nullptr);
            ASSERT_NE (m.list().getBrands().find ("Alpha"), nullptr);
            EXPECT_EQ (m.list().getBrands().find ("Alpha")->logo.isValid(), c.loads) << "the brand's logo, image -1";

            if (c.loads)
            {
                // The 3 x 2 picture fills the card's picture square: sample the middle of each of its pixels.
                const auto cardImage = snapshot (card);
                // Each pixel of the picture covers 31 by 46 on the card, so the middles are at x
                // 15, 46 and 77 and at y 23 and 69. The tolerance of 8 allows for smoothing when
                // the picture is enlarged.
                for (int y = 0; y < 2; ++y)
                    for (int x = 0; x < 3; ++x)
                        EXPECT_TRUE (coloursNear (pixelAt (cardImage, 15 + 31 * x, 23 + 46 * y), picture.getPixelAt (x, y), 8))
                            << x << "," << y;
                // juce::Image compares the shared pixel data and not the colours, so this holds
                // only if both use the same loaded picture.
                EXPECT_TRUE (card.getModelImage() == m.menu.getCurrentCard()->getModelImage());
            }
        }
        tavrel::platform::setCommonAppDataFolderOverride ({});
        tavrel::Settings::replace (saved);
        root.deleteRecursively();
    }
}
