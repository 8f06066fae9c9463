// The built Tavrel.vst3's window opened the way a Linux host opens it (the view made on the host's thread
// before the host's run loop is attached, then attached to a window of the host's), on screens of a known
// size: each in an X server of its own, the window in a process of its own (tavrel_hosted_window_probe).
#include "EditorWorld.h"
#include "OwnScreen.h"
#include "Waiting.h"

#include <X11/Xlib.h>

#include <map>

namespace
{
/** The screen's height in logical pixels at 96 dpi, from the size and the millimetres the X server reports
    (the framework takes the mean of the horizontal and vertical dpi); 0 when the server cannot be reached. */
int logicalHeight (const juce::String& display)
{
    auto* x = XOpenDisplay (display.toRawUTF8());
    if (x == nullptr)
        return 0;
    const int s = DefaultScreen (x);
    const double dpi = (DisplayWidth (x, s) * 25.4 / DisplayWidthMM (x, s) + DisplayHeight (x, s) * 25.4 / DisplayHeightMM (x, s)) / 2.0;
    const int height = (int) (DisplayHeight (x, s) * 96.0 / dpi);
    XCloseDisplay (x);
    return height;
}

/** The probe's printed sizes by stage ("opened", "shown"), empty when it failed (the text says why).
    The probe waits for the sizes expected at each stage (none for a stage it does not reach) before it
    prints them. */
std::map<juce::String, juce::Point<int>> openHosted (const juce::String& display, const juce::File& dataRoot,
                                                     bool showControls, juce::String& output,
                                                     juce::Point<int> expectedOpened, juce::Point<int> expectedShown)
{
    juce::StringArray command { "/usr/bin/env", "DISPLAY=" + display, "TAVREL_DATA_ROOT=" + dataRoot.getFullPathName(),
                                TAVREL_HOSTED_WINDOW_PROBE, TAVREL_VST3_BUNDLE_PATH };
    const auto size = [] (juce::Point<int> p) { return juce::String (p.x) + "x" + juce::String (p.y); };
    command.addArray ({ "--opened", size (expectedOpened) });
    if (showControls)
        command.addArray ({ "--show-controls", "--shown", size (expectedShown) });
    juce::ChildProcess probe;
    std::map<juce::String, juce::Point<int>> sizes;
    if (! probe.start (command))
    {
        output = "the probe did not start";
        return sizes;
    }
    output = probe.readAllProcessOutput();
    for (const auto& line : juce::StringArray::fromLines (output))
    {
        const auto words = juce::StringArray::fromTokens (line, " ", {});
        if (words.size() == 3 && (words[0] == "opened" || words[0] == "shown"))
            sizes[words[0]] = { words[1].getIntValue(), words[2].getIntValue() };
    }
    return sizes;
}
} // namespace

using HostedWindow = windowworld::EditorTest;
using windowworld::OwnScreen;

TEST_F (HostedWindow, TheHostedWindowOpensAtTheSizeRuleOfTheScreenItOpensOn)
{
    // A stored user with a profile: the window opens on the studio, with no onboarding page over the
    // Show Controls button.
    addUser ("host");
    processor.reset();

    struct Case
    {
        const char* screen;
        juce::StringArray arguments;
        bool showControls; // clicks "Show Controls" once the window is open
    };
    const Case cases[] = {
        // The server's default dpi, as in the test run's own screen.
        { "1280x1024", { "-screen", "0", "1280x1024x24" }, false },
        { "1280x800 at 96 dpi", { "-screen", "0", "1280x800x24", "-dpi", "96" }, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.screen);
        OwnScreen screen (c.arguments);
        if (screen.name.isEmpty())
            GTEST_SKIP() << "needs Xvfb to start a screen of its own";
        const int usable = logicalHeight (screen.name); // no window manager: the whole screen is usable

        juce::String output;
        if (! c.showControls)
        {
            ASSERT_GE (usable, 960);
            const juce::Point<int> full (1000, 800);
            auto sizes = openHosted (screen.name, root, false, output, full, {});
            EXPECT_EQ (sizes["opened"], full) << output;
            continue;
        }

        // Compact: the studio is the usable height less 480 (here about 320, under 357), so the window
        // opens with the controls hidden at the studio picture's 480, and grows by the controls' 320 below
        // a studio of that height when they are shown.
        ASSERT_TRUE (usable > 790 && usable < 810) << usable;
        const juce::Point<int> hidden (1000, 480), shown (1000, usable - 480 + 320);
        auto sizes = openHosted (screen.name, root, true, output, hidden, shown);
        EXPECT_EQ (sizes["opened"], hidden) << output;
        EXPECT_EQ (sizes["shown"], shown) << output;
    }
}
