// The headphone catalogs: the 21 built-in cards, the brand registry and its order from the downloaded
// catalogue, what a catalogue model makes of a card, and a card under a real mouse.
#include "WindowTestSupport.h"

#include "tavrel/editor/AssetAccessLookup.h"
#include "tavrel/editor/HeadsetBrandCollection.h"
#include "tavrel/editor/VormelHeadsets.h"
#include "tavrel/engine/AssetAccess.h"

using namespace windowtest;

namespace
{
/** The built asset library, as the window reaches it. */
struct Assets
{
    // Has to stand before `lookup`, which is built from it: members are initialised in the order
    // of their declaration.
    AssetAccess access { TAVREL_ASSET_LIBRARY_DIR, AssetAccess::assetLibraryFileName() };
    AssetAccessLookup lookup { access };
};

// The order matters: the brand registry must return it as it stands, and a card that joins every
// category gets these words appended in this order.
const juce::StringArray categories { "Open-Back", "Closed-Back", "In-Ear" };

HeadsetInfo makeCard (Assets& assets)
{
    // Returned as a temporary, so the card is built straight into the caller's variable; JUCE
    // components cannot be copied, which rules out filling a named one here first. The 4 is the
    // model index that onSelect reports, and "Built in." is the description that stays when a
    // catalogue entry brings no detail text.
    return HeadsetInfo ("Studio One", 4, nullptr, assets.lookup, 0, "Open-Back", "Acme", "Built in.", {});
}

std::vector<juce::String> namesOf (const std::vector<HeadsetBrand*>& rows)
{
    std::vector<juce::String> names;
    for (const auto* row : rows)
        names.push_back (row->name);
    return names;
}

/** A point of the card's own fill: no picture, text or button covers it. */
const juce::Point<float> fillPoint { 150.0f, 80.0f };
} // namespace

TEST (HeadsetCatalog, TheBuiltInCollectionIsTheTableOfTwentyOneModels)
{
    Assets assets;
    // Checked first because without the library every picture would be missing, and the failures
    // further down would point at the cards.
    ASSERT_NE (assets.access.getExternalAssetWithSize, nullptr) << "the built asset library";

    struct Row { const char* name; const char* type; int picture; };
    // A row's position is the model index the card must report, so reordering the rows changes the
    // expectation. The picture numbers follow no order, and two are used twice: 94 at positions 11
    // and 19, 95 at 12 and 20.
    const Row table[] = {
        { "CB-1", "Closed-Back", 96 }, { "OB-1", "Open-Back", 97 },  { "IE-1", "In-Ear", 98 },
        { "IE-2", "In-Ear", 99 },      { "OB-2", "Open-Back", 88 },  { "OB-3", "Open-Back", 89 },
        { "CB-2", "Closed-Back", 87 }, { "OB-4", "Open-Back", 90 },  { "OB-5", "Open-Back", 91 },
        { "OB-6", "Open-Back", 92 },   { "OB-7", "Open-Back", 93 },  { "OB-8", "Open-Back", 94 },
        { "CB-3", "Closed-Back", 95 }, { "IE-3", "In-Ear", 101 },    { "CB-4", "Closed-Back", 102 },
        { "OB-9", "Open-Back", 103 },  { "OB-10", "Open-Back", 86 }, { "IE-4", "In-Ear", 100 },
        { "IE-5", "In-Ear", 104 },     { "OB-11", "Open-Back", 94 }, { "CB-5", "Closed-Back", 95 },
    };

    VormelHeadsets headsets (assets.lookup);
    const auto cards = headsets.getItems();
    const auto names = headsets.getNames();
    // Fatal, because the loop below indexes both lists by the table's length.
    ASSERT_EQ (cards.size(), std::size (table));
    ASSERT_EQ (names.size(), (int) std::size (table));
    // This is the order in which the types first turn up in the table, and it differs from the
    // order the brand registry uses.
    EXPECT_EQ (headsets.getCategories(), (juce::StringArray { "Closed-Back", "Open-Back", "In-Ear" }));
    EXPECT_EQ (headsets.getMaxValue(), 0.0f);

    for (int i = 0; i < (int) std::size (table); ++i)
    {
        SCOPED_TRACE (table[i].name);
        const auto& card = *cards[(size_t) i];
        EXPECT_EQ (card.getModelIndex(), i);
        EXPECT_EQ (card.getName(), table[i].name);
        EXPECT_EQ (names[i], table[i].name);
        EXPECT_EQ (card.getType(), table[i].type);
        EXPECT_EQ (card.getBrand(), "Vormel");
        EXPECT_TRUE (card.getDescription().isNotEmpty());
        EXPECT_TRUE (card.getKeywords().isEmpty());
        EXPECT_FALSE (card.hasPromotion());
        EXPECT_FALSE (card.promotionButton.isVisible());
        EXPECT_FALSE (card.linkButton.isVisible());
        EXPECT_EQ (card.getState(), HeadsetInfo::normal);
        // The width of 287 puts the right edge at column 286, where the mouse test looks for the
        // hover outline.
        EXPECT_EQ (card.getBounds(), juce::Rectangle<int> (0, 0, 287, 92));
        const auto picture = assets.lookup.getImage (table[i].picture);
        // Must come before the comparison: two missing images compare equal, so the next check
        // would pass with no picture at all.
        ASSERT_TRUE (picture.isValid());
        // JUCE compares images by the pixel data they share, not by their colours. The check
        // passes when the card and this look-up hold the same data, so repeated look-ups of a
        // number have to return one image, not fresh decodes.
        EXPECT_TRUE (card.getModelImage() == picture) << "asset image " << table[i].picture;
        EXPECT_TRUE (card.getBackgroundImage() == assets.lookup.getImage (80));
    }
    EXPECT_TRUE (cards[11]->getModelImage() == cards[19]->getModelImage()) << "shared picture 94";
    EXPECT_TRUE (cards[12]->getModelImage() == cards[20]->getModelImage()) << "shared picture 95";
    // Shows that the two comparisons above can fail: different pictures do not compare equal.
    EXPECT_FALSE (cards[11]->getModelImage() == cards[12]->getModelImage());
}

TEST (HeadsetCatalog, TheBrandRegistryStartsWithTheSixBrandsAndTheirLogosInIdOrder)
{
    Assets assets;
    HeadsetBrandCollection brands (&assets.access, assets.lookup);

    struct Row { int id; const char* name; int logo; };
    // The logo numbers do not rise with the ids: beyerdynamic has 78 and Sennheiser 77, so a logo
    // cannot be worked out from its brand's id.
    const Row table[] = { { 0, "AKG", 73 },          { 1, "Vormel", 74 },     { 2, "Kestrane", 76 },
                          { 3, "beyerdynamic", 78 }, { 4, "Sennheiser", 77 }, { 5, "Other Headphones", 79 } };
    const auto rows = brands.getItems();
    ASSERT_EQ (rows.size(), std::size (table));
    for (size_t i = 0; i < rows.size(); ++i)
    {
        SCOPED_TRACE (table[i].name);
        EXPECT_EQ (rows[i]->id, table[i].id);
        EXPECT_EQ (rows[i]->name, table[i].name);
        // Comes first for the same reason as with the cards: a missing logo would equal a missing
        // asset.
        ASSERT_TRUE (rows[i]->logo.isValid());
        EXPECT_TRUE (rows[i]->logo == assets.lookup.getImage (table[i].logo));
    }
    EXPECT_EQ (brands.getCategories(), categories);
}

TEST (HeadsetCatalog, TheCataloguesBrandOrderRenumbersKnownBrandsOnlyAndTiesAlwaysComeOutTheSame)
{
    Assets assets;
    struct Case
    {
        const char* what;
        juce::StringArray order, promotions;
        std::vector<juce::String> expected;
        std::vector<std::pair<const char*, const char*>> promotionOf;
    };
    // Listed brands take their place in the list as id and the others keep theirs. In the first
    // case Sennheiser becomes 0 and AKG 1, while Vormel still has 1; the tie goes to the listed
    // brand, so AKG comes before Vormel. In the second, Sennheiser gets 1 and passes Vormel the
    // same way. In the third, the three listed brands take 0 to 2 and no tie arises.
    const Case cases[] = {
        { "the worked example", { "Sennheiser", "AKG", "Nobody" }, { "10% off", "Bundle", "Free case" },
          { "Sennheiser", "AKG", "Vormel", "Kestrane", "beyerdynamic", "Other Headphones" },
          { { "Sennheiser", "10% off" }, { "AKG", "Bundle" }, { "Nobody", "Free case" }, { "Vormel", "" } } },
        { "a brand listed twice keeps its first place", { "AKG", "Sennheiser", "AKG" }, { "first", "", "second" },
          { "AKG", "Sennheiser", "Vormel", "Kestrane", "beyerdynamic", "Other Headphones" },
          { { "AKG", "first" } } },
        { "fewer promotions than brands", { "Kestrane", "Vormel", "AKG" }, { "only one" },
          { "Kestrane", "Vormel", "AKG", "beyerdynamic", "Sennheiser", "Other Headphones" },
          { { "Kestrane", "only one" }, { "Vormel", "" } } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // A new registry for each case, since setting an order changes the ids the next case would
        // start from.
        HeadsetBrandCollection brands (&assets.access, assets.lookup);
        brands.setBrandOrder (c.order, c.promotions);
        EXPECT_EQ (namesOf (brands.getItems()), c.expected);
        EXPECT_EQ (brands.getNumRows(), 6) << "no row for a name without one, none twice";
        // Promotions are kept by name, whether or not the registry has that brand: "Nobody" has
        // one but no row. A brand without a promotion gives an empty text.
        for (const auto& [name, promotion] : c.promotionOf)
            EXPECT_EQ (brands.getPromotion (name), promotion) << name;

        // Applied again (every catalogue update does), the order stays put, ties included.
        brands.setBrandOrder (c.order, c.promotions);
        EXPECT_EQ (namesOf (brands.getItems()), c.expected);
    }

    // Looks at the ids themselves, which the lists above do not show: AKG and Vormel both hold 1,
    // so ids are not unique after a reordering and cannot stand in for a position.
    HeadsetBrandCollection brands (&assets.access, assets.lookup);
    brands.setBrandOrder ({ "Sennheiser", "AKG", "Nobody" }, {});
    EXPECT_EQ (brands.find ("Sennheiser")->id, 0);
    EXPECT_EQ (brands.find ("AKG")->id, 1);
    EXPECT_EQ (brands.find ("Vormel")->id, 1);
    EXPECT_EQ (brands.find ("Other Headphones")->id, 5);
    // The unknown name takes up place 2 in the list but adds no brand, and looking it up gives
    // null, which callers have to expect.
    EXPECT_EQ (brands.find ("Nobody"), nullptr);
}

TEST (HeadsetCatalog, ACatalogueBrandIsAddedOnceAtTheEndOfTheOrder)
{
    Assets assets;
    HeadsetBrandCollection brands (&assets.access, assets.lookup);
    HeadphoneCatalogueEntry acme;
    acme.name = "Model A";
    acme.brand = "Acme";
    // Points to a library that is not present, so the brand has to be added even though no logo
    // can be had.
    acme.dll_x86 = "https://cdn.example/libs/Missing.so";
    brands.addCatalogueBrand (acme);
    HeadphoneCatalogueEntry known = acme;
    known.brand = "AKG";
    brands.addCatalogueBrand (known);
    // The second call for the same brand must change nothing: six built-in brands plus Acme make 7
    // rows, and Acme takes the next id after 0 to 5.
    brands.addCatalogueBrand (acme);

    EXPECT_EQ (brands.getNumRows(), 7);
    ASSERT_NE (brands.find ("Acme"), nullptr);
    EXPECT_EQ (brands.find ("Acme")->id, 6);
    EXPECT_FALSE (brands.find ("Acme")->logo.isValid()) << "its library is not there";
    EXPECT_TRUE (brands.find ("AKG")->logo == assets.lookup.getImage (73)) << "a known brand is left as it was";
}

TEST (HeadsetCatalog, ACatalogueModelSetsThePromotionTheSearchWordsAndTheDetailText)
{
    Assets assets;
    const auto black = juce::Colours::black, grey = juce::Colour (0xffc8c8c9);
    struct Case
    {
        const char* what;
        bool salespro;
        const char* salesstr;
        const char* link;
        juce::StringArray metadata;
        const char* detail;
        bool promotionShown, linkShown;
        juce::Colour glyph;
        bool inEveryCategory;
        const char* description;
    };
    // The strip needs salespro and a text; the glyph needs salespro and a link. The glyph's colour
    // depends on the text alone: black with one, grey without, even where the glyph is hidden, as
    // the row without a promotion shows.
    const Case cases[] = {
        { "a full promotion", true, "20% off this week", "https://shop.example/a", { "studio" }, "", true, true, black,
          false, "Built in." },
        { "a promotion without a text shows the grey glyph only", true, "", "https://shop.example/a", {}, "", false,
          true, grey, false, "Built in." },
        { "a promotion without a link shows the strip only", true, "Bundle", "", {}, "", true, false, black, false,
          "Built in." },
        { "no promotion shows neither", false, "Bundle", "https://shop.example/a", {}, "", false, false, black, false,
          "Built in." },
        { "harman in any letter case joins every category", false, "", "", { "studio", "hArMaN" }, "", false, false,
          grey, true, "Built in." },
        { "harman inside a longer word does not", false, "", "", { "harmanx", "the harman" }, "", false, false, grey,
          false, "Built in." },
        { "the comma marker becomes a comma", false, "", "", {}, "Warm<comma/> wide<comma/>and clear", false, false,
          grey, false, "Warm, wide,and clear" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // A new card for each case, so that no text, word or colour from the previous entry can
        // satisfy the next one.
        auto card = makeCard (assets);
        HeadphoneCatalogueEntry entry;
        entry.salespro = c.salespro;
        entry.salesstr = c.salesstr;
        entry.saleshyperlink = c.link;
        entry.metadata = c.metadata;
        entry.detail = c.detail;
        card.setFromCatalogueEntry (entry, categories);

        EXPECT_EQ (card.promotionButton.isVisible(), c.promotionShown);
        // The text is set whether or not the strip shows: without salespro, "Bundle" is still on
        // the hidden button.
        EXPECT_EQ (card.promotionButton.getButtonText(), c.salesstr);
        EXPECT_EQ (card.linkButton.isVisible(), c.linkShown);
        EXPECT_EQ (card.linkButton.normalColour, c.glyph);
        EXPECT_EQ (card.linkButton.pressedColour, c.glyph.withAlpha (0.5f));

        // The categories are added behind the entry's own words, which keep their spelling: {
        // studio, hArMaN } becomes studio, hArMaN, Open-Back, Closed-Back, In-Ear.
        auto expectedWords = c.metadata;
        if (c.inEveryCategory)
            expectedWords.addArray (categories);
        EXPECT_EQ (card.getKeywords(), expectedWords);

        // An empty detail leaves the text given at construction, so those cases expect "Built
        // in.".
        EXPECT_EQ (card.getDescription(), c.description);
        // The panel's text ends in one extra space when it comes from a catalogue detail, but not
        // when the built-in description stays. The card's own description has no such space.
        EXPECT_EQ (card.descriptionPanel.getText(), juce::String (c.description) + (juce::String (c.detail).isEmpty() ? "" : " "));
    }
}

TEST (HeadsetCatalog, PromotionAndDetailLinksOpenOnlyAsHttpsAndAClickOnALinkSelectsNothing)
{
    TAVREL_NEEDS_DISPLAY();
    Assets assets;
    struct Case { const char* link; const char* opened; };
    // Plain http is raised to https with the rest of the address kept; other schemes, and an
    // address without one, open nothing. A null in the second column means that no address may be
    // opened.
    const Case cases[] = { { "https://shop.example/a?b=1", "https://shop.example/a?b=1" },
                           { "http://shop.example/deal", "https://shop.example/deal" },
                           { "javascript:alert(1)", nullptr },
                           { "file:///etc/passwd", nullptr },
                           { "//shop.example/no-scheme", nullptr } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.link);
        auto card = makeCard (assets);
        int selections = 0;
        card.onSelect = [&selections] (int) { ++selections; };
        HeadphoneCatalogueEntry entry;
        entry.salespro = true;
        entry.salesstr = "Deal";
        entry.saleshyperlink = c.link;
        // The same address goes into the detail text, so each case is tried on all three ways of
        // following a link.
        entry.detail = juce::String ("See <a href='") + c.link + "'>here</a> now";
        card.setFromCatalogueEntry (entry, categories);

        OpenedAddresses opened;
        OnScreen screen (card);
        const auto expected = c.opened == nullptr ? std::vector<juce::String>() : std::vector<juce::String> { c.opened };

        // The casts give both buttons one type, which the braced list needs.
        for (juce::Component* button : { (juce::Component*) &card.promotionButton, (juce::Component*) &card.linkButton })
        {
            // Emptied before each click, so that an address opened by the first button cannot
            // count for the second.
            opened.addresses.clear();
            screen.click (screen.centreOf (*button));
            EXPECT_EQ (opened.addresses, expected);
        }

        opened.addresses.clear();
        const auto& text = card.descriptionPanel;
        // The link must exist even when its address is one that is refused, so the refusal is
        // tested by the click and not by a missing link. It is fatal because front() needs an
        // element.
        ASSERT_EQ (text.getLinks().size(), 1u);
        const auto link = text.getLinks().front();
        // Aims at the link's first character, not at the whole link: if the link wrapped onto a
        // second line, the centre of its bounding box could lie outside it.
        const auto inText = text.getTextBounds ({ link.start, link.start + 1 }).getBounds().toFloat().getCentre();
        // The position is in the panel's coordinates, while the simulated mouse works in those of
        // the card on screen.
        screen.click (card.getLocalPoint (&text, inText));
        EXPECT_EQ (opened.addresses, expected) << "the link in the detail text";
        EXPECT_EQ (selections, 0) << "following a link is not choosing the model";
        screen.leave();
    }
}

TEST (HeadsetCatalog, TheCardFollowsTheMouseAndIsChosenOnlyByAReleaseOnIt)
{
    TAVREL_NEEDS_DISPLAY();
    Assets assets;
    auto card = makeCard (assets);
    std::vector<int> chosen;
    card.onSelect = [&chosen] (int index) { chosen.push_back (index); };
    OnScreen screen (card);

    // Takes a new snapshot on each call, so the colour is the one the card paints after the latest
    // step.
    const auto fillAt = [&card] { return pixelAt (snapshot (card), (int) fillPoint.x, (int) fillPoint.y); };
    const auto outlineAt = [&card] (int x) { return pixelAt (snapshot (card), x, 40); };
    const auto hovered = juce::Colour (2, 112, 255).withAlpha (0.5f);
    const auto normal = juce::Colour (40, 40, 40).withAlpha (0.5f);

    struct Step { const char* what; std::function<void()> act; int state; juce::Colour fill; std::vector<int> chosen; };
    // The steps run in order on one card, each starting from what the last one left. Releasing on
    // the fill reports index 4 and leaves the card pressed and black until the mouse leaves. A
    // click on the text reports 4 too but ends hovered.
    const Step steps[] = {
        { "hover", [&] { screen.move (fillPoint); }, HeadsetInfo::hovered, hovered, {} },
        { "press", [&] { screen.press (fillPoint); }, HeadsetInfo::pressed, juce::Colours::black, {} },
        { "release on it", [&] { screen.release (fillPoint); }, HeadsetInfo::pressed, juce::Colours::black, { 4 } },
        { "leave", [&] { screen.leave(); }, HeadsetInfo::normal, normal, { 4 } },
        { "over the text", [&] { screen.move (screen.centreOf (card.descriptionPanel)); }, HeadsetInfo::hovered, hovered, { 4 } },
        { "click on the text", [&] { screen.click (screen.centreOf (card.descriptionPanel)); }, HeadsetInfo::hovered, hovered, { 4, 4 } },
        { "press, then drag off and release", [&] {
              screen.press (fillPoint);
              // The card is 92 high, so y = 200 is below it. A release there must not choose the
              // model, and the list of choices stays as it was.
              screen.drag ({ 150.0f, 200.0f });
              screen.release ({ 150.0f, 200.0f });
          }, HeadsetInfo::normal, normal, { 4, 4 } },
    };
    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.what);
        step.act();
        EXPECT_EQ (card.getState(), step.state);
        EXPECT_TRUE (coloursNear (fillAt(), step.fill));
        EXPECT_EQ (chosen, step.chosen);
    }

    // The hover outline runs along the right edge, or 5 pixels in from it while the list's bar shows.
    screen.move (fillPoint);
    // Column 286 is the last of the card's 287, so the outline sits right on the edge while no bar
    // is set.
    EXPECT_TRUE (coloursNear (outlineAt (286), juce::Colour (0xff9a9a9b)));
    juce::ScrollBar bar (true);
    // With auto-hide on, JUCE hides a bar whose visible part covers the whole range, and
    // setVisible() alone would not show it.
    bar.setAutoHide (false);
    bar.setVisible (true);
    card.scrollBar = &bar;
    EXPECT_TRUE (coloursNear (outlineAt (281), juce::Colour (0xff9a9a9b)));
    // With the bar showing, the outline has moved in to column 281, and the edge column has to
    // show the plain hover fill again.
    EXPECT_TRUE (coloursNear (outlineAt (286), hovered));

    // The selected card ignores the mouse.
    screen.leave();
    // Leaving first puts the card back to normal, so the selected state is set by this call and
    // not by the mouse. The click and the leave that follow must neither change it nor add a third
    // 4 to the choices.
    card.setState (HeadsetInfo::selected);
    screen.click (fillPoint);
    screen.leave();
    EXPECT_EQ (card.getState(), HeadsetInfo::selected);
    EXPECT_TRUE (coloursNear (fillAt(), juce::Colour (0xff0270ff)));
    EXPECT_EQ (chosen, (std::vector<int> { 4, 4 }));
}
