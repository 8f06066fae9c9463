// Switching studios while audio plays through the built Tavrel.vst3: the engine fades from the old
// studio's filters (HRIRs, studio and room responses) to the new ones, both rendered from the same input,
// so the output never steps further than the signal itself does.
#include "PluginHost.h"
#include "StoredUsersFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <iterator>
#include <thread>

namespace
{
const juce::File switchBundle (TAVREL_VST3_BUNDLE_PATH);
constexpr double switchRate = 48000.0;
constexpr int preparedBlock = 512;
constexpr int switchEvery = 4800;  // 100 ms of audio
constexpr int renderLength = 96000; // 2 s of audio
// The engine's crossfade: a linear ramp of floor(0.05 s * rate) steps.
constexpr int fadeSteps = 2400;
// Two studios whose speakers stand at different angles (30 and 90 degrees) and whose studio and room
// responses differ, so every filter of a speaker changes at a switch.
constexpr const char* studioA = "0";
constexpr const char* studioB = "9";

/** A private data folder with the asset library and one stored user whose HRIRs differ by direction. */
struct SwitchLibrary : sofafixture::StoredUsersFolder
{
    SwitchLibrary()
        : StoredUsersFolder ("tavrel-switch", TAVREL_ASSET_LIBRARY, TAVREL_NCGEN, 1, StoredUsersFolder::directional)
    {
    }
};

/** The host's block sizes, the same for every render: mostly 64, now and then another size. */
int hostBlock (int index)
{
    static constexpr int sizes[] = { 64, 64, 64, 37, 64, 64, 128, 64, 1, 64, 100 };
    return sizes[index % (int) std::size (sizes)];
}

/** Renders the input in the host's blocks; before each block, `beforeBlock` sees where it starts. When
    paced, no block starts before its audio is due in wall-clock time, as a real-time host calls them, so
    the engine's loader thread gets the time it would get in a host. On a loaded machine blocks may come
    late; nothing waits for them, and the engine never waits for its loader in real time. */
juce::AudioBuffer<float> renderThrough (juce::AudioPluginInstance& plugin, const juce::AudioBuffer<float>& input,
                                        bool paced, const std::function<void (int)>& beforeBlock = {})
{
    auto audio = input;
    juce::MidiBuffer midi;
    const auto start = std::chrono::steady_clock::now();
    for (int position = 0, index = 0; position < audio.getNumSamples(); ++index)
    {
        if (paced)
            std::this_thread::sleep_until (start + std::chrono::microseconds ((long long) (position * 1.0e6 / switchRate)));
        if (beforeBlock)
            beforeBlock (position);
        const int n = juce::jmin (hostBlock (index), audio.getNumSamples() - position);
        juce::AudioBuffer<float> block (audio.getArrayOfWritePointers(), 2, position, n);
        plugin.processBlock (block, midi);
        position += n;
    }
    return audio;
}

/** A fresh real-time instance with room simulation and ambience on, the limiter and balance out, in the
    given studio, after silence long enough (in wall-clock time too) for the loader to have built every
    response. */
std::unique_ptr<juce::AudioPluginInstance> settledIn (const char* studio)
{
    juce::String error;
    auto plugin = tavrel::host::loadPlugin (switchBundle, switchRate, preparedBlock, error);
    EXPECT_NE (plugin, nullptr) << error;
    if (plugin == nullptr)
        return nullptr;
    for (const auto& [id, value] : std::initializer_list<std::pair<const char*, const char*>> {
             { "room", studio }, { "zantomiOn", "On" }, { "ambienceBypass", "Off" }, { "presetType", "0" },
             { "vekLimiterBypass", "On" }, { "lrBalanceBypass", "On" }, { "presetAmount", "100" },
             { "masterGain", "0" } })
        EXPECT_TRUE (tavrel::host::setParameter (*plugin, id, value)) << id;
    juce::AudioBuffer<float> silence (2, (int) switchRate);
    silence.clear();
    renderThrough (*plugin, silence, true, [] (int) { tavrel::host::dispatchPending (0); });
    return plugin;
}

/** The largest sample-to-sample step of any channel, and where it is. */
struct Step
{
    float size = 0.0f;
    int channel = 0, index = 0;
};
Step largestStep (const juce::AudioBuffer<float>& b)
{
    Step s;
    for (int ch = 0; ch < b.getNumChannels(); ++ch)
        for (int i = 1; i < b.getNumSamples(); ++i)
            if (const float d = std::abs (b.getSample (ch, i) - b.getSample (ch, i - 1)); d > s.size)
                s = { d, ch, i };
    return s;
}

float largestDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int from = 0)
{
    float worst = 0.0f;
    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        for (int i = from; i < a.getNumSamples(); ++i)
            worst = std::max (worst, std::abs (a.getSample (ch, i) - b.getSample (ch, i)));
    return worst;
}

/** Which studio the switching render asks for at a position: A, then B from the first switch on, and so on. */
bool wantsB (int position) { return (position / switchEvery) % 2 == 1; }
} // namespace

// Whenever the engine takes up a switch (late under load, or a request superseded by the next), its
// output must not step; only that some switch is taken up within 2 s of paced audio is assumed.
TEST (StudioSwitch, SwitchingStudiosBackAndForthWhilePlayingNeverSteps)
{
    if (! sofafixture::haveNcgen (TAVREL_NCGEN))
        GTEST_SKIP() << "ncgen (Debian package netcdf-bin) is needed to make the SOFA fixture";
    const SwitchLibrary library;
    ASSERT_TRUE (library.ready);

    // Inputs smooth enough that their renders step far less than the two studios' renders differ, so
    // that a switch without a fade shows wherever it falls (an impulse's render steps by about as much as
    // the studios differ, and would hide it): 4 ms raised-cosine pulses every 37 ms, and a 100 Hz tone.
    struct Input { const char* name; std::function<float (int)> sample; };
    const Input inputs[] = {
        { "a smoothed impulse every 37 ms", [] (int i) {
              constexpr int period = 1776, width = 192;
              const int k = i % period;
              return k < width ? 0.25f * (1.0f - std::cos (juce::MathConstants<float>::twoPi * (float) k / (float) width)) : 0.0f;
          } },
        { "a 100 Hz tone", [] (int i) { return 0.5f * std::sin (juce::MathConstants<float>::twoPi * 100.0f * (float) i / (float) switchRate); } },
    };

    for (const auto& in : inputs)
    {
        SCOPED_TRACE (in.name);
        juce::AudioBuffer<float> input (2, renderLength);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < renderLength; ++i)
                input.setSample (ch, i, in.sample (i));

        auto holdingA = settledIn (studioA);
        auto holdingB = settledIn (studioB);
        auto switching = settledIn (studioA);
        ASSERT_TRUE (holdingA != nullptr && holdingB != nullptr && switching != nullptr);

        const auto a = renderThrough (*holdingA, input, false);
        const auto b = renderThrough (*holdingB, input, false);
        bool askedForB = false;
        const auto y = renderThrough (*switching, input, true, [&] (int position) {
            if (wantsB (position) != askedForB)
            {
                askedForB = ! askedForB;
                EXPECT_TRUE (tavrel::host::setParameter (*switching, "room", askedForB ? studioB : studioA));
            }
        });

        // A linear crossfade y = (1 - g) a + g b, g rising by dg = 1 / fadeSteps a sample, steps by
        //   y[n] - y[n-1] = (1 - g[n]) da + g[n] db + dg (b[n-1] - a[n-1]),
        // so by at most max(|da|, |db|) + |dg| |b - a|: the static renders' own largest step (over both
        // studios and both ears) plus the fade's share of their largest difference. Outside the fades the
        // render is one of the static renders; a switch without a fade steps by up to |b - a|.
        const auto stepA = largestStep (a), stepB = largestStep (b), stepY = largestStep (y);
        const float signalStep = std::max (stepA.size, stepB.size);
        const float apart = largestDifference (a, b);
        const float bound = signalStep + apart / (float) fadeSteps + 1.0e-6f;
        ASSERT_GT (signalStep, 1.0e-3f) << "the plug-in renders sound";
        ASSERT_GT (apart, 0.1f * signalStep) << "the two studios sound clearly different";

        // The same switches made without a fade step further than that: the bound sees a click.
        juce::AudioBuffer<float> hard (2, renderLength);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < renderLength; ++i)
                hard.setSample (ch, i, wantsB (i) ? b.getSample (ch, i) : a.getSample (ch, i));
        const auto stepHard = largestStep (hard);
        EXPECT_GT (stepHard.size, bound) << "a switch without a fade would pass unseen";

        EXPECT_LE (stepY.size, bound) << "a click at sample " << stepY.index << " of channel " << stepY.channel
                                      << "; the static renders step by " << stepA.size << " (A) and " << stepB.size
                                      << " (B) at most, and differ by up to " << apart;
        // The render did switch: after the first switch it is neither studio's render throughout.
        EXPECT_GT (largestDifference (y, a, switchEvery), 0.1f * apart) << "the render never left studio A";
        EXPECT_GT (largestDifference (y, b, switchEvery), 0.1f * apart) << "the render only followed studio B";
    }
}
