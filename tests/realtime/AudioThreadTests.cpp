// The built plug-in on the audio thread, through the framework's VST3 hosting: while the host changes
// every parameter that chooses responses, the plug-in's own code never allocates, frees, locks, waits,
// opens a file or loads a library there. What the framework's wrapper itself does around the plug-in
// (its callback lock, the listener lock of each parameter it sets) is counted apart and reported.
#include "AudioThreadWatch.h"
#include "PluginHost.h"
#include "RawHost.h"
#include "StoredUsersFolder.h"

#include "Waiting.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <optional>
#include <thread>

namespace
{
const juce::File bundle (TAVREL_VST3_BUNDLE_PATH);

/** A private data folder with the asset library and two stored users with HRTFs of their own. */
struct TwoUsers : sofafixture::StoredUsersFolder
{
    TwoUsers()
        : StoredUsersFolder ("tavrel-realtime", TAVREL_ASSET_LIBRARY, TAVREL_NCGEN, 2, StoredUsersFolder::directional)
    {
    }
};

/** A transport that plays: the wrapper then hands every parameter change to the plug-in on the audio
    thread, inside the host's process call, as a playing host does. */
struct PlayingHead : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setIsPlaying (true);
        info.setTimeInSamples (samples);
        info.setBpm (120.0);
        return info;
    }
    juce::int64 samples = 0;
};

/** A demangled function's qualified name: what precedes its parameters, without a return type or a
    "thunk to" in front ("void juce::A::f<float>(int)" gives "juce::A::f<float>"). */
std::string qualifiedName (const std::string& demangled)
{
    const auto open = demangled.find ('(');
    const std::string head = demangled.substr (0, open);
    int depth = 0;
    size_t start = 0;
    for (size_t i = 0; i < head.size(); ++i)
    {
        if (head[i] == '<')
            ++depth;
        else if (head[i] == '>')
            --depth;
        else if (head[i] == ' ' && depth == 0)
            start = i + 1;
    }
    return head.substr (start);
}

/** Functions of the plug-in that are not the framework's, the plug-in SDK's or the standard library's.
    The front of the VST3 audio calls only hands the host's calls on to the framework's wrapper, around
    whose work it lies: what it does of its own is the audio call's scope (QuivaraAudioProcessor::AudioCall),
    which counts. */
bool isPluginsOwn (const std::string& demangled)
{
    const auto name = qualifiedName (demangled);
    if (name.rfind ("AudioProcessorFront::", 0) == 0)
        return false;
    for (const char* framework : { "juce::", "Steinberg::", "VST3::", "std::", "__gnu_cxx::", "__cxxabiv1::",
                                   "operator new", "operator delete", "_GLOBAL__", "_init", "_fini", "__do_global",
                                   "frame_dummy", "register_tm_clones", "deregister_tm_clones", "GetPluginFactory",
                                   "ModuleEntry", "ModuleExit", "InitModule", "DeinitModule", "__cxa", "__clang" })
        if (name.rfind (framework, 0) == 0)
            return false;
    return true;
}

std::string describe (const audiothread::Tally& t)
{
    std::string s;
    for (int c = 0; c < (int) audiothread::Call::count; ++c)
        s += std::string (audiothread::nameOf ((audiothread::Call) c)) + " " + std::to_string (t.own[c]) + "/"
             + std::to_string (t.other[c]) + "  ";
    for (const auto& e : t.ownExamples)
        s += "\n  " + e;
    return s;
}

long long total (const long long (&counts)[(int) audiothread::Call::count])
{
    long long sum = 0;
    for (auto c : counts)
        sum += c;
    return sum;
}
} // namespace

TEST (AudioThread, ThePluginsOwnCodeNeverAllocatesLocksOrReadsWhileEveryParameterChanges)
{
    if (! sofafixture::haveNcgen (TAVREL_NCGEN))
        GTEST_SKIP() << "ncgen (Debian package netcdf-bin) is needed to make the SOFA fixture";
    const TwoUsers users;
    ASSERT_TRUE (users.ready);

    // Blocks of the prepared size, and short blocks under a long preparation after a start in long ones:
    // frames filled in chunks, then the convolutions laid out anew for the short blocks while the
    // parameters change.
    struct Blocks { int prepared, startBlockSize, blockSize; };
    for (const auto& blocks : { Blocks { 64, 64, 64 }, Blocks { 512, 512, 512 }, Blocks { 4096, 4096, 64 } })
    {
        const int prepared = blocks.prepared, blockSize = blocks.blockSize;
        SCOPED_TRACE ("prepared " + std::to_string (prepared) + ", blocks of " + std::to_string (blocks.startBlockSize)
                      + " then " + std::to_string (blockSize));
        constexpr double rate = 48000.0;
        juce::String error;
        auto plugin = tavrel::host::loadPlugin (bundle, rate, prepared, error);
        ASSERT_NE (plugin, nullptr) << error;
        PlayingHead head;
        plugin->setPlayHead (&head);
        plugin->setNonRealtime (false);
        ASSERT_TRUE (audiothread::attributeTo ("Tavrel.so", isPluginsOwn));

        // The watcher sees the plug-in's own calls: saving the state allocates in its own code.
        {
            const audiothread::Watching watching;
            juce::MemoryBlock state;
            plugin->getStateInformation (state);
        }
        const auto control = audiothread::takeTally();
        ASSERT_GT (control.own[(int) audiothread::Call::allocate], 0) << describe (control);

        juce::AudioBuffer<float> block (2, juce::jmax (blockSize, blocks.startBlockSize));
        juce::MidiBuffer midi;
        juce::Random rng (3);
        // Rendered on a thread of its own, as a host's audio thread, while this one (the host's message
        // thread, which the plug-in's wrapper runs its messages on) keeps dispatching.
        // Noise on the left input only: the right output carries sound only when the plug-in renders the
        // speakers (each ear hears both), not when it passes the audio through.
        float rightPeak = 0.0f;
        auto render = [&] (bool watched, int n) {
            block.setSize (2, n, false, false, true);
            for (int i = 0; i < n; ++i)
            {
                block.setSample (0, i, 0.25f * (rng.nextFloat() - 0.5f));
                block.setSample (1, i, 0.0f);
            }
            midi.clear();
            if (watched)
            {
                const audiothread::Watching watching;
                plugin->processBlock (block, midi);
            }
            else
            {
                plugin->processBlock (block, midi);
            }
            head.samples += n;
            rightPeak = juce::jmax (rightPeak, block.getMagnitude (1, 0, n));
        };

        auto onAudioThread = [] (std::function<void()> work) {
            std::atomic<bool> finished { false };
            std::thread audio ([&] {
                work();
                finished = true;
            });
            while (! finished)
                tavrel::host::dispatchPending (5);
            audio.join();
        };

        // Unwatched, at least half a second and until the first responses are loaded (in real time the
        // blocks do not wait for the loader: on a busy machine it may take many more).
        bool rendering = false;
        onAudioThread ([&] {
            const int n = blocks.startBlockSize;
            for (int i = 0; i < (int) rate / 2 / n; ++i)
                render (false, n);
            rendering = testsupport::waitUntil ([&] { return rightPeak > 1.0e-3f; }, [&] { render (false, n); });
        });
        audiothread::takeTally();
        ASSERT_TRUE (rendering) << "the plug-in renders, it does not pass the audio through";

        // Every parameter that makes the engine choose, load or rebuild a response, in turn, each several
        // times, a change every 20 ms of audio (every other block of 512); between them the loader thread
        // builds in the background.
        const std::vector<std::pair<const char*, std::vector<const char*>>> changes = {
            { "room", { "3", "9", "13", "0" } },
            { "hrtfBankSlot", { "1", "0" } },
            { "headphoneModel", { "5", "16", "0", "11" } },
            { "presetType", { "1", "2", "3", "0" } },
            { "minimumPhase", { "On", "Off" } },
            { "hrtfIntensity", { "3", "8", "6" } },
            { "ambience", { "10", "90", "40" } },
            { "zantomiOn", { "Off", "On" } },
        };
        const int blocksPerChange = juce::jmax (2, (int) (0.02 * rate) / blockSize);
        const int totalBlocks = blockSize == 64 ? 4000 : 1000;
        int changesMade = 0;
        bool allSet = true;
        onAudioThread ([&] {
            for (int b = 0; b < totalBlocks; ++b)
            {
                // The host's automation: set before the block, handed to the plug-in inside it.
                if (b % blocksPerChange == 0)
                {
                    const auto& [id, values] = changes[(size_t) changesMade % changes.size()];
                    const auto round = (size_t) changesMade / changes.size();
                    allSet = tavrel::host::setParameter (*plugin, id, values[round % values.size()]) && allSet;
                    ++changesMade;
                }
                render (true, blockSize);
            }
        });
        EXPECT_TRUE (allSet);
        const auto tally = audiothread::takeTally();
        EXPECT_GE (changesMade, 5 * (int) changes.size());
        EXPECT_EQ (total (tally.own), 0) << "own/other calls on the audio thread: " << describe (tally);
        // The wrapper's own lock around every block shows the watch sees calls made inside the plug-in.
        EXPECT_GE (tally.other[(int) audiothread::Call::lock], totalBlocks) << describe (tally);
        std::printf ("prepared for %d, blocks of %d: %d changes; framework calls: %s\n", prepared, blockSize, changesMade,
                     describe (tally).c_str());
        plugin->setPlayHead (nullptr);
    }
}

TEST (AudioThread, ChangesHandedOverInProcessCallsOnThreadsNeverSeenBeforeLeaveHostCallsToTheMessageThread)
{
    // A host that renders on a pool of threads (a host of our own on the VST3 interfaces, whose automation
    // reaches the plug-in only with its process calls): every call is the first on a thread the plug-in
    // has not seen, and some are flushes (no audio, no buses) that only hand values over. The plug-in's own
    // code neither tells the host nor notifies nor locks nor allocates in any part of them; its message
    // thread tells the host the latency and overload protection's release.
    if (! sofafixture::haveNcgen (TAVREL_NCGEN))
        GTEST_SKIP() << "ncgen (Debian package netcdf-bin) is needed to make the SOFA fixture";
    const TwoUsers users; // a stored user's HRTF: the engine runs, and its loudness drives protection
    ASSERT_TRUE (users.ready);
    juce::String error;
    auto host = tavrel::host::RawHost::load (bundle, tavrel::host::RawHost::Kind::keepsLastValue, 48000.0, 256, error);
    ASSERT_NE (host, nullptr) << error;
    ASSERT_TRUE (audiothread::attributeTo ("Tavrel.so", isPluginsOwn));
    host->setFromHost ("vekLimiterRelease", 0.03f); // the user's 30 ms

    // Call c on a thread of its own, with the host's automation handed over when changeAt (c) names one;
    // every fifth call a flush.
    using Change = std::pair<const char*, float>;
    auto callOnNewThreads = [&] (int calls, float amplitude, const std::function<std::optional<Change> (int)>& changeAt) {
        juce::AudioBuffer<float> block (2, 256);
        for (int c = 0; c < calls; ++c)
        {
            if (const auto change = changeAt (c))
                host->setFromHost (change->first, change->second, tavrel::host::RawHost::From::automation);
            for (int i = 0; i < 256; ++i)
                block.setSample (0, i, amplitude * (float) std::sin (0.26 * (c * 256 + i)));
            block.copyFrom (1, 0, block, 0, 0, 256);
            std::thread ([&] {
                const audiothread::Watching watching;
                if (c % 5 == 4)
                    host->flush();
                else
                    host->process (block);
            }).join();
        }
    };

    // What sets the latency, and values between the steps, changed at every call.
    const std::vector<std::pair<const char*, std::vector<float>>> changes = {
        { "presetType", { 1.0f / 3.0f, 2.0f / 3.0f, 1.0f, 0.0f } },
        { "zantomiOn", { 0.0f, 1.0f } },
        { "vekLimiterBypass", { 1.0f, 0.0f } },
        { "hrtfIntensity", { 2.0f / 7.0f + 0.03f, 5.0f / 7.0f - 0.03f } },
        { "room", { 6.0f / 127.0f, 12.4f / 127.0f } },
        { "ambience", { 0.7f, 0.2f } },
        { "lrBalanceBypass", { 0.3f, 0.7f } },
    };
    int changesMade = 0;
    audiothread::takeTally();
    callOnNewThreads (300, 0.0f, [&] (int) -> std::optional<Change> {
        const auto& [id, values] = changes[(size_t) changesMade % changes.size()];
        const auto round = (size_t) changesMade / changes.size();
        ++changesMade;
        return Change { id, values[round % values.size()] };
    });
    // Loud: protection raises the release to 200 ms.
    callOnNewThreads (200, 1.0f, [] (int) { return std::optional<Change>(); });
    EXPECT_TRUE (testsupport::sleepUntil ([&] { return host->hostValue ("vekLimiterRelease") >= 0.2f; }))
        << "the host hears the raised release, not " << host->hostValue ("vekLimiterRelease") * 1000.0f << " ms";
    // Then protection switched off in a flush, and the limiter on (its latency is the plug-in's).
    callOnNewThreads (6, 1.0f, [] (int c) -> std::optional<Change> {
        if (c == 4)
            return Change { "vekLimiterOverloadProtection", 0.0f };
        if (c == 5)
            return Change { "vekLimiterBypass", 0.0f };
        return {};
    });
    const auto tally = audiothread::takeTally();
    EXPECT_EQ (total (tally.own), 0) << "own/other calls in the host's process calls: " << describe (tally);
    EXPECT_TRUE (host->breaches().isEmpty()) << host->breaches().joinIntoString ("\n");

    // The host hears the latency and the release from the plug-in's message thread.
    EXPECT_TRUE (testsupport::sleepUntil ([&] { return host->knownLatency() == host->latencyAskedNow() && host->knownLatency() > 0; }))
        << "the host knows " << host->knownLatency() << ", the plug-in reports " << host->latencyAskedNow();
    juce::AudioBuffer<float> silence (2, 256);
    EXPECT_TRUE (testsupport::sleepUntil ([&] {
        silence.clear();
        host->process (silence);
        return std::abs (host->hostValue ("vekLimiterRelease") - 0.03f) < 1.0e-6f;
    })) << "the host shows the user's release again, not " << host->hostValue ("vekLimiterRelease") * 1000.0f << " ms";
    EXPECT_TRUE (host->breaches().isEmpty()) << host->breaches().joinIntoString ("\n");
}
