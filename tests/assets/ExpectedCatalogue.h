// The catalogue the library promises its callers, written out here by hand and on purpose kept apart
// from the library's own layout header: the generator and the look-ups both read that header, so a
// wrong entry in it would be produced and served alike, and only an independent copy can catch it.
#pragma once

#include <algorithm>
#include <cctype>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace assetstest::expected
{
// Every id list below is written as the catalogue states it: single numbers and inclusive ranges "a-b".
inline std::vector<int> ids (const std::string& text)
{
    std::vector<int> out;
    size_t i = 0;
    const auto number = [&] {
        size_t start = i;
        while (i < text.size() && std::isdigit ((unsigned char) text[i]))
            ++i;
        if (start == i)
            throw std::invalid_argument ("bad id list: " + text);
        return std::stoi (text.substr (start, i - start));
    };
    while (i < text.size())
    {
        while (i < text.size() && (text[i] == ' ' || text[i] == ','))
            ++i;
        if (i == text.size())
            break;
        const int first = number();
        int last = first;
        if (i < text.size() && text[i] == '-')
        {
            ++i;
            last = number();
        }
        for (int id = first; id <= last; ++id)
            out.push_back (id);
    }
    return out;
}

// ---- sample-rate variants ----------------------------------------------------------------------

struct Variant
{
    int rate;         // the rate the file's header carries
    int stereoFrames; // length of a two-channel response of this variant
};

inline const std::vector<Variant> variants {
    { 44100, 16384 }, { 48000, 17834 }, { 88200, 32768 }, { 96000, 35667 }, { 176400, 65536 }, { 192000, 71336 },
};
inline constexpr int monoFrames = 32768; // every mono headphone filter, at every rate

// Exact equality picks one of the five listed rates; everything else is the 44.1 kHz variant (index 0).
inline int variantFor (int requestedRate)
{
    for (size_t v = 1; v < variants.size(); ++v)
        if (variants[v].rate == requestedRate)
            return (int) v;
    return 0;
}

// ---- WAV formats --------------------------------------------------------------------------------

enum class FloatForm
{
    plain,      // format tag 3, 16-byte "fmt "
    extensible, // WAVE_FORMAT_EXTENSIBLE, 40-byte "fmt ", 32 valid bits, channel mask 1, float sub-format
    either,     // the catalogue fixes only "32-bit float"
};

struct WavSpec
{
    int channels;
    bool stereoLengths; // true: the variant's stereo length; false: monoFrames at every rate
    FloatForm form;
};

// ---- studio responses (getExternalAsset) --------------------------------------------------------

inline const std::vector<int> studioTypes = ids (
    "13, 14, 15, 16, 17, 18, 29, 30, 31, 32, 33, 34, 44, 45, 46, 47, 48, 49, 61, 62, 63, 64, 65, 66, "
    "119, 120, 121, 122, 123, 124, 132, 133, 134, 135, 136, 137, 138, 139, 140, 141, 142, 143, 144, 145, 146");
inline const WavSpec studioSpec { 2, true, FloatForm::either };

// ---- headphone filters (getMinimumHeadphoneResource) --------------------------------------------

inline constexpr int headphoneTypeCount = 42; // 0..41

struct HeadphoneRow
{
    std::vector<int> types;
    WavSpec spec;
};

inline const std::vector<HeadphoneRow> headphoneRows {
    { ids ("0-20"), { 2, true, FloatForm::plain } },
    { ids ("21-38"), { 1, false, FloatForm::extensible } },
    { ids ("39-41"), { 1, false, FloatForm::plain } },
};

// Types that return one and the same stored file at every rate; every other type has files of its own.
inline const std::vector<std::pair<int, int>> sharedHeadphoneTypes { { 13, 17 }, { 34, 38 } };

inline const WavSpec& headphoneSpec (int type)
{
    for (const auto& row : headphoneRows)
        for (int t : row.types)
            if (t == type)
                return row.spec;
    throw std::out_of_range ("no headphone type " + std::to_string (type));
}

// The type whose stored files a type returns: the lower of a shared pair, else the type itself.
inline int headphoneFileOwner (int type)
{
    for (auto [a, b] : sharedHeadphoneTypes)
        if (type == a || type == b)
            return std::min (a, b);
    return type;
}

// ---- images and glyphs (getExternalAssetWithSize) -----------------------------------------------

inline constexpr int pngRgb = 2, pngRgba = 6; // PNG colour types

struct PngRow
{
    std::vector<int> ids;
    int width, height, colourType;
};

inline const std::vector<PngRow> pngRows {
    { ids ("2, 3, 4, 25, 26, 27, 41, 42, 43, 56, 57, 113, 114, 115"), 2000, 960, pngRgb },
    { ids ("7-12, 19-24, 35-40, 50-55, 58, 109, 110, 111, 112, 116, 117"), 2000, 960, pngRgba },
    { ids ("125-130"), 1998, 960, pngRgba },
    { ids ("81-84"), 3000, 2370, pngRgba },
    { ids ("96-103"), 828, 828, pngRgba },
    { ids ("86-95, 104"), 276, 276, pngRgba },
    { ids ("155"), 333, 489, pngRgba },
    { ids ("105"), 1236, 189, pngRgba },
    { ids ("5, 28, 59, 118"), 400, 140, pngRgba },
    { ids ("68"), 390, 180, pngRgba },
    { ids ("106"), 312, 54, pngRgba },
    { ids ("107"), 273, 60, pngRgba },
    { ids ("67"), 260, 120, pngRgba },
    { ids ("80"), 171, 171, pngRgba },
    { ids ("153"), 168, 168, pngRgba },
    { ids ("73-79"), 168, 150, pngRgba },
    { ids ("1, 6, 60, 108"), 128, 128, pngRgb },
    { ids ("131"), 128, 128, pngRgba },
    { ids ("69, 71, 72"), 72, 72, pngRgba },
    { ids ("70"), 72, 73, pngRgba },
    { ids ("85"), 48, 57, pngRgba },
    { ids ("151"), 40, 58, pngRgba },
    { ids ("152"), 30, 30, pngRgba },
    { ids ("154"), 24, 32, pngRgba },
};

// Glyph ids and the exact length of each path record in bytes.
inline const std::map<int, int> glyphBytes { { 147, 41 }, { 148, 333 }, { 149, 832 }, { 150, 472 } };

inline constexpr int highestNumber = 155; // studio types and image ids share the numbering 1..155

// Stored files: one per studio type and variant, one per headphone file owner and variant, one per image.
inline constexpr int storedStudioFiles = 270, storedHeadphoneFiles = 240, storedImageFiles = 110;
inline constexpr int storedFiles = 620;
} // namespace assetstest::expected
