// A SOFA file on which libmysofa 1.3.1's reader never finishes (it loops in its file reads): the fuzz seed
// uneven.sofa with three bytes of its HDF5 structure at 0x3610 changed. Made at test time from the seed;
// also padded to a large file that still loops.
#pragma once

#include <juce_core/juce_core.h>

#include <cstring>

namespace sofafixture
{
/** The stalling file's bytes, made from the seed at seedPath; empty when the seed is not the expected one. */
inline juce::MemoryBlock stallingSofa (const char* seedPath)
{
    constexpr size_t at = 0x3610;
    juce::MemoryBlock bytes;
    if (! juce::File (seedPath).loadFileAsData (bytes) || bytes.getSize() < at + 3)
        return {};
    auto* b = static_cast<char*> (bytes.getData()) + at;
    if (b[0] != 0 || b[1] != 0 || b[2] != 0)
        return {};
    std::memcpy (b, "Dat", 3);
    return bytes;
}

/** The stalling file with padding zero bytes appended and the HDF5 end-of-file address (8 bytes, least
    significant first, at 0x1c) set to the new length: a file of any size on which the reader still
    loops. Empty when the seed is not the expected one. */
inline juce::MemoryBlock paddedStallingSofa (const char* seedPath, size_t padding)
{
    constexpr size_t endOfFileAddress = 0x1c;
    auto bytes = stallingSofa (seedPath);
    if (bytes.getSize() < endOfFileAddress + 8)
        return {};
    bytes.setSize (bytes.getSize() + padding, true);
    auto length = (juce::uint64) bytes.getSize();
    auto* b = static_cast<unsigned char*> (bytes.getData()) + endOfFileAddress;
    for (int i = 0; i < 8; ++i, length >>= 8)
        b[i] = (unsigned char) (length & 0xff);
    return bytes;
}
} // namespace sofafixture
