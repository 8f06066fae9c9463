// The overlay layers on their own, over a grey stand-in for the window, with the real logo.
#include "../Scenes.h"

#include "tavrel/editor/AssetAccessLookup.h"
#include "tavrel/editor/OverlayLayers.h"

namespace
{
// Registers pictures of the overlay layers one at a time, without an editor or a processor. Each
// registered function makes a layer, brings it by hand into the state to be shown and gives it to
// a Backdrop, which owns it; the room simulation strip goes on a captioned Sheet instead. Layers
// that need pictures share one asset lookup, created at its first use and kept until the program
// ends.
const AssetAccessLookup& assets()
{
    static const AssetAccess access (TAVREL_ASSET_LIBRARY_DIR, AssetAccess::assetLibraryFileName());
    // Declared after access, on which it is built, so it is also destroyed first.
    static const AssetAccessLookup lookup (access);
    return lookup;
}

/** A window-sized grey backdrop holding one layer. */
class Backdrop : public juce::Component
{
public:
    // Takes ownership of the layer and shows it at the size and position it already has; no bounds
    // are set here, so a layer has to size itself.
    explicit Backdrop (std::unique_ptr<juce::Component> l) : layer (std::move (l))
    {
        setSize (1000, 800);
        addAndMakeVisible (*layer);
    }
    void paint (juce::Graphics& g) override
    {
        g.fillAll (juce::Colour (0xff2a3a4a));
        g.setColour (juce::Colour (0xff55667a));
        // A line every 50 pixels, from 0 to 950, gives the plain grey a pattern that can show
        // through a translucent layer.
        for (int x = 0; x < getWidth(); x += 50)
            g.drawVerticalLine (x, 0.0f, (float) getHeight());
    }
    std::unique_ptr<juce::Component> layer;
};

// The type does double duty: it is handed to showMessage and ends the scene's name, as in
// "layers/notice-Both", so each one must be distinct.
struct Notice
{
    const char* type;
    const char* message;
};
const Notice notices[] = {
    { "SoftwareUpdate", "Software Update Available" },
    { "HRTFUpdate", "New Profile Available" },
    { "Both", "Software Update & New Profile Available" },
    { "RemoveUser", "Are you sure you want to remove this\n user's data from this computer?" },
    { "ForceUpdate", "Your Orvante software is out of date.\n Please update now for the best experience." },
    { "ForceHRTFDownload", "New Profile Available" },
    { "StatusCheckForUpdate", "Your profile is already up to date." },
};

struct Registrar
{
    Registrar()
    {
        // Each closure copies its entry, which is just two pointers to string literals, so it does
        // not depend on the loop variable.
        for (const auto& n : notices)
            snapshot::Add ("layers/notice-" + juce::String (n.type), juce::String ("the update notice dialog, ") + n.type, [n] {
                auto layer = std::make_unique<UpdatesInfoLayer> (800);
                layer->setVisible (true);
                // The same release notes go to every type, including those that are not about a
                // software update.
                layer->showMessage (n.message, n.type, "Version 2.4.0\n- a faster engine\n- new studios\n- fixes");
                return std::make_unique<Backdrop> (std::move (layer));
            });
    }
} registrar;

snapshot::Add wait { "layers/wait", "the wait screen of a status check", [] {
    auto layer = std::make_unique<DisabledStateLayer> (assets(), 800);
    layer->setVisible (true);
    layer->showStatusMessage ({}, "StatusCheck");
    return std::make_unique<Backdrop> (std::move (layer));
} };

snapshot::Add missing { "layers/missing-components", "the profile-not-found screen with Begin and Return", [] {
    auto layer = std::make_unique<MissingComponentsLayer> (assets(), 800);
    layer->message = "Your profile could not be found, please Log In again or Return to the existing profiles.";
    // No editor is present to choose the buttons, so the scene shows both itself.
    layer->begin.setVisible (true);
    layer->back.setVisible (true);
    layer->setVisible (true);
    return std::make_unique<Backdrop> (std::move (layer));
} };

snapshot::Add offline { "layers/offline-bounce", "the offline-bounce screen", [] {
    auto layer = std::make_unique<OfflineBypassLayer> (assets(), 800);
    layer->setVisible (true);
    return std::make_unique<Backdrop> (std::move (layer));
} };

snapshot::Add strip { "layers/room-simulation-strip", "the strip shown while room simulation is off", [] {
    auto holder = std::make_unique<snapshot::Sheet> (500, 60);
    auto layer = std::make_unique<DisabledZantomiLayer>();
    // At y 20 the caption runs from 6 to 18, just inside the 60-pixel sheet.
    holder->place (std::move (layer), 20, 20, "room simulation off");
    return holder;
} };
} // namespace
