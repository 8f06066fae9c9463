#include "EngineTestSupport.h"
#include "HelperPrograms.h"
#include "TempFolder.h"

#include "tavrel/platform/DataFolder.h"

namespace enginetest
{
void DataFolderEnvironment::SetUp()
{
    // Engines build their store and look for the asset library in the data folder: keep both away
    // from the machine's shared folder.
    folder = testsupport::makeTempFolder ("tavrel-engine-tests");
    folder.createDirectory();
    tavrel::platform::setCommonAppDataFolderOverride (folder);
}

void DataFolderEnvironment::TearDown()
{
    tavrel::platform::setCommonAppDataFolderOverride ({});
    folder.deleteRecursively();
}
} // namespace enginetest

int main (int argc, char** argv)
{
    testsupport::useBuiltHelperPrograms();
    ::testing::InitGoogleTest (&argc, argv);
    ::testing::AddGlobalTestEnvironment (new enginetest::DataFolderEnvironment());
    return RUN_ALL_TESTS();
}
