// The user menu with the real pictures over a store of its own: closed (one user, the update notice alone
// and beside a name), open with two users and one of them expanded, without the studio, and busy.
#include "../Scenes.h"

#include "tavrel/editor/AssetAccessLookup.h"
#include "tavrel/editor/UserMenu.h"

#include <functional>

namespace
{
// One library serves every specimen. Both statics are built at the first call, and access comes
// first because lookup is constructed from it.
const AssetAccessLookup& assets()
{
    static const AssetAccess access (TAVREL_ASSET_LIBRARY_DIR, AssetAccess::assetLibraryFileName());
    static const AssetAccessLookup lookup (access);
    return lookup;
}

juce::File makeStoreFolder()
{
    // A number is appended, without brackets, when the name is taken. Creating the folder straight
    // away makes the next call choose another name, so specimens alive together don't share a
    // store.
    auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                      .getNonexistentChildFile ("tavrel-snapshot-users", {}, false);
    folder.createDirectory();
    return folder;
}

// Builds a status response as the store takes it. The software part is left out altogether when
// there is no update, not filled with a negative answer.
juce::var reply (int allowed, int requested, bool softwareUpdate)
{
    // The object is reference counted and the juce::var made from it below takes ownership, so
    // nothing is deleted by hand.
    auto* info = new juce::DynamicObject();
    info->setProperty ("hrtf_allowed", allowed);
    info->setProperty ("hrtf_requested", requested);
    auto* r = new juce::DynamicObject();
    r->setProperty ("user_hrtf_info", juce::var (info));
    if (softwareUpdate)
    {
        auto* software = new juce::DynamicObject();
        software->setProperty ("status_code", 200);
        software->setProperty ("return_code", 1);
        r->setProperty ("software_update_info", juce::var (software));
    }
    return juce::var (r);
}

/** One menu over a store in a folder of its own, removed with the specimen. */
class MenuSpecimen : public juce::Component, private UserInfo::Listener
{
public:
    struct Setup
    {
        int users = 2;
        bool open = false, studioVisible = true, updateDot = false, busy = false, showProfileId = false;
        int selected = 0;
    };

    // The folder is made first because the store's path lies inside it; the declaration order of
    // the members keeps that sequence.
    explicit MenuSpecimen (const Setup& s) : folder (makeStoreFolder()), store (folder.getChildFile ("Presets"))
    {
        const char* names[] = { "maria.keller@vormel.example", "jon@studio.example" };
        // The second bound keeps the index inside the two names. For i = 1 the record gets HR-4712
        // and img_2, and a reply with 2 of 5 requested plus the software part; for i = 0 it gets
        // HR-4711, img_1 and 1 of 5 without it.
        for (int i = 0; i < s.users && i < 2; ++i)
        {
            store.addUserRecord (names[i], "HR-" + juce::String (4711 + i), "img_" + juce::String (i + 1), "ov-1");
            store.storeStatusResponse (names[i], reply (5, i + 1, i == 1));
        }

        menu.setTopLeftPosition (0, 0);
        menu.zantomiToggle.setToggleState (true, juce::dontSendNotification);
        menu.studioVisible = s.studioVisible;
        // The rows are built only now, after the users are in the store and studioVisible is set;
        // getRow below needs them.
        menu.accordion.rebuildUserRows (s.selected);
        UserRecord current;
        store.readUserRecord (s.selected, current);
        menu.setCurrentUser (current, s.updateDot, false);
        menu.userRecord = current;
        // There may be no row for the selected index, so the pointer is checked before use.
        if (auto* row = menu.accordion.getRow (s.selected); row != nullptr && s.showProfileId)
        {
            row->showProfileId = true; // what a click on the profile-id icon does
            row->refreshStatusDisplay();
        }
        menu.setOpen (s.open);
        menu.setBusy (s.busy);
        addAndMakeVisible (menu);
        // Read last, since the menu's height depends on whether it is open and on the studio being
        // shown.
        setSize (menu.getWidth(), menu.getHeight());
    }

    ~MenuSpecimen() override
    {
        removeChildComponent (&menu);
        // Each specimen made its own folder, so deleting it takes nothing from another one.
        folder.deleteRecursively();
    }

private:
    // The menu needs a listener, but no one clicks in a snapshot, so the four callbacks do
    // nothing.
    void userSelected (int) override {}
    void newImageRequested (int) override {}
    void updateProfileRequested (int) override {}
    void updateSoftwareRequested (int) override {}

    juce::File folder;
    PersistenceManager store;
    // Declared last because it is given the store, which must exist before it and outlive it.
    UserMenu menu { assets(), store, *this };
};

std::unique_ptr<juce::Component> specimen (const MenuSpecimen::Setup& s) { return std::make_unique<MenuSpecimen> (s); }

// One Setup is altered from step to step. A specimen reads it only while being constructed, so
// later changes don't reach those already placed.
snapshot::Add closed { "editor/user-menu-closed", "Closed header: one user, the update notice alone, and beside a name", [] {
    auto sheet = std::make_unique<snapshot::Sheet> (640, 200);
    MenuSpecimen::Setup s;
    s.users = 1;
    sheet->place (specimen (s), 20, 30, "one user: no name");
    s.updateDot = true;
    sheet->place (specimen (s), 330, 30, "one user, update available (y 48)");
    s.users = 2;
    sheet->place (specimen (s), 20, 120, "two users, update available (y 46)");
    s.updateDot = false;
    sheet->place (specimen (s), 330, 120, "two users: the name");
    return sheet;
} };

snapshot::Add open { "editor/user-menu-open", "Open with two users: first expanded; second expanded with its profile id; no studio", [] {
    auto sheet = std::make_unique<snapshot::Sheet> (950, 500);
    MenuSpecimen::Setup s;
    s.open = true;
    s.updateDot = true;
    sheet->place (specimen (s), 20, 30, "first user expanded");
    // The second user is the one whose stored reply has the software part, hence the update in
    // this picture.
    s.selected = 1;
    s.showProfileId = true;
    sheet->place (specimen (s), 330, 30, "second expanded, profile id, update software");
    // Selection and profile id go back to their first values, so this menu differs from the first
    // one only in the hidden studio.
    s.studioVisible = false;
    s.selected = 0;
    s.showProfileId = false;
    sheet->place (specimen (s), 640, 30, "studio hidden (422 high)");
    return sheet;
} };

snapshot::Add busy { "editor/user-menu-busy", "Open and busy: rows dimmed, buttons disabled", [] {
    auto sheet = std::make_unique<snapshot::Sheet> (330, 500);
    MenuSpecimen::Setup s;
    s.open = true;
    // The constructor applies busy after open, so the rows are already there when they are dimmed.
    s.busy = true;
    sheet->place (specimen (s), 20, 30, "busy (status check running)");
    return sheet;
} };
} // namespace
