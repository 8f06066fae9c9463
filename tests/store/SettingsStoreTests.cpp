/*
 * Checks the settings store against real files in a test folder: what it saves and reads back,
 * whom it notifies, what it makes of files it cannot read, and how it takes over the settings and
 * HRTF file of an older version. Most tests put files in place, build a store, which loads or
 * imports while it is made, and then look at both the store and the disk. A second store on the
 * same path stands for the next start of the program. Each change made through the store saves at
 * once and tells the listeners whether the file could be written.
 */
#include "StoreTestSupport.h"

#include "tavrel/platform/DataFolder.h"
#include "tavrel/store/DeviceId.h"
#include "tavrel/store/StoreFiles.h"

#include <sys/stat.h>

namespace
{
// The mask keeps the permission bits and drops the file type. A file that cannot be examined gives
// -1, which equals no mode.
int modeOf (const juce::File& f)
{
    struct stat st {};
    return ::stat (f.getFullPathName().toRawUTF8(), &st) == 0 ? (int) (st.st_mode & 0777) : -1;
}

// A file that cannot be read gives an empty block, so a missing file fails a comparison with bytes
// that are not empty.
juce::MemoryBlock fileBytes (const juce::File& f)
{
    juce::MemoryBlock b;
    f.loadFileAsData (b);
    return b;
}

// Writes the older file as one flat set of properties, which has room for a single user. The two
// files' property names differ, for example hrtfID here and hrtf_id in the record it is imported
// into.
void writeLegacySettings (const juce::String& email, const juce::String& hrtfId, const juce::String& imgId,
                          const juce::String& orvanteId)
{
    juce::ValueTree legacy ("settings");
    legacy.setProperty ("ValidEmail", email, nullptr);
    legacy.setProperty ("hrtfID", hrtfId, nullptr);
    legacy.setProperty ("imgID", imgId, nullptr);
    legacy.setProperty ("orvanteID", orvanteId, nullptr);
    writeEncrypted (tavrel::platform::legacySettingsFile(), treeBytes (legacy));
}

// Plain text in spite of its wording, so it does not decrypt on this machine. Its 64 bytes are a
// multiple of 8, so it is not the length that the cipher objects to.
const juce::MemoryBlock legacyHrtfBytes ("legacy hrtf: encrypted SOFA bytes as the old version stored them", 64);

// Returns void because the ASSERT macros need that. A failure here ends only this helper, and the
// calling test runs on.
void writeLegacyHrtf()
{
    const auto f = tavrel::platform::legacyHrtfFile();
    ASSERT_TRUE (f.getParentDirectory().createDirectory().wasOk());
    ASSERT_TRUE (f.replaceWithData (legacyHrtfBytes.getData(), legacyHrtfBytes.getSize()));
}
} // namespace

TEST_F (StoreTest, StartsWithoutUsersWhenNoSettingsFileExists)
{
    auto store = createPersistenceManager (settingsFile());
    EXPECT_EQ (store->getNumUsers(), 0);
    EXPECT_EQ (store->getCurrentUserIndex(), 0);
    EXPECT_TRUE (store->getUserIds().isEmpty());
    EXPECT_FALSE (store->isHeadphonesMessageDismissed());
    EXPECT_FALSE (settingsFile().exists()) << "building the store writes nothing";
}

TEST_F (StoreTest, SavedUsersAndSettingsAreReadBackByTheNextStorePrivately)
{
    {
        // This store is gone before the next one is made, so what the second reports can have come
        // only from the file.
        auto store = createPersistenceManager (settingsFile());
        store->registerUserAfterPin ("a@example.com");
        store->registerUserAfterPin ("b@example.com");
        store->setCurrentUserIndex (1);
        store->setHeadphonesMessageDismissed (true);
    }
    auto store = createPersistenceManager (settingsFile());
    EXPECT_EQ (store->getUserIds(), juce::StringArray ({ "a@example.com", "b@example.com" }));
    EXPECT_EQ (store->getCurrentUserIndex(), 1);
    EXPECT_TRUE (store->isHeadphonesMessageDismissed());

    int index = -1;
    EXPECT_TRUE (store->findUser ("b@example.com", index));
    EXPECT_EQ (index, 1);
    // The 7 is a mark: a search that finds nothing has to leave the caller's index as it was.
    index = 7;
    EXPECT_FALSE (store->findUser ("B@example.com", index)) << "user ids are case-sensitive";
    EXPECT_EQ (index, 7);

    EXPECT_EQ (modeOf (settingsFile()), 0600);
    // Climbs from the settings folder up to, but not including, the test's root, so each folder
    // made on the way must be open to the owner alone.
    for (auto folder = settingsFile().getParentDirectory(); folder != root; folder = folder.getParentDirectory())
        EXPECT_EQ (modeOf (folder), 0700) << folder.getFullPathName();

    const auto tree = readStoreFile (settingsFile());
    ASSERT_TRUE (tree.hasType ("bank"));
    // The type names belong to the file format: one "preset" child for each user below a "bank". A
    // later test shows that a tree of another type is not taken for a store.
    EXPECT_EQ (tree.getChild (0).getType().toString(), "preset");
}

TEST_F (StoreTest, CurrentUserIndexOutsideTheUsersGivesTheFirstUser)
{
    auto store = createPersistenceManager (settingsFile());
    for (auto id : { "a", "b", "c" })
        store->registerUserAfterPin (id);

    struct Case { int stored; int expected; };
    // With three users the valid indexes are 0 to 2. The 3 is the first one past the end, and it
    // gives 0, not the nearest valid index 2.
    for (const auto& c : { Case { 5, 0 }, Case { 3, 0 }, Case { -1, 0 }, Case { 2, 2 }, Case { 0, 0 } })
    {
        store->setCurrentUserIndex (c.stored);
        EXPECT_EQ (store->getCurrentUserIndex(), c.expected) << c.stored;
    }
}

TEST_F (StoreTest, ListenersHearEverySaveOnceAndOnlyWhileRegistered)
{
    auto store = createPersistenceManager (settingsFile());
    RecordingListener first, second;
    store->addListener (&first);
    // Added a second time on purpose: the two saves below must reach this listener twice and not
    // four times.
    store->addListener (&first);
    store->addListener (&second);

    store->registerUserAfterPin ("a@example.com");
    store->removeUserRecord ("nobody@example.com"); // an unknown user still saves
    // Each entry is one notification, and its value says whether the file was written.
    EXPECT_EQ (first.calls, std::vector<bool> ({ true, true }));
    EXPECT_EQ (second.calls, std::vector<bool> ({ true, true }));

    store->removeListener (&first);
    store->setHeadphonesMessageDismissed (true);
    // The third save must reach only the listener that is still registered, so the first stays at
    // 2 calls while the second goes to 3.
    EXPECT_EQ (first.calls.size(), 2u);
    EXPECT_EQ (second.calls.size(), 3u);

    // A listener that removes another during the notification: the removed one is not called.
    struct Remover : PersistenceManager::Listener
    {
        PersistenceManager* store = nullptr;
        PersistenceManager::Listener* victim = nullptr;
        // Removes the other one and then itself while the store is still going through its
        // listeners, so the store has to bear changes to the list during a notification.
        void settingsSaved (bool) override { store->removeListener (victim); store->removeListener (this); }
    };
    Remover a, b;
    a.store = b.store = store.get();
    // Each is the other's victim, so the outcome does not depend on which is called first. Both
    // pointers are set before the listeners are added, since a save would use them.
    a.victim = &b;
    b.victim = &a;
    store->addListener (&a);
    store->addListener (&b);
    EXPECT_TRUE (store->saveSettings());
    // Both have left the list by now, so this save goes through a list that shrank during the one
    // before.
    EXPECT_TRUE (store->saveSettings());
}

TEST_F (StoreTest, ASaveThatCannotWriteTheFileNotifiesFalseAndKeepsTheChangeInMemory)
{
    // The settings file's folder would have to be made below a plain file.
    ASSERT_TRUE (root.getChildFile ("blocked").replaceWithText ("not a folder"));
    PersistenceManager store (root.getChildFile ("blocked/Data/Presets"));
    RecordingListener first, second;
    store.addListener (&first);
    store.addListener (&second);

    store.registerUserAfterPin ("a@example.com");
    // The failed write reaches the listeners as false, while the new user stays in the list and
    // can be used for as long as this store lives.
    EXPECT_EQ (first.calls, std::vector<bool> ({ false }));
    EXPECT_EQ (second.calls, std::vector<bool> ({ false }));
    EXPECT_EQ (store.getUserIds(), juce::StringArray ("a@example.com"));

    // The target is a folder: nothing can be renamed over it, and failure is reported.
    ASSERT_TRUE (root.getChildFile ("dir/Presets/inner").createDirectory().wasOk());
    PersistenceManager overFolder (root.getChildFile ("dir/Presets"));
    EXPECT_FALSE (overFolder.saveSettings());
}

TEST_F (StoreTest, UnreadableSettingsFilesLeaveTheStoreEmptyAndTheFileUntouched)
{
    // The fixed seed gives the same bytes in each run. This matters because random blocks pass the
    // padding test now and then.
    juce::Random random (1234);
    auto randomBytes = [&random] (size_t n)
    {
        juce::MemoryBlock b (n);
        random.fillBitsRandomly (b.getData(), n);
        return b;
    };

    juce::ValueTree bank ("bank");
    juce::ValueTree user ("preset");
    user.setProperty ("profileName", "a@example.com", nullptr);
    bank.appendChild (user, nullptr);

    auto otherMachine = [] (const juce::MemoryBlock& plain)
    {
        const auto id = makeDeviceIdFor ("some-other-machine"); // kept alive while its bytes are the key
        auto b = plain;
        StoreCipher (id.toRawUTF8(), 10).encrypt (b);
        return b;
    };
    // Encrypts for this machine with valid padding, so the cipher lets the bytes through and it
    // falls to the reading of the tree to turn them away.
    auto wellPadded = [] (juce::MemoryBlock plain) { return encryptForDevice (plain.getData(), plain.getSize()); };

    juce::MemoryOutputStream hugeChildren;
    // Follows the binary form of a ValueTree: type name, number of properties, number of children.
    // It announces 0x7ffffff0 children, over two thousand million, and then ends, so a reader must
    // not rely on the count.
    hugeChildren.writeString ("bank");
    hugeChildren.writeCompressedInt (0);
    hugeChildren.writeCompressedInt (0x7ffffff0);

    juce::ValueTree other ("other");
    // A ValueTree can have only one parent and user already belongs to bank, so a copy goes in
    // here.
    other.appendChild (user.createCopy(), nullptr);

    struct Case { const char* what; juce::MemoryBlock bytes; };
    // The first rows give the cipher something to refuse, such as 15 bytes, which is no multiple
    // of 8. The padded ones decrypt and must fail later. The truncated store loses its last 3
    // bytes before it is encrypted, so its padding is in order and only the tree is incomplete.
    const Case cases[] = {
        { "empty file", {} },
        { "15 bytes", randomBytes (15) },
        { "random blocks", randomBytes (4096) },
        { "another machine's store", otherMachine (treeBytes (bank)) },
        { "valid padding, child count far beyond the data", wellPadded (hugeChildren.getMemoryBlock()) },
        { "valid padding, random plain bytes", wellPadded (randomBytes (333)) },
        { "a tree that is not a store", wellPadded (treeBytes (other)) },
        { "a truncated store", wellPadded (juce::MemoryBlock (treeBytes (bank).getData(), treeBytes (bank).getSize() - 3)) },
    };
    for (const auto& c : cases)
    {
        ASSERT_TRUE (settingsFile().getParentDirectory().createDirectory().wasOk());
        ASSERT_TRUE (settingsFile().replaceWithData (c.bytes.getData(), c.bytes.getSize()));

        auto store = createPersistenceManager (settingsFile());
        EXPECT_EQ (store->getNumUsers(), 0) << c.what;
        EXPECT_EQ (fileBytes (settingsFile()), c.bytes) << c.what << ": the file is kept until the next save";

        store->registerUserAfterPin ("new@example.com");
        // The first save replaces the unreadable file with a store that holds just the new user.
        EXPECT_EQ (readStoreFile (settingsFile()).getNumChildren(), 1) << c.what;
    }

    // A folder in place of the settings file is no file.
    settingsFile().deleteFile();
    ASSERT_TRUE (settingsFile().createDirectory().wasOk());
    EXPECT_EQ (createPersistenceManager (settingsFile())->getNumUsers(), 0);
}

TEST_F (StoreTest, TheOlderSettingsFileIsImportedOnceWithItsHrtf)
{
    // The older files must be in place before the store is made, because the import happens while
    // it is built.
    writeLegacySettings ("old@example.com", "legacy_hrtf_1", "img_1", "orv_1");
    writeLegacyHrtf();

    {
        auto store = createPersistenceManager (settingsFile());
        const auto legacy = store->readLegacySettings();
        EXPECT_EQ (legacy.validEmail, "old@example.com");
        EXPECT_EQ (legacy.hrtfID, "legacy_hrtf_1");

        ASSERT_EQ (store->getUserIds(), juce::StringArray ("old@example.com"));
        UserRecord r;
        ASSERT_TRUE (store->findUserRecord ("old@example.com", r));
        EXPECT_EQ (r.hrtf_id, "legacy_hrtf_1");
        EXPECT_EQ (r.img_id, "img_1");
        EXPECT_EQ (r.orvante_id, "orv_1");
        // This value is not in the older file; the import adds the identifier of the machine it
        // runs on.
        EXPECT_EQ (r.localMachineId, makeDeviceId());

        const auto copied = settingsFile().getSiblingFile ("legacy_hrtf_1");
        // The HRTF is copied byte for byte, still encrypted, to a file beside the settings file
        // that is named by its id.
        EXPECT_EQ (fileBytes (copied), legacyHrtfBytes);
        EXPECT_EQ (modeOf (copied), 0600);
        EXPECT_EQ (store->getUserHrtfFile (0), copied);
        EXPECT_TRUE (settingsFile().existsAsFile());
    }
    auto again = createPersistenceManager (settingsFile());
    EXPECT_EQ (again->getNumUsers(), 1) << "a store that holds a user imports nothing more";
}

TEST_F (StoreTest, AnImportedHrtfHasTheDigestOfItsPlainBytesRecordedWhenItDecrypts)
{
    const juce::MemoryBlock plain ("the plain bytes of an older SOFA file", 37);
    struct Case { const char* what; juce::MemoryBlock stored; juce::String digest; };
    // The digest is taken over the plain bytes and not over the stored ones. Where they cannot be
    // had it stays empty, yet the user is imported and the file copied all the same.
    const Case cases[] = {
        { "an encrypted file", encryptForDevice (plain.getData(), plain.getSize()), juce::SHA256 (plain).toHexString() },
        { "bytes that do not decrypt here", legacyHrtfBytes, {} },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Without this the user from the first row would still be in the store, and a store that
        // holds a user imports nothing.
        settingsFile().deleteFile();
        writeLegacySettings ("old@example.com", "legacy_hrtf_1", "img_1", "orv_1");
        const auto f = tavrel::platform::legacyHrtfFile();
        ASSERT_TRUE (f.getParentDirectory().createDirectory().wasOk());
        ASSERT_TRUE (f.replaceWithData (c.stored.getData(), c.stored.getSize()));

        auto store = createPersistenceManager (settingsFile());
        ASSERT_EQ (store->getNumUsers(), 1);
        EXPECT_EQ (store->getUserHrtfDigest (0), c.digest);
        EXPECT_EQ (fileBytes (store->getUserHrtfFile (0)), c.stored) << "copied as it was";
    }
}

TEST_F (StoreTest, TheOlderSettingsFileAddsNoUserWithoutEmailHrtfOrProfileId)
{
    struct Case { const char* email; const char* hrtf; const char* orvante; };
    // Each row leaves out one of the three values that are needed. The image id is not among them.
    // As nothing is saved, the next row again starts without a settings file.
    for (const auto& c : { Case { "old@example.com", "h1", "" }, Case { "", "h1", "o1" }, Case { "old@example.com", "", "o1" } })
    {
        writeLegacySettings (c.email, c.hrtf, "img", c.orvante);
        auto store = createPersistenceManager (settingsFile());
        EXPECT_EQ (store->getNumUsers(), 0);
        EXPECT_FALSE (settingsFile().exists());
    }

    // One that does not decrypt is no older settings file at all.
    ASSERT_TRUE (tavrel::platform::legacySettingsFile().replaceWithText ("garbage that is not encrypted"));
    auto store = createPersistenceManager (settingsFile());
    EXPECT_EQ (store->readLegacySettings().validEmail, "");
    EXPECT_EQ (store->getNumUsers(), 0);
}

TEST_F (StoreTest, AnOlderHrtfIdThatIsNoPlainNameCopiesNothing)
{
    // The older HRTF file does exist here, so if nothing is copied, the id is the reason and not a
    // missing source.
    writeLegacyHrtf();
    // Two of these ids contain a path. The other three are single names without a separator, so a
    // check for path characters alone would let them through.
    for (const char* id : { "../escape", "Presets", "Headphones", "sub/dir", "libTavrelQuivara.so" })
    {
        // Clears the whole folder each time, since the user imported for one id would keep the
        // next from being imported, and a file copied by mistake would be blamed on the wrong id.
        settingsFile().getParentDirectory().deleteRecursively();
        writeLegacySettings ("old@example.com", id, "", "orv");
        auto store = createPersistenceManager (settingsFile());

        EXPECT_FALSE (settingsFile().getParentDirectory().getSiblingFile ("escape").exists()) << id;
        EXPECT_FALSE (settingsFile().getSiblingFile ("Headphones").exists()) << id;
        EXPECT_FALSE (settingsFile().getSiblingFile ("libTavrelQuivara.so").exists()) << id;
        EXPECT_TRUE (readStoreFile (settingsFile()).hasType ("bank")) << id << ": the store file is the store";
        EXPECT_EQ (store->getUserHrtfFile (0), juce::File()) << id << ": the id never names a file";
    }
}
