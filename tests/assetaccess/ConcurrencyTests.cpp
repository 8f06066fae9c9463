// The audio thread's look-ups while other threads load, unload and reload the preset library, add model
// libraries and replace the headphone table. Meant to run under ThreadSanitizer as well (see the
// folder's CMakeLists.txt); without it they still check that every look-up answers sensibly.
#include "AssetAccessTestSupport.h"

#include <atomic>
#include <thread>

using namespace accesstest;

namespace
{
constexpr int modelCopies = 12;

juce::String modelName (int i) { return "Model" + juce::String (i) + ".so"; }

/** Runs body on a thread until stop is set; returns the thread. */
template <typename Body>
std::thread loop (std::atomic<bool>& stop, Body body)
{
    return std::thread ([&stop, body]() mutable {
        while (! stop.load())
            body();
    });
}
} // namespace

TEST (Concurrency, AudioThreadLookUpsStaySoundWhileLibrariesAreLoadedUnloadedAndAdded)
{
    ScopedSettings settings;
    usePublisherKey();
    ScopedDataFolder data;
    ASSERT_TRUE (data.installAssetLibrary());
    ASSERT_TRUE (data.install (signedFixture ("preset", "TavrelPlus.so"), AssetAccess::presetLibraryFileName()));
    for (int i = 0; i < modelCopies; ++i)
        ASSERT_TRUE (data.install (signedFixture ("model", "ModelAlpha.so"), modelName (i)));

    AssetAccess assets (data.directory(), AssetAccess::assetLibraryFileName());
    std::atomic<bool> stop { false };
    std::atomic<int> presetAnswers { 0 }, modelAnswers { 0 }, badAnswers { 0 };

    // The audio thread: preset-library filters read while the library may be retiring, model look-ups
    // on whatever map is published, loads only when nobody else is loading.
    auto audio = loop (stop, [&, i = 0]() mutable {
        {
            const AssetAccess::PresetLibraryUse use (assets);
            if (const char* wav = use.getHeadphoneResource (5, 48000, 1 + (i % 3)))
            {
                const auto* bytes = reinterpret_cast<const unsigned char*> (wav);
                int sum = 0;
                for (int k = 0; k < 4096; ++k)
                    sum += bytes[k * 7];
                (std::memcmp (wav, "RIFF", 4) == 0 && sum >= 0 ? presetAnswers : badAnswers).fetch_add (1);
            }
        }
        assets.tryLoadPresetLibrary();
        const auto name = modelName (i % modelCopies);
        if (const auto* entry = assets.findModelLibrary (name); entry != nullptr && entry->isUsable())
        {
            int size = 0, length = 0, stereo = 0;
            const char* wav = entry->getAssetWithSize (assets.identity, &size, &length, &stereo, 0, 48000, 1);
            (wav != nullptr && length == 4096 && markersOf ({ wav, size, length, true }).type == 31 ? modelAnswers
                                                                                                    : badAnswers)
                .fetch_add (1);
        }
        else
        {
            assets.tryLoadModelLibrary (name);
        }
        ++i;
    });

    // The service worker: the preset library unloaded and reloaded around downloads, model libraries added.
    std::atomic<int> workerRounds { 0 };
    auto worker = loop (stop, [&, i = 0]() mutable {
        assets.unloadPresetLibrary();
        assets.loadPresetLibrary();
        assets.loadModelLibrary (modelName (i % modelCopies));
        assets.getModelLibraryVersion (modelName ((i + 3) % modelCopies));
        ++i;
        ++workerRounds;
    });

    // The message thread: images and versions.
    auto message = loop (stop, [&, i = 0]() mutable {
        assets.getModelImageData (modelName (i % modelCopies), 0);
        assets.getPresetLibraryVersion();
        ++i;
    });

    // Until the worker has gone over every model a few times and the audio thread has had answers from
    // both kinds of library: bounded by what happened, however slowly this machine runs (the minute
    // only ends a run that would never get there).
    const auto limit = juce::Time::getMillisecondCounter() + 60000u;
    while ((workerRounds.load() < 3 * modelCopies || presetAnswers.load() == 0 || modelAnswers.load() == 0)
           && juce::Time::getMillisecondCounter() < limit)
        juce::Thread::sleep (10);
    stop = true;
    audio.join();
    worker.join();
    message.join();

    EXPECT_GT (presetAnswers.load(), 0);
    EXPECT_GT (modelAnswers.load(), 0);
    EXPECT_EQ (badAnswers.load(), 0);
    for (int i = 0; i < modelCopies; ++i)
        EXPECT_EQ (assets.getModelLibraryVersion (modelName (i)), 7) << i;
}

TEST (Concurrency, TheHeadphoneTableIsReplacedWhileTheAudioThreadChoosesFilters)
{
    ScopedSettings settings;
    usePublisherKey();
    ScopedDataFolder data;
    ASSERT_TRUE (data.installAssetLibrary());
    ASSERT_TRUE (data.install (signedFixture ("model", "ModelAlpha.so"), "ModelAlpha.so"));
    RecordingEngine engine;
    engine.prepareEngine (512, 48000);

    std::atomic<bool> stop { false };
    auto audio = loop (stop, [&, i = 0]() mutable {
        engine.selectHeadphone (40 + (i % 3), 1 + (i % 2), true, false);
        ++i;
    });
    std::atomic<int> replacements { 0 };
    auto worker = loop (stop, [&, i = 0]() mutable {
        ++replacements;
        if (i % 2 == 0)
            engine.headphoneResourcesChanged ({ { 40, "Alpha", "ModelAlpha.so" }, { 41, "OB-3", "" } });
        else
            engine.headphoneResourcesChanged ({ { 41, "Alpha", "ModelAlpha.so" }, { 42, "IE-1", "Missing.so" } });
        engine.getHeadphoneEntry (40);
        ++i;
    });

    // Until the table has been replaced many times while the audio thread chose filters.
    const auto limit = juce::Time::getMillisecondCounter() + 60000u;
    while (replacements.load() < 200 && juce::Time::getMillisecondCounter() < limit)
        juce::Thread::sleep (10);
    stop = true;
    audio.join();
    worker.join();

    EXPECT_GE (replacements.load(), 200);
    EXPECT_FALSE (engine.headphoneLoads.empty());
    for (const auto& load : engine.headphoneLoads)
        EXPECT_GT (load.lengthInFrames, 0);
}
