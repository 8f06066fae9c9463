// The page control: its two forms, selection by real mouse clicks, listener calls, and what it draws.
#include "WindowTestSupport.h"

#include "tavrel/widgets/Fonts.h"
#include "tavrel/widgets/PageControl.h"

using namespace windowtest;

namespace
{
// Writes both callbacks into one list, each with its own prefix, so a single comparison checks
// which callback came, with which index, how often and in what order.
struct Recorder : PageControl::Listener
{
    void pageChanged (PageControl&, int index) override { calls.push_back ("page " + juce::String (index)); }
    void switchChanged (PageControl&, int index) override { calls.push_back ("switch " + juce::String (index)); }
    std::vector<juce::String> calls;
};

// Skips empty slots, so the switch form yields two states and the page form seven, hidden pages
// included.
std::vector<int> statesOf (const PageControl& control)
{
    std::vector<int> states;
    for (const auto& button : control.buttons)
        if (button != nullptr)
            states.push_back (button->state);
    return states;
}

// The point is relative to the control. It fits the mouse calls only while the control is itself
// the component on screen or sits at the holder's origin. The slot must hold a button.
juce::Point<float> centreOfButton (const PageControl& control, int index)
{
    return control.buttons[(size_t) index]->getBounds().getCentre().toFloat();
}

/** A point of a button's pill left of its centred label. */
juce::Point<int> insidePill (const PageControl& control, int index)
{
    // Row 7 is the middle of the 15 pixel high button, and 4 pixels in is still left of the label.
    return control.buttons[(size_t) index]->getPosition() + juce::Point<int> (4, 7);
}

juce::Colour colourAt (PageControl& control, juce::Point<int> p)
{
    // Takes a new snapshot at each call, so it shows the state at that moment. To scan many
    // pixels, take one snapshot and read from that.
    return pixelAt (snapshot (control), p.x, p.y);
}

constexpr int selected = PageButton::selected, hovered = PageButton::hovered, pressed = PageButton::pressed,
              normal = PageButton::normal;
} // namespace

TEST (PageControl, TheSwitchPlacesItsTwoOptionsFromX64EachTwelvePixelsWiderThanItsLabel)
{
    const PageControl control (480, { "On", "Off" });
    const auto font = tavrel::widgets::arialFont (10.0f);
    // The widths are measured with the font instead of written down, so the expected bounds follow
    // whatever metrics the font has on the machine running the test.
    const int on = font.getStringWidth ("On") + 12, off = font.getStringWidth ("Off") + 12;

    EXPECT_EQ (control.getBounds(), juce::Rectangle<int> (0, 0, 115, 23));
    EXPECT_FALSE (control.multiPage);
    EXPECT_EQ (control.buttons[0]->getBounds(), juce::Rectangle<int> (64, 4, on, 15));
    // The second option starts exactly where the first ends, so a wider first label pushes it to
    // the right.
    EXPECT_EQ (control.buttons[1]->getBounds(), juce::Rectangle<int> (64 + on, 4, off, 15));
    EXPECT_EQ (control.buttons[0]->text, "On");
    EXPECT_EQ (control.buttons[1]->text, "Off");
    for (size_t i = 2; i < control.buttons.size(); ++i)
        EXPECT_EQ (control.buttons[i], nullptr) << "the switch has two options only";
    EXPECT_EQ (statesOf (control), (std::vector<int> { selected, normal }));
}

TEST (PageControl, ThePageFormSitsAboveTheStudioFootWithSevenNumberedButtonsOfWhichThreeShow)
{
    const PageControl control (480);
    EXPECT_TRUE (control.multiPage);
    // The bottom edge lies at 444 + 23 = 467, 13 pixels above the 480 passed in.
    EXPECT_EQ (control.getBounds(), juce::Rectangle<int> (453, 444, 109, 23));
    for (int i = 0; i < PageControl::maxPages; ++i)
    {
        SCOPED_TRACE (i);
        const auto& button = *control.buttons[(size_t) i];
        // The three visible buttons end at 45 + 3 x 20 = 105, within the control's width of 109.
        // The seventh starts at 165, beyond it, so showing more pages takes a wider control.
        EXPECT_EQ (button.getBounds(), juce::Rectangle<int> (45 + 20 * i, 4, 20, 15));
        EXPECT_EQ (button.text, juce::String (i + 1));
        EXPECT_EQ (button.isVisible(), i < 3);
        EXPECT_EQ (button.state, i == 0 ? selected : normal);
    }
}

TEST (PageControl, AClickSelectsTheButtonAndTellsTheListenersThroughTheCallOfItsForm)
{
    TAVREL_NEEDS_DISPLAY();
    struct Case { bool pages; juce::String call; };
    for (const auto& c : { Case { false, "switch " }, Case { true, "page " } })
    {
        SCOPED_TRACE (c.call);
        // The constructor picks the form: the height alone makes pages, labels as well make a
        // switch.
        auto control = c.pages ? std::make_unique<PageControl> (480) : std::make_unique<PageControl> (480, juce::StringArray { "On", "Off" });
        Recorder first, second;
        control->addListener (&first);
        control->addListener (&second);
        OnScreen screen (*control);
        EXPECT_TRUE (first.calls.empty()) << "the initial selection is not announced";

        screen.click (centreOfButton (*control, 1));
        // Indices count from 0 while page labels count from 1, so the button labelled 2 reports
        // "page 1".
        EXPECT_EQ (first.calls, std::vector<juce::String> { c.call + "1" });
        EXPECT_EQ (second.calls, std::vector<juce::String> { c.call + "1" });
        EXPECT_EQ (control->buttons[1]->state, selected);
        EXPECT_EQ (control->buttons[0]->state, normal);

        screen.click (centreOfButton (*control, 1));
        // The extra move would turn an ordinary button to hovered. A selected one has to keep its
        // state, or it would lose its colour under the mouse.
        screen.move (centreOfButton (*control, 1));
        EXPECT_EQ (first.calls.size(), 1u) << "the selected button ignores the mouse";
        EXPECT_EQ (control->buttons[1]->state, selected) << "and is not hovered";

        screen.click (centreOfButton (*control, 0));
        EXPECT_EQ (first.calls, (std::vector<juce::String> { c.call + "1", c.call + "0" }));

        control->removeListener (&second);
        // The first listener reaches three calls while the second stays at two, so the removal
        // affects only the listener given.
        screen.click (centreOfButton (*control, 1));
        EXPECT_EQ (first.calls.size(), 3u);
        EXPECT_EQ (second.calls.size(), 2u) << "removed";
    }
}

TEST (PageControl, PressingThenLeavingAndReleasingElsewhereStillSelectsThePressedButton)
{
    TAVREL_NEEDS_DISPLAY();
    juce::Component holder;
    holder.setSize (300, 100);
    PageControl control (480);
    // The page form places itself at (453, 444), outside this holder. At the origin, button
    // coordinates are also the holder's, and (250, 80) is free space outside the control.
    control.setTopLeftPosition (0, 0);
    holder.addAndMakeVisible (control);
    // Together with page 0 there are now two selected buttons. Clearing only the one selected
    // before would leave this one on.
    control.buttons[6]->state = selected; // a hidden page left selected by its owner
    Recorder recorder;
    control.addListener (&recorder);
    OnScreen screen (holder);

    screen.move (centreOfButton (control, 2));
    EXPECT_EQ (control.buttons[2]->state, hovered);
    screen.leave();
    EXPECT_EQ (control.buttons[2]->state, normal);

    screen.press (centreOfButton (control, 2));
    EXPECT_EQ (control.buttons[2]->state, pressed);
    screen.drag ({ 250.0f, 80.0f });
    EXPECT_EQ (control.buttons[2]->state, pressed) << "still pressed while dragged away";
    EXPECT_TRUE (recorder.calls.empty());
    // The release decides, wherever it happens: no call has come during the press or the drag, and
    // exactly one comes now, for the button that was pressed.
    screen.release ({ 250.0f, 80.0f });

    EXPECT_EQ (recorder.calls, std::vector<juce::String> { "page 2" });
    EXPECT_EQ (statesOf (control), (std::vector<int> { normal, normal, selected, normal, normal, normal, normal }))
        << "every page, hidden ones included, follows the selection";
}

TEST (PageControl, AListenerMayRemoveItselfOrAnotherOrDeleteTheControlFromItsCallback)
{
    TAVREL_NEEDS_DISPLAY();
    juce::Component holder;
    holder.setSize (120, 30);
    auto control = std::make_unique<PageControl> (480, juce::StringArray { "On", "Off" });
    control->setTopLeftPosition (0, 0);
    holder.addAndMakeVisible (*control);
    OnScreen screen (holder);

    struct Acting : Recorder
    {
        std::function<void()> act;
        void switchChanged (PageControl& c, int index) override
        {
            // Records before acting, because the action may delete the control and leave c
            // dangling. Nothing may use c after act.
            Recorder::switchChanged (c, index);
            // The listeners removed and last have no action, and calling an empty std::function
            // would throw.
            if (act)
                act();
        }
    };
    Acting self, remover, removed, last;
    self.act = [&] { control->removeListener (&self); };
    remover.act = [&] { control->removeListener (&removed); };
    // The list calls the latest added first: remover, self, removed, last.
    for (auto* l : { &last, &removed, &self, &remover })
        control->addListener (l);

    const auto off = centreOfButton (*control, 1), on = centreOfButton (*control, 0);
    // The remover takes out the third listener, then self takes itself out, and last must still be
    // reached. Remover and last remain for the next click.
    screen.click (off);
    EXPECT_EQ (self.calls.size(), 1u);
    EXPECT_EQ (remover.calls.size(), 1u);
    EXPECT_TRUE (removed.calls.empty()) << "taken out before its turn came";
    EXPECT_EQ (last.calls.size(), 1u) << "the removals do not skip the listener after them";

    // The other button is needed, as a click on the selected one is ignored. The remover now
    // removes a listener that is already gone, which must do no harm.
    screen.click (on);
    EXPECT_EQ (self.calls.size(), 1u) << "it removed itself";
    EXPECT_EQ (remover.calls.size(), 2u);
    EXPECT_EQ (last.calls.size(), 2u);

    // The owner closes the view the control sits on when told.
    remover.act = [&] { control.reset(); };
    // The remover is called first and destroys the control in the middle of its own notification.
    // The loop must notice this and stop, so last keeps its two calls.
    screen.click (off);
    EXPECT_EQ (control, nullptr);
    EXPECT_EQ (last.calls.size(), 2u) << "nobody is called on a control that is gone";
}

TEST (PageControl, ButtonsAndPillsDrawInTheColoursOfTheirStates)
{
    TAVREL_NEEDS_DISPLAY();
    PageControl control (480);
    OnScreen screen (control);
    const auto black = juce::Colours::black;

    EXPECT_TRUE (coloursNear (colourAt (control, { 6, 11 }), juce::Colour (0xff404040))) << "outer pill";
    // Column 64 is the last one of the first button, whose pill does not reach it, so the black
    // behind shows through.
    EXPECT_TRUE (coloursNear (colourAt (control, { 45 + 19, 11 }), black)) << "inner pill between two buttons";
    EXPECT_TRUE (coloursNear (colourAt (control, insidePill (control, 0)), juce::Colour (0xff006fff))) << "selected";
    EXPECT_TRUE (coloursNear (colourAt (control, insidePill (control, 1)), black)) << "normal";

    // A row just above a button's pill is half covered by its outline, which only hover and press draw.
    const auto grey = over (juce::Colour (154, 154, 155).withAlpha (0.5f), black);
    // The top row of the button at mid width, away from the pill's rounded ends.
    const auto aboveButton1 = control.buttons[1]->getPosition() + juce::Point<int> (10, 0);
    EXPECT_TRUE (coloursNear (colourAt (control, aboveButton1), black));

    screen.move (centreOfButton (control, 1));
    EXPECT_TRUE (coloursNear (colourAt (control, insidePill (control, 1)), grey)) << "hovered";
    EXPECT_TRUE (coloursNear (colourAt (control, aboveButton1), over (juce::Colour (0xff9a9a9b).withAlpha (0.5f), black), 8));

    screen.press (centreOfButton (control, 1));
    EXPECT_TRUE (coloursNear (colourAt (control, insidePill (control, 1)), grey)) << "pressed";
    // Hovered and pressed pills have the same fill, so only the outline tells them apart: half
    // covered it is about 77 when hovered and 128 when pressed, much further apart than the
    // tolerance of 8.
    EXPECT_TRUE (coloursNear (colourAt (control, aboveButton1), over (juce::Colours::white.withAlpha (0.5f), black), 8));
    screen.release (centreOfButton (control, 1));
    EXPECT_TRUE (coloursNear (colourAt (control, insidePill (control, 1)), juce::Colour (0xff006fff)));

    // The label is white: the brightest pixel of the first page's digit.
    const auto image = snapshot (control, control.buttons[0]->getBounds().withSizeKeepingCentre (8, 10));
    // Page 0 is no longer selected, so its label stands on black and only the digit can be white.
    // One pixel within 30 of white is enough, as thin smoothed strokes may never reach full white.
    bool white = false;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            white = white || coloursNear (pixelAt (image, x, y), juce::Colours::white, 30);
    EXPECT_TRUE (white);
}
