/*
 * Paints buttons in a set of styles. A style's drawButtonBackground picks colours from the
 * enabled, toggle, highlighted and down states and mostly draws rounded shapes through the shared
 * helpers fill and outline. The framework then draws the caption in the font that
 * getTextButtonFont returns, except in the blue and promo styles, which draw it themselves. Styles
 * built on HelveticaButtonLookAndFeel pass it a size and a bold flag in their constructors.
 * Painting changes no member, so the look follows from the button's current state alone.
 */
#include "tavrel/widgets/ButtonLookAndFeels.h"

#include "tavrel/widgets/Fonts.h"

namespace
{
/** The local bounds reduced by `by` on every side, never below zero in size. */
juce::Rectangle<float> inset (const juce::Component& c, float by)
{
    return c.getLocalBounds().toFloat().reduced (by);
}

// A stroke is centred on the edge of its rectangle, so this one pixel of room keeps it from being
// clipped: a stroke 1 thick reaches half a pixel outwards, one 2 thick exactly to the component's
// edge.
juce::Rectangle<float> inner (const juce::Component& c) { return inset (c, 1.0f); }
// For frames 2 thick that must lie within a fill of inner(): they cover the band from 1 to 3
// pixels off the component's edge, and the fill starts at 1.
juce::Rectangle<float> secondInner (const juce::Component& c) { return inset (c, 2.0f); }

// An empty rectangle is skipped: a stroke around a point would still leave a dot of its joins.
void fill (juce::Graphics& g, juce::Rectangle<float> r, float corner, juce::Colour colour)
{
    if (r.isEmpty())
        return;
    g.setColour (colour);
    g.fillRoundedRectangle (r, corner);
}

void outline (juce::Graphics& g, juce::Rectangle<float> r, float corner, float thickness, juce::Colour colour)
{
    if (r.isEmpty())
        return;
    g.setColour (colour);
    g.drawRoundedRectangle (r, corner, thickness);
}

/** The envelope glyph, 16 x 10, non-zero winding: a clockwise rounded body with a clockwise flap inside
    it, and three counter-clockwise triangles cut out of it that leave the white folds. */
juce::Path makeEnvelopeGlyph()
{
    juce::Path p;
    // A point is filled where the windings do not add up to zero: 1 in the bare body, 2 where the
    // flap lies over it, 0 in the three cuts. Even-odd filling would turn the flap into a hole.
    p.setUsingNonZeroWinding (true);
    p.addRoundedRectangle (0.0f, 0.0f, 16.0f, 10.0f, 1.0f); // clockwise on screen

    // The order of the corners sets the direction and so the sign: swapping two corners of a cut
    // would make its sum 2 instead of 0, and the cut would vanish.
    const auto triangle = [&p] (float x1, float y1, float x2, float y2, float x3, float y3) {
        p.startNewSubPath (x1, y1);
        p.lineTo (x2, y2);
        p.lineTo (x3, y3);
        p.closeSubPath();
    };
    triangle (8.0f, 4.286f, 2.0f, 1.429f, 14.0f, 1.429f);      // clockwise
    triangle (8.0f, 5.358f, 1.333f, 2.143f, 1.333f, 7.858f);   // counter-clockwise
    triangle (8.0f, 5.358f, 14.666f, 7.858f, 14.666f, 2.143f); // counter-clockwise
    triangle (8.0f, 5.358f, 2.0f, 8.572f, 14.0f, 8.572f);      // counter-clockwise
    return p;
}

/** The light-grey pill shared by the two light-grey styles. */
void drawLightGrey (juce::Graphics& g, juce::Button& button, bool highlighted, bool down)
{
    const auto r = inner (button);
    // The pressed state is tested first, here and in the styles below, because JUCE reports a held
    // button as highlighted too; the other order would never reach the pressed look.
    if (down)
    {
        fill (g, r, 11.5f, juce::Colours::white.withAlpha (0.4f));
        outline (g, r, 11.5f, 1.0f, juce::Colour (0xffffffff));
        return;
    }
    // With a radius of 11.5 the ends become half circles on a button 25 high, whose inner
    // rectangle is 23 high. JUCE limits the radius to half the side, so lower buttons stay pills
    // as well.
    fill (g, r, 11.5f, juce::Colours::white.withAlpha (0.25f));
    if (highlighted)
        outline (g, r, 11.5f, 1.0f, juce::Colour (0xff979797));
}
} // namespace

//==============================================================================
HelveticaButtonLookAndFeel::HelveticaButtonLookAndFeel (float size, int boldFlag) : fontSize (size), bold (boldFlag) {}

// Ignores the button height JUCE passes in, so the caption keeps the constructor's size on a
// button of any height. The face is the one arialTypefaceName picks, and any flag but 0 means
// bold.
juce::Font HelveticaButtonLookAndFeel::getTextButtonFont (juce::TextButton&, int)
{
    return tavrel::widgets::arialFont (fontSize, bold != 0);
}

//==============================================================================
BlueButtonLookAndFeel::BlueButtonLookAndFeel (float corner, float size)
    : HelveticaButtonLookAndFeel (size, 0), cornerSize (corner), envelope (makeEnvelopeGlyph())
{
    // Scaled once here, as the place does not depend on the button. Proportions are kept, so the
    // 16 x 10 glyph stays that size, centred in the 20 x 10 box: x from 14 to 30, y from 7 to 17.
    envelope.scaleToFit (12.0f, 7.0f, 20.0f, 10.0f, true);
}

void BlueButtonLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                                  bool highlighted, bool down)
{
    const auto r = inner (button);
    // Disabled comes before the mouse states, so such a button shows neither a hover nor a pressed
    // look.
    if (! button.isEnabled())
    {
        fill (g, r, cornerSize, juce::Colours::black.withAlpha (0.6f));
    }
    else if (down)
    {
        fill (g, r, cornerSize, juce::Colour (0xff000000));
        outline (g, r, cornerSize, 1.0f, juce::Colour (0xffffffff));
    }
    else if (highlighted)
    {
        // The same blue as the resting 006fff (6f is 111), at half opacity.
        fill (g, r, cornerSize, juce::Colour (0, 111, 255).withAlpha (0.5f));
        outline (g, r, cornerSize, 1.0f, juce::Colour (0xff979797));
    }
    else
    {
        fill (g, r, cornerSize, juce::Colour (0xff006fff));
    }

    // The component name decides, not the caption: renaming the button loses both the envelope and
    // the indent that drawButtonText reserves for it. The glyph comes after the background, which
    // would otherwise cover it.
    if (button.getName() == emailSupportName)
    {
        g.setColour (juce::Colours::white);
        g.fillPath (envelope);
    }
}

// Follows the layout of JUCE's own button text, but gives the e-mail support button a fixed left
// indent so that its caption clears the envelope.
void BlueButtonLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    const auto font = getTextButtonFont (button, button.getHeight());
    g.setFont (font);
    g.setColour (button.findColour (button.getToggleState() ? juce::TextButton::textColourOnId
                                                            : juce::TextButton::textColourOffId)
                     .withMultipliedAlpha (button.isEnabled() ? 1.0f : 0.5f));

    // For a 100 x 25 button with a font of 10 and no connected edges: yIndent is 4, corner 12 and
    // fontHeight 6, so both indents are min (6, 2 + 6) = 6 and the text gets 88 x 17.
    const int yIndent = juce::jmin (4, button.proportionOfHeight (0.3f));
    const int corner = juce::jmin (button.getHeight(), button.getWidth()) / 2;
    const int fontHeight = juce::roundToInt (font.getHeight() * 0.6f);
    const int leftIndent = button.getName() == emailSupportName
                               ? emailSupportTextIndent
                               : juce::jmin (fontHeight, 2 + corner / (button.isConnectedOnLeft() ? 4 : 2));
    const int rightIndent = juce::jmin (fontHeight, 2 + corner / (button.isConnectedOnRight() ? 4 : 2));
    const int textWidth = button.getWidth() - leftIndent - rightIndent;

    // On a very narrow button the indents can use up the whole width; the caption is then left out
    // instead of being laid out in a zero or negative width.
    if (textWidth > 0)
        g.drawFittedText (button.getButtonText(), leftIndent, yIndent, textWidth, button.getHeight() - yIndent * 2,
                          juce::Justification::centred, 2);
}

//==============================================================================
BypassButtonLookAndFeel::BypassButtonLookAndFeel (bool shouldInvert) : HelveticaButtonLookAndFeel (10.0f, 0), invert (shouldInvert) {}

// Draws a dark disc with either a blue dot or a diagonal stroke on it. Highlighted and down are
// ignored, so the look changes only with the toggle and enabled states.
void BypassButtonLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&, bool, bool)
{
    const auto w = (float) button.getWidth();
    g.setColour (juce::Colour (0xff282828));
    g.fillEllipse (button.getLocalBounds().toFloat());

    // Without invert a button that is toggled on is struck through; with invert it is the one
    // toggled off.
    const bool struck = button.getToggleState() != invert;
    // A disabled button is struck whatever its toggle state, and grey instead of red tells it
    // apart.
    if (! button.isEnabled() || struck)
    {
        // Both ends take their coordinates from the width alone, as the dot does.
        g.setColour (button.isEnabled() ? juce::Colour (0xffbf2a1d) : juce::Colour (0xff3d3d3d));
        g.drawLine (2.9f, w - 2.9f, w - 2.9f, 2.9f, 1.0f);
    }
    else
    {
        g.setColour (juce::Colour (0xff0270ff));
        // Using the width for both directions centres the dot only in a square button: 20 x 20
        // gives a dot 14 across, 3 from each side.
        g.fillEllipse (3.0f, 3.0f, w - 6.0f, w - 6.0f);
    }
}

//==============================================================================
SquareButtonLookAndFeel::SquareButtonLookAndFeel() : HelveticaButtonLookAndFeel (10.0f, 0) {}

void SquareButtonLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                                    bool highlighted, bool down)
{
    // The first condition that holds decides, so a disabled button stays dark grey under the
    // mouse. Only the frame carries the state; the inside is left unpainted.
    const auto colour = ! button.isEnabled() ? juce::Colour (0xff3d3d3d)
                      : down                 ? juce::Colour (0xffffffff)
                      : highlighted          ? juce::Colour (0xff9a9a9b)
                                             : juce::Colour (0xff0270ff);
    outline (g, inner (button), 4.0f, 1.0f, colour);
}

//==============================================================================
ZantomiButtonLookAndFeel::ZantomiButtonLookAndFeel() : HelveticaButtonLookAndFeel (10.0f, 0) {}

void ZantomiButtonLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&, bool, bool)
{
    // Toggled on gives a faint filled pill with a blue dot, toggled off a faint frame with a faint
    // dot. Mouse states have no effect.
    const bool on = button.getToggleState();
    const auto faint = juce::Colours::white.withAlpha (0.25f);
    if (on)
        fill (g, inner (button), 11.5f, faint);
    else
        outline (g, inner (button), 11.5f, 2.0f, faint);

    // The dot is a third of the width across and starts a third in, which centres it: a 30 x 20
    // button gets a dot of 10 at (10, 5).
    const auto d = (float) button.getWidth() / 3.0f;
    g.setColour (on ? juce::Colour (0xff0270ff) : faint);
    g.fillEllipse (d, ((float) button.getHeight() - d) / 2.0f, d, d);
}

//==============================================================================
ZantomiLayerButtonLookAndFeel::ZantomiLayerButtonLookAndFeel() : HelveticaButtonLookAndFeel (10.0f, 0) {}

void ZantomiLayerButtonLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                                          bool highlighted, bool down)
{
    // Shades copies of the colours, because darkening or brightening the members would add up with
    // every repaint.
    auto fillC = fillColour;
    auto outlineC = outlineColour;
    if (down)
    {
        fillC = fillC.darker (0.4f);
        outlineC = outlineC.darker (0.4f);
    }
    else if (highlighted)
    {
        fillC = fillC.brighter (0.4f);
        outlineC = outlineC.brighter (0.4f);
    }
    const auto r = inner (button);
    fill (g, r, cornerSize, fillC);
    outline (g, r, cornerSize, 1.0f, outlineC);
}

//==============================================================================
GrayButtonLookAndFeel::GrayButtonLookAndFeel() : HelveticaButtonLookAndFeel (10.0f, 0) {}

void GrayButtonLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                                  bool highlighted, bool down)
{
    // No frame in any state: the fill alone shows pressed as the darkest blue, highlighted as a
    // lighter one and resting as grey.
    fill (g, inner (button), 11.5f,
          down ? juce::Colour (0xff002c66) : highlighted ? juce::Colour (0xff014399) : juce::Colour (0xff404040));
}

//==============================================================================
LightGrayButtonLookAndFeel::LightGrayButtonLookAndFeel() : HelveticaButtonLookAndFeel (10.0f, 0) {}

void LightGrayButtonLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                                       bool highlighted, bool down)
{
    drawLightGrey (g, button, highlighted, down);
}

LightGrayButtonWithLargerTextLookAndFeel::LightGrayButtonWithLargerTextLookAndFeel() : HelveticaButtonLookAndFeel (10.0f, 0) {}

void LightGrayButtonWithLargerTextLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button,
                                                                     const juce::Colour&, bool highlighted, bool down)
{
    drawLightGrey (g, button, highlighted, down);
}

// This font is what sets the style apart from LightGrayButtonLookAndFeel, whose pill it shares.
// The override means the 10 given to the base constructor does not reach the captions.
juce::Font LightGrayButtonWithLargerTextLookAndFeel::getTextButtonFont (juce::TextButton&, int)
{
    return makeArialFont (15.0f);
}

//==============================================================================
MeterButtonLookAndFeel::MeterButtonLookAndFeel() : HelveticaButtonLookAndFeel (8.75f, 1) {}

void MeterButtonLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&, bool, bool)
{
    // With no stroke to make room for, the fill takes the whole bounds without the inset of
    // inner(). Only the toggle state changes the colour.
    fill (g, button.getLocalBounds().toFloat(), 2.0f,
          button.getToggleState() ? juce::Colour (0xff006fff) : juce::Colour (0xff282828));
}

//==============================================================================
TutorialButtonLookAndFeel::TutorialButtonLookAndFeel (float corner, float size)
    : HelveticaButtonLookAndFeel (size, 0), cornerSize (corner)
{
}

void TutorialButtonLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                                      bool highlighted, bool down)
{
    const auto r = inner (button);
    if (! button.isEnabled())
    {
        fill (g, r, cornerSize, juce::Colours::black.withAlpha (0.6f));
    }
    else if (down)
    {
        fill (g, r, cornerSize, juce::Colour (0xff000000));
        outline (g, r, cornerSize, 1.0f, juce::Colours::white);
    }
    else if (highlighted)
    {
        // Hovering halves the fill's opacity from 0.25 to 0.125, so it is the grey frame that
        // makes the button stand out.
        fill (g, r, cornerSize, juce::Colours::white.withAlpha (0.125f));
        outline (g, r, cornerSize, 1.0f, juce::Colour (0xff979797));
    }
    else
    {
        fill (g, r, cornerSize, juce::Colours::white.withAlpha (0.25f));
    }
}

//==============================================================================
YellowButtonLookAndFeel::YellowButtonLookAndFeel() : HelveticaButtonLookAndFeel (10.0f, 0) {}

void YellowButtonLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                                    bool highlighted, bool down)
{
    const auto r = inner (button);
    // Keep in step with the resting fill below, which writes the same colour in hexadecimal: dc,
    // a0, 02 are 220, 160, 2.
    const juce::Colour amber (220, 160, 2);
    if (down)
    {
        fill (g, r, 11.5f, amber.withAlpha (0.5f));
        outline (g, r, 11.5f, 1.0f, juce::Colours::white);
    }
    else if (highlighted)
    {
        fill (g, r, 11.5f, amber.withAlpha (0.75f));
        outline (g, r, 11.5f, 1.0f, juce::Colours::white);
    }
    else
    {
        fill (g, r, 11.5f, juce::Colour (0xffdca002));
    }
}

//==============================================================================
PromoButtonLookAndFeel::PromoButtonLookAndFeel() : HelveticaButtonLookAndFeel (10.0f, 0), font (tavrel::widgets::arialFont (11.0f)) {}

void PromoButtonLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                                   bool highlighted, bool down)
{
    // Only hovering raises the opacity to 0.69. Pressing returns it to the resting 0.46, so a
    // press shows as the highlight going out.
    g.setColour (juce::Colour (216, 216, 216).withAlpha (highlighted && ! down ? 0.69f : 0.46f));
    g.fillRect (button.getLocalBounds());
}

void PromoButtonLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    g.setColour (juce::Colours::black);
    g.setFont (font);
    const auto b = button.getLocalBounds();
    // The text starts 5 in and is 44 narrower than the button, which leaves 39 free on the right:
    // at a width of 200 it runs from 5 to 161. Longer captions end in an ellipsis.
    g.drawText (button.getButtonText(), b.getX() + 5, b.getY(), b.getWidth() - 44, b.getHeight(),
                juce::Justification::centredLeft, true);
}

//==============================================================================
ButtonComponentCommonLookAndFeel::ButtonComponentCommonLookAndFeel() = default;

// A fixed size of 15, whatever the height of the button.
juce::Font ButtonComponentCommonLookAndFeel::getTextButtonFont (juce::TextButton&, int)
{
    return tavrel::widgets::arialFont (15.0f);
}

void BlueButtonOBLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                                    bool highlighted, bool down)
{
    const auto r = inner (button);
    if (down)
    {
        fill (g, r, 16.0f, juce::Colour (0xff000000));
        outline (g, r, 16.0f, 1.0f, juce::Colours::white);
    }
    else if (highlighted)
    {
        fill (g, r, 16.0f, juce::Colour (0, 111, 255).withAlpha (0.5f));
        outline (g, r, 16.0f, 1.0f, juce::Colour (0xff979797));
    }
    else
    {
        fill (g, r, 16.0f, juce::Colour (0xff006fff));
    }
}

void BlueButtonOBLookAndFeel_v2::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                                       bool highlighted, bool down)
{
    const auto r = inner (button);
    if (down)
    {
        // Pressing thins the fill to 0.6 and drops the hover frame. The colour is the resting
        // 0270ff, as 70 is 112.
        fill (g, r, 20.0f, juce::Colour (2, 112, 255).withAlpha (0.6f));
    }
    else
    {
        fill (g, r, 20.0f, juce::Colour (0xff0270ff));
        // Hovering keeps the resting fill and adds a white frame lying wholly inside it.
        if (highlighted)
            outline (g, secondInner (button), 20.0f, 2.0f, juce::Colours::white);
    }
}

void GrayButtonOBLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                                    bool highlighted, bool down)
{
    // Pressed and highlighted share one fill here; only the frame differs, white against grey.
    const auto r = inner (button);
    if (down)
    {
        fill (g, r, 16.0f, juce::Colours::white.withAlpha (0.2f));
        outline (g, r, 16.0f, 1.0f, juce::Colours::white);
    }
    else if (highlighted)
    {
        fill (g, r, 16.0f, juce::Colours::white.withAlpha (0.2f));
        outline (g, r, 16.0f, 1.0f, juce::Colour (0xff979797));
    }
    else
    {
        fill (g, r, 16.0f, juce::Colours::white.withAlpha (0.1f));
    }
}

void GrayButtonOBLookAndFeel_v2::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                                       bool highlighted, bool down)
{
    const auto r = inner (button);
    if (down)
    {
        // Opaque greys, unlike the see-through white of GrayButtonOBLookAndFeel, so what lies
        // behind does not show through. Pressing darkens 64 to 38 and drops the hover frame.
        fill (g, r, 20.0f, juce::Colour (38, 38, 38));
    }
    else
    {
        fill (g, r, 20.0f, juce::Colour (64, 64, 64));
        if (highlighted)
            outline (g, secondInner (button), 20.0f, 2.0f, juce::Colours::white);
    }
}

void TransparentButtonOBLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                                           bool, bool down)
{
    const auto r = inner (button);
    // Must be drawn before the fill, which then tints the inner half of the line; in the other
    // order the frame would look heavier. Hovering changes nothing, and pressing doubles the
    // fill's opacity.
    outline (g, r, 0.0f, 1.0f, juce::Colour::fromString ("FF979797"));
    // The fill covers the inner half of the frame.
    fill (g, r, 1.0f, juce::Colour (39, 39, 39).withAlpha (down ? 0.8f : 0.4f));
}
