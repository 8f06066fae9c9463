// The built Tavrel.vst3 hosted over stored profiles that can only make silence, that name intensity
// variants their arrays do not hold as read, or over users without one: what the host's log hears (the
// plug-in's log goes to the process's standard error, captured here) over the starts, restores, resets and
// prepares a host makes, and what the audio does. And the edge of what a profile may hold: at the loudest
// setting of the chain, the most a full-scale input can drive the limiter's input to through a profile
// just under the bound stays below the limiter's guard, and reaches close to it.
#include "DataRoot.h"
#include "PluginHost.h"
#include "SeedSofa.h"
#include "Settle.h"
#include "SofaFixture.h"
#include "Waiting.h"

#include "tavrel/engine/HrtfDatabase.h"
#include "tavrel/store/DeviceId.h"
#include "tavrel/store/PersistenceManager.h"
#include "tavrel/store/StoreFiles.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>

namespace
{
namespace sofa = tavrel::sofa;

const juce::File bundle (TAVREL_VST3_BUNDLE_PATH);
const juce::File seeds (TAVREL_SOFA_SEEDS);
constexpr double rate = 44100.0;
constexpr int blockSize = 512;

/** What this process writes to its standard error meanwhile, where a hosted plug-in's log lines go. It
    still reaches the standard error too (a sanitizer's report among it), line by line. */
class CapturedStandardError
{
public:
    CapturedStandardError()
    {
        std::cerr.flush();
        std::fflush (stderr);
        int ends[2];
        if (::pipe (ends) != 0)
            return;
        original = ::dup (STDERR_FILENO);
        ::dup2 (ends[1], STDERR_FILENO);
        ::close (ends[1]);
        reader = std::thread ([this, from = ends[0]] { readUntilTheEnd (from); });
    }
    ~CapturedStandardError()
    {
        if (! reader.joinable())
            return;
        std::cerr.flush();
        std::fflush (stderr);
        ::dup2 (original, STDERR_FILENO); // the pipe's last writer goes: the reader meets its end
        reader.join();
        ::close (original);
    }

    /** The plug-in's log lines written so far: a mark written after them is waited for, so that the
        pipe has handed over everything before it. */
    juce::StringArray tavrelLines() const
    {
        std::unique_lock<std::mutex> l (lock);
        const auto wanted = ++marksWritten;
        const auto mark = markText + std::to_string (wanted) + "\n";
        l.unlock();
        [[maybe_unused]] const auto written = ::write (STDERR_FILENO, mark.data(), mark.size());
        l.lock();
        seen.wait_for (l, std::chrono::milliseconds (testsupport::waitLimitMs), [&] { return marksRead >= wanted; });
        return lines;
    }

private:
    void readUntilTheEnd (int from)
    {
        std::string partial;
        char chunk[4096];
        for (ssize_t n; (n = ::read (from, chunk, sizeof chunk)) != 0;)
        {
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                break;
            partial.append (chunk, (size_t) n);
            for (size_t end; (end = partial.find ('\n')) != std::string::npos; partial.erase (0, end + 1))
                take (partial.substr (0, end));
        }
        if (! partial.empty())
            take (partial);
        ::close (from);
    }

    void take (const std::string& line)
    {
        const std::lock_guard<std::mutex> l (lock);
        if (line.rfind (markText, 0) == 0)
        {
            ++marksRead;
            seen.notify_all();
            return;
        }
        const auto withEnd = line + "\n";
        [[maybe_unused]] const auto written = ::write (original, withEnd.data(), withEnd.size());
        if (line.rfind ("Tavrel: ", 0) == 0)
            lines.add (juce::String::fromUTF8 (line.data(), (int) line.size()));
    }

    inline static const std::string markText = "(captured up to here) ";
    int original = -1;
    std::thread reader;
    mutable std::mutex lock;
    mutable std::condition_variable seen;
    mutable int marksWritten = 0;
    int marksRead = 0;
    juce::StringArray lines;
};

/** Stores the profile of a user as a download leaves it: encrypted, its digest recorded; false on failure. */
bool storeProfile (const juce::String& user, juce::MemoryBlock plain)
{
    auto store = createPersistenceManager (tavrel::platform::dataFolder().getChildFile ("Presets"));
    store->addUserRecord (user + "@example.com", "hrtf_" + user, "", "o");
    if (plain.getSize() == 0
        || ! store->storePulledHrtf (user + "@example.com", juce::JSON::parse ("{\"hrtf_id\": \"hrtf_" + user + "\"}"),
                                     tavrel::store::hrtfDigestOf (plain.getData(), plain.getSize())))
        return false;
    makeDeviceCipher().encrypt (plain);
    return store->getUserHrtfFile (0).replaceWithData (plain.getData(), plain.getSize());
}

std::unique_ptr<juce::AudioPluginInstance> load (const juce::File& from, double sampleRate = rate)
{
    juce::String error;
    auto instance = tavrel::host::loadPlugin (from, sampleRate, blockSize, error, true);
    EXPECT_NE (instance, nullptr) << error;
    return instance;
}

/** Renders silence offline, in blocks of the given size: each block waits for the loads asked for. */
void bounce (juce::AudioPluginInstance& instance, int blocks, int size = blockSize)
{
    juce::AudioBuffer<float> silence (2, size * blocks);
    silence.clear();
    tavrel::host::render (instance, silence, size);
}

/** Whether a block of noise comes out exactly as it went in. */
bool passesAudioUntouched (juce::AudioPluginInstance& instance)
{
    juce::AudioBuffer<float> audio (2, blockSize * 8), original;
    juce::Random rng (3);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < audio.getNumSamples(); ++i)
            audio.setSample (ch, i, rng.nextFloat() - 0.5f);
    original.makeCopyOf (audio);
    tavrel::host::render (instance, audio, blockSize);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < audio.getNumSamples(); ++i)
            if (audio.getSample (ch, i) != original.getSample (ch, i))
                return false;
    return true;
}
} // namespace

// An instance says each thing once: the reason a profile is not loaded, or what a loaded file lacks, when
// an instance first meets it, never again for a restore, a reset or a prepare that meets the same user and
// bytes; and nothing for a user who has no profile yet (before onboarding every user is one).
TEST (SilentProfileHosted, TwoInstancesSayEachReasonOnceOverTheirRestoresResetsAndPrepares)
{
    if (! seedsofa::haveTools (TAVREL_NCGEN))
        GTEST_SKIP() << "ncgen and ncdump (Debian package netcdf-bin) are needed to make the SOFA files";

    enum class Stored { nobody, userWithoutProfile, profileFileGone, silentProfile, unreadVariants, noReader };
    struct Case
    {
        const char* what;
        Stored stored;
        const char* line; // what each instance says once (empty: nothing)
        bool rendered;
    };
    const Case cases[] = {
        { "no user stored", Stored::nobody, "", false },
        { "a user who has no profile yet", Stored::userWithoutProfile, "", false },
        { "a user whose profile's file is gone", Stored::profileFileGone,
          "Tavrel: the HRTF of user 1 is not loaded: the HRTF file hrtf_gone of the selected user is missing", false },
        { "a profile the limiter would silence", Stored::silentProfile,
          "Tavrel: the HRTF of user 1 is not loaded: Data.IR holds a response too loud to render", false },
        { "a profile whose variants are not held as read", Stored::unreadVariants,
          "Tavrel: the HRTF of user 1 is loaded, but Data.CFlist names 2 intensity variants that Data.CFIR "
          "does not hold as read: every intensity renders the plain responses", true },
        { "a bundle without its reader", Stored::noReader, "Tavrel: the SOFA reader ", false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        endtoend::DataRoot data ("tavrel-silent-hosted");
        ASSERT_TRUE (data.installAssetLibrary());
        const auto scratch = data.root.getChildFile ("scratch");
        auto from = bundle;
        switch (c.stored)
        {
            case Stored::nobody:
                break;
            case Stored::userWithoutProfile:
                createPersistenceManager (data.folder.getChildFile ("Presets"))->registerUserAfterPin ("new@example.com");
                break;
            case Stored::profileFileGone:
                createPersistenceManager (data.folder.getChildFile ("Presets"))->addUserRecord ("gone@example.com", "hrtf_gone", "", "o");
                break;
            case Stored::silentProfile:
                ASSERT_TRUE (storeProfile ("silent", seedsofa::fromSeed (TAVREL_NCGEN, seeds.getChildFile ("plain.sofa"), scratch,
                                                                         [] (const juce::String&, int, double v) { return v * 1.0e6; })));
                break;
            case Stored::unreadVariants:
                ASSERT_TRUE (storeProfile ("packed", seedsofa::fromSeed (TAVREL_NCGEN, seeds.getChildFile ("variants.sofa"),
                                                                         scratch, seedsofa::unchanged, { "Data.CFIR" })));
                break;
            case Stored::noReader:
                ASSERT_TRUE (storeProfile ("plain", seedsofa::fromSeed (TAVREL_NCGEN, seeds.getChildFile ("plain.sofa"),
                                                                        scratch, seedsofa::unchanged)));
                from = data.root.getChildFile ("readerless").getChildFile (bundle.getFileName());
                ASSERT_TRUE (bundle.copyDirectoryTo (from));
                for (const auto& binaries : from.getChildFile ("Contents").findChildFiles (juce::File::findDirectories, false, "*-linux"))
                    ASSERT_TRUE (binaries.getChildFile (HrtfDatabase::readerProcessName).deleteFile());
                break;
        }

        const CapturedStandardError log;
        std::unique_ptr<juce::AudioPluginInstance> instances[] = { load (from), load (from) };
        for (auto& instance : instances)
        {
            ASSERT_NE (instance, nullptr);
            bounce (*instance, 4);
        }

        // As a host restores a project and stops and starts its transport, and a user changes the block size.
        juce::MemoryBlock states[2];
        for (int i = 0; i < 2; ++i)
            instances[i]->getStateInformation (states[i]);
        for (int step = 0; step < 10; ++step)
        {
            auto& instance = *instances[step % 2];
            const auto& state = states[step % 2];
            instance.setStateInformation (state.getData(), (int) state.getSize());
            bounce (instance, 2);
            instance.reset();
            bounce (instance, 2);
            if (step % 4 < 2)
                for (const int size : { 256, blockSize }) // (a host renders no block above the prepared size)
                {
                    instance.releaseResources();
                    instance.prepareToPlay (rate, size);
                    bounce (instance, 2, size);
                }
        }

        // A busy machine may refuse for a moment to seal the file in memory that the profile is read into;
        // the plug-in says so each time and reads it again. That is the machine's moment, not a reason of
        // the profile's, and is not counted.
        juce::StringArray lines;
        for (const auto& line : log.tavrelLines())
            if (! line.startsWith ("Tavrel: the HRTF file could not be held in memory ("))
                lines.add (line);
        const int expected = juce::String (c.line).isEmpty() ? 0 : 2;
        EXPECT_EQ (lines.size(), expected) << lines.joinIntoString ("\n");
        for (const auto& line : lines)
            EXPECT_TRUE (line.startsWith (c.line)) << line;

        // The audio passes through unless the profile loaded (and the room simulation renders it); with
        // the limiter bypassed nothing delays the audio that passes.
        for (auto& instance : instances)
        {
            endtoend::settle (*instance, { { "vekLimiterBypass", "On" } }, blockSize);
            EXPECT_EQ (passesAudioUntouched (*instance), ! c.rendered);
        }
    }
}

// The bound is exact for a response of one tap (the sum of magnitudes of a convolution is the product of
// theirs when one of them is a single tap). Through the plug-in at the loudest setting of its chain, with
// every response a single tap just under the bound: the largest sample a full-scale input can make at the
// limiter's input (the sum of magnitudes of the chain's response, met by the input that follows its signs)
// stays below the guard, and rendered with the limiter on that input comes out with no chunk silenced. At
// 11.025 kHz with the tap next to the start (the loudest the chain gets at any rate) it comes within 1 %
// of the guard; at 44.1 kHz, where the chain is quieter, within what the bound leaves for such rates. A
// profile just over the bound is refused.
TEST (SilentProfileHosted, AtTheLoudestSettingAProfileJustUnderTheBoundComesCloseToTheGuardAndIsNeverSilenced)
{
    if (! sofafixture::haveNcgen (TAVREL_NCGEN))
        GTEST_SKIP() << "ncgen (Debian package netcdf-bin) is needed to make the SOFA files";

    struct Case
    {
        double sampleRate;
        int position;  // of the tap in every response
        double share;  // of the bound
        double closest; // the least share of the guard the worst input reaches
    };
    for (const auto& c : { Case { 11025.0, 1, 0.999, 0.99 }, Case { 44100.0, 0, 0.999, 0.65 },
                           Case { 44100.0, 0, 1.001, 0.0 } })
    {
        SCOPED_TRACE (juce::String (c.sampleRate) + " Hz, tap " + juce::String (c.position) + ", "
                      + juce::String (c.share) + " of the bound");
        endtoend::DataRoot data ("tavrel-silent-edge");
        ASSERT_TRUE (data.installAssetLibrary());
        const float tap = (float) (c.share * sofa::maxResponseMagnitudeSum);
        const int position = c.position;
        ASSERT_TRUE (storeProfile ("edge", sofafixture::makeSofa (TAVREL_NCGEN, sofafixture::rings (15.0f),
                                                                  [tap, position] (int, int)
                                                                  {
                                                                      std::vector<float> taps ((size_t) position + 1, 0.0f);
                                                                      taps.back() = tap;
                                                                      return taps;
                                                                  },
                                                                  data.root.getChildFile ("scratch"))));
        const CapturedStandardError log;
        auto plugin = load (bundle, c.sampleRate);
        ASSERT_NE (plugin, nullptr);
        // The loudest pairing of the stored responses: studio 12's monitors with the correction filter of
        // model 8, all the room's ambience, the balance's +2 dB on the right ear, and nothing lowering it.
        endtoend::settle (*plugin, { { "room", "12" } }, blockSize);
        endtoend::settle (*plugin, { { "zantomiOn", "On" }, { "headphoneModel", "8" }, { "ambienceBypass", "Off" },
                                     { "ambience", "100" }, { "presetType", "0" }, { "presetBypass", "Off" },
                                     { "presetAmount", "100" }, { "lrBalanceBypass", "Off" }, { "lrBalance", "1" },
                                     { "vekLimiterInputGain", "0" }, { "masterGainBypass", "On" },
                                     { "vekLimiterBypass", "On" } },
                          blockSize);
        if (c.share > 1.0)
        {
            EXPECT_TRUE (passesAudioUntouched (*plugin)) << "refused";
            EXPECT_TRUE (log.tavrelLines().joinIntoString ("\n").contains ("too loud to render"))
                << log.tavrelLines().joinIntoString ("\n");
            continue;
        }

        // With the limiter bypassed the output is the limiter's input: the chain's response to an impulse
        // in each input.
        constexpr int length = 1 << 17;
        juce::AudioBuffer<float> responses[2];
        for (int input = 0; input < 2; ++input)
        {
            responses[input].setSize (2, length);
            responses[input].clear();
            responses[input].setSample (input, 0, 1.0f);
            tavrel::host::render (*plugin, responses[input], blockSize);
        }
        int ear = 0;
        double reach[2] = {};
        for (int e = 0; e < 2; ++e)
        {
            for (const auto& r : responses)
                for (int i = 0; i < length; ++i)
                    reach[e] += std::abs ((double) r.getSample (e, i));
            ear = reach[e] > reach[ear] ? e : ear;
        }
        std::printf ("%.0f Hz: a profile at %.3f of the bound reaches %.1f at the limiter's input (%.2f %% of its guard)\n",
                     c.sampleRate, c.share, reach[ear], 100.0 * reach[ear] / sofa::limiterGuardLevel);
        EXPECT_LT (reach[ear], sofa::limiterGuardLevel) << "the bound keeps every full-scale input below the guard";
        EXPECT_GT (reach[ear], c.closest * sofa::limiterGuardLevel) << "and is no looser than the chain";

        // The full-scale input that reaches it: each input follows the signs of its response at that ear,
        // reversed, so that they all add up at the response's last sample.
        int last = 0;
        for (const auto& r : responses)
            for (int i = 0; i < length; ++i)
                last = r.getSample (ear, i) != 0.0f ? std::max (last, i) : last;
        juce::AudioBuffer<float> worst (2, last + length / 4);
        worst.clear();
        for (int input = 0; input < 2; ++input)
            for (int i = 0; i <= last; ++i)
            {
                const float g = responses[input].getSample (ear, last - i);
                worst.setSample (input, i, g > 0.0f ? 1.0f : (g < 0.0f ? -1.0f : 0.0f));
            }
        auto direct = worst;
        tavrel::host::render (*plugin, direct, blockSize);
        EXPECT_NEAR (direct.getSample (ear, last), reach[ear], 1.0e-3 * reach[ear]) << "the input reaches it";

        // With the limiter on, nothing of it is silenced: around that moment (and the limiter's delay after
        // it) no 32 frames in a row come out as zero.
        endtoend::settle (*plugin, { { "vekLimiterBypass", "Off" } }, blockSize);
        auto limited = worst;
        tavrel::host::render (*plugin, limited, blockSize);
        int run = 0, longest = 0;
        for (int i = last - 4096; i < last + 4096; ++i)
        {
            run = limited.getSample (0, i) == 0.0f && limited.getSample (1, i) == 0.0f ? run + 1 : 0;
            longest = std::max (longest, run);
        }
        EXPECT_LT (longest, 32) << "a chunk the limiter's guard took as silence";
        EXPECT_TRUE (log.tavrelLines().isEmpty()) << log.tavrelLines().joinIntoString ("\n");
    }
}
