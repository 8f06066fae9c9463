// The processor in-process: parameters, presets, saved state, the block road and the AAX-only paths
// (with the wrapper type marked as the AAX wrapper marks it).
#include "BitIdentical.h"
#include "BusyProcess.h"
#include "ChildProcesses.h"
#include "CountingHelper.h"
#include "HelperPrograms.h"
#include "SofaFixture.h"
#include "StallingSofa.h"
#include "Waiting.h"

#include "tavrel/platform/DataFolder.h"
#include "tavrel/plugin/EditorSize.h"
#include "tavrel/plugin/QuivaraAudioProcessor.h"
#include "tavrel/store/DeviceId.h"
#include "tavrel/store/StoreFiles.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

namespace
{
struct TempDataRoot
{
    juce::TemporaryFile dir;
    TempDataRoot()
    {
        dir.getFile().createDirectory();
        tavrel::platform::setCommonAppDataFolderOverride (dir.getFile());
    }
    ~TempDataRoot()
    {
        tavrel::platform::setCommonAppDataFolderOverride ({});
        dir.getFile().deleteRecursively();
    }
};

std::unique_ptr<QuivaraAudioProcessor> makeProcessor (bool aax)
{
    juce::AudioProcessor::setTypeOfNextNewPlugin (aax ? juce::AudioProcessor::wrapperType_AAX
                                                      : juce::AudioProcessor::wrapperType_Undefined);
    auto p = std::make_unique<QuivaraAudioProcessor> (2);
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    return p;
}

void setPlain (QuivaraAudioProcessor& p, const char* id, float value)
{
    auto* param = p.getParameterState().getParameter (id);
    ASSERT_NE (param, nullptr) << id;
    param->setValueNotifyingHost (param->convertTo0to1 (value));
}

/** The value as the parameter's listeners (the state, the host's wrapper) last heard of it. */
float plain (QuivaraAudioProcessor& p, const char* id)
{
    return p.getParameterState().getRawParameterValue (id)->load();
}

/** The value the parameter holds, which the blocks render with, whether or not anyone was told yet. */
float held (QuivaraAudioProcessor& p, const char* id)
{
    auto* param = p.getParameterState().getParameter (id);
    return param->convertFrom0to1 (param->getValue());
}

/** Lets the message thread run until the parameters' listeners (the state, the host's wrapper) have heard
    of the values the processor set itself without a notification: a studio's recalled ambience and
    intensity, overload protection's release. The processor tells them from the message thread, after the
    call that made the change; true once they have. */
bool reported (QuivaraAudioProcessor& p)
{
    return testsupport::pumpUntil ([&p] {
        for (const char* id : { "ambience", "hrtfIntensity", "vekLimiterRelease" })
            if (std::abs (plain (p, id) - held (p, id)) > 1e-4f)
                return false;
        return true;
    });
}

juce::AudioBuffer<float> noise (int channels, int samples, int seed = 1)
{
    juce::AudioBuffer<float> b (channels, samples);
    juce::Random rng (seed);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < samples; ++i)
            b.setSample (ch, i, rng.nextFloat() - 0.5f);
    return b;
}


/** True when b is a delayed by `latency` samples, bit for bit, with silence before a's first sample: how
    audio that passes untouched comes out, so that a host's latency compensation lines it up. */
bool identicalDelayed (const juce::AudioBuffer<float>& b, const juce::AudioBuffer<float>& a, int latency)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return false;
    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        for (int i = 0; i < a.getNumSamples(); ++i)
            if (b.getSample (ch, i) != (i >= latency ? a.getSample (ch, i - latency) : 0.0f))
                return false;
    return true;
}

/** Lets the processor run its block road, as with a stored user whose HRTF loaded. The HRTF load a reset
    asked for reports its outcome from the engine's loader thread: that comes first, so it cannot undo this. */
void engage (QuivaraAudioProcessor& p)
{
    for (int waited = 0; p.getDSP().hasPendingHrtfLoad() && waited < 10000; waited += 5)
        juce::Thread::sleep (5);
    ASSERT_FALSE (p.getDSP().hasPendingHrtfLoad());
    p.hrtfLoadFailed = false;
    p.settingsFileMissing = false;
}

/** Engaged and straight through the engine: no speakers, no correction, and the limiter bypassed, which
    takes effect after one block and a one-block crossfade (run here on silence when settle is set). */
void straightThrough (QuivaraAudioProcessor& p, int blockSize, bool settle = true)
{
    engage (p);
    setPlain (p, "zantomiOn", 0);
    setPlain (p, "presetBypass", 1);
    setPlain (p, "vekLimiterBypass", 1);
    juce::MidiBuffer midi;
    for (int b = 0; settle && b < 2; ++b)
    {
        juce::AudioBuffer<float> silence (2, blockSize);
        silence.clear();
        p.processBlock (silence, midi);
    }
}
} // namespace

TEST (MasterGain, convertsBetweenDecibelsAndTheControlsTravel)
{
    struct Case { float dB; float normalised; };
    const Case cases[] = {
        { 0.0f, 10.5f / 13.5f }, { -6.0f, 1.0f / 3.0f }, { -12.0f, 15.0f / 81.0f }, { -96.0f, 0.0f },
        { 3.0f, 1.0f },          { -9.0f, 2.0f / 9.0f }, { -18.0f, 1.0f / 9.0f },
    };
    for (const auto& c : cases)
    {
        EXPECT_NEAR (masterGainToNormalised (c.dB), c.normalised, 1e-6) << c.dB;
        EXPECT_NEAR (masterGainFromNormalised (c.normalised), c.dB, 1e-4) << c.dB;
    }
    EXPECT_NEAR (masterGainFromNormalised (0.5f), -3.75f, 1e-5);
    EXPECT_NEAR (masterGainFromNormalised (0.05f), -60.9f, 1e-4);
    EXPECT_EQ (masterGainToNormalised (10.0f), 1.0f);
    EXPECT_EQ (masterGainToNormalised (-200.0f), 0.0f);
    EXPECT_EQ (masterGainFromNormalised (2.0f), 3.0f);
    EXPECT_EQ (masterGainFromNormalised (-1.0f), -96.0f);
}

TEST (Parameters, roomValuesMapToTheStudioOfTheirFirstSpeaker)
{
    TempDataRoot root;
    KestraneStudios studios (nullptr);
    const auto list = studios.getItems();
    const int expectedStudio[16] = { 0, 0, 1, 1, 2, 2, 2, 2, 2, 2, 3, 3, 4, 4, 5, 5 };
    for (int room = 0; room < 16; ++room)
        EXPECT_EQ (roomIndexFor (room, list), expectedStudio[room]) << room;
    EXPECT_EQ (roomIndexFor (127, list), 5);
    EXPECT_EQ (roomIndexFor (3, {}), 0);
}

TEST (Parameters, theAaxWrapperAddsBounceBypassAndOtherWrappersDoNot)
{
    TempDataRoot root;
    auto vst3 = makeProcessor (false);
    auto aax = makeProcessor (true);
    EXPECT_EQ (vst3->getParameters().size(), 21);
    EXPECT_EQ (aax->getParameters().size(), 22);
    EXPECT_EQ (vst3->getParameterState().getParameter ("bounceBypass"), nullptr);
    ASSERT_NE (aax->getParameterState().getParameter ("bounceBypass"), nullptr);
    EXPECT_EQ (aax->getParameterState().getParameter ("bounceBypass")->getDefaultValue(), 1.0f);
}

TEST (Parameters, hrtfIntensityResetsToTheCataloguesDefault)
{
    TempDataRoot root;
    {
        // No catalogue has been read: the default intensity is 6.
        auto p = makeProcessor (false);
        EXPECT_FLOAT_EQ (p->getParameterState().getParameter ("hrtfIntensity")->getDefaultValue(), 5.0f / 7.0f);
    }

    // A stored catalogue whose default intensity is 4, beside the store.
    juce::MemoryBlock catalogue;
    catalogue.append ("g.ver,,7,1\ng.clarity_default,,4,1\n", 34);
    makeDeviceCipher().encrypt (catalogue);
    ASSERT_TRUE (tavrel::store::writeFileAtomically (tavrel::platform::dataFolder().getChildFile ("Headphones"),
                                                     catalogue.getData(), catalogue.getSize()));

    auto p = makeProcessor (false);
    auto* intensity = p->getParameterState().getParameter ("hrtfIntensity");
    EXPECT_FLOAT_EQ (intensity->getDefaultValue(), 3.0f / 7.0f);
    setPlain (*p, "hrtfIntensity", 8);
    intensity->setValueNotifyingHost (intensity->getDefaultValue()); // a host's reset to the default
    EXPECT_EQ (plain (*p, "hrtfIntensity"), 4.0f);
}

TEST (Studios, choosingASpeakerOfAnotherStudioBringsBackThatStudiosAmbienceAndIntensity)
{
    TempDataRoot root;
    auto p = makeProcessor (false);
    setPlain (*p, "room", 4); // studio 2
    setPlain (*p, "ambience", 70.0f);
    setPlain (*p, "hrtfIntensity", 3);

    setPlain (*p, "room", 0); // studio 0 still has its first values
    EXPECT_FLOAT_EQ (held (*p, "ambience"), 40.0f) << "at once, for the blocks";
    ASSERT_TRUE (reported (*p));
    EXPECT_FLOAT_EQ (plain (*p, "ambience"), 40.0f);
    EXPECT_EQ (plain (*p, "hrtfIntensity"), 6.0f);

    setPlain (*p, "room", 9); // another speaker of studio 2
    ASSERT_TRUE (reported (*p));
    EXPECT_NEAR (plain (*p, "ambience"), 70.0f, 1e-4);
    EXPECT_EQ (plain (*p, "hrtfIntensity"), 3.0f);
}

TEST (Studios, aRecallNeverOverwritesAnAmbienceOrIntensitySetWithTheStudioChangeOrLater)
{
    // Studio 2 (room 4) remembers 25 % and 3; studio 0 (room 0), where each case starts, 40 % and 6. On a
    // thread of its own, as a host's audio thread, a case hands changes over in audio calls of the host's,
    // each before its block (a batch, in the order the host chooses), or sets them outside any audio call,
    // one at a time. A recall takes effect at once; the listeners and the host hear of it from the message
    // thread.
    using Change = std::pair<const char*, float>;
    struct Case
    {
        const char* what;
        std::vector<std::vector<Change>> calls; // each call's changes, handed over before its block
        bool outsideCalls;                      // the changes come one at a time, outside any audio call
        float ambience, intensity;              // afterwards, in studio 2, which remembers them
        float studio0Ambience, studio0Intensity; // what studio 0 remembers afterwards
    };
    const Case cases[] = {
        { "the studio, then at once its values", { { { "room", 4 }, { "ambience", 70 }, { "hrtfIntensity", 4 } } }, false, 70, 4, 40, 6 },
        { "the values, then at once the studio (one batch in the order a wrapper hands it over)",
          { { { "hrtfIntensity", 4 }, { "ambience", 70 }, { "room", 4 } } }, false, 70, 4, 40, 6 },
        { "the studio, then its values a block later, before the message thread ran",
          { { { "room", 4 } }, { { "ambience", 70 }, { "hrtfIntensity", 4 } } }, false, 70, 4, 40, 6 },
        { "values a block before the studio change belong to the studio left",
          { { { "ambience", 70 }, { "hrtfIntensity", 4 } }, { { "room", 4 } } }, false, 25, 3, 70, 4 },
        { "the studio alone brings back what it remembers", { { { "room", 4 } } }, false, 25, 3, 40, 6 },
        { "outside an audio call, values and then the studio come one at a time: they belong to the studio left",
          { { { "ambience", 70 }, { "hrtfIntensity", 4 }, { "room", 4 } } }, true, 25, 3, 70, 4 },
        { "outside an audio call, the studio and then its values", { { { "room", 4 }, { "ambience", 70 }, { "hrtfIntensity", 4 } } },
          true, 70, 4, 40, 6 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        TempDataRoot root;
        auto p = makeProcessor (false);
        p->prepareToPlay (48000.0, 512);
        setPlain (*p, "room", 4);
        setPlain (*p, "ambience", 25.0f);
        setPlain (*p, "hrtfIntensity", 3);
        setPlain (*p, "room", 0);
        ASSERT_TRUE (reported (*p));
        ASSERT_FLOAT_EQ (plain (*p, "ambience"), 40.0f);

        std::thread audio ([&] {
            juce::MidiBuffer midi;
            auto block = [&] {
                auto b = noise (2, 512);
                p->processBlock (b, midi);
            };
            block();
            for (const auto& changes : c.calls)
            {
                if (c.outsideCalls)
                {
                    for (const auto& [id, value] : changes)
                        setPlain (*p, id, value);
                    block();
                    continue;
                }
                const QuivaraAudioProcessor::AudioCall call (*p);
                for (const auto& [id, value] : changes)
                    setPlain (*p, id, value);
                block();
            }
            block();
        });
        audio.join();
        EXPECT_NEAR (held (*p, "ambience"), c.ambience, 1e-4) << "in place for the blocks after the change";
        EXPECT_EQ (held (*p, "hrtfIntensity"), c.intensity);
        EXPECT_TRUE (testsupport::pumpUntil ([&] {
            return std::abs (plain (*p, "ambience") - c.ambience) < 1e-4f && plain (*p, "hrtfIntensity") == c.intensity;
        })) << "reported " << plain (*p, "ambience") << " % and " << plain (*p, "hrtfIntensity");
        EXPECT_NEAR (p->getAmbienceMemoryValue (2), c.ambience, 1e-4);
        EXPECT_EQ (p->getIntensityMemory (2), (int) c.intensity);
        EXPECT_NEAR (p->getAmbienceMemoryValue (0), c.studio0Ambience, 1e-4);
        EXPECT_EQ (p->getIntensityMemory (0), (int) c.studio0Intensity);

        // What a host saves is what it set last, and a restore gives it back.
        juce::MemoryBlock saved;
        p->getStateInformation (saved);
        auto restored = makeProcessor (false);
        restored->setStateInformation (saved.getData(), (int) saved.getSize());
        EXPECT_NEAR (plain (*restored, "ambience"), c.ambience, 1e-4);
        EXPECT_EQ (plain (*restored, "hrtfIntensity"), c.intensity);
    }
}

TEST (State, aRestoreOrASaveBeforeAValueSetWithoutANotificationIsReportedTakesTheValueThePlugInHolds)
{
    // A host's audio thread brings a studio's values and overload protection raises the release there at
    // once, without a notification; the message thread reports them later (it does not run here until the
    // end). A restore in between sets every value the state carries, also one equal to what the parameter
    // state last heard, and a state saved in between holds what the parameters hold.
    TempDataRoot root;
    auto p = makeProcessor (false);
    p->prepareToPlay (48000.0, 512);
    engage (*p);
    setPlain (*p, "zantomiOn", 0);
    setPlain (*p, "presetBypass", 1);
    setPlain (*p, "vekLimiterRelease", 30.0f);
    setPlain (*p, "room", 4); // studio 2 remembers 70 % and 3
    setPlain (*p, "ambience", 70.0f);
    setPlain (*p, "hrtfIntensity", 3);
    setPlain (*p, "room", 0); // studio 0: 40 % and 6
    ASSERT_TRUE (reported (*p));
    juce::MemoryBlock inStudio0;
    p->getStateInformation (inStudio0);

    // On a thread of its own, as a host's: the studio change, then loud blocks.
    std::thread audio ([&] {
        setPlain (*p, "room", 4);
        juce::MidiBuffer midi;
        for (int b = 0; b < 100; ++b)
        {
            juce::AudioBuffer<float> loud (2, 512);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 512; ++i)
                    loud.setSample (ch, i, (float) std::sin (0.26 * (b * 512 + i)));
            p->processBlock (loud, midi);
        }
    });
    audio.join();
    ASSERT_NEAR (held (*p, "ambience"), 70.0f, 1e-4);
    ASSERT_EQ (held (*p, "hrtfIntensity"), 3.0f);
    ASSERT_GE (held (*p, "vekLimiterRelease"), 200.0f);
    ASSERT_NEAR (plain (*p, "ambience"), 40.0f, 1e-4) << "not yet reported";

    const auto savedValue = [] (const juce::MemoryBlock& state, const char* id) {
        const auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
        for (auto* child : xml->getChildIterator())
            if (child->getStringAttribute ("id") == id)
                return (float) child->getDoubleAttribute ("value");
        return std::nanf ("");
    };
    juce::MemoryBlock inStudio2;
    p->getStateInformation (inStudio2);
    EXPECT_EQ (savedValue (inStudio2, "room"), 4.0f);
    EXPECT_NEAR (savedValue (inStudio2, "ambience"), 70.0f, 1e-4) << "the value the blocks render with";
    EXPECT_EQ (savedValue (inStudio2, "hrtfIntensity"), 3.0f);
    EXPECT_NEAR (savedValue (inStudio2, "vekLimiterRelease"), 30.0f, 1e-4) << "the user's release, not protection's";

    p->setStateInformation (inStudio0.getData(), (int) inStudio0.getSize());
    EXPECT_NEAR (held (*p, "ambience"), 40.0f, 1e-4);
    EXPECT_EQ (held (*p, "hrtfIntensity"), 6.0f);
    EXPECT_NEAR (held (*p, "vekLimiterRelease"), 30.0f, 1e-3);
    EXPECT_FLOAT_EQ (p->getStoredRelease(), 30.0f);

    // The reports left from before the restore change nothing once the message thread runs: it has run
    // them once it answers a value set between two steps with the step taken (it answers after them).
    struct Answers : juce::AudioProcessorParameter::Listener
    {
        std::atomic<int> heard { 0 };
        void parameterValueChanged (int, float) override { ++heard; }
        void parameterGestureChanged (int, bool) override {}
    } answers;
    auto* marker = p->getParameterState().getParameter ("lrBalanceBypass");
    marker->addListener (&answers);
    marker->setValueNotifyingHost (0.3f);
    EXPECT_TRUE (testsupport::pumpUntil ([&] { return answers.heard.load() >= 2; }));
    marker->removeListener (&answers);
    EXPECT_NEAR (held (*p, "ambience"), 40.0f, 1e-4);
    EXPECT_NEAR (plain (*p, "ambience"), 40.0f, 1e-4);
    EXPECT_EQ (plain (*p, "hrtfIntensity"), 6.0f);
    EXPECT_NEAR (plain (*p, "vekLimiterRelease"), 30.0f, 1e-3);
    EXPECT_FLOAT_EQ (p->getStoredRelease(), 30.0f);
    EXPECT_NEAR (p->getAmbienceMemoryValue (2), 70.0f, 1e-4);
    EXPECT_EQ (p->getIntensityMemory (2), 3);
}

TEST (State, AValueBetweenStepsThatTheHostDeliversWhileARestoreRunsIsToldBackOnItsStepAfterIt)
{
    // The host's automation reaches the processor on its audio thread while the host restores a state on
    // its own thread. Here it comes while the restore tells the host, at its end, the values that changed
    // since the last one (the master gain, changed below): every value is set by then, and the restore is
    // not over.
    TempDataRoot root;
    auto p = makeProcessor (false);
    juce::MemoryBlock saved;
    p->getStateInformation (saved);
    setPlain (*p, "masterGain", -6.0f);

    auto* intensity = p->getParameterState().getParameter ("hrtfIntensity");
    auto* gain = p->getParameterState().getParameter ("masterGain");
    struct Heard : juce::AudioProcessorParameter::Listener
    {
        std::function<void()> onChange;
        std::atomic<float> last { -1.0f };
        void parameterValueChanged (int, float v) override
        {
            last = v;
            if (onChange)
                onChange();
        }
        void parameterGestureChanged (int, bool) override {}
    } gainHeard, intensityHeard;
    std::atomic<int> gainCalls { 0 };
    gainHeard.onChange = [&] {
        // The restore sets the gain first, and tells it second.
        if (++gainCalls != 2)
            return;
        std::thread audio ([&] { intensity->setValueNotifyingHost (2.0f / 7.0f + 0.03f); }); // between 3 and 4
        audio.join();
    };
    gain->addListener (&gainHeard);
    intensity->addListener (&intensityHeard);
    p->setStateInformation (saved.getData(), (int) saved.getSize());
    gain->removeListener (&gainHeard);
    ASSERT_GE (gainCalls.load(), 2) << "the restore tells the value it changed";

    EXPECT_EQ (held (*p, "hrtfIntensity"), 3.0f);
    EXPECT_TRUE (testsupport::pumpUntil ([&] { return intensityHeard.last.load() == intensity->getValue(); }))
        << "told back on the step taken: " << intensityHeard.last.load() << " against " << intensity->getValue();
    intensity->removeListener (&intensityHeard);
}

TEST (State, roundTripsEveryParameterBothMemoriesAndBothFlags)
{
    TempDataRoot root;
    juce::MemoryBlock saved;
    {
        auto p = makeProcessor (false);
        auto fresh = juce::MemoryBlock();
        p->getStateInformation (fresh);
        auto xml = juce::AudioProcessor::getXmlFromBinary (fresh.getData(), (int) fresh.getSize());
        ASSERT_NE (xml, nullptr);
        juce::String forty, six;
        for (int i = 0; i < 128; ++i)
        {
            forty << juce::String (40.0f) << " "; // the framework's decimal text of the float
            six << "6 ";
        }
        EXPECT_EQ (xml->getStringAttribute ("lastSelectedAmbienceDictionary"), forty);
        EXPECT_EQ (xml->getStringAttribute ("lastSelectedHRTFIntensityDictionary"), six);
        EXPECT_EQ (xml->getStringAttribute ("zantomiOn"), "1");
        EXPECT_EQ (xml->getStringAttribute ("studioLockOn"), "false");

        setPlain (*p, "room", 10); // studio 3
        setPlain (*p, "ambience", 12.5f);
        setPlain (*p, "hrtfIntensity", 2);
        setPlain (*p, "room", 2); // studio 1
        setPlain (*p, "ambience", 80.0f);
        setPlain (*p, "masterGain", -4.0f);
        setPlain (*p, "lrBalance", 0.25f);
        setPlain (*p, "presetType", 3);
        p->studioLockOn = true;
        p->zantomiOnFlag = false;
        p->getStateInformation (saved);
    }
    auto q = makeProcessor (false);
    q->setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_EQ (plain (*q, "room"), 2.0f);
    EXPECT_NEAR (plain (*q, "ambience"), 80.0f, 1e-4);
    EXPECT_NEAR (plain (*q, "masterGain"), -4.0f, 1e-4);
    EXPECT_NEAR (plain (*q, "lrBalance"), 0.25f, 1e-6);
    EXPECT_EQ (plain (*q, "presetType"), 3.0f);
    EXPECT_TRUE (q->studioLockOn);
    EXPECT_FALSE (q->zantomiOnFlag);
    EXPECT_NEAR (q->getAmbienceMemoryValue (3), 12.5f, 1e-4);
    EXPECT_EQ (q->getIntensityMemory (3), 2);

    // Restoring a state whose room lies in studio 3 brings back studio 3's memories.
    setPlain (*q, "room", 11);
    ASSERT_TRUE (reported (*q));
    EXPECT_NEAR (plain (*q, "ambience"), 12.5f, 1e-4);
    EXPECT_EQ (plain (*q, "hrtfIntensity"), 2.0f);
}

TEST (State, badDictionaryTokensAreSkippedWithoutStoppingTheRestore)
{
    TempDataRoot root;
    auto p = makeProcessor (false);
    juce::MemoryBlock saved;
    p->getStateInformation (saved);
    auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
    ASSERT_NE (xml, nullptr);

    juce::StringArray ambience, intensity;
    for (int i = 0; i < 128; ++i)
    {
        ambience.add ("40.0");
        intensity.add ("6");
    }
    ambience.set (0, "nan");
    ambience.set (1, "inf");
    ambience.set (2, "abc");
    ambience.set (3, "250");   // clamped to 100
    ambience.set (4, "-3");    // clamped to 0
    ambience.set (5, "55.5");
    intensity.set (0, "99");   // clamped to 8
    intensity.set (1, "x7");
    intensity.set (2, "3");
    xml->setAttribute ("lastSelectedAmbienceDictionary", ambience.joinIntoString (" ") + " ");
    xml->setAttribute ("lastSelectedHRTFIntensityDictionary", intensity.joinIntoString (" ") + " ");
    xml->setAttribute ("studioLockOn", "yes");
    juce::MemoryBlock edited;
    juce::AudioProcessor::copyXmlToBinary (*xml, edited);

    auto q = makeProcessor (false);
    q->setStateInformation (edited.getData(), (int) edited.getSize());
    const float expectedAmbience[6] = { 40.0f, 40.0f, 40.0f, 100.0f, 0.0f, 55.5f };
    for (int i = 0; i < 6; ++i)
        EXPECT_FLOAT_EQ (q->getAmbienceMemoryValue (i), expectedAmbience[i]) << i;
    EXPECT_EQ (q->getIntensityMemory (0), 8);
    EXPECT_EQ (q->getIntensityMemory (1), 6);
    EXPECT_EQ (q->getIntensityMemory (2), 3);
    EXPECT_TRUE (q->studioLockOn);
}

TEST (State, dataOfAnotherKindChangesNothing)
{
    TempDataRoot root;
    auto p = makeProcessor (false);
    setPlain (*p, "ambience", 22.0f);
    const char junk[] = "not a state at all";
    p->setStateInformation (junk, (int) sizeof (junk));
    juce::XmlElement other ("SomethingElse");
    juce::MemoryBlock otherState;
    juce::AudioProcessor::copyXmlToBinary (other, otherState);
    p->setStateInformation (otherState.getData(), (int) otherState.getSize());
    EXPECT_NEAR (plain (*p, "ambience"), 22.0f, 1e-4);
}

TEST (State, bytesThatAreNoWellFormedStateAreRefusedWholeAndTheCurrentStateStays)
{
    TempDataRoot root;
    auto p = makeProcessor (false);
    setPlain (*p, "room", 5.0f); // (recalls that studio's ambience: set first)
    setPlain (*p, "ambience", 22.0f);
    juce::MemoryBlock good;
    p->getStateInformation (good);
    const auto goodText = juce::String::fromUTF8 (static_cast<const char*> (good.getData()) + 8, (int) good.getSize() - 9);

    auto fromHex = [] (const char* hex) {
        juce::MemoryBlock b;
        b.loadFromHexString (hex);
        return b;
    };
    // The framework's binary form around a text: magic, stated length, the text and its NUL.
    auto framed = [] (const std::string& text, int statedLength = -1) {
        juce::MemoryOutputStream out;
        out.writeInt (0x21324356);
        out.writeInt (statedLength < 0 ? (int) text.size() + 1 : statedLength);
        out.write (text.data(), text.size());
        out.writeByte (0);
        return out.getMemoryBlock();
    };
    std::string deep;
    for (int i = 0; i < 200; ++i)
        deep += "<a>";
    const auto quivara = goodText.toStdString();

    struct Case { const char* what; juce::MemoryBlock bytes; };
    const Case cases[] = {
        // Found by fuzzing: invalid UTF-8 in an attribute corrupted the heap in the framework's token
        // splitting; an unfinished element made its reader read past the buffer.
        { "invalid UTF-8 in an attribute",
          fromHex ("564332212d0000003c51756976617261206c61737453656c6563746564416d6269656e636544696374696f6e6172793d223e8a2200") },
        { "an unfinished element ending in a stray byte", fromHex ("56433221050000003c613efd00") },
        { "a stated length past the bytes of a cut document", framed ("<Quivara a=\"1\"", 1 << 30) },
        { "an unclosed root", framed ("<Quivara a=\"1\">") },
        { "mismatched end tag", framed ("<Quivara><PARAM></Quivara></PARAM>") },
        { "an attribute without quotes", framed ("<Quivara a=1/>") },
        { "a document type with an entity", framed ("<!DOCTYPE Quivara [<!ENTITY e \"x\">]><Quivara a=\"&e;\"/>") },
        { "an unknown entity", framed ("<Quivara a=\"&nbsp;\"/>") },
        { "a reference to character 0", framed ("<Quivara a=\"&#0;\"/>") },
        { "nesting past the limit", framed ("<Quivara>" + deep) },
        { "a second root", framed (quivara + "<Quivara/>") },
        { "a valid state cut short", framed (quivara.substr (0, quivara.size() / 2)) },
        { "a text larger than any state", framed ("<Quivara a=\"" + std::string (2 << 20, 'x') + "\"/>") },
        { "the wrong magic number", fromHex ("5643322205000000") },
        { "nothing", juce::MemoryBlock() },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        p->setStateInformation (c.bytes.getData(), (int) c.bytes.getSize());
        EXPECT_NEAR (plain (*p, "ambience"), 22.0f, 1e-4);
        EXPECT_NEAR (plain (*p, "room"), 5.0f, 1e-4);
    }

    // The processor's own state, declaration and all, still reads.
    setPlain (*p, "ambience", 60.0f);
    p->setStateInformation (good.getData(), (int) good.getSize());
    EXPECT_NEAR (plain (*p, "ambience"), 22.0f, 1e-4);
}

TEST (State, aParameterValueThatIsNoFiniteNumberKeepsTheCurrentValueAndTheRestGoesOn)
{
    TempDataRoot root;
    auto p = makeProcessor (false);
    juce::MemoryBlock saved;
    setPlain (*p, "ambience", 70.0f);
    setPlain (*p, "presetType", 2.0f);
    p->getStateInformation (saved);
    auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
    ASSERT_NE (xml, nullptr);

    for (const char* bad : { "nan", "inf", "-inf", "1e999", "abc", "" })
    {
        SCOPED_TRACE (bad);
        for (auto* param : xml->getChildIterator())
            if (param->getStringAttribute ("id") == "presetType")
                param->setAttribute ("value", bad);
        juce::MemoryBlock edited;
        juce::AudioProcessor::copyXmlToBinary (*xml, edited);

        auto q = makeProcessor (false);
        setPlain (*q, "presetType", 1.0f);
        q->setStateInformation (edited.getData(), (int) edited.getSize());
        EXPECT_EQ (plain (*q, "presetType"), 1.0f) << "kept";
        EXPECT_NEAR (plain (*q, "ambience"), 70.0f, 1e-4) << "restored";

        juce::MemoryBlock again;
        q->getStateInformation (again);
        auto reread = juce::AudioProcessor::getXmlFromBinary (again.getData(), (int) again.getSize());
        ASSERT_NE (reread, nullptr);
        for (auto* param : reread->getChildIterator())
            EXPECT_TRUE (std::isfinite (param->getDoubleAttribute ("value"))) << param->getStringAttribute ("id");
    }
}

TEST (Presets, theFactoryDefaultIsTheOneProgramAndApplyingItRestoresTheDefaults)
{
    TempDataRoot root;
    auto p = makeProcessor (false);
    EXPECT_EQ (p->getNumPrograms(), 1);
    EXPECT_EQ (p->getProgramName (0), "Factory Default");
    EXPECT_EQ (p->getProgramName (5), "");
    const auto date = p->getPresetManager().getFactoryBank()[0].date;
    EXPECT_TRUE (date.containsIgnoreCase ("am") || date.containsIgnoreCase ("pm")) << date;

    setPlain (*p, "masterGain", -20.0f);
    setPlain (*p, "ambience", 90.0f);
    p->setCurrentProgram (5); // out of range: nothing happens
    EXPECT_NEAR (plain (*p, "masterGain"), -20.0f, 1e-3);
    p->setCurrentProgram (0);
    EXPECT_NEAR (plain (*p, "masterGain"), 0.0f, 1e-4);
    EXPECT_NEAR (plain (*p, "ambience"), 40.0f, 1e-4);
}

TEST (BlockRoad, blocksLargerThanPreparedAbove4096OrWithOneChannelPassBitExactAtTheReportedLatency)
{
    TempDataRoot root;
    struct Case { int prepared; int channels; int samples; };
    const Case cases[] = { { 512, 2, 1024 }, { 8192, 2, 8192 }, { 512, 1, 256 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.prepared) + " " + juce::String (c.channels) + " " + juce::String (c.samples));
        auto p = makeProcessor (false);
        p->prepareToPlay (48000.0, c.prepared);
        engage (*p);
        auto audio = noise (c.channels, c.samples);
        juce::AudioBuffer<float> original;
        original.makeCopyOf (audio);
        juce::MidiBuffer midi;
        p->processBlock (audio, midi);
        EXPECT_GT (p->getLatencySamples(), 0) << "the limiter's";
        EXPECT_TRUE (identicalDelayed (audio, original, p->getLatencySamples()));
    }
}

TEST (BlockRoad, withoutAStoredUserAudioPassesUntouchedAtTheReportedLatencyAndMetersStay)
{
    TempDataRoot root;
    auto p = makeProcessor (false);
    p->prepareToPlay (44100.0, 512);
    EXPECT_TRUE (p->hrtfLoadFailed.load());
    p->peakLeft = 0.3f;
    // Blocks of changing sizes make one stream.
    auto audio = noise (2, 4000);
    juce::AudioBuffer<float> original;
    original.makeCopyOf (audio);
    juce::MidiBuffer midi;
    for (int start = 0, size = 1; start < audio.getNumSamples(); start += size, size = size * 3 % 509 + 1)
    {
        juce::AudioBuffer<float> block (audio.getArrayOfWritePointers(), 2, start,
                                        juce::jmin (size, audio.getNumSamples() - start));
        p->processBlock (block, midi);
    }
    EXPECT_GT (p->getLatencySamples(), 0);
    EXPECT_TRUE (identicalDelayed (audio, original, p->getLatencySamples()));
    EXPECT_EQ (p->peakLeft.load(), 0.3f); // the meters keep their last values
}

TEST (BlockRoad, aSwitchBetweenProcessingAndPassingThroughFadesOverOneBlock)
{
    TempDataRoot root;
    auto p = makeProcessor (false);
    constexpr int n = 256;
    p->prepareToPlay (48000.0, n);
    straightThrough (*p, n); // processed: the input itself at no latency, so only the master gain differs
    setPlain (*p, "masterGain", -20.0f * std::log10 (2.0f)); // processed: half the input; passed: all of it
    ASSERT_EQ (p->getLatencySamples(), 0);

    juce::MidiBuffer midi;
    std::vector<float> out;
    auto run = [&] (int blocks) {
        for (int b = 0; b < blocks; ++b)
        {
            juce::AudioBuffer<float> audio (2, n);
            for (int ch = 0; ch < 2; ++ch)
                juce::FloatVectorOperations::fill (audio.getWritePointer (ch), 0.5f, n);
            p->processBlock (audio, midi);
            out.insert (out.end(), audio.getReadPointer (0), audio.getReadPointer (0) + n);
        }
    };
    run (2);
    p->hrtfLoadFailed = true; // the user's HRTF is gone: the audio passes from the next block on
    run (3);
    p->hrtfLoadFailed = false;
    run (3);

    ASSERT_EQ (out.size(), (size_t) 8 * n);
    const float processed = 0.25f, passed = 0.5f, step = (passed - processed) / n;
    EXPECT_NEAR (out[2 * n - 1], processed, 1e-6f);
    EXPECT_NEAR (out[3 * n - 1], passed, 1e-6f) << "faded out over the first block of the pass-through";
    EXPECT_NEAR (out[4 * n], passed, 1e-6f);
    EXPECT_NEAR (out[6 * n - 1], processed, 1e-6f) << "faded in over the first processed block";
    EXPECT_NEAR (out[8 * n - 1], processed, 1e-6f);
    for (size_t i = 1; i < out.size(); ++i)
        ASSERT_LE (std::abs (out[i] - out[i - 1]), step * 1.01f) << "no jump at sample " << i;
}

TEST (BlockRoad, aStepOfMasterGainOrBalanceRampsAcrossOneBlockAndSettles)
{
    TempDataRoot root;
    constexpr int n = 256;
    struct Case { const char* what; const char* id; float before, after; int channel; float settled; };
    const Case cases[] = {
        { "master gain -5 dB to 0 dB", "masterGain", -5.0f, 0.0f, 0, 0.5f },
        { "master gain 0 dB to silence", "masterGain", 0.0f, -96.0f, 0, 0.5f * std::pow (10.0f, -96.0f / 20.0f) },
        { "balance to the right", "lrBalance", 0.0f, 1.0f, 0, 0.5f * std::pow (10.0f, -2.0f / 20.0f) },
        { "balance to the left", "lrBalance", 0.0f, -1.0f, 1, 0.5f * std::pow (10.0f, -2.0f / 20.0f) },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto p = makeProcessor (false);
        p->prepareToPlay (48000.0, n);
        straightThrough (*p, n);
        setPlain (*p, "lrBalanceBypass", 0.0f);
        setPlain (*p, c.id, c.before);

        juce::MidiBuffer midi;
        std::vector<float> out;
        for (int b = 0; b < 6; ++b)
        {
            if (b == 3)
                setPlain (*p, c.id, c.after); // between two blocks, as a host's automation does
            juce::AudioBuffer<float> audio (2, n);
            for (int ch = 0; ch < 2; ++ch)
                juce::FloatVectorOperations::fill (audio.getWritePointer (ch), 0.5f, n);
            p->processBlock (audio, midi);
            out.insert (out.end(), audio.getReadPointer (c.channel), audio.getReadPointer (c.channel) + n);
        }

        // The input is constant: every sample-to-sample change is the gain's own, spread over a block.
        const float total = std::abs (out[3 * n - 1] - out[5 * n]);
        for (size_t i = 1; i < out.size(); ++i)
            ASSERT_LE (std::abs (out[i] - out[i - 1]), total / n * 1.01f + 1e-7f) << "a jump at sample " << i;
        EXPECT_NEAR (out[4 * n], c.settled, 1e-6f) << "the block after the ramp holds the new factor";
        EXPECT_NEAR (out[6 * n - 1], c.settled, 1e-6f);
    }
}

TEST (BlockRoad, masterGainAndMetersApplyToTheProcessedBlock)
{
    TempDataRoot root;
    auto p = makeProcessor (false);
    p->prepareToPlay (48000.0, 256);
    straightThrough (*p, 256);
    setPlain (*p, "masterGain", -96.0f);

    juce::MidiBuffer midi;
    juce::AudioBuffer<float> ramp (2, 256); // the change itself ramps across the first block
    p->processBlock (ramp, midi);
    for (int block = 0; block < 3; ++block)
    {
        juce::AudioBuffer<float> audio (2, 256);
        for (int i = 0; i < 256; ++i)
        {
            audio.setSample (0, i, 0.5f);
            audio.setSample (1, i, -0.25f);
        }
        p->processBlock (audio, midi);
        const float factor = std::pow (10.0f, -96.0f / 20.0f);
        EXPECT_NEAR (audio.getSample (0, 100), 0.5f * factor, 1e-9);
        EXPECT_NEAR (p->peakLeft.load(), 0.5f * factor, 1e-9);
        EXPECT_NEAR (p->rmsRight.load(), 0.25f * factor, 1e-9);
    }

    setPlain (*p, "masterGainBypass", 1);
    p->processBlock (ramp, midi);
    juce::AudioBuffer<float> audio (2, 256);
    audio.clear();
    audio.setSample (0, 7, 0.75f);
    p->processBlock (audio, midi);
    EXPECT_EQ (audio.getSample (0, 7), 0.75f);
    EXPECT_EQ (p->peakLeft.load(), 0.75f);

    juce::AudioBuffer<float> bypassed (2, 256);
    p->processBlockBypassed (bypassed, midi);
    EXPECT_EQ (p->peakLeft.load(), 0.0f);
}

TEST (BlockRoad, shortAndEmptyHostBlocksAddNoLagAtAll)
{
    TempDataRoot root;
    constexpr int prepared = 512;
    auto makeStraight = [] {
        auto p = makeProcessor (false);
        p->prepareToPlay (48000.0, prepared);
        straightThrough (*p, prepared);
        return p;
    };
    // Sends an impulse at the start of the first of `blocks` host blocks of n samples; where it comes out.
    auto impulseLag = [] (QuivaraAudioProcessor& p, int n, int blocks) {
        juce::MidiBuffer midi;
        for (int b = 0; b < blocks; ++b)
        {
            juce::AudioBuffer<float> audio (2, n);
            audio.clear();
            if (b == 0)
                audio.setSample (0, 0, 1.0f);
            p.processBlock (audio, midi);
            for (int i = 0; i < n; ++i)
                if (audio.getSample (0, i) != 0.0f)
                    return b * n + i;
        }
        return -1;
    };

    auto p = makeStraight();
    juce::AudioBuffer<float> empty (2, 0);
    juce::MidiBuffer midi;
    p->processBlock (empty, midi);
    EXPECT_EQ (impulseLag (*p, prepared, 2), 0) << "after an empty block";
    for (const int n : { 256, 1, 7, 200, prepared })
        EXPECT_EQ (impulseLag (*p, n, 2 * prepared / n + 2), 0) << "blocks of " << n;
}

TEST (Aax, theFirstEightProcessedBlocksAreSilentAndTheCountStopsAtZero)
{
    TempDataRoot root;
    auto p = makeProcessor (true);
    p->prepareToPlay (48000.0, 128);
    straightThrough (*p, 128, false); // the silenced start-up blocks are the ones under test

    juce::MidiBuffer midi;
    for (int block = 0; block < 40; ++block)
    {
        auto audio = noise (2, 128, block + 1);
        juce::AudioBuffer<float> original;
        original.makeCopyOf (audio);
        p->processBlock (audio, midi);
        if (block < 8)
            EXPECT_EQ (audio.getMagnitude (0, 128), 0.0f) << block;
        else
            EXPECT_TRUE (testsupport::bitIdentical (audio, original)) << block;
    }
}

TEST (Aax, anOfflineBounceWithBounceBypassPassesAudioBitExactAtTheReportedLatencyWithMetersAtZero)
{
    TempDataRoot root;
    auto p = makeProcessor (true);
    p->prepareToPlay (48000.0, 512);
    engage (*p);
    p->setNonRealtime (true);
    p->peakLeft = 0.3f;
    juce::MidiBuffer midi;
    auto audio = noise (2, 512 * 10, 100);
    juce::AudioBuffer<float> original;
    original.makeCopyOf (audio);
    for (int block = 0; block < 10; ++block)
    {
        juce::AudioBuffer<float> part (audio.getArrayOfWritePointers(), 2, block * 512, 512);
        p->processBlock (part, midi);
        EXPECT_EQ (p->peakLeft.load(), 0.0f);
        EXPECT_EQ (p->rmsRight.load(), 0.0f);
    }
    EXPECT_TRUE (identicalDelayed (audio, original, p->getLatencySamples()));
}

TEST (Latency, preparingTwiceWithTheSameRateAndBlockSizeKeepsEverything)
{
    TempDataRoot root;
    auto p = makeProcessor (false);
    p->prepareToPlay (44100.5, 512);
    setPlain (*p, "presetType", 2);
    const int limiterLatency = p->getDSP().getLimiterLatencySamples();
    EXPECT_GT (limiterLatency, 0);
    EXPECT_EQ (p->getLatencySamples(), 32767 + limiterLatency);
    p->prepareToPlay (44100.0, 512); // the same whole-number rate
    EXPECT_EQ (p->getLatencySamples(), 32767 + limiterLatency);
    setPlain (*p, "vekLimiterBypass", 1);
    EXPECT_EQ (p->getLatencySamples(), 32767);
    EXPECT_DOUBLE_EQ (p->getDSP().getEngineRate(), 44100.0);
}

TEST (OverloadProtection, loudMaterialRaisesTheReleaseAndFifteenQuietSecondsReturnTheUsersOwn)
{
    TempDataRoot root;
    auto p = makeProcessor (false);
    const int rate = 48000, block = 512;
    p->prepareToPlay (rate, block);
    engage (*p);
    setPlain (*p, "zantomiOn", 0);
    setPlain (*p, "presetBypass", 1);
    setPlain (*p, "vekLimiterRelease", 30.0f); // the user's own release
    ASSERT_TRUE (p->getParameterState().getParameter ("vekLimiterOverloadProtection")->getValue() >= 0.5f);

    juce::MidiBuffer midi;
    double phase = 0.0;
    auto run = [&] (double seconds, float amplitude) {
        for (int done = 0; done < (int) (seconds * rate); done += block)
        {
            juce::AudioBuffer<float> audio (2, block);
            for (int i = 0; i < block; ++i)
            {
                const float x = amplitude * (float) std::sin (phase);
                phase += juce::MathConstants<double>::twoPi * 2000.0 / rate;
                audio.setSample (0, i, x);
                audio.setSample (1, i, x);
            }
            p->processBlock (audio, midi);
        }
    };

    // The blocks render with protection's release at once; the parameter state (and the host) hear of it
    // from the message thread, never from inside a block.
    const auto reportedRelease = [&p] (auto condition) {
        return testsupport::pumpUntil ([&] { return condition (plain (*p, "vekLimiterRelease")); });
    };
    run (1.0, 1.0f); // a full-scale 2 kHz tone on both channels: well above -2.5 LUFS
    EXPECT_GT (p->getDSP().getMomentaryLoudness(), -2.5f);
    EXPECT_GE (held (*p, "vekLimiterRelease"), 200.0f);
    EXPECT_TRUE (reportedRelease ([] (float ms) { return ms >= 200.0f; }));
    EXPECT_FLOAT_EQ (p->getStoredRelease(), 30.0f);

    // A host that plays back (or echoes) protection's own raise from another thread is not the user.
    setPlain (*p, "vekLimiterRelease", plain (*p, "vekLimiterRelease"));
    EXPECT_FLOAT_EQ (p->getStoredRelease(), 30.0f);

    // A state saved while protection holds the release up keeps the user's release.
    juce::MemoryBlock saved;
    p->getStateInformation (saved);
    auto restored = makeProcessor (false);
    restored->setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_NEAR (plain (*restored, "vekLimiterRelease"), 30.0f, 1e-3);
    EXPECT_FLOAT_EQ (restored->getStoredRelease(), 30.0f);

    run (14.0, 0.0f);
    EXPECT_GE (held (*p, "vekLimiterRelease"), 200.0f); // not yet 15 s of quiet
    run (1.5, 0.0f);
    EXPECT_NEAR (held (*p, "vekLimiterRelease"), 30.0f, 1e-3);
    EXPECT_TRUE (reportedRelease ([] (float ms) { return std::abs (ms - 30.0f) < 1e-3f; }));

    // Switching protection off while it holds the release up returns to the user's release too.
    run (1.0, 1.0f);
    EXPECT_GE (held (*p, "vekLimiterRelease"), 200.0f);
    EXPECT_TRUE (reportedRelease ([] (float ms) { return ms >= 200.0f; }));
    setPlain (*p, "vekLimiterOverloadProtection", 0);
    EXPECT_NEAR (held (*p, "vekLimiterRelease"), 30.0f, 1e-3);
    EXPECT_TRUE (reportedRelease ([] (float ms) { return std::abs (ms - 30.0f) < 1e-3f; }));
    run (0.5, 1.0f);
    EXPECT_NEAR (held (*p, "vekLimiterRelease"), 30.0f, 1e-3);
    EXPECT_NEAR (plain (*p, "vekLimiterRelease"), 30.0f, 1e-3);
}

// The level meter's reading of the processor (the window's side of the published values).
#include "tavrel/plugin/ProcessorMeterSource.h"

TEST (MeterSource, readsWhatTheBlocksPublishAndTheBounceOnlyInAnAaxOfflineBounce)
{
    TempDataRoot root;
    auto p = makeProcessor (false);
    p->prepareToPlay (48000.0, 512);
    straightThrough (*p, 512);
    ProcessorMeterSource source (*p);

    // Left: +-0.5 (peak and RMS 0.5); right: 0.25 on one sample in four (peak 0.25, RMS 0.125).
    juce::MidiBuffer midi;
    juce::AudioBuffer<float> audio (2, 512);
    for (int i = 0; i < 512; ++i)
    {
        audio.setSample (0, i, i % 2 == 0 ? 0.5f : -0.5f);
        audio.setSample (1, i, i % 4 == 0 ? 0.25f : 0.0f);
    }
    p->processBlock (audio, midi);
    EXPECT_NEAR (source.getPeakLeft(), 0.5f, 1e-6f);
    EXPECT_NEAR (source.getRmsLeft(), 0.5f, 1e-6f);
    EXPECT_NEAR (source.getPeakRight(), 0.25f, 1e-6f);
    EXPECT_NEAR (source.getRmsRight(), 0.125f, 1e-6f);

    // The meter over it shows those levels.
    StereoDecibelMeter meter (218);
    meter.source = &source;
    meter.timerCallback();
    EXPECT_NEAR (meter.yPeakLeft, meter.scaleRow (20.0f * std::log10 (0.5f)), 1e-3f);
    EXPECT_NEAR (meter.yRmsRight, meter.scaleRow (20.0f * std::log10 (0.125f)), 1e-3f);

    // A full-scale tone through the limiter: loudness measured, gain reduced.
    auto loud = makeProcessor (false);
    loud->prepareToPlay (48000.0, 512);
    engage (*loud);
    setPlain (*loud, "zantomiOn", 0);
    setPlain (*loud, "presetBypass", 1);
    ProcessorMeterSource loudSource (*loud);
    EXPECT_TRUE (std::isinf (loudSource.getMomentaryLoudness()) || loudSource.getMomentaryLoudness() < -60.0f);
    EXPECT_EQ (loudSource.getLimiterGainReduction(), 0.0f);
    for (int block = 0; block < 60; ++block)
    {
        juce::AudioBuffer<float> tone (2, 512);
        for (int i = 0; i < 512; ++i)
        {
            const float x = (float) std::sin (juce::MathConstants<double>::twoPi * 1000.0 * (block * 512 + i) / 48000.0);
            tone.setSample (0, i, x);
            tone.setSample (1, i, x);
        }
        loud->processBlock (tone, midi);
    }
    EXPECT_GT (loudSource.getMomentaryLoudness(), -6.0f);
    EXPECT_EQ (loudSource.getMomentaryLoudness(), loud->getDSP().getMomentaryLoudness());
    EXPECT_TRUE (loudSource.hasFirstLimiterStage());
    EXPECT_LT (loudSource.getLimiterGainReduction(), -0.1f);
    StereoDecibelMeter loudMeter (218);
    loudMeter.source = &loudSource;
    loudMeter.timerCallback();
    EXPECT_TRUE (loudMeter.limiterEngaged);

    // The bounce: only the AAX plug-in, only offline, only with bounceBypass on.
    auto aax = makeProcessor (true);
    ProcessorMeterSource aaxSource (*aax);
    EXPECT_FALSE (aaxSource.isOfflineBounceBypassActive()) << "playing in real time";
    aax->setNonRealtime (true);
    EXPECT_TRUE (aaxSource.isOfflineBounceBypassActive());
    setPlain (*aax, "bounceBypass", 0);
    EXPECT_FALSE (aaxSource.isOfflineBounceBypassActive());
    p->setNonRealtime (true);
    EXPECT_FALSE (source.isOfflineBounceBypassActive()) << "no bounce bypass outside AAX";
}

TEST (EditorSize, FollowsTheDisplaysUsableHeightAndOpensWithTheControlsHiddenOnSmallOnes)
{
    struct Case { bool display; int usable; double scale, dpi; int studio, total; bool compact, controlsHidden; };
    const Case cases[] = {
        { true, 0, 1.0, 96.0, 160, 480, true, true },
        { true, 900, 1.0, 96.0, 420, 740, true, false },
        { true, 836, 1.0, 96.0, 356, 676, true, true },
        { true, 837, 1.0, 96.0, 357, 677, true, false },
        { true, 1000, 1.0, 96.0, 480, 800, false, false },
        { true, 1200, 2.0, 192.0, 480, 800, false, false }, // scale and dpi cancel out
        { false, 1000, 1.0, 96.0, 160, 480, true, true },   // no display
        { true, 1000, 1.0, 0.0, 160, 480, true, true },     // a display without a dpi
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.usable) + (c.display ? "" : " (no display)") + " dpi " + juce::String (c.dpi));
        const auto size = EditorSize::forDisplay (c.display, c.usable, c.scale, c.dpi);
        EXPECT_EQ (size.studioHeight, c.studio);
        EXPECT_EQ (size.totalHeight, c.total);
        EXPECT_EQ (size.isCompact, c.compact);
        EXPECT_EQ (size.opensWithControlsHidden(), c.controlsHidden);
    }

    // Off the message thread the display is not asked.
    EditorSize offThread;
    std::thread other ([&offThread] { offThread = EditorSize::forPrimaryDisplay(); });
    other.join();
    EXPECT_EQ (offThread.displayHeight, 0);
    EXPECT_EQ (offThread.totalHeight, 480);
}

TEST (AudioThread, whatAParameterChangeOrAResetStartsThereIsLeftToTheMessageThreadOrToTheLoader)
{
    TempDataRoot root;
    auto p = makeProcessor (false);
    p->prepareToPlay (48000.0, 512);
    EXPECT_TRUE (p->hrtfLoadFailed.load()) << "no stored user";
    engage (*p);
    setPlain (*p, "room", 4); // studio 2 remembers ambience 70
    setPlain (*p, "ambience", 70.0f);
    setPlain (*p, "room", 0);
    ASSERT_TRUE (reported (*p));
    ASSERT_FLOAT_EQ (plain (*p, "ambience"), 40.0f);

    // A thread of its own renders, as a host's audio thread; the host's automation reaches the processor
    // there, and the host stops processing there (a reset).
    std::thread audio ([&p] {
        auto block = noise (2, 512);
        juce::MidiBuffer midi;
        p->processBlock (block, midi);
        setPlain (*p, "room", 9); // another speaker of studio 2
        p->reset();
    });
    audio.join();
    EXPECT_NEAR (held (*p, "ambience"), 70.0f, 1e-4) << "recalled at once, for the blocks after the change";
    EXPECT_FLOAT_EQ (plain (*p, "ambience"), 40.0f) << "no listener nor the host told from the audio thread";
    EXPECT_FALSE (p->hrtfLoadFailed.load()) << "the reset there read no file (a reload would have failed)";

    // The message thread tells them.
    EXPECT_TRUE (testsupport::pumpUntil ([&] { return std::abs (plain (*p, "ambience") - 70.0f) < 1e-4f; }))
        << plain (*p, "ambience");

    // A reset on any other thread reloads the user's HRTF (and finds none).
    p->reset();
    EXPECT_TRUE (p->hrtfLoadFailed.load());
}

TEST (HrtfLoad, whileTheReaderStallsSelectionsDoNotWaitAndAProcessorThatGoesNeitherWaitsNorLeavesTheReader)
{
    TempDataRoot root;
    auto p = makeProcessor (false);
    auto plain = sofafixture::stallingSofa (TAVREL_SOFA_UNEVEN_SEED);
    ASSERT_GT (plain.getSize(), (size_t) 0);
    auto& store = p->getDSP().getStore();
    const auto digest = tavrel::store::hrtfDigestOf (plain.getData(), plain.getSize());
    const auto storeFolder = store.getStoreFolder();
    store.addUserRecord ("stalls@example.com", "stalls", "", "o");
    ASSERT_TRUE (store.storePulledHrtf ("stalls@example.com", juce::JSON::parse (R"({"hrtf_id": "stalls"})"), digest));
    makeDeviceCipher().encrypt (plain);
    ASSERT_TRUE (store.getUserHrtfFile (0).replaceWithData (plain.getData(), plain.getSize()));

    p->prepareToPlay (48000.0, 512); // asks for the user's HRTF
    const auto readerRuns = [] { return testsupport::hasChildNamed (HrtfDatabase::readerProcessName); };
    ASSERT_TRUE (testsupport::sleepUntil (readerRuns));

    // The reader holds the profile (a file in memory) as its input, a pipe as its output, /dev/null as its
    // errors and nothing else of this process; it runs within its own limits.
    juce::String reader;
    for (const auto& child : testsupport::childProcesses())
        if (juce::File ("/proc/" + child + "/comm").loadFileAsString().trim() == HrtfDatabase::readerProcessName)
            reader = child;
    ASSERT_TRUE (reader.isNotEmpty());
    // Once it has set its limits it is past its start (the loading of its libraries) and into the file.
    const auto limitsFile = juce::File ("/proc/" + reader + "/limits");
    const auto cpuLimit = "Max cpu time              " + juce::String (tavrel::sofa::readerCpuBudgetSeconds) + " ";
    ASSERT_TRUE (testsupport::sleepUntil ([&] { return limitsFile.loadFileAsString().contains (cpuLimit); }))
        << limitsFile.loadFileAsString();
    EXPECT_TRUE (limitsFile.loadFileAsString().contains ("Max core file size        0")) << limitsFile.loadFileAsString();
    const auto fds = juce::File ("/proc/" + reader + "/fd");
    juce::StringArray open;
    for (const auto& fd : fds.findChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, false))
        open.add (fd.getFileName());
    open.sort (true);
    EXPECT_EQ (open, juce::StringArray ({ "0", "1", "2" })) << open.joinIntoString (" ");
    EXPECT_TRUE (fds.getChildFile ("0").getLinkedTarget().getFileName().startsWith ("memfd:"));
    EXPECT_TRUE (fds.getChildFile ("1").getLinkedTarget().getFileName().startsWith ("pipe:"));
    EXPECT_EQ (fds.getChildFile ("2").getLinkedTarget().getFullPathName(), "/dev/null");

    // Meanwhile a selection made under the loader's work lock (as the window makes them) does not wait
    // for the reader.
    p->getDSP().selectStudio (3, true);
    EXPECT_TRUE (readerRuns()) << "the selection returned only once the reader was gone";

    // A host that removes the plug-in meanwhile: the reader is stopped, not waited for (a wait would last
    // until it used its whole CPU time, and the file would then be remembered).
    p.reset();
    EXPECT_FALSE (tavrel::store::isStalledHrtf (storeFolder, digest));
    EXPECT_FALSE (testsupport::hasChildNamed (HrtfDatabase::readerProcessName)) << "the reader is stopped";
}

namespace
{
/** Stores the plain SOFA bytes as a user's profile the way a download leaves it (encrypted, its digest
    recorded), as the next user of the store. */
::testing::AssertionResult storeProfile (PersistenceManager& store, const juce::String& name, juce::MemoryBlock plain)
{
    if (plain.getSize() == 0)
        return ::testing::AssertionFailure() << "no SOFA file for " << name;
    const auto user = name + "@example.com";
    store.addUserRecord (user, name, "", "o");
    if (! store.storePulledHrtf (user, juce::JSON::parse ("{\"hrtf_id\": \"" + name + "\"}"),
                                 tavrel::store::hrtfDigestOf (plain.getData(), plain.getSize())))
        return ::testing::AssertionFailure() << "the digest of " << name << " was not stored";
    makeDeviceCipher().encrypt (plain);
    int index = -1;
    if (! store.findUser (user, index) || ! store.getUserHrtfFile (index).replaceWithData (plain.getData(), plain.getSize()))
        return ::testing::AssertionFailure() << "the profile of " << name << " was not written";
    return ::testing::AssertionSuccess();
}

bool haveNcgen()
{
    return sofafixture::haveNcgen (TAVREL_NCGEN);
}

juce::MemoryBlock ringProfile (const juce::File& scratch, float level)
{
    return sofafixture::makeSofa (TAVREL_NCGEN, sofafixture::rings (15.0f),
                                  [level] (int m, int ear)
                                  {
                                      std::vector<float> taps (200, 0.0f);
                                      taps[(size_t) (ear * 3 + m % 5)] = level;
                                      return taps;
                                  },
                                  scratch);
}
} // namespace

// A file already read is not read again: a reset, a restore or a prepare of the unchanged profile starts
// no reader (each would have copied the host before); only another user's file does.
TEST (HrtfLoad, resetsRestoresAndPreparesOfAnUnchangedProfileStartNoReaderAndAnotherUsersFileDoes)
{
    if (! haveNcgen())
        GTEST_SKIP() << "ncgen (Debian package netcdf-bin) is needed to make the SOFA fixtures";
    TempDataRoot root;
    // Every start of the reader is counted.
    const auto helpers = root.dir.getFile().getChildFile ("helpers");
    const testsupport::CountingHelper readers (helpers, HrtfDatabase::readerProcessName,
                                               juce::File (TAVREL_HELPER_PROGRAM_FOLDER).getChildFile (HrtfDatabase::readerProcessName));
    ASSERT_TRUE (readers.isReady());
    tavrel::platform::setHelperProgramFolder (helpers.getFullPathName().toStdString());
    struct Restore
    {
        ~Restore() { testsupport::useBuiltHelperPrograms(); }
    } restoreHelpers;

    auto p = makeProcessor (false);
    auto& store = p->getDSP().getStore();
    ASSERT_TRUE (storeProfile (store, "first", ringProfile (root.dir.getFile().getChildFile ("scratch"), 0.5f)));
    ASSERT_TRUE (storeProfile (store, "second", ringProfile (root.dir.getFile().getChildFile ("scratch"), 0.25f)));
    const auto loadDone = [&p] { return ! p->getDSP().hasPendingHrtfLoad(); };

    p->prepareToPlay (48000.0, 512);
    ASSERT_TRUE (testsupport::sleepUntil (loadDone));
    ASSERT_FALSE (p->hrtfLoadFailed.load());
    ASSERT_EQ (readers.starts(), 1);

    // Five restores of the unchanged state (on this, the message thread), each followed by a block on a
    // host's audio thread; a host's stop and start; a prepare for another rate and block size.
    juce::MemoryBlock state;
    p->getStateInformation (state);
    for (int restore = 0; restore < 5; ++restore)
    {
        p->setStateInformation (state.getData(), (int) state.getSize());
        std::thread audio ([&p, restore]
        {
            auto block = noise (2, 512, restore);
            juce::MidiBuffer midi;
            p->processBlock (block, midi);
        });
        audio.join();
        ASSERT_TRUE (testsupport::sleepUntil (loadDone));
    }
    p->reset();
    ASSERT_TRUE (testsupport::sleepUntil (loadDone));
    p->prepareToPlay (44100.0, 256);
    ASSERT_TRUE (testsupport::sleepUntil (loadDone));
    EXPECT_EQ (readers.starts(), 1) << "a reader ran for the file already loaded";
    EXPECT_FALSE (p->hrtfLoadFailed.load()) << "the profile stays loaded";

    // Another user's file is new: its reader runs.
    setPlain (*p, "hrtfBankSlot", 1.0f);
    ASSERT_TRUE (testsupport::sleepUntil (loadDone));
    EXPECT_EQ (readers.starts(), 2);
    EXPECT_FALSE (p->hrtfLoadFailed.load());
}

// One response value beyond the float range (a double such as 1e245) in either the plain responses or the
// intensity variants: the profile counts as not loaded and the audio passes through, as for a missing one.
TEST (HrtfLoad, aProfileWhoseResponsesHoldAValueThatIsNoFiniteFloatIsNotLoadedAndTheAudioPassesThrough)
{
    if (! haveNcgen())
        GTEST_SKIP() << "ncgen (Debian package netcdf-bin) is needed to make the SOFA fixtures";
    for (const char* array : { "Data.IR", "Data.CFIR" })
    {
        SCOPED_TRACE (array);
        TempDataRoot root;
        auto p = makeProcessor (false);
        ASSERT_TRUE (storeProfile (p->getDSP().getStore(), "huge",
                                   sofafixture::makeSofaHolding (TAVREL_NCGEN, array, "1e245",
                                                                 root.dir.getFile().getChildFile ("scratch"))));
        p->prepareToPlay (48000.0, 512);
        ASSERT_TRUE (testsupport::sleepUntil ([&p] { return ! p->getDSP().hasPendingHrtfLoad(); }));
        EXPECT_TRUE (p->hrtfLoadFailed.load());
        EXPECT_EQ (p->getDSP().getHrtfDatabase().getLastLoadProblem(), HrtfDatabase::LoadProblem::notUsable);

        auto audio = noise (2, 4096);
        juce::AudioBuffer<float> original;
        original.makeCopyOf (audio);
        juce::MidiBuffer midi;
        for (int start = 0; start < audio.getNumSamples(); start += 512)
        {
            juce::AudioBuffer<float> block (audio.getArrayOfWritePointers(), 2, start, 512);
            p->processBlock (block, midi);
        }
        EXPECT_TRUE (identicalDelayed (audio, original, p->getLatencySamples()));
    }
}

// Offline, a block waits for the outcome of the HRTF load asked for, however long a busy machine makes the
// reader take within its CPU time: here the largest profile the engine takes, stored compressed (seconds
// of the reader's CPU time), with the reader sharing its core with three busy processes.
TEST (HrtfLoad, anOfflineBounceWaitsForAReaderThatABusyCoreSlowsDown)
{
    if (! haveNcgen())
        GTEST_SKIP() << "ncgen (Debian package netcdf-bin) is needed to make the SOFA fixtures";
    TempDataRoot root;
    const auto largest = sofafixture::makeCompressedSofa (TAVREL_NCGEN, tavrel::sofa::maxMeasurements,
                                                          tavrel::sofa::maxVariants, root.dir.getFile().getChildFile ("scratch"));

    // This thread, and the processor's loader thread it makes (and the reader that one starts), on one
    // core, with three processes that keep that core busy.
    const int core = testsupport::firstAllowedCore();
    testsupport::PinnedThread pinned (core);
    ASSERT_TRUE (pinned.isPinned());
    auto p = makeProcessor (false);
    ASSERT_TRUE (storeProfile (p->getDSP().getStore(), "largest", largest));
    testsupport::BusyProcess busy[] = { testsupport::BusyProcess (core), testsupport::BusyProcess (core),
                                        testsupport::BusyProcess (core) };
    for (const auto& b : busy)
        ASSERT_TRUE (b.isRunningPinned());

    p->setNonRealtime (true);
    p->prepareToPlay (48000.0, 512);
    const auto started = juce::Time::getMillisecondCounterHiRes();
    auto block = noise (2, 512);
    juce::MidiBuffer midi;
    p->processBlock (block, midi);
    std::printf ("the first offline block waited %.1f s for the profile\n",
                 (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0);
    EXPECT_FALSE (p->getDSP().hasPendingHrtfLoad()) << "the block went on before the outcome";
    EXPECT_FALSE (p->hrtfLoadFailed.load()) << p->getDSP().getHrtfDatabase().getLastError();
}
