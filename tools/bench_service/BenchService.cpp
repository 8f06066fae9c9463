// tavrel_bench_service [library MB] [passes]: how long the message thread waits on the service client
// while the client replaces a large preset library (see CMakeLists.txt).
//
// Each pass of the client finds the catalogue naming another version of the preset library than the one
// loaded: the client unloads the library and tells its listener that the download starts, fails to
// download it (the address is a closed port of 127.0.0.1), verifies and loads the installed library
// again, and tells the listener of the failure. Meanwhile the message thread reads the studio video link
// and the catalogue, as the window does at every status result and studio change, and, all the while the
// library is being replaced, closes and opens a window: the listener leaves, and a new one loads the
// library if it may and registers, as the window's destructor and constructor do.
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

// As the window: each callback only posts (the window's posted tasks set the preset tiles).
struct WindowLikeListener : kestrane::ApiHelper::StatusCheckListener
{
    void statusCheckFinished() override { post(); }
    void headphoneCatalogueUpdated() override { post(); }
    void presetLibraryDownloadStarting() override { post(); }
    void presetLibraryDownloaded() override { post(); }
    void presetLibraryDownloadFailed() override { post(); }

    void post()
    {
        juce::MessageManager::callAsync ([] {});
        ++calls;
    }

    std::atomic<int> calls { 0 };
};

// The window's dealings with the service client and the asset access as it closes and as it opens.
void closeWindow (kestrane::ApiHelper& api) { api.setStatusListener (nullptr); }

void openWindow (kestrane::ApiHelper& api, AssetAccess& assets, WindowLikeListener& listener)
{
    const bool loaded = api.isReplacingPresetLibrary() ? AssetAccess::PresetLibraryUse (assets).isUsable()
                                                       : assets.tryLoadPresetLibrary();
    juce::ignoreUnused (loaded, api.getCatalogue(), api.getDefaultIntensity());
    api.setStatusListener (&listener);
}

struct Longest
{
    double longestMs = 0.0, totalMs = 0.0;
    int count = 0;

    template <typename F>
    void time (F&& f)
    {
        const auto start = nowMs();
        f();
        const auto took = nowMs() - start;
        longestMs = std::max (longestMs, took);
        totalMs += took;
        ++count;
    }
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
    WindowLikeListener listener;
    struct NoResources : kestrane::ApiHelper::HeadphoneResourceListener
    {
        void headphoneResourcesChanged (const HeadphoneCatalogue&) override {}
    } resources;

    std::printf ("preset library: %.1f MB, signed; %d passes\n", (double) library.getSize() / 1.0e6, passes);
    {
        // What one reload costs the thread that makes it, for comparison.
        assets.unloadPresetLibrary();
        const auto start = nowMs();
        assets.loadPresetLibrary();
        std::printf ("one load of the library, its signature check included: %.1f ms\n", nowMs() - start);
    }
    Longest reads, closes, opens;
    bool failed = false;
    {
        kestrane::ApiHelper api (&store, &assets, &resources);
        api.setStatusListener (&listener);
        auto* mm = juce::MessageManager::getInstance();
        for (int pass = 0; pass < passes; ++pass)
        {
            const int closesBefore = closes.count;
            double replacingSince = -1.0, replacedMs = 0.0;
            bool started = false;
            api.startTimer (1);
            // The message thread's reads, and a close and an open of a window whenever the library is being
            // replaced, until the pass has ended.
            const auto giveUp = nowMs() + 120000.0;
            while (! started || api.isServiceWorkerRunning())
            {
                if (nowMs() > giveUp)
                {
                    std::fprintf (stderr, "the pass did not end\n");
                    failed = true;
                    break;
                }
                started = started || api.isServiceWorkerRunning();
                reads.time ([&] {
                    api.getStudioVideoUrl (0);
                    api.getCatalogue();
                });
                if (api.isReplacingPresetLibrary())
                {
                    if (replacingSince < 0.0)
                        replacingSince = nowMs();
                    closes.time ([&] { closeWindow (api); });
                    opens.time ([&] { openWindow (api, assets, listener); });
                }
                else if (replacingSince >= 0.0 && replacedMs == 0.0)
                {
                    replacedMs = nowMs() - replacingSince;
                }
                mm->runDispatchLoopUntil (1);
            }
            if (failed)
                break;
            if (replacedMs == 0.0 && replacingSince >= 0.0)
                replacedMs = nowMs() - replacingSince;
            if (closes.count == closesBefore || assets.getPresetLibraryVersion() != 1)
            {
                std::fprintf (stderr, "the pass did not replace the preset library\n");
                failed = true;
                break;
            }
            std::printf ("pass %d: the library's replacement took %.1f ms; %d closes and opens meanwhile\n", pass + 1,
                         replacedMs, closes.count - closesBefore);
            std::fflush (stdout);
        }
        api.setStatusListener (nullptr);
    }
    if (! failed)
    {
        std::printf ("message thread, reads: %d, longest wait %.3f ms, %.1f ms waited in all\n", reads.count,
                     reads.longestMs, reads.totalMs);
        std::printf ("message thread, a window closed during a replacement: %d, longest %.3f ms\n", closes.count,
                     closes.longestMs);
        std::printf ("message thread, a window opened during a replacement: %d, longest %.3f ms\n", opens.count,
                     opens.longestMs);
    }
    cleanup();
    return failed ? 1 : 0;
}
