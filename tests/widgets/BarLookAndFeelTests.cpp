// The scroll-bar and progress-bar styles, drawn by real scroll bars and progress bars.
#include "WindowTestSupport.h"

#include "tavrel/widgets/BarLookAndFeels.h"

using namespace windowtest;

namespace
{
const juce::Colour black = juce::Colours::black, white = juce::Colours::white;

/** A black backdrop holding one bar at (0, 0), so that translucent strokes have a known ground. */
struct OnBlack : juce::Component
{
    // The size is copied from the bar, so the bar must have its bounds before it is wrapped here.
    // The bar is only referred to, never owned.
    explicit OnBlack (juce::Component& bar)
    {
        setSize (bar.getWidth(), bar.getHeight());
        addAndMakeVisible (bar);
    }
    void paint (juce::Graphics& g) override { g.fillAll (black); }
};
} // namespace

TEST (WhiteScrollBar, IsAsWideAsItsTrackXPlusTheFivePixelTrack)
{
    struct Case { float trackX; int width; };
    // The fraction is dropped, not rounded: 7.9 + 5 = 12.9 gives 12, where rounding would give 13.
    for (const auto& c : { Case { 20.0f, 25 }, Case { 0.0f, 5 }, Case { 7.9f, 12 } })
    {
        WhiteScrollBarLookAndFeel lookAndFeel (c.trackX);
        EXPECT_EQ (lookAndFeel.getDefaultScrollbarWidth(), c.width) << c.trackX;
    }
}

TEST (WhiteScrollBar, DrawsAWhiteThumbInAThinGreyTrackAtTheTrackX)
{
    TAVREL_NEEDS_DISPLAY();
    WhiteScrollBarLookAndFeel lookAndFeel (20.0f);
    juce::ScrollBar bar (true);
    bar.setLookAndFeel (&lookAndFeel);
    bar.setAutoHide (false);
    bar.setBounds (0, 0, lookAndFeel.getDefaultScrollbarWidth(), 200);
    bar.setRangeLimits (0.0, 100.0);
    bar.setCurrentRange (40.0, 25.0); // a 50-pixel thumb, 40/75 of the way down the remaining 150: rows 80 .. 129
    OnBlack backdrop (bar);
    const auto image = snapshot (backdrop);

    // The track is columns 20 to 24, so the thumb leaves one column free on each side. Rows 80 and
    // 129 are its first and last, which pins both ends to the pixel.
    for (int x : { 21, 22, 23 })
        for (int y : { 80, 100, 129 })
            EXPECT_TRUE (coloursNear (pixelAt (image, x, y), white)) << "thumb " << x << ", " << y;
    // Column 22 is the middle of the track, so black here also shows that the track has lines but
    // no fill.
    for (int y : { 79, 130 })
        EXPECT_TRUE (coloursNear (pixelAt (image, 22, y), black)) << "off the thumb " << y;
    EXPECT_TRUE (coloursNear (pixelAt (image, 19, 100), black)) << "left of the track";

    // The 0.5-pixel track lines cover half of the first and the last column of the track.
    const auto line = over (juce::Colour (0xff858586).withAlpha (0.4f), black);
    // Row 150 lies below the thumb, so the track is sampled alone. 0x85 = 133 at 0.4 over black
    // gives about 53 in the red channel.
    EXPECT_TRUE (coloursNear (pixelAt (image, 20, 150), line, 6));
    EXPECT_TRUE (coloursNear (pixelAt (image, 24, 150), line, 6));
    // The bar does not own the style, so it is detached while both still exist.
    bar.setLookAndFeel (nullptr);
}

TEST (TracklessScrollBar, DrawsOnlyAThreePixelWhiteThumbAlongTheBar)
{
    TAVREL_NEEDS_DISPLAY();
    TracklessScrollBarLookAndFeel lookAndFeel;
    for (const bool vertical : { true, false })
    {
        SCOPED_TRACE (vertical ? "vertical" : "horizontal");
        juce::ScrollBar bar (vertical);
        bar.setLookAndFeel (&lookAndFeel);
        bar.setBounds (0, 0, vertical ? 8 : 100, vertical ? 100 : 8);
        bar.setRangeLimits (0.0, 100.0);
        // On 100 pixels the thumb is 25 long and starts 40/75 of the way along the other 75. It
        // covers 40 to 64, so 50 lies on it and 80 beyond it.
        bar.setCurrentRange (40.0, 25.0);
        bar.setAutoHide (false);
        OnBlack backdrop (bar);
        const auto image = snapshot (backdrop);

        // (along, across) -> pixel
        auto at = [&] (int along, int across) { return vertical ? pixelAt (image, across, along) : pixelAt (image, along, across); };
        // The thumb is not centred in the 8 pixels: it takes columns 1 to 3 of a vertical bar and
        // rows 3 to 5 of a horizontal one. The pixels just before and after it must stay black.
        const int firstAcross = vertical ? 1 : 3;
        for (int across = firstAcross; across < firstAcross + 3; ++across)
            EXPECT_TRUE (coloursNear (at (50, across), white)) << across;
        EXPECT_TRUE (coloursNear (at (50, firstAcross - 1), black));
        EXPECT_TRUE (coloursNear (at (50, firstAcross + 3), black));
        EXPECT_TRUE (coloursNear (at (80, firstAcross + 1), black)) << "no track";
        bar.setLookAndFeel (nullptr);
    }
}

TEST (ProgressBarLnF, ASquareBarShowsAPieFromTwelveClockwiseAndAFaintDiscWhileTheProgressIsUnknown)
{
    TAVREL_NEEDS_DISPLAY();
    ProgressBarLnF lookAndFeel;
    const juce::Colour blue (0xff006fff);
    const auto faint = over (blue.withAlpha (0.1f), black);

    // Points 9 pixels from the centre of the 40 x 40 bar, one in each quarter, and the corner outside the disc.
    struct Case { double progress; juce::Colour upperRight, lowerRight, lowerLeft, upperLeft; };
    // A quarter lights the upper right only; a pie running anticlockwise would light the upper
    // left instead. JUCE takes a value outside 0 to 1, such as -1, as unknown progress.
    for (const auto& c : { Case { 0.25, blue, black, black, black }, Case { 0.75, blue, blue, blue, black },
                           Case { -1.0, faint, faint, faint, faint }, Case { 1.0, blue, blue, blue, blue } })
    {
        SCOPED_TRACE (c.progress);
        // The progress bar keeps a reference to this variable and reads it again later, so it
        // needs a local that is declared before the bar and outlives it.
        double progress = c.progress;
        juce::ProgressBar bar (progress);
        bar.setLookAndFeel (&lookAndFeel);
        bar.setSize (40, 40);
        OnBlack backdrop (bar);
        OnScreen screen (backdrop);
        pump (450); // the bar eases its shown value towards the progress

        const auto image = snapshot (backdrop);
        EXPECT_TRUE (coloursNear (pixelAt (image, 26, 13), c.upperRight)) << "between twelve and three";
        EXPECT_TRUE (coloursNear (pixelAt (image, 26, 26), c.lowerRight));
        EXPECT_TRUE (coloursNear (pixelAt (image, 13, 26), c.lowerLeft));
        EXPECT_TRUE (coloursNear (pixelAt (image, 13, 13), c.upperLeft));
        EXPECT_TRUE (coloursNear (pixelAt (image, 2, 2), black)) << "round, within 2 pixels of the edge";
        EXPECT_TRUE (coloursNear (pixelAt (image, 20, 1), black)) << "no ring";
        bar.setLookAndFeel (nullptr);
    }
}

TEST (ProgressBarLnF, AnyOtherBarIsTheFrameworksLinearOne)
{
    TAVREL_NEEDS_DISPLAY();
    ProgressBarLnF lookAndFeel;
    double progress = 0.5;
    juce::ProgressBar bar (progress);
    bar.setLookAndFeel (&lookAndFeel);
    // Without the percentage text the samples can only meet the two bar colours.
    bar.setPercentageDisplay (false);
    bar.setColour (juce::ProgressBar::backgroundColourId, juce::Colours::red);
    bar.setColour (juce::ProgressBar::foregroundColourId, juce::Colours::green);
    bar.setSize (100, 20);
    OnBlack backdrop (bar);
    OnScreen screen (backdrop);
    pump (700);

    const auto image = snapshot (backdrop);
    // At 0.5 the edge between the colours lies at x = 50, so 25 and 75 are well clear of it on
    // either side.
    EXPECT_TRUE (coloursNear (pixelAt (image, 25, 10), juce::Colours::green)) << "the done half";
    EXPECT_TRUE (coloursNear (pixelAt (image, 75, 10), juce::Colours::red)) << "the rest";
    bar.setLookAndFeel (nullptr);
}
