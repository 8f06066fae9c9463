/*
 * Builds a whole WAVE file in memory from per-channel float samples. Small helpers append
 * little-endian numbers and four-character tags to one growing byte vector, so the order of the
 * calls is the file layout. The RIFF size is left as zero at first and filled in once the samples
 * are in place.
 */
#include "WavFile.h"

#include <cstring>
#include <stdexcept>

namespace assetgen
{
namespace
{
void put32 (std::vector<uint8_t>& out, uint32_t v)
{
    // Lowest byte first on any host: 0x01020304 goes out as 04 03 02 01.
    for (int i = 0; i < 4; ++i)
        out.push_back ((uint8_t) (v >> (8 * i)));
}

void put16 (std::vector<uint8_t>& out, uint16_t v)
{
    out.push_back ((uint8_t) v);
    out.push_back ((uint8_t) (v >> 8));
}

void putTag (std::vector<uint8_t>& out, const char* tag)
{
    out.insert (out.end(), tag, tag + 4);
}
} // namespace

std::vector<uint8_t> makeWavFile (const std::vector<std::vector<float>>& channels, int sampleRate, WavHeader header)
{
    const auto numChannels = (uint32_t) channels.size();
    // At least one channel is required, as the first sets the frame count that the others must
    // match.
    const auto frames = (uint32_t) channels.front().size();
    for (auto& c : channels)
        if (c.size() != frames)
            throw std::invalid_argument ("channels differ in length");

    const uint32_t blockAlign = numChannels * 4;
    const uint32_t dataBytes = frames * blockAlign;
    // The extensible form adds 24 bytes to the basic 16: the extension size field (2) and the 22
    // bytes it counts.
    const uint32_t fmtBytes = header == WavHeader::extensible ? 40 : 16;

    std::vector<uint8_t> out;
    out.reserve (dataBytes + 96);
    putTag (out, "RIFF");
    put32 (out, 0); // patched below
    putTag (out, "WAVE");

    putTag (out, "fmt ");
    put32 (out, fmtBytes);
    put16 (out, header == WavHeader::extensible ? 0xFFFE : 3);
    put16 (out, (uint16_t) numChannels);
    put32 (out, (uint32_t) sampleRate);
    put32 (out, (uint32_t) sampleRate * blockAlign);
    put16 (out, (uint16_t) blockAlign);
    put16 (out, 32);
    if (header == WavHeader::extensible)
    {
        put16 (out, 22);                              // extension size
        put16 (out, 32);                              // valid bits
        put32 (out, numChannels == 1 ? 1u : 3u);      // channel mask: front centre / front left + right
        // KSDATAFORMAT_SUBTYPE_IEEE_FLOAT 00000003-0000-0010-8000-00aa00389b71
        put32 (out, 3);
        // The GUID's first three fields are little-endian numbers; its last eight bytes go out as
        // written.
        put16 (out, 0);
        put16 (out, 0x10);
        const uint8_t tail[8] = { 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71 };
        out.insert (out.end(), tail, tail + 8);
    }

    putTag (out, "fact");
    put32 (out, 4);
    put32 (out, frames);

    putTag (out, "data");
    put32 (out, dataBytes);
    const size_t dataStart = out.size();
    out.resize (dataStart + dataBytes);
    auto* dest = out.data() + dataStart;
    // Samples are interleaved by frame: L0 R0 L1 R1 for stereo.
    for (uint32_t f = 0; f < frames; ++f)
        for (uint32_t c = 0; c < numChannels; ++c)
        {
            std::memcpy (dest, &channels[c][f], 4); // little-endian host
            dest += 4;
        }

    // Leaves out the RIFF tag and the size field itself: 100 stereo frames in ieeeFloat form make
    // 856 bytes, so 848 is stored.
    const auto riffSize = (uint32_t) (out.size() - 8);
    for (int i = 0; i < 4; ++i)
        out[(size_t) (4 + i)] = (uint8_t) (riffSize >> (8 * i));
    return out;
}
} // namespace assetgen
