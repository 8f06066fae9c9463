// Stand-ins for the downloadable preset and model libraries, built by the tests: the exports with the
// arguments the plug-in passes, answering synthetic correction filters of the fixed sizes. Every filter
// names the call that made it in its first frames (type, preset type, rate), so a test can tell what the
// plug-in asked for from what it loaded. Nothing is answered for another caller identity.
#include "tavrel/BuildSettings.h"

#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <tuple>
#include <vector>

#define FIXTURE_EXPORT extern "C" __attribute__ ((visibility ("default")))

// Each variant defines what it is; everything else is off.
#ifndef FIXTURE_VERSION
 #define FIXTURE_VERSION 7
#endif
#ifndef FIXTURE_PRESET_LIBRARY
 #define FIXTURE_PRESET_LIBRARY 0
#endif
#ifndef FIXTURE_MODEL_LIBRARY
 #define FIXTURE_MODEL_LIBRARY 0
#endif
#ifndef FIXTURE_OVERSIZED_DATA
 #define FIXTURE_OVERSIZED_DATA 0
#endif
#ifndef FIXTURE_WITHOUT_IMAGES
 #define FIXTURE_WITHOUT_IMAGES 0
#endif
#ifndef FIXTURE_MODEL_ID
 #define FIXTURE_MODEL_ID 0
#endif
#ifndef FIXTURE_IMPULSE_AT
 #define FIXTURE_IMPULSE_AT 0
#endif

namespace
{
bool callerIsKnown (const char* identity)
{
    return identity != nullptr && std::strcmp (identity, tavrel::build::callerIdentity) == 0;
}

void put16 (std::vector<char>& out, std::uint16_t v) { out.push_back ((char) (v & 0xff)); out.push_back ((char) (v >> 8)); }
void put32 (std::vector<char>& out, std::uint32_t v) { for (int i = 0; i < 4; ++i) out.push_back ((char) ((v >> (8 * i)) & 0xff)); }
void putTag (std::vector<char>& out, const char* tag) { out.insert (out.end(), tag, tag + 4); }

/** A 32-bit float WAV (extensible format; a padding chunk when stereo): 68 header bytes mono, 88 stereo.
    Frames 0..2 carry the call's markers, an impulse of 0.5 (left) and 0.25 (right) sits at impulseAt. */
std::vector<char> makeFilter (int frames, int channels, int impulseAt, int type, int presetType, int rate,
                              std::uint32_t declaredDataBytes)
{
    const std::uint32_t dataBytes = (std::uint32_t) frames * (std::uint32_t) channels * 4u;
    std::vector<char> out;
    putTag (out, "RIFF");
    put32 (out, 0); // patched below
    putTag (out, "WAVE");
    putTag (out, "fmt ");
    put32 (out, 40);
    put16 (out, 0xfffe);
    put16 (out, (std::uint16_t) channels);
    put32 (out, (std::uint32_t) rate);
    put32 (out, (std::uint32_t) rate * (std::uint32_t) channels * 4u);
    put16 (out, (std::uint16_t) (channels * 4));
    put16 (out, 32);
    put16 (out, 22);
    put16 (out, 32);
    put32 (out, channels == 2 ? 3u : 4u);
    // KSDATAFORMAT_SUBTYPE_IEEE_FLOAT
    const unsigned char guid[16] = { 0x03, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xaa, 0, 0x38, 0x9b, 0x71 };
    out.insert (out.end(), guid, guid + 16);
    if (channels == 2)
    {
        putTag (out, "JUNK"); // the stereo files' header is 20 bytes longer
        put32 (out, 12);
        out.insert (out.end(), 12, 0);
    }
    putTag (out, "data");
    put32 (out, declaredDataBytes != 0 ? declaredDataBytes : dataBytes);

    std::vector<float> samples ((size_t) frames * (size_t) channels, 0.0f);
    auto set = [&] (int frame, float left, float right) {
        if (frame < 0 || frame >= frames)
            return;
        samples[(size_t) frame * (size_t) channels] = left;
        if (channels == 2)
            samples[(size_t) frame * 2 + 1] = right;
    };
    set (0, (float) type * 1.0e-3f, (float) type * 1.0e-3f);
    set (1, (float) presetType * 1.0e-3f, (float) presetType * 1.0e-3f);
    set (2, (float) (rate / 100) * 1.0e-5f, (float) (rate / 100) * 1.0e-5f);
    set (impulseAt, 0.5f, 0.25f);

    const auto* bytes = reinterpret_cast<const char*> (samples.data());
    out.insert (out.end(), bytes, bytes + dataBytes);
    const std::uint32_t riff = (std::uint32_t) out.size() - 8u;
    std::memcpy (out.data() + 4, &riff, 4);
    return out;
}

std::mutex cacheLock;
std::map<std::tuple<int, int, int>, std::vector<char>> cache;

const char* cached (int type, int rate, int presetType, int frames, int channels, int impulseAt,
                    std::uint32_t declaredDataBytes, int* size)
{
    const std::lock_guard<std::mutex> lock (cacheLock);
    auto& filter = cache[std::make_tuple (type, rate, presetType)];
    if (filter.empty())
        filter = makeFilter (frames, channels, impulseAt, type, presetType, rate, declaredDataBytes);
    if (size != nullptr)
        *size = (int) filter.size();
    return filter.data();
}
} // namespace

// A string the tests alter in a signed copy: the library still loads, but its signature no longer holds.
FIXTURE_EXPORT const char fixtureTamperMarker[] = "FIXTURE-TAMPER-MARKER-0123456789";

FIXTURE_EXPORT int getLibraryVersion (const char* identity)
{
    return callerIsKnown (identity) ? FIXTURE_VERSION : -1;
}

#if FIXTURE_PRESET_LIBRARY
FIXTURE_EXPORT const char* getHeadphoneResource (const char* identity, int type, int sampleRate, int presetType)
{
    if (! callerIsKnown (identity) || presetType < 1 || presetType > 3 || type < 0 || type > 41)
        return nullptr;
    // The mono filters are types 21..41 (room simulation off), the stereo ones 0..20.
    const bool stereo = type <= 20;
    static const int stereoFrames[] = { 32768, 65535, 131069 };
    static const int monoFrames[] = { 32768, 64000, 131072 };
    const int frames = stereo ? stereoFrames[presetType - 1] : monoFrames[presetType - 1];
    // An oversized variant declares a data chunk far longer than the bytes it hands out.
    const std::uint32_t declared = FIXTURE_OVERSIZED_DATA ? (std::uint32_t) frames * (stereo ? 8u : 4u) + (1u << 20) : 0u;
    return cached (type, sampleRate, presetType, frames, stereo ? 2 : 1, frames / 2, declared, nullptr);
}
#endif

#if FIXTURE_MODEL_LIBRARY
FIXTURE_EXPORT const char* getAssetWithSize (const char* identity, int* size, int* length, int* stereo, int,
                                             int sampleRate, int presetType)
{
    if (! callerIsKnown (identity) || size == nullptr || length == nullptr || stereo == nullptr)
        return nullptr;
    *length = 4096;
    *stereo = 1;
    return cached (FIXTURE_MODEL_ID, sampleRate, presetType, 4096, 2, FIXTURE_IMPULSE_AT, 0u, size);
}

#if ! FIXTURE_WITHOUT_IMAGES
FIXTURE_EXPORT const char* getImageAssetWithSize (const char* identity, int* size, int index)
{
    // A 3 x 2 picture (index 0) and a 2 x 2 logo (index -1), both PNG.
    static const unsigned char picture[] = {
        0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
        0x00, 0x03, 0x00, 0x00, 0x00, 0x02, 0x08, 0x02, 0x00, 0x00, 0x00, 0x12, 0x16, 0xf1, 0x4d, 0x00, 0x00, 0x00,
        0x10, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0x38, 0x21, 0x27, 0x07, 0x41, 0x0c, 0x70, 0x16, 0x00, 0x41,
        0x00, 0x06, 0x19, 0x3c, 0x45, 0x41, 0x96, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82
    };
    static const unsigned char logo[] = {
        0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
        0x00, 0x02, 0x00, 0x00, 0x00, 0x02, 0x08, 0x02, 0x00, 0x00, 0x00, 0xfd, 0xd4, 0x9a, 0x73, 0x00, 0x00, 0x00,
        0x10, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0x90, 0x93, 0x3b, 0x01, 0x44, 0x0c, 0x10, 0x0a, 0x00, 0x19,
        0xd6, 0x04, 0x11, 0x4a, 0x10, 0x52, 0x1c, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82
    };
    if (! callerIsKnown (identity) || size == nullptr || (index != 0 && index != -1))
        return nullptr;
    *size = index == 0 ? (int) sizeof (picture) : (int) sizeof (logo);
    return reinterpret_cast<const char*> (index == 0 ? picture : logo);
}
#endif
#endif
