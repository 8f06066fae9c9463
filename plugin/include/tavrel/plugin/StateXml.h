// Reading a saved state back: the host hands over bytes from any session file, so they are checked
// before the framework's XML reader sees them.
#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace tavrel::state
{
/** The largest state text read back (the processor's own state is a few kilobytes). */
inline constexpr int maxStateTextBytes = 1 << 20;

/** The deepest element nesting read back (the processor's state is two levels deep). */
inline constexpr int maxElementDepth = 16;

/** The XML of a state in the framework's binary form (a magic number, a length, the text), or null when
    the bytes are not that form, the text is not valid UTF-8, is longer than maxStateTextBytes, or is not
    a well-formed document of the plain kind the processor writes (see isPlainWellFormedXml). */
std::unique_ptr<juce::XmlElement> readStateXml (const void* data, int sizeInBytes);

/** True when the UTF-8 text is one well-formed XML element nested at most maxDepth deep, optionally after
    an XML declaration, with comments and white space around it: names, quoted attribute values without
    '<', the five predefined entities and character references to valid characters only. Document type
    declarations, CDATA sections and other processing instructions are refused: the processor never writes
    them, and refusing them keeps the framework's reader on ground it handles. */
bool isPlainWellFormedXml (const char* text, size_t length, int maxDepth = maxElementDepth);

/** A number as a saved state writes it: decimal, in the classic locale, finite. */
bool parseStateNumber (const juce::String& text, double& out);
} // namespace tavrel::state
