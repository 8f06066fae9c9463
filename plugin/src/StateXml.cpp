/*
 * Checks and reads saved plug-in state. A binary blob is unwrapped to its text, which must be
 * valid UTF-8 and pass a strict scan before JUCE's parser sees it. The scan is recursive descent:
 * each rule advances one shared cursor and returns false on the first mismatch, which ends the
 * whole scan without backtracking. It builds no tree, so the text is walked a second time to make
 * the elements. Numbers held as text are read separately, independent of the locale.
 */
#include "tavrel/plugin/StateXml.h"

#include <cmath>
#include <cstring>
#include <locale>
#include <sstream>

namespace tavrel::state
{
namespace
{
// The framework's binary form of an XML state: "VC2!" as a little-endian number, then the text length.
constexpr juce::uint32 xmlMagic = 0x21324356;

/** A cursor over the text that every rule below advances; never reads past the end. */
class XmlScanner
{
public:
    // The text is borrowed and needs no terminating NUL, but it must outlive the scanner.
    XmlScanner (const char* text, size_t length) : p (text), end (text + length) {}

    // Accepts an optional declaration, exactly one root element, and only white space or comments
    // around it. A DOCTYPE or processing instruction fails, because element() needs a name right
    // after '<'.
    bool document (int maxDepth)
    {
        if (startsWith ("<?xml"))
        {
            if (! skipPast ("?>"))
                return false;
        }
        if (! miscellany())
            return false;
        if (! element (maxDepth))
            return false;
        // Without the end check, a second root or stray text after the first root would pass.
        return miscellany() && p == end;
    }

private:
    bool atEnd() const { return p >= end; }
    bool startsWith (const char* s) const
    {
        const size_t n = std::strlen (s);
        // The length is compared first so that memcmp stays inside the text; the cast relies on p
        // never passing end.
        return (size_t) (end - p) >= n && std::memcmp (p, s, n) == 0;
    }
    bool skipPast (const char* s)
    {
        const size_t n = std::strlen (s);
        for (; (size_t) (end - p) >= n; ++p)
            if (std::memcmp (p, s, n) == 0)
            {
                p += n;
                return true;
            }
        return false;
    }
    static bool isSpace (char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
    void skipSpace()
    {
        while (! atEnd() && isSpace (*p))
            ++p;
    }

    // White space and comments between the markup.
    bool miscellany()
    {
        for (;;)
        {
            skipSpace();
            if (! startsWith ("<!--"))
                return true;
            // Stepping over the whole opener keeps its dashes from counting towards the closing
            // mark, so "<!-->" is still an open comment.
            p += 4;
            if (! skipPast ("-->"))
                return false;
        }
    }

    // Names: ASCII letters, digits and ._-: (not first for digits, '.' and '-'), and any multi-byte
    // character (the text is valid UTF-8 already).
    bool name()
    {
        const auto isStart = [] (unsigned char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || c >= 0x80;
        };
        const auto isPart = [&isStart] (unsigned char c) {
            return isStart (c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
        };
        if (atEnd() || ! isStart ((unsigned char) *p))
            return false;
        while (! atEnd() && isPart ((unsigned char) *p))
            ++p;
        return true;
    }

    // A reference after '&': a predefined entity or a character reference to a valid character.
    bool reference()
    {
        ++p; // '&'
        for (const char* entity : { "amp;", "lt;", "gt;", "quot;", "apos;" })
            if (startsWith (entity))
            {
                p += std::strlen (entity);
                return true;
            }
        if (! startsWith ("#"))
            return false;
        ++p;
        // Only a lower-case 'x' selects hexadecimal; in "&#X41;" the 'X' is read as a digit and
        // fails.
        const bool hex = ! atEnd() && *p == 'x';
        if (hex)
            ++p;
        long long value = 0;
        int digits = 0;
        for (; ! atEnd() && *p != ';'; ++p, ++digits)
        {
            const char c = *p;
            int d = -1;
            if (c >= '0' && c <= '9')
                d = c - '0';
            else if (hex && c >= 'a' && c <= 'f')
                d = c - 'a' + 10;
            else if (hex && c >= 'A' && c <= 'F')
                d = c - 'A' + 10;
            // Eight digits at most, leading zeros included, so value cannot overflow: "#x41;"
            // gives 4 * 16 + 1 = 65.
            if (d < 0 || digits >= 8)
                return false;
            value = value * (hex ? 16 : 10) + d;
        }
        if (atEnd() || digits == 0)
            return false;
        ++p; // ';'
        const bool allowedControl = value == 0x9 || value == 0xA || value == 0xD;
        // Refuses NUL, control characters other than tab, line feed and carriage return, surrogate
        // halves, and anything above the last Unicode code point.
        return (value >= 0x20 || allowedControl) && value <= 0x10FFFF && ! (value >= 0xD800 && value <= 0xDFFF);
    }

    // The value ends at the same kind of quote that opened it, so the other kind may appear
    // inside.
    bool attributeValue()
    {
        if (atEnd() || (*p != '"' && *p != '\''))
            return false;
        const char quote = *p++;
        while (! atEnd() && *p != quote)
        {
            if (*p == '<')
                return false;
            if (*p == '&')
            {
                if (! reference())
                    return false;
            }
            else
                ++p;
        }
        if (atEnd())
            return false;
        ++p;
        return true;
    }

    // Recurses once per nesting level, so depthLeft bounds the stack use: with 2, a root and its
    // children pass but a grandchild fails.
    bool element (int depthLeft)
    {
        if (depthLeft <= 0 || atEnd() || *p != '<')
            return false;
        ++p;
        const char* nameStart = p;
        if (! name())
            return false;
        const std::string tag (nameStart, p);

        for (;;)
        {
            // Noted before the space is skipped, since each attribute needs white space before it:
            // a="1"b="2" is refused, while "/>" or ">" may follow directly.
            const bool spaced = ! atEnd() && isSpace (*p);
            skipSpace();
            if (startsWith ("/>"))
            {
                p += 2;
                return true;
            }
            if (startsWith (">"))
            {
                ++p;
                break;
            }
            if (! spaced || ! name())
                return false;
            skipSpace();
            if (atEnd() || *p != '=')
                return false;
            ++p;
            skipSpace();
            if (! attributeValue())
                return false;
        }

        // Content: text, references, comments and child elements, up to the matching end tag.
        for (;;)
        {
            if (atEnd())
                return false;
            // End tags and comments must be tested before the plain '<' case, where element()
            // would reject them for lacking a name.
            if (startsWith ("</"))
            {
                p += 2;
                const char* closeStart = p;
                // Whole names are compared, so "<ab></a>" fails.
                if (! name() || std::string (closeStart, p) != tag)
                    return false;
                skipSpace();
                if (atEnd() || *p != '>')
                    return false;
                ++p;
                return true;
            }
            if (startsWith ("<!--"))
            {
                p += 4;
                if (! skipPast ("-->"))
                    return false;
            }
            else if (*p == '<')
            {
                if (! element (depthLeft - 1))
                    return false;
            }
            else if (*p == '&')
            {
                if (! reference())
                    return false;
            }
            else if (startsWith ("]]>"))
                return false;
            else
                ++p;
        }
    }

    const char* p;
    // p stays at or before end throughout; the unsigned remaining-length checks depend on it.
    const char* const end;
};
} // namespace

bool isPlainWellFormedXml (const char* text, size_t length, int maxDepth)
{
    if (text == nullptr)
        return false;
    return XmlScanner (text, length).document (maxDepth);
}

std::unique_ptr<juce::XmlElement> readStateXml (const void* data, int sizeInBytes)
{
    // Eight bytes are the header alone, so a usable blob is longer.
    if (data == nullptr || sizeInBytes <= 8)
        return nullptr;
    const auto* bytes = static_cast<const char*> (data);
    if (juce::ByteOrder::littleEndianInt (bytes) != xmlMagic)
        return nullptr;

    // The text as the framework reads it: the stated length, cut to the bytes there are, up to a NUL.
    const auto stated = (juce::int64) juce::ByteOrder::littleEndianInt (bytes + 4);
    // Taken in 64 bits, so a large stated length cannot turn negative: 108 bytes stating 500 give
    // 100.
    auto length = (size_t) juce::jmin ((juce::int64) sizeInBytes - 8, stated);
    if (stated <= 0 || length > (size_t) maxStateTextBytes)
        return nullptr;
    const char* text = bytes + 8;
    if (const void* nul = std::memchr (text, 0, length))
        length = (size_t) (static_cast<const char*> (nul) - text);

    // UTF-8 is checked first because name() accepts any byte from 0x80 up. Text cut to nothing by
    // a leading NUL fails here too, having no root element.
    if (! juce::CharPointer_UTF8::isValidString (text, (int) length) || ! isPlainWellFormedXml (text, length))
        return nullptr;
    return juce::parseXML (juce::String::fromUTF8 (text, (int) length));
}

// On failure out keeps its previous value, so a caller can preset a default.
bool parseStateNumber (const juce::String& text, double& out)
{
    const auto t = text.trim();
    if (t.isEmpty())
        return false;
    // The classic locale: a host's numeric locale must not change how a saved state reads.
    std::istringstream in (t.toStdString());
    in.imbue (std::locale::classic());
    double v = 0.0;
    in >> v;
    // Requiring the end of the stream rejects trailing characters: "1,5" stops at the comma after
    // reading 1 and fails.
    if (in.fail() || ! in.eof() || ! std::isfinite (v))
        return false;
    out = v;
    return true;
}
} // namespace tavrel::state
