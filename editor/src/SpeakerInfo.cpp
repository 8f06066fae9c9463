// A speaker of the catalog drawn as a tile: icon, brand, and model with its listening angle.
#include "tavrel/editor/KestraneStudios.h"

#include "tavrel/widgets/Fonts.h"

namespace
{
// U+00BA, the masculine ordinal indicator the tiles write after an angle.
const juce::String degreeSign = juce::String::charToString ((juce::juce_wchar) 0x00ba);
} // namespace

// Gives the model and angle, as in "8030C - 45º"; a text-only tile leaves out the angle.
juce::String SpeakerInfo::getSecondLine() const
{
    if (textOnly)
        return model;
    return model + " - " + juce::String (angle) + degreeSign;
}

// Being disabled overrides the mouse state in fill, outline and text alike.
void SpeakerInfo::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth(), h = (float) getHeight();
    const juce::Rectangle<float> frame (1.0f, 1.0f, w - 2.0f, h - 2.0f);

    juce::Colour fill = juce::Colours::transparentBlack;
    if (! disabled && state == hovered)
        fill = juce::Colour (40, 40, 40).withAlpha (0.5f);
    else if (! disabled && state == pressed)
        fill = juce::Colour (0xff282828);
    g.setColour (fill);
    g.fillRoundedRectangle (frame, 2.0f);

    juce::Colour outline (0xff4a4a4a);
    if (disabled)
        outline = juce::Colour (0xff4a4a4a).withAlpha (0.5f);
    else if (state == selected)
        outline = juce::Colour (0xff0270ff);
    else if (state == hovered)
        outline = juce::Colour (0xff9a9a9b);
    else if (state == pressed)
        outline = juce::Colours::white;
    g.setColour (outline);
    g.drawRoundedRectangle (frame, 2.0f, 1.0f);

    // The icon takes its opacity from the outline colour set above: full for an enabled tile, half
    // for a disabled one. Drawn straight after the fill, it would vanish in the normal state,
    // whose fill is transparent.
    if (! textOnly && icon.isValid())
        g.drawImage (icon, juce::Rectangle<float> (10.0f, 5.0f, 20.0f, 30.0f));

    g.setColour (juce::Colours::white.withAlpha (disabled ? 0.5f : 1.0f));
    // The icon ends at 30, so text starts at 35 and runs to 95 of the tile's default width of 100.
    const int x = textOnly ? 0 : 35;
    const int width = textOnly ? getWidth() : 60;
    const auto justification = textOnly ? juce::Justification::centred : juce::Justification::centredLeft;
    g.setFont (makeArialFont (12.0f));
    g.drawText (brand, x, 7, width, 14, justification, false);
    g.setFont (makeArialFont (10.0f));
    g.drawText (getSecondLine(), x, 21, width, 12, justification, false);
}

// Selected and disabled tiles ignore the mouse. The listener is called before the state changes,
// so it still sees the old state, and a state it sets itself would be overwritten.
void SpeakerInfo::mouseEnter (const juce::MouseEvent& e)
{
    if (state == selected || disabled)
        return;
    if (mouseListener != nullptr)
        mouseListener->entered (*this, e);
    state = hovered;
    repaint();
}

void SpeakerInfo::mouseExit (const juce::MouseEvent& e)
{
    if (state == selected || disabled)
        return;
    if (mouseListener != nullptr)
        mouseListener->exited (e);
    // A pressed tile also returns to normal here.
    state = normal;
    repaint();
}

void SpeakerInfo::mouseDown (const juce::MouseEvent& e)
{
    if (state == selected || disabled)
        return;
    if (mouseListener != nullptr)
        mouseListener->pressed (*this, e);
    state = pressed;
    repaint();
}

void SpeakerInfo::mouseUp (const juce::MouseEvent&)
{
    // The state stays until the selector marks its tiles.
    if (state == selected || disabled)
        return;
    // For catalogue tiles this is the index across all studios, the number speakerFor expects.
    if (onClick)
        onClick (index);
}
