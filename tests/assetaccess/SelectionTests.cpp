// Impulse-response selection against the real asset library and the fixture libraries: which stored
// response each choice asks for, with which length, when it loads again and what it falls back to.
#include "AssetAccessTestSupport.h"

#include <juce_audio_formats/juce_audio_formats.h>

using namespace accesstest;

namespace
{
// The stored responses of each studio type (studio, room of speaker 0, room of speaker 1).
const int studioTable[16][3] = {
    { 119, 121, 120 }, { 122, 124, 123 }, { 64, 65, 66 },    { 61, 62, 63 },    { 144, 133, 132 }, { 144, 135, 134 },
    { 144, 137, 136 }, { 144, 139, 138 }, { 144, 141, 140 }, { 144, 143, 142 }, { 13, 15, 14 },    { 16, 18, 17 },
    { 29, 31, 30 },    { 32, 34, 33 },    { 44, 46, 45 },    { 47, 49, 48 },
};

// Response lengths by rate; any rate not listed takes 16384.
struct RateLength { int rate, frames; };
// At 44100, 88200 and 176400 Hz the length doubles exactly with the rate (16384, 32768, 65536), so
// a response lasts about 0.37 s. 32000 Hz keeps the 16384 frames of 44100 Hz and so lasts longer,
// 16384 / 32000 = 0.512 s.
const RateLength rateLengths[] = { { 32000, 16384 }, { 44100, 16384 }, { 48000, 17834 }, { 88200, 32768 },
                                   { 96000, 35667 }, { 176400, 65536 }, { 192000, 71336 } };

// Takes the length from the WAV header inside the asset's own bytes, so it is independent of the
// lengthInFrames the engine reports. Bytes that do not open as WAV give -1, which equals no
// expected length and so fails the comparison.
juce::int64 wavFrames (const ImpulseResponseAsset& a)
{
    juce::WavAudioFormat wav;
    // The stream refers to the asset's memory without copying it, so that memory has to stay valid
    // while the reader lives. The reader owns the stream once it opens; the final true has the
    // format delete the stream when opening fails.
    std::unique_ptr<juce::AudioFormatReader> reader (
        wav.createReaderFor (new juce::MemoryInputStream (a.data, (size_t) a.sizeInBytes, false), true));
    return reader != nullptr ? reader->lengthInSamples : -1;
}

// Compares the address, not the contents: it holds only when the engine was given the very memory
// the library hands out for that request. An equal copy elsewhere would not pass.
bool sameAsset (const ImpulseResponseAsset& a, const char* data, int size)
{
    return a.data == data && a.sizeInBytes == size;
}

/** Renders a buffer through the engine in blocks; the engine is prepared for blockSize. */
juce::AudioBuffer<float> render (QuivaraDSPBase& engine, const juce::AudioBuffer<float>& input, int blockSize,
                                 const EngineArguments& args)
{
    juce::AudioBuffer<float> out;
    out.makeCopyOf (input);
    for (int pos = 0; pos < out.getNumSamples(); pos += blockSize)
    {
        // The block refers to out's own samples from pos on, so the engine's result lands in out
        // without copying back. Every block claims a full blockSize, so the buffer needs two
        // channels and a length that is a multiple of blockSize, as 1024 and 2048 are of 256.
        juce::AudioBuffer<float> block (out.getArrayOfWritePointers(), 2, pos, blockSize);
        engine.processEngine (block, blockSize, args);
    }
    return out;
}
} // namespace

// For each rate and room, the expected pointer comes from the engine's own asset access, asked
// with the number in studioTable, and is compared with what the engine recorded. Room 2 at 48000
// Hz, for example, has to load responses 64, 65 and 66, each 17834 frames long.
TEST (Selection, EveryRoomValueLoadsTheStudioAndRoomResponsesOfItsTypeWithTheRateTablesLength)
{
    ScopedDataFolder data;
    ASSERT_TRUE (data.installAssetLibrary());
    RecordingEngine engine;
    const auto& assets = engine.getAssetAccess();
    ASSERT_NE (assets.getExternalAsset, nullptr);

    for (const auto& r : rateLengths)
    {
        engine.prepareEngine (512, r.rate);
        for (int room = 0; room < 16; ++room)
        {
            SCOPED_TRACE (juce::String (r.rate) + " Hz, room " + juce::String (room));
            // The record is emptied before each choice, so a size of one means that this single
            // call loaded exactly once. The forced flag makes the load independent of what was
            // selected before.
            engine.studioLoads.clear();
            engine.selectStudio (room, true);
            ASSERT_EQ (engine.studioLoads.size(), 1u);
            const auto& load = engine.studioLoads.front();
            const ImpulseResponseAsset* got[3] = { &load.studio, &load.roomLeft, &load.roomRight };
            for (int k = 0; k < 3; ++k)
            {
                int size = 0;
                const char* expected = assets.getExternalAsset (assets.identity, studioTable[room][k], r.rate, &size);
                ASSERT_NE (expected, nullptr);
                EXPECT_TRUE (sameAsset (*got[k], expected, size)) << "response " << k;
                EXPECT_EQ (got[k]->lengthInFrames, r.frames);
                EXPECT_TRUE (got[k]->stereo);
                EXPECT_EQ (wavFrames (*got[k]), r.frames) << "the stored response has the table's length";
            }
        }
    }

    // Types outside the table load nothing.
    engine.studioLoads.clear();
    // The table's rows run from 0 to 15, so 16 is the first value past its end. Even a forced
    // selection has to leave the record empty.
    engine.selectStudio (16, true);
    EXPECT_TRUE (engine.studioLoads.empty());
}

// Every fixture response carries its measurement number in tap 0, so the HRIR found at a speaker
// tells which direction was picked. The rings give 72 azimuths at each of two elevations: azimuth
// 30 at elevation 15 is measurement 72 + 6 = 78, stored as 79 and read back as 78.
TEST (Selection, EachRoomValueTurnsTheSpeakersToItsDirection)
{
    if (! sofafixture::haveNcgen (TAVREL_NCGEN))
        GTEST_SKIP() << "ncgen (Debian package netcdf-bin) is needed to make the SOFA fixture";

    // Rings at elevation 0 and 15 in 5 degree steps; tap 0 of both ears names the measurement.
    const auto positions = sofafixture::rings (5.0f, { 0.0f, 15.0f });
    ScopedDataFolder data;
    // One value is enough because makeSofa fills the response up to 200 taps with zeros. The
    // stored number starts at 1, so a silent HRIR decodes to -1 and is told apart from measurement
    // 0.
    const auto sofa = sofafixture::makeSofa (TAVREL_NCGEN, positions,
                                             [] (int m, int) { return std::vector<float> { (float) (m + 1) }; },
                                             data.root.getChildFile ("scratch"));
    ASSERT_GT (sofa.getSize(), 0u);

    RecordingEngine engine;
    ASSERT_TRUE (engine.database().loadSofaData (sofa.getData(), sofa.getSize()));
    // This is the fixture's own sampling rate, so the number in tap 0 is read back without a rate
    // conversion in between.
    engine.prepareEngine (512, 44100);

    struct Direction { float azimuth, elevation; };
    const Direction expected[17] = { { 30, 0 }, { 30, 0 }, { 45, 0 }, { 30, 0 }, { 30, 0 }, { 45, 0 },
                                     { 60, 0 }, { 65, 0 }, { 80, 0 }, { 90, 0 }, { 30, 0 }, { 30, 15 },
                                     { 30, 0 }, { 15, 0 }, { 30, 0 }, { 30, 15 }, { 30, 0 } }; // 16: unknown type

    for (int type = 0; type <= 16; ++type)
    {
        SCOPED_TRACE (type);
        // Loads are counted as a difference because loading the SOFA data, preparing and earlier
        // types may have added some. Neighbouring types can share a direction, as 0 and 1 do, yet
        // the forced choice still has to load once.
        const int loadsBefore = engine.hrirLoads;
        engine.selectStudio (type, true);
        EXPECT_EQ (engine.hrirLoads, loadsBefore + 1);
        for (int pair = 0; pair < 2; ++pair)
        {
            const int m = juce::roundToInt (engine.getHrtfDatabase().getSpeakerHrir (pair).getSample (0, 0)) - 1;
            ASSERT_GE (m, 0);
            ASSERT_LT (m, (int) positions.size());
            // Pair 1 is the mirror image of pair 0: 30 degrees becomes 330. No entry has azimuth
            // 0, which would turn into 360, a value the rings do not contain.
            const float wantedAzimuth = pair == 0 ? expected[type].azimuth : 360.0f - expected[type].azimuth;
            EXPECT_FLOAT_EQ (positions[(size_t) m].first, wantedAzimuth) << "pair " << pair;
            EXPECT_FLOAT_EQ (positions[(size_t) m].second, expected[type].elevation) << "pair " << pair;
        }
    }

    // The intensity index and the phase choice rebuild the HRIRs only when they change.
    const int loads = engine.hrirLoads;
    // Each setter is called twice with the same value, so four calls may add only two loads. This
    // needs an engine that starts with another intensity index and without minimum phase.
    engine.setIntensityIndex (2);
    engine.setIntensityIndex (2);
    engine.setMinimumPhase (true);
    engine.setMinimumPhase (true);
    EXPECT_EQ (engine.hrirLoads, loads + 2);
}

TEST (Selection, BuiltInModelsLoadTheMinimumPhaseFilterOfTheirTypeWithItsLength)
{
    ScopedDataFolder data;
    ASSERT_TRUE (data.installAssetLibrary());
    RecordingEngine engine;
    const auto& assets = engine.getAssetAccess();
    ASSERT_NE (assets.getMinimumHeadphoneResource, nullptr);

    struct Case { int model; bool roomOn; int type; };
    // With the room on, the filter type equals the model. With it off, models 0, 5 and 20 map to
    // the model plus 21, but model 25 maps to 38, so the mapping is not one plain offset.
    const Case cases[] = {
        { 5, false, 26 }, { 0, false, 21 }, { 20, false, 41 }, { 25, false, 38 }, // room off: the mono filters
        { 5, true, 5 },   { 20, true, 20 },                                       // room on: the stereo ones
    };
    for (const auto& r : rateLengths)
    {
        engine.prepareEngine (512, r.rate);
        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String (r.rate) + " Hz, model " + juce::String (c.model) + (c.roomOn ? " room on" : " room off"));
            engine.headphoneLoads.clear();
            engine.selectHeadphone (c.model, 0, c.roomOn, true);
            ASSERT_EQ (engine.headphoneLoads.size(), 1u);
            const auto& got = engine.headphoneLoads.front();
            int size = 0;
            const char* expected = assets.getMinimumHeadphoneResource (assets.identity, c.type, r.rate, &size);
            ASSERT_NE (expected, nullptr);
            EXPECT_TRUE (sameAsset (got, expected, size));
            EXPECT_EQ (got.stereo, c.roomOn);
            // The mono filters keep 32768 frames at every rate, while the stereo ones follow the
            // rate table, such as 35667 at 96000 Hz.
            EXPECT_EQ (got.lengthInFrames, c.roomOn ? r.frames : 32768);
            EXPECT_EQ (wavFrames (got), got.lengthInFrames);
            EXPECT_TRUE (engine.getLoadedCorrection().valid);
            EXPECT_EQ (engine.getLoadedCorrection().presetType, 0);
        }
    }
}

TEST (Selection, LinearPhasePresetTypesLoadThePresetLibrarysFiltersWithTheFixedSizes)
{
    ScopedSettings settings;
    usePublisherKey();
    ScopedDataFolder data;
    ASSERT_TRUE (data.installAssetLibrary());
    ASSERT_TRUE (data.install (signedFixture ("preset", "TavrelPlus.so"), AssetAccess::presetLibraryFileName()));
    RecordingEngine engine;
    engine.prepareEngine (512, 48000);

    struct Case { int presetType; bool roomOn; int bytes, frames; };
    // The byte counts fit four bytes per sample plus a fixed remainder. Stereo: 32768 x 2 x 4 =
    // 262144, and 88 more make 262232. Mono: 32768 x 4 = 131072, and 68 more make 131140. Changing
    // a frame count therefore means changing its byte count too.
    const Case cases[] = {
        { 1, true, 262232, 32768 },  { 2, true, 524368, 65535 },  { 3, true, 1048640, 131069 },
        { 1, false, 131140, 32768 }, { 2, false, 256068, 64000 }, { 3, false, 524356, 131072 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.presetType) + (c.roomOn ? " room on" : " room off"));
        engine.headphoneLoads.clear();
        // The choice is not forced: each case differs from the one before in preset type or room
        // state, and that alone has to cause the load.
        engine.selectHeadphone (5, c.presetType, c.roomOn, false);
        ASSERT_EQ (engine.headphoneLoads.size(), 1u);
        const auto& got = engine.headphoneLoads.front();
        EXPECT_EQ (got.sizeInBytes, c.bytes);
        EXPECT_EQ (got.lengthInFrames, c.frames);
        EXPECT_EQ (got.stereo, c.roomOn);
        EXPECT_EQ (wavFrames (got), c.frames);
        const auto markers = markersOf (got);
        EXPECT_EQ (markers.type, c.roomOn ? 5 : 26);
        EXPECT_EQ (markers.presetType, c.presetType);
        EXPECT_EQ (markers.rateHundreds, 480);
        EXPECT_EQ (engine.getLoadedCorrection().presetType, c.presetType);
        EXPECT_EQ (engine.getLoadedCorrection().roomSimulationOn, c.roomOn);
    }
}

TEST (Selection, WithoutAUsablePresetLibraryLinearPhaseTypesFallBackToTheMinimumPhaseFilter)
{
    // No library; an unsigned one; one whose data chunk claims more than the fixed size.
    for (int variant = 0; variant < 3; ++variant)
    {
        // Settings, data folder and engine are built anew for each variant, so a library installed
        // or loaded in one cannot serve the next.
        SCOPED_TRACE (variant);
        ScopedSettings settings;
        usePublisherKey();
        ScopedDataFolder data;
        ASSERT_TRUE (data.installAssetLibrary());
        if (variant == 1)
        {
            ASSERT_TRUE (data.install (unsignedFixture ("preset", "TavrelPlus.so"), AssetAccess::presetLibraryFileName()));
        }
        if (variant == 2)
        {
            ASSERT_TRUE (data.install (signedFixture ("preset-oversized", "TavrelPlus.so"), AssetAccess::presetLibraryFileName()));
        }

        RecordingEngine engine;
        engine.prepareEngine (512, 96000);
        // The oversized library is signed and does load; its filter is turned down only when it is
        // asked for. The other two variants already stop at loading, so both stages of the
        // fallback are covered.
        EXPECT_EQ (engine.getAssetAccess().loadPresetLibrary(), variant == 2);
        engine.selectHeadphone (5, 3, true, true);
        ASSERT_EQ (engine.headphoneLoads.size(), 1u);
        int size = 0;
        const auto& assets = engine.getAssetAccess();
        const char* expected = assets.getMinimumHeadphoneResource (assets.identity, 5, 96000, &size);
        EXPECT_TRUE (sameAsset (engine.headphoneLoads.front(), expected, size));
        EXPECT_EQ (engine.headphoneLoads.front().lengthInFrames, 35667);
        EXPECT_EQ (engine.getLoadedCorrection().presetType, 0) << "the latency is the minimum-phase filter's";
    }
}

TEST (Selection, CatalogueModelsUseTheirSignedLibraryOrFallBackToTheirBuiltInNamesake)
{
    ScopedSettings settings;
    usePublisherKey();
    ScopedDataFolder data;
    ASSERT_TRUE (data.installAssetLibrary());
    ASSERT_TRUE (data.install (signedFixture ("model", "ModelAlpha.so"), "ModelAlpha.so"));
    ASSERT_TRUE (data.install (unsignedFixture ("model", "ModelAlpha.so"), "Unsigned.so"));
    ASSERT_TRUE (data.installTampered (signedFixture ("model", "ModelAlpha.so"), "Tampered.so"));

    RecordingEngine engine;
    engine.prepareEngine (512, 48000);
    engine.headphoneResourcesChanged ({
        { 40, "Alpha", "ModelAlpha.so" },
        { 41, "OB-3", "Unsigned.so" },  // falls back to built-in type 7
        { 42, "IE-2", "Tampered.so" },  // falls back to built-in type 17
        { 43, "Beta", "Missing.so" },   // no namesake: nothing changes
        { 44, "Gamma", "" },            // no library, no namesake: nothing changes
        { 45, "CB-2", "" },             // no library: built-in type 1
    });
    EXPECT_EQ (engine.getHeadphoneEntry (41).builtInType, 7);
    EXPECT_EQ (engine.getHeadphoneEntry (41).libraryFileName, "Unsigned.so");
    EXPECT_TRUE (engine.getHeadphoneEntry (47).modelName.isEmpty());

    const auto& assets = engine.getAssetAccess();
    // The rate has to match the one the engine was prepared with, or the pointers would belong to
    // different filters. No preset library is installed here, so preset type 1 also ends at the
    // minimum-phase filter when a model falls back.
    auto minimumPhase = [&assets] (int type) {
        int size = 0;
        const char* data = assets.getMinimumHeadphoneResource (assets.identity, type, 48000, &size);
        return std::make_pair (data, size);
    };

    struct Case { int model; int builtIn; bool fromLibrary; bool loads; };
    const Case cases[] = { { 40, -1, true, true }, { 41, 7, false, true }, { 42, 17, false, true },
                           { 43, -1, false, false }, { 44, -1, false, false }, { 45, 1, false, true },
                           { 47, 47, false, false } /* not in the catalogue: the value is the built-in type */ };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.model);
        engine.headphoneLoads.clear();
        engine.selectHeadphone (c.model, 1, true, true);
        ASSERT_EQ (engine.headphoneLoads.size(), c.loads ? 1u : 0u);
        if (! c.loads)
            continue;
        const auto& got = engine.headphoneLoads.front();
        if (c.fromLibrary)
        {
            // The markers name the filter inside the library, so 31 appears although the catalogue
            // number is 40. Its 4096 frames also differ from the 17834 of a built-in stereo filter
            // at this rate.
            const auto markers = markersOf (got);
            EXPECT_EQ (markers.type, 31);
            EXPECT_EQ (markers.presetType, 1);
            EXPECT_EQ (markers.rateHundreds, 480);
            EXPECT_EQ (got.lengthInFrames, 4096);
        }
        else
        {
            const auto expected = minimumPhase (c.builtIn);
            EXPECT_TRUE (sameAsset (got, expected.first, expected.second));
        }
    }
    // The refused libraries were never loaded.
    for (const char* name : { "Unsigned.so", "Tampered.so" })
        EXPECT_EQ (assets.findModelLibrary (name)->module, nullptr) << name;
}

// Every step repeats a choice without forcing it and counts the loads, which shows when the engine
// regards a choice as settled. A fallback filter counts as settled only until the wanted library
// is loaded.
TEST (Selection, TheSameInputsTwiceLoadOnceAndAChoiceThatDidNotGetItsFilterIsMadeAgain)
{
    ScopedSettings settings;
    usePublisherKey();
    ScopedDataFolder data;
    ASSERT_TRUE (data.installAssetLibrary());
    RecordingEngine engine;
    engine.prepareEngine (512, 48000);

    engine.selectStudio (3, false);
    engine.selectStudio (3, false);
    EXPECT_EQ (engine.studioLoads.size(), 1u);
    engine.selectStudio (3, true);
    EXPECT_EQ (engine.studioLoads.size(), 2u);

    engine.selectHeadphone (5, 0, true, false);
    engine.selectHeadphone (5, 0, true, false);
    EXPECT_EQ (engine.headphoneLoads.size(), 1u);

    // A linear-phase type without the preset library takes the minimum-phase filter; once the library
    // arrives (loaded by the editor after its download) the same choice takes the library's filter.
    engine.headphoneLoads.clear();
    engine.selectHeadphone (5, 2, true, false);
    engine.selectHeadphone (5, 2, true, false);
    ASSERT_EQ (engine.headphoneLoads.size(), 1u);
    EXPECT_EQ (engine.getLoadedCorrection().presetType, 0);
    ASSERT_TRUE (data.install (signedFixture ("preset", "TavrelPlus.so"), AssetAccess::presetLibraryFileName()));
    ASSERT_TRUE (engine.getAssetAccess().loadPresetLibrary());
    // The arguments are the same as before, yet this loads because the earlier choice ended with
    // preset type 0 instead of 2. The repeat further down adds nothing, since the wanted filter is
    // now in place.
    engine.selectHeadphone (5, 2, true, false);
    ASSERT_EQ (engine.headphoneLoads.size(), 2u);
    EXPECT_EQ (engine.headphoneLoads.back().lengthInFrames, 65535);
    EXPECT_EQ (engine.getLoadedCorrection().presetType, 2);
    engine.selectHeadphone (5, 2, true, false);
    EXPECT_EQ (engine.headphoneLoads.size(), 2u);

    // A catalogue model whose library is not there yet loads nothing; it is tried again later (not at
    // every block) and takes the library's filter once the file has arrived.
    engine.headphoneResourcesChanged ({ { 50, "Alpha", "ModelAlpha.so" } });
    engine.headphoneLoads.clear();
    engine.selectHeadphone (50, 1, true, false);
    engine.selectHeadphone (50, 1, true, false);
    EXPECT_TRUE (engine.headphoneLoads.empty());
    ASSERT_TRUE (data.install (signedFixture ("model", "ModelAlpha.so"), "ModelAlpha.so"));
    engine.selectHeadphone (50, 1, true, false);
    EXPECT_TRUE (engine.headphoneLoads.empty()) << "too soon for another try";
    // The pause has to be longer than the engine's wait between tries, or the next call would
    // still load nothing.
    juce::Thread::sleep (1100);
    engine.selectHeadphone (50, 1, true, false);
    ASSERT_EQ (engine.headphoneLoads.size(), 1u);
    EXPECT_EQ (markersOf (engine.headphoneLoads.front()).type, 31);
    engine.selectHeadphone (50, 1, true, false);
    EXPECT_EQ (engine.headphoneLoads.size(), 1u);

    // A new catalogue makes the choice again.
    engine.headphoneResourcesChanged ({ { 50, "OB-3", "" } });
    // The model number and the other inputs are unchanged; only the catalogue entry differs. With
    // no library named, the model now resolves to the built-in filter of OB-3, which brings the
    // second load.
    engine.selectHeadphone (50, 1, true, false);
    EXPECT_EQ (engine.headphoneLoads.size(), 2u);
}

TEST (Selection, TheEngineRendersTheSignedModelLibrarysFilter)
{
    ScopedSettings settings;
    usePublisherKey();
    ScopedDataFolder data;
    ASSERT_TRUE (data.installAssetLibrary());
    ASSERT_TRUE (data.install (signedFixture ("model", "ModelAlpha.so"), "ModelAlpha.so"));
    RecordingEngine engine (true);
    engine.prepareEngine (256, 48000);
    engine.headphoneResourcesChanged ({ { 40, "Alpha", "ModelAlpha.so" } });
    engine.selectHeadphone (40, 1, false, true);
    ASSERT_EQ (engine.headphoneLoads.size(), 1u);
    engine.prepareEngine (256, 48000); // the convolution takes the newest response at once

    EngineArguments args;
    args.roomSimulationOn = false;
    args.balanceBypass = true;
    args.limiterBypass = true;
    juce::AudioBuffer<float> silence (2, 1024);
    silence.clear();
    // Four blocks of silence go through and their output is dropped; what matters is the state
    // they leave in the engine for the next render.
    render (engine, silence, 256, args); // the limiter fades out over the first blocks

    juce::AudioBuffer<float> impulse (2, 2048);
    impulse.clear();
    // The impulses sit 400 frames apart in separate channels, so each output peak can be traced to
    // one input. The filter's peak at frame 100 moves them to 300 + 100 = 400 on the left and 700
    // + 100 = 800 on the right.
    impulse.setSample (0, 300, 1.0f);
    impulse.setSample (1, 700, 1.0f);
    const auto out = render (engine, impulse, 256, args);
    // The filter: 0.5 (left) and 0.25 (right) at frame 100, small markers in frames 0..2.
    EXPECT_NEAR (out.getSample (0, 400), 0.5f, 1.0e-4f);
    EXPECT_NEAR (out.getSample (1, 800), 0.25f, 1.0e-4f);
    EXPECT_NEAR (out.getSample (0, 300), 0.031f, 1.0e-4f) << "marker of model 31";
    // The right channel has no input before frame 700, so silence here shows that the left impulse
    // does not leak across with the room off. The left marker at exactly frame 300 shows that no
    // delay is added.
    EXPECT_NEAR (out.getSample (1, 300), 0.0f, 1.0e-4f);
}
