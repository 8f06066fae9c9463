// The decoder for pictures that come from outside (fetched from an address a service reply names):
// PNG and JPEG read through their libraries' own error handling, so that no bytes can crash the host.
#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cstddef>

namespace tavrel::widgets
{
/** Neither side of a picture from outside may exceed this; it is checked before any pixel is
    allocated (a QR code has no use for more). */
inline constexpr int maxOutsideImageSide = 4096;

/** Decodes a PNG or a baseline or progressive JPEG (RGB or grayscale) into an ARGB image. Anything
    else, damaged or cut-short data, a PNG chunk that declares more than the bytes hold, a warning about
    corrupt data, or a side of 0 or above maxOutsideImageSide gives an invalid image ("no image"). The
    PNG chunks no pixel depends on (text, suggested palettes, colour profiles, Exif...) are skipped, never
    buffered. Never calls the framework's loaders, which cannot survive damaged input, and never leaves
    its own code by a C++ exception. */
juce::Image decodeOutsideImage (const void* data, size_t size);
} // namespace tavrel::widgets
