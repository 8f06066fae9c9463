// The built-in studio catalog: its tables, the room-to-studio look-up, its images from the real asset
// library, and records that never keep pointers into a closed editor.
#include "tavrel/editor/KestraneStudios.h"
#include "tavrel/engine/AssetAccess.h"
#include "tavrel/plugin/Parameters.h"

#include <gtest/gtest.h>

namespace
{
struct SpeakerExpectation
{
    int studio;
    const char* brand;
    const char* model;
    int angle;
};

// The position in the table is the room value. Studio 2 fills rooms 4 to 9 with one speaker model
// at six angles, while the other studios have two rooms each.
const SpeakerExpectation speakers[16] = {
    { 0, "PMC", "AML 2", 30 },          { 0, "Unity", "Rock MkII", 30 },   { 1, "Focal", "Trio 11", 45 },
    { 1, "Genelec", "1032C", 30 },      { 2, "Genelec", "8030C", 30 },     { 2, "Genelec", "8030C", 45 },
    { 2, "Genelec", "8030C", 60 },      { 2, "Genelec", "8030C", 65 },     { 2, "Genelec", "8030C", 80 },
    { 2, "Genelec", "8030C", 90 },      { 3, "Focal", "Twin 6BE", 30 },    { 3, "Kali", "LP8", 30 },
    { 4, "Augspurger", "Solo 15", 30 }, { 4, "Eve", "SC203", 15 },         { 5, "Dynaudio", "BM15A", 30 },
    { 5, "Meyer", "815", 30 },
};
} // namespace

TEST (StudioCatalog, everyRoomValueSelectsItsStudioAndSpeaker)
{
    KestraneStudios catalog (nullptr);
    const auto list = catalog.getItems();
    // Stops the test here if the count is wrong, since the list is indexed up to 5 further down.
    ASSERT_EQ (list.size(), 6u);
    EXPECT_EQ (catalog.getMaxValue(), 15.0f);
    EXPECT_TRUE (catalog.getCategories().isEmpty());

    for (int room = 0; room < 16; ++room)
    {
        SCOPED_TRACE (room);
        const auto& e = speakers[room];
        // The same room is resolved in two ways, through the free function on the list and through
        // the catalog, and both must name the same studio.
        EXPECT_EQ (roomIndexFor (room, list), e.studio);
        auto* studio = catalog.studioFor (room);
        auto* speaker = catalog.speakerFor (room);
        ASSERT_NE (studio, nullptr);
        ASSERT_NE (speaker, nullptr);
        EXPECT_EQ (studio->id, e.studio);
        EXPECT_EQ (speaker->brand, e.brand);
        EXPECT_EQ (speaker->model, e.model);
        EXPECT_EQ (speaker->angle, e.angle);
        EXPECT_EQ (speaker->index, room);
    }
    // Past the last room the look-ups differ: roomIndexFor settles on the last studio, whereas the
    // catalog returns null from 16 on, so callers of the catalog must check the pointer.
    EXPECT_EQ (roomIndexFor (127, list), 5);
    EXPECT_EQ (catalog.studioFor (16), nullptr);
    EXPECT_EQ (catalog.speakerFor (127), nullptr);

    // The first room of each studio. Studio 3 starts at 10 because studio 2 takes six rooms from 4
    // on.
    const int firstIndices[6] = { 0, 2, 4, 10, 12, 14 };
    for (int id = 0; id < 6; ++id)
        EXPECT_EQ (list[(size_t) id]->firstIndex, firstIndices[id]);
}

// A null asset library is a supported state: names, texts and speaker data are there, and only the
// pictures are missing.
TEST (StudioCatalog, isCompleteWithoutTheAssetLibraryOnlyItsImagesAreEmpty)
{
    KestraneStudios catalog (nullptr);
    EXPECT_EQ (catalog.getNames(), juce::StringArray ({ "Music Friends Studio", "Spitfire Studio", "Live Room",
                                                        "Echo Bar Studio A", "Echo Bar Studio B",
                                                        "Diamond Control Room" }));
    // These four tables are indexed by studio id, so their order must follow the list of names
    // above.
    const char* formats[6] = { "Stereo", "Stereo", "Stereo", "5.1", "Stereo", "Ambisonics" };
    const size_t pageCounts[6] = { 3, 3, 1, 3, 3, 3 };
    const bool hasPhotos[6] = { true, true, false, true, true, true };
    const bool hasPlaylist[6] = { true, false, false, true, false, false };
    for (auto* studio : catalog.getItems())
    {
        SCOPED_TRACE (studio->id);
        EXPECT_EQ (studio->format, formats[studio->id]);
        EXPECT_EQ (studio->pages.size(), pageCounts[studio->id]);
        // One table serves both checks, as the studios with a photo profile are the ones with a
        // web page. Studio 2 has neither.
        EXPECT_EQ (studio->photoProfile.isNotEmpty(), hasPhotos[studio->id]);
        EXPECT_EQ (studio->webPage.isNotEmpty(), hasPhotos[studio->id]);
        EXPECT_EQ (studio->playlist.isNotEmpty(), hasPlaylist[studio->id]);
        EXPECT_TRUE (studio->socialPage.isEmpty());
        EXPECT_FALSE (studio->thumbnail.isValid());
        for (auto* page : studio->pages)
        {
            EXPECT_EQ (page->key, studio->getStudioName());
            // Bounds on the text lengths, which catch a description that was cut off, left empty
            // or joined with another. A new shorter or longer text needs them adjusted.
            EXPECT_GE (page->description.length(), 207);
            EXPECT_LE (page->description.length(), 869);
            // The placeholder must not reach the reader, so it has to be gone from the finished
            // text.
            EXPECT_FALSE (page->description.contains ("{link}"));
            EXPECT_EQ (page->image.data, nullptr);
        }
        for (auto* speaker : studio->speakers)
            EXPECT_EQ (speaker->selectedImage.data, nullptr);
    }
    EXPECT_EQ (catalog.getItems()[2]->pages[0]->description,
               "A state-of-the art recording studio and live room, this studio has been a host to legendary "
               "recording artists. Customize your listening experience with multiple speaker angles available "
               "from 30 - 90 degrees.");
    // Speaker 4 has an empty area, while speaker 15 has one 252 wide and 183 high that starts at x
    // 38, y 0.
    EXPECT_EQ (catalog.speakerFor (4)->leftArea, juce::Rectangle<float>());
    EXPECT_EQ (catalog.speakerFor (15)->leftArea, juce::Rectangle<float> (38, 0, 252, 183));
}

TEST (StudioCatalog, recordsForgetListenersAndScrollBarsOfAClosedEditor)
{
    // The handlers are empty because only the lifetime of the listener matters here.
    struct Listener : SpeakerInfo::MouseStateListener
    {
        void entered (SpeakerInfo&, const juce::MouseEvent&) override {}
        void exited (const juce::MouseEvent&) override {}
        void pressed (SpeakerInfo&, const juce::MouseEvent&) override {}
    };

    KestraneStudios catalog (nullptr);
    {
        Listener picture;
        // A single listener is attached to all 16 speakers, so its destruction has to detach it
        // from each of them and not just from the last one.
        for (int g = 0; g < 16; ++g)
            catalog.getSpeaker (g).setMouseListener (&picture);
        EXPECT_EQ (catalog.getSpeaker (3).getMouseListener(), &picture);
        auto scrollBar = std::make_unique<juce::ScrollBar> (true);
        // The record holds a pointer that does not own the scroll bar and turns null when the
        // component is deleted. The unique_ptr deletes it at the end of this block.
        catalog.getItems()[1]->scrollBar = scrollBar.get();
        EXPECT_NE (catalog.getItems()[1]->scrollBar.getComponent(), nullptr);
    } // the editor's parts go
    for (int g = 0; g < 16; ++g)
        EXPECT_EQ (catalog.getSpeaker (g).getMouseListener(), nullptr);
    EXPECT_EQ (catalog.getItems()[1]->scrollBar.getComponent(), nullptr);

    // The other way round: a listener outliving a catalog keeps no stale speaker either.
    auto listener = std::make_unique<Listener>();
    {
        KestraneStudios shortLived (nullptr);
        // The catalog is destroyed first this time, so the speaker has to take itself off the
        // listener's side of the link.
        shortLived.getSpeaker (0).setMouseListener (listener.get());
    }
    // There is no expectation to check: a stale link would show as an access to freed memory while
    // the listener is destroyed.
    listener.reset(); // must not touch the destroyed speaker
}

#ifdef TAVREL_ASSET_LIBRARY_DIR
TEST (StudioCatalog, everyImageItNamesDecodesAtItsSizeFromTheRealAssetLibrary)
{
    // Declared before the catalog that receives its address, so it is destroyed after it.
    AssetAccess assets (TAVREL_ASSET_LIBRARY_DIR, AssetAccess::assetLibraryFileName());
    // Without this entry no picture could load, so the test ends here with one clear failure
    // instead of one for each image.
    ASSERT_NE (assets.getExternalAssetWithSize, nullptr);
    KestraneStudios catalog (&assets);

    // The size is compared as well as the validity, as a wrong asset could still decode.
    auto expectSize = [] (const juce::Image& image, int w, int h) {
        EXPECT_TRUE (image.isValid());
        EXPECT_EQ (image.getWidth(), w);
        EXPECT_EQ (image.getHeight(), h);
    };
    const int thumbnailSize = 128;
    for (auto* studio : catalog.getItems())
    {
        SCOPED_TRACE (studio->id);
        expectSize (studio->thumbnail, thumbnailSize, thumbnailSize);
        // Studios 2 and 5 have no extra image, and the catalog must leave the slot invalid for
        // them.
        if (studio->id == 2 || studio->id == 5)
            EXPECT_FALSE (studio->extraImages[0].isValid());
        else
            expectSize (studio->extraImages[0], 400, 140);
        // Pages and speakers keep their pictures encoded until decode() is called, so a missing
        // one is recognised by its null data. Studio 2 has no page picture.
        for (auto* page : studio->pages)
            if (studio->id == 2)
                EXPECT_EQ (page->image.data, nullptr);
            else
                expectSize (page->image.decode(), 2000, 960);
        for (auto* s : studio->speakers)
        {
            expectSize (s->icon, 40, 58);
            // The pictures of studio 2 are two pixels narrower than the others, 1998 instead of
            // 2000.
            const int w = studio->id == 2 ? 1998 : 2000;
            expectSize (s->selectedImage.decode(), w, 960);
            // Studio 2 has no hover pictures, so there is nothing to decode. For the others the
            // hover and pressed pictures must match the selected one in size.
            if (studio->id == 2)
                EXPECT_EQ (s->hoverImage.data, nullptr);
            else
            {
                expectSize (s->hoverImage.decode(), 2000, 960);
                expectSize (s->pressedImage.decode(), 2000, 960);
            }
        }
    }
}
#endif
