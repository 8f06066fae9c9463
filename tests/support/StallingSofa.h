// A SOFA file on which libmysofa 1.3.1's reader never finishes (it loops in its file reads): the fuzz seed
// uneven.sofa with three bytes of its HDF5 structure at 0x3610 changed. Made at test time from the seed.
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
} // namespace sofafixture
