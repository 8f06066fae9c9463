// The three look-ups of the built library, called through dlopen as the plug-ins call them: every key
// at every kind of rate, the stored formats, shared files, and every way a call is refused.
#include "AssetLibraryFixture.h"
#include "ExpectedCatalogue.h"
#include "PngImage.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <set>
#include <string>

using namespace assetstest;

namespace
{
// The six variant rates and unlisted ones, which must all answer with the 44.1 kHz variant.
const std::vector<int> requestedRates { 44100, 48000, 88200, 96000, 176400, 192000, 0, 32000, 352800, -1 };

// Gives each test the loaded library. A fatal gtest assertion needs a void function, so a failed
// load is recorded here with EXPECT_NE and the reference is returned anyway. That is why the tests
// first assert on the handle, or on the export they are about to call.
const Library& lib()
{
    const auto& l = Library::instance();
    EXPECT_NE (l.handle, nullptr) << dlerror();
    return l;
}

// KSDATAFORMAT_SUBTYPE_IEEE_FLOAT as it lies in the file.
const std::array<uint8_t, 16> ieeeFloatSubFormat { 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                                   0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71 };

// One served WAV against what the catalogue says for its key and variant: the hand-read header (RIFF
// length, format form and fields, rate, data length) and the framework's reader, as the engine reads it.
void expectWav (const char* d, int32_t size, const expected::WavSpec& spec, int variant)
{
    // `variant` is an index into the table, as variantFor() returns it, not a rate in hertz.
    const auto& v = expected::variants[(size_t) variant];
    // The frame count follows the variant for stereo-length specs; other specs have the same
    // monoFrames at each rate.
    const int frames = spec.stereoLengths ? v.stereoFrames : expected::monoFrames;

    const auto h = readWavHeader (d, size);
    // A fatal failure here leaves this helper, not the calling test, so the caller's loop goes on
    // to its next key while the comparisons below are spared a header that could not be read.
    ASSERT_TRUE (h.wellFormed);
    // The RIFF length leaves out the tag and the length field themselves, 8 bytes together. A file
    // cut short or padded by the library therefore shows up as a mismatch.
    EXPECT_EQ ((uint32_t) size, h.riffSize + 8);
    EXPECT_EQ (h.channels, spec.channels);
    EXPECT_EQ (h.sampleRate, (uint32_t) v.rate);
    EXPECT_EQ (h.bitsPerSample, 32);
    // A block is one 4-byte float per channel: two channels give 8 bytes, so 48000 Hz gives a byte
    // rate of 384000 and 17834 frames give 142672 data bytes.
    EXPECT_EQ (h.blockAlign, spec.channels * 4);
    EXPECT_EQ (h.byteRate, (uint32_t) (v.rate * spec.channels * 4));
    EXPECT_EQ (h.dataBytes, (int64_t) frames * spec.channels * 4);

    // Tag 3 is plain IEEE float and 0xFFFE is the extensible form. Where the catalogue leaves the
    // form open, both tags pass here, and the checks after the switch still hold the file to the
    // rules of the form it uses.
    switch (spec.form)
    {
        case expected::FloatForm::plain: EXPECT_EQ (h.formatTag, 3); break;
        case expected::FloatForm::extensible: EXPECT_EQ (h.formatTag, 0xFFFE); break;
        case expected::FloatForm::either: EXPECT_TRUE (h.formatTag == 3 || h.formatTag == 0xFFFE) << h.formatTag; break;
    }
    // Branches on the tag found in the file, not on spec.form, so an `either` file gets the same
    // field checks as one whose form is fixed.
    if (h.formatTag == 3)
    {
        EXPECT_EQ (h.fmtBytes, 16u);
    }
    else if (h.formatTag == 0xFFFE)
    {
        // The extensible chunk is the 16 basic bytes, a 2-byte extension size and the 22-byte
        // extension: valid bits (2), channel mask (4) and sub-format (16).
        EXPECT_EQ (h.fmtBytes, 40u);
        EXPECT_EQ (h.extensionBytes, 22);
        EXPECT_EQ (h.validBits, 32);
        EXPECT_EQ (h.channelMask, 1u);
        EXPECT_EQ (h.subFormat, ieeeFloatSubFormat);
    }

    // The second reading must agree with the same catalogue entry, so a header that passes the
    // hand-read checks but is understood differently by the framework still fails.
    const auto w = readWav (d, size, false);
    EXPECT_EQ (w.channels, spec.channels);
    EXPECT_EQ (w.frames, frames);
    EXPECT_EQ (w.sampleRate, (double) v.rate);
}

// Takes a variant index, not a requested rate. Requests for 0 and 32000 both map to the 44.1 kHz
// variant and so give "44100", which lets the sharing test build one file name for both.
std::string rateName (int variant) { return std::to_string (expected::variants[(size_t) variant].rate); }

bool isStudioType (int n)
{
    return std::find (expected::studioTypes.begin(), expected::studioTypes.end(), n) != expected::studioTypes.end();
}

// Returns a pointer into the static table, so nothing is to be freed, and null means that the
// number is not a PNG. The first matching row wins, which is unambiguous as long as the catalogue
// test finds one owner per number.
const expected::PngRow* pngRowOf (int id)
{
    // The loop variable has to be a reference, because its address is returned; with a copy the
    // pointer would dangle once the loop body ends.
    for (const auto& row : expected::pngRows)
        if (std::find (row.ids.begin(), row.ids.end(), id) != row.ids.end())
            return &row;
    return nullptr;
}

// PNGs and glyph paths share one numbering and one export, so an image number is valid if either
// table holds it.
bool isImageId (int n) { return pngRowOf (n) != nullptr || expected::glyphBytes.count (n) > 0; }

// PNG stores its integers with the high byte first. Each char goes through uint8_t because char
// may be signed: 0x89 would otherwise widen to 0xFFFFFF89 and overwrite the higher bytes in the
// OR. Widening to uint32_t before the shift keeps a high top byte out of the sign bit of an int.
uint32_t be32 (const char* p)
{
    return ((uint32_t) (uint8_t) p[0] << 24) | ((uint32_t) (uint8_t) p[1] << 16) | ((uint32_t) (uint8_t) p[2] << 8)
           | (uint32_t) (uint8_t) p[3];
}

// The PNG's chunks walked from the signature: true when they end with IEND exactly at the stated size.
bool pngEndsAtItsSize (const char* d, int32_t size)
{
    // Starts after the 8-byte signature. The position is 64 bits wide so that a chunk length near
    // 4 GB cannot wrap it round to a small value.
    int64_t pos = 8;
    // A chunk has 12 bytes besides its data: length, type and checksum, 4 each. Requiring them
    // here keeps the length and type reads inside the buffer.
    while (pos + 12 <= size)
    {
        const int64_t length = be32 (d + pos);
        const std::string type (d + pos + 4, 4);
        // Steps over the data as well: an IHDR chunk with 13 data bytes moves the position from 8
        // to 33. A length that runs past the buffer ends the loop at its next test.
        pos += 12 + length;
        // Bytes after IEND leave the position short of the size, and a stated size that cuts into
        // IEND's checksum never gets this far, so both give false.
        if (type == "IEND")
            return pos == size;
    }
    return false;
}

// A glyph's path record in the framework's binary path form, read independently of the framework: an
// optional winding marker ('n' or 'z'), then elements 'm' and 'l' (x, y), 'q' (two points), 'b' (three
// points) and 'c' (close), each coordinate a little-endian 32-bit float, and 'e' at the end.
struct PathRecord
{
    bool complete = false; // every element whole and known, 'e' the last byte
    // Counts closes as well as lines and curves, but not the winding or end markers. A record
    // holding just 'e' is therefore complete and empty at once, which is why the glyph test asks
    // about both.
    int elements = 0;
    float left = 0, top = 0, right = 0, bottom = 0; // bounds of every point, control points included

    bool isEmpty() const { return elements == 0; }
    float width() const { return right - left; }
    float height() const { return bottom - top; }
};

// Reads one marker byte, then the points that marker calls for, until 'e' or the first thing that
// does not fit. Each early return hands back the bounds and count so far with `complete` still
// false, so callers must look at `complete` before relying on the rest.
PathRecord readPathRecord (const char* d, size_t size)
{
    PathRecord p;
    bool havePoint = false;
    size_t pos = 0;
    auto point = [&] {
        // Copied with memcpy because a point follows a one-byte marker and need not be aligned for
        // floats. The bytes are taken in host order, so the reading matches the little-endian form
        // on a little-endian machine.
        float xy[2];
        std::memcpy (xy, d + pos, sizeof (xy));
        pos += sizeof (xy);
        // The first point sets all four edges. Starting from the zeros in the record would stretch
        // the box to the origin: a glyph spanning 5 to 9 would come out 9 wide, not 4.
        if (! havePoint)
        {
            p.left = p.right = xy[0];
            p.top = p.bottom = xy[1];
            havePoint = true;
        }
        p.left = std::min (p.left, xy[0]);
        p.right = std::max (p.right, xy[0]);
        p.top = std::min (p.top, xy[1]);
        p.bottom = std::max (p.bottom, xy[1]);
    };

    while (pos < size)
    {
        const char marker = d[pos++];
        // Zero stands for every marker without coordinates, known or not; the branches below tell
        // those apart.
        const int points = marker == 'm' || marker == 'l' ? 1 : marker == 'q' ? 2 : marker == 'b' ? 3 : 0;
        if (points > 0)
        {
            // The whole element is checked before any of it is read, at 8 bytes a point: after a
            // 'b' at least 24 bytes must remain, or the record counts as cut off.
            if (pos + (size_t) points * 8 > size)
                return p;
            for (int i = 0; i < points; ++i)
                point();
            ++p.elements;
        }
        else if (marker == 'c')
            ++p.elements;
        else if (marker == 'e')
        {
            // The position already stands past the marker, so equality means that 'e' was the last
            // byte; data behind it leaves the record incomplete.
            p.complete = pos == size;
            return p;
        }
        else if (! ((marker == 'n' || marker == 'z') && pos == 1))
            return p;
    }
    // Reached when the bytes run out without an 'e', or when there were none.
    return p;
}
} // namespace

TEST (AssetLookups, LibraryLoadsByPathAndResolvesItsThreeExports)
{
    ASSERT_NE (lib().handle, nullptr);
    EXPECT_NE (lib().getExternalAsset, nullptr);
    EXPECT_NE (lib().getMinimumHeadphoneResource, nullptr);
    EXPECT_NE (lib().getExternalAssetWithSize, nullptr);
}

// The hand-written tables themselves, before the library is held against them: a slip in copying them
// would otherwise pass or fail for the wrong reason.
TEST (AssetLookups, TheExpectedCatalogueNamesEachNumberOnceAndEachHeadphoneTypeOnce)
{
    int pngs = 0;
    for (int n = 1; n <= expected::highestNumber; ++n)
    {
        // A studio number counts once even if the table lists it twice, because isStudioType()
        // just finds it; the set comparison further down catches such a repeat. The PNG rows are
        // counted with std::count, so a repeat there shows at once.
        int owners = isStudioType (n) ? 1 : 0;
        for (const auto& row : expected::pngRows)
            owners += (int) std::count (row.ids.begin(), row.ids.end(), n);
        owners += (int) expected::glyphBytes.count (n);
        EXPECT_EQ (owners, 1) << "number " << n;
        pngs += pngRowOf (n) != nullptr ? 1 : 0;
    }
    // The three groups have to fill the whole numbering: 45 studio types, 106 PNGs and 4 glyphs
    // make 155.
    EXPECT_EQ (expected::studioTypes.size(), 45u);
    EXPECT_EQ (std::set<int> (expected::studioTypes.begin(), expected::studioTypes.end()).size(), 45u);
    EXPECT_EQ (pngs, 106);
    EXPECT_EQ (expected::glyphBytes.size(), 4u);

    // One counter per type. The access through at() makes a row that names a type out of range
    // throw, and so fail the test, where [] would write outside the vector.
    std::vector<int> headphoneRowCount (expected::headphoneTypeCount, 0);
    for (const auto& row : expected::headphoneRows)
        for (int t : row.types)
            ++headphoneRowCount.at ((size_t) t);
    for (int t = 0; t < expected::headphoneTypeCount; ++t)
        EXPECT_EQ (headphoneRowCount[(size_t) t], 1) << "headphone type " << t;

    // Each type is stored once per variant, so 45 studio types give 270 files. A headphone type
    // that shares another's file takes 6 off the headphone total, and images have no variants.
    EXPECT_EQ (expected::storedStudioFiles, 45 * 6);
    EXPECT_EQ (expected::storedHeadphoneFiles, (42 - (int) expected::sharedHeadphoneTypes.size()) * 6);
    EXPECT_EQ (expected::storedImageFiles, 110);
    EXPECT_EQ (expected::storedFiles, expected::storedStudioFiles + expected::storedHeadphoneFiles + expected::storedImageFiles);
}

TEST (AssetLookups, EveryStudioTypeAtEveryRateIsAStereoFloatWavOfItsVariant)
{
    ASSERT_NE (lib().getExternalAsset, nullptr);
    for (int type : expected::studioTypes)
        for (int rate : requestedRates)
        {
            SCOPED_TRACE ("studio type " + std::to_string (type) + " rate " + std::to_string (rate));
            // A value no asset can have. If the library returned data without writing the size,
            // the -7 would reach expectWav and fail against the RIFF length.
            int32_t size = -7;
            const char* d = lib().getExternalAsset (identity(), type, rate, &size);
            ASSERT_NE (d, nullptr);
            expectWav (d, size, expected::studioSpec, expected::variantFor (rate));
        }
}

TEST (AssetLookups, EveryHeadphoneTypeAtEveryRateHasItsRowsChannelsFormatAndLength)
{
    ASSERT_NE (lib().getMinimumHeadphoneResource, nullptr);
    // Headphone types are numbered from 0 without gaps, unlike the studio types, which are picked
    // out of the shared numbering by their table.
    for (int type = 0; type < expected::headphoneTypeCount; ++type)
        for (int rate : requestedRates)
        {
            SCOPED_TRACE ("headphone type " + std::to_string (type) + " rate " + std::to_string (rate));
            int32_t size = -7;
            const char* d = lib().getMinimumHeadphoneResource (identity(), type, rate, &size);
            ASSERT_NE (d, nullptr);
            expectWav (d, size, expected::headphoneSpec (type), expected::variantFor (rate));
        }
}

// Every key at every rate is mapped to the stored file the catalogue says it is; two answers are the
// same pointer exactly when they name the same file (unlisted rates fall on the 44.1 kHz file, the named
// headphone pairs share), never across exports, and the library holds no more files than that.
TEST (AssetLookups, KeysShareStoredFilesExactlyWhereTheCatalogueSaysSo)
{
    ASSERT_NE (lib().handle, nullptr);
    // The two maps check opposite directions: this one catches a catalogue file served from two
    // places, the other catches one place served for two catalogue files.
    std::map<std::string, std::pair<const char*, int32_t>> servedFile; // catalogue file -> pointer and size
    std::map<const char*, std::string> fileAt;                         // pointer -> catalogue file
    const auto note = [&] (const char* d, int32_t size, const std::string& file, const std::string& key) {
        ASSERT_NE (d, nullptr) << key;
        // emplace() leaves an existing entry alone and returns it, so the first call for a file
        // records the pointer and later calls are compared with it. Studio type 13 at 44100 and
        // then at 32000 both come under "studio 13 @44100" and must give one pointer.
        const auto [f, newFile] = servedFile.emplace (file, std::make_pair (d, size));
        EXPECT_EQ (f->second.first, d) << key << " should return the stored file " << file;
        EXPECT_EQ (f->second.second, size) << key;
        const auto [p, newPointer] = fileAt.emplace (d, file);
        EXPECT_EQ (p->second, file) << key << " returns the bytes of " << p->second;
    };

    for (int rate : requestedRates)
    {
        const std::string variant = rateName (expected::variantFor (rate));
        for (int type : expected::studioTypes)
        {
            int32_t size = 0;
            note (lib().getExternalAsset (identity(), type, rate, &size), size, "studio " + std::to_string (type) + " @" + variant,
                  "studio type " + std::to_string (type) + " rate " + std::to_string (rate));
        }
        for (int type = 0; type < expected::headphoneTypeCount; ++type)
        {
            int32_t size = 0;
            // headphoneFileOwner() names the type whose file is used, so both types of a sharing
            // pair arrive under one file name and have to return the same pointer.
            note (lib().getMinimumHeadphoneResource (identity(), type, rate, &size), size,
                  "headphone " + std::to_string (expected::headphoneFileOwner (type)) + " @" + variant,
                  "headphone type " + std::to_string (type) + " rate " + std::to_string (rate));
        }
    }
    // Images take no rate, so they are visited once, outside the rate loop, and their file names
    // carry no variant.
    for (int id = 1; id <= expected::highestNumber; ++id)
        if (isImageId (id))
        {
            int32_t size = 0;
            note (lib().getExternalAssetWithSize (identity(), id, &size), size, "image " + std::to_string (id), "image id " + std::to_string (id));
        }

    // The first count is of catalogue names, the second of distinct pointers. Together with the
    // checks in `note` they make the match one to one. The words studio, headphone and image in
    // the names keep equal numbers in different exports apart.
    EXPECT_EQ (servedFile.size(), (size_t) expected::storedFiles);
    EXPECT_EQ (fileAt.size(), (size_t) expected::storedFiles);
}

TEST (AssetLookups, EveryImageIsAPngOfItsSizeAndColourTypeAndEveryGlyphAPathOfItsLength)
{
    ASSERT_NE (lib().getExternalAssetWithSize, nullptr);
    for (const auto& row : expected::pngRows)
        for (int id : row.ids)
        {
            SCOPED_TRACE ("image id " + std::to_string (id));
            int32_t size = -7;
            const char* d = lib().getExternalAssetWithSize (identity(), id, &size);
            ASSERT_NE (d, nullptr);
            // The signature (8) and the IHDR chunk (25) make 33 bytes, so this guards the fixed
            // offsets read below.
            ASSERT_GT (size, 33);
            ASSERT_EQ (std::string (d, 8), std::string ("\x89PNG\r\n\x1a\n", 8));
            ASSERT_EQ (std::string (d + 12, 4), "IHDR");
            // IHDR's data begin at 16, after the signature, the chunk length and the type: width
            // at 16, height at 20, bit depth at 24, colour type at 25.
            EXPECT_EQ (be32 (d + 16), (uint32_t) row.width);
            EXPECT_EQ (be32 (d + 20), (uint32_t) row.height);
            EXPECT_EQ ((int) (uint8_t) d[25], row.colourType);
            EXPECT_TRUE (pngEndsAtItsSize (d, size)) << "the stated length is the whole file, ending with IEND";

            // Decodes the file as well, since a correct header says nothing about whether the
            // pixel data can be read.
            const auto image = testsupport::decodePng (d, (size_t) size);
            ASSERT_TRUE (image.valid);
            EXPECT_EQ (image.width, row.width);
            EXPECT_EQ (image.height, row.height);
        }

    for (auto [id, bytes] : expected::glyphBytes)
    {
        SCOPED_TRACE ("glyph id " + std::to_string (id));
        int32_t size = -7;
        const char* d = lib().getExternalAssetWithSize (identity(), id, &size);
        ASSERT_NE (d, nullptr);
        // Has to be fatal and come first: the end marker is looked up at size - 1, which is a
        // sound index once the size matches the table.
        ASSERT_EQ (size, bytes);
        EXPECT_EQ (d[size - 1], 'e') << "a path record closes with its end marker";
        const auto p = readPathRecord (d, (size_t) size);
        EXPECT_TRUE (p.complete) << "every element whole, the end marker last";
        EXPECT_FALSE (p.isEmpty());
        // Elements alone do not prove a visible shape: a single horizontal line has two of them
        // but no height.
        EXPECT_GT (p.width(), 0.0f);
        EXPECT_GT (p.height(), 0.0f);
    }
}

// Each number 1..155 answers in its own export only; numbers outside every table answer nowhere.
TEST (AssetLookups, KeysOutsideAnExportsTableAreRefusedWithTheSizeUntouched)
{
    ASSERT_NE (lib().handle, nullptr);
    enum Export { studio, headphone, image };
    struct Case { Export exportIs; int key; bool served; };
    std::vector<Case> cases;
    // Runs one step beyond both ends of the numbering, -1 and 156. Headphone types have a
    // numbering of their own, so a small number can be served by the headphone export and by one
    // of the others as well.
    for (int n = -1; n <= expected::highestNumber + 1; ++n)
    {
        cases.push_back ({ studio, n, isStudioType (n) });
        cases.push_back ({ image, n, isImageId (n) });
        cases.push_back ({ headphone, n, n >= 0 && n < expected::headphoneTypeCount });
    }
    // Far-off keys test the range check itself: 1 << 30 times four wraps to 0 in 32 bits, so an
    // index scaled before being checked could look valid.
    for (int n : { -1000, 1000, 1 << 30 })
        for (Export e : { studio, headphone, image })
            cases.push_back ({ e, n, false });

    for (auto c : cases)
    {
        SCOPED_TRACE ("export " + std::to_string ((int) c.exportIs) + " key " + std::to_string (c.key));
        for (int rate : { 44100, 96000 })
        {
            // The marker works both ways: a refusal must leave it, a served key must replace it.
            // This relies on no asset being exactly 12345 bytes long.
            int32_t size = 12345;
            const char* d = c.exportIs == studio ? lib().getExternalAsset (identity(), c.key, rate, &size)
                          : c.exportIs == headphone ? lib().getMinimumHeadphoneResource (identity(), c.key, rate, &size)
                                                    : lib().getExternalAssetWithSize (identity(), c.key, &size);
            if (c.served)
            {
                EXPECT_NE (d, nullptr);
                EXPECT_NE (size, 12345);
            }
            else
            {
                EXPECT_EQ (d, nullptr);
                EXPECT_EQ (size, 12345);
            }
        }
    }
}

TEST (AssetLookups, AnyOtherCallerIdentityIsRefusedEvenForValidKeys)
{
    ASSERT_NE (lib().handle, nullptr);
    const std::string good = identity();
    // Fatal because the changes below index characters 0, 1 and 21 directly.
    ASSERT_EQ (good.size(), 22u);

    std::string changedFirst = good, changedLast = good, changedCase = good;
    // Flipping the lowest bit makes another character of the same length; doing so at each end
    // catches a comparison that skips the first or the last one.
    changedFirst[0] ^= 1;
    changedLast[21] ^= 1;
    // Needs a letter in second place, since toupper() returns a digit unchanged. The casts keep a
    // negative char out of the ctype functions, where it is undefined behaviour.
    changedCase[1] = (char) (std::isupper ((unsigned char) good[1]) ? std::tolower ((unsigned char) good[1]) : std::toupper ((unsigned char) good[1]));
    // The longer, shorter and empty texts catch a comparison that stops at the end of either
    // string and would accept a matching prefix.
    const std::vector<std::string> wrong { changedFirst, changedLast, changedCase, good + "x", good.substr (0, 21), "" };

    for (const auto& text : wrong)
    {
        SCOPED_TRACE ("identity '" + text + "'");
        int32_t size = 777;
        // The keys and rates are valid ones, which leaves the identity as the sole reason to
        // refuse. One size variable serves all three calls, so a write by any of them shows.
        EXPECT_EQ (lib().getExternalAsset (text.c_str(), 13, 48000, &size), nullptr);
        EXPECT_EQ (lib().getMinimumHeadphoneResource (text.c_str(), 21, 44100, &size), nullptr);
        EXPECT_EQ (lib().getExternalAssetWithSize (text.c_str(), 105, &size), nullptr);
        EXPECT_EQ (size, 777);
    }
}

TEST (AssetLookups, NullIdentityOrNullSizeIsRefusedWithoutACrash)
{
    ASSERT_NE (lib().handle, nullptr);
    int32_t size = 5;
    // Each call has a single null argument and is otherwise valid, so a refusal can be put down to
    // that argument.
    EXPECT_EQ (lib().getExternalAsset (nullptr, 13, 44100, &size), nullptr);
    EXPECT_EQ (lib().getMinimumHeadphoneResource (nullptr, 0, 44100, &size), nullptr);
    EXPECT_EQ (lib().getExternalAssetWithSize (nullptr, 105, &size), nullptr);
    EXPECT_EQ (size, 5);
    EXPECT_EQ (lib().getExternalAsset (identity(), 13, 44100, nullptr), nullptr);
    EXPECT_EQ (lib().getMinimumHeadphoneResource (identity(), 0, 44100, nullptr), nullptr);
    EXPECT_EQ (lib().getExternalAssetWithSize (identity(), 105, nullptr), nullptr);
}

TEST (AssetLookups, NamedExamplesAnswerAsDocumented)
{
    ASSERT_NE (lib().handle, nullptr);
    int32_t size = 0;
    const char* at48 = lib().getExternalAsset (identity(), 13, 48000, &size);
    ASSERT_NE (at48, nullptr);
    auto w = readWav (at48, size, false);
    EXPECT_EQ (w.frames, 17834);
    EXPECT_EQ (w.sampleRate, 48000.0);
    // 32000 is not a variant rate, so it falls back to the 44.1 kHz file and must give the very
    // same pointer, not an equal copy.
    EXPECT_EQ (lib().getExternalAsset (identity(), 13, 44100, &size), lib().getExternalAsset (identity(), 13, 32000, &size));

    const char* glyph = lib().getExternalAssetWithSize (identity(), 150, &size);
    ASSERT_NE (glyph, nullptr);
    EXPECT_EQ (size, 472);

    const char* logo = lib().getExternalAssetWithSize (identity(), 105, &size);
    ASSERT_NE (logo, nullptr);
    const auto image = testsupport::decodePng (logo, (size_t) size);
    EXPECT_EQ (image.width, 1236);
    EXPECT_EQ (image.height, 189);
}
