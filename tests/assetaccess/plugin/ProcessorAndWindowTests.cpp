// Asset access seen from the layers above the engine: the latency the processor reports for the filter
// the engine loaded, the service client's catalogue handed to the engine, and the model pictures the
// window decodes.
#include "../AssetAccessTestSupport.h"

#include "tavrel/editor/ModelImages.h"
#include "tavrel/plugin/HeadphoneResourceBridge.h"
#include "tavrel/plugin/QuivaraAudioProcessor.h"
#include "Waiting.h"

using namespace accesstest;

TEST (Latency, TheReportedLatencyAndTheDryDelayFollowTheCorrectionFilterActuallyLoaded)
{
    ScopedSettings settings;
    usePublisherKey();
    ScopedDataFolder data;
    ASSERT_TRUE (data.installAssetLibrary());
    // This thread is the message thread and renders offline, as a bounce does: a block waits for the
    // engine's loader thread to make the choices it hands over; a latency that changes inside a block is
    // reported from the message thread's loop, outside it.
    const juce::ScopedJuceInitialiser_GUI messageThread;
    QuivaraAudioProcessor p (2);
    p.setNonRealtime (true);
    auto set = [&p] (const char* id, float value) {
        auto* param = p.getParameterState().getParameter (id);
        ASSERT_NE (param, nullptr);
        param->setValueNotifyingHost (param->convertTo0to1 (value));
    };
    set ("presetType", 2);
    set ("zantomiOn", 0);
    set ("presetAmount", 0); // the output is the dry copy alone
    set ("vekLimiterBypass", 1);
    p.prepareToPlay (48000, 512);
    // No stored user: blocks would pass untouched. The engine runs as it would for a user, once the
    // loader thread has reported the outcome of the HRTF load the reset asked for.
    for (int waited = 0; p.getDSP().hasPendingHrtfLoad() && waited < 10000; waited += 5)
        juce::Thread::sleep (5);
    ASSERT_FALSE (p.getDSP().hasPendingHrtfLoad());
    p.hrtfLoadFailed = false;
    p.settingsFileMissing = false;

    auto impulseResponse = [&p] (int length) {
        juce::AudioBuffer<float> audio (2, length);
        audio.clear();
        audio.setSample (0, 100, 1.0f);
        audio.setSample (1, 100, 1.0f);
        juce::MidiBuffer midi;
        for (int pos = 0; pos < length; pos += 512)
        {
            juce::AudioBuffer<float> block (audio.getArrayOfWritePointers(), 2, pos, juce::jmin (512, length - pos));
            p.processBlock (block, midi);
        }
        int peak = -1;
        for (int i = 0; i < length; ++i)
            if (std::abs (audio.getSample (0, i)) > 0.5f)
                peak = i;
        return peak;
    };

    // Without the preset library: the minimum-phase filter, no latency, no dry delay. (The first blocks
    // let the bypassed limiter fade out.)
    const auto reports = [&p] (int latency) { return testsupport::pumpUntil ([&] { return p.getLatencySamples() == latency; }); };
    impulseResponse (2048);
    EXPECT_TRUE (reports (0)) << p.getLatencySamples();
    EXPECT_EQ (impulseResponse (4096), 100);

    // The library arrives: the next block loads its filter and reports its latency.
    ASSERT_TRUE (data.install (signedFixture ("preset", "TavrelPlus.so"), AssetAccess::presetLibraryFileName()));
    ASSERT_TRUE (p.getDSP().getAssetAccess().loadPresetLibrary());
    EXPECT_EQ (impulseResponse (512 * 70), 100 + 32000);
    EXPECT_TRUE (reports (32000)) << p.getLatencySamples();

    // Room simulation on: the stereo filter's latency.
    set ("zantomiOn", 1);
    impulseResponse (512);
    EXPECT_TRUE (reports (32767)) << p.getLatencySamples();
}

TEST (Bridge, TheCataloguesModelsReachTheEngineWithTheFileNamesOfTheirLibraries)
{
    ScopedDataFolder data;
    RecordingEngine engine;
    HeadphoneResourceBridge bridge (engine);

    HeadphoneCatalogue catalogue;
    struct Model { int position; const char* name; const char* address; };
    for (const auto& m : { Model { 40, "Alpha", "https://example.com/lib/ModelAlpha.so" },
                           Model { 41, "OB-3", "https://example.com/lib/Unsigned.so" },
                           Model { 45, "CB-2", "" },
                           Model { 46, "Delta", "https://example.com/lib/../ModelAlpha.so" },
                           Model { 48, "Epsilon", "https://example.com/lib/Presets" } })
    {
        HeadphoneCatalogueEntry e;
        e.position = m.position;
        e.name = m.name;
        e.dll_x86 = m.address;
        catalogue.entries.push_back (e);
    }
    bridge.headphoneResourcesChanged (catalogue);

    EXPECT_EQ (engine.getHeadphoneEntry (40).modelName, "Alpha");
    EXPECT_EQ (engine.getHeadphoneEntry (40).libraryFileName, "ModelAlpha.so");
    EXPECT_EQ (engine.getHeadphoneEntry (40).builtInType, -1);
    EXPECT_EQ (engine.getHeadphoneEntry (41).builtInType, 7);
    EXPECT_EQ (engine.getHeadphoneEntry (41).libraryFileName, "Unsigned.so");
    EXPECT_TRUE (engine.getHeadphoneEntry (45).libraryFileName.isEmpty());
    EXPECT_EQ (engine.getHeadphoneEntry (45).builtInType, 1);
    EXPECT_EQ (engine.getHeadphoneEntry (46).libraryFileName, "ModelAlpha.so") << "the part after the last slash";
    EXPECT_TRUE (engine.getHeadphoneEntry (48).libraryFileName.isEmpty()) << "a store file is no library";
    EXPECT_TRUE (engine.getHeadphoneEntry (47).modelName.isEmpty());
}

TEST (ModelImages, TheWindowDecodesAModelLibrarysPicturesAndGetsNullImagesForWhatIsNotThere)
{
    ScopedSettings settings;
    usePublisherKey();
    ScopedDataFolder data;
    ASSERT_TRUE (data.install (signedFixture ("model", "ModelAlpha.so"), "ModelAlpha.so"));
    AssetAccess assets (data.directory(), AssetAccess::assetLibraryFileName());

    EXPECT_FALSE (getModelImage (assets, "ModelAlpha.so", 0).isValid()) << "not loaded yet";
    ASSERT_TRUE (assets.loadModelLibrary ("ModelAlpha.so"));
    const auto picture = getModelImage (assets, "ModelAlpha.so", 0);
    ASSERT_TRUE (picture.isValid());
    EXPECT_EQ (picture.getWidth(), 3);
    EXPECT_EQ (picture.getHeight(), 2);
    EXPECT_EQ (getModelImage (assets, "ModelAlpha.so", -1).getWidth(), 2) << "the brand logo";
    EXPECT_FALSE (getModelImage (assets, "ModelAlpha.so", 5).isValid());
    EXPECT_FALSE (getModelImage (assets, "Other.so", 0).isValid());
    EXPECT_EQ (assets.findModelLibrary ("Other.so"), nullptr);
}
