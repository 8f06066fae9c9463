// PNG bytes decoded with libpng: a reference for the images the libraries hold that does not depend on
// the framework's own decoder.
#pragma once

#include <cstddef>

namespace testsupport
{
struct PngImage
{
    bool valid = false; // the whole image decoded
    int width = 0, height = 0;
};

/** Decodes the bytes to RGBA; an invalid image for null, empty or undecodable bytes. */
PngImage decodePng (const void* data, size_t size);
} // namespace testsupport
