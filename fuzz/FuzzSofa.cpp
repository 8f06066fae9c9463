// Feeds the bytes as the stored HRTF file of a user whose digest was recorded: damaged bytes must be
// refused by the digest check, never reaching the SOFA reader.
#include "tavrel/engine/HrtfDatabase.h"
#include "tavrel/platform/DataFolder.h"
#include "tavrel/store/DeviceId.h"
#include "tavrel/store/PersistenceManager.h"
#include "tavrel/store/StoreFiles.h"

#include <cstdint>
#include <cstdlib>

namespace
{
struct Setting
{
    Setting()
    {
        std::string pattern = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                  .getChildFile ("tavrel-fuzz-sofa-XXXXXX").getFullPathName().toStdString();
        if (::mkdtemp (pattern.data()) == nullptr)
            std::abort();
        tavrel::platform::setCommonAppDataFolderOverride (juce::File (pattern));
        store = createPersistenceManager (tavrel::platform::dataFolder().getChildFile ("Presets"));
        store->addUserRecord ("fuzz@example.com", "hrtf_fuzz", "", "o");
        // The digest of the file the user downloaded; what the fuzzer writes is that file, damaged.
        const juce::String original ("the HRTF file as it was downloaded");
        store->storePulledHrtf ("fuzz@example.com", juce::JSON::parse (R"({"hrtf_id": "hrtf_fuzz"})"),
                                tavrel::store::hrtfDigestOf (original.toRawUTF8(), original.getNumBytesAsUTF8()));
    }

    std::unique_ptr<PersistenceManager> store;
    HrtfDatabase database;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static Setting setting;
    juce::MemoryBlock bytes (data, size);
    makeDeviceCipher().encrypt (bytes);
    setting.store->getUserHrtfFile (0).replaceWithData (bytes.getData(), bytes.getSize());
    setting.database.loadUserHrtf (*setting.store, 0, true);
    return 0;
}
