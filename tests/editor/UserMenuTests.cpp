// The user menu over a real store in a private data folder, driven by real mouse events: rows that select,
// expand and fold, a busy menu that ignores the mouse, the image quota, the selection reaching the bound
// user-slot parameter, the help and support addresses, opening and closing, and pruning users.
#include "ParameterTreeHost.h"
#include "TempFolder.h"
#include "WindowTestSupport.h"

#include "tavrel/editor/ComponentAttachment.h"
#include "tavrel/editor/UserMenu.h"
#include "tavrel/platform/DataFolder.h"
#include "tavrel/platform/Settings.h"
#include "tavrel/widgets/Fonts.h"

using namespace windowtest;

namespace
{
/** A processor holding the user-slot parameter as the plug-in declares it. */
class SlotHost : public editortest::ParameterTreeHost
{
public:
    SlotHost() : ParameterTreeHost (layout()) {}

    // Static because the constructor calls it to make the base class's argument, before this
    // object's own part exists.
    static juce::AudioProcessorValueTreeState::ParameterLayout layout()
    {
        juce::AudioProcessorValueTreeState::ParameterLayout l;
        // The range 0 to 127 is what ties this class together: a slot k has the normalised value k
        // / 127, and 0 is the slot before anything is selected.
        l.add (std::make_unique<juce::AudioParameterInt> (juce::ParameterID { "hrtfBankSlot", 1 }, "User", 0, 127, 0));
        return l;
    }

    // The raw value is the slot in its own range, held as a float, so it is rounded rather than
    // scaled.
    int slot() const { return juce::roundToInt (state.getRawParameterValue ("hrtfBankSlot")->load()); }
    // The host's side of a change: setValueNotifyingHost takes a value from 0 to 1, so slot 7 goes
    // in as 7 / 127, about 0.055, and the parameter's listeners are told of it.
    void setSlotAsHost (int k) { state.getParameter ("hrtfBankSlot")->setValueNotifyingHost ((float) k / 127.0f); }
};

/** The editor's side: what it hears, and the user slot at the moment it hears of a selection. */
struct EditorEar : UserInfo::Listener
{
    // Reads the slot inside the callback, not afterwards, so a test can tell whether the parameter
    // was already set when the report came. Without a host the slot is recorded as -1.
    void userSelected (int index) override { selections.push_back ({ index, host != nullptr ? host->slot() : -1 }); }
    void newImageRequested (int index) override { others.push_back ("new image " + juce::String (index)); }
    void updateProfileRequested (int index) override { others.push_back ("update profile " + juce::String (index)); }
    void updateSoftwareRequested (int index) override { others.push_back ("update software " + juce::String (index)); }

    // Not owned. A test that wants slots recorded points this at its own SlotHost, which must live
    // as long as reports can still arrive.
    const SlotHost* host = nullptr;
    std::vector<std::pair<int, int>> selections; // (index told, slot at that moment)
    std::vector<juce::String> others;
};

/** A real store in a private data folder, the menu over it and the editor's ear. */
class UserMenuTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = testsupport::makeTempFolder ("tavrel-usermenu");
        ASSERT_TRUE (folder.isDirectory());
        // Must come before the first dataFolder() call here, since the store's path is derived
        // from it and would otherwise lie outside the private folder.
        tavrel::platform::setCommonAppDataFolderOverride (folder);
        ASSERT_TRUE (tavrel::platform::dataFolder().createDirectory().wasOk());
        store = std::make_unique<PersistenceManager> (tavrel::platform::dataFolder().getChildFile ("Presets"));
    }

    void TearDown() override
    {
        // The menu was built over the store, so it goes first. The store goes before the override
        // is lifted and its folder is deleted.
        menu.reset();
        store.reset();
        tavrel::platform::setCommonAppDataFolderOverride ({});
        folder.deleteRecursively();
    }

    /** A user with an image id; an empty one makes a user without a profile. */
    void addUser (const juce::String& email, const juce::String& imgId = "face_1")
    {
        store->addUserRecord (email, "hrtf-" + email.upToFirstOccurrenceOf ("@", false, false), imgId, "orv-1");
    }

    // Gives a stored user the allowance part of a status reply. Tests call it before makeMenu, so
    // that the rows are built from records that already hold the numbers. The raw new is balanced
    // by juce::var, which keeps each object by reference count.
    void setAllowance (const juce::String& email, int allowed, int requested)
    {
        auto* info = new juce::DynamicObject();
        info->setProperty ("hrtf_allowed", allowed);
        info->setProperty ("hrtf_requested", requested);
        auto* reply = new juce::DynamicObject();
        reply->setProperty ("user_hrtf_info", juce::var (info));
        store->storeStatusResponse (email, juce::var (reply));
    }

    // Builds a new menu and then its rows, with the given row selected. It replaces the menu of an
    // earlier call, so references to that menu or its rows end here, and users added later need
    // another call to get rows.
    UserMenu& makeMenu (int selected = 0)
    {
        menu = std::make_unique<UserMenu> (noAssets, *store, ear);
        menu->accordion.rebuildUserRows (selected);
        return *menu;
    }

    // Needs a menu and an index below getNumRows(), because the pointer is dereferenced unchecked.
    // Tests that depend on the number of rows assert it first.
    UserInfo& row (int i) { return *menu->accordion.getRow (i); }

    /** The users as the settings file holds them, read by a store of its own. */
    juce::StringArray readStoredNames() const { return PersistenceManager (store->getSettingsFile()).getUserIds(); }

    /** The middle of a row's header, in the menu's coordinates. */
    juce::Point<float> headerOf (int i)
    {
        // Converted from the row's own coordinates at each call, so the point follows a row that
        // an expanded row above has pushed down.
        return menu->getLocalPoint (&row (i), juce::Point<int> (100, UserInfo::headerHeight / 2)).toFloat();
    }

    // Returns the first selected row, or -1 when none is.
    int selectedRow()
    {
        for (int i = 0; i < menu->accordion.getNumRows(); ++i)
            if (row (i).isSelected)
                return i;
        return -1;
    }

    juce::File folder;
    std::unique_ptr<PersistenceManager> store;
    tavrel::widgets::NoAssets noAssets;
    EditorEar ear;
    std::unique_ptr<UserMenu> menu;
};
} // namespace

TEST_F (UserMenuTest, ReleasingAHeaderSelectsAndExpandsItsRowPushingTheRowsBelowAndASecondReleaseFoldsIt)
{
    TAVREL_NEEDS_DISPLAY();
    for (auto name : { "a@x.example", "b@x.example", "c@x.example", "d@x.example" })
        addUser (name);
    auto& m = makeMenu (0);
    m.setOpen (true);
    // A local, so it is gone before TearDown destroys the menu that it shows.
    OnScreen screen (m);

    struct Step
    {
        int releasedRow, selected, expanded; // expanded -1: none
    };
    // The steps build on each other. The second release on row 1 folds it but leaves it selected;
    // the release on row 0 finds row 3 open and must fold it while opening its own.
    for (const auto& step : { Step { 1, 1, 1 }, Step { 1, 1, -1 }, Step { 3, 3, 3 }, Step { 0, 0, 0 } })
    {
        SCOPED_TRACE ("release on row " + juce::String (step.releasedRow));
        screen.click (headerOf (step.releasedRow));
        pump();

        EXPECT_EQ (selectedRow(), step.selected);
        // A folded row takes 28 pixels, 26 of its own and a gap of 2, and an open one 124 more.
        // Four folded rows make 112, and one open row makes it 236.
        EXPECT_EQ (m.accordion.getHeight(), 4 * 28 + (step.expanded >= 0 ? 124 : 0));
        for (int i = 0; i < 4; ++i)
        {
            const bool open = i == step.expanded;
            EXPECT_EQ (row (i).isExpanded, open) << "row " << i;
            // Rows after the open one start 124 lower. With row 1 open, row 2 starts at 56 + 124 =
            // 180 and row 3 at 208, ending at 234 within the accordion's 236.
            EXPECT_EQ (row (i).getBounds(), juce::Rectangle<int> (0, i * 28 + (step.expanded >= 0 && i > step.expanded ? 124 : 0),
                                                                  267, open ? 150 : 26))
                << "row " << i;
            EXPECT_LE (row (i).getBottom(), m.accordion.getHeight()) << "every row stays inside the accordion";
        }
        EXPECT_EQ (store->getCurrentUserIndex(), step.selected);
        // One release reports twice, by the row and by the accordion, so just the latest report is
        // compared.
        EXPECT_EQ (ear.selections.back().first, step.selected);
    }
}

TEST_F (UserMenuTest, ABusyMenuIgnoresTheMouseOnItsRowsAndDisablesEveryAction)
{
    TAVREL_NEEDS_DISPLAY();
    addUser ("a@x.example");
    addUser ("b@x.example");
    setAllowance ("a@x.example", 5, 1); // images left: "New Image" is enabled unless busy
    auto& m = makeMenu (0);
    m.setOpen (true);
    OnScreen screen (m);
    // Building the rows reports the starting selection as well, which must not count towards the
    // clicks below.
    ear.selections.clear();

    struct Case
    {
        bool busy;
        int mouseStateOverHeader, selectedAfterRelease;
        size_t selectionsHeard;
    };
    // The busy case has to run first: it must leave row 0 selected, and the second click then
    // moves the selection to row 1. The reports are not cleared in between, so the counts 0 and 2
    // are running totals.
    for (const auto& c : { Case { true, UserInfo::elsewhere, 0, 0 }, Case { false, UserInfo::overHeader, 1, 2 } })
    {
        SCOPED_TRACE (c.busy ? "busy" : "not busy");
        m.setBusy (c.busy);
        screen.move (headerOf (1));
        EXPECT_EQ (row (1).mouseState, c.mouseStateOverHeader);
        screen.click (headerOf (1));
        EXPECT_EQ (selectedRow(), c.selectedAfterRelease);
        EXPECT_EQ (ear.selections.size(), c.selectionsHeard) << "the row and then the accordion tell the editor";

        // isEnabled() is also false when a parent is disabled, so this holds whether the menu
        // disables each button or something around it. Row 0 is the row checked because its user
        // has the allowance.
        for (auto* button : { &m.plusButton, &m.minusButton, &row (0).newImageButton, &row (0).updateProfileButton,
                              &row (0).updateSoftwareButton })
            EXPECT_EQ (button->isEnabled(), ! c.busy) << button->getButtonText().toStdString();
        EXPECT_EQ (row (0).profileIdButton.isEnabled(), ! c.busy);
        // The limit of 0.6 sits a little above one half, so rounding of the alpha cannot tip the
        // result.
        EXPECT_EQ (row (0).getHeaderColour().getFloatAlpha() < 0.6f, c.busy) << "a busy header draws at half alpha";
        // Takes the mouse off the header, so the next case's mouse state comes from its own move.
        screen.leave();
    }
}

TEST_F (UserMenuTest, TheImageQuotaComesFromTheAllowanceAndTheCountAfterTheLastUnderscore)
{
    TAVREL_NEEDS_DISPLAY();
    struct Case
    {
        const char* imgId;
        int allowed, requested;
        const char* quota;
        bool newImageEnabled;
    };
    // Text and button follow different numbers. The text is the allowance less the count in the
    // image id, not below zero; the button compares the allowance with the requests. So "face_7"
    // with 3 allowed and 1 requested reads "0 out of 3" while the button stays enabled, as 3 is
    // more than 1.
    const Case cases[] = {
        { "", 5, 0, "5 out of 5", true },                 // no image yet: none used (the first user is never pruned)
        { "face_2", 5, 2, "3 out of 5", true },
        { "face_5", 5, 5, "0 out of 5", false },          // all images tried
        { "face_7", 3, 1, "0 out of 3", true },           // more used than allowed never reads negative
        { "face_x2", 5, 1, "-", true },                   // malformed counts show no quota
        { "face_", 5, 1, "-", true },
        { "face2", 5, 1, "-", true },
        { "face_123456789012345", 5, 1, "-", true },
        { "face_2", 0, 0, "-", false },                   // no allowance known
    };
    for (size_t i = 0; i < std::size (cases); ++i)
    {
        // Numbered addresses keep the users distinct, since the reply is stored by address and
        // several cases share an image id.
        const auto email = "u" + juce::String ((int) i) + "@x.example";
        addUser (email, cases[i].imgId);
        setAllowance (email, cases[i].allowed, cases[i].requested);
    }
    auto& m = makeMenu (0);
    // Rows are matched to cases by index below, so a pruned user would shift the rest and leave
    // the last index without a row.
    ASSERT_EQ (m.accordion.getNumRows(), (int) std::size (cases));
    for (size_t i = 0; i < std::size (cases); ++i)
    {
        SCOPED_TRACE (cases[i].imgId);
        EXPECT_EQ (UserInfo::imageQuotaText (row ((int) i).record), cases[i].quota);
        EXPECT_EQ (row ((int) i).newImageButton.isEnabled(), cases[i].newImageEnabled);
    }

    // What the expanded first row draws: white text in the quota box as wide as its quota.
    const auto image = snapshot (row (0));
    // Columns are scanned from left to right, so the last bright one found is the text's right
    // edge. If nothing is drawn it stays -1 and the comparison fails.
    int rightmost = -1;
    for (int x = 135; x < 267; ++x)
        for (int y = 82; y < 94; ++y)
            if (pixelAt (image, x, y).getBrightness() > 0.5f)
                rightmost = x;
    // The text starts at 135, the left edge of the box. Its width is measured with the font at
    // hand, and the 2 pixels of tolerance below allow for side bearings and soft glyph edges.
    const int expected = 135 + tavrel::widgets::arialFont (12.0f).getStringWidth (cases[0].quota);
    EXPECT_NEAR (rightmost, expected, 2);
}

TEST_F (UserMenuTest, ASelectionReachesTheBoundParameterBeforeTheEditorHearsOfItAndAHostChangeSelectsItsRow)
{
    TAVREL_NEEDS_DISPLAY();
    for (auto name : { "a@x.example", "b@x.example", "c@x.example" })
        addUser (name);
    SlotHost host;
    // Set before the rows are built, because that already reports a selection and the ear then
    // reads the slot.
    ear.host = &host;
    auto& m = makeMenu (0);
    // Declared after the host, so it is destroyed before the parameter it is bound to, and the
    // accordion outlives both until TearDown.
    ComponentAttachment attachment (host.state, "hrtfBankSlot", m.accordion);
    m.setOpen (true);
    OnScreen screen (m);

    screen.click (headerOf (2));
    EXPECT_EQ (host.slot(), 2);
    EXPECT_EQ (store->getCurrentUserIndex(), 2);
    // The second number is the slot as read during the report. Had the editor been told first, it
    // would still have been 0 and the pair { 2, 0 }.
    EXPECT_EQ (ear.selections.back(), (std::pair<int, int> { 2, 2 })) << "the slot names the user when the editor hears";

    struct Case
    {
        int hostSlot, selected;
    };
    // The second case starts from the first one's result: slot 7 is valid for the parameter, but
    // there are three rows, so row 1 stays selected.
    for (const auto& c : { Case { 1, 1 }, Case { 7, 1 } }) // a slot without a row leaves the selection
    {
        SCOPED_TRACE (c.hostSlot);
        host.setSlotAsHost (c.hostSlot);
        pump();
        EXPECT_EQ (selectedRow(), c.selected);
        EXPECT_EQ (store->getCurrentUserIndex(), c.selected);
    }
}

TEST_F (UserMenuTest, HelpOpensTheHelpPageAndEmailSupportTheSupportLinkWithTheIdsEscaped)
{
    TAVREL_NEEDS_DISPLAY();
    // The settings are shared by the whole process. Restoring them in the destructor covers the
    // early return of a failed ASSERT too, so later tests do not see this address.
    struct HelpPage
    {
        HelpPage()
        {
            auto settings = tavrel::Settings::fromBuild();
            settings.helpUrl = "https://help.example/page";
            tavrel::Settings::replace (settings);
        }
        ~HelpPage() { tavrel::Settings::replace (tavrel::Settings::fromBuild()); }
    } helpPage;
    addUser ("a@x.example");
    auto& m = makeMenu (0);
    // Both ids hold characters with a meaning in a query. Unescaped, the plus would read back as a
    // space, the ampersand would begin another parameter and the hash an anchor.
    m.userRecord.profileName = "ann+x&user_id=eve@x.example";
    m.userRecord.hrtf_id = "H 1#frag&hrtf_id=other";
    m.setOpen (true);
    OnScreen screen (m);
    OpenedAddresses opened;

    struct Case
    {
        juce::TextButton* button;
        juce::StringArray names, values;
    };
    const Case cases[] = {
        { &m.helpButton, {}, {} },
        { &m.emailSupportButton,
          { "product_name", "product_version", "client_name", "user_id", "hrtf_id" },
          { "Tavrel", "2.3.0", "vormel_orvante_library", m.userRecord.profileName, m.userRecord.hrtf_id } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.button->getButtonText());
        opened.addresses.clear();
        screen.click (screen.centreOf (*c.button));
        // Asserted, because the lines below read the first address.
        ASSERT_EQ (opened.addresses.size(), 1u);
        const juce::URL url (opened.addresses[0]);
        EXPECT_EQ (url.getDomain(), "help.example");
        EXPECT_EQ (url.getSubPath(), "page");
        // Parsing the address again undoes the escaping, so the ids must come back unchanged. A
        // bare ampersand in the user id would show up here as a second user_id. The help page has
        // no parameters, hence its empty lists.
        EXPECT_EQ (url.getParameterNames(), c.names) << opened.addresses[0];
        EXPECT_EQ (url.getParameterValues(), c.values) << opened.addresses[0];
        EXPECT_FALSE (opened.addresses[0].containsChar ('#')) << "nothing of an id becomes an anchor";
    }
}

TEST_F (UserMenuTest, APressInTheHeaderOpensAndClosesTheMenuAndAPressBelowItDoesNot)
{
    TAVREL_NEEDS_DISPLAY();
    addUser ("a@x.example");
    addUser ("b@x.example");
    auto& m = makeMenu (0);
    OnScreen screen (m);

    struct Step
    {
        bool studioVisible;
        float pressY;
        bool open;
        int height;
    };
    // Each press acts on the state the last one left. With the studio, 63 still belongs to the
    // header and 80 does not. The studio is switched off while the menu is closed, and the next
    // opening takes the smaller height, 422 instead of 461.
    for (const auto& step : { Step { true, 30.0f, true, 461 }, Step { true, 80.0f, true, 461 }, Step { true, 63.0f, false, 63 },
                              Step { false, 5.0f, true, 422 }, Step { false, 50.0f, false, 63 } })
    {
        SCOPED_TRACE (juce::String (step.pressY) + (step.studioVisible ? " with the studio" : " without the studio"));
        m.studioVisible = step.studioVisible;
        screen.press ({ 100.0f, step.pressY });
        screen.release ({ 100.0f, step.pressY });
        EXPECT_EQ (m.isOpen, step.open);
        EXPECT_EQ (m.getHeight(), step.height);
        for (juce::Component* child : std::initializer_list<juce::Component*> {
                 &m.plusButton, &m.minusButton, &m.accordion.viewport, &m.vormelLogoButton, &m.sollaxLogoButton,
                 &m.helpButton, &m.emailSupportButton, &m.playTutorialButton })
            EXPECT_EQ (child->isVisible(), step.open) << child->getName();
        if (step.open)
        {
            // What lies under the list is placed from the bottom edge, so the list alone absorbs
            // the 39 pixels of difference: its height is 461 - 231 = 230 with the studio and 422 -
            // 231 = 191 without. It ends 14 pixels above the buttons in both.
            EXPECT_EQ (m.accordion.viewport.getBounds(), juce::Rectangle<int> (0, 100, 267, step.height - 231));
            EXPECT_EQ (m.helpButton.getBounds(), juce::Rectangle<int> (14, step.height - 117, 45, 24));
            EXPECT_EQ (m.emailSupportButton.getBounds(), juce::Rectangle<int> (64, step.height - 117, 108, 24));
            EXPECT_EQ (m.playTutorialButton.getBounds(), juce::Rectangle<int> (177, step.height - 117, 82, 24));
            EXPECT_EQ (m.vormelLogoButton.getPosition(), juce::Point<int> (19, step.height - 57));
            EXPECT_EQ (m.sollaxLogoButton.getPosition(), juce::Point<int> (140, step.height - 57));
        }
    }
}

TEST_F (UserMenuTest, SwitchingRoomSimulationOffClosesTheOpenMenuAndSwitchingItOnKeepsItOpen)
{
    TAVREL_NEEDS_DISPLAY();
    addUser ("a@x.example");
    auto& m = makeMenu (0);
    OnScreen screen (m);
    int editorClicks = 0;
    // Assigning onClick replaces any handler held there, so the menu's own closing has to work by
    // another route. The test checks that both happen.
    m.zantomiToggle.onClick = [&editorClicks] { ++editorClicks; };

    struct Case
    {
        bool onBefore, openAfter;
    };
    for (const auto& c : { Case { true, false }, Case { false, true } })
    {
        SCOPED_TRACE (c.onBefore ? "switched off" : "switched on");
        // Set without notification, so that the click below is the one event that can close the
        // menu or reach the handler.
        m.zantomiToggle.setToggleState (c.onBefore, juce::dontSendNotification);
        // Opened anew for each case, since the first one ends with the menu closed.
        m.setOpen (true);
        screen.click (screen.centreOf (m.zantomiToggle));
        EXPECT_EQ (m.zantomiToggle.getToggleState(), ! c.onBefore);
        EXPECT_EQ (m.isOpen, c.openAfter);
    }
    EXPECT_EQ (editorClicks, 2) << "the editor's handler runs for every click";
}

TEST_F (UserMenuTest, AfterPruningUsersWithoutProfileTheSameUserStaysSelected)
{
    TAVREL_NEEDS_DISPLAY();
    struct Case
    {
        std::vector<std::pair<const char*, const char*>> users; // (name, image id)
        // Counted before the pruning. In the first case index 2 is "c@x"; once "b@x" is gone the
        // same user is at index 1.
        int index;
        const char* selected;
        juce::StringArray remaining;
    };
    const Case cases[] = {
        { { { "a@x", "face_1" }, { "b@x", "" }, { "c@x", "face_1" }, { "d@x", "face_1" } }, 2, "c@x", { "a@x", "c@x", "d@x" } },
        { { { "a@x", "face_1" }, { "b@x", "" }, { "c@x", "" }, { "d@x", "face_1" } }, 3, "d@x", { "a@x", "d@x" } },
        { { { "a@x", "face_1" }, { "b@x", "face_1" }, { "c@x", "" } }, 2, "a@x", { "a@x", "b@x" } }, // the selected user went
        { { { "a@x", "" }, { "b@x", "face_1" }, { "c@x", "" } }, 1, "b@x", { "a@x", "b@x" } },      // the first user stays
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.selected);
        // The cases share the fixture's store, so the users of the last case are removed first, at
        // a time when no menu stands over it.
        for (const auto& name : store->getUserIds())
            store->removeUserRecord (name);
        for (const auto& [name, img] : c.users)
            addUser (name, img);
        SlotHost host;
        ear.host = &host;
        ear.selections.clear();
        // Not made with makeMenu, which would build the rows, and so prune, before the attachment
        // exists to carry the new index to the slot.
        menu = std::make_unique<UserMenu> (noAssets, *store, ear);
        auto attachment = std::make_unique<ComponentAttachment> (host.state, "hrtfBankSlot", menu->accordion);
        // Drops whatever was reported while the menu and the attachment were set up, so that the
        // list compared below holds the rebuild's reports alone.
        ear.selections.clear();

        menu->accordion.rebuildUserRows (c.index);

        const int expected = c.remaining.indexOf (c.selected);
        EXPECT_EQ (store->getUserIds(), c.remaining);
        EXPECT_EQ (readStoredNames(), c.remaining) << "the pruning is saved";
        // Asserted, because row (expected) below needs that row to exist.
        ASSERT_EQ (menu->accordion.getNumRows(), c.remaining.size());
        EXPECT_EQ (selectedRow(), expected);
        EXPECT_EQ (row (expected).record.profileName, c.selected);
        EXPECT_EQ (store->getCurrentUserIndex(), expected);
        EXPECT_EQ (host.slot(), expected);
        // Compares the whole list, so a second report, or one with the old index, fails as well.
        // The first case expects the single pair { 1, 1 }.
        EXPECT_EQ (ear.selections, (std::vector<std::pair<int, int>> { { expected, expected } }))
            << "the editor hears the new index once the slot holds it";
        // The attachment is bound to both the accordion and the host's state, so it goes before
        // either. The ear's pointer is cleared before the host leaves scope at the end of the
        // pass.
        attachment.reset();
        menu.reset();
        ear.host = nullptr;
    }
}

TEST_F (UserMenuTest, TheExpandedRowOffersTheActionsItsStatusCallsForAndReportsThemToTheEditor)
{
    TAVREL_NEEDS_DISPLAY();
    struct Case
    {
        const char* name;
        int orvanteStatus, orvanteReturn, softwareStatus, softwareReturn;
        // Both lists follow the order in which the buttons are tried below. The 0 at the end of a
        // report is the row's index.
        juce::StringArray shown, heard;
    };
    const Case cases[] = {
        { "plain@x", 0, 0, 0, 0, { "New Image" }, { "new image 0" } },
        { "profile@x", 200, 3, 200, 1, { "Update Profile", "Update Software" }, { "update profile 0", "update software 0" } },
        { "latest@x", 200, 4, 200, 2, { "New Image" }, { "new image 0" } }, // return 4: nothing newer
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        for (const auto& name : store->getUserIds())
            store->removeUserRecord (name);
        addUser (c.name);
        auto* orvante = new juce::DynamicObject();
        orvante->setProperty ("status_code", c.orvanteStatus);
        orvante->setProperty ("return_code", c.orvanteReturn);
        auto* software = new juce::DynamicObject();
        software->setProperty ("status_code", c.softwareStatus);
        software->setProperty ("return_code", c.softwareReturn);
        auto* info = new juce::DynamicObject();
        // With 5 allowed and 1 requested, images are left in all cases, so a missing "New Image"
        // comes from the status codes and not from a spent quota.
        info->setProperty ("hrtf_allowed", 5);
        info->setProperty ("hrtf_requested", 1);
        auto* reply = new juce::DynamicObject();
        reply->setProperty ("orvante_update_info", juce::var (orvante));
        reply->setProperty ("software_update_info", juce::var (software));
        reply->setProperty ("user_hrtf_info", juce::var (info));
        store->storeStatusResponse (c.name, juce::var (reply));

        auto& m = makeMenu (0);
        m.setOpen (true);
        OnScreen screen (m);
        ear.others.clear();
        juce::StringArray shown;
        // Each button is clicked as soon as it is found, so the lists also show that one action
        // does not take the next one away. isShowing() needs the parents visible and a window on
        // screen, hence the open menu and OnScreen above.
        for (auto* button : { &row (0).newImageButton, &row (0).updateProfileButton, &row (0).updateSoftwareButton })
            if (button->isShowing())
            {
                shown.add (button->getButtonText());
                screen.click (screen.centreOf (*button));
            }
        EXPECT_EQ (shown, c.shown);
        EXPECT_EQ (juce::StringArray (ear.others.data(), (int) ear.others.size()), c.heard);
    }
}

TEST_F (UserMenuTest, TheProfileIdIconShowsAndHidesTheProfileIdLine)
{
    TAVREL_NEEDS_DISPLAY();
    addUser ("a@x.example");
    auto& m = makeMenu (0);
    m.setOpen (true);
    OnScreen screen (m);
    struct Case
    {
        const char* hrtfId;
        const char* shown;
    };
    for (const auto& c : { Case { "HR-77", "Profile ID: HR-77" }, Case { "", "No Profile" } })
    {
        SCOPED_TRACE (c.hrtfId);
        // Changed in the row itself after it was built: the line's text has to be made from the
        // record at the click, not when the row is created.
        row (0).record.hrtf_id = c.hrtfId;
        screen.click (screen.centreOf (row (0).profileIdButton));
        EXPECT_EQ (row (0).profileIdLine.editor.getText(), c.shown);
        // The second click empties the line again, which is also what lets the next case start
        // from a hidden line.
        screen.click (screen.centreOf (row (0).profileIdButton));
        EXPECT_EQ (row (0).profileIdLine.editor.getText(), "");
    }
}

TEST (UserMenu, TheDisplayNameIsTheProfileNameBeforeItsFirstAtSign)
{
    struct Case
    {
        const char* profileName;
        const char* shown;
    };
    // A name without an at sign gives an empty text, not the whole name as juce's
    // upToFirstOccurrenceOf would return.
    for (const auto& c : { Case { "ann@x.example", "ann" }, Case { "a@b@c", "a" }, Case { "@x.example", "" },
                           Case { "no-at-sign", "" }, Case { "", "" } })
        EXPECT_EQ (userDisplayName (c.profileName), c.shown) << c.profileName;
}

TEST_F (UserMenuTest, TheUpdateNoticeSitsAtY48AloneAndMovesUpBesideTheNameWithSeveralUsers)
{
    TAVREL_NEEDS_DISPLAY();
    const auto notice = tavrel::widgets::arialFont (9.0f).getStringWidth ("UPDATE AVAILABLE");
    struct Case
    {
        const char* profileName;
        int users;
        bool nameDrawn;
        int dotX, dotY;
    };
    // The left edge of the name, worked out from its measured width because fonts differ between
    // machines. A name 180 pixels wide would start at 281 - 180 - 49 = 52.
    const int nameX = 281 - tavrel::widgets::arialFont (16.0f).getStringWidth ("somebody.with.a.long.name") - 49;
    // Alone, the notice ends at 255 and the dot starts 4 further on, so its width cancels out and
    // dotX is 259. Beside a name it starts at the name's left edge, but no further right than 255
    // less its width, with the dot 5 after its end: a notice of 80 and a name at 52 give 80 + 52 +
    // 5 = 137.
    const Case cases[] = {
        { "somebody.with.a.long.name@x.example", 1, false, notice + 255 - notice + 4, 48 },
        { "somebody.with.a.long.name@x.example", 2, true, notice + std::min (255 - notice, nameX) + 5, 46 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.users);
        for (const auto& name : store->getUserIds())
            store->removeUserRecord (name);
        // Added first, so the user with the long name is row 0, the one selected.
        addUser (c.profileName);
        for (int i = 1; i < c.users; ++i)
            addUser ("other" + juce::String (i) + "@x.example");
        auto& m = makeMenu (0);
        UserRecord user;
        user.profileName = c.profileName;
        m.setCurrentUser (user, true, false);

        // The 8-pixel dot covers rows dotY to dotY + 7 at its middle column, and neither row beside them.
        const auto image = snapshot (m);
        const int middle = c.dotX + 4;
        EXPECT_TRUE (coloursNear (pixelAt (image, middle, c.dotY + 4), juce::Colour (UserMenu::updateColour), 8));
        // Alpha tells dot from surroundings because the snapshot is transparent around it; over
        // half counts as covered, which tolerates soft edges.
        for (const auto& [y, inside] : { std::pair { c.dotY, true }, std::pair { c.dotY + 7, true },
                                         std::pair { c.dotY - 1, false }, std::pair { c.dotY + 8, false } })
            EXPECT_EQ (pixelAt (image, middle, y).getAlpha() > 128, inside) << "row " << y;
        bool anyWhite = false;
        // Looks through the first 40 columns from the name's start. The lower bound of 19 matters
        // when a wide font would put that start further left.
        for (int x = std::max (19, nameX); x < nameX + 40; ++x)
            for (int y = 25; y < 38; ++y)
                anyWhite = anyWhite || pixelAt (image, x, y).getBrightness() > 0.7f;
        EXPECT_EQ (anyWhite, c.nameDrawn);
    }
}
