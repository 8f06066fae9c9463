/*
 * Chooses one sans-serif typeface for the fonts built here, and fills rectangles whose corners are
 * rounded individually.
 */
#include "tavrel/widgets/Fonts.h"

namespace tavrel::widgets
{
const juce::String& arialTypefaceName()
{
    // Worked out on the first call and then kept, as listing the installed typefaces is slow; one
    // installed later goes unnoticed.
    static const juce::String name = [] {
        const auto names = juce::Font::findAllTypefaceNames();
        if (names.contains ("Arial"))
            return juce::String ("Arial");
        if (names.contains ("Liberation Sans"))
            return juce::String ("Liberation Sans");
        return juce::Font::getDefaultSansSerifFontName();
    }();
    return name;
}

juce::Font arialFont (float size, bool bold)
{
    return juce::Font (arialTypefaceName(), bold ? "Bold" : "Regular", size);
}
} // namespace tavrel::widgets

juce::Font makeArialFont (float size)
{
    return tavrel::widgets::arialFont (size, false);
}

void fillRoundedRectCorners (juce::Graphics& g, float x, float y, float width, float height, float cornerSize,
                             bool curveTopLeft, bool curveTopRight, bool curveBottomLeft, bool curveBottomRight)
{
    juce::Path path;
    // A corner whose flag is false stays square; cornerSize serves as both radii of the others.
    path.addRoundedRectangle (x, y, width, height, cornerSize, cornerSize, curveTopLeft, curveTopRight,
                              curveBottomLeft, curveBottomRight);
    g.fillPath (path);
}
