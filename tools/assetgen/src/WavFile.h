// RIFF/WAVE images with 32-bit IEEE-float samples, in the two header forms the library serves.
#pragma once

#include <cstdint>
#include <vector>

namespace assetgen
{
enum class WavHeader
{
    ieeeFloat,  // format tag 3, 16-byte "fmt " chunk
    extensible, // WAVE_FORMAT_EXTENSIBLE, 40-byte "fmt " chunk, IEEE-float sub-format
};

// channels: one vector per channel, all of the same length.
std::vector<uint8_t> makeWavFile (const std::vector<std::vector<float>>& channels, int sampleRate, WavHeader header);
} // namespace assetgen
