// The window tests' harness: real components on a real (virtual) screen, driven by mouse events that go
// through the framework's own event path, looked at through their pixels.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace windowtest
{
/** True when an X display is there (the tests run under xvfb-run). */
bool haveDisplay();

/** Skips the calling test when there is no display to put components on. */
#define TAVREL_NEEDS_DISPLAY()                                                                    \
    do                                                                                            \
    {                                                                                             \
        if (! windowtest::haveDisplay())                                                          \
            GTEST_SKIP() << "needs a display: run under xvfb-run";                                \
    } while (false)

/** Puts a component on the desktop at the screen's top left for the lifetime of this object, and sends
    it mouse events as the window system would: through its peer, so the framework's mouse sources,
    enter/exit, hover, press, drag and click logic all run as with a real mouse. Positions are in the
    component's own coordinates. */
class OnScreen
{
public:
    explicit OnScreen (juce::Component& component);
    ~OnScreen();

    void move (juce::Point<float> position);
    void press (juce::Point<float> position);
    void drag (juce::Point<float> position); // moves with the button held
    void release (juce::Point<float> position);
    void click (juce::Point<float> position);
    void wheel (juce::Point<float> position, float deltaY);
    /** Moves the mouse out of the component, to the screen's far corner. */
    void leave();

    juce::Point<float> centreOf (const juce::Component& child) const;

private:
    void send (juce::Point<float> position, juce::ModifierKeys mods);

    juce::Component& component;
    juce::int64 time = 0;

    JUCE_DECLARE_NON_COPYABLE (OnScreen)
};

/** Lets queued messages, async updates and timers run for a while. */
void pump (int milliseconds = 20);

/** Lets messages run until the component (or a child) has the keyboard focus, for at most a second. Every
    test process on the display shares one X keyboard focus, so a window may have to wait for it. */
bool waitForKeyboardFocus (juce::Component& component);

/** The component as it paints (children included), at scale 1. */
juce::Image snapshot (juce::Component& component, juce::Rectangle<int> area = {});

/** The colour of one pixel of an image (opaque images and ARGB alike). */
juce::Colour pixelAt (const juce::Image& image, int x, int y);

/** The colour one gets by painting `top` over `bottom` (for expected colours of translucent fills). */
juce::Colour over (juce::Colour top, juce::Colour bottom);

/** Channel-wise closeness, with a message naming both colours when they differ. */
::testing::AssertionResult coloursNear (juce::Colour actual, juce::Colour expected, int tolerance = 3);

/** Replaces the link opener for the lifetime of this object and records what would have been opened. */
class OpenedAddresses
{
public:
    OpenedAddresses();
    ~OpenedAddresses();

    std::vector<juce::String> addresses;
};
} // namespace windowtest
