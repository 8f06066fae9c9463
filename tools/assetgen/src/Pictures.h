// The editor's pictures and glyphs: drawn with the framework's Graphics and stored as PNG files, and
// glyphs stored in the framework's binary path format.
#pragma once

#include <cstdint>
#include <vector>

namespace assetgen
{
// PNG file of an image id, at the size and colour type that the catalogue fixes for it.
std::vector<uint8_t> makePicture (int id);

// Path record of a glyph id, of the exact length that the catalogue fixes for it.
std::vector<uint8_t> makeGlyph (int id);
} // namespace assetgen
