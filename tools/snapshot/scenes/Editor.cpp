// The whole window over a real processor: the full window, controls or studio hidden, a compact display,
// room simulation off, each overlay layer and notice type, the user menu with two users, the headphone
// menu, the onboarding's first page and the tutorial's pages. The processor runs over a data folder of the
// scene's own with the built asset library; the stored users have no HRTF file (the pictures do not need
// one), and nothing is sent to any service.
#include "../Scenes.h"

#include "tavrel/platform/DataFolder.h"
#include "tavrel/platform/Settings.h"
#include "tavrel/plugin/PoldraAudioProcessorEditor.h"
#include "tavrel/plugin/QuivaraAudioProcessor.h"
#include "tavrel/service/ServiceProtocol.h"

namespace
{
// Registers pictures of the whole plug-in window in many states. The static Registration object
// stores names and functions; an EditorScene, with its own temporary data folder, processor and
// editor, is built only when such a function is called. Most scenes go through add, which builds
// the scene, lets a setup function change the editor and then fits the scene to it. The data
// folder override and the settings are shared by the whole process, so one scene must be destroyed
// before the next is built: its destructor clears the override the other would rely on.
class EditorScene : public juce::Component
{
public:
    EditorScene (int users, const EditorSize& size)
        : root (juce::File::createTempFile ("tavrel-snapshot-editor"))
    {
        // createTempFile only picks an unused path, so the folder still has to be made.
        root.createDirectory();
        // The override is set before dataFolder is asked and before the processor is built, so
        // that both work under this scene's root and not in the real user's data.
        tavrel::platform::setCommonAppDataFolderOverride (root);
        auto settings = tavrel::Settings::current();
        settings.serviceBaseUrl.clear();
        // The settings are replaced as a whole: a copy is changed and put back. This comes before
        // the processor and editor exist, so neither is built with the service address set.
        tavrel::Settings::replace (settings);

        const auto folder = tavrel::platform::dataFolder();
        folder.createDirectory();
        // The asset library has to be in place before the processor is constructed over this
        // folder.
        juce::File (TAVREL_ASSET_LIBRARY_DIR).getChildFile (AssetAccess::assetLibraryFileName())
            .copyFileTo (folder.getChildFile (AssetAccess::assetLibraryFileName()));

        processor = std::make_unique<QuivaraAudioProcessor> (2);
        auto& store = processor->getDSP().getStore();
        // Two names are given, so users may be 0, 1 or 2; a larger number would read past the
        // array.
        const char* names[] = { "listener", "engineer" };
        for (int i = 0; i < users; ++i)
            store.addUserRecord (juce::String (names[i]) + "@example.com", names[i], "img_" + juce::String (i + 2), "o");

        // The editor holds on to the processor and is built after the users are stored, so it
        // opens on a filled store. With no users it opens as on a first start.
        editor = std::make_unique<PoldraAudioProcessorEditor> (*processor, size);
        addAndMakeVisible (*editor);
        // Without users the editor is left just as its constructor made it, which the onboarding
        // scene pictures.
        if (users > 0)
        {
            // What a loaded profile would leave: the toggle usable, room simulation on, no pending report.
            editor->missingComponentsLayer.setVisible (false);
            editor->userMenu.zantomiToggle.setEnabled (true);
            editor->applyZantomiState (true);
        }
        fit();
    }

    // Takes things down in reverse: the editor before the processor it refers to, then the
    // override, and the folder last, when neither object is left to use its files.
    ~EditorScene() override
    {
        editor.reset();
        processor.reset();
        tavrel::platform::setCommonAppDataFolderOverride ({});
        root.deleteRecursively();
    }

    // Matches the scene to the editor's present size. It is called again after a setup function,
    // because hiding the controls or the studio can change the editor's height, and the picture
    // covers the scene's bounds.
    void fit() { setSize (editor->getWidth(), editor->getHeight()); }

    // Declared in order of dependence: the editor comes after the processor, so it would also be
    // destroyed first without the explicit resets.
    juce::File root;
    std::unique_ptr<QuivaraAudioProcessor> processor;
    std::unique_ptr<PoldraAudioProcessorEditor> editor;
};

// The default for scenes that name no size of their own: 1040 usable pixels, the roomiest display
// used here. The others pass 800, 768, 700 or 600.
EditorSize full() { return EditorSize::forDisplay (true, 1040, 1.0, 96.0); }

// Registers one scene under "editor/window" followed by name, so an empty name gives the plain
// window. The temporary Add is enough, since its constructor puts the scene in the shared list.
// Users, setup function and size are captured by value because the closure runs long after this
// call has returned.
void add (const char* name, const char* description, int users, std::function<void (PoldraAudioProcessorEditor&)> setUp,
          EditorSize size = full())
{
    snapshot::Add (juce::String ("editor/window") + name, description, [users, setUp, size]
    {
        auto scene = std::make_unique<EditorScene> (users, size);
        // A nullptr passed for setUp makes an empty std::function, which tests false here; calling
        // it would throw.
        if (setUp)
            setUp (*scene->editor);
        scene->fit();
        return std::unique_ptr<juce::Component> (std::move (scene));
    });
}

void showNotice (PoldraAudioProcessorEditor& e, const char* message, const char* type, const char* notes)
{
    e.updateNotice.setVisible (true);
    e.updateNotice.showMessage (message, type, notes);
}

/** "Update Profile" whose check ends without a reply, as the service worker reports it, in a build that
    names the service address given (empty: none). The address is the scene's alone: later scenes keep
    the build's. Nothing is sent: the scene runs no message loop, so the client's timer never fires. */
void updateProfileWithoutReply (PoldraAudioProcessorEditor& e, const char* serviceAddress)
{
    // A copy, not a reference, so the replacement below cannot change it and the last line can put
    // the old settings back.
    const auto saved = tavrel::Settings::current();
    auto settings = saved;
    settings.serviceBaseUrl = serviceAddress;
    tavrel::Settings::replace (settings);
    e.profileNotFoundPending = false; // the scene's user has no HRTF file; the picture does not need one
    // The order is that of a real check: the request for user 0, then the worker's end of check,
    // then the timer step that brings the result to the window. The timer is called by hand, as no
    // message loop would fire it.
    e.updateProfileRequested (0);
    e.statusCheckFinished();
    e.timerCallback();
    tavrel::Settings::replace (saved);
}

constexpr const char* notes = "Faster start-up.\nNew studio pictures.\nThe limiter's lamp lights sooner.";

// Exists for its constructor, whose body can register scenes in loops from a table or a page
// number.
struct Registration
{
    Registration()
    {
        add ("", "the whole window, controls and studio shown", 1, nullptr);
        add ("-controls-hidden", "Hide Controls: the studio picture alone, 480 high", 1, [] (auto& e) { e.toggleControls(); });
        add ("-studio-hidden", "Hide Studio: the banner over the studio menu", 1, [] (auto& e) { e.toggleStudio(); });
        add ("-compact", "a display of 800 usable pixels: the studio 320 high", 1, nullptr,
             EditorSize::forDisplay (true, 800, 1.0, 96.0));
        add ("-small-display", "a display of 700 usable pixels: opens with the controls hidden", 1, nullptr,
             EditorSize::forDisplay (true, 700, 1.0, 96.0));
        add ("-small-display-room-round-trip", "768 usable pixels, controls hidden, room 4 and back to 0: the page control in its row", 1,
             [] (auto& e)
             {
                 // The value is a room number from 0 to 127 divided by 127, so room 4 is about
                 // 0.031. Ending on 0 shows what the round trip leaves behind, which a freshly
                 // opened window would not.
                 for (const int room : { 4, 0 })
                     e.studioBackground.setNormalisedValue ((float) room / 127.0f, true);
             },
             EditorSize::forDisplay (true, 768, 1.0, 96.0));
        // The scene's constructor has already switched room simulation on, because there is a
        // user; this switches it off again.
        add ("-room-simulation-off", "room simulation off: the strip, the moved buttons, the greyed controls", 1,
             [] (auto& e) { e.applyZantomiState (false); });
        add ("-wait", "the wait screen of a status check", 1, [] (auto& e)
        {
            e.waitLayer.setVisible (true);
            e.waitLayer.showStatusMessage ({}, "StatusCheck");
        });

        struct Notice
        {
            const char* name;
            const char* message;
            const char* type;
            const char* releaseNotes;
        };
        // Static because the closures below keep references to these entries and run after this
        // constructor has ended.
        static const Notice noticeTypes[] = {
            { "software", "Software Update Available", "SoftwareUpdate", notes },
            { "profile", "New Profile Available", "HRTFUpdate", "" },
            { "both", "Software Update & New Profile Available", "Both", notes },
            { "remove-user", "Are you sure you want to remove this\n user's data from this computer?", "RemoveUser", "" },
            { "force-update", "Your Orvante software is out of date.\n Please update now for the best experience.", "ForceUpdate", "" },
            { "force-profile", "New Profile Available", "ForceHRTFDownload", "" },
            { "up-to-date", "Your profile is already up to date.", "StatusCheckForUpdate", "" },
        };
        for (const auto& n : noticeTypes)
        {
            const auto name = juce::String ("-notice-") + n.name;
            // Registered without add, so fit is not called again: the size set by the scene's
            // constructor stands. The entry "both" becomes "editor/window-notice-both".
            snapshot::Add ("editor/window" + name, juce::String ("the update notice of type ") + n.type, [&n]
            {
                auto scene = std::make_unique<EditorScene> (1, full());
                showNotice (*scene->editor, n.message, n.type, n.releaseNotes);
                return std::unique_ptr<juce::Component> (std::move (scene));
            });
        }

        add ("-update-profile-no-service", "Update Profile in a build without a service: the answer says so", 1,
             [] (auto& e) { updateProfileWithoutReply (e, ""); });
        add ("-update-profile-no-connection", "Update Profile whose check got no reply: the connection text", 1,
             [] (auto& e) { updateProfileWithoutReply (e, "https://127.0.0.1:1/api"); });
        // The string made by serviceErrorText lives until the whole call has ended, so its raw
        // pointer is valid throughout showNotice.
        add ("-notice-service-error", "the answer to Update Profile when the service reports an internal error", 1,
             [] (auto& e) { showNotice (e, kestrane::serviceErrorText (500, "exec-500").toRawUTF8(), "StatusCheckForUpdate", ""); });

        // Built once, here. Being static, it can be used by the two closures below without a
        // capture and is still there when they run.
        static const juce::String longNotes = []
        {
            juce::StringArray lines;
            for (int i = 1; i <= 30; ++i)
                lines.add ("- change number " + juce::String (i));
            return lines.joinIntoString ("\n");
        }();
        add ("-notice-long-notes", "30 lines of release notes in a compact 480-high window: they scroll", 1,
             [] (auto& e) { showNotice (e, "Software Update Available", "SoftwareUpdate", longNotes.toRawUTF8()); },
             EditorSize::forDisplay (true, 600, 1.0, 96.0));
        add ("-notice-long-notes-controls-hidden", "30 lines of release notes and both updates, controls hidden", 1,
             [] (auto& e) { showNotice (e, "Software Update & New Profile Available", "Both", longNotes.toRawUTF8()); },
             EditorSize::forDisplay (true, 800, 1.0, 96.0));

        add ("-missing-components", "the reinstall screen", 1, [] (auto& e)
        {
            // Reporting a failed save is not enough to picture the screen; the timer step that
            // follows acts on it.
            e.settingsSaved (false);
            e.timerCallback();
        });
        add ("-profile-not-found", "the profile could not be found, with Begin and Return", 2, [] (auto& e)
        {
            // Only the flag is set; the timer step turns it into the visible screen.
            e.profileNotFoundPending = true;
            e.timerCallback();
        });
        add ("-offline-bounce", "the offline-bounce screen", 1, [] (auto& e) { e.showOfflineBypassLayer (true); });
        add ("-user-menu", "the user menu open with two users, the current one expanded", 2,
             [] (auto& e) { e.userMenu.setOpen (true); });
        add ("-headphone-menu", "the headphone menu open", 1, [] (auto& e) { e.headsetMenu.setMenuOpen (true); });
        add ("-onboarding", "the first opening without a stored user: the e-mail page", 0, nullptr);

        // Page 1 needs no click and page 4 needs three, one for each OK button in the array below,
        // so a fifth page would need another entry there.
        for (int page = 1; page <= 4; ++page)
            add ((juce::String ("-tutorial-") + juce::String (page)).toRawUTF8(), "a page of the tutorial over the window", 1,
                 [page] (auto& e)
                 {
                     e.startTutorial();
                     for (int i = 1; i < page; ++i)
                     {
                         juce::TextButton* ok[] = { &e.tutorial.hrtfTutorial.okButton, &e.tutorial.headphoneTutorial.okButton,
                                                    &e.tutorial.studioAmbienceTutorial.okButton };
                         // Runs the button's handler directly, so the page has changed by the time
                         // the call returns; a simulated click would wait for the message loop.
                         ok[i - 1]->onClick();
                     }
                 });
        add ("-tutorial-skip", "the tutorial's skip bubble over the dimmed window", 1, [] (auto& e)
        {
            e.startTutorial();
            e.tutorial.hrtfTutorial.closeButton.onClick();
        });
    }
};

// Constructing this object during static initialisation is what puts the scenes in the list before
// main reads it.
const Registration registration;
} // namespace
