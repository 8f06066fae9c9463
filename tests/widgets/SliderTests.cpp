// The sliders through real mouse events, the real value editor and their pixels.
#include "WindowTestSupport.h"

#include "tavrel/widgets/Sliders.h"

#include <cmath>
#include <functional>
#include <vector>

using namespace windowtest;

namespace
{
/** Mouse gestures through the component's peer with keyboard modifiers held, as the window system
    delivers them: the framework takes the keys from the modifier state the event sets. Gestures are a
    second apart, so only `doubleClick` makes a double click. */
class Pointer
{
public:
    // Keeps a reference, so the component must outlive this object. It must also be on screen
    // before the first gesture, since the events go through its peer. Points are given in the
    // component's own coordinates.
    explicit Pointer (juce::Component& c) : component (c) {}

    // The first event has no button and only moves the pointer to `p`, so the button then goes
    // down there as a new press and not somewhere on the way from the last point.
    void press (juce::Point<float> p, juce::ModifierKeys keys = {})
    {
        time += 1000;
        send (p, keys);
        send (p, keys.withFlags (juce::ModifierKeys::leftButtonModifier));
    }
    // Sends the button flag without any keyboard keys, so a drag that follows an Alt-press goes on
    // with Alt already let go.
    void drag (juce::Point<float> p) { send (p, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier)); }
    void release (juce::Point<float> p, juce::ModifierKeys keys = {}) { send (p, keys); }
    void click (juce::Point<float> p, juce::ModifierKeys keys = {})
    {
        press (p, keys);
        release (p, keys);
    }
    // The second press is sent directly, because `press` would first add a second to the clock.
    // Press, release, press and release fall at t, t + 20, t + 40 and t + 60 ms.
    void doubleClick (juce::Point<float> p)
    {
        click (p);
        send (p, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier)); // 20 ms after the first
        send (p, {});
    }
    void wheel (juce::Point<float> p, float deltaX, float deltaY, bool smooth)
    {
        auto* peer = component.getPeer();
        // A fatal check in a void helper leaves the helper only; the calling test goes on to its
        // own checks.
        ASSERT_NE (peer, nullptr);
        // The braces zero the fields that are not set below, so the event carries no stray
        // reversed or inertial flag.
        juce::MouseWheelDetails details {};
        details.deltaX = deltaX;
        details.deltaY = deltaY;
        details.isSmooth = smooth;
        time += 1000;
        peer->handleMouseWheel (juce::MouseInputSource::InputSourceType::mouse, local (p), time, details);
    }

private:
    // Goes through screen coordinates because the peer takes positions relative to its window, and
    // the component need not start at the window's origin.
    juce::Point<float> local (juce::Point<float> p) const
    {
        return component.getPeer()->globalToLocal (component.localPointToGlobal (p));
    }
    // The event is handled before `handleMouseEvent` returns, so the global modifier state is
    // needed for the length of the call only. Clearing it afterwards keeps a held Alt out of later
    // events such as `wheel`, which does not set the state itself.
    void send (juce::Point<float> p, juce::ModifierKeys mods)
    {
        auto* peer = component.getPeer();
        ASSERT_NE (peer, nullptr);
        time += 20;
        juce::ModifierKeys::currentModifiers = mods.withoutMouseButtons();
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, local (p), mods,
                                juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, time);
        juce::ModifierKeys::currentModifiers = {};
    }

    juce::Component& component;
    // Starts at the real time and is then moved on by hand, so gestures can lie a second apart
    // without the test waiting.
    juce::int64 time = juce::Time::currentTimeMillis();
};

const juce::ModifierKeys alt (juce::ModifierKeys::altModifier);

/** Everything the slider tells its listeners. */
struct Heard : AttachedComponent::Listener
{
    // Registration lasts as long as this object. Declare it after the slider, so that it is
    // removed while the slider still exists.
    explicit Heard (AttachedComponent& c) : component (c) { component.addListener (this); }
    ~Heard() override { component.removeListener (this); }
    // The list grows until a test clears it. Tests clear it after setting a starting value, so
    // that nothing from the setup is counted.
    void valueChanged (float v) override { values.push_back (v); }
    AttachedComponent& component;
    std::vector<float> values;
};

// Return and `hideEditor` both close the editor keeping its text, one by key and one by a call;
// Escape throws the text away.
enum class Close { returnKey, hideEditor, escapeKey };

/** One edit in the label's editor: opens it, types the text key by key (an empty text erases what the
    editor shows; none types nothing) and closes it. False when the edit ended before the typing was in:
    every test process on the display shares one X keyboard focus, and a label whose window loses it ends
    its edit, so another test taking the focus cuts an edit short. */
bool tryEdit (juce::Label& label, const juce::String* typed, Close close)
{
    // `showEditor` may give no editor, or one that does not get the focus. Both count as cut
    // short, and the `true` passed to `hideEditor` discards the text, so an abandoned attempt
    // applies nothing.
    label.showEditor();
    auto* editor = label.getCurrentTextEditor();
    if (editor == nullptr || ! waitForKeyboardFocus (*editor))
    {
        label.hideEditor (true);
        return false;
    }
    if (typed != nullptr)
    {
        // One backspace is enough because the editor opens with its text selected. For the same
        // reason the first character typed below replaces the shown value and is not added to it.
        if (typed->isEmpty())
            editor->keyPressed (juce::KeyPress (juce::KeyPress::backspaceKey));
        for (auto c : *typed)
            editor->keyPressed (juce::KeyPress ((int) c, {}, c));
        pump (20); // the editor reports its changes as messages
    }
    // A focus lost in the pump above may still have its report queued (it would discard the edit before
    // the key below is handled), but the focus itself is already gone: no event is read from here to the key.
    if (label.getCurrentTextEditor() != editor || ! editor->hasKeyboardFocus (true)
        || (typed != nullptr && editor->getText() != *typed))
    {
        // Also reached when the text differs from what was typed: "30" cut to "3" would be a valid
        // number and would fail the test for the wrong reason.
        label.hideEditor (true);
        return false;
    }
    if (close == Close::returnKey)
        editor->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    else if (close == Close::escapeKey)
        editor->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));
    else
        label.hideEditor (false);
    // Handles the messages left by the close before the caller looks at the value and the reports.
    pump (20);
    EXPECT_FALSE (label.isBeingEdited());
    // True says that the edit ran to its end, not that the slider accepted the text: a refused
    // entry returns true as well.
    return true;
}

/** An edit as above, started over (after `before`, which sets the starting state) when it was cut short. */
void edit (juce::Label& label, const juce::String* typed, Close close, const std::function<void()>& before)
{
    // `before` runs ahead of each attempt, not just the first, because a lost edit may have left
    // the value or the recorded reports changed. After 20 lost attempts FAIL ends this function,
    // while the calling test goes on.
    for (int attempt = 0; attempt < 20; ++attempt)
    {
        before();
        if (tryEdit (label, typed, close))
            return;
    }
    FAIL() << "no edit kept the keyboard focus";
}

// A literal passed as `text` becomes a temporary String that lives until this call returns, so the
// pointer given to `edit` stays valid through all its attempts.
void type (juce::Label& label, const juce::String& text, Close close, const std::function<void()>& before)
{
    edit (label, &text, close, before);
}

// `track` is the unfilled bar and `fill` its filled part; `white` is for ticks, thumb and text. A
// disabled slider shows `grey` for fill, thumb and text alike.
const juce::Colour track (0xff282828), fill (0xff0270ff), grey (0xff3d3d3d), white (juce::Colours::white);
} // namespace

TEST (TypedValue, TheWholeTextMustBeADecimalWithADigitAndIsReadWithoutTheLocale)
{
    // `number` counts only in accepted rows; the zeros in the refused ones are never compared. A
    // sign and leading zeros are allowed. A decimal point needs a digit after it but none before
    // it, so ".5" passes and "12." does not.
    struct Case { const char* text; bool accepted; float number; };
    const Case cases[] = {
        { "12", true, 12.0f },     { "+.5", true, 0.5f },   { "-3", true, -3.0f },    { ".5", true, 0.5f },
        { "-0.25", true, -0.25f }, { "007", true, 7.0f },   { "12.", false, 0 },      { "-", false, 0 },
        { "+", false, 0 },         { ".", false, 0 },       { "+.", false, 0 },       { "", false, 0 },
        { "1,5", false, 0 },       { "5e1", false, 0 },     { " 5", false, 0 },       { "--1", false, 0 },
        { "1.2.3", false, 0 },     { "inf", false, 0 },     { "nan", false, 0 },      { "0x10", false, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        const auto number = tavrel::widgets::parseTypedValue (c.text);
        // Must be fatal on a mismatch, since reading `*number` from an empty optional is
        // undefined.
        ASSERT_EQ (number.has_value(), c.accepted);
        if (c.accepted)
        {
            EXPECT_FLOAT_EQ (*number, c.number);
        }
    }
    // Sixty nines are about 1e60, while the largest float is near 3.4e38.
    EXPECT_FALSE (tavrel::widgets::parseTypedValue (juce::String::repeatedString ("9", 60))) << "beyond a float";
    // The text stands for 1e-61, far below the smallest positive float of about 1.4e-45.
    const auto tiny = tavrel::widgets::parseTypedValue ("0." + juce::String::repeatedString ("0", 60) + "1");
    ASSERT_TRUE (tiny.has_value()) << "below a float's smallest is zero, not refused";
    EXPECT_EQ (*tiny, 0.0f);
}

TEST (GainMapping, PutsTheBreakpointsAtNinthsOfTheTravel)
{
    // Between two breakpoints the mapping is linear in decibels. -12 is 6 of the 9 dB from -18 to
    // -9, so it lies at 1/9 + 6/9 x 1/9 = 15/81. -3.75 is 2.25 of the 6 dB from -6 to 0, so it
    // lies at 3/9 + 0.375 x 4/9 = 0.5.
    struct Case { float dB; float normalised; };
    for (const auto& c : { Case { 0.0f, 7.0f / 9.0f }, Case { -6.0f, 1.0f / 3.0f }, Case { -9.0f, 2.0f / 9.0f },
                           Case { -18.0f, 1.0f / 9.0f }, Case { -12.0f, 15.0f / 81.0f }, Case { -96.0f, 0.0f },
                           Case { 3.0f, 1.0f }, Case { -3.75f, 0.5f }, Case { -60.9f, 0.05f } })
    {
        SCOPED_TRACE (c.dB);
        EXPECT_NEAR (tavrel::widgets::gainToNormalised (c.dB), c.normalised, 1e-5f);
        // The way back has a wider tolerance because the lowest ninth of the travel holds 78 dB:
        // an error in the position is multiplied by 702 there.
        EXPECT_NEAR (tavrel::widgets::gainFromNormalised (c.normalised), c.dB, 1e-4f);
    }
}

TEST (OneWaySlider, ShowsItsValueInUnitsWithItsDecimalsAndSuffix)
{
    struct Case { float minimum, maximum; int decimals; const char* suffix; int steps; float value; const char* text; };
    const Case cases[] = {
        { 0, 100, 0, "%", 0, 0.999f, "99%" },       // the integer part, not rounded
        { 0, 100, 1, "%", 0, 0.999f, "99.9%" },
        { 0, 100, 0, "%", 0, 0.53f, "53%" },        // 100 x 0.53f is 52.9999962: still 53
        { -100, 0, 1, "dB", 0, 1.0f, "0.0dB" },     // no minus sign on zero
        { -100, 0, 1, "dB", 0, 0.977f, "-2.3dB" },
        { -10, 10, 0, " x", 0, 0.46f, "0 x" },      // -0.8 truncates towards zero
        { 1, 8, 0, "", 7, 5.0f / 7.0f, "6" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        // The default is the minimum, so the slider is built at the bottom and the text checked
        // below comes from the value set on the next line.
        OneWaySlider slider ("Name", c.minimum, c.maximum, c.minimum, c.decimals, c.suffix, 150, false, c.steps);
        slider.setNormalisedValue (c.value, false);
        EXPECT_EQ (slider.valueLabel.getText(), c.text);
    }

    // Every step of the intensity slider shows its whole number.
    OneWaySlider intensity ("HRTF Intensity", 1, 8, 6, 0, "", 317, false, 7);
    EXPECT_EQ (intensity.valueLabel.getText(), "6") << "starts at its default";
    // k / 7 is not exact in a float, so 1 + 7 x k / 7 can fall just below a whole number. Plain
    // truncation would then show one less.
    for (int k = 0; k <= 7; ++k)
    {
        intensity.setNormalisedValue ((float) k / 7.0f, false);
        EXPECT_EQ (intensity.valueLabel.getText(), juce::String (k + 1));
    }
}

TEST (TwoWaySlider, ShowsTheBalanceAsAMagnitudeWithItsSide)
{
    // The normalised value spans -1 to 1: 0.25 is -0.5 and shows "0.50 L", 0.6 is 0.2 and shows
    // "0.20 R". A whole magnitude drops its decimals, and the centre has no side.
    struct Case { float value; const char* text; };
    // The suffix is a readable word, so it would stand out in the label if it were used.
    TwoWaySlider balance ("Balance", -1, 1, 0, 2, "ignored", 317);
    EXPECT_EQ (balance.valueLabel.getText(), "0") << "built at its centre default, in the balance's own form";
    for (const auto& c : { Case { 0.25f, "0.50 L" }, Case { 0.5f, "0" }, Case { 1.0f, "1 R" }, Case { 0.0f, "1 L" },
                           Case { 0.75f, "0.50 R" }, Case { 0.6f, "0.20 R" } })
    {
        balance.setNormalisedValue (c.value, false);
        EXPECT_EQ (balance.valueLabel.getText(), c.text) << c.value;
    }
}

TEST (OneWaySlider, SnapsDragsToItsStepsAndAClickAloneDoesNotMove)
{
    TAVREL_NEEDS_DISPLAY();
    // 118 wide: the travel is 100 pixels, from x 9 to x 109.
    OneWaySlider slider ("Amount", 0, 100, 50, 0, "%", 118, false, 4);
    OnScreen screen (slider);
    Pointer mouse (slider);
    Heard heard (slider);

    // x 30 is (30 - 9) / 100 = 0.21 of the travel and would snap to 0.25, so staying at 0.5 shows
    // that the click position is not taken over.
    mouse.click ({ 30.0f, 30.0f });
    EXPECT_FLOAT_EQ (slider.getNormalisedValue(), 0.5f);
    EXPECT_TRUE (heard.values.empty());

    mouse.press ({ 80.0f, 30.0f });
    EXPECT_FLOAT_EQ (slider.getNormalisedValue(), 0.5f) << "pressing does not move either";
    // The expected value is (x - 9) / 100 rounded to the nearest quarter: 39 gives 0.30 and so
    // 0.25, 79 gives 0.70 and so 0.75, 68 gives 0.59 and so 0.5. Positions beyond the travel stop
    // at its ends.
    struct Step { float x; float value; };
    for (const auto& s : { Step { 39.0f, 0.25f }, Step { 79.0f, 0.75f }, Step { 300.0f, 1.0f }, Step { -40.0f, 0.0f },
                           Step { 68.0f, 0.5f } })
    {
        mouse.drag ({ s.x, 30.0f });
        EXPECT_FLOAT_EQ (slider.getNormalisedValue(), s.value) << s.x;
        // Fatal because `back()` on an empty vector is undefined.
        ASSERT_FALSE (heard.values.empty());
        EXPECT_FLOAT_EQ (heard.values.back(), s.value);
    }
    mouse.release ({ 68.0f, 30.0f });
    EXPECT_EQ (slider.valueLabel.getText(), "50%");

    mouse.drag ({ 20.0f, 30.0f }); // a move with the button held but no press on the slider
    EXPECT_FLOAT_EQ (slider.getNormalisedValue(), 0.5f);

    // Ticks at a quarter, a half and three quarters of 118: x 29, 59 and 88, in the track.
    slider.setNormalisedValue (0.0f, false);
    // At 0 there is no fill, so the pixels beside the ticks show the track. The ticks belong at
    // 29.5, 59 and 88.5; looking two pixels further right makes sure that they are narrow.
    const auto image = snapshot (slider);
    for (int x : { 29, 59, 88 })
    {
        EXPECT_TRUE (coloursNear (pixelAt (image, x, 28), white)) << x;
        EXPECT_TRUE (coloursNear (pixelAt (image, x + 2, 28), track)) << x;
    }
    // These are the odd eighths of the width, midway between the steps: 118 / 8 = 14.75 is read at
    // 15.
    for (int x : { 15, 44, 74, 103 })
        EXPECT_TRUE (coloursNear (pixelAt (image, x, 28), track)) << "no tick at " << x;
}

TEST (OneWaySlider, AltClickAndDoubleClickResetToTheDefaultUnlessDisabled)
{
    TAVREL_NEEDS_DISPLAY();
    OneWaySlider slider ("Threshold", -100, 0, -2.3f, 1, "dB", 150);
    OnScreen screen (slider);
    Pointer mouse (slider);
    Heard heard (slider);
    // The default as a share of the range: (-2.3 + 100) / 100.
    const float def = 97.7f / 100.0f;
    EXPECT_NEAR (slider.getNormalisedValue(), def, 1e-6f) << "built at its default";

    struct Case { bool disabled; bool doubleClick; };
    for (const auto& c : { Case { false, false }, Case { false, true }, Case { true, false }, Case { true, true } })
    {
        SCOPED_TRACE (juce::String (c.disabled ? "disabled " : "") + (c.doubleClick ? "double-click" : "Alt-click"));
        // Disabling shuts out the mouse but not values set in code: the 0.2 set next still arrives
        // and shows as "-80.0dB".
        slider.setDisabled (c.disabled);
        slider.setNormalisedValue (0.2f, false);
        heard.values.clear();
        if (c.doubleClick)
            mouse.doubleClick ({ 40.0f, 30.0f });
        else
            mouse.click ({ 40.0f, 30.0f }, alt);
        EXPECT_NEAR (slider.getNormalisedValue(), c.disabled ? 0.2f : def, 1e-6f);
        // A double click is two clicks but gives one report, so its first click has to stay
        // silent.
        EXPECT_EQ (heard.values.size(), c.disabled ? 0u : 1u);
        EXPECT_EQ (slider.valueLabel.getText(), c.disabled ? "-80.0dB" : "-2.3dB");
    }

    // An Alt-press resets and starts no drag; a press on a disabled slider starts none either.
    slider.setDisabled (false);
    slider.setNormalisedValue (0.2f, false);
    // Had this press started a drag, x 100 on a slider 150 wide would give (100 - 9) / 132, about
    // 0.69, and not the default.
    mouse.press ({ 40.0f, 30.0f }, alt);
    mouse.drag ({ 100.0f, 30.0f });
    EXPECT_NEAR (slider.getNormalisedValue(), def, 1e-6f);
    mouse.release ({ 100.0f, 30.0f });

    slider.setDisabled (true);
    mouse.press ({ 40.0f, 30.0f });
    mouse.drag ({ 100.0f, 30.0f });
    mouse.release ({ 100.0f, 30.0f });
    // The value is still the default from the Alt-press, so the one check below covers the press,
    // the drag and the wheel together.
    mouse.wheel ({ 40.0f, 30.0f }, 0.0f, 0.5f, true);
    EXPECT_NEAR (slider.getNormalisedValue(), def, 1e-6f);
}

TEST (OneWaySlider, TheWheelMovesByATenthOfItsLargerDelta)
{
    TAVREL_NEEDS_DISPLAY();
    OneWaySlider slider ("Ambience", 0, 100, 40, 0, "%", 317, true);
    OnScreen screen (slider);
    Pointer mouse (slider);
    // The delta with the larger magnitude counts and keeps its sign: (0.1, -1.0) moves by -0.1 and
    // (-0.8, 0.2) by -0.08. A delta of 20 would move by 2, so the value stops at 1.
    struct Case { float dx, dy; float expected; };
    for (const auto& c : { Case { 0.0f, 0.5f, 0.45f }, Case { 0.1f, -1.0f, 0.3f }, Case { -0.8f, 0.2f, 0.32f },
                           Case { 0.3f, 0.3f, 0.43f }, Case { 0.0f, 20.0f, 1.0f } })
    {
        // The wheel moves relative to the current value, so each case has to start from 0.4 again.
        slider.setNormalisedValue (0.4f, false);
        mouse.wheel ({ 100.0f, 30.0f }, c.dx, c.dy, false);
        EXPECT_NEAR (slider.getNormalisedValue(), c.expected, 1e-6f) << c.dx << ", " << c.dy;
    }
}

TEST (OneWaySlider, PaintsTheFillAndTheThumbAtBothEndsAndGreyWhenDisabled)
{
    OneWaySlider slider ("Amount", 0, 100, 0, 0, "%", 118);
    struct Case { float value; bool disabled; };
    for (const auto& c : { Case { 0.0f, false }, Case { 1.0f, false }, Case { 0.5f, false }, Case { 1.0f, true } })
    {
        SCOPED_TRACE (juce::String (c.value) + (c.disabled ? " disabled" : ""));
        slider.setDisabled (c.disabled);
        slider.setNormalisedValue (c.value, false);
        const auto image = snapshot (slider);
        const auto fillColour = c.disabled ? grey : fill;
        const auto thumbColour = c.disabled ? grey : white;
        // The fill takes its share of the full 118 pixels, while the thumb travels 118 - 18 = 100.
        // At a half both meet at 59; at 1 the fill reaches 118 and the thumb's centre 109.
        const int filledTo = (int) (118 * c.value);

        // Row 28 shows the track and not the thumb: at 0 the thumb spans 0..18, yet pixel 5 must
        // have the track's colour. The thumb is looked for in row 36 instead.
        EXPECT_TRUE (coloursNear (pixelAt (image, 5, 28), filledTo > 5 ? fillColour : track));
        EXPECT_TRUE (coloursNear (pixelAt (image, 112, 28), filledTo > 112 ? fillColour : track));
        // The thumb stays inside the bar at both ends: 0..18 at 0, 100..118 at 1, 50..68 at a half.
        const int thumbCentre = juce::roundToInt (100 * c.value) + 9;
        EXPECT_TRUE (coloursNear (pixelAt (image, thumbCentre, 36), thumbColour)) << thumbCentre;
        // Looks where the thumb would stand at the far end: x 9 when its centre is past 59,
        // otherwise x 109.
        EXPECT_EQ (pixelAt (image, thumbCentre > 59 ? 9 : 109, 36).getAlpha(), 0) << "one thumb";
        EXPECT_EQ (pixelAt (image, thumbCentre, 21).getAlpha(), 0) << "nothing above the track";
    }

    // Right corners round only once the fill reaches the end; the left ones always.
    slider.setDisabled (false);
    slider.setNormalisedValue (0.5f, false);
    // At a half the last filled column is 58. Full colour there in a row near the top means that
    // the corner is not cut.
    EXPECT_TRUE (coloursNear (pixelAt (snapshot (slider), 58, 23), fill)) << "square at 59 of 118";
    slider.setNormalisedValue (1.0f, false);
    // A rounded corner leaves its outermost pixel partly transparent, so the alpha is checked and
    // not a colour.
    EXPECT_LT (pixelAt (snapshot (slider), 117, 23).getAlpha(), 200) << "round at the end";
    EXPECT_LT (pixelAt (snapshot (slider), 0, 23).getAlpha(), 200);
}

TEST (OneWaySlider, AThumbOnAStepIsCentredOnItExceptAtTheEnds)
{
    // 118 wide, 4 steps: at a quarter the thumb spans 20.5..38.5 (centred on 29.5); unstepped 25..43.
    struct Case { int steps; int inside; int outside; };
    // Each pair of pixels tells the two placements apart: 21 lies in 20.5..38.5 but not in 25..43,
    // and 41 the other way round.
    for (const auto& c : { Case { 4, 21, 40 }, Case { 0, 41, 23 } })
    {
        // The default of 25 in 0..100 puts the thumb at a quarter from the start, so no value
        // needs to be set.
        OneWaySlider slider ("Amount", 0, 100, 25, 0, "%", 118, false, c.steps);
        const auto image = snapshot (slider);
        EXPECT_TRUE (coloursNear (pixelAt (image, c.inside, 36), white)) << c.steps;
        EXPECT_EQ (pixelAt (image, c.outside, 36).getAlpha(), 0) << c.steps;
    }
}

TEST (TwoWaySlider, FillsFromTheCentreTowardsTheValue)
{
    TwoWaySlider balance ("Balance", -1, 1, 0, 2, "", 317);
    struct Case { float value; int filled; int unfilled; };
    // 317 wide: the centre tick is the pixel 158; a quarter fills 79.25..158.5, three quarters 158.5..237.75.
    for (const auto& c : { Case { 0.25f, 100, 200 }, Case { 0.75f, 200, 100 }, Case { 0.0f, 2, 300 }, Case { 1.0f, 314, 50 } })
    {
        SCOPED_TRACE (c.value);
        balance.setNormalisedValue (c.value, false);
        const auto image = snapshot (balance);
        EXPECT_TRUE (coloursNear (pixelAt (image, c.filled, 24), fill));
        EXPECT_TRUE (coloursNear (pixelAt (image, c.unfilled, 24), track));
        EXPECT_TRUE (coloursNear (pixelAt (image, 158, 28), white)) << "centre tick";
        // The thumb travels 317 - 18 = 299 pixels. At 0.25 that is 74.75, rounded to 75, which
        // puts its centre at 84.
        const int thumbCentre = juce::roundToInt (299 * c.value) + 9;
        EXPECT_TRUE (coloursNear (pixelAt (image, thumbCentre, 36), white));
    }
    balance.setNormalisedValue (0.5f, false);
    const auto centred = snapshot (balance);
    // Read on both sides of the tick at 158, whose white would hide the answer. At 0.5 the fill
    // starts and ends at the centre, so it has no width.
    EXPECT_TRUE (coloursNear (pixelAt (centred, 150, 24), track)) << "nothing filled at the centre";
    EXPECT_TRUE (coloursNear (pixelAt (centred, 167, 24), track));
}

TEST (OneWaySlider, TakesTypedValuesThroughItsValueEditor)
{
    TAVREL_NEEDS_DISPLAY();
    OneWaySlider slider ("Gain", -10, 10, 0, 1, "dB", 150);
    OnScreen screen (slider);
    Heard heard (slider);

    // A typed number t becomes (t + 10) / 20: "+.5" gives 0.525, "-3" gives 0.35, and "30" gives
    // 2, which is held at 1. Rows that expect 0.25, the starting value, are the refused ones.
    struct Case { const char* typed; float expected; const char* shown; Close close; };
    // Kept in a variable because the table stores a raw pointer to its text; a temporary would be
    // gone before the loop reads it.
    const juce::String sixtyDigits = juce::String::repeatedString ("1", 60);
    const Case cases[] = {
        { "12.", 0.25f, "-5.0dB", Close::returnKey },  // a point needs a digit after it
        { "+.5", 0.525f, "0.5dB", Close::returnKey },
        { "-3", 0.35f, "-3.0dB", Close::hideEditor },
        { "-", 0.25f, "-5.0dB", Close::returnKey },
        { "+", 0.25f, "-5.0dB", Close::hideEditor },
        { sixtyDigits.toRawUTF8(), 0.25f, "-5.0dB", Close::returnKey }, // not clamped to the top: refused
        { "", 0.25f, "-5.0dB", Close::returnKey },
        { "1,5", 0.25f, "-5.0dB", Close::returnKey },
        { "abc", 0.25f, "-5.0dB", Close::returnKey },
        { "30", 1.0f, "10.0dB", Close::returnKey },     // accepted, then clamped
        { "-0.001", 0.49995f, "0.0dB", Close::returnKey }, // no minus sign on a shown zero
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String ("typed \"") + c.typed + "\"");
        type (slider.valueLabel, c.typed, c.close, [&] {
            slider.setNormalisedValue (0.25f, false);
            heard.values.clear();
        });
        EXPECT_NEAR (slider.getNormalisedValue(), c.expected, 1e-6f);
        EXPECT_EQ (slider.valueLabel.getText(), c.shown);
        // The exact comparison works because the refused rows hold the same literal 0.25f and no
        // accepted row lands on it.
        EXPECT_EQ (heard.values.size(), c.expected == 0.25f ? 0u : 1u) << "only an accepted value is reported";
    }
}

TEST (OneWaySlider, AnEditClosedWithoutTypingLeavesTheValueWhateverAnEarlierEditTyped)
{
    TAVREL_NEEDS_DISPLAY();
    OneWaySlider slider ("Gain", -10, 10, 0, 1, "dB", 150);
    OnScreen screen (slider);
    Heard heard (slider);

    // Leaves "-3" as the last accepted text. If a later edit without typing used it again, the
    // value would jump from 0.8 back to 0.35.
    type (slider.valueLabel, "-3", Close::returnKey, [&] { slider.setNormalisedValue (0.5f, false); });
    EXPECT_NEAR (slider.getNormalisedValue(), 0.35f, 1e-6f);
    slider.setNormalisedValue (0.8f, false); // the host moves it meanwhile

    slider.valueLabel.showEditor();
    auto* editor = slider.valueLabel.getCurrentTextEditor();
    ASSERT_NE (editor, nullptr);
    // 0.8 of the range from -10 to 10 is 6, shown with one decimal; the selection below therefore
    // covers three characters.
    EXPECT_EQ (editor->getText(), "6.0") << "the editor opens on the value, without its suffix";
    EXPECT_EQ (editor->getHighlightedRegion().getLength(), 3) << "all of it selected";
    slider.valueLabel.hideEditor (true);
    EXPECT_FLOAT_EQ (slider.getNormalisedValue(), 0.8f);

    // Both ways of closing keep the editor's text, so the value must stay because nothing was
    // typed, not because the edit was discarded.
    for (const auto close : { Close::returnKey, Close::hideEditor })
    {
        edit (slider.valueLabel, nullptr, close, [&] { heard.values.clear(); });
        EXPECT_FLOAT_EQ (slider.getNormalisedValue(), 0.8f);
        EXPECT_TRUE (heard.values.empty());
        EXPECT_EQ (slider.valueLabel.getText(), "6.0dB");
    }
}

TEST (Sliders, EscapeCancelsATypedValueOnEverySlider)
{
    TAVREL_NEEDS_DISPLAY();
    OneWaySlider oneWay ("Gain", -10, 10, 0, 1, "dB", 150);
    TwoWaySlider twoWay ("Balance", -1, 1, 0, 2, "", 150);
    VerticalGainSlider gain (22, 208, 10, 10, 34);
    // The references let one loop drive three slider types. The label is listed separately because
    // the loop sees the slider only as an `AttachedComponent`.
    struct Case
    {
        const char* name;
        AttachedComponent& slider;
        juce::Label& label;
        float start;
        const char* typed;
        const char* shown;
    };
    const Case cases[] = {
        { "one-way", oneWay, oneWay.valueLabel, 0.25f, "7", "-5.0dB" },
        { "two-way", twoWay, twoWay.valueLabel, 0.25f, "0.9", "0.50 L" },
        { "gain", gain, gain.valueLabel, 0.5f, "-12", "-3.8" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Casts across from `AttachedComponent` to the `juce::Component` that the slider also is;
        // a failed cast of a reference throws. The window and the listener are gone again at the
        // end of each round.
        OnScreen screen (dynamic_cast<juce::Component&> (c.slider));
        Heard heard (c.slider);
        type (c.label, c.typed, Close::escapeKey, [&] {
            c.slider.setNormalisedValue (c.start, false);
            heard.values.clear();
        });
        EXPECT_FLOAT_EQ (c.slider.getNormalisedValue(), c.start);
        EXPECT_TRUE (heard.values.empty()) << "nothing reported";
        EXPECT_EQ (c.label.getText(), c.shown);

        // The same text closed with Return is taken.
        type (c.label, c.typed, Close::returnKey, [&] { heard.values.clear(); });
        // Shows that the typed text was acceptable, so it was Escape and not a refusal that kept
        // the value above.
        EXPECT_EQ (heard.values.size(), 1u);
    }
}

TEST (OneWaySlider, ADisabledSliderOpensNoEditorAndGreysItsText)
{
    TAVREL_NEEDS_DISPLAY();
    OneWaySlider slider ("Gain", -10, 10, 0, 1, "dB", 150);
    OnScreen screen (slider);
    Pointer mouse (slider);
    slider.setDisabled (true);
    EXPECT_EQ (slider.valueLabel.findColour (juce::Label::textColourId), grey);
    mouse.click (screen.centreOf (slider.valueLabel));
    EXPECT_FALSE (slider.valueLabel.isBeingEdited());

    slider.setDisabled (false);
    EXPECT_EQ (slider.valueLabel.findColour (juce::Label::textColourId), white);
    // The same click on the same spot now opens the editor, so the earlier one failed because of
    // the disabled state and not because it missed the label.
    mouse.click (screen.centreOf (slider.valueLabel));
    EXPECT_TRUE (slider.valueLabel.isBeingEdited()) << "a single click opens it";
    slider.valueLabel.hideEditor (true);
}

TEST (VerticalGainSlider, ShowsDecibelsToATenthAndMinusInfinityAtTheBottom)
{
    VerticalGainSlider gain (22, 208, 10, 10, 34);
    // The height is the 208 of the slider part plus the 34 below it.
    EXPECT_EQ (gain.getBounds(), juce::Rectangle<int> (0, 0, 22, 242));
    // The knob's top is (1 - value) x 198, the 208 pixels less the knob's own 10: 7/9 gives 44,
    // 1/3 gives 132 and 0.05 gives 188.1. The bottom shows "-INF", although the mapping itself
    // gives -96 dB there.
    struct Case { float value; const char* text; float knobY; };
    for (const auto& c : { Case { 7.0f / 9.0f, "0.0", 44.0f }, Case { 0.0f, "-INF", 198.0f }, Case { 1.0f, "3.0", 0.0f },
                           Case { 1.0f / 3.0f, "-6.0", 132.0f }, Case { 0.05f, "-60.9", 188.1f } })
    {
        gain.setNormalisedValue (c.value, false);
        EXPECT_EQ (gain.valueLabel.getText(), c.text) << c.value;
        EXPECT_NEAR (gain.knobY, c.knobY, 1e-3f) << c.value;
    }
}

TEST (VerticalGainSlider, TakesTypedDecibelsAndKeepsItsValueWhenTheTextStaysAsShown)
{
    TAVREL_NEEDS_DISPLAY();
    VerticalGainSlider gain (22, 208, 10, 10, 34);
    OnScreen screen (gain);
    Heard heard (gain);

    // Accepted decibels are held within the travel: -200 ends at 0 and 10 at 1. "-INF" is refused
    // as typed text even though the label shows it by itself.
    struct Case { const char* typed; float expected; const char* shown; };
    for (const auto& c : { Case { "-200", 0.0f, "-INF" }, Case { "10", 1.0f, "3.0" }, Case { "0", 7.0f / 9.0f, "0.0" },
                           Case { "-6", 1.0f / 3.0f, "-6.0" }, Case { "-12", 15.0f / 81.0f, "-12.0" },
                           Case { "12.", 0.5f, "-3.8" }, Case { "-", 0.5f, "-3.8" }, Case { "-INF", 0.5f, "-3.8" },
                           Case { "", 0.5f, "-3.8" } })
    {
        SCOPED_TRACE (juce::String ("typed \"") + c.typed + "\"");
        type (gain.valueLabel, c.typed, Close::returnKey, [&] {
            gain.setNormalisedValue (0.5f, false); // -3.75 dB
            heard.values.clear();
        });
        EXPECT_NEAR (gain.getNormalisedValue(), c.expected, 1e-6f);
        EXPECT_EQ (gain.valueLabel.getText(), c.shown);
        // The refused rows are those that expect the starting 0.5, a value no accepted row
        // reaches.
        EXPECT_EQ (heard.values.size(), c.expected == 0.5f ? 0u : 1u);
    }

    // Opened and closed as shown, "-3.8" must not round the fader's -3.75 dB.
    edit (gain.valueLabel, nullptr, Close::returnKey, [&] {
        // Read back as typed, -3.8 dB would give 3/9 + 2.2/6 x 4/9, about 0.4963. Just opening and
        // closing the editor would then move the fader.
        gain.setNormalisedValue (0.5f, false);
        heard.values.clear();
    });
    EXPECT_FLOAT_EQ (gain.getNormalisedValue(), 0.5f);
    EXPECT_TRUE (heard.values.empty());
}

TEST (VerticalGainSlider, DragsFromTheTrackDoubleClicksToUnityAndSkipsTheLabelArea)
{
    TAVREL_NEEDS_DISPLAY();
    VerticalGainSlider gain (22, 208, 10, 10, 34);
    OnScreen screen (gain);
    Pointer mouse (gain);

    gain.setNormalisedValue (0.5f, false);
    mouse.press ({ 11.0f, 100.0f });
    EXPECT_FLOAT_EQ (gain.getNormalisedValue(), 0.5f);
    // The expected value is 1 - (y - 5) / 198, held within 0 and 1: y 49 gives 7/9 and y 104 gives
    // 0.5.
    struct Step { float y; float value; };
    // The knob's centre follows the mouse: y 5 is the top of the travel, y 203 its bottom.
    for (const auto& s : { Step { 5.0f, 1.0f }, Step { -50.0f, 1.0f }, Step { 203.0f, 0.0f }, Step { 240.0f, 0.0f },
                           Step { 49.0f, 7.0f / 9.0f }, Step { 104.0f, 0.5f } })
    {
        mouse.drag ({ 11.0f, s.y });
        EXPECT_NEAR (gain.getNormalisedValue(), s.value, 1e-6f) << s.y;
    }
    mouse.release ({ 11.0f, 104.0f });

    // y 211 is past the 208 rows of the track. If this press started a drag, moving to y 20 would
    // give about 0.92.
    mouse.press ({ 11.0f, 211.0f }); // below the track, above the value label
    mouse.drag ({ 11.0f, 20.0f });
    mouse.release ({ 11.0f, 20.0f });
    EXPECT_FLOAT_EQ (gain.getNormalisedValue(), 0.5f) << "a press below the track drags nothing";

    // y 150 stands for about 0.27, so landing on 7/9 shows a reset to 0 dB and not a jump to the
    // mouse.
    mouse.doubleClick ({ 11.0f, 150.0f });
    EXPECT_FLOAT_EQ (gain.getNormalisedValue(), 7.0f / 9.0f);
    EXPECT_EQ (gain.valueLabel.getText(), "0.0");
}

TEST (VerticalGainSlider, TheWheelStepsByAFifthOfAPercentSmoothAndTenTimesThatOtherwise)
{
    TAVREL_NEEDS_DISPLAY();
    VerticalGainSlider gain (22, 208, 10, 10, 34);
    OnScreen screen (gain);
    Pointer mouse (gain);
    Heard heard (gain);
    struct Case { float dx, dy; bool smooth; float start, expected; };
    // The sign of the vertical delta gives the direction and its size does not matter: 0.3 and
    // -2.0 both move by one step. A step is 0.005 when smooth and 0.05 otherwise. A sideways
    // movement arrives with a vertical delta of 0 and so goes down, whatever its own sign.
    const Case cases[] = {
        { 0.0f, 0.3f, true, 0.5f, 0.505f },   { 0.0f, -0.3f, true, 0.5f, 0.495f },
        { 0.0f, 0.3f, false, 0.5f, 0.55f },   { 0.0f, -2.0f, false, 0.5f, 0.45f },
        { 0.0f, 0.0f, true, 0.5f, 0.495f },   // no vertical movement counts as down
        { 0.7f, 0.0f, false, 0.5f, 0.45f },   // horizontal only: down by one step
        { -0.7f, 0.0f, true, 0.5f, 0.495f },
        { 0.0f, 1.0f, false, 0.98f, 1.0f },   { 0.0f, -1.0f, false, 0.02f, 0.0f }, // clamped at the ends
    };
    for (const auto& c : cases)
    {
        gain.setNormalisedValue (c.start, false);
        heard.values.clear();
        mouse.wheel ({ 11.0f, 100.0f }, c.dx, c.dy, c.smooth);
        EXPECT_NEAR (gain.getNormalisedValue(), c.expected, 1e-6f) << c.dx << ", " << c.dy << (c.smooth ? " smooth" : "");
        // One report for each event, including those that stop at an end of the travel.
        EXPECT_EQ (heard.values.size(), 1u);
    }
}

TEST (VerticalGainSlider, PaintsTheKnobAndTheBarFromZeroDecibels)
{
    VerticalGainSlider gain (22, 208, 10, 10, 34);
    // The bar is white at a quarter of its opacity, so it cannot be compared with plain white; the
    // expected pixel is worked out once here.
    const auto bar = over (white.withAlpha (0.25f), juce::Colours::transparentBlack);
    // The bar runs from the 0 dB line at 49 to the knob. `barInside` is a row between the two, and
    // `barOutside` lies on the other side of the line, where nothing may be painted.
    struct Case { float value; int knobCentre; int barInside; int barOutside; };
    // 0 dB: knob 44..54 around the line at 49, no bar. Full: knob 0..10, bar 0..49. Bottom: knob 198..208, bar 49..208.
    for (const auto& c : { Case { 1.0f, 5, 30, 60 }, Case { 0.0f, 203, 120, 40 } })
    {
        gain.setNormalisedValue (c.value, false);
        const auto image = snapshot (gain);
        EXPECT_TRUE (coloursNear (pixelAt (image, 11, c.knobCentre), white)) << c.value;
        EXPECT_TRUE (coloursNear (pixelAt (image, 10, c.barInside), bar, 8)) << c.value;
        EXPECT_EQ (pixelAt (image, 10, c.barOutside).getAlpha(), 0) << c.value;
    }
    gain.setNormalisedValue (7.0f / 9.0f, false);
    const auto unity = snapshot (gain);
    EXPECT_TRUE (coloursNear (pixelAt (unity, 11, 49), white));
    // The knob covers rows 44 to 54 here, so rows 40 and 60 lie just clear of it. Both being
    // transparent shows that the bar has no length at 0 dB.
    EXPECT_EQ (pixelAt (unity, 10, 40).getAlpha(), 0);
    EXPECT_EQ (pixelAt (unity, 10, 60).getAlpha(), 0);
    EXPECT_TRUE (coloursNear (pixelAt (unity, 3, 218), track)) << "the label box";
}
