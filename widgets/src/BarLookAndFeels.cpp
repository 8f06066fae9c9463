/*
 * Draws two kinds of scroll bar and a round progress indicator. The white bar frames a track at
 * trackX and reports a width that ends at the track's right edge, while the trackless one draws a
 * white thumb alone.
 */
#include "tavrel/widgets/BarLookAndFeels.h"

WhiteScrollBarLookAndFeel::WhiteScrollBarLookAndFeel (float x) : trackX (x) {}

void WhiteScrollBarLookAndFeel::drawScrollbar (juce::Graphics& g, juce::ScrollBar&, int, int, int, int height, bool,
                                               int thumbStart, int thumbSize, bool, bool)
{
    // The panels that use this bar only ever scroll vertically, so direction and mouse state do not matter.
    g.setColour (juce::Colour (trackColour).withAlpha (0.8f));
    g.drawRect (juce::Rectangle<float> (trackX, 0.0f, 5.0f, (float) height), 0.5f);
    g.setColour (juce::Colours::white);
    g.fillRect (juce::Rectangle<float> (trackX + 1.0f, (float) thumbStart, 3.0f, (float) thumbSize));
}

int WhiteScrollBarLookAndFeel::getDefaultScrollbarWidth()
{
    // The track is 5 wide and starts at trackX, so a trackX of 20 gives a bar of 25; a fraction is
    // cut off.
    return (int) trackX + 5;
}

void TracklessScrollBarLookAndFeel::drawScrollbar (juce::Graphics& g, juce::ScrollBar&, int, int, int, int,
                                                   bool vertical, int thumbStart, int thumbSize, bool, bool)
{
    g.setColour (juce::Colours::white);
    if (vertical)
        g.fillRect (juce::Rectangle<float> (1.0f, (float) thumbStart, 3.0f, (float) thumbSize));
    else
        g.fillRect (juce::Rectangle<float> ((float) thumbStart, 3.0f, (float) thumbSize, 3.0f));
}

void ProgressBarLnF::drawProgressBar (juce::Graphics& g, juce::ProgressBar& bar, int width, int height,
                                      double progress, const juce::String& text)
{
    // Only a square bar becomes a pie; other shapes keep the framework's drawing.
    if (width != height)
    {
        LookAndFeel_V4::drawProgressBar (g, bar, width, height, progress, text);
        return;
    }

    const auto area = juce::Rectangle<float> (0.0f, 0.0f, (float) width, (float) height).reduced (2.0f);
    const auto colour = juce::Colour::fromString ("ff006fff");
    if (progress >= 0.0 && progress <= 1.0)
    {
        juce::Path pie;
        // Angles run clockwise from twelve o'clock, so a progress of 0.25 fills the upper right
        // quarter.
        pie.addPieSegment (area, 0.0f, (float) (progress * juce::MathConstants<double>::twoPi), 0.0f);
        g.setColour (colour);
        g.fillPath (pie);
    }
    else
    {
        // A progress outside 0 to 1 means the amount is unknown, so a faint full disc stands in
        // for the pie.
        g.setColour (colour.withAlpha (0.1f));
        g.fillEllipse (area);
    }
}
