// The fixed layout of the asset library: which keys exist, how they map onto stored files, and the
// format of each stored file. Shared by the library (look-ups) and the content generator (what to
// make), so the two can never disagree. Header-only, no dependencies.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace tavrel::assets
{
inline constexpr int variantCount = 6;
inline constexpr std::array<int, variantCount> variantRates { 44100, 48000, 88200, 96000, 176400, 192000 };

// Frames of a stereo response per variant (all about 0.3715 s) and of a mono correction filter.
inline constexpr std::array<int, variantCount> stereoFrames { 16384, 17834, 32768, 35667, 65536, 71336 };
inline constexpr int monoFrames = 32768;

// Exact equality selects a variant; every other rate (0, negative, 32000, 352800...) takes 44.1 kHz.
constexpr int variantForRate (int32_t sampleRate) noexcept
{
    for (int v = 1; v < variantCount; ++v)
        if (variantRates[(std::size_t) v] == sampleRate)
            return v;
    return 0;
}

// Studio and room responses, served by getExternalAsset.
inline constexpr int studioTypeCount = 45;
inline constexpr std::array<int, studioTypeCount> studioTypes {
    13, 14, 15, 16, 17, 18, 29, 30, 31, 32, 33, 34, 44, 45, 46, 47, 48, 49, 61, 62, 63, 64, 65, 66,
    119, 120, 121, 122, 123, 124, 132, 133, 134, 135, 136, 137, 138, 139, 140, 141, 142, 143, 144, 145, 146
};

// Headphone-correction filters, served by getMinimumHeadphoneResource. Types 17 and 38 reuse the stored
// files of 13 and 34, so 42 types need 40 stored filters.
inline constexpr int headphoneTypeCount = 42;
inline constexpr int builtInHeadphoneCount = 21;
inline constexpr int storedHeadphoneCount = 40;

constexpr int headphoneStoredType (int type) noexcept
{
    return type == 17 ? 13 : (type == 38 ? 34 : type);
}

constexpr int headphoneSlot (int type) noexcept // 0..39 for the stored types
{
    const int t = headphoneStoredType (type);
    return t - (t > 17 ? 1 : 0) - (t > 38 ? 1 : 0);
}

constexpr bool headphoneIsStereo (int type) noexcept { return type < builtInHeadphoneCount; }
constexpr bool headphoneIsExtensible (int type) noexcept { return type >= 21 && type <= 38; }
constexpr int headphoneFrames (int type, int variant) noexcept
{
    return headphoneIsStereo (type) ? stereoFrames[(std::size_t) variant] : monoFrames;
}

// Images and glyphs, served by getExternalAssetWithSize.
enum class ImageKind : uint8_t { rgb, rgba, glyph };

struct ImageSpec
{
    int id;
    int width;      // pixels, or 0 for a glyph
    int height;
    ImageKind kind;
    int glyphBytes; // exact length of a glyph's path record, else 0
};

inline constexpr int imageCount = 110;

namespace detail
{
    constexpr ImageSpec rgb (int id, int w, int h) { return { id, w, h, ImageKind::rgb, 0 }; }
    constexpr ImageSpec rgba (int id, int w, int h) { return { id, w, h, ImageKind::rgba, 0 }; }
    constexpr ImageSpec glyph (int id, int bytes) { return { id, 0, 0, ImageKind::glyph, bytes }; }
} // namespace detail

// In id order.
inline constexpr std::array<ImageSpec, imageCount> images { {
    detail::rgb (1, 128, 128),     detail::rgb (2, 2000, 960),    detail::rgb (3, 2000, 960),
    detail::rgb (4, 2000, 960),    detail::rgba (5, 400, 140),    detail::rgb (6, 128, 128),
    detail::rgba (7, 2000, 960),   detail::rgba (8, 2000, 960),   detail::rgba (9, 2000, 960),
    detail::rgba (10, 2000, 960),  detail::rgba (11, 2000, 960),  detail::rgba (12, 2000, 960),
    detail::rgba (19, 2000, 960),  detail::rgba (20, 2000, 960),  detail::rgba (21, 2000, 960),
    detail::rgba (22, 2000, 960),  detail::rgba (23, 2000, 960),  detail::rgba (24, 2000, 960),
    detail::rgb (25, 2000, 960),   detail::rgb (26, 2000, 960),   detail::rgb (27, 2000, 960),
    detail::rgba (28, 400, 140),   detail::rgba (35, 2000, 960),  detail::rgba (36, 2000, 960),
    detail::rgba (37, 2000, 960),  detail::rgba (38, 2000, 960),  detail::rgba (39, 2000, 960),
    detail::rgba (40, 2000, 960),  detail::rgb (41, 2000, 960),   detail::rgb (42, 2000, 960),
    detail::rgb (43, 2000, 960),   detail::rgba (50, 2000, 960),  detail::rgba (51, 2000, 960),
    detail::rgba (52, 2000, 960),  detail::rgba (53, 2000, 960),  detail::rgba (54, 2000, 960),
    detail::rgba (55, 2000, 960),  detail::rgb (56, 2000, 960),   detail::rgb (57, 2000, 960),
    detail::rgba (58, 2000, 960),  detail::rgba (59, 400, 140),   detail::rgb (60, 128, 128),
    detail::rgba (67, 260, 120),   detail::rgba (68, 390, 180),   detail::rgba (69, 72, 72),
    detail::rgba (70, 72, 73),     detail::rgba (71, 72, 72),     detail::rgba (72, 72, 72),
    detail::rgba (73, 168, 150),   detail::rgba (74, 168, 150),   detail::rgba (75, 168, 150),
    detail::rgba (76, 168, 150),   detail::rgba (77, 168, 150),   detail::rgba (78, 168, 150),
    detail::rgba (79, 168, 150),   detail::rgba (80, 171, 171),   detail::rgba (81, 3000, 2370),
    detail::rgba (82, 3000, 2370), detail::rgba (83, 3000, 2370), detail::rgba (84, 3000, 2370),
    detail::rgba (85, 48, 57),     detail::rgba (86, 276, 276),   detail::rgba (87, 276, 276),
    detail::rgba (88, 276, 276),   detail::rgba (89, 276, 276),   detail::rgba (90, 276, 276),
    detail::rgba (91, 276, 276),   detail::rgba (92, 276, 276),   detail::rgba (93, 276, 276),
    detail::rgba (94, 276, 276),   detail::rgba (95, 276, 276),   detail::rgba (96, 828, 828),
    detail::rgba (97, 828, 828),   detail::rgba (98, 828, 828),   detail::rgba (99, 828, 828),
    detail::rgba (100, 828, 828),  detail::rgba (101, 828, 828),  detail::rgba (102, 828, 828),
    detail::rgba (103, 828, 828),  detail::rgba (104, 276, 276),  detail::rgba (105, 1236, 189),
    detail::rgba (106, 312, 54),   detail::rgba (107, 273, 60),   detail::rgb (108, 128, 128),
    detail::rgba (109, 2000, 960), detail::rgba (110, 2000, 960), detail::rgba (111, 2000, 960),
    detail::rgba (112, 2000, 960), detail::rgb (113, 2000, 960),  detail::rgb (114, 2000, 960),
    detail::rgb (115, 2000, 960),  detail::rgba (116, 2000, 960), detail::rgba (117, 2000, 960),
    detail::rgba (118, 400, 140),  detail::rgba (125, 1998, 960), detail::rgba (126, 1998, 960),
    detail::rgba (127, 1998, 960), detail::rgba (128, 1998, 960), detail::rgba (129, 1998, 960),
    detail::rgba (130, 1998, 960), detail::rgba (131, 128, 128),  detail::glyph (147, 41),
    detail::glyph (148, 333),      detail::glyph (149, 832),      detail::glyph (150, 472),
    detail::rgba (151, 40, 58),    detail::rgba (152, 30, 30),    detail::rgba (153, 168, 168),
    detail::rgba (154, 24, 32),    detail::rgba (155, 333, 489),
} };

// Stored files, in the order the library holds them: studio responses (type slot x 6 + variant), then
// headphone filters (stored slot x 6 + variant), then images and glyphs (image slot).
inline constexpr int firstHeadphoneFile = studioTypeCount * variantCount;                 // 270
inline constexpr int firstImageFile = firstHeadphoneFile + storedHeadphoneCount * variantCount; // 510
inline constexpr int storedFileCount = firstImageFile + imageCount;                        // 620

inline constexpr int highestId = 155;

namespace detail
{
    struct IdTables
    {
        std::array<int16_t, highestId + 1> studioSlot {};
        std::array<int16_t, highestId + 1> imageSlot {};
    };

    constexpr IdTables makeIdTables()
    {
        IdTables t {};
        for (auto& s : t.studioSlot) s = -1;
        for (auto& s : t.imageSlot) s = -1;
        for (int i = 0; i < studioTypeCount; ++i)
            t.studioSlot[(std::size_t) studioTypes[(std::size_t) i]] = (int16_t) i;
        for (int i = 0; i < imageCount; ++i)
            t.imageSlot[(std::size_t) images[(std::size_t) i].id] = (int16_t) i;
        return t;
    }

    inline constexpr IdTables idTables = makeIdTables();
} // namespace detail

constexpr int studioSlotOf (int id) noexcept
{
    return id >= 0 && id <= highestId ? detail::idTables.studioSlot[(std::size_t) id] : -1;
}

constexpr int imageSlotOf (int id) noexcept
{
    return id >= 0 && id <= highestId ? detail::idTables.imageSlot[(std::size_t) id] : -1;
}

constexpr int studioFile (int slot, int variant) noexcept { return slot * variantCount + variant; }
constexpr int headphoneFile (int type, int variant) noexcept
{
    return firstHeadphoneFile + headphoneSlot (type) * variantCount + variant;
}
constexpr int imageFile (int slot) noexcept { return firstImageFile + slot; }

// Every number 1..155 is exactly one resource: a studio response or an image.
constexpr bool numberingIsComplete()
{
    for (int id = 1; id <= highestId; ++id)
        if ((studioSlotOf (id) >= 0) == (imageSlotOf (id) >= 0))
            return false;
    return studioSlotOf (0) < 0 && imageSlotOf (0) < 0;
}
static_assert (numberingIsComplete(), "asset types and image ids must share one numbering 1..155");
static_assert (headphoneSlot (41) == storedHeadphoneCount - 1, "headphone slots must be dense");
static_assert (storedFileCount == 620, "the library stores 620 files");

// Entry points as the plug-ins call them.
using GetExternalAssetFn = const char* (*) (const char* identity, int32_t type, int32_t sampleRate, int32_t* size);
using GetMinimumHeadphoneResourceFn = const char* (*) (const char* identity, int32_t type, int32_t sampleRate, int32_t* size);
using GetExternalAssetWithSizeFn = const char* (*) (const char* identity, int32_t id, int32_t* size);
} // namespace tavrel::assets
