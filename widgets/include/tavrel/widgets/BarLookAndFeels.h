// The scroll-bar and progress-bar styles: a white thumb on a thin grey track, a bare white thumb, and a
// progress indicator that is a pie when its bar is square.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** A white 3-pixel thumb inside a 5-pixel grey outline at a fixed x, always drawn upright. */
class WhiteScrollBarLookAndFeel : public juce::LookAndFeel_V4
{
public:
    explicit WhiteScrollBarLookAndFeel (float trackX);

    void drawScrollbar (juce::Graphics& g, juce::ScrollBar& bar, int x, int y, int width, int height, bool vertical,
                        int thumbStart, int thumbSize, bool mouseOver, bool mouseDown) override;

    /** Wide enough to hold the track: the track x truncated, plus 5. */
    int getDefaultScrollbarWidth() override;

    static constexpr juce::uint32 trackColour = 0xff858586;

private:
    const float trackX;
};

/** Only the thumb, white and 3 pixels thick, along the bar's own direction. */
class TracklessScrollBarLookAndFeel : public juce::LookAndFeel_V4
{
public:
    void drawScrollbar (juce::Graphics& g, juce::ScrollBar& bar, int x, int y, int width, int height, bool vertical,
                        int thumbStart, int thumbSize, bool mouseOver, bool mouseDown) override;
};

/** A square bar shows its progress as a pie growing clockwise from twelve o'clock (a faint full disc while
    the progress is unknown); any other bar is the framework's linear one. */
class ProgressBarLnF : public juce::LookAndFeel_V4
{
public:
    void drawProgressBar (juce::Graphics& g, juce::ProgressBar& bar, int width, int height, double progress,
                          const juce::String& text) override;
};
