// A host that sets Studio/Speaker and at once Ambience and HRTF Intensity (a preset applied in one go, a
// session built by a script) and saves, gets the values it set last from the built Tavrel.vst3, however
// they reach it: with the transport playing, as the parameter changes of the next block on the audio
// thread; with it stopped, at once from the host's message thread. A studio change alone still brings
// back the values that studio remembers.
#include "PluginHost.h"
#include "StoredUsersFolder.h"
#include "Waiting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace
{
const juce::File memoryBundle (TAVREL_VST3_BUNDLE_PATH);
constexpr double memoryRate = 48000.0;
constexpr int memoryBlock = 256;
// Two speakers of two studios: room 0 is in studio 0, room 4 in studio 2.
constexpr const char* firstStudio = "0";
constexpr const char* otherStudio = "4";

struct Transport : juce::AudioPlayHead
{
    explicit Transport (bool isPlaying) : playing (isPlaying) {}
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setIsPlaying (playing);
        info.setTimeInSamples (0);
        return info;
    }
    const bool playing;
};

/** A host's audio thread: one thread of its own renders every block of an instance, on request. */
class AudioThread
{
public:
    explicit AudioThread (juce::AudioPluginInstance& p) : plugin (p), thread ([this] { run(); }) {}
    ~AudioThread()
    {
        {
            const std::lock_guard<std::mutex> l (mutex);
            quit = true;
        }
        wake.notify_all();
        thread.join();
    }

    /** Renders blocks of silence and returns when they are done. */
    void render (int blocks)
    {
        std::unique_lock<std::mutex> l (mutex);
        pending = blocks;
        wake.notify_all();
        wake.wait (l, [this] { return pending == 0; });
    }

private:
    void run()
    {
        juce::AudioBuffer<float> buffer (2, memoryBlock);
        juce::MidiBuffer midi;
        std::unique_lock<std::mutex> l (mutex);
        for (;;)
        {
            wake.wait (l, [this] { return quit || pending > 0; });
            if (quit)
                return;
            l.unlock();
            buffer.clear();
            plugin.processBlock (buffer, midi);
            l.lock();
            --pending;
            wake.notify_all();
        }
    }

    juce::AudioPluginInstance& plugin;
    std::mutex mutex;
    std::condition_variable wake;
    int pending = 0;
    bool quit = false;
    std::thread thread;
};

/** A hosted instance with its transport and its audio thread. */
struct Hosted
{
    explicit Hosted (bool playing) : transport (playing)
    {
        juce::String error;
        plugin = tavrel::host::loadPlugin (memoryBundle, memoryRate, memoryBlock, error);
        EXPECT_NE (plugin, nullptr) << error;
        if (plugin == nullptr)
            return;
        plugin->setPlayHead (&transport);
        audio = std::make_unique<AudioThread> (*plugin);
        runFor (4);
    }
    ~Hosted()
    {
        audio.reset();
        if (plugin != nullptr)
            plugin->setPlayHead (nullptr);
    }

    /** Blocks and message-thread time, as a host gives them while nothing else happens. */
    void runFor (int rounds)
    {
        for (int i = 0; i < rounds; ++i)
        {
            audio->render (2);
            tavrel::host::dispatchPending (10);
        }
    }

    bool saves (float ambience, float intensity)
    {
        return std::abs (tavrel::host::savedParameterValue (*plugin, "ambience") - ambience) < 1.0e-3f
               && tavrel::host::savedParameterValue (*plugin, "hrtfIntensity") == intensity;
    }

    /** Whether this host holds these values, as the plug-in reported them. */
    bool hostHolds (float ambience, float intensity)
    {
        return std::abs (tavrel::host::findParameter (*plugin, "ambience")->getValue() - ambience / 100.0f) < 1.0e-5f
               && std::abs (tavrel::host::findParameter (*plugin, "hrtfIntensity")->getValue() - (intensity - 1.0f) / 7.0f) < 1.0e-5f;
    }

    /** Runs until the plug-in saves these values and this host holds them too, so that a report of a
        recall does not arrive as a change made together with the next step's; false when that has not
        happened within the tests' deadline. */
    bool comesToSave (float ambience, float intensity)
    {
        if (! testsupport::waitUntil ([&] { return saves (ambience, intensity) && hostHolds (ambience, intensity); },
                                      [this] { runFor (1); }))
        {
            ADD_FAILURE() << "saved " << tavrel::host::savedParameterValue (*plugin, "ambience") << " % and "
                          << tavrel::host::savedParameterValue (*plugin, "hrtfIntensity") << ", the host holds "
                          << tavrel::host::findParameter (*plugin, "ambience")->getValue() * 100.0f << " % and "
                          << tavrel::host::findParameter (*plugin, "hrtfIntensity")->getValue() * 7.0f + 1.0f;
            return false;
        }
        runFor (2); // what the host holds goes back to the processor with the blocks before the next step
        return true;
    }

    void set (std::initializer_list<std::pair<const char*, const char*>> values)
    {
        for (const auto& [id, value] : values)
            EXPECT_TRUE (tavrel::host::setParameter (*plugin, id, value)) << id;
    }

    Transport transport;
    std::unique_ptr<juce::AudioPluginInstance> plugin;
    std::unique_ptr<AudioThread> audio;
};
} // namespace

TEST (StudioMemory, valuesTheHostSetsWithAStudioChangeAreTheOnesItSavesAndAStudioAloneRecallsItsOwn)
{
    const sofafixture::StoredUsersFolder folder ("tavrel-memory", TAVREL_ASSET_LIBRARY, TAVREL_NCGEN, 0, {});
    ASSERT_TRUE (folder.ready);

    for (const bool playing : { true, false })
    {
        SCOPED_TRACE (playing ? "transport playing: the changes reach the plug-in on its audio thread"
                              : "transport stopped: the changes reach it at once from the host's message thread");
        Hosted host (playing);
        ASSERT_NE (host.plugin, nullptr);

        // The first studio's own values.
        host.set ({ { "ambience", "25" }, { "hrtfIntensity", "3" } });
        ASSERT_TRUE (host.comesToSave (25, 3));

        // The other studio, then at once its values: they stay, also once the plug-in's message thread
        // has run, and a restore of what the host saves gives them back.
        host.set ({ { "room", otherStudio }, { "ambience", "70" }, { "hrtfIntensity", "4" } });
        host.runFor (30);
        EXPECT_TRUE (host.saves (70, 4)) << tavrel::host::savedParameterValue (*host.plugin, "ambience") << " % and "
                                         << tavrel::host::savedParameterValue (*host.plugin, "hrtfIntensity");

        juce::MemoryBlock saved;
        host.plugin->getStateInformation (saved);
        {
            Hosted restored (false);
            ASSERT_NE (restored.plugin, nullptr);
            restored.plugin->setStateInformation (saved.getData(), (int) saved.getSize());
            restored.runFor (30);
            EXPECT_TRUE (restored.saves (70, 4));
        }

        // A studio change alone recalls that studio's values, each time.
        host.set ({ { "room", firstStudio } });
        EXPECT_TRUE (host.comesToSave (25, 3));
        host.set ({ { "room", otherStudio } });
        EXPECT_TRUE (host.comesToSave (70, 4));
    }
}
