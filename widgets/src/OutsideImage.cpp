#include "tavrel/widgets/OutsideImage.h"

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include <jpeglib.h>
#include <png.h>

// Both libraries report a fatal error through a callback that must not return: it leaves by longjmp to
// the setjmp of the function that called into the library. A longjmp skips destructors, so each
// function that calls setjmp holds only plain values and pointers to state owned by its caller, and
// changes none of its own locals after the setjmp that it reads after a jump.

namespace tavrel::widgets
{
namespace
{
// Bounds on what a damaged or hostile file can make a library allocate or do.
constexpr png_alloc_size_t maxPngChunkBytes = 8 * 1024 * 1024;
constexpr int maxJpegScans = 100; // a progressive JPEG needs about ten; thousands of tiny scans take minutes

bool sideInRange (std::uint32_t side) noexcept
{
    return side > 0 && side <= (std::uint32_t) maxOutsideImageSide;
}

/** The pixel rows of the image being filled: B, G, R, A bytes per pixel, as juce::PixelARGB lies in
    memory on this platform. */
struct Rows
{
    std::uint8_t* first = nullptr;
    int lineStride = 0;

    std::uint8_t* line (int y) const noexcept { return first + (std::ptrdiff_t) y * lineStride; }
};

void premultiply (const Rows& rows, int width, int height)
{
    for (int y = 0; y < height; ++y)
    {
        auto* p = reinterpret_cast<juce::PixelARGB*> (rows.line (y));
        for (int x = 0; x < width; ++x)
            p[x].premultiply();
    }
}

//==============================================================================
struct PngSource
{
    const std::uint8_t* data;
    size_t size;
    size_t position;
};

extern "C" void readPngBytes (png_structp png, png_bytep out, size_t count)
{
    auto* source = static_cast<PngSource*> (png_get_io_ptr (png));
    if (count > source->size - source->position)
        png_error (png, "cut short");
    std::memcpy (out, source->data + source->position, count);
    source->position += count;
}

extern "C" void failPng (png_structp png, png_const_charp)
{
    png_longjmp (png, 1);
}

extern "C" void ignorePngWarning (png_structp, png_const_charp) {}

std::uint32_t bigEndian32 (const std::uint8_t* p) noexcept
{
    return (std::uint32_t) p[0] << 24 | (std::uint32_t) p[1] << 16 | (std::uint32_t) p[2] << 8 | (std::uint32_t) p[3];
}

/** Walks the chunk list up to IEND: true when every chunk, with its type and checksum, lies inside the
    bytes and none but IDAT declares more than the chunk cap. libpng allocates and clears the buffer of a
    text or suggested-palette chunk at the length the chunk declares, whatever the chunk cap says, before
    it reads the data: a picture of a few bytes could cost a gigabyte and seconds. IDAT is read through a
    small window, so the bytes alone bound it. */
bool pngChunksWithinBounds (const std::uint8_t* data, size_t size) noexcept
{
    constexpr size_t signatureBytes = 8, headerBytes = 8, checksumBytes = 4;
    for (size_t position = signatureBytes;;)
    {
        if (size - position < headerBytes + checksumBytes)
            return false;
        const auto length = bigEndian32 (data + position);
        const auto* type = data + position + 4;
        if (length > size - position - headerBytes - checksumBytes)
            return false;
        if (length > maxPngChunkBytes && std::memcmp (type, "IDAT", 4) != 0)
            return false;
        if (std::memcmp (type, "IEND", 4) == 0)
            return true; // libpng reads nothing after it
        position += headerBytes + length + checksumBytes;
    }
}

/** Reads the header and sets the transforms to 8-bit B, G, R, A; false on any error. */
bool readPngHeader (png_structp png, png_infop info, std::uint32_t* width, std::uint32_t* height)
{
    if (setjmp (png_jmpbuf (png)))
        return false;

    png_read_info (png, info);
    png_uint_32 w = 0, h = 0;
    int bitDepth = 0, colourType = 0;
    png_get_IHDR (png, info, &w, &h, &bitDepth, &colourType, nullptr, nullptr, nullptr);
    if (! sideInRange (w) || ! sideInRange (h))
        return false;

    png_set_expand (png);
    png_set_strip_16 (png);
    png_set_gray_to_rgb (png);
    png_set_bgr (png);
    if ((colourType & PNG_COLOR_MASK_ALPHA) == 0 && png_get_valid (png, info, PNG_INFO_tRNS) == 0)
        png_set_filler (png, 0xff, PNG_FILLER_AFTER);
    png_set_interlace_handling (png);
    png_read_update_info (png, info);
    if (png_get_rowbytes (png, info) != (size_t) w * 4)
        return false;

    *width = w;
    *height = h;
    return true;
}

/** Reads every row (all passes of an interlaced file) and the file's end; false on any error. */
bool readPngRows (png_structp png, png_infop info, png_bytepp rowPointers)
{
    if (setjmp (png_jmpbuf (png)))
        return false;
    png_read_image (png, rowPointers);
    png_read_end (png, info); // a file cut short after its pixels counts as damaged too
    return true;
}

juce::Image decodePng (const std::uint8_t* data, size_t size)
{
    PngSource source { data, size, 0 };
    png_structp png = png_create_read_struct (PNG_LIBPNG_VER_STRING, nullptr, failPng, ignorePngWarning);
    if (png == nullptr)
        return {};
    png_infop info = png_create_info_struct (png);
    if (info == nullptr)
    {
        png_destroy_read_struct (&png, nullptr, nullptr);
        return {};
    }

    png_set_user_limits (png, (png_uint_32) maxOutsideImageSide, (png_uint_32) maxOutsideImageSide);
    png_set_chunk_malloc_max (png, maxPngChunkBytes);
    // Every ancillary chunk but tRNS (text, suggested palettes, colour profiles, Exif, times, unknown
    // chunks...) is skipped without being buffered: a QR code needs none of them. gAMA, sBIT and bKGD
    // change no pixel here, as no transform that reads them is asked for. An unknown critical chunk
    // still fails the picture.
    png_set_keep_unknown_chunks (png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    png_set_read_fn (png, &source, readPngBytes);

    juce::Image image;
    std::uint32_t width = 0, height = 0;
    bool decoded = false;
    if (readPngHeader (png, info, &width, &height))
    {
        image = juce::Image (juce::Image::ARGB, (int) width, (int) height, false, juce::SoftwareImageType());
        juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);
        std::vector<png_bytep> rowPointers (height);
        for (std::uint32_t y = 0; y < height; ++y)
            rowPointers[y] = pixels.getLinePointer ((int) y);

        decoded = readPngRows (png, info, rowPointers.data());
        if (decoded)
            premultiply ({ pixels.getLinePointer (0), pixels.lineStride }, (int) width, (int) height);
    }

    png_destroy_read_struct (&png, &info, nullptr);
    return decoded ? image : juce::Image();
}

//==============================================================================
/** The error manager with the jump target of the call under way. */
struct JpegErrors
{
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

extern "C" void failJpeg (j_common_ptr info)
{
    std::longjmp (reinterpret_cast<JpegErrors*> (info->err)->jump, 1);
}

/** A warning means corrupt data (the library would fill in grey and go on): it fails like an error.
    Trace messages (levels above 0) are ignored. */
extern "C" void onJpegMessage (j_common_ptr info, int level)
{
    if (level < 0)
        failJpeg (info);
}

extern "C" void silentJpegOutput (j_common_ptr) {}

extern "C" void limitJpegScans (j_common_ptr info)
{
    auto* decompress = reinterpret_cast<j_decompress_ptr> (info);
    if (decompress->input_scan_number > maxJpegScans)
        failJpeg (info);
}

/** Sets up the decompressor over the bytes; false when the library fails (it may when out of memory). */
bool startJpeg (jpeg_decompress_struct* info, JpegErrors* errors, const std::uint8_t* data, size_t size,
                jpeg_progress_mgr* progress)
{
    if (setjmp (errors->jump))
        return false;
    jpeg_create_decompress (info);
    info->progress = progress;
    jpeg_mem_src (info, data, (unsigned long) size);
    return true;
}

/** Reads the header and chooses B, G, R, A output; false on any error or an unsupported picture. */
bool readJpegHeader (jpeg_decompress_struct* info, JpegErrors* errors, std::uint32_t* width, std::uint32_t* height)
{
    if (setjmp (errors->jump))
        return false;

    if (jpeg_read_header (info, TRUE) != JPEG_HEADER_OK)
        return false;
    if (! sideInRange (info->image_width) || ! sideInRange (info->image_height))
        return false;
    if (info->jpeg_color_space != JCS_GRAYSCALE && info->jpeg_color_space != JCS_YCbCr
        && info->jpeg_color_space != JCS_RGB)
        return false;

    info->out_color_space = JCS_EXT_BGRA;
    jpeg_calc_output_dimensions (info);
    if (info->output_width != info->image_width || info->output_height != info->image_height
        || info->output_components != 4)
        return false;

    *width = info->image_width;
    *height = info->image_height;
    return true;
}

/** Decodes every row into the image; false on any error or warning. */
bool readJpegRows (jpeg_decompress_struct* info, JpegErrors* errors, const Rows* rows)
{
    if (setjmp (errors->jump))
        return false;

    if (! jpeg_start_decompress (info))
        return false;
    while (info->output_scanline < info->output_height)
    {
        JSAMPROW row = rows->line ((int) info->output_scanline);
        if (jpeg_read_scanlines (info, &row, 1) != 1)
            return false;
    }
    jpeg_finish_decompress (info);
    return true;
}

juce::Image decodeJpeg (const std::uint8_t* data, size_t size)
{
    // Zeroed, so that destroying a decompressor whose creation failed finds no memory manager to free.
    jpeg_decompress_struct info {};
    JpegErrors errors {};
    jpeg_progress_mgr progress {};
    info.err = jpeg_std_error (&errors.manager);
    errors.manager.error_exit = failJpeg;
    errors.manager.emit_message = onJpegMessage;
    errors.manager.output_message = silentJpegOutput;
    progress.progress_monitor = limitJpegScans;

    juce::Image image;
    std::uint32_t width = 0, height = 0;
    bool decoded = false;
    if (startJpeg (&info, &errors, data, size, &progress) && readJpegHeader (&info, &errors, &width, &height))
    {
        image = juce::Image (juce::Image::ARGB, (int) width, (int) height, false, juce::SoftwareImageType());
        juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);
        const Rows rows { pixels.getLinePointer (0), pixels.lineStride };
        decoded = readJpegRows (&info, &errors, &rows); // every pixel opaque: already premultiplied
    }

    jpeg_destroy_decompress (&info);
    return decoded ? image : juce::Image();
}
} // namespace

juce::Image decodeOutsideImage (const void* data, size_t size)
{
    if (data == nullptr || size < 8)
        return {};
    const auto* bytes = static_cast<const std::uint8_t*> (data);
    if (png_sig_cmp (bytes, 0, 8) == 0)
        return pngChunksWithinBounds (bytes, size) ? decodePng (bytes, size) : juce::Image();
    if (bytes[0] == 0xff && bytes[1] == 0xd8 && bytes[2] == 0xff)
        return decodeJpeg (bytes, size);
    return {};
}
} // namespace tavrel::widgets
