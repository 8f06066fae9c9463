/*
 * Fills a record of one text line's content, placement, colour and font from constructor
 * arguments, ignoring the unnamed third one.
 */
#include "tavrel/widgets/TextLine.h"

#include "tavrel/widgets/Fonts.h"

TextLine::TextLine (const juce::String& t, int j, const juce::String&, float fontSize, const juce::String& style,
                    const juce::String& colourText, int lineX, int lineY, int lineWidth, int lineHeight)
    : text (t), justification (j), colour (juce::Colour::fromString (colourText)),
      x (lineX), y (lineY), width (lineWidth), height (lineHeight)
{
    // The match is case-sensitive: "bold" or another style leaves font as initialised.
    if (style == "Regular")
        font = tavrel::widgets::arialFont (fontSize, false);
    else if (style == "Bold")
        font = tavrel::widgets::arialFont (fontSize, true);
}
