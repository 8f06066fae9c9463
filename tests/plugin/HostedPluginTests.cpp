// The built Tavrel.vst3, loaded through the framework's VST3 hosting as a host would load it.
#include "PluginHost.h"
#include "Waiting.h"
#include "tavrel/limiter/Limiter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <algorithm>
#include <functional>
#include <map>
#include <thread>

namespace
{
const juce::File bundle (TAVREL_VST3_BUNDLE_PATH);

std::unique_ptr<juce::AudioPluginInstance> load (double rate = 48000.0, int block = 512)
{
    juce::String error;
    auto instance = tavrel::host::loadPlugin (bundle, rate, block, error);
    EXPECT_NE (instance, nullptr) << error;
    return instance;
}

struct ExpectedParameter
{
    const char* id;
    const char* name;
    float min, max, def; // in the parameter's own units
    bool isBool;
};

// The 21 parameters of the VST3 plug-in (the AAX-only "Bounce Bypass" is absent).
const ExpectedParameter expected[] = {
    { "vekLimiterBypass", "Limiter Bypass", 0, 1, 0, true },
    { "vekLimiterThreshold", "Limiter Threshold", -100, 0, -2.3f, false },
    { "vekLimiterInputGain", "Limiter Input Gain", -100, 0, 0, false },
    { "vekOutputLimiterThreshold", "Output Limiter Threshold", -100, 0, -0.2f, false },
    { "vekLimiterRelease", "Limiter Release", 0, 1000, 50, false },
    { "vekLimiterOverloadProtection", "Limiter Overload Protection", 0, 1, 1, true },
    { "hrtfIntensity", "HRTF Intensity", 1, 8, 6, false },
    { "minimumPhase", "Minimum Phase", 0, 1, 0, true },
    { "presetAmount", "Preset Amount", 0, 100, 100, false },
    { "presetBypass", "Preset Bypass", 0, 1, 0, true },
    { "presetType", "Preset Type", 0, 3, 0, false },
    { "zantomiOn", "Zantomi", 0, 1, 1, true },
    { "masterGain", "Master Gain", -96, 3, 0, false },
    { "masterGainBypass", "Gain Bypass", 0, 1, 0, true },
    { "headphoneModel", "Headphone Model", 0, 127, 11, false },
    { "hrtfBankSlot", "User", 0, 127, 0, false },
    { "ambience", "Ambience", 0, 100, 40, false },
    { "ambienceBypass", "Ambience Bypass", 0, 1, 0, true },
    { "room", "Studio/Speaker", 0, 127, 0, false },
    { "lrBalance", "LR Balance", -1, 1, 0, false },
    { "lrBalanceBypass", "LR Balance Bypass", 0, 1, 0, true },
};

float plainOf (juce::AudioProcessorParameter& p, float normalised)
{
    return p.getText (normalised, 64).getFloatValue();
}
} // namespace

TEST (HostedPlugin, exposesTwentyOneParametersWithTheirNamesRangesAndDefaultsPlusTheWrappersBypass)
{
    auto plugin = load();
    ASSERT_NE (plugin, nullptr);
    EXPECT_EQ (plugin->getName(), "Tavrel");

    const auto& params = plugin->getParameters();
    ASSERT_EQ (params.size(), 22); // 21 of ours and the wrapper's bypass

    int bypassCount = 0;
    for (auto* p : params)
        if (p->getName (64) == "Bypass")
            ++bypassCount;
    EXPECT_EQ (bypassCount, 1);

    for (const auto& e : expected)
    {
        SCOPED_TRACE (e.id);
        auto* p = tavrel::host::findParameter (*plugin, e.id);
        ASSERT_NE (p, nullptr);
        EXPECT_EQ (p->getName (64), e.name);
        if (e.isBool)
        {
            EXPECT_EQ (p->getText (0.0f, 16), "Off");
            EXPECT_EQ (p->getText (1.0f, 16), "On");
            EXPECT_EQ (p->getDefaultValue(), e.def);
        }
        else
        {
            EXPECT_NEAR (plainOf (*p, 0.0f), e.min, 1e-3);
            EXPECT_NEAR (plainOf (*p, 1.0f), e.max, 1e-3);
            EXPECT_NEAR (plainOf (*p, p->getDefaultValue()), e.def, 1e-3);
        }
    }
    EXPECT_EQ (tavrel::host::findParameter (*plugin, "bounceBypass"), nullptr);
}

TEST (HostedPlugin, everyParameterReadsBackWhatARestoreGivesBackAndWholeNumbersAreStepped)
{
    auto plugin = load();
    ASSERT_NE (plugin, nullptr);
    const juce::StringArray wholeNumbers { "hrtfIntensity", "presetType", "headphoneModel", "hrtfBankSlot", "room" };

    for (const auto& e : expected)
    {
        SCOPED_TRACE (e.id);
        auto* p = tavrel::host::findParameter (*plugin, e.id);
        ASSERT_NE (p, nullptr);
        if (wholeNumbers.contains (e.id))
        {
            EXPECT_TRUE (p->isDiscrete());
            EXPECT_EQ (p->getNumSteps(), (int) (e.max - e.min) + 1);
        }
        else if (e.isBool)
        {
            EXPECT_TRUE (p->isDiscrete());
            EXPECT_EQ (p->getNumSteps(), 2);
        }

        // Values between the steps, as a validator sends them in shuffled order.
        for (const float value : { 0.32f, 0.79f, 0.5f, 0.004f })
        {
            SCOPED_TRACE (value);
            p->setValue (value);
            // The host hands the change to the plug-in with the next block at the latest.
            juce::AudioBuffer<float> silence (2, 512);
            silence.clear();
            tavrel::host::render (*plugin, silence, 512);
            // A value between the steps comes back to the host on the step, from a message-thread timer.
            const auto onStep = [&] {
                const float steps = p->getValue() * (float) (p->getNumSteps() - 1);
                return std::abs (steps - std::round (steps)) < 1.0e-4f;
            };
            if (p->isDiscrete())
            {
                EXPECT_TRUE (testsupport::pumpUntil (onStep)) << "a stepped value reads back on a step, not " << p->getValue();
            }
            const float readBack = p->getValue();
            if (e.isBool)
            {
                EXPECT_EQ (readBack, value >= 0.5f ? 1.0f : 0.0f) << "an on/off value is snapped at 0.5";
            }

            juce::MemoryBlock state;
            plugin->getStateInformation (state);
            p->setValue (value < 0.5f ? 0.9f : 0.1f);
            tavrel::host::dispatchPending();
            plugin->setStateInformation (state.getData(), (int) state.getSize());
            // The host reads the restored values back once the plug-in has told it they changed.
            EXPECT_TRUE (testsupport::pumpUntil ([&] { return std::abs (p->getValue() - readBack) < 1.0e-5f; }))
                << "the restored value is the one read before saving, not " << p->getValue();
        }
        p->setValue (p->getDefaultValue());
        tavrel::host::dispatchPending();
    }
}

TEST (HostedPlugin, acceptsStereoAndRefusesMono)
{
    auto plugin = load();
    ASSERT_NE (plugin, nullptr);
    plugin->releaseResources();

    auto stereo = plugin->getBusesLayout();
    stereo.inputBuses.getReference (0) = juce::AudioChannelSet::stereo();
    stereo.outputBuses.getReference (0) = juce::AudioChannelSet::stereo();
    EXPECT_TRUE (plugin->checkBusesLayoutSupported (stereo));

    auto mono = stereo;
    mono.inputBuses.getReference (0) = juce::AudioChannelSet::mono();
    mono.outputBuses.getReference (0) = juce::AudioChannelSet::mono();
    EXPECT_FALSE (plugin->setBusesLayout (mono));
    EXPECT_EQ (plugin->getTotalNumInputChannels(), 2);
}

TEST (HostedPlugin, stateSavedRestoredIntoANewInstanceAndSavedAgainGivesTheSameBytes)
{
    juce::MemoryBlock first, second;
    {
        auto plugin = load();
        ASSERT_NE (plugin, nullptr);
        ASSERT_TRUE (tavrel::host::setParameter (*plugin, "room", "5"));
        ASSERT_TRUE (tavrel::host::setParameter (*plugin, "ambience", "63"));
        ASSERT_TRUE (tavrel::host::setParameter (*plugin, "masterGain", "-7.5"));
        ASSERT_TRUE (tavrel::host::setParameter (*plugin, "presetType", "2"));
        // The host hands its changes to the plug-in from a timer of its own: the state is taken once the
        // plug-in has them all.
        EXPECT_TRUE (testsupport::pumpUntil ([&] {
            const auto saved = [&] (const char* id) { return tavrel::host::savedParameterValue (*plugin, id); };
            return saved ("room") == 5.0f && std::abs (saved ("ambience") - 63.0f) < 1e-3f
                   && std::abs (saved ("masterGain") + 7.5f) < 1e-3f && saved ("presetType") == 2.0f;
        })) << "the plug-in has the host's changes";
        plugin->getStateInformation (first);
    }
    {
        auto plugin = load();
        ASSERT_NE (plugin, nullptr);
        plugin->setStateInformation (first.getData(), (int) first.getSize());
        // The host reads the restored values back once the plug-in has told it they changed.
        auto* ambience = tavrel::host::findParameter (*plugin, "ambience");
        EXPECT_TRUE (testsupport::pumpUntil ([&] { return std::abs (plainOf (*ambience, ambience->getValue()) - 63.0f) < 1e-3f; }))
            << plainOf (*ambience, ambience->getValue());
        plugin->getStateInformation (second);
    }
    EXPECT_GT (first.getSize(), 0u);
    EXPECT_EQ (first, second);
}

TEST (HostedPlugin, reportedLatencyFollowsPresetTypeAndRoomSimulation)
{
    auto plugin = load();
    ASSERT_NE (plugin, nullptr);

    struct Case { int presetType; bool roomOn; bool limiterOn; int samples; };
    // The limiter's own latency at this rate, asked of the limiter library directly.
    auto* stage1 = limiterCreate();
    auto* stage2 = outputLimiterCreate();
    limiterPrepare (stage1, 48000.0);
    outputLimiterPrepare (stage2, 48000.0);
    limiterSetParameter (stage1, 10, 1); // the engine's oversampling and look-ahead scale
    limiterSetParameter (stage1, 3, 3);
    outputLimiterSetParameter (stage2, 1, 1);
    const int limiterLatency = limiterGetLatency (stage1) + outputLimiterGetLatency (stage2);
    limiterDestroy (stage1);
    outputLimiterDestroy (stage2);
    ASSERT_GT (limiterLatency, 0);

    const Case cases[] = {
        { 0, true, true, 0 },      { 1, true, true, 16384 },  { 2, true, true, 32767 },  { 3, true, true, 65534 },
        { 0, false, true, 0 },     { 1, false, true, 16384 }, { 2, false, true, 32000 }, { 3, false, true, 65536 },
        { 2, true, false, 32767 }, { 3, false, false, 65536 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.presetType) + (c.roomOn ? " room on" : " room off")
                      + (c.limiterOn ? " limiter on" : " limiter off"));
        tavrel::host::setParameter (*plugin, "presetType", juce::String (c.presetType));
        tavrel::host::setParameter (*plugin, "zantomiOn", c.roomOn ? "On" : "Off");
        tavrel::host::setParameter (*plugin, "vekLimiterBypass", c.limiterOn ? "Off" : "On");
        // The changes reach the plug-in from the host's timer, and the latency follows from the plug-in's.
        const int expectedLatency = c.samples + (c.limiterOn ? limiterLatency : 0);
        EXPECT_TRUE (testsupport::pumpUntil ([&] { return tavrel::host::pluginLatency (*plugin) == expectedLatency; }))
            << "reported " << tavrel::host::pluginLatency (*plugin) << ", expected " << expectedLatency;
    }
}

TEST (HostedPlugin, passesAudioUntouchedAtTheReportedLatencyWhileNoUserIsStored)
{
    auto plugin = load (44100.0, 256);
    ASSERT_NE (plugin, nullptr);
    const int latency = tavrel::host::pluginLatency (*plugin);
    ASSERT_GT (latency, 0) << "the limiter's, which a host compensates";
    juce::AudioBuffer<float> audio (2, 4096), original;
    juce::Random rng (7);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < audio.getNumSamples(); ++i)
            audio.setSample (ch, i, rng.nextFloat() * 2.0f - 1.0f);
    original.makeCopyOf (audio);
    tavrel::host::render (*plugin, audio, 256);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < audio.getNumSamples(); ++i)
            ASSERT_EQ (audio.getSample (ch, i), i >= latency ? original.getSample (ch, i - latency) : 0.0f) << ch << " " << i;
}

TEST (HostedPlugin, aSpeakerOfAnotherStudioBringsBackThatStudiosAmbienceAndIntensityAlsoAfterARestore)
{
    // The values the processor holds, as it saves them: the wrapper does not report changes that the
    // processor makes inside a parameter callback back to the host.
    auto value = [] (juce::AudioPluginInstance& p, const char* id) { return tavrel::host::savedParameterValue (p, id); };
    // Whether the plug-in saves these values and this host holds them too.
    auto holds = [&value] (juce::AudioPluginInstance& p, float ambience, float intensity) {
        return std::abs (value (p, "ambience") - ambience) < 1.0e-3f && std::abs (value (p, "hrtfIntensity") - intensity) < 1.0e-3f
               && std::abs (tavrel::host::findParameter (p, "ambience")->getValue() - ambience / 100.0f) < 1.0e-5f
               && std::abs (tavrel::host::findParameter (p, "hrtfIntensity")->getValue() - (intensity - 1.0f) / 7.0f) < 1.0e-5f;
    };
    // The reports of ambience and intensity this host hears from the plug-in.
    struct Reports : juce::AudioProcessorParameter::Listener
    {
        std::atomic<int> heard { 0 };
        void parameterValueChanged (int, float) override { ++heard; }
        void parameterGestureChanged (int, bool) override {}
    };
    // A host hands parameter changes to the processor with the next block it processes, or at once from
    // its own thread before that thread has rendered. The plug-in recalls a studio's values with the change
    // and reports both, also when they equal the values before: from inside this host's call when it came
    // there, else from its own message thread, beside this one. A studio change waits until both reports
    // have reached this host, and each step until this host and the plug-in's state hold the values the
    // step brings, so that a report late under load does not arrive as a change made together with the
    // next step's.
    auto set = [&holds, &value] (juce::AudioPluginInstance& p, const char* id, const char* v, float ambience, float intensity) {
        Reports reports;
        const bool recalls = juce::String (id) == "room";
        for (const auto* other : { "ambience", "hrtfIntensity" })
            tavrel::host::findParameter (p, other)->addListener (&reports);
        tavrel::host::setParameter (p, id, v);
        juce::AudioBuffer<float> silence (2, 512);
        silence.clear();
        tavrel::host::render (p, silence, 512);
        EXPECT_TRUE (testsupport::pumpUntil ([&] { return (! recalls || reports.heard.load() >= 2) && holds (p, ambience, intensity); }))
            << id << " " << v << ": saved " << value (p, "ambience") << " % and " << value (p, "hrtfIntensity")
            << ", the host holds " << tavrel::host::findParameter (p, "ambience")->getText (tavrel::host::findParameter (p, "ambience")->getValue(), 16)
            << " and " << tavrel::host::findParameter (p, "hrtfIntensity")->getText (tavrel::host::findParameter (p, "hrtfIntensity")->getValue(), 16)
            << (recalls ? ", reports heard: " + std::to_string (reports.heard.load()) : std::string());
        for (const auto* other : { "ambience", "hrtfIntensity" })
            tavrel::host::findParameter (p, other)->removeListener (&reports);
        tavrel::host::render (p, silence, 512);
    };

    juce::MemoryBlock saved;
    {
        auto plugin = load();
        ASSERT_NE (plugin, nullptr);
        set (*plugin, "room", "4", 40, 6); // the Live Room
        set (*plugin, "ambience", "70", 70, 6);
        set (*plugin, "hrtfIntensity", "3", 70, 3);
        set (*plugin, "room", "12", 40, 6); // Echo Bar Studio B: its first visit
        set (*plugin, "ambience", "15", 15, 6);
        set (*plugin, "room", "9", 70, 3); // back to the Live Room, another angle
        plugin->getStateInformation (saved);
    }
    auto plugin = load();
    ASSERT_NE (plugin, nullptr);
    plugin->setStateInformation (saved.getData(), (int) saved.getSize());
    set (*plugin, "room", "13", 15, 6);
    set (*plugin, "room", "5", 70, 3);
}

// A host that changes the studio from a thread of its own (not the one it renders on) and then sets the
// ambience and intensity. Such a call may be any kind of call (a host may make it on its audio thread), so
// the plug-in calls nothing from inside it: the studio's recalled values hold at once, and the plug-in
// tells the host from its own message thread. This host keeps what a plug-in tells it off the host's
// message thread and passes it on at its next flush (its timer's, or the one before it saves a state):
// once it has done so, the host's later values stay.
TEST (HostedPlugin, aStudioChangedFromTheHostsOwnThreadRecallsAtOnceIsToldByThePluginsMessageThreadAndTheHostsLaterValuesStay)
{
    auto plugin = load();
    ASSERT_NE (plugin, nullptr);
    juce::AudioBuffer<float> silence (2, 512);
    silence.clear();
    tavrel::host::render (*plugin, silence, 512); // on the host's audio thread

    struct Reports : juce::AudioProcessorParameter::Listener
    {
        std::atomic<int> heard { 0 };
        void parameterValueChanged (int, float) override { ++heard; }
        void parameterGestureChanged (int, bool) override {}
    };
    struct Case { const char* room; float recalledAmbience, recalledIntensity, ambience, intensity; };
    for (const auto& c : { Case { "4", 40.0f, 6.0f, 55.0f, 3.0f }, Case { "12", 40.0f, 6.0f, 15.0f, 8.0f },
                           Case { "9", 55.0f, 3.0f, 70.0f, 2.0f } })
    {
        SCOPED_TRACE (c.room);
        Reports reports;
        for (const auto* id : { "ambience", "hrtfIntensity" })
            tavrel::host::findParameter (*plugin, id)->addListener (&reports);
        tavrel::host::setParameter (*plugin, "room", c.room);
        EXPECT_NEAR (tavrel::host::savedParameterValue (*plugin, "ambience"), c.recalledAmbience, 1.0e-3f) << "recalled at once";
        EXPECT_NEAR (tavrel::host::savedParameterValue (*plugin, "hrtfIntensity"), c.recalledIntensity, 1.0e-3f);
        EXPECT_TRUE (testsupport::sleepUntil ([&] { return reports.heard.load() >= 2; })) << "both recalled values reach the host";
        for (const auto* id : { "ambience", "hrtfIntensity" })
            tavrel::host::findParameter (*plugin, id)->removeListener (&reports);
        EXPECT_NEAR (tavrel::host::findParameter (*plugin, "ambience")->getValue(), c.recalledAmbience / 100.0f, 1.0e-5f);
        tavrel::host::pluginState (*plugin); // the host saves: it passes on what it keeps

        tavrel::host::setParameter (*plugin, "ambience", juce::String (c.ambience, 0));
        tavrel::host::setParameter (*plugin, "hrtfIntensity", juce::String (c.intensity, 0));
        for (const bool afterABlock : { false, true })
        {
            SCOPED_TRACE (afterABlock ? "after a block" : "before a block");
            if (afterABlock)
            {
                silence.clear();
                tavrel::host::render (*plugin, silence, 512);
            }
            EXPECT_NEAR (tavrel::host::savedParameterValue (*plugin, "ambience"), c.ambience, 1.0e-3f);
            EXPECT_NEAR (tavrel::host::savedParameterValue (*plugin, "hrtfIntensity"), c.intensity, 1.0e-3f);
            EXPECT_NEAR (tavrel::host::findParameter (*plugin, "ambience")->getValue(), c.ambience / 100.0f, 1.0e-5f);
        }
    }
}

// A host that sets a stepped value between its steps from a thread of its own hears the step it took from
// the plug-in's message thread; once this host has passed on what it keeps (see above), its next value
// stays.
TEST (HostedPlugin, aValueBetweenStepsSetFromTheHostsOwnThreadIsToldOnItsStepAndTheHostsNextValueStays)
{
    auto plugin = load();
    ASSERT_NE (plugin, nullptr);
    juce::AudioBuffer<float> silence (2, 512);
    silence.clear();
    tavrel::host::render (*plugin, silence, 512); // on the host's audio thread

    // Normalised: the value between steps, the step it takes, and the host's next value.
    struct Case { const char* id; float between, step, next; };
    for (const auto& c : { Case { "hrtfIntensity", 1.4f / 7.0f, 1.0f / 7.0f, 4.0f / 7.0f },
                           Case { "vekLimiterBypass", 0.7f, 1.0f, 0.0f },
                           Case { "presetType", 1.4f / 3.0f, 1.0f / 3.0f, 1.0f } })
    {
        SCOPED_TRACE (c.id);
        auto* p = tavrel::host::findParameter (*plugin, c.id);
        ASSERT_NE (p, nullptr);
        p->setValue (c.between);
        EXPECT_TRUE (testsupport::sleepUntil ([&] { return std::abs (p->getValue() - c.step) < 1.0e-5f; }))
            << "the host hears the step the value took";
        tavrel::host::pluginState (*plugin); // the host saves: it passes on what it keeps
        p->setValue (c.next);

        const auto& e = *std::find_if (std::begin (expected), std::end (expected),
                                       [&c] (const ExpectedParameter& x) { return juce::String (x.id) == c.id; });
        const auto plain = e.min + c.next * (e.max - e.min);
        for (const bool afterABlock : { false, true })
        {
            SCOPED_TRACE (afterABlock ? "after a block" : "before a block");
            if (afterABlock)
            {
                silence.clear();
                tavrel::host::render (*plugin, silence, 512);
            }
            EXPECT_NEAR (tavrel::host::savedParameterValue (*plugin, c.id), plain, 1.0e-3f);
            EXPECT_NEAR (p->getValue(), c.next, 1.0e-5f);
        }
    }
}

namespace
{
/** Pumps the message loop and renders silence until the condition holds; false when the deadline, a
    failure only, passes first. */
bool pumpUntil (juce::AudioPluginInstance& plugin, const std::function<bool()>& condition)
{
    const auto deadline = juce::Time::getMillisecondCounter() + 60000;
    juce::AudioBuffer<float> silence (2, 512);
    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() > deadline)
            return false;
        silence.clear();
        tavrel::host::render (plugin, silence, 512);
        tavrel::host::dispatchPending (5);
    }
    return true;
}

/** A value that the host hands the plug-in with its next block and not at once: set on a thread of the
    host's other than its message thread (as automation is), which the framework's host keeps for its
    next block. The plug-in's echo of such a value goes out from its own message thread. */
void setForTheNextBlock (juce::AudioProcessorParameter& p, float value)
{
    std::thread ([&p, value] { p.setValue (value); }).join();
}

/** What the host hears from the plug-in on the plug-in's own thread (its echoes, recalls and release
    writes), with the first report of one parameter held inside the host's handling of it until the host
    has begun a restore. */
struct HostEar : juce::AudioProcessorParameter::Listener
{
    const juce::Thread::ThreadID hostThread = juce::Thread::getCurrentThreadId();
    int heldIndex = -1, markerIndex = -1;
    juce::WaitableEvent held;
    std::atomic<bool> holding { false }, restoring { false }, restored { false }, markerHeard { false };
    std::map<int, float> restoredValues; // host parameter index -> value
    juce::CriticalSection lock;
    juce::StringArray staleAfterRestore;

    void parameterValueChanged (int index, float value) override
    {
        if (juce::Thread::getCurrentThreadId() == hostThread)
            return;
        if (index == heldIndex && ! holding.exchange (true))
        {
            held.signal();
            testsupport::sleepUntil ([this] { return restoring.load(); });
            return;
        }
        if (! restored)
            return;
        if (auto it = restoredValues.find (index); it != restoredValues.end() && std::abs (it->second - value) > 1.0e-5f)
        {
            const juce::ScopedLock sl (lock);
            staleAfterRestore.add (juce::String (index) + ": " + juce::String (value));
        }
        if (index == markerIndex)
            markerHeard = true;
    }
    void parameterGestureChanged (int, bool) override {}
};
} // namespace

TEST (HostedPlugin, aRestoredStateStaysRestoredThoughWritesOfEarlierValuesWereQueuedOrOnTheirWayToTheHost)
{
    auto plugin = load();
    ASSERT_NE (plugin, nullptr);

    // Every stepped and on/off parameter, with two values between steps that snap to different steps,
    // and the limiter's release, which overload protection writes from the message thread.
    struct Watched
    {
        const ExpectedParameter* e;
        juce::AudioProcessorParameter* p;
        float first, other;
    };
    std::vector<Watched> watched;
    for (const auto& e : expected)
    {
        auto* p = tavrel::host::findParameter (*plugin, e.id);
        ASSERT_NE (p, nullptr) << e.id;
        if (p->isDiscrete())
        {
            const float last = (float) (p->getNumSteps() - 1);
            const bool twoSteps = p->getNumSteps() == 2;
            watched.push_back ({ &e, p, twoSteps ? 0.3f : 1.3f / last, twoSteps ? 0.7f : (last - 0.3f) / last });
        }
        else if (juce::String (e.id) == "vekLimiterRelease")
        {
            watched.push_back ({ &e, p, 0.08f, 0.3f }); // 80 ms, 300 ms
        }
    }
    ASSERT_EQ (watched.size(), 14u);
    const auto find = [&] (const char* id) -> Watched& {
        return *std::find_if (watched.begin(), watched.end(), [id] (const Watched& w) { return juce::String (w.e->id) == id; });
    };

    // The values as the plug-in holds them (its saved state; taking it hands the host's queued changes
    // to the plug-in first) and whether the host holds the same.
    const auto pluginValues = [&] {
        std::map<juce::String, float> values;
        if (auto state = tavrel::host::pluginState (*plugin))
            for (auto* child : state->getChildIterator())
                values[child->getStringAttribute ("id")] = (float) child->getDoubleAttribute ("value");
        std::vector<float> normalised;
        for (const auto& w : watched)
            normalised.push_back (values.count (w.e->id) != 0 ? (values[w.e->id] - w.e->min) / (w.e->max - w.e->min) : -1.0f);
        return normalised;
    };
    const auto settled = [&] {
        const auto held = pluginValues();
        for (size_t i = 0; i < watched.size(); ++i)
        {
            const auto& w = watched[i];
            const float steps = w.p->getValue() * (float) (w.p->getNumSteps() - 1);
            if ((w.p->isDiscrete() && std::abs (steps - std::round (steps)) > 1.0e-4f)
                || std::abs (held[i] - w.p->getValue()) > 1.0e-5f)
                return false;
        }
        return true;
    };

    // Overload protection off, release 80 ms, every stepped value between two steps: the state to restore.
    for (const auto& w : watched)
        w.p->setValue (w.first);
    ASSERT_TRUE (pumpUntil (*plugin, settled)) << "the host hears every snapped value";
    const auto restoredValues = pluginValues();
    juce::MemoryBlock saved;
    plugin->getStateInformation (saved);

    // Then the other values, protection on and a release of 300 ms, heard by the host too.
    for (const auto& w : watched)
        w.p->setValue (w.other);
    ASSERT_TRUE (pumpUntil (*plugin, settled)) << "the host hears every snapped value";

    HostEar ear;
    auto& heldOne = find ("minimumPhase");
    ear.heldIndex = heldOne.p->getParameterIndex();
    ear.markerIndex = watched.back().p->getParameterIndex();
    for (size_t i = 0; i < watched.size(); ++i)
    {
        ear.restoredValues[watched[i].p->getParameterIndex()] = restoredValues[i];
        watched[i].p->addListener (&ear);
    }
    struct Unlisten
    {
        std::vector<Watched>& w;
        HostEar& ear;
        ~Unlisten()
        {
            ear.restoring = true;
            for (auto& x : w)
                x.p->removeListener (&ear);
        }
    } unlisten { watched, ear };

    // Overload protection switched off, which leaves the user's release of 300 ms for the message thread
    // to write, and every other stepped value set between steps: their echoes and that report are in the
    // host's hands before it restores (the framework's host queues what a plug-in tells it from a thread
    // other than the host's own, flushes that queue when a restore begins, and passes a value told
    // between that flush and the restore on after it, whoever told it: the host's own order, which no
    // plug-in can change).
    for (const auto& w : watched)
        if (w.p->isDiscrete() && w.p != heldOne.p)
            w.p->setValue (juce::String (w.e->id) == "vekLimiterOverloadProtection" ? 0.2f : w.other * 0.99f + 0.005f);
    ASSERT_TRUE (pumpUntil (*plugin, settled)) << "the host hears every snapped value";
    // Then an echo on its way to the host (a value the restore keeps, so that the restore does not wait
    // on the parameter itself), held in the host's handling until the host begins its restore. The value
    // comes with a block: one set in a call of the host's own is told back inside that call.
    setForTheNextBlock (*heldOne.p, heldOne.first * 0.5f);
    {
        juce::AudioBuffer<float> silence (2, 512);
        silence.clear();
        tavrel::host::render (*plugin, silence, 512);
    }
    ASSERT_TRUE (ear.held.wait (60000)) << "the plug-in reports the snapped value to the host";
    ear.restoring = true;
    plugin->setStateInformation (saved.getData(), (int) saved.getSize());
    ear.restored = true;

    // A later change at the last watched stepped parameter, to a value between the steps that snaps to
    // the one restored: its echo comes after every write that was on its way or queued before.
    const auto& marker = watched.back();
    ASSERT_TRUE (marker.p->isDiscrete());
    const float markerSteps = (float) (marker.p->getNumSteps() - 1);
    setForTheNextBlock (*marker.p, restoredValues.back() > 0.5f ? 1.0f - 0.2f / markerSteps : 0.2f / markerSteps);
    ASSERT_TRUE (pumpUntil (*plugin, [&] { return ear.markerHeard.load(); })) << "the later change is echoed";

    const auto held = pluginValues();
    for (size_t i = 0; i < watched.size(); ++i)
    {
        SCOPED_TRACE (watched[i].e->id);
        EXPECT_NEAR (held[i], restoredValues[i], 1.0e-5f) << "the plug-in keeps the restored value";
        EXPECT_NEAR (watched[i].p->getValue(), restoredValues[i], 1.0e-5f) << "the host keeps the restored value";
    }
    const juce::ScopedLock sl (ear.lock);
    EXPECT_TRUE (ear.staleAfterRestore.isEmpty()) << "reported after the restore: " << ear.staleAfterRestore.joinIntoString (", ");
}
