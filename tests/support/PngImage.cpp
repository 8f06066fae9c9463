/*
 * Decodes in libpng's two simplified-API steps, header then pixels, and keeps only the size: the
 * pixels are read just to prove that the whole image decodes.
 */
#include "PngImage.h"

#include <png.h>

#include <vector>

namespace testsupport
{
PngImage decodePng (const void* data, size_t size)
{
    if (data == nullptr || size == 0)
        return {};

    png_image image {};
    image.version = PNG_IMAGE_VERSION;
    if (! png_image_begin_read_from_memory (&image, data, size))
        return {};

    // Set before the buffer is sized, because PNG_IMAGE_SIZE takes the bytes per pixel from it:
    // four for RGBA.
    image.format = PNG_FORMAT_RGBA;
    std::vector<unsigned char> pixels (PNG_IMAGE_SIZE (image));
    if (! png_image_finish_read (&image, nullptr, pixels.data(), 0, nullptr))
    {
        png_image_free (&image);
        return {};
    }
    return { true, (int) image.width, (int) image.height };
}
} // namespace testsupport
