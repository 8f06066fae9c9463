// Glyphs: small filled shapes in the framework's path format. Each record has a fixed length that the
// plug-ins expect; where a drawn shape is shorter, straight edges are stored as more (collinear)
// elements, which leaves the shape exactly as drawn.
#include "Pictures.h"

#include <tavrel/assets/Catalogue.h>

#include <juce_graphics/juce_graphics.h>

#include <cmath>
#include <stdexcept>

namespace assetgen
{
namespace
{
struct Element
{
    char type; // 'm', 'l', 'q', 'b', 'c'
    std::vector<float> p;
};

using Shape = std::vector<Element>;

size_t recordLength (const Shape& s)
{
    size_t n = 2; // winding byte and end marker
    for (auto& e : s)
        n += 1 + 4 * e.p.size();
    return n;
}

void moveTo (Shape& s, float x, float y) { s.push_back ({ 'm', { x, y } }); }
void lineTo (Shape& s, float x, float y) { s.push_back ({ 'l', { x, y } }); }
void quadTo (Shape& s, float cx, float cy, float x, float y) { s.push_back ({ 'q', { cx, cy, x, y } }); }
void close (Shape& s) { s.push_back ({ 'c', {} }); }

// Rounded rectangle with quadratic corners, clockwise or reversed (for holes under non-zero winding).
void roundedRect (Shape& s, float x, float y, float w, float h, float r, bool reversed)
{
    if (! reversed)
    {
        moveTo (s, x + r, y);
        lineTo (s, x + w - r, y);      quadTo (s, x + w, y, x + w, y + r);
        lineTo (s, x + w, y + h - r);  quadTo (s, x + w, y + h, x + w - r, y + h);
        lineTo (s, x + r, y + h);      quadTo (s, x, y + h, x, y + h - r);
        lineTo (s, x, y + r);          quadTo (s, x, y, x + r, y);
    }
    else
    {
        moveTo (s, x + r, y);
        quadTo (s, x, y, x, y + r);            lineTo (s, x, y + h - r);
        quadTo (s, x, y + h, x + r, y + h);    lineTo (s, x + w - r, y + h);
        quadTo (s, x + w, y + h, x + w, y + h - r); lineTo (s, x + w, y + r);
        quadTo (s, x + w, y, x + w - r, y);    lineTo (s, x + r, y);
    }
    close (s);
}

// Circle from eight quadratic arcs, optionally reversed (a hole under non-zero winding).
void circle (Shape& s, float cx, float cy, float r, bool reversed)
{
    const float step = (reversed ? -1.0f : 1.0f) * juce::MathConstants<float>::pi / 4.0f;
    const float controlRadius = r / std::cos (juce::MathConstants<float>::pi / 8.0f);
    moveTo (s, cx, cy - r);
    for (int i = 0; i < 8; ++i)
    {
        const float mid = (i + 0.5f) * step, end = (i + 1) * step;
        quadTo (s, cx + controlRadius * std::sin (mid), cy - controlRadius * std::cos (mid),
                cx + r * std::sin (end), cy - r * std::cos (end));
    }
    close (s);
}

// Capsule (a bar with round ends), reversed: the hole of a ring.
void capsuleHole (Shape& s, float x, float y, float w, float h)
{
    const float r = h * 0.5f;
    moveTo (s, x + r, y);
    quadTo (s, x, y, x, y + r);
    quadTo (s, x, y + h, x + r, y + h);
    lineTo (s, x + w - r, y + h);
    quadTo (s, x + w, y + h, x + w, y + r);
    quadTo (s, x + w, y, x + w - r, y);
    close (s);
}

// Lengthen the record without changing the shape: split a straight edge into collinear pieces
// (9 bytes each) and store straight pieces as quadratics with their control point on the edge (8 bytes
// each).
void padTo (Shape& s, size_t target)
{
    const size_t current = recordLength (s);
    if (current > target)
        throw std::logic_error ("glyph drawn longer than its record");

    const int extra = (int) (target - current);
    int lines = 0;
    for (auto& e : s)
        lines += e.type == 'l' ? 1 : 0;

    for (int converts = 0; converts * 8 <= extra; ++converts)
    {
        const int rest = extra - converts * 8;
        const int splits = rest / 9;
        if (rest % 9 != 0 || lines == 0 || converts > lines + splits)
            continue;

        Shape out;
        int toConvert = converts;
        bool firstLine = true;
        float px = 0, py = 0, sx = 0, sy = 0;
        for (auto& e : s)
        {
            if (e.type == 'l')
            {
                const int pieces = firstLine ? splits + 1 : 1;
                firstLine = false;
                const float x0 = px, y0 = py, x1 = e.p[0], y1 = e.p[1];
                for (int i = 1; i <= pieces; ++i)
                {
                    const float x = x0 + (x1 - x0) * (float) i / (float) pieces;
                    const float y = y0 + (y1 - y0) * (float) i / (float) pieces;
                    if (toConvert > 0)
                    {
                        out.push_back ({ 'q', { (px + x) * 0.5f, (py + y) * 0.5f, x, y } });
                        --toConvert;
                    }
                    else
                    {
                        out.push_back ({ 'l', { x, y } });
                    }
                    px = x; py = y;
                }
                continue;
            }
            out.push_back (e);
            if (e.type == 'm') { px = sx = e.p[0]; py = sy = e.p[1]; }
            else if (e.type == 'c') { px = sx; py = sy; }
            else { px = e.p[e.p.size() - 2]; py = e.p.back(); }
        }
        if (recordLength (out) == target)
        {
            s = out;
            return;
        }
    }
    throw std::logic_error ("glyph record length cannot be reached");
}

juce::Path toPath (const Shape& s, bool nonZero)
{
    juce::Path p;
    p.setUsingNonZeroWinding (nonZero);
    for (auto& e : s)
    {
        switch (e.type)
        {
            case 'm': p.startNewSubPath (e.p[0], e.p[1]); break;
            case 'l': p.lineTo (e.p[0], e.p[1]); break;
            case 'q': p.quadraticTo (e.p[0], e.p[1], e.p[2], e.p[3]); break;
            case 'b': p.cubicTo (e.p[0], e.p[1], e.p[2], e.p[3], e.p[4], e.p[5]); break;
            case 'c': p.closeSubPath(); break;
        }
    }
    return p;
}

std::vector<uint8_t> write (const juce::Path& p)
{
    juce::MemoryOutputStream out;
    p.writePathToStream (out);
    auto* d = static_cast<const uint8_t*> (out.getData());
    return std::vector<uint8_t> (d, d + out.getDataSize());
}

// 147: the down-pointing arrow. Its 41-byte record holds a triangle plus two zero-area sub-paths
// (a closed point at the tip and a line from the tip to the middle of the base), which fill nothing and
// keep the bounds of the triangle.
juce::Path arrowGlyph()
{
    juce::Path p;
    p.startNewSubPath (5.0f, 6.0f);
    p.closeSubPath();
    p.lineTo (0.0f, 0.0f);
    p.lineTo (10.0f, 0.0f);
    p.closeSubPath();
    p.lineTo (5.0f, 0.0f);
    p.closeSubPath();
    return p;
}

// 148: the user icon, a head above rounded shoulders.
Shape userGlyph()
{
    Shape s;
    circle (s, 12.0f, 7.0f, 6.0f, false);
    moveTo (s, 0.0f, 26.0f);
    lineTo (s, 0.0f, 22.0f);
    quadTo (s, 0.0f, 15.0f, 7.0f, 15.0f);
    lineTo (s, 17.0f, 15.0f);
    quadTo (s, 24.0f, 15.0f, 24.0f, 22.0f);
    lineTo (s, 24.0f, 26.0f);
    close (s);
    return s;
}

// 149: the settings gear, ten rounded teeth around a hole.
Shape gearGlyph()
{
    Shape s;
    const int teeth = 10;
    const float cx = 16.0f, cy = 16.0f, rOuter = 16.0f, rRoot = 12.5f;
    auto pt = [&] (float r, float a) { return std::pair<float, float> { cx + r * std::sin (a), cy - r * std::cos (a) }; };
    const float step = juce::MathConstants<float>::twoPi / teeth;
    for (int t = 0; t < teeth; ++t)
    {
        const float a0 = t * step - step * 0.22f, a1 = t * step + step * 0.22f;
        const float b0 = t * step + step * 0.30f, b1 = (t + 1) * step - step * 0.30f;
        auto p0 = pt (rRoot, a0 - step * 0.08f);
        auto p1 = pt (rOuter, a0);
        auto tip = pt (rOuter * 1.02f, t * step);
        auto p2 = pt (rOuter, a1);
        auto p3 = pt (rRoot, b0 - step * 0.0f);
        auto root = pt (rRoot * 0.98f, (b0 + b1) * 0.5f);
        auto p4 = pt (rRoot, b1);
        if (t == 0) moveTo (s, p0.first, p0.second);
        lineTo (s, p1.first, p1.second);
        quadTo (s, tip.first, tip.second, p2.first, p2.second);
        lineTo (s, p3.first, p3.second);
        quadTo (s, root.first, root.second, p4.first, p4.second);
    }
    close (s);
    circle (s, cx, cy, 5.5f, true);
    return s;
}

// 150: the link glyph, two interlocked rounded rings at 45 degrees (drawn upright, then turned).
Shape linkGlyph()
{
    Shape s;
    roundedRect (s, 0.0f, 6.0f, 14.0f, 9.0f, 4.5f, false);
    capsuleHole (s, 2.5f, 8.5f, 9.0f, 4.0f);
    roundedRect (s, 8.0f, 6.0f, 14.0f, 9.0f, 4.5f, false);
    capsuleHole (s, 10.5f, 8.5f, 9.0f, 4.0f);
    return s;
}
} // namespace

std::vector<uint8_t> makeGlyph (int id)
{
    const auto& spec = tavrel::assets::images[(size_t) tavrel::assets::imageSlotOf (id)];
    juce::Path path;
    if (id == 147)
    {
        path = arrowGlyph();
    }
    else
    {
        Shape s = id == 148 ? userGlyph() : id == 149 ? gearGlyph() : linkGlyph();
        padTo (s, (size_t) spec.glyphBytes);
        path = toPath (s, true);
        if (id == 150)
            path.applyTransform (juce::AffineTransform::rotation (-juce::MathConstants<float>::pi / 4.0f, 11.0f, 10.5f));
    }

    auto bytes = write (path);
    if ((int) bytes.size() != spec.glyphBytes)
        throw std::logic_error ("glyph " + std::to_string (id) + " has " + std::to_string (bytes.size()) + " bytes");
    return bytes;
}
} // namespace assetgen
