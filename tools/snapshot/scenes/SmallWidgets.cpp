// The small pieces: the close cross and a path button in their states, the edge-fade viewport, text lines.
#include "../Scenes.h"

#include "tavrel/widgets/Fonts.h"
#include "tavrel/widgets/GradientViewport.h"
#include "tavrel/widgets/SmallButtons.h"
#include "tavrel/widgets/TextLine.h"

namespace
{
// The constructor only collects the lines, each with its own font, colour and box, and paint draws
// them from that data.
class TextLines : public juce::Component
{
public:
    TextLines()
    {
        setSize (320, 80);
        // The colour is written as hex digits with alpha first, so FFFFFFFF is opaque white; the
        // four numbers at the end are x, y, width and height.
        lines.emplace_back ("Regular, white, left", juce::Justification::centredLeft, "Arial", 15.0f, "Regular",
                            "FFFFFFFF", 0, 0, 320, 20);
        lines.emplace_back ("Bold, grey, centred", juce::Justification::centred, "Arial", 21.0f, "Bold", "FFBFBFBF", 0,
                            24, 320, 26);
        lines.emplace_back ("Italic falls back to the default font", juce::Justification::centredLeft, "Arial", 13.0f,
                            "Italic", "FF0270FF", 0, 56, 320, 18);
    }
    void paint (juce::Graphics& g) override
    {
        for (const auto& line : lines)
        {
            g.setFont (line.font);
            g.setColour (line.colour);
            // The final true lets JUCE shorten a text that is too wide for its box with an
            // ellipsis.
            g.drawText (line.text, line.x, line.y, line.width, line.height, line.justification, true);
        }
    }
    std::vector<TextLine> lines;
};

// Gives the fade something with strong contrast to work on: stripes of 20 pixels, grey when x / 20
// is even and blue when it is odd. At a width of 330 the seventeenth stripe is cut to 10 pixels.
class Striped : public juce::Component
{
    void paint (juce::Graphics& g) override
    {
        // The comma joins setting the colour and filling the stripe into one statement, so both
        // belong to the loop; a semicolon there would leave the fill outside it.
        for (int x = 0; x < getWidth(); x += 20)
            g.setColour (x / 20 % 2 == 0 ? juce::Colour (0xff404040) : juce::Colour (0xff0270ff)),
                g.fillRect (x, 0, 20, getHeight());
    }
};

class Faded : public juce::Component
{
public:
    Faded()
    {
        content.setSize (330, 60);
        // The false keeps ownership here, as content is a member and must not be deleted by the
        // viewport.
        viewport.setViewedComponent (&content, false);
        // The scroll bars are hidden, so they take no room from the 60 pixels and the whole height
        // shows the content.
        viewport.setScrollBarsShown (false, false);
        viewport.setSize (300, 60);
        // Fade flag and content width are set by hand. With 330 pixels of content in a view of
        // 300, 30 are out of sight on the right.
        viewport.showFade = true;
        viewport.contentWidth = 330;
        addAndMakeVisible (viewport);
        setSize (300, 60);
    }
    // Declared before the viewport that shows it, so it is destroyed after it.
    Striped content;
    GradientViewport viewport;
};

snapshot::Add add { "widgets/small", "close cross and path button (normal, over, down, disabled), edge fade, text lines", [] {
    auto sheet = std::make_unique<snapshot::Sheet> (700, 300);
    const char* states[] = { "normal", "over", "down", "disabled" };
    // The index is both column and state, with columns 80 pixels apart. At 0 none of the
    // conditions below applies and the buttons stay normal.
    for (int s = 0; s < 4; ++s)
    {
        auto cross = std::make_unique<DismissButton> (20, juce::Colours::white);
        if (s == 1) cross->setState (juce::Button::buttonOver);
        if (s == 2) cross->setState (juce::Button::buttonDown);
        if (s == 3) cross->setEnabled (false);
        sheet->place (std::move (cross), 20 + 80 * s, 30, juce::String ("cross ") + states[s]);

        auto button = std::make_unique<PathButton>();
        button->path = makeCloseCrossGlyph();
        button->normalColour = juce::Colours::white;
        button->pressedColour = juce::Colour (0xff0270ff);
        button->setSize (30, 30);
        if (s == 1) button->setState (juce::Button::buttonOver);
        if (s == 2) button->setState (juce::Button::buttonDown);
        if (s == 3) button->setEnabled (false);
        sheet->place (std::move (button), 20 + 80 * s, 90, juce::String ("path ") + states[s]);
    }
    sheet->place (std::make_unique<Faded>(), 360, 30, "viewport 300 wide, content 330: faded");
    sheet->place (std::make_unique<TextLines>(), 20, 170, "text lines");
    return sheet;
} };
} // namespace
