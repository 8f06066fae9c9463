// Opens the built plug-in's window as a Linux host does (the view created on the host's thread, then
// attached to a window of the host's, whose run loop the plug-in joins) and prints its size. With
// --show-controls it then clicks the window's "Show Controls" button through the X server's test
// extension, as a user would, and prints the size again. The window tests run it on screens of their
// choosing; the data folder is the one TAVREL_DATA_ROOT names.
//
// The plug-in's messages may run late on a busy machine: given the size the caller expects at a stage
// (--opened / --shown <width>x<height>), the probe waits for it, with the tests' deadline, before it
// lets the size settle and prints it.
//
// Usage: tavrel_hosted_window_probe <Tavrel.vst3> [--show-controls] [--opened <w>x<h>] [--shown <w>x<h>]
//                                   [--screenshot <file.png>]
// Prints: "opened <width> <height>", then "shown <width> <height>".
#include "PluginHost.h"
#include "Waiting.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <csignal>
#include <cstdlib>
#include <iostream>

namespace
{
int ignoreXErrors (Display*, XErrorEvent*)
{
    return 0; // no window manager on the virtual screen: harmless errors must not end the run
}

/** Lets the host's loop run, which also runs the plug-in's once it has joined it. */
void pump (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

/** Pumps until the window has the expected size (unless none is given), then until its size has stayed
    the same for a while. */
juce::Rectangle<int> settledSize (juce::Component& window, juce::Point<int> expected)
{
    if (! expected.isOrigin())
        testsupport::pumpUntil ([&] { return window.getWidth() == expected.x && window.getHeight() == expected.y; });
    auto last = window.getLocalBounds();
    for (int stable = 0, rounds = 0; stable < 5 && rounds < 100; ++rounds)
    {
        pump (50);
        const auto now = window.getLocalBounds();
        stable = now == last ? stable + 1 : 0;
        last = now;
    }
    return last;
}

/** A click of the real pointer at a point of the screen. */
bool clickOnScreen (juce::Point<int> at)
{
    auto* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return false;
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    const bool haveTest = XTestQueryExtension (display, &eventBase, &errorBase, &major, &minor) != 0;
    if (haveTest)
    {
        XTestFakeMotionEvent (display, -1, at.x, at.y, CurrentTime);
        XFlush (display);
        pump (100);
        XTestFakeButtonEvent (display, 1, True, CurrentTime);
        XFlush (display);
        pump (50);
        XTestFakeButtonEvent (display, 1, False, CurrentTime);
        XFlush (display);
    }
    XCloseDisplay (display);
    return haveTest;
}

/** What the screen shows over the window, read from the X server (the plug-in's window is a native
    window of its own, which no component snapshot of the host's can see). */
bool screenshot (juce::Component& window, const juce::File& file)
{
    auto* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return false;
    const auto area = window.getScreenBounds();
    auto* xImage = XGetImage (display, DefaultRootWindow (display), area.getX(), area.getY(),
                              (unsigned) area.getWidth(), (unsigned) area.getHeight(), AllPlanes, ZPixmap);
    bool written = false;
    if (xImage != nullptr)
    {
        juce::Image image (juce::Image::RGB, area.getWidth(), area.getHeight(), false);
        {
            juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);
            for (int y = 0; y < area.getHeight(); ++y)
                for (int x = 0; x < area.getWidth(); ++x)
                {
                    const auto p = XGetPixel (xImage, x, y); // 24-bit TrueColor: 0xRRGGBB
                    pixels.setPixelColour (x, y, juce::Colour ((juce::uint8) (p >> 16), (juce::uint8) (p >> 8),
                                                               (juce::uint8) p));
                }
        }
        XDestroyImage (xImage);
        file.deleteFile();
        juce::FileOutputStream out (file);
        juce::PNGImageFormat png;
        written = out.openedOk() && png.writeImageToStream (image, out);
    }
    XCloseDisplay (display);
    return written;
}
} // namespace

int main (int argc, char** argv)
{
    std::signal (SIGPIPE, SIG_IGN);
    if (argc < 2)
    {
        std::cerr << "usage: tavrel_hosted_window_probe <Tavrel.vst3> [--show-controls] [--screenshot <file.png>]\n";
        return 2;
    }
    juce::StringArray args;
    for (int i = 2; i < argc; ++i)
        args.add (argv[i]);
    const auto expectedSize = [&args] (const char* stage) {
        const int i = args.indexOf (stage);
        if (i < 0 || i + 1 >= args.size())
            return juce::Point<int>();
        return juce::Point<int> (args[i + 1].upToFirstOccurrenceOf ("x", false, false).getIntValue(),
                                 args[i + 1].fromFirstOccurrenceOf ("x", false, false).getIntValue());
    };

    XInitThreads();
    XSetErrorHandler (ignoreXErrors);
    juce::ScopedJuceInitialiser_GUI gui;

    juce::String error;
    auto plugin = tavrel::host::loadPlugin (juce::File (juce::String (argv[1])), 48000.0, 512, error);
    if (plugin == nullptr)
    {
        std::cerr << "cannot load the plug-in: " << error << "\n";
        return 1;
    }

    int result = 0;
    {
        // As a DAW: the view is made on this thread, then attached to a window of ours when it is shown.
        std::unique_ptr<juce::AudioProcessorEditor> window (plugin->createEditorIfNeeded());
        if (window == nullptr)
        {
            std::cerr << "the plug-in made no view\n";
            return 1;
        }
        window->setTopLeftPosition (0, 0);
        window->addToDesktop (0);
        window->setVisible (true);

        auto size = settledSize (*window, expectedSize ("--opened"));
        std::cout << "opened " << size.getWidth() << " " << size.getHeight() << std::endl;

        if (args.contains ("--show-controls"))
        {
            // The Hide/Show Controls button sits at (145, 444), 79 x 23, while the controls are hidden.
            const auto button = window->getScreenPosition() + juce::Point<int> (145 + 39, 444 + 11);
            if (! clickOnScreen (button))
            {
                std::cerr << "the X server has no test extension\n";
                result = 1;
            }
            size = settledSize (*window, expectedSize ("--shown"));
            std::cout << "shown " << size.getWidth() << " " << size.getHeight() << std::endl;
        }

        if (const int i = args.indexOf ("--screenshot"); i >= 0 && i + 1 < args.size())
            screenshot (*window, juce::File (args[i + 1]));

        window.reset();
        pump (50);
    }
    plugin.reset();
    return result;
}
