// The built Tavrel.vst3 in a host of our own that acts as either kind of host (see RawHost.h): one that
// queues every value it hears from the plug-in and hands the queue back with its next block, and one that
// keeps the last value per parameter. A restore must stay restored in both, and every change made after it
// must be kept.
#include "RawHost.h"
#include "Waiting.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <pthread.h>

namespace
{
using tavrel::host::RawHost;

const juce::File bundle (TAVREL_VST3_BUNDLE_PATH);

std::unique_ptr<RawHost> load (RawHost::Kind kind)
{
    juce::String error;
    auto host = RawHost::load (bundle, kind, 48000.0, 512, error);
    EXPECT_NE (host, nullptr) << error;
    return host;
}

void renderSilence (RawHost& host)
{
    juce::AudioBuffer<float> silence (2, 512);
    silence.clear();
    host.process (silence);
}

// Normalised values of the parameters these tests use.
float intensity (int v) { return (float) (v - 1) / 7.0f; }
float ambience (float percent) { return percent / 100.0f; }
float room (int v) { return (float) v / 127.0f; }

/** What the plug-in holds, as it saves it: parameter values in their own units, and the two memories. */
struct Saved
{
    std::map<juce::String, float> values;
    std::vector<float> ambienceMemory, intensityMemory;

    explicit Saved (RawHost& host)
    {
        const auto xml = tavrel::host::pluginStateFrom (host.saveState());
        if (xml == nullptr)
            return;
        for (auto* child : xml->getChildIterator())
            values[child->getStringAttribute ("id")] = (float) child->getDoubleAttribute ("value");
        juce::StringArray a, i;
        a.addTokens (xml->getStringAttribute ("lastSelectedAmbienceDictionary"), " ", {});
        i.addTokens (xml->getStringAttribute ("lastSelectedHRTFIntensityDictionary"), " ", {});
        for (const auto& t : a)
            if (t.isNotEmpty())
                ambienceMemory.push_back (t.getFloatValue());
        for (const auto& t : i)
            if (t.isNotEmpty())
                intensityMemory.push_back (t.getFloatValue());
    }
    float operator[] (const char* id) const
    {
        const auto it = values.find (id);
        return it != values.end() ? it->second : std::nanf ("");
    }
};

/** Renders until the plug-in holds the value (in its own units) and the host shows it (normalised). */
bool settlesAt (RawHost& host, const char* id, float value, float normalised)
{
    return testsupport::sleepUntil ([&] {
        renderSilence (host);
        return std::abs (Saved (host)[id] - value) < 1.0e-3f && std::abs (host.hostValue (id) - normalised) < 1.0e-5f;
    });
}

/** A change of the host's own, rendered until the plug-in holds it. */
void hostSets (RawHost& host, const char* id, float normalised, float value)
{
    host.setFromHost (id, normalised);
    EXPECT_TRUE (settlesAt (host, id, value, normalised)) << id << " " << value;
}

/** Waits until everything the plug-in told the host before this call has reached the host, and the
    host has handed back what it queued: a value between two steps is set by the host, and once the
    plug-in's answer to it (the step it took, told from the plug-in's thread after every write asked for
    before it) has arrived, one more block hands the host's queue back. */
void settleThrough (RawHost& host, std::atomic<bool>& markerHeard)
{
    markerHeard = false;
    host.setFromHost ("lrBalanceBypass", 0.3f); // snaps to off, which the plug-in tells the host
    EXPECT_TRUE (testsupport::sleepUntil ([&] {
        renderSilence (host);
        return markerHeard.load();
    })) << "the plug-in answers a value between two steps";
    renderSilence (host);
}

/** Runs work on a new thread whose id no thread of this process had before: its stack (where the system
    keeps the thread's own record, which the id points at) is memory of the test's own, kept until the
    process ends. A thread the system starts itself may reuse the id of one that ended. */
void onAThreadNeverSeenBefore (std::function<void()> work)
{
    static std::vector<std::unique_ptr<std::vector<char>>> stacks;
    stacks.push_back (std::make_unique<std::vector<char>> ((size_t) 1 << 20));
    pthread_attr_t attributes;
    pthread_attr_init (&attributes);
    pthread_attr_setstack (&attributes, stacks.back()->data(), stacks.back()->size());
    pthread_t thread;
    auto run = [] (void* w) -> void* {
        (*static_cast<std::function<void()>*> (w))();
        return nullptr;
    };
    ASSERT_EQ (pthread_create (&thread, &attributes, run, &work), 0);
    pthread_join (thread, nullptr);
    pthread_attr_destroy (&attributes);
}

class HostKinds : public ::testing::TestWithParam<RawHost::Kind>
{
protected:
    void SetUp() override
    {
        host = load (GetParam());
        ASSERT_NE (host, nullptr);
        host->onEditFromPlugin = [this] (const juce::String& id, float value) {
            if (id == "lrBalanceBypass")
                markerHeard = true;
            if (id == "ambience")
                ambienceHeard.add (value);
            if (id == heldId && ! holdDone.exchange (true))
            {
                holding = true;
                // Held inside the host's handling until the host has begun its restore.
                testsupport::sleepUntil ([this] { return restoring.load(); });
            }
        };
        renderSilence (*host);
    }

    void TearDown() override
    {
        restoring = true; // never leave the plug-in's thread held
        if (host != nullptr)
        {
            host->onEditFromPlugin = nullptr;
            expectNoBreaches();
        }
    }

    /** Every value the plug-in told this host came inside a beginEdit/endEdit bracket, and nothing from
        inside one of the host's process calls. */
    void expectNoBreaches() { EXPECT_TRUE (host->breaches().isEmpty()) << host->breaches().joinIntoString ("\n"); }

    /** Values the host heard of one parameter from the plug-in. */
    struct Heard
    {
        std::mutex lock;
        std::vector<float> values;
        void add (float v)
        {
            const std::lock_guard<std::mutex> sl (lock);
            values.push_back (v);
        }
        void clear() { take(); }
        std::vector<float> take()
        {
            const std::lock_guard<std::mutex> sl (lock);
            return std::exchange (values, {});
        }
    };

    std::unique_ptr<RawHost> host;
    Heard ambienceHeard;
    std::atomic<bool> markerHeard { false }, holding { false }, holdDone { false }, restoring { false };
    juce::String heldId;
};

std::string kindName (const ::testing::TestParamInfo<RawHost::Kind>& info)
{
    return info.param == RawHost::Kind::queuesEveryValue ? "HostThatQueuesEveryValue" : "HostThatKeepsTheLastValue";
}
} // namespace

TEST_P (HostKinds, aStepValueEchoedOnItsWayToTheHostDoesNotUndoARestore)
{
    hostSets (*host, "hrtfIntensity", intensity (3), 3.0f);
    const auto saved = host->saveState();

    // Between the steps of 6 and 7: the plug-in takes 7 and tells the host, which is held in its handling
    // of that value until it restores the state saved with 3.
    heldId = "hrtfIntensity";
    host->setFromHost ("hrtfIntensity", intensity (7) - 0.03f);
    ASSERT_TRUE (testsupport::sleepUntil ([&] {
        renderSilence (*host);
        return holding.load();
    })) << "the plug-in tells the host the step it took";
    restoring = true;
    host->restoreState (saved);

    settleThrough (*host, markerHeard);
    EXPECT_EQ (Saved (*host)["hrtfIntensity"], 3.0f) << "the plug-in keeps the restored value";
    EXPECT_NEAR (host->hostValue ("hrtfIntensity"), intensity (3), 1.0e-5f) << "the host shows the restored value";
}

TEST_P (HostKinds, aStudioRecallToldOnItsWayToTheHostDoesNotUndoARestoreToAnotherStudio)
{
    // The Live Room (speakers 4 to 9) remembers 70 % and 3, Echo Bar Studio B (from 12) 15 % and 6.
    // (Each studio change's recall is in the host's hands before the host's next change: a recall told
    // later would cross it, in this host as in any that applies what it hears when it hears it.)
    hostSets (*host, "room", room (4), 4.0f);
    settleThrough (*host, markerHeard);
    hostSets (*host, "ambience", ambience (70), 70.0f);
    hostSets (*host, "hrtfIntensity", intensity (3), 3.0f);
    hostSets (*host, "room", room (12), 12.0f);
    settleThrough (*host, markerHeard);
    hostSets (*host, "ambience", ambience (15), 15.0f);
    ASSERT_TRUE (settlesAt (*host, "hrtfIntensity", 6.0f, intensity (6))) << "the new studio's own intensity";
    const auto saved = host->saveState();
    const Saved before (*host);

    // The host moves to the Live Room in its automation: the plug-in recalls 70 % and 3 with that block and
    // tells the host, which is held in its handling of the ambience until it restores the state saved in
    // Echo Bar Studio B.
    heldId = "ambience";
    host->setFromHost ("room", room (6));
    ASSERT_TRUE (testsupport::sleepUntil ([&] {
        renderSilence (*host);
        return holding.load();
    })) << "the plug-in tells the host the recalled ambience";
    restoring = true;
    host->restoreState (saved);

    settleThrough (*host, markerHeard);
    const Saved after (*host);
    EXPECT_EQ (after["room"], 12.0f);
    EXPECT_NEAR (after["ambience"], 15.0f, 1.0e-3f) << "the restored studio's ambience";
    EXPECT_EQ (after["hrtfIntensity"], 6.0f) << "the restored studio's intensity";
    EXPECT_EQ (after.ambienceMemory, before.ambienceMemory) << "every studio remembers what the state holds";
    EXPECT_EQ (after.intensityMemory, before.intensityMemory) << "every studio remembers what the state holds";
    EXPECT_NEAR (host->hostValue ("room"), room (12), 1.0e-5f);
    EXPECT_NEAR (host->hostValue ("ambience"), ambience (15), 1.0e-5f);
    EXPECT_NEAR (host->hostValue ("hrtfIntensity"), intensity (6), 1.0e-5f);
}

TEST_P (HostKinds, ARestoreGoesOnWhenTheHostHoldsAWriteOfTheParameterUntilItsOwnThreadIsFree)
{
    // A host whose handling of what the plug-in tells it waits for its own thread, which is busy with the
    // restore: the plug-in's answer to a value between two steps is held until the restore has returned.
    // The held value is the one the state holds, or another one.
    struct Case
    {
        const char* what;
        int heldStep;
    };
    bool first = true;
    for (const auto& c : { Case { "the value the state holds", 3 }, Case { "another value", 5 } })
    {
        SCOPED_TRACE (c.what);
        if (! std::exchange (first, false))
        {
            expectNoBreaches();
            SetUp(); // a new instance
        }
        holdDone = false;
        holding = false;
        hostSets (*host, "hrtfIntensity", intensity (3), 3.0f);
        const auto saved = host->saveState();
        if (c.heldStep != 3)
            hostSets (*host, "hrtfIntensity", intensity (c.heldStep), (float) c.heldStep);

        std::atomic<bool> restoreReturned { false };
        heldId = "hrtfIntensity";
        host->onEditFromPlugin = [&] (const juce::String& id, float) {
            if (id == heldId && ! holdDone.exchange (true))
            {
                holding = true;
                testsupport::sleepUntil ([&] { return restoreReturned.load(); });
                return;
            }
            if (id == "lrBalanceBypass")
                markerHeard = true;
        };
        // With a block, as automation: a value the host also gave its controller would go to the plug-in
        // once more with the next block, and the framework's wrapper would set it there while the held
        // write keeps the parameter's listener lock, so the host's render would wait on its own hold.
        host->setFromHost ("hrtfIntensity", intensity (c.heldStep) + 0.03f, RawHost::From::automation);
        ASSERT_TRUE (testsupport::sleepUntil ([&] {
            renderSilence (*host);
            return holding.load();
        })) << "the plug-in tells the host the step it took";

        const int heardBefore = host->editsHeard();
        std::thread hostsOwn ([&] {
            host->restoreState (saved);
            restoreReturned = true;
        });
        const bool returned = testsupport::sleepUntil ([&] { return restoreReturned.load(); });
        restoreReturned = true; // a restore that waits for the write for ever is a failure, not a hang
        hostsOwn.join();
        ASSERT_TRUE (returned) << "the restore waits for a write the host holds";

        // The held write reaches the host after the restore, and the value the parameter holds right after it.
        ASSERT_TRUE (testsupport::sleepUntil ([&] { return host->editsHeard() >= heardBefore + 2; }));
        settleThrough (*host, markerHeard);
        EXPECT_EQ (Saved (*host)["hrtfIntensity"], 3.0f) << "the plug-in keeps the restored value";
        EXPECT_NEAR (host->hostValue ("hrtfIntensity"), intensity (3), 1.0e-5f) << "the host's last word is the restored value";
    }
}

TEST_P (HostKinds, HostAutomationAfterARestoreIsKeptThoughItEqualsAValueThePluginToldBeforeIt)
{
    // Echo Bar Studio B at 70 %, the state restored.
    hostSets (*host, "room", room (12), 12.0f);
    settleThrough (*host, markerHeard);
    hostSets (*host, "ambience", ambience (70), 70.0f);
    const auto saved = host->saveState();

    // The host moves to the Live Room, never tuned: the plug-in recalls its 40 % and tells the host. The
    // host does not ask for the plug-in's state until the end.
    const auto hostShows = [this] (const char* id, float normalised) {
        return testsupport::sleepUntil ([&] {
            renderSilence (*host);
            return std::abs (host->hostValue (id) - normalised) < 1.0e-5f;
        });
    };
    host->setFromHost ("room", room (4));
    ASSERT_TRUE (hostShows ("ambience", ambience (40))) << "the recall of the Live Room";
    host->restoreState (saved);
    ASSERT_TRUE (hostShows ("ambience", ambience (70))) << "the restored ambience";

    // The host's automation brings the ambience to 40 % again.
    ambienceHeard.clear();
    host->setFromHost ("ambience", ambience (40));
    renderSilence (*host);
    settleThrough (*host, markerHeard);
    for (const float v : ambienceHeard.take())
        EXPECT_NEAR (v, ambience (40), 1.0e-5f) << "the plug-in tells the host nothing but the host's 40 %";
    EXPECT_NEAR (Saved (*host)["ambience"], 40.0f, 1.0e-3f) << "the plug-in keeps the host's 40 %";
    EXPECT_NEAR (host->hostValue ("ambience"), ambience (40), 1.0e-5f) << "the host keeps its 40 %";
}

TEST_P (HostKinds, ChangesHandedOverInTheFirstCallOnANewThreadCallNothingThereAndABatchKeepsItsValues)
{
    // Every call below is the first on a thread the plug-in has not seen: a host that renders on a pool of
    // threads, or starts new audio threads after a device restart. The host's process calls carry
    // automation; the plug-in calls the host from none of them (checked by the host, see TearDown).
    auto onANewThread = [] (std::function<void()> work) { onAThreadNeverSeenBefore (std::move (work)); };

    // Values between the steps, in a block and in a flush (no audio, no buses): the host hears the steps
    // they took, from the plug-in's message thread.
    host->setFromHost ("lrBalanceBypass", 0.3f, RawHost::From::automation);
    host->setFromHost ("hrtfIntensity", intensity (3) + 0.03f, RawHost::From::automation);
    onANewThread ([this] { renderSilence (*host); });
    host->setFromHost ("vekLimiterBypass", 0.7f, RawHost::From::automation);
    onANewThread ([this] { host->flush(); });
    EXPECT_TRUE (testsupport::sleepUntil ([&] {
        return host->hostValue ("lrBalanceBypass") == 0.0f && std::abs (host->hostValue ("hrtfIntensity") - intensity (3)) < 1.0e-5f
               && host->hostValue ("vekLimiterBypass") == 1.0f;
    })) << "the host hears the steps";

    // A studio and its ambience in one batch, the ambience first: the ambience is the host's, in the
    // batch's studio (the Live Room), and the studio left (studio 0) keeps its own.
    host->setFromHost ("ambience", ambience (70), RawHost::From::automation);
    host->setFromHost ("room", room (6), RawHost::From::automation);
    onANewThread ([this] { renderSilence (*host); });
    settleThrough (*host, markerHeard);
    const Saved saved (*host);
    EXPECT_EQ (saved["room"], 6.0f);
    EXPECT_NEAR (saved["ambience"], 70.0f, 1.0e-3f) << "the batch's ambience, not the studio's remembered 40 %";
    EXPECT_NEAR (host->hostValue ("ambience"), ambience (70), 1.0e-5f);
    ASSERT_EQ (saved.ambienceMemory.size(), 128u);
    EXPECT_NEAR (saved.ambienceMemory[2], 70.0f, 1.0e-3f) << "the Live Room remembers it";
    EXPECT_NEAR (saved.ambienceMemory[0], 40.0f, 1.0e-3f) << "studio 0 keeps its own";
}

TEST_P (HostKinds, AStudioRecallsTheAmbienceSetForItAfterTheAutomationSwitchedStudiosAtEveryBlock)
{
    // Recalls made on the audio thread while the message thread tells the host of earlier ones, over and
    // over for three seconds of blocks paced as a playing host paces them: afterwards every change is
    // still taken for what it is.
    const auto start = std::chrono::steady_clock::now();
    const auto blockTime = std::chrono::microseconds (512 * 1000000 / 48000);
    for (int b = 0; b < 3 * 48000 / 512; ++b)
    {
        host->setFromHost ("room", room (b % 2 == 0 ? 12 : 6), RawHost::From::automation);
        renderSilence (*host);
        std::this_thread::sleep_until (start + (b + 1) * blockTime);
    }
    settleThrough (*host, markerHeard);

    for (const float percent : { 21.0f, 28.0f, 35.0f, 42.0f, 49.0f, 56.0f })
    {
        SCOPED_TRACE (percent);
        auto automate = [this] (const char* id, float normalised) {
            host->setFromHost (id, normalised, RawHost::From::automation);
            renderSilence (*host);
            settleThrough (*host, markerHeard);
        };
        automate ("room", room (6));
        automate ("ambience", ambience (percent));
        automate ("room", room (12));
        automate ("room", room (6));
        EXPECT_NEAR (Saved (*host)["ambience"], percent, 1.0e-3f) << "the Live Room's own ambience comes back";
        EXPECT_NEAR (host->hostValue ("ambience"), ambience (percent), 1.0e-5f);
    }
}

TEST_P (HostKinds, ValuesAThreadSetsOneAfterTheOtherOutsideAProcessCallBelongToTheStudioTheyWereSetIn)
{
    // The host's own thread sets the ambience and then another studio, with no block between: the
    // ambience belongs to the studio it was set in, whatever that thread, or another thread with its id,
    // did before.
    struct Case
    {
        const char* what;
        bool renderedBeforeOnThisThread; // else a thread of the same id rendered and has ended
    };
    bool first = true;
    for (const auto& c : { Case { "a thread that rendered a bounce before", true },
                           Case { "a new thread with the id of one that rendered and ended", false } })
    {
        SCOPED_TRACE (c.what);
        if (! std::exchange (first, false))
        {
            expectNoBreaches();
            SetUp(); // a new instance
        }
        pthread_t renderedId {};
        if (c.renderedBeforeOnThisThread)
        {
            renderSilence (*host);
        }
        else
        {
            std::thread ([&] {
                renderedId = pthread_self();
                renderSilence (*host);
            }).join();
        }

        auto sets = [this] {
            host->setFromHost ("ambience", ambience (70));
            host->setFromHost ("room", room (12));
        };
        if (c.renderedBeforeOnThisThread)
        {
            sets();
        }
        else
        {
            // The system hands an ended thread's id to the next thread it starts (almost always at once).
            bool sameId = false;
            for (int attempt = 0; attempt < 100 && ! sameId; ++attempt)
                std::thread ([&] {
                    sameId = pthread_equal (pthread_self(), renderedId) != 0;
                    if (sameId)
                        sets();
                }).join();
            if (! sameId)
            {
                ADD_FAILURE() << "no new thread got the id of the ended one";
                continue;
            }
        }
        settleThrough (*host, markerHeard);
        const Saved saved (*host);
        ASSERT_EQ (saved.ambienceMemory.size(), 128u);
        EXPECT_NEAR (saved.ambienceMemory[0], 70.0f, 1.0e-3f) << "studio 0 keeps the 70 % set in it";
    }
}

INSTANTIATE_TEST_SUITE_P (BothKinds, HostKinds,
                          ::testing::Values (RawHost::Kind::queuesEveryValue, RawHost::Kind::keepsLastValue), kindName);
