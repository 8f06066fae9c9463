// The decoder of pictures from outside: damaged, cut-short and foreign bytes give no image and never
// crash; real PNG and JPEG files of every kind a QR code may come as decode to their pixels.
#include "WindowTestSupport.h"

#include "tavrel/widgets/OutsideImage.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include <jpeglib.h>
#include <png.h>

using tavrel::widgets::decodeOutsideImage;
using windowtest::coloursNear;

namespace
{
constexpr int cell = 8;

/** A QR code's look: black and white cells of 8 pixels, the top-left one black. */
bool isBlackAt (int x, int y)
{
    return ((x / cell + y / cell) % 2) == 0;
}

juce::Image checkerboard (int width, int height)
{
    juce::Image image (juce::Image::RGB, width, height, false);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixelAt (x, y, isBlackAt (x, y) ? juce::Colours::black : juce::Colours::white);
    return image;
}

juce::MemoryBlock encode (juce::ImageFileFormat&& format, const juce::Image& image)
{
    juce::MemoryOutputStream out;
    EXPECT_TRUE (format.writeImageToStream (image, out));
    return out.getMemoryBlock();
}

juce::MemoryBlock pngOf (const juce::Image& image) { return encode (juce::PNGImageFormat(), image); }

juce::MemoryBlock jpegOf (const juce::Image& image)
{
    juce::JPEGImageFormat format;
    format.setQuality (1.0f);
    return encode (std::move (format), image);
}

extern "C" void appendPngBytes (png_structp png, png_bytep data, size_t size)
{
    static_cast<juce::MemoryOutputStream*> (png_get_io_ptr (png))->write (data, size);
}

extern "C" void flushPng (png_structp) {}

/** A 1-bit palette PNG, interlaced, with black and white entries: the smallest form a QR code takes. */
juce::MemoryBlock interlacedPalettePng (int width, int height)
{
    juce::MemoryOutputStream out;
    png_structp png = png_create_write_struct (PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct (png);
    png_set_write_fn (png, &out, appendPngBytes, flushPng);
    png_set_IHDR (png, info, (png_uint_32) width, (png_uint_32) height, 1, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_ADAM7,
                  PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_color palette[2] { { 0, 0, 0 }, { 255, 255, 255 } };
    png_set_PLTE (png, info, palette, 2);
    png_write_info (png, info);
    png_set_packing (png);

    std::vector<png_byte> pixels ((size_t) (width * height));
    std::vector<png_bytep> rows ((size_t) height);
    for (int y = 0; y < height; ++y)
    {
        rows[(size_t) y] = pixels.data() + (size_t) (y * width);
        for (int x = 0; x < width; ++x)
            rows[(size_t) y][x] = isBlackAt (x, y) ? 0 : 1;
    }
    png_write_image (png, rows.data());
    png_write_end (png, info);
    png_destroy_write_struct (&png, &info);
    return out.getMemoryBlock();
}

/** An RGB PNG of the pattern that carries the ancillary chunks pictures from servers and phones come with:
    text of all three kinds, a suggested palette, colour space and resolution before the pixels, text and
    a time after them. */
juce::MemoryBlock pngWithAncillaryChunks (int width, int height)
{
    juce::MemoryOutputStream out;
    png_structp png = png_create_write_struct (PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct (png);
    png_set_write_fn (png, &out, appendPngBytes, flushPng);
    png_set_IHDR (png, info, (png_uint_32) width, (png_uint_32) height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                  PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_sRGB_gAMA_and_cHRM (png, info, PNG_sRGB_INTENT_PERCEPTUAL);
    png_set_pHYs (png, info, 2835, 2835, PNG_RESOLUTION_METER);
    char key[] = "Comment", plain[] = "made by a QR code service", longer[] = "scan me with your phone, again and again";
    png_text before[3] {};
    const int compressions[] { PNG_TEXT_COMPRESSION_NONE, PNG_TEXT_COMPRESSION_zTXt, PNG_ITXT_COMPRESSION_NONE };
    for (int i = 0; i < 3; ++i)
    {
        before[i].compression = compressions[i];
        before[i].key = key;
        before[i].text = i == 0 ? plain : longer;
    }
    png_set_text (png, info, before, 3);
    png_sPLT_entry entries[2] { { 0, 0, 0, 255, 1 }, { 255, 255, 255, 255, 1 } };
    char paletteName[] = "black and white";
    png_sPLT_t suggested { paletteName, 8, entries, 2 };
    png_set_sPLT (png, info, &suggested, 1);
    png_write_info (png, info);

    std::vector<png_byte> pixels ((size_t) (width * height * 3));
    std::vector<png_bytep> rows ((size_t) height);
    for (int y = 0; y < height; ++y)
    {
        rows[(size_t) y] = pixels.data() + (size_t) (y * width * 3);
        for (int x = 0; x < width * 3; ++x)
            rows[(size_t) y][x] = isBlackAt (x / 3, y) ? 0 : 255;
    }
    png_write_image (png, rows.data());

    png_infop end = png_create_info_struct (png);
    png_text after {};
    after.compression = PNG_TEXT_COMPRESSION_NONE;
    after.key = key;
    after.text = plain;
    png_set_text (png, end, &after, 1);
    png_time time { 2026, 12, 17, 10, 0, 0 };
    png_set_tIME (png, end, &time);
    png_write_end (png, end);
    png_destroy_info_struct (png, &end);
    png_destroy_write_struct (&png, &info);
    return out.getMemoryBlock();
}

/** A grayscale progressive JPEG of the pattern, written with libjpeg. */
juce::MemoryBlock progressiveGrayJpeg (int width, int height)
{
    jpeg_compress_struct info;
    jpeg_error_mgr errors;
    info.err = jpeg_std_error (&errors);
    jpeg_create_compress (&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest (&info, &buffer, &size);
    info.image_width = (JDIMENSION) width;
    info.image_height = (JDIMENSION) height;
    info.input_components = 1;
    info.in_color_space = JCS_GRAYSCALE;
    jpeg_set_defaults (&info);
    jpeg_set_quality (&info, 100, TRUE);
    jpeg_simple_progression (&info);
    jpeg_start_compress (&info, TRUE);
    std::vector<JSAMPLE> row ((size_t) width);
    while (info.next_scanline < info.image_height)
    {
        for (int x = 0; x < width; ++x)
            row[(size_t) x] = isBlackAt (x, (int) info.next_scanline) ? 0 : 255;
        JSAMPROW rows[] { row.data() };
        jpeg_write_scanlines (&info, rows, 1);
    }
    jpeg_finish_compress (&info);
    jpeg_destroy_compress (&info);
    juce::MemoryBlock bytes (buffer, size);
    std::free (buffer);
    return bytes;
}

juce::MemoryBlock fromHex (const char* hex)
{
    juce::MemoryBlock bytes;
    bytes.loadFromHexString (hex);
    return bytes;
}

/** Where a chunk's or a segment's marker starts; fails the test when it is not there. */
size_t find (const juce::MemoryBlock& bytes, std::initializer_list<unsigned char> marker)
{
    const std::vector<unsigned char> wanted (marker);
    const auto* begin = static_cast<const unsigned char*> (bytes.getData());
    const auto* found = std::search (begin, begin + bytes.getSize(), wanted.begin(), wanted.end());
    EXPECT_NE (found, begin + bytes.getSize());
    return (size_t) (found - begin);
}

/** The bytes up to the middle of what follows start. */
juce::MemoryBlock cutShortAfter (const juce::MemoryBlock& bytes, size_t start)
{
    return juce::MemoryBlock (bytes.getData(), start + (bytes.getSize() - start) / 2);
}

juce::MemoryBlock withoutLast (const juce::MemoryBlock& bytes, size_t count)
{
    return juce::MemoryBlock (bytes.getData(), bytes.getSize() - count);
}

juce::MemoryBlock withInserted (const juce::MemoryBlock& bytes, size_t offset, const juce::MemoryBlock& inserted)
{
    juce::MemoryBlock result (bytes);
    result.insert (inserted.getData(), inserted.getSize(), offset);
    return result;
}

/** Lowers the process's peak resident memory to what it holds now; false when the system cannot. */
bool resetPeakMemory()
{
    std::ofstream clear ("/proc/self/clear_refs");
    clear << "5";
    clear.close();
    return ! clear.fail();
}

/** A "<name>: <n> kB" line of the process's status, in bytes; -1 when there is none. */
long long statusBytes (const std::string& name)
{
    std::ifstream status ("/proc/self/status");
    for (std::string line; std::getline (status, line);)
        if (line.rfind (name + ":", 0) == 0)
            return std::stoll (line.substr (name.size() + 1)) * 1024;
    return -1;
}

juce::MemoryBlock withBitFlipped (juce::MemoryBlock bytes, size_t offset, int bit)
{
    bytes[offset] = (char) (bytes[offset] ^ (1 << bit));
    return bytes;
}
} // namespace

TEST (OutsideImage, DamagedCutShortAndForeignBytesGiveNoImage)
{
    const auto png = pngOf (checkerboard (64, 64));
    const auto jpeg = jpegOf (checkerboard (64, 64));
    // In the PNG a flipped bit inside the pixel data breaks that chunk's checksum; a JPEG has no checksum,
    // so its bit is flipped in the frame header: the component count 3 becomes 7, which the segment's
    // length cannot hold.
    const auto idat = find (png, { 'I', 'D', 'A', 'T' });
    const auto frameHeader = find (jpeg, { 0xff, 0xc0 });
    const auto scan = find (jpeg, { 0xff, 0xda });

    struct Case
    {
        const char* name;
        juce::MemoryBlock bytes;
    };
    const Case cases[] {
        // Inputs that crash or upset the framework's own loaders.
        { "a PNG that ends in its signature", fromHex ("89504e470f") },
        { "a JPEG that runs past its data in the framework's loader", fromHex ("ffd8ffffffffff04ffdadadadadadaff04dadadadadaff04") },
        { "a JPEG that divides by zero in the framework's loader", fromHex ("ffd8ffe00003ffed030b030303ffc20011050b0301ed030b") },
        { "a GIF", fromHex ("4749463839610200020080000000000000ffffff21f90401000000002c00000000020002000002028451003b") },
        // Real files, damaged.
        { "a PNG cut short in its pixel data", cutShortAfter (png, idat) },
        { "a PNG without its end chunk", withoutLast (png, 12) },
        { "a PNG with a bit flipped in its pixel data", withBitFlipped (png, idat + 20, 3) },
        { "a JPEG cut short in its header", cutShortAfter (jpeg, 0) },
        { "a JPEG cut short in its pixel data", cutShortAfter (jpeg, scan) },
        { "a JPEG with a bit flipped in its frame header", withBitFlipped (jpeg, frameHeader + 9, 2) },
        // Whole files that are still no QR code this system shows.
        { "a PNG wider than the bound", pngOf (checkerboard (tavrel::widgets::maxOutsideImageSide + 1, 1)) },
        { "a JPEG taller than the bound", jpegOf (checkerboard (8, tavrel::widgets::maxOutsideImageSide + 8)) },
        { "nothing", {} },
        { "text", juce::MemoryBlock ("<html>not found</html>", 22) },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_FALSE (decodeOutsideImage (c.bytes.getData(), c.bytes.getSize()).isValid());
    }
    EXPECT_TRUE (decodeOutsideImage (png.getData(), png.getSize()).isValid()) << "the files before the damage";
    EXPECT_TRUE (decodeOutsideImage (jpeg.getData(), jpeg.getSize()).isValid());
}

TEST (OutsideImage, AChunkThatDeclaresMoreThanThePictureHoldsGivesNoImageAndAllocatesNothingForIt)
{
    // A 1 x 1 header, then the length and type of a text chunk that declares 0x50000000 bytes and holds
    // none. libpng allocates and clears a text chunk's buffer at its declared size before it reads it.
    const auto afterHeader = fromHex ("89504e470d0a1a0a0000000d4948445200000001000000010802000000907753de5000000074455874");
    ASSERT_EQ (afterHeader.getSize(), 41u);
    const juce::MemoryBlock declaration (static_cast<const char*> (afterHeader.getData()) + 33, 8);
    // The same declaration between the pixels and the end chunk of a valid picture.
    const auto png = pngOf (checkerboard (16, 16));
    const auto endType = find (png, { 'I', 'E', 'N', 'D' });
    const auto afterPixels = withInserted (png, endType - 4, declaration);

    struct Placement
    {
        const char* name;
        const juce::MemoryBlock& bytes;
        size_t typeOffset;
    };
    const Placement placements[] { { "after the header", afterHeader, 37 },
                                   { "after the pixels", afterPixels, endType } };
    // The chunks whose buffers libpng sizes by the declared length, and one it does not know.
    const char* types[] { "tEXt", "zTXt", "iTXt", "sPLT", "iCCP", "eXIf", "prVt" };

    // Resident memory, counted in pages and moved a little by other threads: the bound is far below what
    // the chunk declares (1280 MB) rather than at the picture's own few bytes.
    constexpr long long bound = 16 * 1024 * 1024;
    for (const auto& placement : placements)
    {
        for (const auto* type : types)
        {
            SCOPED_TRACE (std::string (type) + " " + placement.name);
            auto bytes = placement.bytes;
            std::memcpy (static_cast<char*> (bytes.getData()) + placement.typeOffset, type, 4);

            ASSERT_TRUE (resetPeakMemory()) << "the peak resident memory cannot be reset here";
            const auto before = statusBytes ("VmRSS");
            EXPECT_FALSE (decodeOutsideImage (bytes.getData(), bytes.getSize()).isValid());
            const auto peak = statusBytes ("VmHWM");
            ASSERT_GT (before, 0);
            EXPECT_LT (peak - before, bound) << "peak resident memory grew by " << (peak - before) / 1024 << " kB";
        }
    }
    EXPECT_TRUE (decodeOutsideImage (png.getData(), png.getSize()).isValid()) << "the picture without the declaration";
}

TEST (OutsideImage, QrCodesInEveryFormTheyComeAsDecodeToTheirPixels)
{
    const int side = 8 * cell;
    struct Case
    {
        const char* name;
        juce::MemoryBlock bytes;
        int width, height;
        int tolerance; // JPEG is lossy
    };
    const Case cases[] {
        { "an RGB PNG", pngOf (checkerboard (side, side)), side, side, 0 },
        { "an interlaced 1-bit palette PNG", interlacedPalettePng (side, side + 8), side, side + 8, 0 },
        { "a baseline colour JPEG", jpegOf (checkerboard (side, side)), side, side, 24 },
        { "a progressive grayscale JPEG", progressiveGrayJpeg (side + 8, side), side + 8, side, 24 },
        { "a PNG with text, palette, colour and time chunks around its pixels", pngWithAncillaryChunks (side, side),
          side, side, 0 },
        { "a PNG as wide as the bound", pngOf (checkerboard (tavrel::widgets::maxOutsideImageSide, 8)),
          tavrel::widgets::maxOutsideImageSide, 8, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto image = decodeOutsideImage (c.bytes.getData(), c.bytes.getSize());
        ASSERT_TRUE (image.isValid());
        EXPECT_EQ (image.getWidth(), c.width);
        EXPECT_EQ (image.getHeight(), c.height);
        // The middle of every cell (its edges ring in a JPEG).
        for (int y = cell / 2; y < c.height; y += cell)
            for (int x = cell / 2; x < c.width; x += cell)
                ASSERT_TRUE (coloursNear (image.getPixelAt (x, y), isBlackAt (x, y) ? juce::Colours::black : juce::Colours::white,
                                          c.tolerance))
                    << "cell at " << x << ", " << y;
    }
}

TEST (OutsideImage, TranslucentPixelsKeepTheirColourAndAlpha)
{
    juce::Image image (juce::Image::ARGB, 16, 16, true);
    const juce::Colour colours[] { juce::Colour (0x80ff4000), juce::Colour (0x00000000), juce::Colour (0xff2080c0) };
    for (int x = 0; x < 16; ++x)
        for (int y = 0; y < 16; ++y)
            image.setPixelAt (x, y, colours[(x + y) % 3]);
    const auto png = pngOf (image);

    const auto decoded = decodeOutsideImage (png.getData(), png.getSize());
    ASSERT_TRUE (decoded.isValid());
    for (int x = 0; x < 16; ++x)
        for (int y = 0; y < 16; ++y)
            ASSERT_TRUE (coloursNear (decoded.getPixelAt (x, y), image.getPixelAt (x, y), 2)) << x << ", " << y;
}
