// The three look-ups of the built library, called through dlopen as the plug-ins call them: every key
// at every kind of rate, the stored formats, shared files, and every way a call is refused.
#include "AssetLibraryFixture.h"

#include <juce_graphics/juce_graphics.h>

#include <set>

using namespace assetstest;
using namespace tavrel::assets;

namespace
{
const std::vector<int> requestedRates { 44100, 48000, 88200, 96000, 176400, 192000, 0, 32000, 352800, -1 };

// The rate a variant's header carries and its stereo length, by the rule: exact match of five rates,
// everything else the 44.1 kHz variant.
int expectedRate (int requested)
{
    for (int r : { 48000, 88200, 96000, 176400, 192000 })
        if (r == requested)
            return r;
    return 44100;
}

int expectedStereoFrames (int requested)
{
    switch (expectedRate (requested))
    {
        case 48000: return 17834;
        case 88200: return 32768;
        case 96000: return 35667;
        case 176400: return 65536;
        case 192000: return 71336;
        default: return 16384;
    }
}

const Library& lib()
{
    const auto& l = Library::instance();
    EXPECT_NE (l.handle, nullptr) << dlerror();
    return l;
}
} // namespace

TEST (AssetLookups, LibraryLoadsByPathAndResolvesItsThreeExports)
{
    ASSERT_NE (lib().handle, nullptr);
    EXPECT_NE (lib().getExternalAsset, nullptr);
    EXPECT_NE (lib().getMinimumHeadphoneResource, nullptr);
    EXPECT_NE (lib().getExternalAssetWithSize, nullptr);
}

TEST (AssetLookups, EveryStudioTypeAtEveryRateIsAStereoFloatWavOfTheRateTableLength)
{
    ASSERT_NE (lib().getExternalAsset, nullptr);
    std::set<const char*> distinct;
    for (int type : studioTypes)
    {
        const char* at44 = nullptr;
        for (int rate : requestedRates)
        {
            SCOPED_TRACE ("type " + std::to_string (type) + " rate " + std::to_string (rate));
            int32_t size = -7;
            const char* d = lib().getExternalAsset (identity(), type, rate, &size);
            ASSERT_NE (d, nullptr);
            EXPECT_EQ ((uint32_t) size, riffSize (d) + 8);
            const auto w = readWav (d, size, false);
            EXPECT_EQ (w.channels, 2);
            EXPECT_EQ (w.frames, expectedStereoFrames (rate));
            EXPECT_EQ (w.sampleRate, expectedRate (rate));
            EXPECT_EQ (w.formatTag, 3);
            if (rate == 44100)
                at44 = d;
            if (expectedRate (rate) == 44100)
            {
                EXPECT_EQ (d, at44) << "unlisted rates share the 44.1 kHz file";
            }
            distinct.insert (d);
        }
    }
    EXPECT_EQ (distinct.size(), 270u) << "one stored file per studio type and variant";
}

TEST (AssetLookups, EveryHeadphoneTypeHasItsChannelsFormatAndLengthAndOnlyTheTwoPairsShareFiles)
{
    ASSERT_NE (lib().getMinimumHeadphoneResource, nullptr);
    std::set<const char*> distinct;
    for (int type = 0; type < 42; ++type)
        for (int rate : requestedRates)
        {
            SCOPED_TRACE ("type " + std::to_string (type) + " rate " + std::to_string (rate));
            int32_t size = -7;
            const char* d = lib().getMinimumHeadphoneResource (identity(), type, rate, &size);
            ASSERT_NE (d, nullptr);
            EXPECT_EQ ((uint32_t) size, riffSize (d) + 8);
            const auto w = readWav (d, size, false);
            const bool stereo = type <= 20;
            EXPECT_EQ (w.channels, stereo ? 2 : 1);
            EXPECT_EQ (w.frames, stereo ? expectedStereoFrames (rate) : 32768);
            EXPECT_EQ (w.sampleRate, expectedRate (rate));
            EXPECT_EQ (w.formatTag, (type >= 21 && type <= 38) ? 0xFFFE : 3);
            distinct.insert (d);

            const int partner = type == 13 ? 17 : type == 17 ? 13 : type == 34 ? 38 : type == 38 ? 34 : -1;
            if (partner >= 0)
            {
                int32_t partnerSize = 0;
                EXPECT_EQ (lib().getMinimumHeadphoneResource (identity(), partner, rate, &partnerSize), d);
                EXPECT_EQ (partnerSize, size);
            }
        }
    EXPECT_EQ (distinct.size(), 240u);
}

TEST (AssetLookups, EveryImageDecodesAtItsSizeAndColourTypeAndEveryGlyphLoadsAsAPath)
{
    ASSERT_NE (lib().getExternalAssetWithSize, nullptr);
    int pngs = 0, glyphs = 0;
    for (const auto& spec : images)
    {
        SCOPED_TRACE ("id " + std::to_string (spec.id));
        int32_t size = -7;
        const char* d = lib().getExternalAssetWithSize (identity(), spec.id, &size);
        ASSERT_NE (d, nullptr);
        ASSERT_GT (size, 0);
        if (spec.kind == ImageKind::glyph)
        {
            EXPECT_EQ (size, spec.glyphBytes);
            EXPECT_EQ (d[size - 1], 'e');
            juce::Path p;
            p.loadPathFromData (d, (size_t) size);
            EXPECT_FALSE (p.isEmpty());
            EXPECT_GT (p.getBounds().getWidth(), 0.0f);
            ++glyphs;
            continue;
        }
        ASSERT_EQ (std::string (d + 1, 3), "PNG");
        ASSERT_EQ (std::string (d + 12, 4), "IHDR");
        const int colourType = (uint8_t) d[25];
        EXPECT_EQ (colourType, spec.kind == ImageKind::rgb ? 2 : 6);
        juce::MemoryInputStream in (d, (size_t) size, false);
        const auto image = juce::PNGImageFormat().decodeImage (in);
        ASSERT_TRUE (image.isValid());
        EXPECT_EQ (image.getWidth(), spec.width);
        EXPECT_EQ (image.getHeight(), spec.height);
        ++pngs;
    }
    EXPECT_EQ (pngs, 106);
    EXPECT_EQ (glyphs, 4);
}

TEST (AssetLookups, KeysOutsideAnExportsTableAreRefusedWithTheSizeUntouched)
{
    ASSERT_NE (lib().handle, nullptr);
    struct Case { int exportIndex, key; };
    std::vector<Case> cases { { 0, 12 }, { 0, 19 }, { 0, 147 }, { 0, 0 }, { 0, -1 }, { 0, 156 }, { 0, 105 }, { 0, 1 },
                              { 1, -1 }, { 1, 42 }, { 1, 1000 },
                              { 2, 13 }, { 2, 0 }, { 2, 156 }, { 2, -5 }, { 2, 144 }, { 2, 146 } };
    for (int id = 1; id <= highestId; ++id) // every number belongs to exactly one of the two exports
        cases.push_back ({ imageSlotOf (id) >= 0 ? 0 : 2, id });

    for (auto c : cases)
    {
        SCOPED_TRACE ("export " + std::to_string (c.exportIndex) + " key " + std::to_string (c.key));
        int32_t size = 12345;
        const char* d = c.exportIndex == 0 ? lib().getExternalAsset (identity(), c.key, 44100, &size)
                      : c.exportIndex == 1 ? lib().getMinimumHeadphoneResource (identity(), c.key, 44100, &size)
                                           : lib().getExternalAssetWithSize (identity(), c.key, &size);
        EXPECT_EQ (d, nullptr);
        EXPECT_EQ (size, 12345);
    }
}

TEST (AssetLookups, AnyOtherCallerIdentityIsRefusedEvenForValidKeys)
{
    ASSERT_NE (lib().handle, nullptr);
    const std::string good = identity();
    ASSERT_EQ (good.size(), 22u);

    std::string changedFirst = good, changedLast = good, changedCase = good;
    changedFirst[0] ^= 1;
    changedLast[21] ^= 1;
    changedCase[1] = (char) (std::isupper ((unsigned char) good[1]) ? std::tolower ((unsigned char) good[1]) : std::toupper ((unsigned char) good[1]));
    const std::vector<std::string> wrong { changedFirst, changedLast, changedCase, good + "x", good.substr (0, 21), "" };

    for (const auto& text : wrong)
    {
        SCOPED_TRACE ("identity '" + text + "'");
        int32_t size = 777;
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
    EXPECT_EQ (lib().getExternalAsset (identity(), 13, 44100, &size), lib().getExternalAsset (identity(), 13, 32000, &size));

    const char* glyph = lib().getExternalAssetWithSize (identity(), 150, &size);
    ASSERT_NE (glyph, nullptr);
    EXPECT_EQ (size, 472);

    const char* logo = lib().getExternalAssetWithSize (identity(), 105, &size);
    ASSERT_NE (logo, nullptr);
    juce::MemoryInputStream in (logo, (size_t) size, false);
    const auto image = juce::PNGImageFormat().decodeImage (in);
    EXPECT_EQ (image.getWidth(), 1236);
    EXPECT_EQ (image.getHeight(), 189);
}
