// The editor's pictures, drawn as vector illustrations: the studios with their monitors where the
// studio catalog's speaker areas are, the speaker highlight overlays, headphones, icons, logos and the
// tutorial's highlight overlays. Everything is smooth shapes and gradients, so the PNGs stay small.
#include "Pictures.h"

#include <tavrel/assets/Catalogue.h>

#include <juce_graphics/juce_graphics.h>

#include <map>
#include <stdexcept>

namespace assetgen
{
namespace
{
using juce::Colour;
using juce::Graphics;
using juce::Rectangle;

// Colours are written as 0xAARRGGBB, so the first byte is opacity: 0xff here is opaque, while
// values such as 0x26ffffff further down let the picture below show through.
const Colour accent (0xff006fff);
const Colour ink (0xff0d0d0d);

// The face is whatever the default sans-serif name resolves to on the machine that runs the tool,
// so pictures with text can differ between machines.
juce::Font font (float height, bool bold)
{
    return juce::Font (juce::Font::getDefaultSansSerifFontName(), height, bold ? juce::Font::bold : juce::Font::plain);
}

//============================================================================== studios
struct Area
{
    float x, y, w, h; // on the 1000 x 480 picture
};

// The two cabinets of a pair share one set of overlay ids, because a single overlay picture
// highlights left and right together. Their areas may differ in size.
struct SpeakerPair
{
    Area left, right;
    int selected, hover, pressed;
    Colour cabinet;
};

// Entry 0 of pages is matched by drawPicture and gives the control room. The ids in entries 1 and
// 2 are listed again in its switch, so a changed id has to be changed in both places.
struct Studio
{
    Colour wall, floor, trim;
    std::vector<SpeakerPair> speakers;
    std::array<int, 3> pages;
};

// The studio catalog's speaker areas and overlay ids, per studio picture.
const std::vector<Studio>& studios()
{
    // Pairs are painted in list order, so a later one covers an earlier one where they overlap. In
    // the last studio the second left cabinet ends at y = 183 and the first begins at y = 155,
    // which hides the top 28 units of the first.
    static const std::vector<Studio> s {
        { Colour (0xff5b3a29), Colour (0xff3a2a20), Colour (0xffc08a52),
          { { { 102, 102, 76, 149 }, { 810, 102, 80, 149 }, 117, 112, 110, Colour (0xff1c1c1e) },
            { { 177, 132, 89, 103 }, { 719, 131, 87, 121 }, 116, 111, 109, Colour (0xff8a1d1d) } },
          { 113, 114, 115 } },
        { Colour (0xff2f3b4c), Colour (0xff22262d), Colour (0xff8fa3bf),
          { { { 14, 139, 199, 112 }, { 785, 136, 208, 112 }, 55, 53, 51, Colour (0xff2a2a2a) },
            { { 225, 88, 107, 165 }, { 657, 85, 108, 166 }, 54, 52, 50, Colour (0xff9aa0a6) } },
          { 56, 57, 58 } },
        { Colour (0xff3d3d42), Colour (0xff2a2a2e), Colour (0xff9b9ba3), {}, { 0, 0, 0 } }, // Live Room
        { Colour (0xff23303a), Colour (0xff1b1f24), Colour (0xff6f8ca3),
          { { { 157, 200, 155, 72 }, { 671, 204, 150, 72 }, 11, 9, 7, Colour (0xff3b2a1e) },
            { { 198, 61, 77, 127 }, { 706, 65, 78, 126 }, 12, 10, 8, Colour (0xff202022) } },
          { 2, 3, 4 } },
        { Colour (0xff3a2f3f), Colour (0xff241f27), Colour (0xffb59cc4),
          { { { 90, 126, 151, 195 }, { 766, 126, 150, 195 }, 24, 22, 20, Colour (0xff4a3526) },
            { { 406, 253, 38, 60 }, { 557, 253, 37, 60 }, 23, 21, 19, Colour (0xff1a1a1a) } },
          { 25, 26, 27 } },
        { Colour (0xff1f2b33), Colour (0xff161b1f), Colour (0xff9fc2d6),
          { { { 123, 155, 115, 179 }, { 737, 152, 114, 179 }, 39, 37, 35, Colour (0xff1e1e1e) },
            { { 38, 0, 252, 183 }, { 724, 0, 247, 175 }, 40, 38, 36, Colour (0xff2b2b2b) } },
          { 41, 42, 43 } },
    };
    return s;
}

// One factor serves both axes, so the areas keep their proportions: at a picture width of 2000 the
// area 102, 102, 76, 149 becomes 204, 204, 152, 298.
Rectangle<float> scaled (const Area& a, float s) { return { a.x * s, a.y * s, a.w * s, a.h * s }; }

// Paints from the outside in: a near-black rim, the cone at 86 % of the radius, a translucent edge
// line and the centre cap at 30 %. A tweeter differs from a woofer only in its lighter greys; its
// smaller size comes from the caller.
void drawDriver (Graphics& g, juce::Point<float> c, float r, bool tweeter)
{
    g.setColour (Colour (0xff0a0a0a));
    g.fillEllipse (c.x - r, c.y - r, 2 * r, 2 * r);
    // The last argument makes the gradient radial. Its centre sits up and to the left of the
    // driver's, so the light seems to come from the same corner as on the cabinet.
    juce::ColourGradient cone (Colour (tweeter ? 0xffb8b8b8 : 0xff3c3c3c), c.x - r * 0.3f, c.y - r * 0.3f,
                               Colour (tweeter ? 0xff5a5a5a : 0xff151515), c.x + r * 0.6f, c.y + r * 0.6f, true);
    g.setGradientFill (cone);
    g.fillEllipse (c.x - r * 0.86f, c.y - r * 0.86f, 1.72f * r, 1.72f * r);
    g.setColour (Colour (0x40ffffff));
    // The line is 5 % of the radius but at least one unit wide, so drivers with a radius below 20
    // keep a visible edge.
    g.drawEllipse (c.x - r * 0.86f, c.y - r * 0.86f, 1.72f * r, 1.72f * r, std::max (1.0f, r * 0.05f));
    g.setColour (Colour (tweeter ? 0xffdedede : 0xff2a2a2a));
    g.fillEllipse (c.x - r * 0.3f, c.y - r * 0.3f, 0.6f * r, 0.6f * r);
}

// A monitor filling its area: drivers stacked when upright, side by side when the cabinet lies flat.
void drawMonitor (Graphics& g, Rectangle<float> r, Colour cabinet)
{
    // Corner and margin follow the shorter side, so a long cabinet does not get oversized corners.
    const float corner = std::min (r.getWidth(), r.getHeight()) * 0.06f;
    juce::ColourGradient body (cabinet.brighter (0.25f), r.getX(), r.getY(), cabinet.darker (0.4f), r.getRight(), r.getBottom(), false);
    g.setGradientFill (body);
    g.fillRoundedRectangle (r, corner);
    g.setColour (Colour (0x30ffffff));
    g.drawRoundedRectangle (r.reduced (1.0f), corner, 2.0f);

    const auto inner = r.reduced (std::min (r.getWidth(), r.getHeight()) * 0.08f);
    // A cabinet counts as lying flat when it is more than 1.2 times as wide as high: 199 x 112
    // passes, since 1.2 * 112 = 134.4, while 89 x 103 stands upright.
    if (r.getWidth() > r.getHeight() * 1.2f)
    {
        const float rad = inner.getHeight() * 0.42f;
        const float cy = inner.getCentreY();
        drawDriver (g, { inner.getX() + inner.getWidth() * 0.18f, cy }, rad, false);
        drawDriver (g, { inner.getCentreX(), cy }, rad * 0.45f, true);
        drawDriver (g, { inner.getRight() - inner.getWidth() * 0.18f, cy }, rad, false);
    }
    else
    {
        // The radius is capped by height as well as width so that the drivers stay apart. At the
        // cap of 0.26 of the inner height the woofer spans 0.36 to 0.88 of it and the tweeter
        // 0.083 to 0.317.
        const float rad = std::min (inner.getWidth() * 0.42f, inner.getHeight() * 0.26f);
        drawDriver (g, { inner.getCentreX(), inner.getY() + inner.getHeight() * 0.2f }, rad * 0.45f, true);
        drawDriver (g, { inner.getCentreX(), inner.getY() + inner.getHeight() * 0.62f }, rad, false);
    }
}

// A control room seen from the mix position: front wall with the window into the live room, side
// walls, ceiling, floor, acoustic panels and the console across the bottom.
void drawControlRoom (Graphics& g, const Studio& st, float w, float h, bool withMonitors)
{
    // Painted from back to front, each layer covering the last: room, lights, panels, front wall,
    // console and finally the monitors. Positions are fractions of w and h, so reordering the
    // steps changes what is hidden, not where things lie.
    juce::ColourGradient back (st.wall.brighter (0.35f), w * 0.5f, h * 0.35f, st.wall.darker (0.6f), 0, 0, true);
    g.setGradientFill (back);
    g.fillAll();

    // Side walls and ceiling in perspective towards the front wall (x from 0.22 to 0.78, y 0.12 to 0.62).
    const float fx0 = w * 0.22f, fx1 = w * 0.78f, fy0 = h * 0.12f, fy1 = h * 0.62f;
    // Each surface is a quadrilateral from an edge of the picture to the matching edge of the
    // front wall, so neighbours share their corner points and leave no gaps.
    juce::Path leftWall, rightWall, ceiling, floor;
    leftWall.addQuadrilateral (0, 0, fx0, fy0, fx0, fy1, 0, h);
    rightWall.addQuadrilateral (w, 0, fx1, fy0, fx1, fy1, w, h);
    ceiling.addQuadrilateral (0, 0, w, 0, fx1, fy0, fx0, fy0);
    floor.addQuadrilateral (0, h, fx0, fy1, fx1, fy1, w, h);
    g.setColour (st.wall.darker (0.35f));
    g.fillPath (leftWall);
    g.fillPath (rightWall);
    g.setColour (st.wall.darker (0.7f));
    g.fillPath (ceiling);
    g.setGradientFill (juce::ColourGradient (st.floor.brighter (0.2f), 0, fy1, st.floor.darker (0.5f), 0, h, false));
    g.fillPath (floor);

    // Ceiling lights.
    for (int i = 0; i < 5; ++i)
    {
        // The five lights fall at 0.1, 0.3, 0.5, 0.7 and 0.9 of the front wall's width,
        // symmetrical about the middle.
        const float x = fx0 + (fx1 - fx0) * (0.1f + 0.2f * i);
        // The outer colour is the inner one with zero opacity, so the light fades out without
        // changing hue.
        g.setGradientFill (juce::ColourGradient (Colour (0x90fff4dc), x, fy0 * 0.6f, Colour (0x00fff4dc), x, fy0 * 0.6f + h * 0.12f, true));
        g.fillEllipse (x - w * 0.04f, fy0 * 0.6f - h * 0.03f, w * 0.08f, h * 0.06f);
    }

    // Acoustic panels on the side walls.
    for (int i = 0; i < 4; ++i)
    {
        const float t0 = 0.12f + 0.2f * i, t1 = t0 + 0.14f;
        // t runs along the side wall from the picture's edge at 0 to the front wall at 1, and the
        // result is the wall's top and bottom point there. At t = 1 these are (xFar, yTop) and
        // (xFar, yBot), so the panels shrink with the wall's perspective.
        auto edge = [&] (float t, float xFar, float yTop, float yBot) {
            return std::pair<juce::Point<float>, juce::Point<float>> { { xFar * t, yTop * t }, { xFar * t, h - (h - yBot) * t } };
        };
        for (int side = 0; side < 2; ++side)
        {
            auto a = edge (t0, fx0, fy0, fy1), b = edge (t1, fx0, fy0, fy1);
            juce::Path panel;
            const float inset = 0.25f;
            auto lerp = [] (juce::Point<float> p, juce::Point<float> q, float k) { return p + (q - p) * k; };
            // The panel fills the wall from 0.25 to 0.75 of its height, measured separately at the
            // near and the far edge, which slants its top and bottom correctly.
            panel.addQuadrilateral (lerp (a.first, a.second, inset).x, lerp (a.first, a.second, inset).y,
                                    lerp (b.first, b.second, inset).x, lerp (b.first, b.second, inset).y,
                                    lerp (b.first, b.second, 0.75f).x, lerp (b.first, b.second, 0.75f).y,
                                    lerp (a.first, a.second, 0.75f).x, lerp (a.first, a.second, 0.75f).y);
            // Both sides are computed on the left wall, and the right one is mirrored by turning x
            // into w - x. This fits because the front wall's edges, 0.22 and 0.78 of w, are
            // symmetrical; moving one of them alone would put these panels off the wall.
            if (side == 1)
                panel.applyTransform (juce::AffineTransform::scale (-1.0f, 1.0f).translated (w, 0));
            g.setColour (st.trim.withAlpha (0.55f));
            g.fillPath (panel);
        }
    }

    // Front wall: diffuser columns and the window into the live room.
    g.setColour (st.wall.brighter (0.1f));
    // The plain wall goes down first because every second column is translucent trim and needs it
    // beneath.
    g.fillRect (fx0, fy0, fx1 - fx0, fy1 - fy0);
    for (int i = 0; i < 14; ++i)
    {
        const float x = fx0 + (fx1 - fx0) * i / 14.0f;
        g.setColour (i % 2 ? st.trim.withAlpha (0.25f) : st.wall.darker (0.2f));
        // The columns take the top 28 % of the wall, from 0.12 h to 0.26 h, and so end just above
        // the window that begins at 0.27 h.
        g.fillRect (x, fy0, (fx1 - fx0) / 14.0f, (fy1 - fy0) * 0.28f);
    }
    const Rectangle<float> window (w * 0.36f, h * 0.27f, w * 0.28f, h * 0.22f);
    g.setGradientFill (juce::ColourGradient (Colour (0xff7fa6c9), window.getX(), window.getY(), Colour (0xff1d2a38), window.getRight(), window.getBottom(), false));
    g.fillRect (window);
    g.setColour (Colour (0x50ffffff));
    g.drawLine (window.getX() + window.getWidth() * 0.1f, window.getBottom(), window.getX() + window.getWidth() * 0.45f, window.getY(), w * 0.004f);
    g.setColour (st.trim);
    g.drawRect (window, w * 0.003f);

    // Console across the bottom, with fader strips.
    const Rectangle<float> console (w * 0.08f, h * 0.70f, w * 0.84f, h * 0.30f);
    juce::Path desk;
    // The desk's top edge is drawn in by 0.06 w on each side, and the trim strip below uses the
    // same inset. Changing one without the other leaves the strip too long or too short.
    desk.addQuadrilateral (console.getX() + w * 0.06f, console.getY(), console.getRight() - w * 0.06f, console.getY(),
                           console.getRight(), console.getBottom(), console.getX(), console.getBottom());
    g.setGradientFill (juce::ColourGradient (Colour (0xff3a3d42), 0, console.getY(), Colour (0xff0f1012), 0, console.getBottom(), false));
    g.fillPath (desk);
    g.setColour (st.trim.withAlpha (0.8f));
    g.fillRect (console.getX() + w * 0.06f, console.getY(), console.getWidth() - w * 0.12f, h * 0.008f);
    for (int i = 0; i < 40; ++i)
    {
        const float x = console.getX() + w * 0.1f + (console.getWidth() - w * 0.2f) * i / 40.0f;
        g.setColour (Colour (0xff60646b));
        g.fillRect (x, console.getY() + h * 0.05f, w * 0.002f, h * 0.15f);
        g.setColour (i % 8 == 0 ? accent : Colour (0xffd0d0d0));
        // (i * 7) % 10 steps through 0, 7, 4, 1, 8, 5, 2, 9, 6, 3, which looks irregular yet comes
        // out the same on every run. The caps start 0.08 h to 0.17 h below the console's top, so
        // they stay on their slots, which run from 0.05 h to 0.20 h.
        g.fillRect (x - w * 0.003f, console.getY() + h * (0.08f + 0.1f * ((i * 7) % 10) / 10.0f), w * 0.008f, h * 0.02f);
    }

    if (withMonitors)
    {
        // The catalog's areas are scaled by w / 1000, the same factor that drawPicture hands to
        // the overlays, so a highlight drawn at the same width lines up with its cabinet.
        const float s = w / 1000.0f;
        for (auto& sp : st.speakers)
        {
            drawMonitor (g, scaled (sp.left, s), sp.cabinet);
            drawMonitor (g, scaled (sp.right, s), sp.cabinet);
        }
    }
}

// Highlight of a speaker pair over the picture: 0 selected, 1 hover, 2 pressed.
void drawSpeakerOverlay (Graphics& g, const SpeakerPair& sp, int state, float s)
{
    for (auto* a : { &sp.left, &sp.right })
    {
        // A negative reduction enlarges the area by 6 units on every side, so the frame surrounds
        // the cabinet instead of covering its edge.
        const auto r = scaled (*a, s).reduced (-6.0f * s);
        const float corner = 6.0f * s;
        if (state == 0)
        {
            // Rings are drawn from the outermost, 12 units out at 8 % opacity, to the innermost, 3
            // units out at 32 %. Their lines are 4 units wide but only 3 apart, so they overlap
            // into a glow without gaps.
            for (int i = 4; i > 0; --i)
            {
                g.setColour (accent.withAlpha (0.08f * (5 - i)));
                g.drawRoundedRectangle (r.expanded (i * 3.0f * s), corner + i * 3.0f * s, 4.0f * s);
            }
            g.setColour (accent.withAlpha (0.18f));
            g.fillRoundedRectangle (r, corner);
            g.setColour (accent);
            g.drawRoundedRectangle (r, corner, 3.0f * s);
        }
        else if (state == 1)
        {
            g.setColour (Colour (0x26ffffff));
            g.fillRoundedRectangle (r, corner);
            g.setColour (Colour (0xb0ffffff));
            g.drawRoundedRectangle (r, corner, 2.0f * s);
        }
        else
        {
            // Every state other than 0 and 1 is drawn as pressed. The dark tint is much stronger
            // than the hover veil, so the two remain easy to tell apart.
            g.setColour (accent.darker (0.5f).withAlpha (0.45f));
            g.fillRoundedRectangle (r, corner);
            g.setColour (accent.darker (0.3f));
            g.drawRoundedRectangle (r, corner, 3.0f * s);
        }
    }
}

// The Live Room from above and behind the listener: the speaker pair at its angle on the arc.
void drawLiveRoom (Graphics& g, float w, float h, int angle)
{
    // Room and arc scale with w and h, but the head, the markers and the cabinets have fixed
    // sizes. The thumbnail keeps the proportions because it draws at 2000 x 960 and shrinks the
    // whole context instead of passing smaller sizes.
    juce::ColourGradient bg (Colour (0xff4a4a52), w * 0.5f, h * 0.3f, Colour (0xff141416), 0, h, true);
    g.setGradientFill (bg);
    g.fillAll();

    // Wooden floor boards in perspective.
    for (int i = 0; i <= 24; ++i)
    {
        const float x = w * (i / 24.0f);
        g.setColour (Colour (0x22000000));
        // Each line runs from x on the bottom edge to a point 35 % as far from the middle at the
        // horizon: the line from x = 0 ends at 0.325 w.
        g.drawLine (w * 0.5f + (x - w * 0.5f) * 0.35f, h * 0.25f, x, h, 2.0f);
    }
    g.setColour (Colour (0x30ffffff));
    g.drawLine (0, h * 0.25f, w, h * 0.25f, 3.0f);

    // Listener and the arc of possible speaker positions (30 .. 90 degrees at 1.6 m).
    const juce::Point<float> head (w * 0.5f, h * 0.78f);
    const float radius = h * 0.55f;
    juce::Path arc;
    // The arc is an ellipse 1.6 times as wide as high, and the marker and speaker positions below
    // repeat that factor. Changing it here alone would take them off the line.
    arc.addCentredArc (head.x, head.y, radius * 1.6f, radius, 0, -juce::MathConstants<float>::halfPi, juce::MathConstants<float>::halfPi, true);
    g.setColour (Colour (0x40ffffff));
    g.strokePath (arc, juce::PathStrokeType (3.0f), {});
    // These are the angles drawPicture passes in, so the chosen pair sits on two of the markers. A
    // new angle belongs in both lists.
    for (int a : { 30, 45, 60, 65, 80, 90 })
    {
        const float rad = juce::degreesToRadians ((float) a);
        for (int side : { -1, 1 })
        {
            const juce::Point<float> p (head.x + side * std::sin (rad) * radius * 1.6f, head.y - std::cos (rad) * radius);
            g.setColour (Colour (0x50ffffff));
            g.fillEllipse (p.x - 6, p.y - 6, 12, 12);
        }
    }

    g.setColour (Colour (0xff202024));
    g.fillEllipse (head.x - 38, head.y - 48, 76, 96);
    g.setColour (Colour (0xff303036));
    g.fillEllipse (head.x - 46, head.y - 10, 14, 28);
    g.fillEllipse (head.x + 32, head.y - 10, 14, 28);

    const float rad = juce::degreesToRadians ((float) angle);
    for (int side : { -1, 1 })
    {
        // Angles count from straight ahead, which is up in the picture, to either side. At 30
        // degrees and 2000 x 960 the radius is 528, so the pair stands about 422 units left and
        // right of the head and 457 above it.
        const juce::Point<float> p (head.x + side * std::sin (rad) * radius * 1.6f, head.y - std::cos (rad) * radius);
        g.setColour (accent.withAlpha (0.35f));
        g.drawLine (head.x, head.y, p.x, p.y, 3.0f);
        g.setColour (Colour (0xff2b2b2e)); // stand
        g.fillRect (p.x - 4, p.y, 8.0f, h * 0.12f);
        // The box reaches 5 units below p and is painted after the stand, so it covers the stand's
        // upper end.
        const Rectangle<float> box (p.x - 40, p.y - 120, 80, 125);
        drawMonitor (g, box, Colour (0xff2c2f33));
        g.setColour (accent);
        g.drawRoundedRectangle (box.expanded (8), 8, 4.0f);
    }

    g.setColour (Colour (0xccffffff));
    g.setFont (font (h * 0.06f, true));
    // The degree sign is spelled as its UTF-8 bytes and decoded explicitly, because juce::String
    // expects a plain char literal to be ASCII.
    g.drawText (juce::String (angle) + juce::String::fromUTF8 ("\xc2\xb0"), Rectangle<float> (0, h * 0.86f, w, h * 0.1f), juce::Justification::centred);
}

//============================================================================== other studio pictures
void drawRack (Graphics& g, float w, float h, Colour tint)
{
    g.setGradientFill (juce::ColourGradient (tint.darker (0.6f), 0, 0, Colour (0xff08090a), 0, h, false));
    g.fillAll();
    for (int col = 0; col < 3; ++col)
    {
        const Rectangle<float> rack (w * (0.1f + 0.3f * col), h * 0.08f, w * 0.22f, h * 0.84f);
        g.setColour (Colour (0xff16171a));
        g.fillRect (rack);
        for (int u = 0; u < 12; ++u)
        {
            // Twelve units share the height that an 8-unit margin at top and bottom leaves, and
            // the 6 units taken off each one make the gap to the next.
            const auto unit = Rectangle<float> (rack.getX() + 8, rack.getY() + 8 + u * (rack.getHeight() - 16) / 12.0f, rack.getWidth() - 16, (rack.getHeight() - 16) / 12.0f - 6);
            // Adding the column shifts the three finishes by one from rack to rack, so units at
            // the same height never match.
            const Colour face = (u + col) % 3 == 0 ? Colour (0xff9a9ea4) : ((u + col) % 3 == 1 ? Colour (0xff2a2c30) : tint);
            g.setGradientFill (juce::ColourGradient (face.brighter (0.2f), 0, unit.getY(), face.darker (0.3f), 0, unit.getBottom(), false));
            g.fillRect (unit);
            for (int k = 0; k < 6; ++k)
            {
                const float kx = unit.getX() + unit.getWidth() * (0.12f + 0.14f * k), ky = unit.getCentreY(), kr = unit.getHeight() * 0.26f;
                g.setColour (Colour (0xff101010));
                g.fillEllipse (kx - kr, ky - kr, 2 * kr, 2 * kr);
                g.setColour (Colour (0xffe0e0e0));
                // The pointer angle is k + u radians, which sets neighbouring knobs differently
                // while the picture stays the same on every run. The sine is subtracted because y
                // grows downwards.
                g.drawLine (kx, ky, kx + kr * 0.8f * std::cos ((float) (k + u)), ky - kr * 0.8f * std::sin ((float) (k + u)), 2.0f);
            }
            g.setColour (u % 4 == 0 ? Colour (0xffff4a3a) : Colour (0xff39ff7a));
            g.fillEllipse (unit.getRight() - 24, unit.getCentreY() - 4, 8, 8);
        }
    }
}

// The figure is measured in h alone and only placed by w, so it keeps its shape whatever the
// picture's aspect ratio. The lights are painted before it and therefore appear behind it.
void drawPortrait (Graphics& g, float w, float h, Colour tint)
{
    g.setGradientFill (juce::ColourGradient (tint.brighter (0.3f), w * 0.7f, h * 0.3f, Colour (0xff0a0a0c), 0, h, true));
    g.fillAll();
    // Out-of-focus studio lights.
    for (int i = 0; i < 9; ++i)
    {
        // (i * 5) % 7 scatters the heights between 0.2 h and 0.56 h without a random source: i =
        // 0, 1, 2 give 0, 5 and 3.
        const float x = w * (0.1f + 0.1f * i), y = h * (0.2f + 0.06f * ((i * 5) % 7)), r = h * (0.05f + 0.02f * (i % 3));
        g.setColour (tint.brighter (0.8f).withAlpha (0.12f));
        g.fillEllipse (x - r, y - r, 2 * r, 2 * r);
    }
    // Silhouette of the engineer with headphones.
    const float cx = w * 0.42f;
    g.setColour (Colour (0xff0c0c0e));
    g.fillEllipse (cx - h * 0.15f, h * 0.18f, h * 0.3f, h * 0.38f);
    juce::Path body;
    body.startNewSubPath (cx - h * 0.42f, h);
    body.quadraticTo (cx - h * 0.38f, h * 0.58f, cx, h * 0.56f);
    body.quadraticTo (cx + h * 0.38f, h * 0.58f, cx + h * 0.42f, h);
    body.closeSubPath();
    g.fillPath (body);
    juce::Path band;
    // The angles count from the top, and 1.7 radians goes just past the side, so both ends of the
    // band finish inside the ear cups drawn next.
    band.addCentredArc (cx, h * 0.37f, h * 0.19f, h * 0.22f, 0, -1.7f, 1.7f, true);
    g.setColour (Colour (0xff2a2a2e));
    g.strokePath (band, juce::PathStrokeType (h * 0.025f));
    g.fillRoundedRectangle (cx - h * 0.21f, h * 0.36f, h * 0.07f, h * 0.12f, h * 0.02f);
    g.fillRoundedRectangle (cx + h * 0.14f, h * 0.36f, h * 0.07f, h * 0.12f, h * 0.02f);
    g.setColour (tint.brighter (0.5f).withAlpha (0.5f));
    g.drawEllipse (cx - h * 0.15f, h * 0.18f, h * 0.3f, h * 0.38f, 3.0f);
}

void drawBuilding (Graphics& g, float w, float h, Colour tint)
{
    g.setGradientFill (juce::ColourGradient (Colour (0xff87b6e0), 0, 0, Colour (0xfff0c89a), 0, h * 0.7f, false));
    g.fillAll();
    g.setColour (Colour (0xff3c4148));
    g.fillRect (0.0f, h * 0.82f, w, h * 0.18f);
    // The facade ends at 0.84 h, a little below the upper edge of the ground at 0.82 h, so no sky
    // shows beneath it.
    const Rectangle<float> front (w * 0.18f, h * 0.22f, w * 0.64f, h * 0.62f);
    g.setGradientFill (juce::ColourGradient (tint.brighter (0.2f), front.getX(), 0, tint.darker (0.4f), front.getRight(), 0, false));
    g.fillRect (front);
    for (int row = 0; row < 4; ++row)
        for (int col = 0; col < 10; ++col)
        {
            const auto win = Rectangle<float> (front.getX() + front.getWidth() * (0.04f + 0.096f * col), front.getY() + front.getHeight() * (0.08f + 0.2f * row), front.getWidth() * 0.07f, front.getHeight() * 0.13f);
            // Two of the ten windows in each row are lit, and the pattern shifts with the row:
            // columns 0 and 5 in row 0, columns 2 and 7 in row 1.
            g.setColour ((row * 3 + col) % 5 == 0 ? Colour (0xffffe39a) : Colour (0xff223344));
            g.fillRect (win);
        }
    g.setColour (Colour (0xff1b1d21));
    // The door comes after the windows because it overlaps two of them in the bottom row.
    g.fillRect (w * 0.46f, h * 0.66f, w * 0.08f, h * 0.18f);
    g.setColour (accent);
    g.fillRect (front.getX(), front.getY() - h * 0.03f, front.getWidth(), h * 0.03f);
}

void drawWorkDesk (Graphics& g, float w, float h, const Studio& st)
{
    drawControlRoom (g, st, w, h, true);
    // The producer at the desk, seen from behind, and two screens.
    g.setColour (Colour (0xff0f1115));
    g.fillRoundedRectangle (w * 0.33f, h * 0.5f, w * 0.15f, h * 0.13f, 8.0f);
    g.fillRoundedRectangle (w * 0.52f, h * 0.5f, w * 0.15f, h * 0.13f, 8.0f);
    // One gradient spans both screens, from 0.33 w to 0.67 w, so the right screen continues into
    // the darker end instead of repeating the left one.
    g.setGradientFill (juce::ColourGradient (Colour (0xff2a6fd6), w * 0.33f, h * 0.5f, Colour (0xff111d33), w * 0.67f, h * 0.63f, false));
    g.fillRect (w * 0.34f, h * 0.51f, w * 0.13f, h * 0.11f);
    g.fillRect (w * 0.53f, h * 0.51f, w * 0.13f, h * 0.11f);
    g.setColour (Colour (0xff050506));
    // Head and shoulders are painted last so that they cover the screens, the gap between them and
    // the console.
    g.fillEllipse (w * 0.47f, h * 0.55f, w * 0.07f, h * 0.2f);
    juce::Path body;
    body.startNewSubPath (w * 0.40f, h);
    body.quadraticTo (w * 0.41f, h * 0.74f, w * 0.505f, h * 0.73f);
    body.quadraticTo (w * 0.60f, h * 0.74f, w * 0.61f, h);
    body.closeSubPath();
    g.fillPath (body);
}

//============================================================================== headphones
enum class HeadphoneStyle { closedBack, openBack, inEar };

struct HeadphonePicture
{
    HeadphoneStyle style;
    Colour body, trim;
};

// Pictures of the built-in models (ids 86..104) and of the spare card images.
const std::map<int, HeadphonePicture>& headphonePictures()
{
    // Every id from 86 to 104 has an entry. An id taken out here would match no other group in
    // drawPicture and end in its exception. Where a note names two models, both share the picture.
    static const std::map<int, HeadphonePicture> p {
        { 96, { HeadphoneStyle::closedBack, Colour (0xff26282c), Colour (0xff8a8f98) } },  // CB-1
        { 97, { HeadphoneStyle::openBack, Colour (0xff3a3d42), Colour (0xffc0c4ca) } },    // OB-1
        { 98, { HeadphoneStyle::inEar, Colour (0xff1d1d20), Colour (0xff006fff) } },       // IE-1
        { 99, { HeadphoneStyle::inEar, Colour (0xffe6e6e8), Colour (0xff9aa0a8) } },       // IE-2
        { 88, { HeadphoneStyle::openBack, Colour (0xff5a4636), Colour (0xffd2b48c) } },    // OB-2
        { 89, { HeadphoneStyle::openBack, Colour (0xff202a36), Colour (0xff7fa2c8) } },    // OB-3
        { 87, { HeadphoneStyle::closedBack, Colour (0xff4a1f22), Colour (0xffc9a0a3) } },  // CB-2
        { 90, { HeadphoneStyle::openBack, Colour (0xff2c2c2c), Colour (0xffe0e0e0) } },    // OB-4
        { 91, { HeadphoneStyle::openBack, Colour (0xff6d6f73), Colour (0xff2a2b2e) } },    // OB-5
        { 92, { HeadphoneStyle::openBack, Colour (0xff1f3b2e), Colour (0xff9cc9b1) } },    // OB-6
        { 93, { HeadphoneStyle::openBack, Colour (0xff3b2f4a), Colour (0xffc0a9dc) } },    // OB-7
        { 94, { HeadphoneStyle::openBack, Colour (0xff111111), Colour (0xffb08d57) } },    // OB-8, OB-11
        { 95, { HeadphoneStyle::closedBack, Colour (0xff1b2433), Colour (0xff5d7fb3) } },  // CB-3, CB-5
        { 101, { HeadphoneStyle::inEar, Colour (0xff33363b), Colour (0xffd9d9d9) } },      // IE-3
        { 102, { HeadphoneStyle::closedBack, Colour (0xff0f0f10), Colour (0xffd4af37) } }, // CB-4
        { 103, { HeadphoneStyle::openBack, Colour (0xff8c8f94), Colour (0xff1c1d20) } },   // OB-9
        { 86, { HeadphoneStyle::openBack, Colour (0xff402820), Colour (0xffe8c39e) } },    // OB-10
        { 100, { HeadphoneStyle::inEar, Colour (0xff5c1a1a), Colour (0xfff0b0b0) } },      // IE-4
        { 104, { HeadphoneStyle::inEar, Colour (0xff1a3a5c), Colour (0xffa0c8f0) } },      // IE-5
    };
    return p;
}

void drawHeadphone (Graphics& g, float size, const HeadphonePicture& hp)
{
    // The headphone is designed on a 100 x 100 square and scaled by s. Only the width is passed
    // in, so the picture has to be at least as high as it is wide to hold all of it.
    const float s = size / 100.0f;
    // The gradient lies over the whole picture and is shared by both sides, so they are lit from
    // one corner instead of each having its own highlight.
    juce::ColourGradient shade (hp.body.brighter (0.35f), 30 * s, 20 * s, hp.body.darker (0.5f), 80 * s, 90 * s, false);

    if (hp.style == HeadphoneStyle::inEar)
    {
        for (int side = 0; side < 2; ++side)
        {
            const float cx = side == 0 ? 36 * s : 64 * s, cy = 46 * s;
            juce::Path cable;
            cable.startNewSubPath (cx, cy + 10 * s);
            // Both cables end at (50, 92), where they meet below the earpieces. They are stroked
            // first so that the earpieces cover their upper ends.
            cable.cubicTo (cx, 70 * s, 50 * s, 72 * s, 50 * s, 92 * s);
            g.setColour (hp.body.darker (0.2f));
            g.strokePath (cable, juce::PathStrokeType (2.2f * s));
            g.setGradientFill (shade);
            g.fillEllipse (cx - 12 * s, cy - 12 * s, 24 * s, 24 * s);
            g.setColour (hp.trim);
            g.fillEllipse (cx - 6 * s, cy - 6 * s, 12 * s, 12 * s);
            g.setColour (hp.body.darker (0.6f));
            // The tip is moved 8 units towards the middle on either side: the left one spans x =
            // 40 to 48 and the right one 52 to 60.
            g.fillRoundedRectangle (cx - 4 * s + (side == 0 ? 8 : -8) * s, cy - 16 * s, 8 * s, 9 * s, 3 * s); // ear tip
        }
        return;
    }

    juce::Path band;
    // At 1.45 radians from the top the band ends near (14, 47) and (86, 47), inside the cups that
    // are painted over it afterwards. A clearly shorter arc would leave a gap above them.
    band.addCentredArc (50 * s, 52 * s, 36 * s, 40 * s, 0, -1.45f, 1.45f, true);
    g.setColour (hp.body.darker (0.3f));
    g.strokePath (band, juce::PathStrokeType (7 * s, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    g.setColour (hp.trim.withAlpha (0.7f));
    g.strokePath (band, juce::PathStrokeType (2 * s));

    for (int side = 0; side < 2; ++side)
    {
        const Rectangle<float> cup (side == 0 ? 8 * s : 70 * s, 44 * s, 22 * s, 36 * s);
        g.setGradientFill (shade);
        g.fillRoundedRectangle (cup, 9 * s);
        if (hp.style == HeadphoneStyle::openBack)
        {
            const auto grille = cup.reduced (4 * s);
            g.setColour (hp.trim.withAlpha (0.85f));
            g.drawRoundedRectangle (grille, 6 * s, 1.2f * s);
            // The slats lie at sixths of the grille's height, from 1 to 5, which keeps them off
            // the frame at the top and bottom.
            for (int i = 1; i < 6; ++i)
                g.drawLine (grille.getX() + 2 * s, grille.getY() + grille.getHeight() * i / 6.0f, grille.getRight() - 2 * s, grille.getY() + grille.getHeight() * i / 6.0f, 0.8f * s);
        }
        else
        {
            g.setColour (hp.trim);
            g.fillEllipse (cup.getCentreX() - 5 * s, cup.getCentreY() - 5 * s, 10 * s, 10 * s);
        }
    }
}

void drawHeadphoneIcon (Graphics& g, Rectangle<float> r, Colour c)
{
    // This design also uses a 100-unit square, here sized by the shorter side of r and moved so
    // that its middle falls on the centre of r.
    const float s = std::min (r.getWidth(), r.getHeight()) / 100.0f;
    g.addTransform (juce::AffineTransform::translation (r.getCentreX() - 50 * s, r.getCentreY() - 50 * s));
    juce::Path band;
    band.addCentredArc (50 * s, 55 * s, 34 * s, 38 * s, 0, -1.5f, 1.5f, true);
    g.setColour (c);
    g.strokePath (band, juce::PathStrokeType (8 * s));
    g.fillRoundedRectangle (10 * s, 50 * s, 20 * s, 34 * s, 8 * s);
    g.fillRoundedRectangle (70 * s, 50 * s, 20 * s, 34 * s, 8 * s);
}

//============================================================================== icons, logos
void drawWordmark (Graphics& g, Rectangle<float> r, const juce::String& text, Colour c, bool withMark)
{
    // area shrinks as the mark and a gap are cut from its left, and the text gets what remains.
    // Without the mark that is the whole rectangle.
    auto area = r;
    if (withMark)
    {
        auto mark = area.removeFromLeft (r.getHeight()).reduced (r.getHeight() * 0.08f);
        for (int i = 0; i < 3; ++i)
        {
            juce::Path arc;
            const float rad = mark.getWidth() * (0.2f + 0.15f * i);
            // Angles count clockwise from the top, so 0.35 to pi - 0.35 gives arcs that bulge to
            // the right like sound waves. Their centre is moved left by 20 % of the mark's width,
            // so the largest, with a radius of half the width, ends at 0.8 of it.
            arc.addCentredArc (mark.getCentreX() - mark.getWidth() * 0.2f, mark.getCentreY(), rad, rad, 0, 0.35f, juce::MathConstants<float>::pi - 0.35f, true);
            g.setColour (i == 0 ? accent : c.withAlpha (1.0f - 0.25f * i));
            g.strokePath (arc, juce::PathStrokeType (mark.getWidth() * 0.07f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
        }
        area.removeFromLeft (r.getHeight() * 0.1f);
    }
    g.setColour (c);
    g.setFont (font (area.getHeight() * 0.62f, true).withExtraKerningFactor (0.08f));
    // The last two arguments keep the text on one line and let it be squeezed to no less than half
    // its natural width when the name is long for the area.
    g.drawFittedText (text, area.toNearestInt(), juce::Justification::centredLeft, 1, 0.5f);
}

void drawGlobe (Graphics& g, Rectangle<float> r, Colour c)
{
    const float t = r.getWidth() * 0.06f;
    g.setColour (c);
    g.drawEllipse (r.reduced (t), t);
    // The inner ellipse keeps the height but only 40 % of the width, which reads as a pair of
    // meridians.
    g.drawEllipse (r.reduced (r.getWidth() * 0.3f, t), t);
    g.drawLine (r.getCentreX(), r.getY() + t, r.getCentreX(), r.getBottom() - t, t);
    g.drawLine (r.getX() + t, r.getCentreY(), r.getRight() - t, r.getCentreY(), t);
}

void drawTile (Graphics& g, Rectangle<float> r, Colour c)
{
    g.setGradientFill (juce::ColourGradient (c.brighter (0.3f), r.getX(), r.getY(), c.darker (0.4f), r.getRight(), r.getBottom(), false));
    g.fillRoundedRectangle (r, r.getWidth() * 0.2f);
}

void drawIcon (Graphics& g, int id, float w, float h)
{
    const Rectangle<float> all (0, 0, w, h);
    const auto r = all.reduced (w * 0.06f);
    // These ids have to match the group that drawPicture forwards: an id sent here without a case
    // ends in the exception, and a case that is not forwarded is never reached.
    switch (id)
    {
        case 69: // photo sharing: a camera
            drawTile (g, r, Colour (0xffc13584));
            g.setColour (juce::Colours::white);
            g.drawRoundedRectangle (r.reduced (w * 0.2f), w * 0.12f, w * 0.06f);
            g.drawEllipse (r.reduced (w * 0.32f), w * 0.06f);
            g.fillEllipse (r.getRight() - w * 0.33f, r.getY() + w * 0.25f, w * 0.06f, w * 0.06f);
            break;
        case 70: // social network: two people
            drawTile (g, r, Colour (0xff3b5998));
            g.setColour (juce::Colours::white);
            g.fillEllipse (w * 0.26f, h * 0.24f, w * 0.2f, w * 0.2f);
            g.fillRoundedRectangle (w * 0.18f, h * 0.5f, w * 0.36f, h * 0.24f, w * 0.1f);
            // The second person is smaller and partly transparent, so it seems to stand behind the
            // first.
            g.setColour (juce::Colours::white.withAlpha (0.7f));
            g.fillEllipse (w * 0.54f, h * 0.3f, w * 0.16f, w * 0.16f);
            g.fillRoundedRectangle (w * 0.5f, h * 0.52f, w * 0.3f, h * 0.2f, w * 0.08f);
            break;
        case 71: // music streaming: a play disc with sound waves
        {
            g.setColour (Colour (0xff1db954));
            g.fillEllipse (r);
            g.setColour (Colour (0xff101010));
            for (int i = 0; i < 3; ++i)
            {
                juce::Path wave;
                const float y = h * (0.34f + 0.14f * i);
                wave.startNewSubPath (w * (0.26f + 0.03f * i), y);
                wave.quadraticTo (w * 0.5f, y - h * 0.08f, w * (0.74f - 0.04f * i), y + h * 0.03f);
                // Each wave is shorter and thinner than the one above it, with strokes of 0.07,
                // 0.058 and 0.046 of w.
                g.strokePath (wave, juce::PathStrokeType (w * (0.07f - 0.012f * i), juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
            }
            break;
        }
        case 72: // web page: a globe
            drawTile (g, r, Colour (0xff3a3f47));
            drawGlobe (g, r.reduced (w * 0.14f), juce::Colours::white);
            break;
        case 85: // notification: a headphone on a badge
            drawTile (g, r, accent);
            drawHeadphoneIcon (g, r.reduced (w * 0.12f), juce::Colours::white);
            break;
        case 151: // speaker tile icon: a monitor
            drawMonitor (g, all.reduced (w * 0.12f, h * 0.06f), Colour (0xff3a3d42));
            break;
        case 152: // a tick on a disc
        {
            g.setColour (accent);
            g.fillEllipse (r);
            juce::Path tick;
            tick.startNewSubPath (w * 0.28f, h * 0.52f);
            tick.lineTo (w * 0.44f, h * 0.68f);
            tick.lineTo (w * 0.74f, h * 0.34f);
            g.setColour (juce::Colours::white);
            g.strokePath (tick, juce::PathStrokeType (w * 0.1f, juce::PathStrokeType::mitered, juce::PathStrokeType::rounded));
            break;
        }
        case 153: // refresh: a circular arrow
        {
            juce::Path arc;
            // The arc runs from 0.6 to 5.6 radians, clockwise from the top, and leaves a gap of
            // about 1.28 radians around the top for the arrow head.
            arc.addCentredArc (w * 0.5f, h * 0.5f, w * 0.32f, h * 0.32f, 0, 0.6f, 5.6f, true);
            g.setColour (juce::Colours::white);
            g.strokePath (arc, juce::PathStrokeType (w * 0.08f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
            // Sine for x and minus cosine for y follow the arc's convention of angles from the
            // top, so tip lands on the arc's start. The 0.6 and the radii are repeated from the
            // arc and must change with it.
            const juce::Point<float> tip (w * 0.5f + w * 0.32f * std::sin (0.6f), h * 0.5f - h * 0.32f * std::cos (0.6f));
            juce::Path head;
            head.addTriangle (tip.x - w * 0.13f, tip.y - h * 0.1f, tip.x + w * 0.05f, tip.y - h * 0.16f, tip.x + w * 0.03f, tip.y + h * 0.08f);
            g.fillPath (head);
            break;
        }
        case 154: // profile id: a card with a person
            g.setColour (Colour (0xffc8c8c9));
            g.drawRoundedRectangle (all.reduced (1.5f), 3.0f, 1.5f);
            g.fillEllipse (w * 0.3f, h * 0.2f, w * 0.4f, w * 0.4f);
            g.fillRoundedRectangle (w * 0.18f, h * 0.56f, w * 0.64f, h * 0.26f, 4.0f);
            break;
        default:
            throw std::logic_error ("no icon " + std::to_string (id));
    }
}

const std::map<int, std::pair<const char*, uint32_t>>& brandLogos()
{
    static const std::map<int, std::pair<const char*, uint32_t>> b {
        { 73, { "AKG", 0xff1a1a1a } },
        { 74, { "Vormel", 0xff006fff } },
        { 75, { "Studio", 0xff3a3f47 } },
        { 76, { "Kestrane", 0xff7a2a8c } },
        { 77, { "Sennheiser", 0xff0a2a4a } },
        { 78, { "beyerdynamic", 0xff2a2a2a } },
        { 79, { "Other Headphones", 0xff4a4f57 } },
    };
    return b;
}

void drawBrand (Graphics& g, int id, float w, float h)
{
    // The lookup with at throws for an id that is not in the map; drawPicture asks the map first,
    // so it passes only listed ids.
    const auto& [name, colour] = brandLogos().at (id);
    const Rectangle<float> r (0, 0, w, h);
    g.setColour (Colour (colour));
    g.fillRoundedRectangle (r.reduced (6), 14);
    drawHeadphoneIcon (g, r.reduced (w * 0.3f, h * 0.1f).withTrimmedBottom (h * 0.35f), juce::Colours::white.withAlpha (0.85f));
    g.setOrigin (0, 0);
    g.setColour (juce::Colours::white);
    // Names of ten or more characters get the smaller size, 12 % of the height instead of 17 %.
    // The text may still wrap to a second line.
    g.setFont (font (h * (std::strlen (name) > 9 ? 0.12f : 0.17f), true));
    g.drawFittedText (name, r.reduced (12).withTrimmedTop (h * 0.55f).toNearestInt(), juce::Justification::centred, 2);
}

// The tutorial's highlight: the editor dimmed, with a clear window over the controls a page explains.
// Drawn at three times a 1000 x 790 editor (studio area 470 high).
void drawTutorialHighlight (Graphics& g, int page, float w, float h)
{
    constexpr float studio = 470.0f;
    const float s = w / 1000.0f;
    // The windows are given in editor units and scaled by s afterwards. At a width of 3000 the
    // first one runs from x = 2148 to the right edge, since 716 + 284 = 1000.
    Rectangle<float> hole;
    switch (page)
    {
        case 0: hole = { 716, 0, 284, 330 }; break;                 // the open user menu, right of (709, 113)
        case 1: hole = { 0, 0, 290, studio - 6 }; break;            // the open headphone menu, left of (297, 161)
        case 2: hole = { 20, studio + 178, 650, 136 }; break;       // studio list and ambience, below (344, studio + 172)
        default: hole = { 20, studio + 74, 700, 240 }; break;       // the settings tab, below (379, studio + 68)
    }
    hole = { hole.getX() * s, hole.getY() * s, hole.getWidth() * s, hole.getHeight() * s };

    juce::Path dim;
    dim.addRectangle (0, 0, w, h);
    dim.addRoundedRectangle (hole, 10 * s);
    // Under the even-odd rule the area inside both outlines counts twice and stays unfilled, which
    // cuts the window out of the dimming whatever the directions of the two outlines.
    dim.setUsingNonZeroWinding (false);
    g.setColour (juce::Colours::black.withAlpha (0.6f));
    g.fillPath (dim);
    g.setColour (accent.withAlpha (0.9f));
    g.drawRoundedRectangle (hole, 10 * s, 2 * s);
}

juce::Image newImage (const tavrel::assets::ImageSpec& spec)
{
    // Every kind except rgb gets an alpha channel, so whatever a drawing leaves unpainted stays
    // transparent. The image starts cleared, and the software type renders in plain memory instead
    // of through the platform's graphics.
    const auto format = spec.kind == tavrel::assets::ImageKind::rgb ? juce::Image::RGB : juce::Image::ARGB;
    return juce::Image (format, spec.width, spec.height, true, juce::SoftwareImageType());
}

// Tries one group of ids after another and returns at the first match: studio rooms and speaker
// overlays, the listed scenes and icons, brand cards, headphones, thumbnails, banners and then
// single pictures. An id that appears in two groups would get the drawing of the earlier one.
void drawPicture (Graphics& g, int id, float w, float h)
{
    const auto& all = studios();
    for (size_t si = 0; si < all.size(); ++si)
    {
        const auto& st = all[si];
        // The Live Room at index 2 has no speaker pairs, and its page ids are zeros that stand for
        // no picture. Ids 125 to 130 and a thumbnail show it instead.
        if (si == 2)
            continue;
        if (id == st.pages[0])
            return drawControlRoom (g, st, w, h, true);
        // The state number has to follow the order drawSpeakerOverlay expects. Id 111, for
        // instance, is the hover id of the first studio's second pair and is drawn with state 1.
        for (auto& sp : st.speakers)
            for (int state = 0; state < 3; ++state)
                if (id == (state == 0 ? sp.selected : state == 1 ? sp.hover : sp.pressed))
                    return drawSpeakerOverlay (g, sp, state, w / 1000.0f);
    }

    switch (id)
    {
        case 114: return drawWorkDesk (g, w, h, all[0]);                   // the equipment
        case 115: return drawPortrait (g, w, h, Colour (0xffb5651d));      // the engineer
        case 57: return drawWorkDesk (g, w, h, all[1]);                    // the owner at work
        case 58: return drawPortrait (g, w, h, Colour (0xff3a6ea5));
        case 3: return drawRack (g, w, h, Colour (0xff2d5a7b));
        case 4: return drawPortrait (g, w, h, Colour (0xff4f7f5f));
        case 26: return drawRack (g, w, h, Colour (0xff6b4a7b));
        case 27: return drawPortrait (g, w, h, Colour (0xff7b4a4a));
        case 42: return drawBuilding (g, w, h, Colour (0xff8a8f98));
        case 43: return drawBuilding (g, w, h, Colour (0xff5f6f86));
        case 125: case 126: case 127: case 128: case 129: case 130:
            // The offset from 125 picks the angle, so id 127 gives 60 degrees. Reordering this
            // list would put the wrong angle under an id.
            return drawLiveRoom (g, w, h, std::array<int, 6> { 30, 45, 60, 65, 80, 90 }[(size_t) (id - 125)]);
        case 81: case 82: case 83: case 84:
            return drawTutorialHighlight (g, id - 81, w, h);
        case 69: case 70: case 71: case 72: case 85: case 151: case 152: case 153: case 154:
            return drawIcon (g, id, w, h);
        default: break;
    }

    if (brandLogos().count (id))
        return drawBrand (g, id, w, h);

    if (auto it = headphonePictures().find (id); it != headphonePictures().end())
        return drawHeadphone (g, w, it->second);

    // Thumbnails of the studio list: the studio's picture, cropped square.
    const std::map<int, int> thumbnails { { 108, 0 }, { 60, 1 }, { 131, 2 }, { 6, 3 }, { 1, 5 } };
    if (auto it = thumbnails.find (id); it != thumbnails.end())
    {
        // The scene is drawn at its full 2000 x 960 and scaled until the height fits; half of the
        // excess width is then shifted off to the left. For a 96 x 96 thumbnail k is 0.1, the
        // scene is 200 wide and moves by -52, which shows its middle from x = 520 to 1480.
        const float k = h / 960.0f;
        g.addTransform (juce::AffineTransform::scale (k).translated (-(2000.0f * k - w) / 2.0f, 0));
        if (it->second == 2)
            return drawLiveRoom (g, 2000, 960, 30);
        return drawControlRoom (g, all[(size_t) it->second], 2000, 960, true);
    }

    // Studio banners on the third description page, and the product badges and wordmarks.
    const std::map<int, const char*> banners { { 118, "MUSIC FRIENDS" }, { 59, "SPITFIRE" }, { 5, "ECHO BAR  A" }, { 28, "ECHO BAR  B" } };
    if (auto it = banners.find (id); it != banners.end())
    {
        g.setColour (Colour (0xd0101216));
        g.fillRoundedRectangle (0, 0, w, h, 16);
        return drawWordmark (g, Rectangle<float> (0, 0, w, h).reduced (18), it->second, juce::Colours::white, true);
    }

    switch (id)
    {
        case 105: return drawWordmark (g, { 0, 0, w, h }, "TAVREL", juce::Colours::white, true);
        case 106: return drawWordmark (g, { 0, 0, w, h }, "TAVREL", juce::Colours::white, true);
        case 107: return drawWordmark (g, { 0, 0, w, h }, "VORMEL", Colour (0xffc8c8c9), false);
        case 67:
        case 68:
            g.setColour (Colour (0xff101216));
            g.fillRoundedRectangle (0, 0, w, h, h * 0.12f);
            g.setColour (accent);
            g.drawRoundedRectangle (2, 2, w - 4, h - 4, h * 0.12f, 3);
            return drawWordmark (g, Rectangle<float> (0, 0, w, h).reduced (h * 0.18f), "TAVREL", juce::Colours::white, true);
        case 80: // card background behind a model picture
            g.setGradientFill (juce::ColourGradient (Colour (0xff3a3d44), w * 0.5f, h * 0.4f, Colour (0xff121316), w, h, true));
            g.fillRoundedRectangle (0, 0, w, h, w * 0.12f);
            g.setColour (Colour (0x18ffffff));
            g.drawEllipse (w * 0.12f, h * 0.12f, w * 0.76f, h * 0.76f, 2.0f);
            return;
        case 155: // the phone that takes the ear photo
        {
            g.setColour (Colour (0xff1a1b1f));
            g.fillRoundedRectangle (w * 0.12f, h * 0.02f, w * 0.76f, h * 0.96f, w * 0.1f);
            const Rectangle<float> screen (w * 0.17f, h * 0.08f, w * 0.66f, h * 0.82f);
            g.setGradientFill (juce::ColourGradient (Colour (0xff2b4d7a), 0, screen.getY(), Colour (0xff0d1726), 0, screen.getBottom(), false));
            g.fillRoundedRectangle (screen, w * 0.04f);
            juce::Path ear; // outline of an outer ear
            const float cx = w * 0.5f, cy = h * 0.46f, e = w * 0.2f;
            ear.startNewSubPath (cx - e * 0.2f, cy + e * 1.3f);
            // The outline needs no closing call, because the last of the three curves ends at the
            // starting point, (cx - 0.2 e, cy + 1.3 e).
            ear.cubicTo (cx - e * 1.2f, cy + e * 0.9f, cx - e * 1.1f, cy - e * 1.4f, cx + e * 0.1f, cy - e * 1.3f);
            ear.cubicTo (cx + e * 1.1f, cy - e * 1.2f, cx + e * 1.0f, cy + e * 0.1f, cx + e * 0.3f, cy + e * 0.5f);
            ear.cubicTo (cx - e * 0.1f, cy + e * 0.8f, cx + e * 0.3f, cy + e * 1.2f, cx - e * 0.2f, cy + e * 1.3f);
            g.setColour (Colour (0xffe7c2a3));
            g.strokePath (ear, juce::PathStrokeType (w * 0.03f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
            g.setColour (accent);
            for (auto corner : { screen.getTopLeft(), screen.getTopRight(), screen.getBottomLeft(), screen.getBottomRight() })
            {
                // The signs point from each corner towards the middle of the screen, so the same
                // lines draw all four brackets: the bottom right corner gets -1 and -1.
                const float dx = corner.x < cx ? 1.0f : -1.0f, dy = corner.y < cy ? 1.0f : -1.0f;
                const auto p = corner + juce::Point<float> (dx * w * 0.06f, dy * w * 0.06f);
                g.drawLine (p.x, p.y, p.x + dx * w * 0.1f, p.y, 3.0f);
                g.drawLine (p.x, p.y, p.x, p.y + dy * w * 0.1f, 3.0f);
            }
            return;
        }
        default: break;
    }

    // An id that no group took is reported as an error, so a new catalogue entry without a drawing
    // cannot pass as a blank picture.
    throw std::logic_error ("no picture for id " + std::to_string (id));
}
} // namespace

// Looks up the id's catalogue entry, which fixes size and pixel format, draws the picture at that
// size and returns it as PNG bytes. Failures surface as exceptions: a logic_error for an id
// without a drawing, a runtime_error when encoding fails.
std::vector<uint8_t> makePicture (int id)
{
    const auto& spec = tavrel::assets::images[(size_t) tavrel::assets::imageSlotOf (id)];
    auto image = newImage (spec);
    {
        // The inner scope destroys the Graphics before the image is encoded, so no drawing context
        // is still open on the pixels when they are read.
        Graphics g (image);
        // An image without alpha has no transparency to fall back on, so parts that a drawing
        // leaves free show this dark ground.
        if (spec.kind == tavrel::assets::ImageKind::rgb)
            g.fillAll (ink);
        drawPicture (g, id, (float) spec.width, (float) spec.height);
    }

    juce::MemoryOutputStream out;
    juce::PNGImageFormat png;
    if (! png.writeImageToStream (image, out))
        throw std::runtime_error ("PNG writing failed for id " + std::to_string (id));
    // The data belongs to the stream, which ends with this function, so the bytes are copied into
    // the returned vector.
    auto* d = static_cast<const uint8_t*> (out.getData());
    return std::vector<uint8_t> (d, d + out.getDataSize());
}
} // namespace assetgen
