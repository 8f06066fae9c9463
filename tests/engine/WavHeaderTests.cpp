// The WAV check on bytes from outside: malformed or unusual headers are refused before any decoder sees
// them, and every plain PCM or float shape still decodes to its samples.
#include "tavrel/engine/QuivaraDSP.h"
#include "tavrel/engine/WavHeader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{
using Bytes = std::vector<unsigned char>;

// Low byte first, as RIFF stores numbers: 0xFFFE becomes FE FF. Bits above the sixteenth are
// dropped.
void put16 (Bytes& b, int v)
{
    b.push_back ((unsigned char) (v & 0xff));
    b.push_back ((unsigned char) ((v >> 8) & 0xff));
}

// Low byte first as well: 48000 is 0xBB80 and becomes 80 BB 00 00.
void put32 (Bytes& b, juce::uint32 v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back ((unsigned char) ((v >> (8 * i)) & 0xff));
}

/** One chunk: its id, its body, and a size field of its own when it should lie about the body. */
struct Chunk
{
    std::string id;
    Bytes body;
    // Negative means the real body size is written; 0 or more is written as it stands. The 64-bit
    // type leaves room for every 32-bit size beside the -1.
    juce::int64 declaredSize = -1;
};

/** RIFF/WAVE bytes of the chunks, each body followed by its pad byte when its length is odd. */
Bytes wavOf (const std::vector<Chunk>& chunks, const char* riff = "RIFF")
{
    Bytes b (riff, riff + 4);
    // Holds the place of the RIFF size, which is known only once all chunks are in and is written
    // over these four bytes below.
    put32 (b, 0);
    b.insert (b.end(), { 'W', 'A', 'V', 'E' });
    for (const auto& c : chunks)
    {
        b.insert (b.end(), c.id.begin(), c.id.end());
        put32 (b, (juce::uint32) (c.declaredSize >= 0 ? c.declaredSize : (juce::int64) c.body.size()));
        b.insert (b.end(), c.body.begin(), c.body.end());
        // The pad byte follows the real body length, not the declared one, and is not counted in
        // the chunk's size field.
        if (c.body.size() % 2 != 0)
            b.push_back (0);
    }
    // The size leaves out the RIFF tag and the size field itself. A 16-byte fmt and a 32-byte data
    // chunk make 12 + 24 + 40 = 76 bytes, so 68 is written.
    const auto riffSize = (juce::uint32) (b.size() - 8);
    for (int i = 0; i < 4; ++i)
        b[(size_t) (4 + i)] = (unsigned char) (riffSize >> (8 * i));
    return b;
}

// The 16 bytes of a plain fmt chunk. Block align is taken as given and not checked against
// channels and bits, which lets a case make them disagree; the byte rate is worked out from it,
// 48000 * 4 = 192000.
Bytes fmtBody (int tag, int channels, int rate, int blockAlign, int bits)
{
    Bytes b;
    put16 (b, tag);
    put16 (b, channels);
    put32 (b, (juce::uint32) rate);
    put32 (b, (juce::uint32) (rate * blockAlign));
    put16 (b, blockAlign);
    put16 (b, bits);
    return b;
}

/** A WAVE_FORMAT_EXTENSIBLE body; subFormat 1 is PCM, 3 float. */
Bytes extensibleBody (int channels, int rate, int bits, int validBits, juce::uint32 mask, juce::uint32 subFormat)
{
    // Block align is derived here, 2 channels of 24 bits giving 6, so extensible cases differ only
    // in the fields passed in.
    auto b = fmtBody (0xFFFE, channels, rate, channels * bits / 8, bits);
    // Counts the extension bytes after this field: 2 for the valid bits, 4 for the mask and 16 for
    // the sub-format. With the 16 before and these 2, the body is 40 bytes.
    put16 (b, 22);
    put16 (b, validBits);
    put32 (b, mask);
    put32 (b, subFormat);
    b.insert (b.end(), { 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71 });
    return b;
}

const Chunk fact { "fact", { 4, 0, 0, 0 } };

// Sample values every depth holds exactly: frame f of channel c.
constexpr int testFrames = 4;
// Channel 0 runs 0.125, 0.25, 0.375, 0.5 and the others are its negative. No value is zero, so
// silence or padding cannot be taken for a sample.
double sampleValue (int channel, int frame) { return (channel == 0 ? 1.0 : -1.0) * (frame + 1) / 8.0; }

/** The data chunk of the test samples at the given depth. */
Chunk dataOf (int channels, int bits, bool isFloat, int frames = testFrames)
{
    // Samples are interleaved: all channels of frame 0, then of frame 1.
    Chunk c { "data", {} };
    for (int f = 0; f < frames; ++f)
        for (int ch = 0; ch < channels; ++ch)
        {
            const double v = sampleValue (ch, f);
            if (isFloat)
            {
                const float x = (float) v;
                juce::uint32 raw;
                // The float's bits are copied unchanged into an integer so that put32 sets the
                // byte order, whatever the host's own.
                std::memcpy (&raw, &x, 4);
                put32 (c.body, raw);
            }
            else
            {
                // Full scale is 2^(bits - 1): at 16 bits 0.125 becomes 4096, bytes 00 10, and
                // -0.125 becomes 00 F0. The shift is done in 64 bits because 1 << 31 does not fit
                // an int at 32 bits.
                const auto x = (juce::int64) (v * (double) (1LL << (bits - 1)));
                for (int i = 0; i < bits / 8; ++i)
                    c.body.push_back ((unsigned char) ((x >> (8 * i)) & 0xff));
            }
        }
    return c;
}

// Works on its own copy and leaves size fields already in the bytes alone, so a cut file still
// declares its full length. Cutting a fmt body before wavOf is different: the chunk then declares
// the shorter size.
Bytes cut (Bytes b, size_t size)
{
    b.resize (size);
    return b;
}
} // namespace

TEST (WavHeader, AcceptedShapesDecodeToTheirSamples)
{
    struct Case
    {
        const char* name;
        Bytes wav;
        // Whole frames present in the bytes, not the number the data chunk declares; only the cut
        // case makes the two differ.
        int channels, rate, frames;
    };
    // Kept apart because it is used whole and cut. Frames are 8 bytes, so losing 12 of the 32 data
    // bytes leaves 20: two whole frames and half of the third, which must not be decoded.
    const auto smallFloat = wavOf ({ { "fmt ", fmtBody (3, 2, 48000, 8, 32) }, dataOf (2, 32, true) });
    const Case cases[] = {
        { "16-bit PCM mono", wavOf ({ { "fmt ", fmtBody (1, 1, 48000, 2, 16) }, dataOf (1, 16, false) }), 1, 48000, 4 },
        { "24-bit PCM stereo", wavOf ({ { "fmt ", fmtBody (1, 2, 44100, 6, 24) }, dataOf (2, 24, false) }), 2, 44100, 4 },
        { "32-bit PCM stereo", wavOf ({ { "fmt ", fmtBody (1, 2, 96000, 8, 32) }, dataOf (2, 32, false) }), 2, 96000, 4 },
        { "float mono with a fact chunk",
          wavOf ({ { "fmt ", fmtBody (3, 1, 192000, 4, 32) }, fact, dataOf (1, 32, true) }), 1, 192000, 4 },
        { "float stereo", smallFloat, 2, 48000, 4 },
        { "extensible 24-bit PCM stereo",
          wavOf ({ { "fmt ", extensibleBody (2, 88200, 24, 24, 3, 1) }, dataOf (2, 24, false) }), 2, 88200, 4 },
        { "extensible float mono, 24 valid bits",
          wavOf ({ { "fmt ", extensibleBody (1, 48000, 32, 24, 4, 3) }, fact, dataOf (1, 32, true) }), 1, 48000, 4 },
        { "extensible float stereo without a channel mask",
          wavOf ({ { "fmt ", extensibleBody (2, 176400, 32, 32, 0, 3) }, dataOf (2, 32, true) }), 2, 176400, 4 },
        { "an odd-sized extra chunk and its pad byte",
          wavOf ({ { "fmt ", fmtBody (1, 2, 48000, 4, 16) }, { "abcd", { 1, 2, 3 } }, dataOf (2, 16, false) }), 2, 48000, 4 },
        { "metadata chunks within the bytes",
          wavOf ({ { "JUNK", Bytes (28, 0) }, { "fmt ", fmtBody (3, 2, 48000, 8, 32) },
                   { "LIST", { 'I', 'N', 'F', 'O', 'I', 'N', 'A', 'M', 2, 0, 0, 0, 'x', 0 } },
                   { "smpl", Bytes (60, 0xff) }, dataOf (2, 32, true) }), 2, 48000, 4 },
        { "a chunk after the data claiming 2 GB",
          wavOf ({ { "fmt ", fmtBody (3, 2, 48000, 8, 32) }, dataOf (2, 32, true), { "smpl", {}, 0x7ffffff0 } }),
          2, 48000, 4 },
        { "data cut inside the third frame", cut (smallFloat, smallFloat.size() - 12), 2, 48000, 2 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const int size = (int) c.wav.size();
        const auto layout = checkWavHeader (c.wav.data(), size);
        // Must stop the test on failure, since the layout is dereferenced next.
        ASSERT_TRUE (layout.has_value());
        EXPECT_EQ (layout->numChannels, c.channels);
        EXPECT_EQ (layout->sampleRate, c.rate);
        EXPECT_EQ (layout->availableFrames(), c.frames);

        // Two frames more than the longest case holds, so the zero fill after the data is checked
        // as well.
        const int length = testFrames + 2;
        const auto decoded = QuivaraDSPBase::readWavAsset (c.wav.data(), size, length, true);
        ASSERT_EQ (decoded.getNumChannels(), 2);
        ASSERT_EQ (decoded.getNumSamples(), length);
        for (int ch = 0; ch < 2; ++ch)
            for (int f = 0; f < length; ++f)
            {
                // Stereo is asked for throughout, so for a mono file both decoded channels must
                // equal channel 0; past the file's frames silence is due.
                const double expected = f < c.frames ? sampleValue (juce::jmin (ch, c.channels - 1), f) : 0.0;
                // Neighbouring frames differ by 0.125 and opposite channels by at least 0.25, so a
                // shift or swap is far outside the tolerance.
                EXPECT_NEAR (decoded.getSample (ch, f), expected, 1.0e-6) << "channel " << ch << " frame " << f;
            }
    }
}

TEST (WavHeader, MalformedOrUnsupportedShapesAreRefusedAndDecodeToSilence)
{
    // Most cases below are built from this valid pair with one thing altered.
    const auto pcmFmt = Chunk { "fmt ", fmtBody (1, 2, 48000, 4, 16) };
    const auto pcmData = dataOf (2, 16, false);
    const auto good = wavOf ({ pcmFmt, pcmData });

    // An odd chunk written without its pad byte: the next chunk header starts one byte early.
    auto unpadded = wavOf ({ pcmFmt, { "abcd", { 1, 2, 3 } }, pcmData });
    // The pad byte's offset: 12 for the RIFF header, 24 for the fmt chunk, 8 for the abcd header
    // and 3 for its body, so index 47.
    unpadded.erase (unpadded.begin() + 12 + 24 + 8 + 3);

    // The bit depth cases keep block align in step with channels and bits, 8192 / 8 = 1024 or 2 *
    // 12 / 8 = 3, so that the depth is what gets refused and not the alignment. Keep to this when
    // adding a case, or a refusal may come from another check.
    const struct
    {
        const char* name;
        Bytes wav;
    } cases[] = {
        { "a smpl chunk claiming about 2 GB", wavOf ({ pcmFmt, { "smpl", Bytes (36, 0), 0x7ffffff0 }, pcmData }) },
        { "8192 bits per sample in 49 bytes",
          cut (wavOf ({ { "fmt ", fmtBody (1, 1, 48000, 1024, 8192) }, { "data", Bytes (5, 0x7f) } }), 49) },
        { "a channel mask bit that names no speaker",
          wavOf ({ { "fmt ", extensibleBody (2, 48000, 32, 32, 0x80000003u, 3) }, dataOf (2, 32, true) }) },
        { "a channel mask of three speakers for two channels",
          wavOf ({ { "fmt ", extensibleBody (2, 48000, 32, 32, 7, 3) }, dataOf (2, 32, true) }) },
        { "a chunk reaching past the end", wavOf ({ pcmFmt, { "LIST", Bytes (8, 0), 1000 }, pcmData }) },
        { "an odd chunk without its pad byte", unpadded },
        { "no fmt chunk", wavOf ({ pcmData }) },
        { "data before fmt", wavOf ({ pcmData, pcmFmt }) },
        { "two fmt chunks", wavOf ({ pcmFmt, pcmFmt, pcmData }) },
        { "no data chunk", wavOf ({ pcmFmt, fact }) },
        { "3 channels", wavOf ({ { "fmt ", fmtBody (1, 3, 48000, 6, 16) }, dataOf (3, 16, false) }) },
        { "format 2", wavOf ({ { "fmt ", fmtBody (2, 2, 48000, 4, 16) }, pcmData }) },
        { "12 bits", wavOf ({ { "fmt ", fmtBody (1, 2, 48000, 3, 12) }, pcmData }) },
        { "8 bits", wavOf ({ { "fmt ", fmtBody (1, 2, 48000, 2, 8) }, pcmData }) },
        { "16-bit float", wavOf ({ { "fmt ", fmtBody (3, 2, 48000, 4, 16) }, pcmData }) },
        { "64-bit float", wavOf ({ { "fmt ", fmtBody (3, 1, 48000, 8, 64) }, pcmData }) },
        { "zero sample rate", wavOf ({ { "fmt ", fmtBody (1, 2, 0, 4, 16) }, pcmData }) },
        { "block align mismatch", wavOf ({ { "fmt ", fmtBody (1, 2, 48000, 3, 16) }, pcmData }) },
        { "fmt shorter than 16 bytes", wavOf ({ { "fmt ", cut (fmtBody (1, 2, 48000, 4, 16), 14) }, pcmData }) },
        { "extensible fmt shorter than 40 bytes",
          wavOf ({ { "fmt ", cut (extensibleBody (2, 48000, 32, 32, 3, 3), 36) }, dataOf (2, 32, true) }) },
        { "extensible with another sub-format",
          wavOf ({ { "fmt ", extensibleBody (2, 48000, 16, 16, 3, 2) }, pcmData }) },
        { "extensible with more valid bits than the container",
          wavOf ({ { "fmt ", extensibleBody (2, 48000, 16, 17, 3, 1) }, pcmData }) },
        { "RIFX, not RIFF", wavOf ({ pcmFmt, pcmData }, "RIFX") },
        { "truncated header", cut (good, 30) },
        { "only the RIFF header", cut (good, 12) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_FALSE (checkWavHeader (c.wav.data(), (int) c.wav.size()).has_value());
        // The decoder gets the same bytes to show that it refuses them too. Where a file carries
        // the test samples, those are non-zero, so silence means they were not decoded.
        const auto decoded = QuivaraDSPBase::readWavAsset (c.wav.data(), (int) c.wav.size(), 64, true);
        ASSERT_EQ (decoded.getNumSamples(), 64);
        EXPECT_EQ (decoded.getMagnitude (0, 64), 0.0f);
    }

    // The unchanged file passes, so each refusal above is for its one fault.
    EXPECT_TRUE (checkWavHeader (good.data(), (int) good.size()).has_value());
}
