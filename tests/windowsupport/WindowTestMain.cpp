// Test main of the window tests: the framework started on the main thread, the fonts pinned to the
// Liberation folder (so text measures the same whatever else is installed), and X prepared for a
// display without a window manager.
#include "HelperPrograms.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <X11/Xlib.h>

#include <cstdlib>
#include <csignal>

namespace
{
int ignoreXErrors (Display*, XErrorEvent*)
{
    return 0; // Xvfb has no window manager; harmless errors (BadAtom and the like) must not end the run
}
} // namespace

int main (int argc, char** argv)
{
    // As in hosts, a write to a pipe or socket whose reader has gone (a service connection, the message
    // queue of a plug-in module shutting down) must come back as an error, not end the process.
    std::signal (SIGPIPE, SIG_IGN);
    testsupport::useBuiltHelperPrograms(); // a downloaded profile is read as the engine reads it
    ::setenv ("JUCE_FONT_PATH", "/usr/share/fonts/truetype/liberation", 1);
    if (const char* display = std::getenv ("DISPLAY"); display != nullptr && *display != 0)
    {
        XInitThreads();
        XSetErrorHandler (ignoreXErrors);
    }
    juce::ScopedJuceInitialiser_GUI juceInit;
    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
