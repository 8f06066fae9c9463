// Feeds arbitrary bytes to the WAV asset decoder, as a library would hand them, at a few lengths and both channel uses.
#include "tavrel/engine/QuivaraDSP.h"

#include <cstddef>
#include <cstdint>
#include <limits>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size > (size_t) std::numeric_limits<int>::max())
        return 0;

    for (const int length : { 1, 64, 4096 })
        for (const bool stereo : { false, true })
            QuivaraDSPBase::readWavAsset (data, (int) size, length, stereo);
    return 0;
}
