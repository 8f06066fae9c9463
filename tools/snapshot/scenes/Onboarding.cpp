// The onboarding pages with the asset library's pictures, each in the normal layout (800 high) and the
// compact one (600 high): the e-mail page with a refused address and with the update notice, the PIN page
// with a message, the QR-code page with a code and with the refresh icon, and the download page while it
// downloads, after success and after a failure. Results of requests are handed to the pages as the request
// threads would; no request leaves the tool.
#include "../Scenes.h"

#include "tavrel/editor/AssetAccessLookup.h"
#include "tavrel/editor/OverlayLayers.h"
#include "tavrel/onboarding/OnboardingManager.h"
#include "tavrel/platform/Settings.h"

namespace
{
// Both objects are made at the first call and then shared by every page until the program ends.
// The lookup is built on the access object, so that one comes first.
const tavrel::widgets::AssetLookup& pictures()
{
    static const AssetAccess access (TAVREL_ASSET_LIBRARY_DIR, AssetAccess::assetLibraryFileName());
    static const AssetAccessLookup lookup (access);
    return lookup;
}

/** The update notice layer of the window, as the window hands it to the e-mail page. */
struct LayerNotice : SoftwareUpdateNotice
{
    // The handlers capture this, so a notice has to stay where it was constructed.
    explicit LayerNotice (int totalHeight) : layer (totalHeight)
    {
        // The callback is looked up at the click, not here, so it may be assigned after
        // construction; while it is empty the click does nothing.
        layer.updateSoftware.onClick = [this]
        {
            if (onUpdateSoftware)
                onUpdateSoftware();
        };
        layer.doNotRemind.onClick = [this] { layer.setVisible (false); };
        layer.close.onClick = [this] { layer.setVisible (false); };
    }

    juce::Component& getNoticeComponent() override { return layer; }
    void showNotice (const juce::String& m, const juce::String& t, const juce::String& notes) override
    {
        layer.showMessage (m, t, notes);
    }
    juce::String getNoticeType() const override { return layer.type; }

    UpdatesInfoLayer layer;
};

/** A page of one height over a store of its own in a temporary folder, which goes with the scene. */
template <typename Page>
struct Scene : juce::Component
{
    // createTempFile only picks an unused name. The comma expression therefore creates the
    // directory before the store gets a path inside it, which also relies on folder being declared
    // before store.
    explicit Scene (int height, bool withUser = true)
        : folder (juce::File::createTempFile ("tavrel-snapshot-onboarding")),
          store ((folder.createDirectory(), folder.getChildFile ("Presets")))
    {
        // Changes a copy of the current settings and installs it before the page is built. The
        // destructor does not put the earlier settings back.
        auto settings = tavrel::Settings::current();
        settings.serviceBaseUrl.clear(); // nothing is sent from here
        tavrel::Settings::replace (settings);
        // Comes before the page is made, so the page is constructed over a store that already has
        // its user.
        if (withUser)
            store.registerUserAfterPin ("listener@example.com");
        page = std::make_unique<Page> (pictures(), height, store);
        setSize (1000, height);
    }

    // The page was given the store, whose files lie in the folder, so the page goes first and the
    // folder after it.
    ~Scene() override
    {
        page.reset();
        folder.deleteRecursively();
    }

    // Kept apart from the constructor so that a scene can set the page up, for instance with its
    // userId, before the page becomes visible.
    void show()
    {
        addAndMakeVisible (*page);
    }

    juce::File folder;
    PersistenceManager store;
    std::unique_ptr<Page> page;
};

// Returns the picture as encoded PNG bytes, which is how the page's onQrCode takes a code. The
// image is 25 by 25 modules of 10 pixels each.
juce::MemoryBlock codePicture()
{
    // A stand-in for a code from the service: finder squares in three corners over a fixed pattern.
    juce::Image image (juce::Image::RGB, 250, 250, true);
    juce::Graphics g (image);
    g.fillAll (juce::Colours::white);
    g.setColour (juce::Colours::black);
    // The fixed seed gives the same pattern on every run, so pictures from different runs can be
    // compared.
    juce::Random random (42);
    for (int y = 0; y < 25; ++y)
        for (int x = 0; x < 25; ++x)
            if (random.nextBool())
                g.fillRect (x * 10, y * 10, 10, 10);
    // A finder square is 7 modules wide: 70 pixels black, 50 white inside it and 30 black in the
    // middle, which leaves rings of one module. The offset 180 puts a square flush with the far
    // edge, as 180 + 70 = 250.
    for (auto corner : { juce::Point<int> (0, 0), juce::Point<int> (180, 0), juce::Point<int> (0, 180) })
    {
        g.setColour (juce::Colours::white);
        g.fillRect (corner.x, corner.y, 70, 70);
        g.setColour (juce::Colours::black);
        g.fillRect (corner.x, corner.y, 70, 70);
        g.setColour (juce::Colours::white);
        g.fillRect (corner.x + 10, corner.y + 10, 50, 50);
        g.setColour (juce::Colours::black);
        g.fillRect (corner.x + 20, corner.y + 20, 30, 30);
    }
    juce::MemoryOutputStream out;
    juce::PNGImageFormat().writeImageToStream (image, out);
    return out.getMemoryBlock();
}

struct Layout
{
    const char* name;
    int height;
};
const Layout layouts[] { { "normal", 800 }, { "compact", 600 } };

// Registers make twice, with the layout's name appended to the scene's: "onboarding/pin" becomes
// "onboarding/pin-normal" at height 800 and "onboarding/pin-compact" at 600.
template <typename Make>
void addForBothLayouts (const juce::String& name, const juce::String& description, Make make)
{
    for (const auto& layout : layouts)
    {
        const int height = layout.height;
        // The Add object is a temporary that is gone after this statement, so the registration is
        // the work of its constructor. The inner lambda copies make and height because it has to
        // outlive this call.
        snapshot::Add (name + "-" + layout.name, description + ", " + layout.name + " layout (" + juce::String (height)
                                                     + " high)",
                       [make, height] { return make (height); });
    }
}

// The lambda is called on the spot while the program's static objects are initialised. Its result
// only gives the constant a value; the registrations are what counts.
const bool registered = []
{
    addForBothLayouts ("onboarding/email", "e-mail page after a refused address", [] (int height)
    {
        auto scene = std::make_unique<Scene<EnterEmailComponent>> (height);
        scene->show();
        scene->page->emailField.editor.setText ("listener@example", false);
        // No result is handed in here: the page's own handling of the request meets an address
        // without a dot after the @.
        scene->page->requestPin();
        return std::unique_ptr<juce::Component> (std::move (scene));
    });

    addForBothLayouts ("onboarding/email-no-service", "e-mail page after Begin in a build without a service",
                       [] (int height)
    {
        auto scene = std::make_unique<Scene<EnterEmailComponent>> (height);
        scene->show();
        scene->page->emailField.editor.setText ("new.listener@example.com", false);
        scene->page->onPinRequested ("new.listener@example.com", -1, -1, {}); // what any request gets then
        return std::unique_ptr<juce::Component> (std::move (scene));
    });

    addForBothLayouts ("onboarding/email-update", "e-mail page with the software-update notice", [] (int height)
    {
        struct WithNotice : Scene<EnterEmailComponent>
        {
            // The base class has already built the page when the notice is constructed, and the
            // page gets the pointer only after that.
            explicit WithNotice (int h) : Scene (h), notice (h) { page->setUpdateNotice (&notice); }
            // The notice is destroyed before the base destructor resets the page. Without this
            // call the page would hold a dangling pointer in between.
            ~WithNotice() override { page->setUpdateNotice (nullptr); }
            LayerNotice notice;
        };
        auto scene = std::make_unique<WithNotice> (height);
        scene->show();
        scene->page->onSoftwareCheck (200, 0, 200, 1, "https://www.vormel.example/download",
                                      "Faster start-up.\nNew studio pictures.");
        return std::unique_ptr<juce::Component> (std::move (scene));
    });

    addForBothLayouts ("onboarding/pin", "PIN page after a PIN of five characters", [] (int height)
    {
        auto scene = std::make_unique<Scene<EnterPINComponent>> (height);
        // Set before show, so the page knows its user by the time it becomes visible.
        scene->page->setUserId ("listener@example.com");
        scene->show();
        // Five characters, set without a change message, and then submitted through the page's own
        // handler.
        scene->page->pinField.editor.setText ("12345", false);
        scene->page->submitPin();
        return std::unique_ptr<juce::Component> (std::move (scene));
    });

    addForBothLayouts ("onboarding/qr", "QR-code page showing a code", [] (int height)
    {
        auto scene = std::make_unique<Scene<ScanQRComponent>> (height);
        scene->page->userId = "listener@example.com";
        scene->show();
        scene->page->onQrCode (200, 0, {}, codePicture(), true);
        return std::unique_ptr<juce::Component> (std::move (scene));
    });

    addForBothLayouts ("onboarding/qr-refresh", "QR-code page whose code could not be fetched", [] (int height)
    {
        auto scene = std::make_unique<Scene<ScanQRComponent>> (height);
        scene->page->userId = "listener@example.com";
        scene->show();
        // Only the last two arguments differ from the scene above: the status is still 200, but
        // there are no picture bytes and the flag is false.
        scene->page->onQrCode (200, 0, {}, {}, false);
        return std::unique_ptr<juce::Component> (std::move (scene));
    });

    addForBothLayouts ("onboarding/download", "download page four ticks into the download", [] (int height)
    {
        auto scene = std::make_unique<Scene<DownloadAndSuccessComponent>> (height);
        scene->page->userId = "listener@example.com";
        scene->show();
        scene->page->onPullResult ("exec", 200, 0, true, true);
        // The ticks are made by hand, so the number of steps does not depend on how fast the tool
        // runs.
        for (int tick = 0; tick < 4; ++tick)
            scene->page->animate();
        // The ring follows its value smoothly on a timer of its own.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1200);
        return std::unique_ptr<juce::Component> (std::move (scene));
    });

    addForBothLayouts ("onboarding/download-success", "download page after success, welcome back", [] (int height)
    {
        auto scene = std::make_unique<Scene<DownloadAndSuccessComponent>> (height);
        scene->page->userId = "listener@example.com";
        // Set before the page is shown and before the result arrives, like userId.
        scene->page->welcomeBack = true;
        scene->show();
        scene->page->onPullResult ("exec", 200, 0, true, true);
        // Nine ticks, where the scene above stops at four and is still downloading.
        for (int tick = 0; tick < 9; ++tick)
            scene->page->animate();
        return std::unique_ptr<juce::Component> (std::move (scene));
    });

    addForBothLayouts ("onboarding/download-failed", "download page after the downloads were used up", [] (int height)
    {
        auto scene = std::make_unique<Scene<DownloadAndSuccessComponent>> (height);
        scene->page->userId = "listener@example.com";
        scene->show();
        // The failure arrives as a result with status 403 and both flags false. No ticks follow,
        // so the page is pictured as the result left it.
        scene->page->onPullResult ("ab12-cd34", 403, 3, false, false);
        return std::unique_ptr<juce::Component> (std::move (scene));
    });
    return true;
}();
} // namespace
