/*
 * Reads the chunk structure of a WAV file held in memory and writes such a file back with a bare
 * 44-byte header. checkWavHeader walks the chunks, hands the format chunk to readFormat and stops
 * at the sample data, so the WavLayout it returns holds both the format and the place of the
 * samples. makePlainWav takes that layout with the same bytes it was read from, because it copies
 * from the layout's data offset. Multi-byte numbers are put together and split byte by byte, so
 * the host's byte order does not matter.
 */
#include "tavrel/engine/WavHeader.h"

#include <cstring>

namespace
{
constexpr int formatPcm = 1;
constexpr int formatFloat = 3;
constexpr int formatExtensible = 0xFFFE;

// Around every rate a host runs at; anything outside is no response's rate and is refused before a
// resampler divides by it.
constexpr int minimumSampleRate = 8000;
constexpr int maximumSampleRate = 768000;

// The speaker positions a channel mask defines (front left to top back right); other bits name nothing.
constexpr juce::uint32 definedSpeakerBits = 0x3FFFF;

// The GUID of an extensible sub-format, after its first four bytes (the format tag).
constexpr unsigned char subFormatGuidTail[12] = { 0x00, 0x00, 0x10, 0x00, 0x80, 0x00,
                                                  0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71 };

juce::uint16 le16 (const unsigned char* p) noexcept { return (juce::uint16) (p[0] | (p[1] << 8)); }

juce::uint32 le32 (const unsigned char* p) noexcept
{
    // Each byte is widened before its shift: a top byte of 0x80 or more would not fit a signed int
    // when shifted by 24.
    return (juce::uint32) p[0] | ((juce::uint32) p[1] << 8) | ((juce::uint32) p[2] << 16) | ((juce::uint32) p[3] << 24);
}

bool isId (const unsigned char* p, const char* id) noexcept { return std::memcmp (p, id, 4) == 0; }

int countBits (juce::uint32 v) noexcept
{
    int n = 0;
    // Each round clears the lowest set bit: 0x3 becomes 0x2, then 0, which counts two.
    for (; v != 0; v &= v - 1)
        ++n;
    return n;
}

/** The "fmt " chunk's body (chunkSize bytes, all within the file) read into the layout; false when it is
    not a format this decoder takes. */
bool readFormat (const unsigned char* body, juce::uint32 chunkSize, WavLayout& layout) noexcept
{
    if (chunkSize < 16)
        return false;

    int tag = le16 (body);
    const int channels = le16 (body + 2);
    const juce::uint32 rate = le32 (body + 4);
    const int blockAlign = le16 (body + 12);
    const int bits = le16 (body + 14);

    if (tag == formatExtensible)
    {
        // cbSize, valid bits, channel mask, then the sub-format GUID.
        if (chunkSize < 40 || le16 (body + 16) < 22)
            return false;
        const int validBits = le16 (body + 18);
        const juce::uint32 mask = le32 (body + 20);
        const juce::uint32 subFormat = le32 (body + 24);
        if (validBits < 1 || validBits > bits)
            return false;
        // A zero mask assigns no speakers and passes. Otherwise it needs one bit per channel: 0x3
        // suits stereo, 0x4 does not.
        if (mask != 0 && ((mask & ~definedSpeakerBits) != 0 || countBits (mask) != channels))
            return false;
        if (std::memcmp (body + 28, subFormatGuidTail, sizeof (subFormatGuidTail)) != 0)
            return false;
        if (subFormat != formatPcm && subFormat != formatFloat)
            return false;
        // From here an extensible format goes through the same checks as a plain one.
        tag = (int) subFormat;
    }

    if (tag != formatPcm && tag != formatFloat)
        return false;
    if (channels < 1 || channels > 2)
        return false;
    if (bits != 16 && bits != 24 && bits != 32)
        return false;
    if (tag == formatFloat && bits != 32)
        return false;
    // Compared unsigned, so a rate too large for an int is refused before the cast below.
    if (rate < (juce::uint32) minimumSampleRate || rate > (juce::uint32) maximumSampleRate)
        return false;
    // Samples must be tightly packed: 24-bit stereo needs 6 bytes a frame, and 24 bits held in
    // four bytes are refused.
    if (blockAlign != channels * bits / 8)
        return false;

    // The layout is written only once every check has passed, so a refusal leaves it unchanged.
    layout.encoding = tag == formatFloat ? WavLayout::Encoding::ieeeFloat : WavLayout::Encoding::pcm;
    layout.numChannels = channels;
    layout.bitsPerSample = bits;
    layout.sampleRate = (int) rate;
    layout.blockAlign = blockAlign;
    return true;
}

void put16 (unsigned char*& p, int v) noexcept
{
    *p++ = (unsigned char) (v & 0xff);
    *p++ = (unsigned char) ((v >> 8) & 0xff);
}

void put32 (unsigned char*& p, juce::uint32 v) noexcept
{
    for (int i = 0; i < 4; ++i)
        *p++ = (unsigned char) ((v >> (8 * i)) & 0xff);
}

void putId (unsigned char*& p, const char* id) noexcept
{
    std::memcpy (p, id, 4);
    p += 4;
}
} // namespace

std::optional<WavLayout> checkWavHeader (const void* data, int size) noexcept
{
    if (data == nullptr || size < 12)
        return std::nullopt;
    const auto* bytes = static_cast<const unsigned char*> (data);
    // The RIFF size is not trusted: the chunks are walked within the given bytes alone.
    if (! isId (bytes, "RIFF") || ! isId (bytes + 8, "WAVE"))
        return std::nullopt;

    WavLayout layout;
    bool haveFormat = false;
    // 64 bits wide, so adding a chunk size near 4 GiB cannot overflow.
    juce::int64 pos = 12;
    while (pos + 8 <= size)
    {
        const auto* chunk = bytes + pos;
        const juce::uint32 chunkSize = le32 (chunk + 4);
        const juce::int64 bodyStart = pos + 8;

        if (isId (chunk, "data"))
        {
            if (! haveFormat)
                return std::nullopt;
            layout.dataOffset = (int) bodyStart;
            layout.declaredDataBytes = chunkSize;
            // A cut-off file is accepted with what is there: 1000 bytes declared but 600 present
            // gives 600.
            layout.availableDataBytes = (int) juce::jmin ((juce::int64) chunkSize, (juce::int64) size - bodyStart);
            return layout;
        }

        // Chunks start on even offsets, so a 5-byte body takes 6.
        const juce::int64 end = bodyStart + chunkSize + (chunkSize & 1);
        // This also ensures that the whole body readFormat is given lies within the buffer.
        if (end > size)
            return std::nullopt;

        if (isId (chunk, "fmt "))
        {
            if (haveFormat || ! readFormat (chunk + 8, chunkSize, layout))
                return std::nullopt;
            haveFormat = true;
        }
        pos = end;
    }
    return std::nullopt;
}

juce::MemoryBlock makePlainWav (const WavLayout& layout, const void* data, int frames)
{
    constexpr int headerSize = 44;
    // A negative count becomes 0 and one past the available frames is cut to them, which keeps the
    // copy inside the source data.
    frames = juce::jlimit (0, layout.availableFrames(), frames);
    const int dataBytes = frames * layout.blockAlign;

    juce::MemoryBlock wav ((size_t) (headerSize + dataBytes), true);
    auto* p = static_cast<unsigned char*> (wav.getData());
    putId (p, "RIFF");
    // Counts all that follows this field: 400 data bytes give 436.
    put32 (p, (juce::uint32) (headerSize - 8 + dataBytes));
    putId (p, "WAVE");
    putId (p, "fmt ");
    // The 16-byte form has no room for a channel mask or valid bits, so an extensible source loses
    // them here.
    put32 (p, 16);
    put16 (p, layout.encoding == WavLayout::Encoding::ieeeFloat ? formatFloat : formatPcm);
    put16 (p, layout.numChannels);
    put32 (p, (juce::uint32) layout.sampleRate);
    put32 (p, (juce::uint32) layout.sampleRate * (juce::uint32) layout.blockAlign);
    put16 (p, layout.blockAlign);
    put16 (p, layout.bitsPerSample);
    putId (p, "data");
    put32 (p, (juce::uint32) dataBytes);
    if (dataBytes > 0)
        std::memcpy (p, static_cast<const unsigned char*> (data) + layout.dataOffset, (size_t) dataBytes);
    return wav;
}
