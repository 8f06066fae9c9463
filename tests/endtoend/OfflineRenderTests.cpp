// Offline renders through the built Tavrel.vst3: a bounce started right after the host prepares the
// plug-in does not depend on how far the engine's loader thread got, while a real-time block never
// waits for it; two renderer processes bounce the same input to the same bits.
#include "PluginHost.h"
#include "Settle.h"
#include "BitIdentical.h"
#include "StoredUsersFolder.h"
#include "ThreadStaller.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <array>
#include <cmath>


namespace
{
const juce::File bundle (TAVREL_VST3_BUNDLE_PATH);
constexpr double rate = 44100.0;
constexpr int blockSize = 512;

/** A private data folder with the asset library and one stored user whose HRTF is not a plain impulse,
    so that the processed road is active and every response audibly shapes the output. */
struct Library : sofafixture::StoredUsersFolder
{
    Library()
        : StoredUsersFolder ("tavrel-offline", TAVREL_ASSET_LIBRARY, TAVREL_NCGEN, 1, StoredUsersFolder::directional)
    {
    }
};

/** A fresh instance, told whether it renders offline before it is prepared (as a host does it). */
std::unique_ptr<juce::AudioPluginInstance> createPrepared (bool offline, double sampleRate = rate, int maximumBlock = blockSize)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, bundle.getFullPathName());
    if (types.isEmpty())
        return nullptr;
    juce::String error;
    auto instance = format.createInstanceFromDescription (*types[0], sampleRate, maximumBlock, error);
    EXPECT_NE (instance, nullptr) << error;
    if (instance == nullptr)
        return nullptr;
    instance->setNonRealtime (offline);
    instance->setPlayConfigDetails (2, 2, sampleRate, maximumBlock);
    instance->prepareToPlay (sampleRate, maximumBlock);
    return instance;
}

/** An impulse followed by noise on both channels, the same at every call. */
juce::AudioBuffer<float> impulseAndNoise (int length)
{
    juce::AudioBuffer<float> audio (2, length);
    juce::Random rng (7);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < length; ++i)
            audio.setSample (ch, i, 0.2f * (rng.nextFloat() - 0.5f));
    audio.setSample (0, 0, 0.9f);
    audio.setSample (1, 0, 0.9f);
    return audio;
}

using testsupport::bitIdentical;

/** The first sample where a and b differ, -1 when none does. */
int firstDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    for (int i = 0; i < juce::jmin (a.getNumSamples(), b.getNumSamples()); ++i)
        for (int ch = 0; ch < juce::jmin (a.getNumChannels(), b.getNumChannels()); ++ch)
            if (a.getSample (ch, i) != b.getSample (ch, i))
                return i;
    return -1;
}

void settle (juce::AudioPluginInstance& plugin, std::initializer_list<std::pair<const char*, const char*>> values)
{
    endtoend::settle (plugin, values, blockSize);
}
} // namespace

TEST (OfflineRender, BouncesStartedRightAfterThePrepareAreBitIdenticalToOneStartedOnceEverythingLoaded)
{
    if (! sofafixture::haveNcgen (TAVREL_NCGEN))
        GTEST_SKIP() << "ncgen (Debian package netcdf-bin) is needed to make the SOFA fixture";
    const Library library;
    ASSERT_TRUE (library.ready);

    const auto input = impulseAndNoise (blockSize * 260); // about 3 s
    // Each bounce from a fresh instance; the last only after the loader has had ample time for
    // everything the prepare asked of it.
    auto bounce = [&input] (int idleMsBeforeFirstBlock) {
        auto plugin = createPrepared (true);
        auto audio = input;
        if (plugin == nullptr)
            return audio;
        if (idleMsBeforeFirstBlock > 0)
            juce::Thread::sleep (idleMsBeforeFirstBlock);
        tavrel::host::render (*plugin, audio, blockSize);
        return audio;
    };

    const auto first = bounce (0);
    const auto second = bounce (0);
    const auto afterLoads = bounce (1500);

    ASSERT_GE (firstDifference (first, input), 0) << "the audio was processed, not passed through";
    EXPECT_TRUE (bitIdentical (first, second)) << "the two bounces first differ at sample " << firstDifference (first, second);
    EXPECT_TRUE (bitIdentical (first, afterLoads))
        << "the bounce and the one started after the loads first differ at sample " << firstDifference (first, afterLoads);
}

TEST (OfflineRender, ABounceIsTheSameToTheBitWhenTheEnginesThreadsAreStalledAtRandom)
{
    if (! sofafixture::haveNcgen (TAVREL_NCGEN))
        GTEST_SKIP() << "ncgen (Debian package netcdf-bin) is needed to make the SOFA fixture";
    const Library library;
    ASSERT_TRUE (library.ready);

    // A bounce started right after the prepare, with a studio change (new responses, a fade, a longer
    // room response) in the middle and a reset of the host's after it (everything asked for again), by a
    // host that calls with blocks of up to 4096.
    auto bounce = [] (double sampleRate, const std::function<int (int)>& sizes, bool stalled) {
        auto audio = impulseAndNoise ((int) sampleRate * 2);
        // The loader, the convolvers' workers and the plug-in's message thread, each stopped for up to
        // 40 ms at random moments of its work, from before the instance is made: what a busy machine may
        // do to any of them, the prepare's loads and the first blocks after it included.
        std::unique_ptr<testsupport::ThreadStaller> staller;
        if (stalled)
            staller = std::make_unique<testsupport::ThreadStaller> (
                std::vector<std::string> { "tavrel-loader", "tavrel-conv", "JUCE Plugin Mes" }, 40);
        auto plugin = createPrepared (true, sampleRate, 4096);
        if (plugin == nullptr)
            return audio;
        // No ambience or intensity right after the studio change: a value the host sets there can cross
        // the message thread's report of the studio's remembered one, which is no work of the engine's.
        for (const auto& [id, value] : { std::pair { "room", "3" }, { "zantomiOn", "On" }, { "presetType", "0" },
                                          { "vekLimiterBypass", "Off" } })
            EXPECT_TRUE (tavrel::host::setParameter (*plugin, id, value)) << id;

        const int third = audio.getNumSamples() / 3;
        juce::AudioBuffer<float> first (audio.getArrayOfWritePointers(), 2, 0, third);
        juce::AudioBuffer<float> second (audio.getArrayOfWritePointers(), 2, third, third);
        juce::AudioBuffer<float> last (audio.getArrayOfWritePointers(), 2, 2 * third, audio.getNumSamples() - 2 * third);
        tavrel::host::render (*plugin, first, sizes);
        EXPECT_TRUE (tavrel::host::setParameter (*plugin, "room", "10"));
        tavrel::host::render (*plugin, second, sizes);
        plugin->reset();
        tavrel::host::render (*plugin, last, sizes);
        if (staller != nullptr)
        {
            EXPECT_GT (staller->stalls(), 0) << "the engine's threads were stalled";
        }
        return audio;
    };

    for (const double sampleRate : { 48000.0, 192000.0 })
    {
        juce::Random sizes (11);
        const std::pair<const char*, std::function<int (int)>> patterns[] = {
            { "blocks of 64", [] (int) { return 64; } },
            { "blocks of every size up to 4096", [&sizes] (int) { return 1 + sizes.nextInt (4096); } },
        };
        for (const auto& [what, next] : patterns)
        {
            SCOPED_TRACE (juce::String (sampleRate) + " Hz, " + what);
            sizes.setSeed (11);
            const auto quiet = bounce (sampleRate, next, false);
            sizes.setSeed (11);
            const auto stalled = bounce (sampleRate, next, true);
            ASSERT_GE (firstDifference (quiet, impulseAndNoise (quiet.getNumSamples())), 0) << "the audio was processed";
            EXPECT_TRUE (bitIdentical (quiet, stalled))
                << "the stalled bounce first differs at " << firstDifference (quiet, stalled) / sampleRate << " s";
        }
    }
}

TEST (OfflineRender, ARealTimeBlockRendersWithTheResponsesInPlaceWhileOfflineTheResponseJustAskedForIsTakenUp)
{
    if (! sofafixture::haveNcgen (TAVREL_NCGEN))
        GTEST_SKIP() << "ncgen (Debian package netcdf-bin) is needed to make the SOFA fixture";
    const Library library;
    ASSERT_TRUE (library.ready);

    const std::initializer_list<std::pair<const char*, const char*>> settings = {
        { "room", "0" },          { "zantomiOn", "On" },      { "ambienceBypass", "On" }, { "presetType", "0" },
        { "vekLimiterBypass", "On" }, { "lrBalanceBypass", "On" }, { "presetAmount", "100" }, { "masterGain", "0" },
        { "headphoneModel", "11" },
    };

    // Three instances in the same settled state; two of them then switch to another headphone model,
    // whose correction filter is asked for inside the next block's call (the only response that
    // changes).
    auto unchanged = createPrepared (false);
    auto realTime = createPrepared (false);
    auto offline = createPrepared (true);
    ASSERT_TRUE (unchanged != nullptr && realTime != nullptr && offline != nullptr);
    for (auto* plugin : { unchanged.get(), realTime.get(), offline.get() })
        settle (*plugin, settings);
    for (auto* plugin : { realTime.get(), offline.get() })
        ASSERT_TRUE (tavrel::host::setParameter (*plugin, "headphoneModel", "3"));

    const auto input = impulseAndNoise (blockSize * 16);
    auto expected = input, fromOffline = input;
    juce::AudioBuffer<float> fromRealTime (2, blockSize);
    for (int ch = 0; ch < 2; ++ch)
        fromRealTime.copyFrom (ch, 0, input, ch, 0, blockSize);
    tavrel::host::render (*unchanged, expected, blockSize);
    {
        // However fast the loader could build the new filter, it does not run during this block: a block
        // that waited for it would never end.
        const testsupport::ThreadHold loaders ({ "tavrel-loader" });
        ASSERT_GE (loaders.threads(), 3);
        tavrel::host::render (*realTime, fromRealTime, blockSize);
    }
    tavrel::host::render (*offline, fromOffline, blockSize);

    ASSERT_GE (firstDifference (expected, input), 0) << "the audio was processed, not passed through";
    // A real-time block does not wait for the loader: it still renders the filter in place.
    const juce::AudioBuffer<float> expectedFirstBlock (expected.getArrayOfWritePointers(), 2, 0, blockSize);
    EXPECT_TRUE (bitIdentical (fromRealTime, expectedFirstBlock))
        << "first difference at " << firstDifference (fromRealTime, expectedFirstBlock);
    // Offline, that block waited for the new filter and starts the fade to it.
    EXPECT_GE (firstDifference (fromOffline, expected), 0) << "the offline render kept the old filter";
}

TEST (OfflineRender, TwoRendererProcessesBounceTheSameInputAndSettingsToTheSameBits)
{
    if (! sofafixture::haveNcgen (TAVREL_NCGEN))
        GTEST_SKIP() << "ncgen (Debian package netcdf-bin) is needed to make the SOFA fixture";
    const Library library;
    ASSERT_TRUE (library.ready);

    // Two seconds of noise at 48 kHz, bounced by two renderer processes started together (each plans its
    // transforms on its own, while the other loads the machine).
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getNonexistentChildFile ("tavrel-bounces-" + juce::String (juce::Random().nextInt64()), "", false);
    ASSERT_TRUE (folder.createDirectory());
    const auto input = folder.getChildFile ("in.wav");
    {
        const auto audio = impulseAndNoise (96000);
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (input.createOutputStream().release(), 48000.0, 2, 32, {}, 0));
        ASSERT_NE (writer, nullptr);
        ASSERT_TRUE (writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()));
    }

    std::array<juce::ChildProcess, 2> renderers;
    for (size_t i = 0; i < renderers.size(); ++i)
        ASSERT_TRUE (renderers[i].start (juce::StringArray { TAVREL_RENDER_TOOL, "--offline", "--plugin",
                                                              bundle.getFullPathName(), "--in", input.getFullPathName(),
                                                              "--out", folder.getChildFile ("out" + juce::String (i) + ".wav")
                                                                           .getFullPathName(),
                                                              "--block", "512", "--set", "presetType=3",
                                                              "--set", "room=5" }));
    std::array<juce::String, 2> said;
    for (size_t i = 0; i < renderers.size(); ++i)
    {
        said[i] = renderers[i].readAllProcessOutput();
        EXPECT_EQ (renderers[i].getExitCode(), 0u) << said[i];
    }

    std::array<juce::AudioBuffer<float>, 2> outputs;
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    for (size_t i = 0; i < outputs.size(); ++i)
    {
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (folder.getChildFile ("out" + juce::String (i) + ".wav")));
        ASSERT_NE (reader, nullptr);
        outputs[i].setSize (2, (int) reader->lengthInSamples);
        reader->read (&outputs[i], 0, outputs[i].getNumSamples(), 0, true, true);
    }
    folder.deleteRecursively();

    const auto original = impulseAndNoise (96000);
    ASSERT_GE (firstDifference (outputs[0], original), 0) << "the audio was processed, not passed through";
    if (! bitIdentical (outputs[0], outputs[1]))
    {
        // Where and how far apart, and what each renderer said: a bounce that went on without a response
        // says so.
        int last = -1;
        float worst = 0.0f;
        for (int i = 0; i < juce::jmin (outputs[0].getNumSamples(), outputs[1].getNumSamples()); ++i)
            for (int ch = 0; ch < 2; ++ch)
                if (const auto d = std::abs (outputs[0].getSample (ch, i) - outputs[1].getSample (ch, i)); d > 0.0f)
                {
                    last = i;
                    worst = juce::jmax (worst, d);
                }
        ADD_FAILURE() << "the two bounces first differ at sample " << firstDifference (outputs[0], outputs[1])
                      << ", last at " << last << ", by at most " << worst << "\nfirst renderer: " << said[0]
                      << "\nsecond renderer: " << said[1];
    }
}
