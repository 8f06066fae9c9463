// The studios on screen: the picture of each studio on each of its pages with the studio menu under it,
// each tab of the menu, the list locked while room simulation is off, and the Live Room; real pictures
// from the built asset library.
#include "../Scenes.h"

#include "tavrel/editor/AssetAccessLookup.h"
#include "tavrel/editor/KestraneStudios.h"
#include "tavrel/editor/StudioBackground.h"
#include "tavrel/editor/StudioBanner.h"
#include "tavrel/editor/StudioMenu.h"

namespace
{
/** The picture over the menu as the window shows them, with the room set in all three selectors. */
class StudioWindow : public juce::Component
{
public:
    // The initialisers build on each other: the lookup and catalog need assets, the picture needs
    // both, and the menu takes the picture's page picker. The members must stay declared in this
    // order.
    StudioWindow()
        : assets (TAVREL_ASSET_LIBRARY_DIR, AssetAccess::assetLibraryFileName()),
          lookup (assets),
          catalog (&assets),
          picture (catalog, lookup, [] (int id) { return id == 2 ? juce::String() : "https://videos.example/studio"; }, 480),
          menu ({ lookup, catalog, picture.pagePicker })
    {
        setSize (1000, 800);
        addAndMakeVisible (picture);
        // The picture is made 480 high and the menu starts right below it, which leaves 320 of the
        // window's 800 pixels.
        menu.setTopLeftPosition (0, 480);
        addAndMakeVisible (menu);
        menu.headphonesTab.showPresetTypeDescriptions (assets.loadPresetLibrary());
        // The parameters' defaults: overload protection on.
        menu.limiterTab.overloadSwitch.setToggleState (true, juce::sendNotificationSync);
    }

    // Turns a room number from 0 to 127 into a normalised value, for instance 12 into about 0.094.
    // All three selectors get the same value, as nothing here passes it from one to another.
    void setRoom (int g)
    {
        const float v = (float) g / 127.0f;
        picture.setNormalisedValue (v, false);
        menu.studioList.setNormalisedValue (v, false);
        menu.mainControlsTab.speakerSelector.setNormalisedValue (v, false);
    }

    // Runs the page button's own click handler, with page counted from 0. A missing button or
    // handler is skipped, and the picture then stays on the page it had.
    void showPage (int page)
    {
        if (auto& button = picture.pagePicker.buttons[(size_t) page]; button != nullptr && button->onClick)
            button->onClick();
    }

    AssetAccess assets;
    AssetAccessLookup lookup;
    KestraneStudios catalog;
    StudioBackground picture;
    StudioMenu menu;
};

// The room is set before the page, so that the page click acts on the studio being pictured.
std::unique_ptr<juce::Component> studioScene (int room, int page, int tab = StudioMenu::mainControls)
{
    auto window = std::make_unique<StudioWindow>();
    window->setRoom (room);
    window->showPage (page);
    window->menu.tabStrip.setSelectedItem (tab);
    return window;
}

/** The first speaker of each studio, by studio id. */
constexpr int firstSpeaker[6] = { 0, 2, 4, 10, 12, 14 };

struct Registration
{
    Registration()
    {
        for (int id = 0; id < 6; ++id)
        {
            // Studio 2 has a single page; the others have three.
            const int pages = id == 2 ? 1 : 3;
            for (int page = 0; page < pages; ++page)
            {
                // The first page shows a later speaker and the other pages the studio's first one.
                // Studio 3 uses room 10 + 1 = 11 on its first page and 10 on the others; studio 2
                // uses 4 + 3 = 7.
                const int room = firstSpeaker[id] + (id == 2 ? 3 : 1) * (page == 0 ? 1 : 0);
                snapshot::Add ("editor/studio-" + juce::String (id) + "-page-" + juce::String (page + 1),
                               "studio " + juce::String (id) + " on page " + juce::String (page + 1)
                                   + " with the studio menu",
                               [room, page] { return studioScene (room, page); });
            }
        }

        // The position in this array is passed on as the tab number, so the order has to match the
        // numbering of the menu's tab strip.
        const char* tabNames[4] = { "main-controls", "headphones", "limiter", "settings" };
        for (int tab = 0; tab < 4; ++tab)
            snapshot::Add (juce::String ("editor/studio-menu-") + tabNames[tab], juce::String ("the studio menu on its ") + tabNames[tab] + " tab",
                           [tab] { return studioScene (3, 0, tab); });

        snapshot::Add ("editor/studio-list-locked", "room simulation off: the list locked, the tiles and description dimmed", [] {
            auto window = std::make_unique<StudioWindow>();
            // Room 12 is the first speaker of studio 4. The list, the tiles and the description
            // are then locked or dimmed one by one, since each has a switch of its own.
            window->setRoom (12);
            window->menu.studioList.setStudioLock (true);
            window->menu.mainControlsTab.speakerSelector.setTilesDisabled (true, false);
            window->menu.descriptionPanel.setDimmed (true);
            return std::unique_ptr<juce::Component> (std::move (window));
        });

        snapshot::Add ("editor/studio-live-room-90", "the Live Room at 90 degrees, its selector scrolled to the end", [] {
            auto window = std::make_unique<StudioWindow>();
            // Room 9 is the last one of studio 2. It is selected before the scrolling, so the view
            // position set next is the one that stays.
            window->setRoom (9);
            window->menu.mainControlsTab.speakerSelector.viewport.setViewPosition (320, 0);
            return std::unique_ptr<juce::Component> (std::move (window));
        });

        snapshot::Add ("editor/studio-banner", "the logo strip shown while the studio is hidden", [] {
            struct Banner : juce::Component
            {
                // As in StudioWindow, the lookup is built on assets and the banner on the lookup,
                // so the order of the members matters.
                Banner() : assets (TAVREL_ASSET_LIBRARY_DIR, AssetAccess::assetLibraryFileName()), lookup (assets), banner (lookup)
                {
                    setSize (1000, 102);
                    addAndMakeVisible (banner);
                }
                AssetAccess assets;
                AssetAccessLookup lookup;
                StudioBanner banner;
            };
            return std::unique_ptr<juce::Component> (std::make_unique<Banner>());
        });
    }
};

// Constructing this object registers the scenes during static initialisation; nothing else refers
// to it.
const Registration registration;
} // namespace
