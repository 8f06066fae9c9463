// Feeds the bytes to the decoder of pictures from outside (the QR code) and reads every pixel it gives.
#include "tavrel/widgets/OutsideImage.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto image = tavrel::widgets::decodeOutsideImage (data, size);
    if (! image.isValid())
        return 0;
    if (image.getWidth() > tavrel::widgets::maxOutsideImageSide || image.getHeight() > tavrel::widgets::maxOutsideImageSide)
        std::abort();

    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);
    uint32_t sum = 0;
    for (int y = 0; y < pixels.height; ++y)
        for (int x = 0; x < pixels.width; ++x)
            sum += pixels.getPixelColour (x, y).getARGB();
    volatile uint32_t keep = sum;
    (void) keep;
    return 0;
}
