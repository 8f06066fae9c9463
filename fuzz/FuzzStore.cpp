// Feeds the bytes to the settings store as the decrypted content of its file (and of the older settings
// file): the store reads its users from them, then every user is read the way the plug-in, the window and
// the service client read one, a status reply is stored over it, and the tree is saved again.
#include "RunFolder.h"
#include "tavrel/platform/DataFolder.h"
#include "tavrel/store/DeviceId.h"
#include "tavrel/store/PersistenceManager.h"
#include "tavrel/store/StoreFiles.h"

#include <cstdint>

namespace
{
struct Setting
{
    Setting()
    {
        // The store is written on every input: in memory when the machine has a memory file system.
        tavrel::platform::setCommonAppDataFolderOverride (tavrel::fuzz::makeRunFolder ("store", true));
        settingsFile = tavrel::platform::dataFolder().getChildFile ("Presets");
        settingsFile.getParentDirectory().createDirectory();
        tavrel::platform::legacySettingsFile().getParentDirectory().createDirectory();
    }

    juce::File settingsFile;
    const juce::var statusReply = juce::JSON::parse (R"({"timestamp": 1, "exec_id": "x",
        "user_hrtf_info": {"hrtf_allowed": 1, "status_code": 200, "return_code": 0},
        "software_update_info": {"status_code": 200, "return_code": 1, "latest_release_version": "9.9.9"},
        "orvante_update_info": {"status_code": 200, "return_code": 3}})");
};

void writeEncrypted (const juce::File& file, const uint8_t* data, size_t size)
{
    juce::MemoryBlock bytes (data, size);
    makeDeviceCipher().encrypt (bytes);
    file.replaceWithData (bytes.getData(), bytes.getSize());
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static Setting setting;
    writeEncrypted (setting.settingsFile, data, size);
    writeEncrypted (tavrel::platform::legacySettingsFile(), data, size);

    // Built as the plug-in builds it: a store without users imports the older settings file's user.
    auto store = createPersistenceManager (setting.settingsFile);
    store->getCurrentUserIndex();
    store->isHeadphonesMessageDismissed();
    const auto ids = store->getUserIds();
    for (int i = 0; i < store->getNumUsers(); ++i)
    {
        UserRecord record;
        if (! store->readUserRecord (i, record))
            continue;
        store->readUserStatusFlags (record.profileName);
        int index = -1;
        store->findUser (record.profileName, index);
        store->findUserRecord (record.profileName, record);
        store->getUserHrtfFile (i);
        store->getUserHrtfDigest (i);
        tavrel::store::isPlainStoreFileName (record.hrtf_id);
    }

    // What the service client does with the current user after a reply.
    UserRecord current;
    if (store->readUserRecord (store->getCurrentUserIndex(), current))
    {
        store->storeStatusResponse (current.profileName, setting.statusReply);
        store->updateCurrentVersion (current.profileName, true);
        store->setSoftwareUpdateShown (current.profileName, false);
    }
    store->saveSettings();
    return 0;
}
