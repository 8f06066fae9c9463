// The built Tavrel.vst3, hosted as a host would, over a data folder that holds the asset library, a
// stored user and that user's encrypted HRTF: what reaches each ear follows the HRIRs in the file.
#include "ChildProcesses.h"
#include "CountedBundle.h"
#include "DataRoot.h"
#include "PluginHost.h"
#include "Settle.h"
#include "SofaFixture.h"
#include "TempFolder.h"
#include "Waiting.h"

#include "tavrel/engine/HrtfDatabase.h"
#include "tavrel/platform/DataFolder.h"
#include "tavrel/store/DeviceId.h"
#include "tavrel/store/PersistenceManager.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <thread>

namespace
{
const juce::File bundle (TAVREL_VST3_BUNDLE_PATH);
constexpr double rate = 44100.0;
constexpr int blockSize = 512;

using endtoend::DataRoot;

/** Stores a user with an encrypted HRTF made from the response rule; false when something failed. */
bool storeUsers (const juce::File& scratch, const std::vector<std::pair<juce::String, sofafixture::ResponseMaker>>& users)
{
    auto store = createPersistenceManager (tavrel::platform::dataFolder().getChildFile ("Presets"));
    for (const auto& [id, maker] : users)
    {
        auto sofa = sofafixture::makeSofa (TAVREL_NCGEN, sofafixture::rings (15.0f), maker, scratch);
        if (sofa.getSize() == 0)
            return false;
        makeDeviceCipher().encrypt (sofa);
        if (! store->getStoreFolder().getChildFile (id).replaceWithData (sofa.getData(), sofa.getSize()))
            return false;
        store->addUserRecord (id + "@example.com", id, "", "o");
    }
    return store->getUserHrtfFile ((int) users.size() - 1).existsAsFile();
}

std::unique_ptr<juce::AudioPluginInstance> load (double sampleRate = rate)
{
    juce::String error;
    auto instance = tavrel::host::loadPlugin (bundle, sampleRate, blockSize, error);
    EXPECT_NE (instance, nullptr) << error;
    return instance;
}

void settle (juce::AudioPluginInstance& plugin, std::initializer_list<std::pair<const char*, const char*>> values)
{
    endtoend::settle (plugin, values, blockSize);
}

/** Renders a one-sample impulse on one input channel and returns both ears. */
juce::AudioBuffer<float> renderImpulse (juce::AudioPluginInstance& plugin, int channel)
{
    juce::AudioBuffer<float> audio (2, blockSize * 96);
    audio.clear();
    audio.setSample (channel, 0, 1.0f);
    tavrel::host::render (plugin, audio, blockSize);
    return audio;
}

double energy (const juce::AudioBuffer<float>& b, int ch)
{
    double sum = 0.0;
    for (int i = 0; i < b.getNumSamples(); ++i)
        sum += (double) b.getSample (ch, i) * b.getSample (ch, i);
    return sum;
}

/** The largest difference between a and gain x b delayed by lag, relative to a's peak. */
double worstDifference (const juce::AudioBuffer<float>& a, int chA, const juce::AudioBuffer<float>& b, int chB, float gain, int lag)
{
    double worst = 0.0, peak = 0.0;
    for (int i = 0; i < a.getNumSamples(); ++i)
    {
        const double reference = i - lag >= 0 ? gain * b.getSample (chB, i - lag) : 0.0;
        worst = std::max (worst, std::abs (a.getSample (chA, i) - reference));
        peak = std::max (peak, std::abs ((double) a.getSample (chA, i)));
    }
    return peak > 0.0 ? worst / peak : 1.0;
}

const std::initializer_list<std::pair<const char*, const char*>> roomSimulationOn = {
    { "room", "0" },          { "zantomiOn", "On" },      { "ambienceBypass", "On" }, { "presetType", "0" },
    { "vekLimiterBypass", "On" }, { "lrBalanceBypass", "On" }, { "presetAmount", "100" }, { "masterGain", "0" },
};
} // namespace

TEST (EndToEnd, EachEarHearsTheSpeakersThroughTheStoredUsersHrirs)
{
    if (! sofafixture::haveNcgen (TAVREL_NCGEN))
        GTEST_SKIP() << "ncgen (Debian package netcdf-bin) is needed to make the SOFA fixture";

    DataRoot data;
    ASSERT_TRUE (data.installAssetLibrary());
    const auto positions = sofafixture::rings (15.0f);
    ASSERT_TRUE (storeUsers (data.root.getChildFile ("scratch"), {
        { "hrtf_asym", [&positions] (int m, int ear) { return sofafixture::asymmetricResponse (positions[(size_t) m].first, ear); } },
        { "hrtf_same", [] (int, int) { std::vector<float> t (200, 0.0f); t[0] = 1.0f; return t; } },
    }));

    // The user with the asymmetric HRIRs (slot 0), and the reference user whose ears hear alike (slot 1).
    auto asymmetric = load();
    auto reference = load();
    ASSERT_NE (asymmetric, nullptr);
    ASSERT_NE (reference, nullptr);
    settle (*asymmetric, roomSimulationOn);
    settle (*reference, roomSimulationOn);
    settle (*reference, { { "hrtfBankSlot", "1" } });

    for (int channel = 0; channel < 2; ++channel)
    {
        SCOPED_TRACE (channel == 0 ? "left speaker" : "right speaker");
        const auto out = renderImpulse (*asymmetric, channel);
        const auto ref = renderImpulse (*reference, channel);
        const int near = channel, far = 1 - channel;
        ASSERT_GT (energy (ref, near), 1.0e-6) << "the reference renders sound";

        // Should they differ: whether either instance passed the impulse through unprocessed (one ear
        // silent, the other the bare impulse), which would point at its HRTF load rather than the rendering.
        const auto passedThrough = [near, far] (const juce::AudioBuffer<float>& b) {
            int nonZero = 0;
            for (int i = 0; i < b.getNumSamples(); ++i)
                nonZero += b.getSample (near, i) != 0.0f ? 1 : 0;
            return nonZero == 1 && b.getMagnitude (far, 0, b.getNumSamples()) == 0.0f;
        };
        const auto how = juce::String ("the instance with the asymmetric HRIRs ")
                          + (passedThrough (out) ? "passed the impulse through" : "rendered it")
                          + ", the reference " + (passedThrough (ref) ? "passed it through" : "rendered it");

        // The near ear as the reference's; the far one 0.3 as loud and 20 samples later.
        EXPECT_LT (worstDifference (out, near, ref, near, 1.0f, 0), 1.0e-3) << how;
        EXPECT_LT (worstDifference (out, far, ref, far, 0.3f, 20), 1.0e-3) << how;
        EXPECT_GT (10.0 * std::log10 (energy (out, near) / energy (out, far)), 6.0);
    }
}

TEST (EndToEnd, WithoutAStoredUserThePluginPassesAudioUntouched)
{
    DataRoot data;
    ASSERT_TRUE (data.installAssetLibrary());
    auto plugin = load();
    ASSERT_NE (plugin, nullptr);
    settle (*plugin, roomSimulationOn);

    juce::AudioBuffer<float> audio (2, blockSize * 8), original;
    juce::Random rng (3);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < audio.getNumSamples(); ++i)
            audio.setSample (ch, i, rng.nextFloat() - 0.5f);
    original.makeCopyOf (audio);
    tavrel::host::render (*plugin, audio, blockSize);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < audio.getNumSamples(); ++i)
            ASSERT_EQ (audio.getSample (ch, i), original.getSample (ch, i)) << ch << " " << i;
}

TEST (EndToEnd, AnImpulseComesOutAtTheReportedLatencyWhetherTheAudioPassesOrIsProcessed)
{
    if (! sofafixture::haveNcgen (TAVREL_NCGEN))
        GTEST_SKIP() << "ncgen (Debian package netcdf-bin) is needed to make the SOFA fixture";

    enum class User { none, hrtfFileMissing, hrtfLoads };
    struct Case { User user; const char* name; };
    const Case users[] = { { User::none, "no user stored" },
                           { User::hrtfFileMissing, "a user whose HRTF file is missing" },
                           { User::hrtfLoads, "a user whose HRTF loads" } };
    for (const double sampleRate : { 44100.0, 48000.0, 96000.0 })
        for (const auto& u : users)
            for (const bool correction : { false, true })
            {
                SCOPED_TRACE (juce::String (sampleRate) + " Hz, " + u.name + (correction ? ", correction on" : ""));
                DataRoot data;
                ASSERT_TRUE (data.installAssetLibrary());
                if (u.user == User::hrtfLoads)
                {
                    ASSERT_TRUE (storeUsers (data.root.getChildFile ("scratch"), {
                        { "hrtf_same", [] (int, int) { std::vector<float> t (200, 0.0f); t[0] = 1.0f; return t; } } }));
                }
                if (u.user == User::hrtfFileMissing)
                    createPersistenceManager (data.folder.getChildFile ("Presets"))
                        ->addUserRecord ("gone@example.com", "hrtf_gone", "", "o");

                auto plugin = load (sampleRate);
                ASSERT_NE (plugin, nullptr);
                // Room simulation off and the limiter on: the processed road is the headphone correction
                // (or nothing) and the limiter, whose look-ahead is the reported latency.
                settle (*plugin, { { "zantomiOn", "Off" }, { "presetType", "0" }, { "vekLimiterBypass", "Off" },
                                   { "presetBypass", correction ? "Off" : "On" }, { "lrBalanceBypass", "On" },
                                   { "masterGain", "0" } });
                const int latency = tavrel::host::pluginLatency (*plugin);
                ASSERT_GT (latency, 0);

                juce::AudioBuffer<float> audio (2, blockSize * 8);
                audio.clear();
                audio.setSample (0, 0, 0.25f);
                audio.setSample (1, 0, 0.25f);
                tavrel::host::render (*plugin, audio, blockSize);

                for (int ch = 0; ch < 2; ++ch)
                {
                    int onset = -1;
                    for (int i = 0; i < audio.getNumSamples() && onset < 0; ++i)
                        if (std::abs (audio.getSample (ch, i)) > 1.0e-3f)
                            onset = i;
                    EXPECT_EQ (onset, latency) << "channel " << ch;
                    if (u.user != User::hrtfLoads || ! correction)
                    {
                        EXPECT_NEAR (audio.getSample (ch, latency), 0.25f, 1.0e-6f) << "the impulse itself";
                    }
                }
            }
}

TEST (EndToEnd, WhateverTheHostsBlockSizesTheOutputKeepsTheReportedLatency)
{
    if (! sofafixture::haveNcgen (TAVREL_NCGEN))
        GTEST_SKIP() << "ncgen (Debian package netcdf-bin) is needed to make the SOFA fixture";

    // Renders an impulse in the left input through a fresh instance, in host blocks of the sizes that
    // `next` gives (each at most the prepared size).
    auto renderWith = [] (double sampleRate, const std::function<int (int)>& next) {
        auto plugin = load (sampleRate);
        EXPECT_NE (plugin, nullptr);
        if (plugin == nullptr)
            return juce::AudioBuffer<float>();
        settle (*plugin, roomSimulationOn);
        juce::AudioBuffer<float> audio (2, blockSize * 24);
        audio.clear();
        audio.setSample (0, 0, 0.5f);
        tavrel::host::render (*plugin, audio, next);
        return audio;
    };
    auto onsetOf = [] (const juce::AudioBuffer<float>& b) {
        for (int i = 0; i < b.getNumSamples(); ++i)
            if (std::abs (b.getSample (0, i)) > 1.0e-4f || std::abs (b.getSample (1, i)) > 1.0e-4f)
                return i;
        return -1;
    };

    DataRoot data;
    ASSERT_TRUE (data.installAssetLibrary());
    ASSERT_TRUE (storeUsers (data.root.getChildFile ("scratch"), {
        { "hrtf_same", [] (int, int) { std::vector<float> t (200, 0.0f); t[0] = 1.0f; return t; } } }));

    for (const double sampleRate : { 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE (sampleRate);
        const auto reference = renderWith (sampleRate, [] (int) { return blockSize; });
        const int onset = onsetOf (reference);
        ASSERT_GE (onset, 0);
        ASSERT_GT (reference.getMagnitude (1, 0, reference.getNumSamples()), 1.0e-3f)
            << "rendered: the left speaker reaches the right ear too";

        juce::Random rng (11);
        struct Pattern { const char* what; std::function<int (int)> next; };
        const Pattern patterns[] = {
            { "random sizes from 1 to the prepared size", [&rng] (int) { return 1 + rng.nextInt (blockSize); } },
            { "one short first block", [] (int i) { return i == 0 ? 100 : blockSize; } },
            { "one short block in the middle", [] (int i) { return i == 5 ? 37 : blockSize; } },
        };
        for (const auto& pattern : patterns)
        {
            SCOPED_TRACE (pattern.what);
            const auto out = renderWith (sampleRate, pattern.next);
            EXPECT_EQ (onsetOf (out), onset) << "the same start as with blocks of the prepared size";
            float worst = 0.0f;
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < out.getNumSamples(); ++i)
                    worst = std::max (worst, std::abs (out.getSample (ch, i) - reference.getSample (ch, i)));
            EXPECT_LT (worst, 1.0e-4f * reference.getMagnitude (0, reference.getNumSamples()))
                << "the same output, sample for sample";
        }
    }
}

// A host that prepares for long blocks and then sends short ones, or blocks of every size: the plug-in
// renders them as it renders blocks of 64 when prepared for 64 (offline, so that every load is in place
// at the same sample in both).
TEST (EndToEnd, ShortAndMixedBlocksUnderALongPreparationRenderAsWhenPreparedForShortBlocks)
{
    if (! sofafixture::haveNcgen (TAVREL_NCGEN))
        GTEST_SKIP() << "ncgen (Debian package netcdf-bin) is needed to make the SOFA fixture";

    DataRoot data;
    ASSERT_TRUE (data.installAssetLibrary());
    ASSERT_TRUE (storeUsers (data.root.getChildFile ("scratch"), {
        { "hrtf_directional", [] (int m, int ear) {
              std::vector<float> t (200, 0.0f);
              t[0] = ear == 0 ? 0.8f : 0.4f;
              t[(size_t) (3 + m % 17)] = ear == 0 ? -0.3f : 0.5f;
              return t;
          } } }));

    for (const double sampleRate : { 48000.0, 192000.0 })
    {
        SCOPED_TRACE (sampleRate);
        juce::AudioBuffer<float> input (2, (int) sampleRate);
        juce::Random noise (5);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < input.getNumSamples(); ++i)
                input.setSample (ch, i, 0.2f * (noise.nextFloat() - 0.5f));

        // Settled in blocks of the prepared size (a second of silence after the settings, for every
        // response to be built and faded in), then the input in blocks of the sizes `next` gives.
        auto renderWith = [&] (int prepared, const std::function<int (int)>& next) {
            juce::String error;
            auto plugin = tavrel::host::loadPlugin (bundle, sampleRate, prepared, error, true);
            EXPECT_NE (plugin, nullptr) << error;
            auto audio = input;
            if (plugin == nullptr)
                return audio;
            endtoend::settle (*plugin, { { "room", "3" }, { "zantomiOn", "On" }, { "ambienceBypass", "Off" },
                                         { "ambience", "60" }, { "presetType", "0" }, { "vekLimiterBypass", "Off" } },
                              prepared);
            juce::AudioBuffer<float> silence (2, (int) sampleRate);
            silence.clear();
            tavrel::host::render (*plugin, silence, prepared);
            tavrel::host::render (*plugin, audio, next);
            return audio;
        };

        const auto reference = renderWith (64, [] (int) { return 64; });
        ASSERT_GT (reference.getMagnitude (1, 0, reference.getNumSamples()), 1.0e-3f) << "the plug-in renders";
        juce::Random sizes (9);
        struct Pattern { const char* what; std::function<int (int)> next; };
        const Pattern patterns[] = {
            { "blocks of 64", [] (int) { return 64; } },
            { "blocks of every size up to 4096", [&sizes] (int) { return 1 + sizes.nextInt (4096); } },
        };
        for (const auto& pattern : patterns)
        {
            SCOPED_TRACE (pattern.what);
            const auto out = renderWith (4096, pattern.next);
            for (int ch = 0; ch < 2; ++ch)
            {
                double error = 0.0, energyOfReference = 0.0;
                for (int i = 0; i < out.getNumSamples(); ++i)
                {
                    const double d = (double) out.getSample (ch, i) - reference.getSample (ch, i);
                    error += d * d;
                    energyOfReference += (double) reference.getSample (ch, i) * reference.getSample (ch, i);
                }
                const double errorDb = 10.0 * std::log10 ((error + 1.0e-300) / energyOfReference);
                std::printf ("%.0f Hz, %s, channel %d: %.1f dB from the render prepared for 64\n", sampleRate,
                             pattern.what, ch, errorDb);
                EXPECT_LT (errorDb, -120.0) << "channel " << ch;
            }
        }
    }
}

// The hosted plug-in's window, opened and closed the way a host does, at moments before, during and
// after the service client's first pass (which the window starts for the stored user).
TEST (EndToEnd, TheHostedWindowOpensAtItsSizeAndClosesAtAnyMomentOfTheServicePass)
{
    if (! sofafixture::haveNcgen (TAVREL_NCGEN))
        GTEST_SKIP() << "ncgen (Debian package netcdf-bin) is needed to make the SOFA fixture";
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        GTEST_SKIP() << "needs a display: run under xvfb-run";

    DataRoot data;
    ASSERT_TRUE (data.installAssetLibrary());
    ASSERT_TRUE (storeUsers (data.root.getChildFile ("scratch"), {
        { "hrtf_same", [] (int, int) { std::vector<float> t (200, 0.0f); t[0] = 1.0f; return t; } },
    }));

    auto plugin = load();
    ASSERT_NE (plugin, nullptr);
    for (const int openFor : { 0, 250, 480, 520, 600, 900 })
    {
        SCOPED_TRACE (openFor);
        std::unique_ptr<juce::AudioProcessorEditor> window (plugin->createEditorIfNeeded());
        ASSERT_NE (window, nullptr);
        window->addToDesktop (0);
        window->setVisible (true);
        tavrel::host::dispatchPending (openFor);
        EXPECT_TRUE (testsupport::pumpUntil ([&] { return window->getWidth() == 1000 && window->getHeight() >= 422; }))
            << window->getWidth() << " x " << window->getHeight();

        const auto start = juce::Time::getMillisecondCounterHiRes();
        window.reset();
        EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 1000.0) << "closing never waits for the pass";
        tavrel::host::dispatchPending (20);
    }

    // Audio still runs afterwards.
    settle (*plugin, roomSimulationOn);
    const auto out = renderImpulse (*plugin, 0);
    EXPECT_GT (energy (out, 0), 1.0e-6);
}

// A profile already read is not read again: restores of unchanged states in two instances, and a host's
// stop and start of processing after each, start no reader (before, each of them had the host copied to
// read the same file again). Each instance reads its file once, when it starts. As in a host, a thread of
// its own renders, and the restores and resets come from another.
TEST (EndToEnd, RestoresAndResetsOfTwoInstancesWithAnUnchangedProfileStartNoReader)
{
    if (! sofafixture::haveNcgen (TAVREL_NCGEN))
        GTEST_SKIP() << "ncgen (Debian package netcdf-bin) is needed to make the SOFA fixture";

    DataRoot data;
    ASSERT_TRUE (data.installAssetLibrary());
    ASSERT_TRUE (storeUsers (data.root.getChildFile ("scratch"), {
        { "hrtf_same", [] (int, int) { std::vector<float> t (200, 0.0f); t[0] = 1.0f; return t; } },
    }));

    // A copy of the bundle whose reader counts its starts.
    const endtoend::CountedBundle counted (bundle, data.root.getChildFile ("counted"));
    ASSERT_TRUE (counted.ready);

    // A bounce on the audio thread: each block waits for what the instance asked for, its profile too.
    auto renderOnAudioThread = [] (juce::AudioPluginInstance& instance)
    {
        std::thread audio ([&instance]
        {
            juce::AudioBuffer<float> silence (2, blockSize * 8);
            silence.clear();
            tavrel::host::render (instance, silence, blockSize);
        });
        audio.join();
    };
    auto loadCounted = [&counted]
    {
        juce::String error;
        auto instance = tavrel::host::loadPlugin (counted.path, rate, blockSize, error);
        EXPECT_NE (instance, nullptr) << error;
        return instance;
    };
    std::unique_ptr<juce::AudioPluginInstance> instances[] = { loadCounted(), loadCounted() };
    for (auto& instance : instances)
    {
        ASSERT_NE (instance, nullptr);
        for (const auto& [id, value] : roomSimulationOn)
            EXPECT_TRUE (tavrel::host::setParameter (*instance, id, value)) << id;
        instance->setNonRealtime (true);
        renderOnAudioThread (*instance);
    }
    EXPECT_EQ (counted.readerStarts(), 2) << "each instance reads its file once";

    juce::MemoryBlock states[2];
    for (int i = 0; i < 2; ++i)
        instances[i]->getStateInformation (states[i]);
    for (int restore = 0; restore < 10; ++restore)
    {
        auto& instance = *instances[restore % 2];
        const auto& state = states[restore % 2];
        instance.setStateInformation (state.getData(), (int) state.getSize());
        renderOnAudioThread (instance);
        instance.reset();
        renderOnAudioThread (instance);
    }
    EXPECT_EQ (counted.readerStarts(), 2) << "a reader ran for a profile already read";

    // Both still render through the profile: a left speaker reaches the right ear too.
    for (auto& instance : instances)
    {
        settle (*instance, {});
        EXPECT_GT (energy (renderImpulse (*instance, 0), 1), 1.0e-6);
    }
}
