// The tab row: where its items and switch sit, what real clicks on items, gaps and the settings icon
// report, what setSelectedItem accepts, and the blue underline under the selected item.
#include "WindowTestSupport.h"

#include "tavrel/widgets/Fonts.h"
#include "tavrel/widgets/SearchBar.h"

using namespace windowtest;

namespace
{
/** An asset library holding one path record, a square, under the settings icon's id. */
class IconOnly : public tavrel::widgets::AssetLookup
{
public:
    // The stream writes into the member `record` and, with its last argument false, replaces the
    // contents instead of appending. A stream on an outside block trims that block to the written
    // size when it is destroyed, here at the end of the constructor, so `getSize()` afterwards is
    // the length of the path data.
    IconOnly()
    {
        juce::Path square;
        square.addRectangle (0.0f, 0.0f, 10.0f, 10.0f);
        juce::MemoryOutputStream out (record, false);
        square.writePathToStream (out);
    }
    // The returned bytes point straight into `record`, so they last no longer than this object.
    // The tests declare it before the bar, which means it is destroyed after the bar.
    Bytes getAssetBytes (int id) const override
    {
        if (id != SearchBar::settingsIconId)
            return {};
        return { static_cast<const char*> (record.getData()), (int) record.getSize() };
    }
    juce::MemoryBlock record;
};

// Keeps the calls in order, so a test can compare the complete list, and a doubled report fails
// just as a missing one does. `indices` and `bars` grow together: entry i of both belongs to the
// same call.
struct Reports : SearchBar::Listener
{
    void searchBarClicked (int index, SearchBar* bar) override
    {
        indices.push_back (index);
        bars.push_back (bar);
    }
    void searchResultsChanged (const juce::StringArray&, bool) override { ++searchResults; }

    std::vector<int> indices;
    std::vector<SearchBar*> bars;
    int searchResults = 0;
};

const juce::StringArray studioTabs { "Main Control", "Headphones", "Limiter" };
const juce::Colour blue (SearchBar::underlineColour);

// Expected positions are measured with the font at run time and not written down as pixel numbers,
// because the width of a text can depend on the fonts of the machine.
int labelWidth (const juce::String& text) { return tavrel::widgets::arialFont (15.0f).getStringWidth (text); }

// y 8 lies in the text rows, well above the underline at rows 23 and 24.
juce::Point<float> middleOf (const TabItem& item) { return { (float) item.x + (float) item.width / 2.0f, 8.0f }; }

/** Which items have the underline under them, from the pixels of rows 23 and 24 at each item's middle. */
std::vector<bool> underlined (SearchBar& bar)
{
    // One snapshot serves all items, so the answers describe a single painted state. The column is
    // the integer middle: an item at x 60 with width 41 is read at column 80. The icon item gets
    // an entry too.
    const auto image = snapshot (bar);
    std::vector<bool> result;
    for (const auto& item : bar.getItems())
    {
        const int x = item.x + item.width / 2;
        const bool row23 = coloursNear (pixelAt (image, x, 23), blue);
        const bool row24 = coloursNear (pixelAt (image, x, 24), blue);
        EXPECT_EQ (row23, row24) << "the underline is two rows high";
        EXPECT_EQ (pixelAt (image, x, 22).getAlpha(), 0) << "and starts at row 23";
        result.push_back (row23);
    }
    return result;
}
} // namespace

// Each label takes up its own width plus 20 pixels. The switch starts 8 pixels after the third
// label and is 17 wide, so the items from index 3 on move by 8 + 17 = 25, which leaves the usual
// 20 pixels between the switch and the fourth label.
TEST (SearchBar, LaysItsItemsOutByTheirArial15WidthsWithTheSwitchAfterTheThirdAndLaterItemsShifted)
{
    IconOnly assets;
    // In this table the icon decides the expected width: 317 with it and 230 without it, whatever
    // the labels and the switch are.
    struct Case
    {
        const char* name;
        juce::StringArray labels;
        bool withSwitch, withIcon;
        int width;
    };
    const Case cases[] = {
        { "studio tabs, icon and switch", studioTabs, true, true, 317 },
        { "four labels and switch", { "Main", "Head", "Limit", "Extra" }, true, false, 230 },
        { "four labels, icon and switch", { "Main", "Head", "Limit", "Extra" }, true, true, 317 },
        { "categories", { "Closed-Back", "Open-Back", "In-Ear" }, false, false, 230 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        SearchBar bar (c.labels, assets, 25, c.withSwitch, c.withIcon);
        EXPECT_EQ (bar.getWidth(), c.width);
        EXPECT_EQ (bar.getHeight(), 25);

        const auto& items = bar.getItems();
        // Fatal on a wrong count, because the loop below indexes `items` by label number.
        ASSERT_EQ ((int) items.size(), c.labels.size() + (c.withIcon ? 1 : 0));
        int x = 0;
        for (int i = 0; i < c.labels.size(); ++i)
        {
            const int w = labelWidth (c.labels[i]);
            // The shift goes into the expected position but not into the running `x`, so it counts
            // once: a fifth label would also stand 25 further right, not 50.
            const int shift = (c.withSwitch && i >= 3) ? 25 : 0;
            EXPECT_EQ (items[(size_t) i].text, c.labels[i]);
            EXPECT_EQ (items[(size_t) i].x, x + shift) << "item " << i;
            EXPECT_EQ (items[(size_t) i].width, w);
            x += w + 20;
        }
        if (c.withIcon)
        {
            // 299 + 18 = 317, so the icon's box ends exactly at the right edge of the bar.
            EXPECT_EQ (items.back().x, 299) << "the icon item never moves";
            EXPECT_EQ (items.back().width, 18);
            EXPECT_TRUE (items.back().text.isEmpty());
        }
        EXPECT_EQ (bar.bypassSwitch.isVisible(), c.withSwitch);
        // The switch is a member and exists in either case, so being neither visible nor a child
        // is what shows that the bar goes without it.
        EXPECT_EQ (bar.bypassSwitch.getParentComponent() == &bar, c.withSwitch);
        if (c.withSwitch)
        {
            EXPECT_EQ (bar.bypassSwitch.getBounds(), juce::Rectangle<int> (items[2].x + items[2].width + 8, 0, 17, 17));
            EXPECT_TRUE (bar.bypassSwitch.getButtonText().isEmpty());
        }
    }
}

TEST (SearchBar, TheSwitchShowsItsDotTogglesOnAClickAndSelectsNoTab)
{
    TAVREL_NEEDS_DISPLAY();
    IconOnly assets;
    SearchBar bar (studioTabs, assets, 25, true, true);
    Reports reports;
    bar.listener = &reports;
    OnScreen screen (bar);
    screen.leave();

    // Eight pixels right of "Limiter": the blue dot of a switch that is off; clicked, it is struck through.
    const auto& limiter = bar.getItems()[2];
    const int left = limiter.x + limiter.width + 8;
    // Takes a new snapshot on each call, so the same lambda reads the switch before and after the
    // click.
    const auto dotPixel = [&] { return pixelAt (snapshot (bar), left + 5, 8); }; // beside the diagonal
    EXPECT_TRUE (coloursNear (dotPixel(), juce::Colour (0xff0270ff)));
    // The label ends at `left` - 8, so this column is 5 pixels into the gap of 8.
    EXPECT_EQ (pixelAt (snapshot (bar), left - 3, 8).getAlpha(), 0) << "nothing between the label and the switch";

    screen.click (screen.centreOf (bar.bypassSwitch));
    EXPECT_TRUE (bar.bypassSwitch.getToggleState());
    EXPECT_TRUE (coloursNear (dotPixel(), juce::Colour (0xff282828))) << "struck: no dot";
    EXPECT_TRUE (reports.indices.empty()) << "the switch is not a tab";
}

TEST (SearchBar, ClicksOnItemsReportThemOnceAndClicksInTheGapsOrOnTheSelectedItemReportNothing)
{
    TAVREL_NEEDS_DISPLAY();
    IconOnly assets;
    SearchBar bar (studioTabs, assets, 25, false, true);
    Reports reports;
    bar.listener = &reports;
    OnScreen screen (bar);
    screen.leave();
    // A copy, used for all click points below. Three labels and the icon make four items, so the
    // icon has index 3.
    const auto items = bar.getItems();
    EXPECT_EQ (underlined (bar), (std::vector<bool> { true, false, false, false })) << "the first item at the start";

    // `reportedSoFar` is cumulative, and each step starts from the selection the step before it
    // left. Moving or removing a row therefore changes what the later rows must expect.
    struct Step
    {
        const char* what;
        juce::Point<float> at;
        std::vector<int> reportedSoFar;
        int underlinedItem;
    };
    // Text items are 20 pixels apart, so 10 past an item's end is the middle of its gap. The icon
    // stands at a fixed x instead, which is why the space before it has its own midpoint in the
    // table.
    const auto gap = [&] (size_t i) { return juce::Point<float> ((float) (items[i].x + items[i].width + 10), 8.0f); };
    const Step steps[] = {
        { "the second item", middleOf (items[1]), { 1 }, 1 },
        { "the second item again", middleOf (items[1]), { 1 }, 1 },
        { "the gap after the first", gap (0), { 1 }, 1 },
        { "the gap after the second", gap (1), { 1 }, 1 },
        { "the far left edge of the third", { (float) items[2].x, 8.0f }, { 1, 2 }, 2 },
        { "the first", middleOf (items[0]), { 1, 2, 0 }, 0 },
        { "below the text, still in the first's column", { middleOf (items[0]).x, 20.0f }, { 1, 2, 0 }, 0 },
        { "between the last text item and the icon", { (float) (items[2].x + items[2].width + 299) / 2.0f, 8.0f }, { 1, 2, 0 }, 0 },
    };
    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.what);
        screen.click (step.at);
        EXPECT_EQ (reports.indices, step.reportedSoFar);
        // Comparing the full list and not one entry also catches an old underline that stays
        // behind after the selection has moved.
        std::vector<bool> expected (items.size(), false);
        expected[(size_t) step.underlinedItem] = true;
        EXPECT_EQ (underlined (bar), expected);
    }
    for (auto* reported : reports.bars)
        EXPECT_EQ (reported, &bar);
    EXPECT_EQ (reports.searchResults, 0);
}

TEST (SearchBar, ASecondClickOnTheSettingsIconReturnsToTheTabShownBeforeIt)
{
    TAVREL_NEEDS_DISPLAY();
    IconOnly assets;
    SearchBar bar (studioTabs, assets, 25, true, true);
    Reports reports;
    bar.listener = &reports;
    OnScreen screen (bar);
    screen.leave();
    const auto icon = middleOf (bar.getItems()[3]);

    // Item 1 is selected first because the bar starts on item 0: a return to 1 cannot be confused
    // with falling back to the first tab.
    screen.click (middleOf (bar.getItems()[1]));
    screen.click (icon);
    EXPECT_EQ (reports.indices, (std::vector<int> { 1, 3 }));
    EXPECT_EQ (underlined (bar), (std::vector<bool> { false, false, false, true }));
    screen.click (icon);
    EXPECT_EQ (reports.indices, (std::vector<int> { 1, 3, 1 })) << "back to the tab before, and reported";
    EXPECT_EQ (underlined (bar), (std::vector<bool> { false, true, false, false }));
    // The return above must leave the icon usable again, so the toggle is tried a second time from
    // tab 1.
    screen.click (icon);
    EXPECT_EQ (reports.indices, (std::vector<int> { 1, 3, 1, 3 })) << "and into the settings again";
}

TEST (SearchBar, DrawsTheSettingsIconFromTheAssetLibraryAndKeepsTheItemWithoutIt)
{
    TAVREL_NEEDS_DISPLAY();
    IconOnly assets;
    tavrel::widgets::NoAssets none;
    // `lookup` is a reference to one of the two locals above, which outlive both this table and
    // the bars built from it.
    struct Case { const char* name; const tavrel::widgets::AssetLookup& lookup; bool drawn; };
    for (const auto& c : { Case { "with the library", assets, true }, Case { "without it", none, false } })
    {
        SCOPED_TRACE (c.name);
        SearchBar bar (studioTabs, c.lookup, 25, false, true);
        Reports reports;
        bar.listener = &reports;
        OnScreen screen (bar);
        screen.leave();
        // The square record is fitted into the item's 18 x 18 box at x 299.
        const auto inside = pixelAt (snapshot (bar), 308, 9);
        if (c.drawn)
            EXPECT_TRUE (coloursNear (inside, juce::Colours::white));
        else
            EXPECT_EQ (inside.getAlpha(), 0);
        // The click lands on the sampled point, 299 + 9 = 308, the middle of the icon's box.
        // Without the library that pixel is transparent, yet index 3 is still reported.
        screen.click ({ 308.0f, 9.0f });
        EXPECT_EQ (reports.indices, (std::vector<int> { 3 })) << "the icon item answers either way";
    }
}

TEST (SearchBar, SetSelectedItemReportsEvenTheSelectedIndexAndIgnoresIndicesThatNameNoItem)
{
    TAVREL_NEEDS_DISPLAY();
    tavrel::widgets::NoAssets none;
    // The height is 32 here, not 25, and `underlined` still reads rows 23 and 24: the underline
    // does not follow the height of the bar.
    SearchBar bar ({ "Closed-Back", "Open-Back", "In-Ear" }, none, 32, false, false);
    Reports reports;
    bar.setSelectedItem (1); // no listener yet: selects, reports to nobody
    bar.listener = &reports;

    // With three items, 2 is the last accepted index and 3 is already refused. A refused index
    // must leave the selection, the underline and the list of reports as they were.
    struct Step { int index; std::vector<int> reportedSoFar; int underlinedItem; };
    const Step steps[] = {
        { 1, { 1 }, 1 },    // already selected: reported again
        { 3, { 1 }, 1 },    // the number of items
        { -1, { 1 }, 1 },   // negative
        { 100, { 1 }, 1 },
        { 2, { 1, 2 }, 2 },
        { 0, { 1, 2, 0 }, 0 },
    };
    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.index);
        bar.setSelectedItem (step.index);
        EXPECT_EQ (reports.indices, step.reportedSoFar);
        // The stored index and the painted underline are checked separately, so neither can change
        // without the other.
        EXPECT_EQ (bar.getSelectedIndex(), step.underlinedItem);
        std::vector<bool> expected (3, false);
        expected[(size_t) step.underlinedItem] = true;
        EXPECT_EQ (underlined (bar), expected);
    }
}

TEST (SearchBar, UnderlinesOnlyWhenThereAreTwoItemsOrMoreAndWritesItsLabelsInWhite)
{
    TAVREL_NEEDS_DISPLAY();
    tavrel::widgets::NoAssets none;
    struct Case { juce::StringArray labels; bool underline; };
    // The single label shows that having an item is not enough for an underline. The empty list
    // shows that a bar without items can still be built and painted.
    for (const auto& c : { Case { { "Alone" }, false }, Case { { "One", "Two" }, true }, Case { {}, false } })
    {
        SCOPED_TRACE (c.labels.joinIntoString (", "));
        SearchBar bar (c.labels, none, 25, false, false);
        const auto image = snapshot (bar);
        bool anyBlue = false, anyWhite = false;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
            {
                const auto p = pixelAt (image, x, y);
                anyBlue = anyBlue || coloursNear (p, blue);
                // White gets a wider tolerance because thin antialiased strokes may contain no
                // pixel of full white.
                anyWhite = anyWhite || (y < 17 && coloursNear (p, juce::Colours::white, 40));
            }
        EXPECT_EQ (anyBlue, c.underline);
        EXPECT_EQ (anyWhite, ! c.labels.isEmpty()) << "labels in white in the top 17 rows";
        if (c.underline)
        {
            EXPECT_EQ (underlined (bar), (std::vector<bool> { true, false }));
        }
    }
}
