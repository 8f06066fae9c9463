// Feeds the bytes as a user's stored HRTF file the way a download leaves it: encrypted with the device
// cipher and its digest recorded with the user, so they pass the digest check and reach the SOFA reader
// and, when they load, the HRIR extraction at every intensity, with and without minimum phase. A second
// user names the same file with the digest of other bytes: the check must refuse it before the reader.
#include "RunFolder.h"
#include "tavrel/engine/HrtfDatabase.h"
#include "tavrel/platform/DataFolder.h"
#include "tavrel/store/DeviceId.h"
#include "tavrel/store/PersistenceManager.h"
#include "tavrel/store/StoreFiles.h"

#include <cstdint>
#include <cstdlib>

namespace
{
const juce::String downloaded ("fuzz@example.com"), damaged ("damaged@example.com");

struct Setting
{
    Setting()
    {
        // The store saves on every input: in memory when the machine has a memory file system.
        tavrel::platform::setCommonAppDataFolderOverride (tavrel::fuzz::makeRunFolder ("sofa", true));
        store = createPersistenceManager (tavrel::platform::dataFolder().getChildFile ("Presets"));
        for (const auto& user : { downloaded, damaged })
            store->addUserRecord (user, "hrtf_fuzz", "", "o");
        store->storePulledHrtf (damaged, element, otherDigest);
    }

    const juce::var element = juce::JSON::parse (R"({"hrtf_id": "hrtf_fuzz"})");
    const juce::String otherDigest = tavrel::store::hrtfDigestOf ("other bytes", 11);
    std::unique_ptr<PersistenceManager> store;
    HrtfDatabase database;
};
} // namespace

// libmysofa 1.3.1 leaks a few hundred bytes on some damaged files it refuses. It is the system's
// library, not ours; its leaks must not end the run, every other leak still does. (The product never
// hands it bytes whose digest differs from the download's.)
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libmysofa.so\n";
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static Setting setting;
    auto& store = *setting.store;
    auto& database = setting.database;

    const auto digest = tavrel::store::hrtfDigestOf (data, size);
    store.storePulledHrtf (downloaded, setting.element, digest);
    juce::MemoryBlock bytes (data, size);
    makeDeviceCipher().encrypt (bytes);
    if (! store.getUserHrtfFile (0).replaceWithData (bytes.getData(), bytes.getSize()))
        std::abort();

    // The reader runs in this process, so the fuzzer sees its coverage (the plug-in runs it in a process
    // of its own with a CPU-time limit). A file on which libmysofa's reader never finishes therefore shows
    // here as a hang, where the plug-in's reader ends at its limit; none is among the seeds.
    if (database.loadUserHrtf (store, 0, true, HrtfDatabase::Reader::inProcess) == HrtfDatabase::SlotLoad::loaded)
        for (const auto& [azimuth, elevation] : { std::pair { 30.0f, 0.0f }, std::pair { 110.0f, -20.0f } })
            for (int intensityIndex = 0; intensityIndex <= 8; ++intensityIndex)
                for (const bool minimumPhase : { false, true })
                    database.buildSpeakerHrirs (azimuth, elevation, intensityIndex, minimumPhase);

    if (digest != setting.otherDigest
        && (database.loadUserHrtf (store, 1, true, HrtfDatabase::Reader::inProcess) != HrtfDatabase::SlotLoad::failed
            || database.getLastLoadProblem() != HrtfDatabase::LoadProblem::damaged))
        std::abort(); // bytes that are not those downloaded reached the reader
    return 0;
}
