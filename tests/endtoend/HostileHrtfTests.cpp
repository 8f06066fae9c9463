// The built Tavrel.vst3 hosted over a data folder whose stored user's HRTF is a file that keeps the SOFA
// reader looping for ever, stored as a download leaves it (its digest matches): no start freezes, the
// profile counts as not loaded, nothing keeps running, and a later start does not read the file again.
#include "ChildProcesses.h"
#include "DataRoot.h"
#include "PluginHost.h"
#include "StallingSofa.h"
#include "TempFolder.h"

#include "tavrel/engine/HrtfDatabase.h"
#include "tavrel/platform/DataFolder.h"
#include "tavrel/store/DeviceId.h"
#include "tavrel/store/PersistenceManager.h"
#include "tavrel/store/StoreFiles.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
const juce::File bundle (TAVREL_VST3_BUNDLE_PATH);
constexpr double rate = 48000.0;
constexpr int blockSize = 512;

// Failure-only bounds: a start or a window that takes longer than this is taken as frozen.
constexpr double startBoundMs = 30000.0;
constexpr int outcomeBoundMs = 60000;

struct HostileUserFolder : endtoend::DataRoot
{
    HostileUserFolder() : DataRoot ("tavrel-hostile-hrtf")
    {
        ready = installAssetLibrary();

        auto plain = sofafixture::stallingSofa (TAVREL_SOFA_UNEVEN_SEED);
        auto store = createPersistenceManager (folder.getChildFile ("Presets"));
        store->addUserRecord ("hostile@example.com", "hrtf_hostile", "", "o");
        ready = ready && plain.getSize() > 0
                && store->storePulledHrtf ("hostile@example.com", juce::JSON::parse (R"({"hrtf_id": "hrtf_hostile"})"),
                                           tavrel::store::hrtfDigestOf (plain.getData(), plain.getSize()));
        makeDeviceCipher().encrypt (plain);
        ready = ready && store->getUserHrtfFile (0).replaceWithData (plain.getData(), plain.getSize());
    }
    bool ready = false;
};

double msSince (double start)
{
    return juce::Time::getMillisecondCounterHiRes() - start;
}

/** Renders blocks of a steady input (in real time, as a host plays) until a whole block comes out as it
    went in, which only a plug-in that passes the audio by does; false when that did not happen in time.
    Meanwhile it looks for the plug-in's SOFA reader process (sawReader). */
bool passesAudioUntouched (juce::AudioPluginInstance& plugin, bool& sawReader)
{
    const auto start = juce::Time::getMillisecondCounterHiRes();
    juce::AudioBuffer<float> block (2, blockSize);
    while (msSince (start) < outcomeBoundMs)
    {
        sawReader = sawReader || testsupport::hasChildNamed (HrtfDatabase::readerProcessName);
        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::fill (block.getWritePointer (ch), 0.25f, blockSize);
        tavrel::host::render (plugin, block, blockSize);
        bool untouched = true;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < blockSize; ++i)
                untouched = untouched && block.getSample (ch, i) == 0.25f;
        if (untouched)
            return true;
        tavrel::host::dispatchPending (10);
    }
    return false;
}
} // namespace

TEST (HostileHrtf, AProfileThatStallsTheReaderFreezesNoStartCountsAsNotLoadedAndIsNotReadAgain)
{
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        GTEST_SKIP() << "needs a display: run under xvfb-run";
    HostileUserFolder data;
    ASSERT_TRUE (data.ready);

    for (const bool later : { false, true })
    {
        SCOPED_TRACE (later ? "a later start" : "the first start");
        const auto started = juce::Time::getMillisecondCounterHiRes();
        bool sawReader = testsupport::hasChildNamed (HrtfDatabase::readerProcessName);

        juce::String error;
        auto plugin = tavrel::host::loadPlugin (bundle, rate, blockSize, error); // created and prepared
        ASSERT_NE (plugin, nullptr) << error;
        EXPECT_LT (msSince (started), startBoundMs) << "created and prepared";

        const auto opening = juce::Time::getMillisecondCounterHiRes();
        sawReader = sawReader || testsupport::hasChildNamed (HrtfDatabase::readerProcessName);
        std::unique_ptr<juce::AudioProcessorEditor> window (plugin->createEditorIfNeeded());
        ASSERT_NE (window, nullptr);
        window->addToDesktop (0);
        window->setVisible (true);
        tavrel::host::dispatchPending (20);
        EXPECT_LT (msSince (opening), startBoundMs) << "window opened";

        EXPECT_TRUE (passesAudioUntouched (*plugin, sawReader)) << "the profile counts as not loaded";
        if (later)
        {
            // Read again, the file would keep a reader process busy until the deadline.
            EXPECT_FALSE (sawReader) << "the file was not read again";
        }
        else
        {
            EXPECT_TRUE (sawReader || msSince (started) > HrtfDatabase::sofaReadDeadlineMs)
                << "the reader ran in a process of its own";
        }

        // Nothing keeps running: no reader process is left, and the process's CPU time stands nearly still.
        EXPECT_FALSE (testsupport::hasChildNamed (HrtfDatabase::readerProcessName));
        const auto cpu = testsupport::cpuSeconds (RUSAGE_SELF);
        const auto wall = juce::Time::getMillisecondCounterHiRes();
        tavrel::host::dispatchPending (2000);
        EXPECT_LT (testsupport::cpuSeconds (RUSAGE_SELF) - cpu, 0.5 * msSince (wall) / 1000.0)
            << "no thread keeps a core busy";

        window.reset();
        tavrel::host::dispatchPending (20);
    }
}
