// Feeds any bytes to the client as a stored or downloaded headphone catalogue text, through the check a
// download passes and the parser.
#include "tavrel/service/HeadphoneCatalogue.h"

#include <cstddef>
#include <cstdint>
#include <limits>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size > (size_t) std::numeric_limits<int>::max())
        return 0;

    // Decoded as the client decodes catalogue bytes (UTF-8, or UTF-16 with a byte-order mark, or
    // Windows-1252 when not valid UTF-8).
    const auto text = juce::String::createStringFromData (data, (int) size);
    kestrane::isCatalogueText (text); // the check a download passes before it may replace the catalogue
    HeadphoneCatalogue catalogue;
    juce::StringArray tokens;
    kestrane::parseHeadphoneCatalogueText (text, tokens, catalogue);
    for (const auto& entry : catalogue.entries)
        kestrane::libraryFileName (entry);
    return 0;
}
