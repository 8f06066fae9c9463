// The editor's overlay layers: the update notice dialog by type, the wait screen, the missing-components
// and offline-bounce screens, and the room-simulation strip.
#include "WindowTestSupport.h"

#include "tavrel/editor/OverlayLayers.h"

using namespace windowtest;

namespace
{
// A button counts as shown when the dialog is its direct parent and its own visible flag is set.
// Both parts are needed: a button taken out of the dialog may keep its flag, and a hidden one may
// still be a child. The flag does not depend on the parents, so this also works for a layer that
// is on no screen.
bool inDialog (const UpdatesInfoLayer& layer, const juce::Component& c)
{
    return c.getParentComponent() == &layer.dialog && c.isVisible();
}

/** An asset library holding only the logo, a plain orange picture. */
class LogoOnly : public tavrel::widgets::AssetLookup
{
public:
    LogoOnly()
    {
        juce::Image image (juce::Image::ARGB, 412, 63, true);
        // The Graphics is a temporary that ends with this statement, so no drawing context is
        // still open on the image when it is encoded below.
        juce::Graphics (image).fillAll (juce::Colours::orange);
        // The stream writes straight into png, and false makes it start from an empty block. The
        // block gets its exact size when the stream is destroyed at the end of the constructor, so
        // getSize() can be relied on from then on.
        juce::MemoryOutputStream out (png, false);
        juce::PNGImageFormat().writeImageToStream (image, out);
    }
    Bytes getAssetBytes (int id) const override
    {
        // The pointer leads into png's own memory, so this object has to outlive whatever reads
        // the picture; the test declares it ahead of its layers for that. Ids other than 105 get
        // an empty Bytes.
        return id == 105 ? Bytes { static_cast<const char*> (png.getData()), (int) png.getSize() } : Bytes {};
    }
    juce::MemoryBlock png;
};
} // namespace

TEST (UpdatesInfoLayer, EachTypeShowsItsButtonsAtTheirPlacesInADialogOfItsHeight)
{
    UpdatesInfoLayer layer (800);
    layer.setVisible (true);
    const auto notes = juce::String ("Version 2.4.0\n- a faster engine\n- new studios\n- fixes");

    struct Case
    {
        const char* type;
        std::vector<juce::Component*> shown;
        bool notes;
        int height; // 0: the release notes' height + 210
    };
    const Case cases[] = {
        { "SoftwareUpdate", { &layer.close, &layer.doNotRemind, &layer.updateSoftware }, true, 0 },
        { "HRTFUpdate", { &layer.close, &layer.doNotRemind, &layer.updateProfile }, false, 215 },
        { "Both", { &layer.close, &layer.doNotRemind, &layer.updateProfile, &layer.updateSoftware }, true, 0 },
        { "RemoveUser", { &layer.ok, &layer.close }, false, 202 },
        { "ForceUpdate", { &layer.updateSoftware }, false, 215 },
        { "ForceHRTFDownload", { &layer.updateProfile }, false, 215 },
        { "StatusCheckForUpdate", { &layer.ok }, false, 202 },
    };
    // The rows share one layer, so each also checks that the buttons of the row before are gone:
    // after "Both" with four buttons, "RemoveUser" must drop three of them and add ok. Five
    // buttons are compared with the shown list, so one left out of a row is expected to be absent.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.type);
        // The notes are passed for every type, also for those that show none, so their visibility
        // has to come from the type and not from whether there is text.
        layer.showMessage ("message", c.type, notes);
        for (auto* b : std::initializer_list<juce::Component*> { &layer.close, &layer.doNotRemind, &layer.updateProfile,
                                                                 &layer.updateSoftware, &layer.ok })
            EXPECT_EQ (inDialog (layer, *b), std::find (c.shown.begin(), c.shown.end(), b) != c.shown.end())
                << b->getName();
        EXPECT_EQ (layer.releaseNotes.isVisible(), c.notes);
        if (c.notes)
        {
            EXPECT_GT (layer.notesHeight, 20) << "four lines of notes";
            EXPECT_EQ (layer.releaseNotes.getHeight(), layer.notesHeight + 5);
        }
        EXPECT_EQ (layer.dialogHeight, c.height > 0 ? c.height : layer.notesHeight + 210);
        // The dialog is centred and then raised by 50 pixels. For a height of 215 the top is (800
        // - 215 - 100) / 2 = 242, with the half pixel cut off by the integer division.
        EXPECT_EQ (layer.dialog.getBounds(), juce::Rectangle<int> (300, (800 - layer.dialogHeight - 100) / 2, 400, layer.dialogHeight));
        if (inDialog (layer, layer.close))
            EXPECT_EQ (layer.close.getBounds().getTopRight(), juce::Point<int> (394, 5));
    }

    layer.showMessage ("m", "Both", notes);
    // With both update buttons present they share a row at x 39 and 219, and doNotRemind goes 55
    // pixels below at x 129, halfway between the two. With the profile button alone, that button
    // takes x 129 itself, and the step of 55 stays: 104 + 55 = 159.
    EXPECT_EQ (layer.updateSoftware.getPosition(), juce::Point<int> (39, layer.notesHeight + 95));
    EXPECT_EQ (layer.updateProfile.getPosition(), juce::Point<int> (219, layer.notesHeight + 95));
    EXPECT_EQ (layer.doNotRemind.getPosition(), juce::Point<int> (129, layer.updateSoftware.getY() + 55));
    layer.showMessage ("m", "HRTFUpdate", {});
    EXPECT_EQ (layer.updateProfile.getPosition(), juce::Point<int> (129, 104));
    EXPECT_EQ (layer.doNotRemind.getPosition(), juce::Point<int> (129, 159));

    // A type of its own keeps the last height and shows only the message; a new showing starts empty.
    layer.showMessage ("m", "Unknown", {});
    EXPECT_EQ (layer.dialogHeight, 215);
    EXPECT_FALSE (inDialog (layer, layer.updateProfile));
    layer.setVisible (false);
    layer.setVisible (true);
    EXPECT_TRUE (layer.messageText.editor.isEmpty());
    for (auto* b : std::initializer_list<juce::Component*> { &layer.close, &layer.doNotRemind, &layer.updateProfile,
                                                             &layer.updateSoftware, &layer.ok })
        EXPECT_FALSE (inDialog (layer, *b));
}

TEST (UpdatesInfoLayer, ButtonsReachTheirOwnersThroughRealClicks)
{
    TAVREL_NEEDS_DISPLAY();
    UpdatesInfoLayer layer (800);
    int updates = 0;
    layer.updateSoftware.onClick = [&updates] { ++updates; };
    OnScreen screen (layer);
    layer.setVisible (true);
    // The message has to come before the click, because showMessage is what puts the button into
    // the dialog; a layer that has just been shown holds none.
    layer.showMessage ("Your Orvante software is out of date.\n Please update now for the best experience.", "ForceUpdate", {});
    screen.click (screen.centreOf (layer.updateSoftware));
    EXPECT_EQ (updates, 1);
}

TEST (FullScreenLayers, DimTheWindowDrawTheLogoAndPlaceTheirParts)
{
    TAVREL_NEEDS_DISPLAY();
    LogoOnly assets;
    tavrel::widgets::NoAssets none;

    DisabledStateLayer wait (assets, 800);
    EXPECT_EQ (wait.dialog.getBounds(), juce::Rectangle<int> (285, 200, 430, 300));
    wait.dialog.text.setMessage ("old", {}, {});
    wait.setVisible (true);
    EXPECT_TRUE (wait.dialog.text.editor.isEmpty()) << "a new showing starts empty";
    const auto waitImage = snapshot (wait);
    EXPECT_TRUE (coloursNear (pixelAt (waitImage, 20, 400), juce::Colour (26, 26, 26).withAlpha (0.8f)));
    // The sampled point is the middle of the logo: 288 + 412 / 2 = 494 across and 63 / 2 = 31
    // down. The layer without a library is sampled at the same point further down, where the plain
    // dimming has to show instead.
    EXPECT_TRUE (coloursNear (pixelAt (waitImage, 494, 31), juce::Colours::orange)) << "the logo in (288, 0, 412, 63)";

    MissingComponentsLayer missing (none, 800);
    EXPECT_EQ (missing.begin.getBounds(), juce::Rectangle<int> (440, 377, 120, 40));
    EXPECT_EQ (missing.back.getBounds(), juce::Rectangle<int> (440, 430, 120, 40));
    EXPECT_FALSE (missing.begin.isVisible());
    EXPECT_FALSE (missing.back.isVisible());
    EXPECT_TRUE (coloursNear (pixelAt (snapshot (missing), 494, 31), juce::Colour (26, 26, 26).withAlpha (0.8f)))
        << "no library: no logo, nothing fails";

    OfflineBypassLayer offline (none, 800);
    // This dialog is centred both ways, without the raise of the update dialog: 231 + 538 / 2 =
    // 500, and its top is at 291. The outline is sampled in the middle of that top edge.
    EXPECT_EQ (offline.dialog.getBounds(), juce::Rectangle<int> (231, (800 - 217) / 2, 538, 217));
    const auto offlineImage = snapshot (offline);
    EXPECT_TRUE (coloursNear (pixelAt (offlineImage, 231 + 269, (800 - 217) / 2), juce::Colour (0xffff0000), 40))
        << "the red outline";
}

TEST (DisabledZantomiLayer, ShowsAtZeroAndHidesOtherwise)
{
    DisabledZantomiLayer strip;
    EXPECT_EQ (strip.getBounds().getWidth(), 455);
    EXPECT_EQ (strip.getBounds().getHeight(), 23);
    EXPECT_EQ (strip.clickHere.getBounds(), juce::Rectangle<int> (390, 2, 61, 19));
    // The value 0.5 is the telling row: the strip hides for anything above zero and does not
    // switch at the halfway mark as an on/off parameter would. The value is also kept while the
    // strip is hidden.
    for (const auto& [value, visible] : { std::pair { 0.0f, true }, std::pair { 1.0f, false }, std::pair { 0.5f, false } })
    {
        strip.setNormalisedValue (value, false);
        EXPECT_EQ (strip.isVisible(), visible) << value;
        EXPECT_EQ (strip.getNormalisedValue(), value);
    }
}
