// The widgets' asset look-up over the real asset library: images decode, path records read, and without the
// library nothing is found.
#include "tavrel/editor/AssetAccessLookup.h"

#include <gtest/gtest.h>

TEST (AssetAccessLookup, ServesTheLibrarysImagesAndPathRecordsAndNothingWithoutIt)
{
    const AssetAccess assets (TAVREL_ASSET_LIBRARY_DIR, AssetAccess::assetLibraryFileName());
    ASSERT_NE (assets.getExternalAssetWithSize, nullptr) << "the built asset library";
    const AssetAccessLookup lookup (assets);

    const auto logo = lookup.getImage (105);
    EXPECT_EQ (logo.getWidth(), 1236);
    EXPECT_EQ (logo.getHeight(), 189);
    const auto icon = lookup.getPath (149);
    EXPECT_FALSE (icon.isEmpty()) << "the settings icon";
    EXPECT_EQ (lookup.getAssetBytes (0).data, nullptr);
    EXPECT_EQ (lookup.getAssetBytes (999).data, nullptr);

    const AssetAccess missing ("/nonexistent/", AssetAccess::assetLibraryFileName());
    const AssetAccessLookup none (missing);
    EXPECT_FALSE (none.getImage (105).isValid());
    EXPECT_TRUE (none.getPath (149).isEmpty());
}
