// The window's one typeface, Arial, found under whatever name this system gives it.
#pragma once

#include <juce_graphics/juce_graphics.h>

namespace tavrel::widgets
{
/** "Arial" when the system has it, else its metric twin "Liberation Sans", so text widths and the
    layouts built on them come out as with Arial. */
const juce::String& arialTypefaceName();

/** Arial in a style ("Regular" or "Bold") at a size in points. */
juce::Font arialFont (float size, bool bold = false);
} // namespace tavrel::widgets

/** Arial Regular at size. */
juce::Font makeArialFont (float size);

/** Fills the rectangle with rounded corners (the same corner size in both directions) where the four
    flags ask for them, in the current colour. */
void fillRoundedRectCorners (juce::Graphics& g, float x, float y, float width, float height, float cornerSize,
                             bool curveTopLeft, bool curveTopRight, bool curveBottomLeft, bool curveBottomRight);
