// The built Tavrel.vst3 hosted over a data folder whose stored user's HRTF is a file that keeps the SOFA
// reader looping for ever, stored as a download leaves it (its digest matches): no start freezes, the
// profile counts as not loaded, nothing keeps running, and a later start does not read the file again.
// What is measured is the reader's own process (its starts, its judgement that its CPU time was used up),
// never this process's CPU time, which its threads spend decoding and painting the window meanwhile.
#include "ChildProcesses.h"
#include "CountedBundle.h"
#include "DataRoot.h"
#include "PluginHost.h"
#include "StallingSofa.h"
#include "TempFolder.h"
#include "Waiting.h"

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

// Failure-only bound on the wait for the outcome: the reader ends within its CPU time, and at the latest
// at its wall-clock bound; the tests' own deadline is added for the rest of the start.
constexpr int outcomeBoundMs = tavrel::sofa::readerWallBoundMs + testsupport::waitLimitMs;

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
        digest = tavrel::store::hrtfDigestOf (plain.getData(), plain.getSize());
        makeDeviceCipher().encrypt (plain);
        ready = ready && store->getUserHrtfFile (0).replaceWithData (plain.getData(), plain.getSize());
    }
    bool ready = false;
    juce::String digest;
};

/** Renders blocks of a steady input (in real time, as a host plays) until a whole block comes out as it
    went in, which only a plug-in that passes the audio by does; false when that did not happen in time. */
bool passesAudioUntouched (juce::AudioPluginInstance& plugin)
{
    juce::AudioBuffer<float> block (2, blockSize);
    return testsupport::waitUntil (
        [&]
        {
            for (int ch = 0; ch < 2; ++ch)
                juce::FloatVectorOperations::fill (block.getWritePointer (ch), 0.25f, blockSize);
            tavrel::host::render (plugin, block, blockSize);
            bool untouched = true;
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < blockSize; ++i)
                    untouched = untouched && block.getSample (ch, i) == 0.25f;
            return untouched;
        },
        [] { tavrel::host::dispatchPending (10); }, outcomeBoundMs);
}
} // namespace

TEST (HostileHrtf, AProfileThatStallsTheReaderFreezesNoStartCountsAsNotLoadedAndIsNotReadAgain)
{
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        GTEST_SKIP() << "needs a display: run under xvfb-run";
    HostileUserFolder data;
    ASSERT_TRUE (data.ready);
    // The plug-in from a copy of the bundle whose reader counts its starts.
    const endtoend::CountedBundle counted (bundle, data.root.getChildFile ("counted"));
    ASSERT_TRUE (counted.ready);

    for (const bool later : { false, true })
    {
        SCOPED_TRACE (later ? "a later start" : "the first start");
        juce::String error;
        auto plugin = tavrel::host::loadPlugin (counted.path, rate, blockSize, error); // created and prepared
        ASSERT_NE (plugin, nullptr) << error;
        std::unique_ptr<juce::AudioProcessorEditor> window (plugin->createEditorIfNeeded());
        ASSERT_NE (window, nullptr);
        window->addToDesktop (0);
        window->setVisible (true);
        tavrel::host::dispatchPending (20);

        // Neither the start nor the window waited for the reader: the file was not remembered yet, which
        // it is only once its reader has used up its CPU time (the only way it ends on this file).
        if (! later)
        {
            EXPECT_FALSE (tavrel::store::isStalledHrtf (data.folder, data.digest))
                << "the start and the window waited for the reader";
        }

        EXPECT_TRUE (passesAudioUntouched (*plugin)) << "the profile counts as not loaded";
        // Remembered: its reader, a process of its own, used its whole CPU time on it, once.
        EXPECT_TRUE (tavrel::store::isStalledHrtf (data.folder, data.digest));
        EXPECT_EQ (counted.readerStarts(), 1) << (later ? "the file was read again" : "");

        // Nothing keeps running: the outcome is known once the reader is gone. (Other children of this
        // process, such as the framework's query of the desktop's theme, may come and go.)
        EXPECT_FALSE (testsupport::hasChildNamed (HrtfDatabase::readerProcessName)) << "no reader process is left";

        window.reset();
        tavrel::host::dispatchPending (20);
    }
}
