// The level meter from known published values: its bars, lamps, mode buttons and edge notifications. The
// timer is driven by calling its callback, as each 50 ms tick would.
#include "WindowTestSupport.h"

#include "tavrel/widgets/StereoDecibelMeter.h"

#include <cmath>
#include <limits>
#include <vector>

using namespace windowtest;

namespace
{
/** Values as the audio thread would have published them. */
struct Published : StereoDecibelMeter::Source
{
    float peakLeft = 0, rmsLeft = 0, peakRight = 0, rmsRight = 0;
    // Loudness is in LUFS while the four levels above are linear magnitudes, so nothing measured
    // is minus infinity here and 0 there.
    float loudness = -std::numeric_limits<float>::infinity();
    bool stage = true;
    // In dB and never positive in these tests: -3 stands for a limiter taking 3 dB off.
    float reduction = 0;
    bool bounce = false;

    float getPeakLeft() const override { return peakLeft; }
    float getRmsLeft() const override { return rmsLeft; }
    float getPeakRight() const override { return peakRight; }
    float getRmsRight() const override { return rmsRight; }
    float getMomentaryLoudness() const override { return loudness; }
    bool hasFirstLimiterStage() const override { return stage; }
    float getLimiterGainReduction() const override { return reduction; }
    bool isOfflineBounceBypassActive() const override { return bounce; }
};

// Inverts dB = 20 log10 (magnitude), so that cases can be written in dB although the source
// publishes linear values: 0 dB gives 1, -6 dB about 0.501 and +3 dB about 1.41.
float magnitude (float dB) { return std::pow (10.0f, dB / 20.0f); }

const juce::Colour background (0xff282828), level (0xff006fff), lamp (0xffffcd19);
// A quarter of the level's blue over the grey gives roughly (30, 58, 94). It is computed from the
// two colours above, so it must stay declared after them.
const juce::Colour peak = over (level.withAlpha (0.25f), background);

// Columns of the two bars clear of the fader, its knob and the 0 dB mark.
constexpr int leftColumn = 22, rightColumn = 40;
} // namespace

TEST (Meter, PutsEachBarTopOnTheRowItsLevelMapsTo)
{
    StereoDecibelMeter meter (218);
    EXPECT_EQ (meter.getBounds(), juce::Rectangle<int> (0, 0, 42, 280));
    Published source;
    meter.source = &source;

    // Rows 22 apart from +3 dB at row 10; the bar area starts 38 pixels down.
    struct Case { float dB; int row; };
    // The scale is not linear. Between +3 and -6 dB 22 rows cover 1.5 dB, between -6 and -9 dB 3
    // dB, and from -18 down to -96 dB 78 dB, which is why -57 dB, halfway, lands on row 197.
    for (const auto& c : { Case { 3.0f, 10 }, Case { 0.0f, 54 }, Case { -1.5f, 76 }, Case { -6.0f, 142 },
                           Case { -9.0f, 164 }, Case { -12.0f, 171 }, Case { -18.0f, 186 }, Case { -57.0f, 197 },
                           Case { -96.0f, 208 } })
    {
        SCOPED_TRACE (juce::String (c.dB) + " dB");
        // With peak and RMS equal, both shades of a bar start on the same row, so there is one
        // edge to probe per bar.
        source.peakLeft = source.rmsLeft = source.peakRight = source.rmsRight = magnitude (c.dB);
        meter.timerCallback();
        const auto image = snapshot (meter);
        const int top = c.row + 38;
        for (int x : { leftColumn, rightColumn })
        {
            // The probes keep a little clear of the edge itself, where rounding may blend the
            // colours. For 0 dB the top is 54 + 38 = 92, so row 93 must be blue and row 90 still
            // background.
            EXPECT_TRUE (coloursNear (pixelAt (image, x, top + 1), level)) << x;
            EXPECT_TRUE (coloursNear (pixelAt (image, x, top - 2), background)) << x;
        }
    }
}

TEST (Meter, ShowsPeaksBehindTheLevelAndEachSideOnItsOwnBar)
{
    StereoDecibelMeter meter (218);
    Published source;
    meter.source = &source;
    source.peakLeft = magnitude (0.0f);   // row 54
    source.rmsLeft = magnitude (-6.0f);   // row 142
    source.peakRight = magnitude (-9.0f); // row 164
    source.rmsRight = magnitude (-18.0f); // row 186
    meter.timerCallback();
    const auto image = snapshot (meter);
    struct Probe { int x, y; juce::Colour colour; };
    // With the 38 pixel offset the left bar has its peak from 92 and its level from 180, the right
    // bar from 202 and 224. The right probe at 150 lies within the left bar's peak range, so it
    // fails if the right bar is drawn from the left values.
    for (const auto& p : { Probe { leftColumn, 91, background }, Probe { leftColumn, 100, peak }, Probe { leftColumn, 182, level },
                           Probe { rightColumn, 205, peak }, Probe { rightColumn, 226, level }, Probe { rightColumn, 150, background } })
        EXPECT_TRUE (coloursNear (pixelAt (image, p.x, p.y), p.colour)) << p.x << ", " << p.y;
}

TEST (Meter, TheModeButtonsTooltipsNameTheBarsByTheShadesTheyAreDrawnIn)
{
    StereoDecibelMeter meter (218);
    Published source;
    meter.source = &source;
    source.peakLeft = magnitude (0.0f);
    source.rmsLeft = magnitude (-6.0f);
    // The same -6 dB as the RMS, so the level starts at 142 + 38 = 180 in both modes and one pair
    // of probe rows serves both buttons.
    source.loudness = -6.0f;
    const auto brightness = [] (juce::Colour c) { return c.getPerceivedBrightness(); };

    for (auto* button : { &meter.rmsButton, &meter.loudnessButton })
    {
        SCOPED_TRACE (button->getButtonText());
        // triggerClick only posts the click. The message loop has to run before the mode changes,
        // hence the pump before the tick.
        button->triggerClick();
        pump (10);
        meter.timerCallback();
        const auto image = snapshot (meter);
        const auto levelBar = pixelAt (image, leftColumn, 182), peakBar = pixelAt (image, leftColumn, 100);
        // Row 182 lies in the level and row 100 in the peak alone (92 to 180). The tooltip's words
        // "light" and "dark" are only right while this order of brightness holds, so it is
        // asserted first.
        ASSERT_GT (brightness (levelBar), brightness (peakBar) + 0.2f) << "the level bar is the lighter one";

        const auto tip = button->getTooltip();
        EXPECT_TRUE (tip.startsWith ("The light blue meter shows your master output levels")) << tip;
        EXPECT_TRUE (tip.contains ("the dark blue is peak level in dB.")) << tip;
    }
}

TEST (Meter, SilenceShowsNothingAboveTheInfinityRowAndTheLoudnessBarsVanish)
{
    StereoDecibelMeter meter (218);
    Published source;
    meter.source = &source;

    meter.timerCallback(); // every level 0: -100 dB, a little below the -INF row (208 + 4 x 22 / 78)
    // The last stretch of the scale, 78 dB over 22 rows, simply continues below -96 dB: 4 dB more
    // add 88 / 78, about 1.13 rows.
    EXPECT_NEAR (meter.yPeakLeft, 208.0f + 88.0f / 78.0f, 1e-4f);
    auto image = snapshot (meter);
    // Row 246 is the -INF row, 208 + 38. The bar of a silent source starts just below it, at about
    // 247, so the sweep ends here. The wide tolerance of 40 also catches a faint blue.
    for (int y = 40; y <= 246; y += 2)
        for (int x : { leftColumn, rightColumn })
            ASSERT_FALSE (coloursNear (pixelAt (image, x, y), level, 40)) << x << ", " << y;

    // Loudness mode at minus infinity: the dark bars go, the peaks stay.
    source.peakLeft = source.rmsLeft = source.peakRight = source.rmsRight = magnitude (-3.0f);
    meter.loudnessButton.triggerClick();
    pump (10);
    ASSERT_TRUE (meter.loudnessMode);
    meter.timerCallback();
    // Row 218 is the foot of the bars, at 218 + 38 = 256 in the image, so a bar starting there has
    // no height.
    EXPECT_FLOAT_EQ (meter.yLoudness, 218.0f);
    image = snapshot (meter);
    // The RMS is still -3 dB, equal to the peak. Were the mode ignored, the level would cover the
    // peak here and the probe would find the full blue.
    EXPECT_TRUE (coloursNear (pixelAt (image, leftColumn, 200), peak));
    EXPECT_TRUE (coloursNear (pixelAt (image, rightColumn, 254), peak));

    // A loudness of -6 LUFS puts both dark bars at row 142, whatever the RMS.
    source.loudness = -6.0f;
    meter.timerCallback();
    image = snapshot (meter);
    for (int x : { leftColumn, rightColumn })
    {
        // The level starts at 142 + 38 = 180, between the two probes. The -3 dB peak starts
        // higher, at 98 + 38 = 136, so it shows at 178.
        EXPECT_TRUE (coloursNear (pixelAt (image, x, 181), level)) << x;
        EXPECT_TRUE (coloursNear (pixelAt (image, x, 178), peak)) << x;
    }
}

TEST (Meter, LightsTheLampsOnlyWhileTheLimiterReducesAndIsNotBypassed)
{
    StereoDecibelMeter meter (218);
    Published source;
    meter.source = &source;
    struct Case { bool stage; float reduction; bool bypassed; bool lit; };
    // The threshold is strict: exactly -0.1 dB leaves the lamps dark, -0.2 dB lights them. Without
    // a limiter stage the reduction counts for nothing.
    for (const auto& c : { Case { true, -3.0f, false, true }, Case { true, -0.2f, false, true }, Case { true, -0.1f, false, false },
                           Case { true, 0.0f, false, false }, Case { true, -3.0f, true, false }, Case { false, -3.0f, false, false } })
    {
        SCOPED_TRACE (juce::String (c.reduction) + (c.bypassed ? " bypassed" : "") + (c.stage ? "" : " no stage"));
        source.stage = c.stage;
        source.reduction = c.reduction;
        meter.limiterBypassed = c.bypassed;
        meter.timerCallback();
        // In the bypassed case this is true while the lamps stay dark, so bypass may only affect
        // the drawing, not the state that the notifications follow.
        EXPECT_EQ (meter.limiterEngaged, c.stage && c.reduction < -0.1f) << "engaged follows the reduction, bypass or not";
        const auto image = snapshot (meter);
        for (int x : { 25, 36 })
        {
            const auto colour = pixelAt (image, x, 42);
            // An unlit lamp is held to a tolerance of 60, so a merely dimmed yellow fails too.
            EXPECT_TRUE (c.lit ? coloursNear (colour, lamp) : ! coloursNear (colour, lamp, 60)) << x;
        }
    }
}

TEST (Meter, ReportsEdgesOnlyOncePerChange)
{
    StereoDecibelMeter meter (218);
    Published source;
    meter.source = &source;
    std::vector<bool> limiter, bounce;
    meter.onLimiterEngagedChanged = [&] (bool engaged) { limiter.push_back (engaged); };
    meter.onOfflineBypassChanged = [&] (bool active) { bounce.push_back (active); };

    struct Tick { float reduction; bool bounce; };
    // Both states start as false, so the first tick reports nothing. The limiter turns on at the
    // second tick and off at the sixth, the bounce on at the third and off at the sixth. The final
    // -0.05 dB is inside the threshold and is no edge.
    for (const auto& t : { Tick { 0.0f, false }, Tick { -0.5f, false }, Tick { -1.0f, true }, Tick { -3.0f, true },
                           Tick { -0.5f, true }, Tick { 0.0f, false }, Tick { 0.0f, false }, Tick { -0.05f, false } })
    {
        source.reduction = t.reduction;
        source.bounce = t.bounce;
        meter.timerCallback();
    }
    EXPECT_EQ (limiter, (std::vector<bool> { true, false }));
    EXPECT_EQ (bounce, (std::vector<bool> { true, false }));

    // Without listeners the edges are still followed.
    meter.onLimiterEngagedChanged = nullptr;
    // The last tick left the limiter disengaged, so this is a new edge with nobody to tell. The
    // state must change even though no callback is set.
    source.reduction = -2.0f;
    meter.timerCallback();
    EXPECT_TRUE (meter.limiterEngaged);
}

TEST (Meter, ReadsNothingWithoutASource)
{
    StereoDecibelMeter meter (218);
    int calls = 0;
    meter.onLimiterEngagedChanged = [&] (bool) { ++calls; };
    meter.onOfflineBypassChanged = [&] (bool) { ++calls; };
    meter.timerCallback();
    EXPECT_EQ (calls, 0);
    // The rows still hold the foot of the bars, 218. A silent source would have moved the peak to
    // about 209.1, so this tells "not read" from "read as silence".
    EXPECT_EQ (meter.yLoudness, 218.0f);
    EXPECT_EQ (meter.yPeakLeft, 218.0f);

    // Nor does it show bars before its first reading.
    const auto image = snapshot (meter);
    for (int y = 40; y < 256; y += 4)
        ASSERT_TRUE (coloursNear (pixelAt (image, leftColumn, y), background)) << y;
}

TEST (Meter, EachModeButtonLeavesItsOwnModeOnWhenClickedAgain)
{
    TAVREL_NEEDS_DISPLAY();
    StereoDecibelMeter meter (218);
    OnScreen screen (meter);
    EXPECT_TRUE (meter.rmsButton.getToggleState());
    EXPECT_FALSE (meter.loudnessButton.getToggleState());

    struct Step { juce::TextButton* button; bool loudness; };
    // Each button is clicked twice in a row. A plain toggle would switch its mode off at the
    // second click and leave neither button on.
    for (const auto& s : { Step { &meter.loudnessButton, true }, Step { &meter.loudnessButton, true },
                           Step { &meter.rmsButton, false }, Step { &meter.rmsButton, false } })
    {
        screen.click (screen.centreOf (*s.button));
        // Takes the mouse off the button, so that the colours below are those of the toggle state
        // without hover.
        screen.leave();
        EXPECT_EQ (meter.loudnessMode, s.loudness);
        EXPECT_EQ (meter.loudnessButton.getToggleState(), s.loudness);
        EXPECT_EQ (meter.rmsButton.getToggleState(), ! s.loudness);
        // The button that is on is blue.
        const auto image = snapshot (meter);
        // Row 1 crosses the RMS button and row 20 the loudness button, so the two probes swap
        // places with the mode.
        EXPECT_TRUE (coloursNear (pixelAt (image, 22, s.loudness ? 20 : 1), level));
        EXPECT_TRUE (coloursNear (pixelAt (image, 22, s.loudness ? 1 : 20), background));
    }
}

TEST (Meter, TheFadersUnityKnobSitsOnTheZeroDecibelRowAndMark)
{
    StereoDecibelMeter meter (218);
    meter.gainSlider.setNormalisedValue (VerticalGainSlider::unityGain, false);
    const float knobCentre = (float) meter.gainSlider.getY() + meter.gainSlider.knobY + meter.gainSlider.knobDiameter / 2.0f;
    // y0 is the 0 dB row of the bars, 54. Adding their 38 pixel offset gives 92, the row on which
    // the knob's centre has to lie for fader and scale to agree.
    EXPECT_FLOAT_EQ (knobCentre, meter.y0 + 38.0f);
    EXPECT_FLOAT_EQ (knobCentre, 92.0f);

    // The mark shows around the knob: 14 pixels wide against the knob's 10.
    const auto image = snapshot (meter);
    EXPECT_TRUE (coloursNear (pixelAt (image, 31, 92), juce::Colours::white));
    // Column 25 is 6 pixels left of the knob's centre at 31: outside the knob's radius of 5, but
    // within the mark's half width of 7.
    EXPECT_TRUE (coloursNear (pixelAt (image, 25, 92), over (juce::Colours::black.withAlpha (0.4f), background)));
}
