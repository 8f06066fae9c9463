// The close cross and a button that draws a path.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The close cross: an X of 12 vertices in a 141.8 x 141.8 box, non-zero winding. Callers scale it. */
juce::Path makeCloseCrossGlyph();

/** The close cross scaled into (0, 0, 50, 25) keeping its proportions, as the shape buttons take it. */
juce::Path makeCloseCrossShape();

/** A round-cornered-less close button drawing the cross, dimmer under the mouse and dimmer still pressed. */
class DismissButton : public juce::ShapeButton
{
public:
    DismissButton (int size, juce::Colour colour);

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DismissButton)
};

/** A button that fills a stored path, scaled to fit and centred: grey when disabled, pressedColour
    while down, else normalColour (hovering changes nothing). */
class PathButton : public juce::Button
{
public:
    PathButton();
    ~PathButton() override;

    void paintButton (juce::Graphics& g, bool highlighted, bool down) override;

    juce::Path path;
    juce::Colour pressedColour { juce::Colours::transparentBlack }, normalColour { juce::Colours::transparentBlack };

    static constexpr juce::uint32 disabledColour = 0xff555555;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PathButton)
};
