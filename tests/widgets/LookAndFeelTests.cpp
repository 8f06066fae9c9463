// The button styles, drawn by real buttons on the virtual display and driven by the mouse: each state's
// palette sampled inside the shapes, the order in which states win, the envelope and text indent of the
// support button, the round switch and the pill switch, and the fonts.
#include "WindowTestSupport.h"

#include "tavrel/widgets/ButtonLookAndFeels.h"
#include "tavrel/widgets/Fonts.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <tuple>

using namespace windowtest;
using juce::Colour;

namespace
{
const Colour backdrop { 0xff2a4a3a };
const Colour loud { 0xffff00ff }; // the buttons' own background colours: no style may let it show

/** One button on a plain backdrop, 10 pixels in, with loud background colours of its own. */
class Bench : public juce::Component
{
public:
    // The component is 20 pixels larger than the button each way, which leaves a 10-pixel margin
    // of backdrop around it. The name is set but no text, so unless a test adds some, the sampled
    // pixels hold only what the style paints as background.
    Bench (juce::LookAndFeel& lookAndFeel, int width, int height, const juce::String& name = {})
    {
        setSize (width + 20, height + 20);
        button.setName (name);
        button.setColour (juce::TextButton::buttonColourId, loud);
        button.setColour (juce::TextButton::buttonOnColourId, loud);
        button.setLookAndFeel (&lookAndFeel);
        button.setBounds (10, 10, width, height);
        addAndMakeVisible (button);
    }
    // The button is a member and outlives this body, while the style belongs to the test.
    // Detaching here ends the button's use of a style it does not own.
    ~Bench() override { button.setLookAndFeel (nullptr); }

    void paint (juce::Graphics& g) override { g.fillAll (backdrop); }

    /** A pixel in the button's own coordinates. */
    Colour at (int x, int y) { return pixelAt (snapshot (*this), 10 + x, 10 + y); }

    // In this component's coordinates, margin included, as the mouse calls need: (70, 30) for a
    // 120 x 40 button. `at` takes the button's own coordinates instead, where the same point is
    // (60, 20).
    juce::Point<float> centre() const { return button.getBounds().getCentre().toFloat(); }

    /** True when some pixel anywhere shows a trace of the loud colour. */
    bool showsLoud()
    {
        // One snapshot serves the whole scan; calling `at` for each pixel would draw the component
        // anew every time.
        const auto image = snapshot (*this);
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
            {
                const auto c = pixelAt (image, x, y);
                // Red and blue must both exceed green by more than 30. The backdrop (42, 74, 58)
                // and the blues, ambers and reds of the styles fail at least one half of this.
                // Magenta over the backdrop passes from about 22 percent opacity: red is then 89
                // and green 58.
                if (c.getRed() > c.getGreen() + 30 && c.getBlue() > c.getGreen() + 30)
                    return true;
            }
        return false;
    }

    juce::TextButton button;
};

// Translucent colours are expected as they look on the backdrop. A second argument gives another
// ground, so that layers can be stacked from the bottom up.
Colour on (Colour top, Colour under = backdrop) { return over (top, under); }
Colour half (Colour c) { return c.withMultipliedAlpha (0.5f); } // a 1-pixel stroke on a whole-pixel edge covers half of each row

/** What a style leaves at three places of a 120 x 40 button: its centre, and at mid-width the first row
    inside the inner rectangle (row 1) and the outermost row (row 0). */
struct Look
{
    Colour centre, row1, row0;
};

// The fill starts at the inner rectangle, one pixel in, so row 0 keeps the backdrop.
Look filled (Colour fill) { return { on (fill), on (fill), backdrop }; }
// The stroke runs along the edge between rows 0 and 1 and covers half of each. Row 1 has the fill
// beneath it, row 0 only the backdrop: a white line there gives about (148, 164, 156).
Look framed (Colour fill, Colour line) { return { on (fill), on (half (line), on (fill)), on (half (line)) }; }
Look outlined (Colour line) { return { backdrop, on (half (line)), on (half (line)) }; }
// The second inner rectangle starts at y = 2, so a 2-pixel line on it spans y = 1 to 3. It covers
// row 1 fully, hence no `half`, and never reaches row 0.
Look ringedInside (Colour fill, Colour line) { return { on (fill), on (line, on (fill)), backdrop }; } // 2-px line on the second inner rectangle
Look wholeBounds (Colour fill) { return { on (fill), on (fill), on (fill) }; }
// Differs from `framed` in row 1 only: there the translucent fill tints the line instead of lying
// beneath it.
Look framedUnder (Colour fill, Colour line) { return { on (fill), on (fill, on (half (line))), on (half (line)) }; } // the fill painted over the frame

struct StyleCase
{
    const char* name;
    // A factory rather than an instance, so that every test round builds a style of its own and no
    // state passes between tests.
    std::function<std::unique_ptr<juce::LookAndFeel>()> make;
    Look normal, highlighted, down, disabled;
};

// The arguments are captured by value, so the factory can be called long after `maker` has
// returned, and more than once.
template <typename T, typename... Args>
std::function<std::unique_ptr<juce::LookAndFeel>()> maker (Args... args)
{
    return [=] { return std::make_unique<T> (args...); };
}

std::vector<StyleCase> styleCases()
{
    const auto white = juce::Colours::white;
    const auto black = juce::Colours::black;
    const Colour grey97 (0xff979797);
    const Colour amber (220, 160, 2);
    const Colour layerFill (0xff5c4301), layerLine (0xffdc9f00);

    // At half opacity the backdrop shows through: (0, 111, 255) over (42, 74, 58) gives about (21,
    // 92, 156). The same look serves Blue and BlueOB.
    const auto blueFrame = framed (Colour (0, 111, 255).withAlpha (0.5f), grey97);
    const auto lightGrey = filled (white.withAlpha (0.25f));
    const auto lightGreyOver = framed (white.withAlpha (0.25f), grey97);
    const auto lightGreyDown = framed (white.withAlpha (0.4f), white);
    const auto layer = framed (layerFill, layerLine);
    const auto promo = wholeBounds (Colour (216, 216, 216).withAlpha (0.46f));
    // One look for the normal, highlighted and disabled states; pressing only raises the opacity
    // of the fill from 0.4 to 0.8.
    const auto transparent = framedUnder (Colour (39, 39, 39).withAlpha (0.4f), grey97);

    // Each row lists the looks in the order normal, highlighted, down, disabled. Only Blue, Square
    // and Tutorial have a disabled look that differs from the normal one; a style that gains one
    // must also be added to the name check in the test of disabled against pressed.
    return {
        { "Blue", maker<BlueButtonLookAndFeel> (11.5f, 10.0f), filled (Colour (0xff006fff)), blueFrame, framed (black, white),
          filled (black.withAlpha (0.6f)) },
        { "Square", maker<SquareButtonLookAndFeel>(), outlined (Colour (0xff0270ff)), outlined (Colour (0xff9a9a9b)),
          outlined (white), outlined (Colour (0xff3d3d3d)) },
        { "ZantomiLayer", maker<ZantomiLayerButtonLookAndFeel>(), layer,
          framed (layerFill.brighter (0.4f), layerLine.brighter (0.4f)), framed (layerFill.darker (0.4f), layerLine.darker (0.4f)),
          layer },
        { "Gray", maker<GrayButtonLookAndFeel>(), filled (Colour (0xff404040)), filled (Colour (0xff014399)),
          filled (Colour (0xff002c66)), filled (Colour (0xff404040)) },
        { "LightGray", maker<LightGrayButtonLookAndFeel>(), lightGrey, lightGreyOver, lightGreyDown, lightGrey },
        { "LightGrayWithLargerText", maker<LightGrayButtonWithLargerTextLookAndFeel>(), lightGrey, lightGreyOver,
          lightGreyDown, lightGrey },
        { "Tutorial", maker<TutorialButtonLookAndFeel> (11.5f, 10.0f), lightGrey, framed (white.withAlpha (0.125f), grey97),
          framed (black, white), filled (black.withAlpha (0.6f)) },
        { "Yellow", maker<YellowButtonLookAndFeel>(), filled (Colour (0xffdca002)), framed (amber.withAlpha (0.75f), white),
          framed (amber.withAlpha (0.5f), white), filled (Colour (0xffdca002)) },
        { "Promo", maker<PromoButtonLookAndFeel>(), promo, wholeBounds (Colour (216, 216, 216).withAlpha (0.69f)), promo, promo },
        { "BlueOB", maker<BlueButtonOBLookAndFeel>(), filled (Colour (0xff006fff)), blueFrame, framed (black, white),
          filled (Colour (0xff006fff)) },
        { "BlueOB_v2", maker<BlueButtonOBLookAndFeel_v2>(), filled (Colour (0xff0270ff)),
          ringedInside (Colour (0xff0270ff), white), filled (Colour (2, 112, 255).withAlpha (0.6f)), filled (Colour (0xff0270ff)) },
        { "GrayOB", maker<GrayButtonOBLookAndFeel>(), filled (white.withAlpha (0.1f)), framed (white.withAlpha (0.2f), grey97),
          framed (white.withAlpha (0.2f), white), filled (white.withAlpha (0.1f)) },
        { "GrayOB_v2", maker<GrayButtonOBLookAndFeel_v2>(), filled (Colour (64, 64, 64)), ringedInside (Colour (64, 64, 64), white),
          filled (Colour (38, 38, 38)), filled (Colour (64, 64, 64)) },
        { "TransparentOB", maker<TransparentButtonOBLookAndFeel>(), transparent, transparent,
          framedUnder (Colour (39, 39, 39).withAlpha (0.8f), grey97), transparent },
    };
}

::testing::AssertionResult looksLike (Bench& bench, const Look& expected)
{
    // Mid-width keeps the two edge samples away from the corners, so they depend on the rows
    // alone.
    const int mid = bench.button.getWidth() / 2;
    const auto centre = bench.at (mid, bench.button.getHeight() / 2);
    const auto row1 = bench.at (mid, 1);
    const auto row0 = bench.at (mid, 0);
    for (const auto& [actual, wanted, where] : { std::tuple { centre, expected.centre, "centre" },
                                                 std::tuple { row1, expected.row1, "row 1" },
                                                 std::tuple { row0, expected.row0, "row 0" } })
        if (auto near = coloursNear (actual, wanted, 4); ! near)
            return near << " at " << where;
    // The three samples could miss a stray background at a corner or an edge, so the whole picture
    // is searched last.
    if (bench.showsLoud())
        return ::testing::AssertionFailure() << "the button's own background colour shows";
    return ::testing::AssertionSuccess();
}

/** The extent of the columns at and right of `fromX` whose pixels in the button's text rows match. */
juce::Range<int> inkColumns (Bench& bench, int fromX, std::function<bool (Colour)> isInk)
{
    const auto image = snapshot (bench);
    int first = -1, last = -1;
    // The picture includes the 10-pixel margin. The scan adds it, and the results below subtract
    // it again to return to button coordinates.
    for (int x = 10 + fromX; x < 10 + bench.button.getWidth(); ++x)
        for (int y = 10; y < 10 + bench.button.getHeight(); ++y)
            if (isInk (pixelAt (image, x, y)))
            {
                if (first < 0)
                    first = x - 10;
                last = x - 10;
                // One matching pixel is enough to count a column, so the rest of it is skipped.
                break;
            }
    // `last` is the last inked column itself while the end of a range is exclusive, so columns 5
    // to 9 come back as 5 to 10.
    return { first, last + 1 };
}
} // namespace

TEST (ButtonStyles, EachStateShowsItsOwnPaletteAsTheMouseMovesOverPressesAndLeaves)
{
    TAVREL_NEEDS_DISPLAY();
    for (const auto& style : styleCases())
    {
        SCOPED_TRACE (style.name);
        // Declared before the bench, so it is destroyed after the button that uses it.
        auto lookAndFeel = style.make();
        Bench bench (*lookAndFeel, 120, 40);
        OnScreen screen (bench);
        screen.leave(); // the mouse may still rest where an earlier test left it

        EXPECT_TRUE (looksLike (bench, style.normal)) << "normal";
        screen.move (bench.centre());
        EXPECT_TRUE (looksLike (bench, style.highlighted)) << "under the mouse";
        // While pressed the framework reports the button highlighted as well: the pressed look must win.
        screen.press (bench.centre());
        EXPECT_TRUE (looksLike (bench, style.down)) << "pressed";
        // Clicking does not toggle these buttons, so after the release and the leave the normal
        // look has to return unchanged.
        screen.release (bench.centre());
        screen.leave();
        EXPECT_TRUE (looksLike (bench, style.normal)) << "after the mouse has gone";
        // Disabled only once the mouse has gone, so this look is checked without any highlight or
        // press mixed in.
        bench.button.setEnabled (false);
        EXPECT_TRUE (looksLike (bench, style.disabled)) << "disabled";
    }
}

TEST (ButtonStyles, DisabledWinsOverPressedWhereAStyleHasADisabledLook)
{
    TAVREL_NEEDS_DISPLAY();
    for (const auto& style : styleCases())
    {
        // These are the three styles whose disabled look differs from their normal one in
        // `styleCases`; for the others there is no separate look that could win.
        if (juce::String (style.name) != "Blue" && juce::String (style.name) != "Tutorial" && juce::String (style.name) != "Square")
            continue;
        SCOPED_TRACE (style.name);
        auto lookAndFeel = style.make();
        Bench bench (*lookAndFeel, 120, 40);
        bench.button.setEnabled (false);
        // The state is set directly, since a disabled button does not react to the mouse.
        bench.button.setState (juce::Button::buttonDown); // paints as highlighted and down
        // Had the button dropped the pressed state, the check below would pass without testing
        // which state wins.
        ASSERT_TRUE (bench.button.isDown());
        EXPECT_TRUE (looksLike (bench, style.disabled));
    }
}

TEST (ButtonStyles, AButtonTooSmallForAnInnerRectangleShowsNothing)
{
    TAVREL_NEEDS_DISPLAY();
    for (const auto& style : styleCases())
    {
        if (juce::String (style.name) == "Promo")
            continue; // fills its whole bounds, not an inner rectangle
        SCOPED_TRACE (style.name);
        auto lookAndFeel = style.make();
        // One pixel off each side of a 2 x 2 button leaves 0 x 0. Neither a fill nor a frame may
        // then appear in any of the four pixels.
        Bench bench (*lookAndFeel, 2, 2);
        for (auto state : { juce::Button::buttonNormal, juce::Button::buttonOver, juce::Button::buttonDown })
        {
            bench.button.setState (state);
            for (int y = 0; y < 2; ++y)
                for (int x = 0; x < 2; ++x)
                    EXPECT_TRUE (coloursNear (bench.at (x, y), backdrop)) << "state " << (int) state << " at " << x << ", " << y;
        }
    }
}

TEST (BlueButtonStyle, TheSupportButtonCarriesAWhiteEnvelopeWithCutOutFoldsInEveryState)
{
    TAVREL_NEEDS_DISPLAY();
    // The scale that fits 16 x 10 into 20 x 10 is 1, limited by the height. The 4 spare pixels are
    // split evenly, which moves the left edge from 12 to 14.
    BlueButtonLookAndFeel lookAndFeel (11.5f, 10.0f);
    // The envelope is 16 x 10 fitted into (12, 7, 20, 10): it spans (14, 7) to (30, 17). (22, 8) lies in its
    // body; (17, 12) inside the fold cut out at its left.
    const Colour blue (0xff006fff);
    struct Case { const char* name; bool enabled; Colour body, fold; };
    // The name alone decides whether the envelope appears: "Help" shows plain fill at the same
    // points. When disabled, the envelope stays white and the fill turns to black at 0.6, about
    // (17, 30, 23) on the backdrop.
    for (const auto& c : { Case { "Email Support", true, juce::Colours::white, blue },
                           Case { "Email Support", false, juce::Colours::white, on (juce::Colours::black.withAlpha (0.6f)) },
                           Case { "Help", true, blue, blue } })
    {
        SCOPED_TRACE (juce::String (c.name) + (c.enabled ? "" : ", disabled"));
        Bench bench (lookAndFeel, 160, 24, c.name);
        bench.button.setEnabled (c.enabled);
        OnScreen screen (bench);
        screen.leave(); // the mouse may still rest where an earlier test left it
        EXPECT_TRUE (coloursNear (bench.at (22, 8), c.body)) << "envelope body";
        // The fold is a hole, not a painted shape, so it must match the fill of the current state,
        // the same colour as the point above the envelope.
        EXPECT_TRUE (coloursNear (bench.at (17, 12), c.fold)) << "cut-out fold";
        EXPECT_TRUE (coloursNear (bench.at (14, 3), c.fold)) << "above the envelope";
        if (c.enabled && juce::String (c.name) == "Email Support")
        {
            // Pressing turns the fill black. The fold follows it while the body stays white, which
            // tells a real hole from a fold painted blue.
            screen.press (bench.centre());
            EXPECT_TRUE (coloursNear (bench.at (22, 8), juce::Colours::white)) << "pressed";
            EXPECT_TRUE (coloursNear (bench.at (17, 12), juce::Colours::black)) << "pressed";
            screen.release (bench.centre());
        }
    }
}

TEST (BlueButtonStyle, TheSupportButtonsTextAreaStarts25PixelsInOthersAtTheFrameworksIndent)
{
    TAVREL_NEEDS_DISPLAY();
    BlueButtonLookAndFeel lookAndFeel (11.5f, 10.0f);
    const auto textCentre = [&] (const juce::String& name, bool enabled) {
        // The name varies and the text set below stays the same, so any shift of the ink comes
        // from the indent and not from the width of the words.
        Bench bench (lookAndFeel, 160, 24, name);
        bench.button.setButtonText ("Email Support");
        bench.button.setColour (juce::TextButton::textColourOffId, juce::Colours::white);
        bench.button.setEnabled (enabled);
        // White text on blue or on the dimmed black: the red channel marks the ink; the envelope ends at 30.
        const auto ink = inkColumns (bench, 32, [] (Colour c) { return c.getRed() > 60; });
        EXPECT_FALSE (ink.isEmpty());
        return (float) (ink.getStart() + ink.getEnd()) / 2.0f;
    };
    // 24 high, font 10: the framework's indent is min (round (10 * 0.6), 2 + 12 / 2) = 6 on both sides, so
    // the centred text moves right by (25 - 6) / 2 when the left indent is 25.
    const float plain = textCentre ("Help", true);
    // With a left indent of 25 the area runs from 25 to 154 and its centre is 89.5. With 6 it runs
    // from 6 to 154 and its centre is 80, hence 9.5.
    EXPECT_NEAR (textCentre ("Email Support", true) - plain, 9.5f, 1.0f);
    EXPECT_NEAR (textCentre ("Email Support", false) - plain, 9.5f, 1.0f) << "disabled as well";
    EXPECT_NEAR (plain, 80.0f, 1.5f) << "centred between 6 and 154";
}

TEST (BypassButtonStyle, StruckWhenTheToggleStateDiffersFromInvertAndGreyWhenDisabled)
{
    TAVREL_NEEDS_DISPLAY();
    const Colour dark (0xff282828), blue (0xff0270ff), red (0xffbf2a1d), grey (0xff3d3d3d);
    // A 17 x 17 switch: (8, 8) lies on the 1-pixel diagonal, (5, 8) beside it inside the dot.
    struct Case { bool invert; bool clickedOn; bool enabled; Colour onDiagonal, besideIt; };
    // The strike is 0.9 opaque over the dark dot, so a little of the dot shows through: red comes
    // out at about (176, 42, 30).
    const auto line = [&] (Colour c) { return on (c.withAlpha (0.9f), dark); };
    // Equal `invert` and toggle state give the plain blue dot, unequal ones the red strike. Both
    // disabled cases use equal values, which would be blue if enabled, so the grey strike can only
    // come from being disabled.
    for (const auto& c : { Case { false, false, true, blue, blue }, Case { false, true, true, line (red), dark },
                           Case { true, false, true, line (red), dark }, Case { true, true, true, blue, blue },
                           Case { false, false, false, line (grey), dark }, Case { true, true, false, line (grey), dark } })
    {
        SCOPED_TRACE (juce::String ("invert ") + (c.invert ? "true" : "false") + (c.clickedOn ? ", on" : ", off")
                      + (c.enabled ? "" : ", disabled"));
        // `invert` is fixed at construction, so each case needs its own style.
        BypassButtonLookAndFeel lookAndFeel (c.invert);
        Bench bench (lookAndFeel, 17, 17);
        bench.button.setClickingTogglesState (true);
        OnScreen screen (bench);
        screen.leave(); // the mouse may still rest where an earlier test left it
        if (c.clickedOn)
            screen.click (bench.centre());
        // Confirms that the click arrived; without it the colours below would be compared for the
        // wrong toggle state.
        ASSERT_EQ (bench.button.getToggleState(), c.clickedOn);
        // Disabled after the click, because a disabled button would not take it.
        bench.button.setEnabled (c.enabled);
        screen.leave();

        // The thin diagonal is antialiased, so its colour gets a tolerance of 10.
        EXPECT_TRUE (coloursNear (bench.at (8, 8), c.onDiagonal, 10));
        EXPECT_TRUE (coloursNear (bench.at (5, 8), c.besideIt));
        EXPECT_TRUE (coloursNear (bench.at (0, 0), backdrop)) << "a round switch";
        EXPECT_FALSE (bench.showsLoud());
    }
}

TEST (ZantomiButtonStyle, PillFilledWhenOnOutlinedWhenOffAndItsKnobStaysInPlace)
{
    TAVREL_NEEDS_DISPLAY();
    ZantomiButtonLookAndFeel lookAndFeel;
    Bench bench (lookAndFeel, 60, 24);
    bench.button.setClickingTogglesState (true);
    OnScreen screen (bench);
    screen.leave(); // the mouse may still rest where an earlier test left it

    // Knob: d = 60 / 3 = 20, the circle (20, 2, 20, 20). Columns 21 and 38 lie inside it, 18 and 41 outside.
    const auto faint = on (juce::Colours::white.withAlpha (0.25f));
    struct State { bool on; Colour knob, pillInside, row0, row1; };
    // The order matters: both rounds share one button, which starts off and is clicked once in the
    // second. Off, the pill is an outline around the bare backdrop; on, it is a faint fill that
    // starts at row 1, and the knob turns solid blue.
    for (const auto& s : { State { false, faint, backdrop, faint, faint }, State { true, Colour (0xff0270ff), faint, backdrop, faint } })
    {
        SCOPED_TRACE (s.on ? "on" : "off");
        if (s.on)
            screen.click (bench.centre());
        screen.leave();
        ASSERT_EQ (bench.button.getToggleState(), s.on);
        // The same columns are tested in both states, just inside and just outside the knob on
        // each side. A knob that slid when toggled would fail on one of them.
        for (int x : { 21, 38 })
            EXPECT_TRUE (coloursNear (bench.at (x, 12), s.knob)) << "knob at " << x;
        for (int x : { 18, 41 })
            EXPECT_TRUE (coloursNear (bench.at (x, 12), s.pillInside)) << "pill at " << x;
        EXPECT_TRUE (coloursNear (bench.at (30, 0), s.row0)) << "the off outline is 2 pixels wide, from row 0";
        EXPECT_TRUE (coloursNear (bench.at (30, 1), s.row1));
        EXPECT_FALSE (bench.showsLoud());
    }
}

TEST (MeterButtonStyle, FillsItsWholeBoundsBlueWhenOnAndDarkWhenOffWhateverTheMouseDoes)
{
    TAVREL_NEEDS_DISPLAY();
    MeterButtonLookAndFeel lookAndFeel;
    Bench bench (lookAndFeel, 40, 20);
    bench.button.setClickingTogglesState (true);
    OnScreen screen (bench);
    screen.leave(); // the mouse may still rest where an earlier test left it
    const Colour dark (0xff282828), blue (0xff006fff);
    // Row 0 is sampled as well as the centre, because a fill inset by one pixel would leave the
    // backdrop there.
    const auto expect = [&] (Colour c, const char* when) {
        EXPECT_TRUE (coloursNear (bench.at (20, 10), c)) << when;
        EXPECT_TRUE (coloursNear (bench.at (20, 0), c)) << when << ": the whole bounds, no inset";
        EXPECT_FALSE (bench.showsLoud()) << when;
    };
    expect (dark, "off");
    screen.move (bench.centre());
    expect (dark, "off, under the mouse");
    screen.press (bench.centre());
    expect (dark, "off, pressed");
    // The toggle happens on release, not on press, so the bar stays dark while held down. Blue is
    // then checked twice, with the mouse still over the button and after it has left.
    screen.release (bench.centre());
    expect (blue, "clicked on");
    screen.leave();
    expect (blue, "on");
}

TEST (PromoButtonStyle, WritesBlackArial11FromFivePixelsInAndElidesBeforeTheRightMargin)
{
    TAVREL_NEEDS_DISPLAY();
    PromoButtonLookAndFeel lookAndFeel;
    struct Case { const char* text; bool elided; };
    for (const auto& c : { Case { "Try it", false }, Case { "A promotion far too long to fit into the strip at all", true } })
    {
        SCOPED_TRACE (c.text);
        // At 194 pixels wide the text area runs from 5 to 194 - 39 = 155, so it has 150 pixels.
        Bench bench (lookAndFeel, 194, 24);
        bench.button.setButtonText (c.text);
        bench.button.setColour (juce::TextButton::textColourOffId, juce::Colours::white); // ignored: the text is black
        const auto fill = on (Colour (216, 216, 216).withAlpha (0.46f));
        // The strip is about (122, 139, 131), a brightness of 0.55, so ink is anything below 0.40.
        // This relies on the strip filling the whole bounds: the bare backdrop has a brightness of
        // 0.29 and would itself count as ink.
        const auto ink = inkColumns (bench, 0, [&] (Colour p) { return p.getBrightness() < fill.getBrightness() - 0.15f; });
        ASSERT_FALSE (ink.isEmpty());
        // The area starts at 5; the 2 pixels of slack allow for the blank space at the left of the
        // first letter.
        EXPECT_GE (ink.getStart(), 5);
        EXPECT_LE (ink.getStart(), 7);
        EXPECT_LE (ink.getEnd(), 194 - 39) << "the text area ends 39 pixels before the right edge";
        // Text that is cut short must nearly use up its area and end between 143 and 155. The
        // short text must end well before, so it has not been stretched or moved to the right.
        if (c.elided)
            EXPECT_GE (ink.getEnd(), 194 - 39 - 12) << "cut short with an ellipsis at the end of its area";
        else
            EXPECT_LT (ink.getEnd(), 60);

        // The darkest pixel of the text is black over the strip.
        float darkest = 1.0f;
        // These loops use picture coordinates: rows 10 to 33 and columns 10 to 203 are the button
        // without its margin.
        const auto image = snapshot (bench);
        for (int y = 10; y < 34; ++y)
            for (int x = 10; x < 204; ++x)
                darkest = std::min (darkest, pixelAt (image, x, y).getBrightness());
        // The darkest pixel is taken because antialiasing lightens the edges of thin strokes.
        // Neither the strip nor the backdrop gets below 0.1, so only black text can.
        EXPECT_LT (darkest, 0.1f);
    }
}

TEST (ButtonStyles, TextButtonFontsAreArialAtTheStylesSizeWhateverTheButtonsHeight)
{
    struct Case { const char* name; std::function<std::unique_ptr<juce::LookAndFeel>()> make; float height; bool bold; };
    // The second argument of Blue and Tutorial is the font height itself. For the Helvetica style
    // 2 gives bold, unlike the flags of juce::Font, where bold is 1 and italic 2.
    const Case cases[] = {
        { "Helvetica 12 regular", maker<HelveticaButtonLookAndFeel> (12.0f, 0), 12.0f, false },
        { "Helvetica 9 bold", maker<HelveticaButtonLookAndFeel> (9.0f, 2), 9.0f, true },
        { "Blue", maker<BlueButtonLookAndFeel> (11.5f, 13.0f), 13.0f, false },
        { "Tutorial", maker<TutorialButtonLookAndFeel> (11.5f, 11.0f), 11.0f, false },
        { "Bypass", maker<BypassButtonLookAndFeel> (true), 10.0f, false },
        { "Gray", maker<GrayButtonLookAndFeel>(), 10.0f, false },
        { "Meter", maker<MeterButtonLookAndFeel>(), 8.75f, true },
        { "LightGray", maker<LightGrayButtonLookAndFeel>(), 10.0f, false },
        { "LightGrayWithLargerText", maker<LightGrayButtonWithLargerTextLookAndFeel>(), 15.0f, false },
        { "Promo", maker<PromoButtonLookAndFeel>(), 10.0f, false },
        { "ButtonComponentCommon", maker<ButtonComponentCommonLookAndFeel>(), 15.0f, false },
        { "GrayOB_v2", maker<GrayButtonOBLookAndFeel_v2>(), 15.0f, false },
        { "TransparentOB", maker<TransparentButtonOBLookAndFeel>(), 15.0f, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto lookAndFeel = c.make();
        juce::TextButton button ("x");
        // The framework's own choice is 0.6 of the button's height up to a limit, so 8 would give
        // 4.8. Asking at 8 and at 60 shows that a style overrides it with a fixed size.
        for (int buttonHeight : { 8, 60 })
        {
            // The style is asked directly and nothing is painted, so this test needs no display.
            const auto font = lookAndFeel->getTextButtonFont (button, buttonHeight);
            EXPECT_EQ (font.getTypefaceName(), tavrel::widgets::arialTypefaceName());
            EXPECT_FLOAT_EQ (font.getHeight(), c.height);
            EXPECT_EQ (font.isBold(), c.bold);
        }
    }
}
