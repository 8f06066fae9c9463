/*
 * Drives a component through its native peer as a user's mouse would: OnScreen puts it on the
 * desktop, and its pointer methods all go through one sender that converts positions and stamps
 * times. The free functions run the message loop, wait for focus, take snapshots and compare
 * colours. OpenedAddresses records addresses in place of the address opener while it lives.
 */
#include "WindowTestSupport.h"

#include "tavrel/widgets/LinkOpener.h"

#include <cstdlib>

namespace windowtest
{
bool haveDisplay()
{
    const char* display = std::getenv ("DISPLAY");
    return display != nullptr && *display != 0;
}

OnScreen::OnScreen (juce::Component& c) : component (c)
{
    component.setTopLeftPosition (0, 0);
    component.addToDesktop (0);
    component.setVisible (true);
    // Later events add to this value instead of reading the clock again, so their stamps rise in
    // the order sent.
    time = juce::Time::currentTimeMillis();
    pump (30);
}

OnScreen::~OnScreen()
{
    if (component.isOnDesktop())
        component.removeFromDesktop();
}

// Takes a position in the component's own coordinates; without a peer the event is silently
// dropped.
void OnScreen::send (juce::Point<float> position, juce::ModifierKeys mods)
{
    if (auto* peer = component.getPeer())
    {
        time += 20; // far enough apart that two presses are never taken for a double-click by accident
        const auto inPeer = peer->globalToLocal (component.localPointToGlobal (position));
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, inPeer, mods,
                                juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, time);
    }
}

void OnScreen::move (juce::Point<float> p) { send (p, juce::ModifierKeys()); }
void OnScreen::press (juce::Point<float> p)
{
    // The pointer arrives with no button down first, so the press lands on what is already under
    // it.
    send (p, juce::ModifierKeys());
    send (p, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier));
}
void OnScreen::drag (juce::Point<float> p) { send (p, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier)); }
// The same event as a move: the button counts as released because the modifiers no longer hold it,
// so a move() after press() also ends the press.
void OnScreen::release (juce::Point<float> p) { send (p, juce::ModifierKeys()); }
void OnScreen::click (juce::Point<float> p)
{
    press (p);
    release (p);
}
void OnScreen::leave() { send ({ -5000.0f, -5000.0f }, juce::ModifierKeys()); }

void OnScreen::wheel (juce::Point<float> p, float deltaY)
{
    if (auto* peer = component.getPeer())
    {
        juce::MouseWheelDetails details;
        details.deltaX = 0.0f;
        details.deltaY = deltaY;
        details.isReversed = false;
        details.isSmooth = false;
        details.isInertial = false;
        time += 20;
        peer->handleMouseWheel (juce::MouseInputSource::InputSourceType::mouse,
                                peer->globalToLocal (component.localPointToGlobal (p)), time, details);
    }
}

juce::Point<float> OnScreen::centreOf (const juce::Component& child) const
{
    // Whole-number halves: a 79 x 23 child gives (39, 11) from its corner.
    return component.getLocalPoint (&child, child.getLocalBounds().getCentre()).toFloat();
}

void pump (int milliseconds)
{
    if (auto* mm = juce::MessageManager::getInstanceWithoutCreating())
        mm->runDispatchLoopUntil (milliseconds);
}

bool waitForKeyboardFocus (juce::Component& component)
{
    // At most 100 rounds of 10 ms, about a second; focus in a child counts too.
    for (int wait = 0; wait < 100 && ! component.hasKeyboardFocus (true); ++wait)
        pump (10);
    return component.hasKeyboardFocus (true);
}

juce::Image snapshot (juce::Component& component, juce::Rectangle<int> area)
{
    // An empty area means the whole component.
    return component.createComponentSnapshot (area.isEmpty() ? component.getLocalBounds() : area, true, 1.0f);
}

juce::Colour pixelAt (const juce::Image& image, int x, int y)
{
    return image.getPixelAt (x, y);
}

juce::Colour over (juce::Colour top, juce::Colour bottom)
{
    return bottom.overlaidWith (top);
}

::testing::AssertionResult coloursNear (juce::Colour actual, juce::Colour expected, int tolerance)
{
    // The tolerance is inclusive and per channel: with 2, 100 matches 102 but not 103.
    const auto near = [tolerance] (juce::uint8 a, juce::uint8 b) { return std::abs ((int) a - (int) b) <= tolerance; };
    if (near (actual.getRed(), expected.getRed()) && near (actual.getGreen(), expected.getGreen())
        && near (actual.getBlue(), expected.getBlue()) && near (actual.getAlpha(), expected.getAlpha()))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "colour " << actual.toDisplayString (true) << ", expected "
                                         << expected.toDisplayString (true);
}

OpenedAddresses::OpenedAddresses()
{
    tavrel::widgets::setAddressOpener ([this] (const juce::URL& url) { addresses.push_back (url.toString (true)); });
}

OpenedAddresses::~OpenedAddresses()
{
    // The installed callback captures this object, so it must be replaced before the object goes.
    tavrel::widgets::setAddressOpener ({});
}
} // namespace windowtest
