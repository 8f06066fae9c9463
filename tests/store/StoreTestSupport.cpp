/*
 * Gives each test its own data root and turns value trees into encrypted store files and back.
 */
#include "StoreTestSupport.h"
#include "TempFolder.h"

#include "tavrel/platform/DataFolder.h"
#include "tavrel/store/DeviceId.h"
#include "tavrel/store/StoreFiles.h"

void StoreTest::SetUp()
{
    root = testsupport::makeTempFolder ("tavrel-store-test");
    ASSERT_TRUE (root.isDirectory());
    // Paths from dataFolder(), and so settingsFile(), resolve under root only once this is set.
    tavrel::platform::setCommonAppDataFolderOverride (root);
}

void StoreTest::TearDown()
{
    tavrel::platform::setCommonAppDataFolderOverride ({});
    root.deleteRecursively();
}

juce::File StoreTest::settingsFile() const
{
    return tavrel::platform::dataFolder().getChildFile ("Presets");
}

juce::MemoryBlock encryptForDevice (const void* data, size_t size)
{
    // The cipher works in place on this copy and pads it to whole 8-byte blocks: 10 bytes become
    // 16.
    juce::MemoryBlock block (data, size);
    makeDeviceCipher().encrypt (block);
    return block;
}

juce::MemoryBlock treeBytes (const juce::ValueTree& tree)
{
    juce::MemoryOutputStream out;
    tree.writeToStream (out);
    return out.getMemoryBlock();
}

void writeEncrypted (const juce::File& file, const juce::MemoryBlock& plain)
{
    // A failed ASSERT_TRUE returns from this function alone, so the calling test runs on with the
    // failure recorded.
    ASSERT_TRUE (file.getParentDirectory().createDirectory().wasOk());
    const auto bytes = encryptForDevice (plain.getData(), plain.getSize());
    ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
}

juce::ValueTree readStoreFile (const juce::File& file)
{
    if (auto plain = tavrel::store::readDecryptedFile (file, 1 << 26))
        return tavrel::store::readValueTree (plain->getData(), plain->getSize());
    return {};
}
