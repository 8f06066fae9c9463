// The built Tavrel.vst3 with its window open in a host of our own that acts as either kind of host (see
// tools/vst3host/RawHost.h), on a screen of the test's own where the real pointer clicks it: after a
// restore, what the user does in the window is kept, also when it equals a value the plug-in told the host
// before the restore.
#include "EditorWorld.h"
#include "OwnScreen.h"
#include "RawHost.h"
#include "Waiting.h"

#include "tavrel/plugin/Parameters.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <cstdlib>
#include <mutex>

using tavrel::host::RawHost;

namespace
{
float room (int v) { return (float) v / 127.0f; }
float ambience (float percent) { return percent / 100.0f; }

/** What the hosted plug-in holds, as it saves it. */
struct Saved
{
    std::map<juce::String, float> values;
    std::vector<float> ambienceMemory;

    explicit Saved (RawHost& host)
    {
        const auto xml = tavrel::host::pluginStateFrom (host.saveState());
        if (xml == nullptr)
            return;
        for (auto* child : xml->getChildIterator())
            values[child->getStringAttribute ("id")] = (float) child->getDoubleAttribute ("value");
        for (const auto& t : juce::StringArray::fromTokens (xml->getStringAttribute ("lastSelectedAmbienceDictionary"), " ", {}))
            if (t.isNotEmpty())
                ambienceMemory.push_back (t.getFloatValue());
    }
    float operator[] (const char* id) const
    {
        const auto it = values.find (id);
        return it != values.end() ? it->second : std::nanf ("");
    }
};

/** A block of silence, and a turn of the host's run loop, which the plug-in's window has joined. */
void renderSilence (RawHost& host)
{
    juce::AudioBuffer<float> silence (2, 512);
    silence.clear();
    host.process (silence);
    host.runLoopOnce();
}

/** Renders until the plug-in holds the value (in its own units) and the host shows it (normalised). */
bool settlesAt (RawHost& host, const char* id, float value, float normalised)
{
    return testsupport::sleepUntil ([&] {
        renderSilence (host);
        return std::abs (Saved (host)[id] - value) < 1.0e-3f && std::abs (host.hostValue (id) - normalised) < 1.0e-5f;
    });
}

/** Renders until the host shows the value, without asking the plug-in for its state. */
bool hostShows (RawHost& host, const char* id, float normalised)
{
    return testsupport::sleepUntil ([&] {
        renderSilence (host);
        return std::abs (host.hostValue (id) - normalised) < 1.0e-5f;
    });
}

/** Clicks (twice for a double click) at a point of the screen with the real pointer. */
bool click (const juce::String& display, juce::Point<int> at, int clicks = 1)
{
    auto* x = XOpenDisplay (display.toRawUTF8());
    if (x == nullptr)
        return false;
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    const bool haveTest = XTestQueryExtension (x, &eventBase, &errorBase, &major, &minor) != 0;
    if (haveTest)
    {
        XTestFakeMotionEvent (x, -1, at.x, at.y, CurrentTime);
        for (int i = 0; i < clicks; ++i)
        {
            XTestFakeButtonEvent (x, 1, True, CurrentTime);
            XTestFakeButtonEvent (x, 1, False, CurrentTime);
        }
        XFlush (x);
    }
    XCloseDisplay (x);
    return haveTest;
}

/** True once the host's window holds the plug-in's, on the screen and of the given size. */
bool showsPluginWindow (const juce::String& display, juce::Point<int> size)
{
    auto* x = XOpenDisplay (display.toRawUTF8());
    if (x == nullptr)
        return false;
    bool shown = false;
    ::Window rootWindow = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (XQueryTree (x, DefaultRootWindow (x), &rootWindow, &parent, &children, &count) != 0)
    {
        for (unsigned i = 0; i < count && ! shown; ++i)
        {
            ::Window r = 0, p = 0, *inner = nullptr;
            unsigned innerCount = 0;
            if (XQueryTree (x, children[i], &r, &p, &inner, &innerCount) == 0)
                continue;
            for (unsigned j = 0; j < innerCount && ! shown; ++j)
            {
                XWindowAttributes a;
                shown = XGetWindowAttributes (x, inner[j], &a) != 0 && a.map_state == IsViewable && a.width == size.x
                        && a.height == size.y;
            }
            if (inner != nullptr)
                XFree (inner);
        }
        if (children != nullptr)
            XFree (children);
    }
    XCloseDisplay (x);
    return shown;
}

class HostKindsWindow : public windowworld::EditorTest, public ::testing::WithParamInterface<RawHost::Kind>
{
protected:
    /** Where the window has the things these tests click, read off the same window built in this process
        at the size the hosted one opens at. */
    void findPlaces()
    {
        makeProcessor();
        addUser ("ana");
        auto& e = openEditor();
        settle();
        const auto& studios = processor->getStudios().getItems();
        const auto centre = [&e] (const juce::Component& c) { return e.getLocalPoint (&c, c.getLocalBounds().getCentre()); };
        untunedStudio = centre (*studios[3]); // first speaker 10, never visited
        ambienceSlider = centre (e.studioMenu.mainControlsTab.ambienceSlider);
        windowSize = { e.getWidth(), e.getHeight() };
        closeEditor();
        processor.reset();
    }

    juce::Point<int> untunedStudio, ambienceSlider, windowSize;
};

std::string kindName (const ::testing::TestParamInfo<RawHost::Kind>& info)
{
    return info.param == RawHost::Kind::queuesEveryValue ? "HostThatQueuesEveryValue" : "HostThatKeepsTheLastValue";
}
} // namespace

TEST_P (HostKindsWindow, WhatTheUserDoesInTheWindowAfterARestoreIsKeptThoughItEqualsAValueToldBeforeIt)
{
    TAVREL_NEEDS_DISPLAY();
    findPlaces();
    windowworld::OwnScreen ownScreen ({ "-screen", "0", "1280x1024x24", "-dpi", "96" });
    if (ownScreen.name.isEmpty())
        GTEST_SKIP() << "needs Xvfb to start a screen of its own";
    // The hosted plug-in reads the same data folder, and opens its window on that screen.
    ::setenv ("TAVREL_DATA_ROOT", root.getFullPathName().toRawUTF8(), 1);
    ::setenv ("DISPLAY", ownScreen.name.toRawUTF8(), 1);

    juce::String error;
    auto host = RawHost::load (juce::File (TAVREL_VST3_BUNDLE_PATH), GetParam(), 48000.0, 512, error);
    ASSERT_NE (host, nullptr) << error;
    // What the host hears of the ambience from the plug-in, and the answer to a marker (below).
    std::atomic<int> ambienceHeard { 0 };
    std::atomic<bool> markerHeard { false };
    std::mutex heardLock;
    std::vector<float> ambienceValuesHeard;
    host->onEditFromPlugin = [&] (const juce::String& id, float value) {
        if (id == "ambience")
        {
            const std::lock_guard<std::mutex> sl (heardLock);
            ambienceValuesHeard.push_back (value);
            ++ambienceHeard;
        }
        if (id == "lrBalanceBypass")
            markerHeard = true;
    };
    // Once the window's change has reached the host, everything the plug-in tells the host after it has
    // too: a value between two steps set by the host, which the plug-in answers with the step it took,
    // from its message thread after every write asked for before; then a block hands back what the host
    // queued. Only then is the plug-in asked for its state (the host asks for it in between no more than
    // a host that restores and then lets the user work would).
    // What the host hears of the ambience from here on.
    const auto listenFromNow = [&] {
        const std::lock_guard<std::mutex> sl (heardLock);
        ambienceValuesHeard.clear();
        return ambienceHeard.load();
    };
    const auto afterTheWindowsChange = [&] (int heardBefore) {
        EXPECT_TRUE (testsupport::sleepUntil ([&] {
            renderSilence (*host);
            return ambienceHeard.load() > heardBefore;
        })) << "the window's change reaches the host";
        markerHeard = false;
        host->setFromHost ("lrBalanceBypass", 0.3f);
        EXPECT_TRUE (testsupport::sleepUntil ([&] {
            renderSilence (*host);
            return markerHeard.load();
        })) << "the plug-in answers a value between two steps";
        renderSilence (*host);
        const std::lock_guard<std::mutex> sl (heardLock);
        for (const float v : ambienceValuesHeard)
            EXPECT_NEAR (v, ambience (40), 1.0e-5f) << "the plug-in tells the host nothing but the user's 40 %";
    };
    renderSilence (*host);
    ASSERT_TRUE (host->openWindow());
    ASSERT_TRUE (testsupport::sleepUntil ([&] {
        renderSilence (*host);
        return showsPluginWindow (ownScreen.name, windowSize);
    })) << "the plug-in's window opens at " << windowSize.x << " x " << windowSize.y;

    // Echo Bar Studio B (first speaker 12) at 70 %: the state restored each time.
    host->setFromHost ("room", room (12));
    ASSERT_TRUE (settlesAt (*host, "room", 12.0f, room (12)));
    host->setFromHost ("ambience", ambience (70));
    ASSERT_TRUE (settlesAt (*host, "ambience", 70.0f, ambience (70)));
    const auto saved = host->saveState();

    // Before each restore the host moves to the Live Room (first speaker 4), never tuned: the plug-in
    // recalls its 40 % and tells the host. Between that and the window, the host does not ask for the
    // plug-in's state.
    const auto toldFortyThenRestored = [&] {
        host->setFromHost ("room", room (4));
        ASSERT_TRUE (hostShows (*host, "ambience", ambience (40))) << "the recall of the Live Room";
        host->restoreState (saved);
        ASSERT_TRUE (hostShows (*host, "ambience", ambience (70))) << "the restored ambience";
        ASSERT_TRUE (hostShows (*host, "room", room (12))) << "the restored studio";
    };

    // The ambience double-clicked to its default, 40 %.
    toldFortyThenRestored();
    int heard = listenFromNow();
    ASSERT_TRUE (click (ownScreen.name, ambienceSlider, 2));
    afterTheWindowsChange (heard);
    {
        const Saved now (*host);
        EXPECT_NEAR (now["ambience"], 40.0f, 1.0e-3f) << "the plug-in keeps the user's 40 %";
        EXPECT_FLOAT_EQ (now.ambienceMemory[4], 40.0f) << "Echo Bar Studio B remembers the user's 40 %";
        EXPECT_NEAR (host->hostValue ("ambience"), ambience (40), 1.0e-5f) << "the host shows the user's 40 %";
    }

    // A studio never tuned chosen in the list: it brings its 40 %.
    toldFortyThenRestored();
    heard = listenFromNow();
    ASSERT_TRUE (click (ownScreen.name, untunedStudio));
    afterTheWindowsChange (heard);
    {
        const Saved now (*host);
        EXPECT_EQ (now["room"], 10.0f) << "the studio's first speaker";
        EXPECT_NEAR (now["ambience"], 40.0f, 1.0e-3f) << "the plug-in keeps the studio's 40 %";
        EXPECT_FLOAT_EQ (now.ambienceMemory[4], 70.0f) << "Echo Bar Studio B keeps its 70 %";
        EXPECT_NEAR (host->hostValue ("room"), room (10), 1.0e-5f);
        EXPECT_NEAR (host->hostValue ("ambience"), ambience (40), 1.0e-5f) << "the host shows the studio's 40 %";
    }

    host->closeWindow();
}

INSTANTIATE_TEST_SUITE_P (BothKinds, HostKindsWindow,
                          ::testing::Values (RawHost::Kind::queuesEveryValue, RawHost::Kind::keepsLastValue), kindName);
