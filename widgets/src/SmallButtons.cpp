/*
 * Builds a closed cross outline for a square, always-on-top dismiss button, and paints another
 * button from a stored path stretched to its bounds with proportions kept.
 */
#include "tavrel/widgets/SmallButtons.h"

juce::Path makeCloseCrossGlyph()
{
    static const float vertices[][2] = { { 127.6f, 0.0f },  { 141.8f, 14.2f }, { 85.0f, 70.9f },   { 141.7f, 127.6f },
                                         { 127.5f, 141.8f }, { 70.9f, 85.0f },  { 14.2f, 141.7f },  { 0.0f, 127.6f },
                                         { 56.7f, 70.9f },  { 0.0f, 14.2f },   { 14.2f, 0.0f },    { 70.9f, 56.7f } };
    juce::Path glyph;
    glyph.setUsingNonZeroWinding (true);
    glyph.startNewSubPath (vertices[0][0], vertices[0][1]);
    for (size_t i = 1; i < std::size (vertices); ++i)
        glyph.lineTo (vertices[i][0], vertices[i][1]);
    glyph.closeSubPath();
    return glyph;
}

juce::Path makeCloseCrossShape()
{
    auto shape = makeCloseCrossGlyph();
    // Proportions are kept, so the roughly 142-unit square cross becomes 25 by 25, centred in the
    // 50 by 25 box.
    shape.scaleToFit (0.0f, 0.0f, 50.0f, 25.0f, true);
    return shape;
}

DismissButton::DismissButton (int size, juce::Colour colour)
    : juce::ShapeButton ({}, colour, colour.withAlpha (0.8f), colour.withAlpha (0.65f))
{
    // The first false stops the shape from resizing the button; setSize below decides that.
    setShape (makeCloseCrossShape(), false, true, false);
    setSize (size, size);
    setAlwaysOnTop (true);
}

PathButton::PathButton() : juce::Button ({}) {}

PathButton::~PathButton()
{
    path.clear();
}

void PathButton::paintButton (juce::Graphics& g, bool, bool down)
{
    // Scaling a copy leaves the stored path untouched for later repaints at other sizes.
    auto scaled = path;
    scaled.scaleToFit (0.0f, 0.0f, (float) getWidth(), (float) getHeight(), true);
    // Disabled wins over pressed; hovering changes nothing.
    g.setColour (! isEnabled() ? juce::Colour (disabledColour) : (down ? pressedColour : normalColour));
    g.fillPath (scaled);
}
