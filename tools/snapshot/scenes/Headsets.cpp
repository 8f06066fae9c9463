// The headphone menu over the studio picture: closed (and bypassed), open on each category, a search
// result over a downloaded catalogue, a downloaded-catalogue card in its states, and the notice strip.
#include "../Scenes.h"

#include "tavrel/editor/AssetAccessLookup.h"
#include "tavrel/editor/HeadsetMenu.h"
#include "tavrel/editor/HeadsetUpdateMessage.h"
#include "tavrel/engine/AssetAccess.h"

namespace
{
// Registers pictures of the headphone menu, a search in it, catalogue cards and the notice strip.
// Window owns the asset access, the lookup and the headsets, and the scenes derived from it hand
// these to their widgets, so each scene carries what it draws with. The static Add objects store
// functions only, and a scene is built when its function is called. The downloaded catalogue is
// made up in memory from literals, so search and cards need no network.
HeadphoneCatalogueEntry catalogueModel (const char* name, const char* brand, const char* type, int position,
                                        const char* detail, juce::StringArray metadata = {})
{
    HeadphoneCatalogueEntry e;
    e.name = name;
    e.brand = brand;
    e.type = type;
    e.position = position;
    e.detail = detail;
    e.metadata = std::move (metadata);
    return e;
}

// Takes the entry by value and returns the changed copy, so it can wrap catalogueModel inside an
// initialiser list. An empty text with a link still sets salespro, which is how the card with a
// link glyph alone comes about.
HeadphoneCatalogueEntry promoted (HeadphoneCatalogueEntry e, const char* text, const char* link)
{
    e.salespro = true;
    e.salesstr = text;
    e.saleshyperlink = link;
    return e;
}

HeadphoneCatalogue downloadedCatalogue()
{
    HeadphoneCatalogue c;
    c.brands = { "Acme", "Other Headphones" };
    c.model_default = "Acme Reference 2";
    // Each position equals the entry's index, 0 to 3, and CatalogueCards picks entries by that
    // index, so reordering them changes its cards. The comma markers and the link in the texts are
    // passed to the widgets as they stand.
    c.entries = {
        promoted (catalogueModel ("Acme Reference 2", "Acme", "Open-Back", 0,
                                  "Open<comma/> airy and precise: made for mixing. <a href='https://acme.example/ref2'>More</a>",
                                  { "studio", "harman" }),
                  "Launch offer: 20% off", "https://acme.example/offer"),
        catalogueModel ("Acme Tracker", "Acme", "Closed-Back", 1, "Sealed for tracking<comma/> with a firm low end."),
        promoted (catalogueModel ("Acme Buds Pro", "Acme", "In-Ear", 2, "Small<comma/> light and isolating."), "",
                  "https://acme.example/buds"),
        catalogueModel ("Generic Over-Ear", "Other Headphones", "Closed-Back", 3, "Any closed headphone without its own profile."),
    };
    return c;
}

/** The studio picture as the menu sits on it in the window, at its top-left corner. */
class Window : public juce::Component
{
public:
    Window (int width, int height)
    {
        setSize (width, height);
        // Fetched once here, not on each paint; lookup is already built, since members are
        // constructed before this body runs.
        studio = lookup.getImage (2);
    }

    void paint (juce::Graphics& g) override
    {
        g.fillAll (juce::Colour (0xff0d0d0d));
        // Without a valid picture the dark background stays.
        if (studio.isValid())
            g.drawImage (studio, getLocalBounds().toFloat(),
                         juce::RectanglePlacement::xLeft | juce::RectanglePlacement::yTop
                             | juce::RectanglePlacement::fillDestination);
    }

    // The order of these three members matters: lookup is built on access, and headsets on lookup.
    // As base-class members they also exist before the widgets of a derived scene and outlive
    // them.
    AssetAccess access { TAVREL_ASSET_LIBRARY_DIR, AssetAccess::assetLibraryFileName() };
    AssetAccessLookup lookup { access };
    VormelHeadsets headsets { lookup };

private:
    juce::Image studio;
};

/** The window's corner with the menu built as the editor builds it (studio height 480), model 11 chosen. */
class MenuScene : public Window
{
public:
    MenuScene() : Window (300, 500)
    {
        addAndMakeVisible (menu);
        // The list takes an index divided by 127, so model 11 is about 0.087.
        menu.getList().setNormalisedValue (11.0f / 127.0f, false);
    }

    // Initialised after the Window base, so the objects handed over here already exist.
    HeadsetMenu menu { &access, lookup, headsets, 480 };
};

// Builds a scene with the menu open on one category. The three scenes below fix the numbering: 0
// is Closed-Back, 1 Open-Back and 2 In-Ear.
std::unique_ptr<juce::Component> openOn (int tab)
{
    auto scene = std::make_unique<MenuScene>();
    scene->menu.setMenuOpen (true);
    scene->menu.getTabs().setSelectedItem (tab);
    return scene;
}

snapshot::Add closedBack { "editor/headset-menu-closed-back", "the headphone menu open on Closed-Back", [] { return openOn (0); } };
snapshot::Add openBack { "editor/headset-menu-open-back", "the headphone menu open on Open-Back, OB-8 selected",
                         [] { return openOn (1); } };
snapshot::Add inEar { "editor/headset-menu-in-ear", "the headphone menu open on In-Ear", [] { return openOn (2); } };

snapshot::Add closed { "editor/headset-menu-closed", "the closed strip, then the same with the correction bypassed", [] {
    auto sheet = std::make_unique<snapshot::Sheet> (320, 200);
    for (int i = 0; i < 2; ++i)
    {
        auto scene = std::make_unique<MenuScene>();
        // Cuts the 300 by 500 scene down to the closed strip, so that two fit on one sheet.
        scene->setSize (287, 63);
        scene->menu.setNormalisedValue (i == 0 ? 0.0f : 1.0f, false);
        // The strips start at y 24 and 120. The first ends at 87 and the second's caption begins
        // at 106, so they do not touch, and the second ends at 183, inside the sheet's 200.
        sheet->place (std::move (scene), 16, 24 + 96 * i, i == 0 ? "closed, OB-8" : "closed, EQ bypassed");
    }
    return std::unique_ptr<juce::Component> (std::move (sheet));
} };

snapshot::Add search { "editor/headset-search", "a downloaded catalogue filtered by the terms Acme and Generic", [] {
    auto scene = std::make_unique<MenuScene>();
    // The list is rebuilt from the catalogue before the search terms arrive, so they filter these
    // entries and not the built-in ones.
    scene->menu.getList().rebuildHeadsetList (downloadedCatalogue());
    scene->menu.setMenuOpen (true);
    scene->menu.searchResultsChanged ({ "Acme", "Generic Over-Ear" }, false);
    return std::unique_ptr<juce::Component> (std::move (scene));
} };

/** Downloaded-catalogue cards: promotion with link glyph (normal, hovered, selected), link glyph only. */
class CatalogueCards : public Window
{
public:
    CatalogueCards() : Window (320, 470)
    {
        const juce::StringArray categories { "Open-Back", "Closed-Back", "In-Ear" };
        const auto catalogue = downloadedCatalogue();
        const int states[] = { HeadsetInfo::normal, HeadsetInfo::hovered, HeadsetInfo::selected, HeadsetInfo::normal };
        // Read in step with states: the first three cards show entry 0 in three states, and the
        // fourth shows entry 2, which has a link but no offer text.
        const int rows[] = { 0, 0, 0, 2 };
        for (int i = 0; i < 4; ++i)
        {
            const auto& entry = catalogue.entries[(size_t) rows[i]];
            auto card = std::make_unique<HeadsetInfo> (entry.name, entry.position, &access, lookup, 0, entry.type,
                                                       entry.brand, entry.detail, kestrane::libraryFileName (entry));
            card->setFromCatalogueEntry (entry, categories);
            card->setState (states[i]);
            // The cards start at y 16, 128, 240 and 352, which leaves the last one 118 pixels of
            // the scene's 470.
            card->setTopLeftPosition (16, 16 + 112 * i);
            addAndMakeVisible (*card);
            cards.push_back (std::move (card));
        }
    }

private:
    // Owns the cards, since addAndMakeVisible does not. They are destroyed before the base's
    // access and lookup, which they were given.
    std::vector<std::unique_ptr<HeadsetInfo>> cards;
};

snapshot::Add card { "editor/headset-catalogue-card",
                     "downloaded-catalogue cards: promotion normal, hovered, selected; a link glyph alone",
                     [] { return std::make_unique<CatalogueCards>(); } };

/** The notice strip at its place over the closed menu. */
class Notice : public MenuScene
{
public:
    Notice()
    {
        // Replaces the 300 by 500 set by the base; only the strip and the closed menu need room.
        setSize (300, 160);
        HeadphoneCatalogue catalogue;
        catalogue.notification = "New headphone profiles are available<comma/> among them three open-back models.";
        catalogue.shownotification = true;
        strip.showNotification (catalogue);
        // Added after the menu, so it is drawn on top of it. addChildComponent leaves visibility
        // alone, hence the explicit call that follows.
        addChildComponent (strip);
        strip.setVisible (true);
    }

    HeadsetUpdateMessage strip;
};

snapshot::Add notice { "editor/headset-notice", "the headphone notice strip under the closed menu",
                       [] { return std::make_unique<Notice>(); } };
} // namespace
