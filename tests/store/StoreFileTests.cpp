#include "StoreTestSupport.h"
#include "SyncWatch.h"
#include "Waiting.h"

#include "tavrel/platform/DataFolder.h"
#include "tavrel/store/DeviceId.h"
#include "tavrel/store/StoreFiles.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <thread>
#include <vector>

namespace
{
juce::ValueTree sampleStore()
{
    juce::ValueTree bank ("bank");
    bank.setProperty ("lastSelectedPreset", 1, nullptr);
    bank.setProperty ("headphonesMessageDismissed", true, nullptr);
    for (int i = 0; i < 3; ++i)
    {
        juce::ValueTree user ("preset");
        user.setProperty ("profileName", "user" + juce::String (i) + "@example.com", nullptr);
        user.setProperty ("hrtf_status_code", 200, nullptr);
        user.setProperty ("timestamp", 1700000000.5 + i, nullptr);
        user.setProperty ("big", (juce::int64) 1 << 40, nullptr);
        user.setProperty ("list", juce::Array<juce::var> { 1, "two", juce::Array<juce::var> { 3.0 } }, nullptr);
        user.setProperty ("blob", juce::var (juce::MemoryBlock ("abc", 3)), nullptr);
        user.setProperty ("none", juce::var(), nullptr);
        bank.appendChild (user, nullptr);
    }
    return bank;
}

int modeOf (const juce::File& f)
{
    struct stat st {};
    return ::stat (f.getFullPathName().toRawUTF8(), &st) == 0 ? (int) (st.st_mode & 0777) : -1;
}

// Hand-made value-tree bytes: the framework's form with counts chosen by the test.
struct Bytes
{
    juce::MemoryOutputStream out;
    Bytes& str (const char* s) { out.writeString (s); return *this; }
    Bytes& count (int n) { out.writeCompressedInt (n); return *this; }
    Bytes& byte (int b) { out.writeByte ((char) b); return *this; }
    /** A text value of exactly these bytes, which need not be well-formed UTF-8, and the terminating zero
        that the framework writes after them (which a damaged file need not hold). */
    Bytes& text (const char* raw, size_t n, bool terminated = true)
    {
        count ((int) n + (terminated ? 2 : 1)).byte (5);
        out.write (raw, n);
        return terminated ? byte (0) : *this;
    }
    juce::MemoryBlock block() { return out.getMemoryBlock(); }
};

// The bytes of a name that ends in a character cut short: "hrtf_" and the first two of the three bytes
// of a CJK character.
const char cutShortName[] = { 'h', 'r', 't', 'f', '_', (char) 0xef, (char) 0xbc };

/** The open descriptors of this process that name the file, with their open flags as the kernel reports them. */
std::vector<int> openFlagsOf (const juce::File& file)
{
    std::vector<int> flags;
    for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc/self/fd"), false, "*", juce::File::findFiles))
    {
        if (entry.getFile().getLinkedTarget() != file)
            continue;
        std::ifstream info ("/proc/self/fdinfo/" + entry.getFile().getFileName().toStdString());
        std::string key, value;
        while (info >> key >> value)
            if (key == "flags:")
                flags.push_back ((int) std::stol (value, nullptr, 8));
    }
    return flags;
}
} // namespace

TEST (StoreFileNames, OnlyPlainNamesThatAreNotStoreFilesOrLibrariesAreAccepted)
{
    struct Case { const char* name; bool accepted; };
    const Case cases[] = {
        { "hrtf_5f3a9c", true }, { "1234-abcd.sofa", true }, { "generic", true },
        { "", false }, { ".", false }, { "..", false }, { ".hidden", false },
        { "../Presets", false }, { "a/b", false }, { "a\\b", false }, { "/etc/passwd", false },
        { "C:evil", false }, { "name\nline", false },
        { "Presets", false }, { "presets", false }, { "Headphones", false },
        { "TavrelPlus.dll", false }, { "libTavrelQuivara.so", false }, { "model.so.1", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (tavrel::store::isPlainStoreFileName (c.name), c.accepted) << "'" << c.name << "'";
    EXPECT_FALSE (tavrel::store::isPlainStoreFileName (juce::String::repeatedString ("x", 256)));
    EXPECT_FALSE (tavrel::store::isPlainStoreFileName (juce::String::fromUTF8 (cutShortName, (int) sizeof (cutShortName))));
}

TEST_F (StoreTest, AStoredHrtfIdThatEndsInACharacterCutShortNamesNoFile)
{
    // A user record as a damaged store file may hold it: the id's last character is cut short, with or
    // without the zero after it (a flipped bit of the encrypted file does such things). Reading it must
    // neither read past the name (without the zero, AddressSanitizer sees that) nor give a file.
    for (const bool terminated : { true, false })
    {
        SCOPED_TRACE (terminated ? "with its terminating zero" : "without a terminating zero");
        const auto plain = Bytes().str ("bank").count (0).count (1)
                               .str ("preset").count (2)
                               .str ("profileName").text ("a@b.c", 5)
                               .str ("hrtf_id").text (cutShortName, sizeof (cutShortName), terminated)
                               .count (0)
                               .block();
        writeEncrypted (settingsFile(), plain);
        PersistenceManager store (settingsFile());
        ASSERT_EQ (store.getUserIds(), juce::StringArray ("a@b.c"));
        EXPECT_TRUE (store.getUserHrtfFile (0) == juce::File()) << store.getUserHrtfFile (0).getFullPathName();
    }
}

TEST_F (StoreTest, EveryFileTheStoreHoldsOpenIsClosedWhenTheHostStartsAProgram)
{
    // Written: the new file beside the target is flushed while it is open.
    const auto target = root.getChildFile ("Presets");
    const auto synced = syncwatch::syncsDuring ([&] { ASSERT_TRUE (tavrel::store::writeFileAtomically (target, "new", 3)); });
    ASSERT_GE (synced.size(), 2u) << "the new file and its folder";
    for (const auto& d : synced)
        EXPECT_TRUE (d.closedOnExec) << d.path;

    // Read: through a pipe in place of the file, the reader waits with the file open until it is written.
    const auto pipe = root.getChildFile ("pipe");
    ASSERT_EQ (::mkfifo (pipe.getFullPathName().toRawUTF8(), 0600), 0);
    std::optional<juce::MemoryBlock> read;
    std::thread reader ([&] { read = tavrel::store::readWholeFile (pipe, 1000); });
    const int writer = ::open (pipe.getFullPathName().toRawUTF8(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE (writer, 0);
    std::vector<int> readerFlags;
    const bool seen = testsupport::sleepUntil ([&]
    {
        readerFlags.clear();
        for (int flags : openFlagsOf (pipe))
            if ((flags & O_ACCMODE) == O_RDONLY)
                readerFlags.push_back (flags);
        return ! readerFlags.empty();
    });
    ::write (writer, "abc", 3);
    ::close (writer);
    reader.join();
    ASSERT_TRUE (seen);
    for (int flags : readerFlags)
        EXPECT_NE (flags & O_CLOEXEC, 0);
    ASSERT_TRUE (read.has_value());
    EXPECT_EQ (read->toString(), "abc");
}

TEST (StoreTreeCheck, AcceptsWhatTheFrameworkWritesAndRefusesEveryTruncation)
{
    const auto bytes = treeBytes (sampleStore());
    ASSERT_TRUE (tavrel::store::isWellFormedValueTree (bytes.getData(), bytes.getSize()));
    EXPECT_TRUE (tavrel::store::readValueTree (bytes.getData(), bytes.getSize()).isEquivalentTo (sampleStore()));

    // Anything after the tree is ignored, as the reader ignores it.
    auto padded = bytes;
    padded.append ("\x01\x02\x03", 3);
    EXPECT_TRUE (tavrel::store::isWellFormedValueTree (padded.getData(), padded.getSize()));

    for (size_t n = 0; n < bytes.getSize(); ++n)
        EXPECT_FALSE (tavrel::store::isWellFormedValueTree (bytes.getData(), n)) << "cut at " << n;
}

TEST (StoreTreeCheck, RefusesCountsAndLengthsThatExceedTheInput)
{
    struct Case { const char* what; juce::MemoryBlock bytes; };
    std::vector<Case> cases;
    cases.push_back ({ "huge property count", Bytes().str ("bank").count (0x7fffffff).block() });
    cases.push_back ({ "negative property count", Bytes().str ("bank").count (-1).count (0).block() });
    cases.push_back ({ "huge child count", Bytes().str ("bank").count (0).count (0x7ffffff0).block() });
    cases.push_back ({ "string longer than the data", Bytes().str ("bank").count (1).str ("p").count (0x7fffffff).byte (5).str ("x").count (0).block() });
    cases.push_back ({ "binary longer than the data", Bytes().str ("bank").count (1).str ("p").count (1000000).byte (8).count (0).block() });
    cases.push_back ({ "huge array", Bytes().str ("bank").count (1).str ("p").count (6).byte (7).count (0x7fffffff).count (0).block() });
    cases.push_back ({ "int of the wrong size", Bytes().str ("bank").count (1).str ("p").count (3).byte (1).byte (0).byte (0).count (0).block() });
    cases.push_back ({ "unknown value marker", Bytes().str ("bank").count (1).str ("p").count (1).byte (42).count (0).block() });
    cases.push_back ({ "five-byte compressed int", Bytes().str ("bank").byte (5).byte (0).byte (0).byte (0).byte (0).byte (0).block() });
    cases.push_back ({ "empty property name", Bytes().str ("bank").count (1).str ("").count (1).byte (2).count (0).block() });
    cases.push_back ({ "empty child type", Bytes().str ("bank").count (0).count (1).str ("").count (0).count (0).block() });
    cases.push_back ({ "no terminating zero", Bytes().byte ('b').byte ('a').byte ('n').byte ('k').block() });

    Bytes deep;
    for (int i = 0; i < 40; ++i)
        deep.str ("n").count (0).count (1);
    deep.str ("leaf").count (0).count (0);
    cases.push_back ({ "nesting deeper than any store", deep.block() });

    for (auto& c : cases)
    {
        EXPECT_FALSE (tavrel::store::isWellFormedValueTree (c.bytes.getData(), c.bytes.getSize())) << c.what;
        EXPECT_FALSE (tavrel::store::readValueTree (c.bytes.getData(), c.bytes.getSize()).isValid()) << c.what;
    }
}

TEST_F (StoreTest, AtomicWritesArePrivateAndCreateMissingFoldersPrivately)
{
    const auto target = root.getChildFile ("new/inner/file");
    ASSERT_TRUE (tavrel::store::writeFileAtomically (target, "hello", 5));
    EXPECT_EQ (target.loadFileAsString(), "hello");
    EXPECT_EQ (modeOf (target), 0600);
    EXPECT_EQ (modeOf (root.getChildFile ("new")), 0700);
    EXPECT_EQ (modeOf (root.getChildFile ("new/inner")), 0700);

    ASSERT_TRUE (tavrel::store::writeFileAtomically (target, "bye", 3));
    EXPECT_EQ (target.loadFileAsString(), "bye");
    EXPECT_EQ (modeOf (target), 0600);
    EXPECT_EQ (root.getChildFile ("new/inner").getNumberOfChildFiles (juce::File::findFilesAndDirectories
                                                                       | juce::File::ignoreHiddenFiles, "*"), 1)
        << "no temporary file is left behind";
    EXPECT_EQ (root.getChildFile ("new/inner").getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 1);
}

// Instances that save into a store whose folders do not exist yet, at the same moment: each creates
// what is missing or finds it made by another, and every save succeeds.
TEST_F (StoreTest, SaversCreatingTheSameMissingFoldersAtOnceAllSucceed)
{
    constexpr int savers = 8;
    for (int round = 0; round < 100; ++round)
    {
        const auto folder = root.getChildFile ("round" + juce::String (round) + "/a/b/c/d");
        std::atomic<int> ready { 0 };
        std::atomic<bool> go { false };
        bool saved[savers] = {};
        std::vector<std::thread> threads;
        for (int i = 0; i < savers; ++i)
            threads.emplace_back ([&, i] {
                ++ready;
                while (! go.load())
                    std::this_thread::yield();
                saved[i] = tavrel::store::writeFileAtomically (folder.getChildFile ("file" + juce::String (i)), "x", 1);
            });
        while (ready.load() < savers)
            std::this_thread::yield();
        go = true;
        for (auto& t : threads)
            t.join();
        for (int i = 0; i < savers; ++i)
            ASSERT_TRUE (saved[i]) << "round " << round << ", saver " << i;
        EXPECT_EQ (modeOf (folder), 0700);
    }
}

TEST_F (StoreTest, AFailedAtomicWriteReportsFailureAndLeavesNoTemporaryFile)
{
    // The target is a folder: the new file cannot replace it.
    const auto target = root.getChildFile ("occupied");
    ASSERT_TRUE (target.getChildFile ("keep").create().wasOk());
    EXPECT_FALSE (tavrel::store::writeFileAtomically (target, "x", 1));
    EXPECT_TRUE (target.getChildFile ("keep").existsAsFile());
    EXPECT_EQ (root.getNumberOfChildFiles (juce::File::findFiles, "*"), 0);

    // A parent that is a file cannot become a folder.
    ASSERT_TRUE (root.getChildFile ("plain").replaceWithText ("x"));
    EXPECT_FALSE (tavrel::store::writeFileAtomically (root.getChildFile ("plain/below/file"), "x", 1));
}

TEST_F (StoreTest, TemporaryFilesOfADeadSaverAreRemovedOnlyWhenStale)
{
    const auto target = root.getChildFile ("Presets");
    const auto stale = root.getChildFile (".Presets.Ab12Cd");
    const auto fresh = root.getChildFile (".Presets.Ef34Gh");
    const auto other = root.getChildFile (".Other.Ab12Cd");
    for (const auto& f : { stale, fresh, other })
        ASSERT_TRUE (f.replaceWithText ("partial"));
    ASSERT_TRUE (stale.setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::hours (2)));
    ASSERT_TRUE (other.setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::hours (2)));

    PersistenceManager store (target);
    EXPECT_FALSE (stale.exists());
    EXPECT_TRUE (fresh.exists());
    EXPECT_TRUE (other.exists());
}

// A profile is read, decrypted and hashed a piece at a time: whatever the length and wherever the pieces
// end, the memory file holds exactly the plain bytes, the digest is the whole file's, and the file cannot
// be changed by whoever it is handed to.
TEST_F (StoreTest, AStoredProfileIsReadDecryptedAndHashedAsTheWholeFileWouldBe)
{
    using tavrel::store::HrtfReadProblem;
    juce::Random random (7);
    for (const size_t length : { (size_t) 1, (size_t) 7, (size_t) 8, (size_t) 9, ((size_t) 1 << 20) - 3,
                                 ((size_t) 3 << 20) + 13 })
    {
        SCOPED_TRACE ((int) length);
        juce::MemoryBlock plain (length);
        random.fillBitsRandomly (plain.getData(), length);
        const auto file = root.getChildFile ("profile");
        writeEncrypted (file, plain);

        auto problem = HrtfReadProblem::unreadable;
        auto read = tavrel::store::readDecryptedHrtf (file, 16 << 20, problem);
        ASSERT_TRUE (read.has_value());
        EXPECT_EQ (problem, HrtfReadProblem::none);
        EXPECT_EQ (read->digest, juce::SHA256 (plain).toHexString());
        EXPECT_EQ (read->digest, tavrel::store::hrtfDigestOf (plain.getData(), plain.getSize()));

        const int fd = read->file->descriptor();
        ASSERT_EQ (::lseek (fd, 0, SEEK_END), (off_t) length);
        juce::MemoryBlock back (length);
        ASSERT_EQ (::pread (fd, back.getData(), length, 0), (ssize_t) length);
        EXPECT_EQ (back, plain);
        EXPECT_EQ (::pwrite (fd, "x", 1, 0), -1) << "sealed against writes";
        EXPECT_NE (::ftruncate (fd, 0), 0) << "sealed against shrinking";
    }

    struct Case { const char* name; juce::MemoryBlock bytes; long long maxBytes; HrtfReadProblem problem; };
    // One block whose last plain byte, 9, is no padding count.
    juce::uint8 block[8] = { 1, 2, 3, 4, 5, 6, 7, 9 };
    auto half = [&block] (int at) { return juce::ByteOrder::littleEndianInt (block + at); };
    juce::uint32 l = half (0), r = half (4);
    makeDeviceCipher().encryptBlock (l, r);
    for (int i = 0; i < 4; ++i)
    {
        block[i] = (juce::uint8) (l >> (8 * i));
        block[4 + i] = (juce::uint8) (r >> (8 * i));
    }
    const Case cases[] = {
        { "no padding count at the end", juce::MemoryBlock (block, 8), 1 << 20, HrtfReadProblem::notDecryptable },
        { "empty", {}, 1 << 20, HrtfReadProblem::unreadable },
        { "larger than allowed", encryptForDevice ("0123456789", 10), 8, HrtfReadProblem::unreadable },
        { "not whole blocks", juce::MemoryBlock ("0123456789", 10), 1 << 20, HrtfReadProblem::notDecryptable },
    };
    for (const auto& c : cases)
    {
        const auto file = root.getChildFile ("case");
        ASSERT_TRUE (file.replaceWithData (c.bytes.getData(), c.bytes.getSize()));
        auto problem = HrtfReadProblem::none;
        EXPECT_FALSE (tavrel::store::readDecryptedHrtf (file, c.maxBytes, problem).has_value()) << c.name;
        EXPECT_EQ (problem, c.problem) << c.name;
    }
    auto problem = HrtfReadProblem::none;
    EXPECT_FALSE (tavrel::store::readDecryptedHrtf (root.getChildFile ("missing"), 1 << 20, problem).has_value());
    EXPECT_EQ (problem, HrtfReadProblem::unreadable);
}

// Two instances in one process that remember stalled files at the same time: each keeps all of its own.
TEST_F (StoreTest, TwoInstancesRememberingStalledFilesAtOnceLoseNoEntry)
{
    const auto folder = tavrel::platform::dataFolder();
    auto digestOf = [] (const juce::String& tag, int i)
    {
        const auto text = tag + juce::String (i);
        return tavrel::store::hrtfDigestOf (text.toRawUTF8(), text.getNumBytesAsUTF8());
    };
    std::atomic<bool> go { false };
    auto remember = [&] (juce::String tag)
    {
        while (! go.load())
            std::this_thread::yield();
        for (int i = 0; i < 8; ++i)
            tavrel::store::rememberStalledHrtf (folder, digestOf (tag, i));
    };
    std::thread first (remember, juce::String ("first")), second (remember, juce::String ("second"));
    go = true;
    first.join();
    second.join();
    for (const char* tag : { "first", "second" })
        for (int i = 0; i < 8; ++i)
            EXPECT_TRUE (tavrel::store::isStalledHrtf (folder, digestOf (tag, i))) << tag << " " << i;
}
