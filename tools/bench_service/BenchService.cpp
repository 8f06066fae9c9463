// tavrel_bench_service [library MB] [passes]: the message thread's longest wait on the service client
// while the client's status listener handles a preset-library download (see CMakeLists.txt).
//
// Each pass of the client finds the catalogue naming another version of the preset library than the one
// loaded, tells the listener that the download starts (it unloads the library, as the window does), fails
// to download it (the address is a closed port of 127.0.0.1), and tells the listener of the failure (it
// verifies and loads the installed library again, as the window does). Meanwhile the message thread reads
// the studio video link and the catalogue, as the window does at every status result and studio change.
#include "tavrel/engine/AssetAccess.h"
#include "tavrel/platform/PublisherSignature.h"
#include "tavrel/platform/Settings.h"
#include "tavrel/service/ApiHelper.h"
#include "tavrel/store/DeviceId.h"
#include "tavrel/store/PersistenceManager.h"
#include "tavrel/store/StoreFiles.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace
{
double nowMs() { return juce::Time::getMillisecondCounterHiRes(); }

juce::String run (const juce::StringArray& args)
{
    juce::ChildProcess p;
    if (! p.start (args))
        return {};
    auto out = p.readAllProcessOutput();
    return p.getExitCode() == 0 ? out : juce::String();
}

struct WindowLikeListener : kestrane::ApiHelper::StatusCheckListener
{
    explicit WindowLikeListener (AssetAccess& a) : assets (a) {}

    void statusCheckFinished() override {}
    void headphoneCatalogueUpdated() override {}
    void presetLibraryDownloadStarting() override { assets.unloadPresetLibrary(); }
    void presetLibraryDownloaded() override { timed ([this] { assets.unloadPresetLibrary(); assets.loadPresetLibrary(); }); }
    void presetLibraryDownloadFailed() override { timed ([this] { assets.loadPresetLibrary(); }); }

    template <typename F>
    void timed (F&& f)
    {
        const auto start = nowMs();
        f();
        lastReloadMs = nowMs() - start;
        ++reloads;
    }

    AssetAccess& assets;
    std::atomic<double> lastReloadMs { 0.0 };
    std::atomic<int> reloads { 0 };
};
} // namespace

int main (int argc, char** argv)
{
    const int megabytes = argc > 1 ? std::max (1, std::atoi (argv[1])) : 150;
    const int passes = argc > 2 ? std::max (1, std::atoi (argv[2])) : 3;
    const juce::ScopedJuceInitialiser_GUI framework;

    auto folder = juce::File::createTempFile ("tavrel-bench-service");
    folder.createDirectory();
    const auto cleanup = [&folder] { folder.deleteRecursively(); };

    // A throw-away publisher, its key put in force.
    const auto key = folder.getChildFile ("key.pem"), pub = folder.getChildFile ("pub.pem");
    if (run ({ "openssl", "genpkey", "-algorithm", "ED25519", "-out", key.getFullPathName() }).isEmpty() && ! key.existsAsFile())
    {
        std::fprintf (stderr, "openssl genpkey failed\n");
        cleanup();
        return 1;
    }
    run ({ "openssl", "pkey", "-in", key.getFullPathName(), "-pubout", "-out", pub.getFullPathName() });
    auto settings = tavrel::Settings::current();
    settings.publisherPublicKey = pub.loadFileAsString().toStdString();
    settings.serviceBaseUrl.clear(); // no requests to a service: only the library download is tried
    tavrel::Settings::replace (settings);

    // The installed preset library: the stand-in padded to the size asked for (the loader ignores bytes past
    // its segments), then signed.
    juce::MemoryBlock library;
    if (! juce::File (TAVREL_BENCH_PRESET_LIBRARY).loadFileAsData (library))
    {
        std::fprintf (stderr, "cannot read %s\n", TAVREL_BENCH_PRESET_LIBRARY);
        cleanup();
        return 1;
    }
    const auto target = (size_t) megabytes * 1024 * 1024;
    if (library.getSize() < target)
        library.setSize (target, true);
    const auto trailer = tavrel::platform::makeSignatureTrailer (library.getData(), library.getSize(),
                                                                key.loadFileAsString().toStdString());
    library.append (trailer->data(), trailer->size());
    folder.getChildFile (AssetAccess::presetLibraryFileName()).replaceWithData (library.getData(), library.getSize());

    // The stored catalogue names version 2 at a closed port; version 1 is installed.
    const juce::String text = "g.ver,,1,1\ng.linearphaseHPEQ_dll,,https://127.0.0.1:9/TavrelPlus.so,1\n"
                              "g.linearphaseHPEQ_version,,2,1\n";
    juce::MemoryBlock catalogue (text.toRawUTF8(), text.getNumBytesAsUTF8());
    makeDeviceCipher().encrypt (catalogue);
    folder.getChildFile ("Headphones").replaceWithData (catalogue.getData(), catalogue.getSize());

    PersistenceManager store (folder.getChildFile ("Presets"));
    AssetAccess assets (folder.getFullPathName() + "/", "no-asset-library.so");
    if (assets.getPresetLibraryVersion() != 1)
    {
        std::fprintf (stderr, "the signed library did not load\n");
        cleanup();
        return 1;
    }
    WindowLikeListener listener (assets);
    struct NoResources : kestrane::ApiHelper::HeadphoneResourceListener
    {
        void headphoneResourcesChanged (const HeadphoneCatalogue&) override {}
    } resources;

    std::printf ("preset library: %.1f MB, signed; %d passes\n", (double) library.getSize() / 1.0e6, passes);
    double longestWaitMs = 0.0, totalWaitMs = 0.0;
    int reads = 0;
    bool failed = false;
    {
        kestrane::ApiHelper api (&store, &assets, &resources);
        api.setStatusListener (&listener);
        auto* mm = juce::MessageManager::getInstance();
        for (int pass = 0; pass < passes; ++pass)
        {
            const int reloadsBefore = listener.reloads.load();
            api.startTimer (1);
            // The message thread's reads, as the window makes them, until the pass has reloaded the library
            // and ended.
            const auto giveUp = nowMs() + 120000.0;
            while (listener.reloads.load() == reloadsBefore || api.isServiceWorkerRunning())
            {
                if (nowMs() > giveUp)
                {
                    std::fprintf (stderr, "the pass did not reach the preset library\n");
                    failed = true;
                    break;
                }
                const auto start = nowMs();
                api.getStudioVideoUrl (0);
                api.getCatalogue();
                const auto waited = nowMs() - start;
                longestWaitMs = std::max (longestWaitMs, waited);
                totalWaitMs += waited;
                ++reads;
                mm->runDispatchLoopUntil (1);
            }
            if (failed)
                break;
            std::printf ("pass %d: the listener's reload took %.1f ms\n", pass + 1, listener.lastReloadMs.load());
            std::fflush (stdout);
        }
        api.setStatusListener (nullptr);
    }
    if (! failed)
        std::printf ("message thread: %d reads, longest wait %.3f ms, %.1f ms waited in all\n", reads, longestWaitMs,
                     totalWaitMs);
    cleanup();
    return failed ? 1 : 0;
}
