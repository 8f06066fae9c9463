#include "tavrel/store/StoreFiles.h"
#include "tavrel/store/DeviceId.h"

#include <openssl/evp.h>

#include <cstring>

#if ! JUCE_WINDOWS
 #include <cerrno>
 #include <cstdlib>
 #include <fcntl.h>
 #include <sys/file.h>
 #include <sys/stat.h>
 #include <unistd.h>
#endif

namespace tavrel::store
{
bool isPlainStoreFileName (const juce::String& name)
{
    if (name.isEmpty() || name.getNumBytesAsUTF8() > 255)
        return false;

    // A name read back from the store's file may hold any bytes. One that is not well-formed UTF-8 (a
    // character cut short at the end, say) names no file, and stepping through it character by character
    // would read past its end: it is refused before anything walks it.
    const auto* bytes = name.toRawUTF8();
    if (! juce::CharPointer_UTF8::isValidString (bytes, (int) std::strlen (bytes)))
        return false;

    if (name == "." || name == ".." || name.startsWithChar ('.'))
        return false;
    if (name.containsAnyOf ("/\\:"))
        return false;
    for (auto p = name.getCharPointer(); ! p.isEmpty(); ++p)
        if (*p < 0x20 || *p == 0x7f)
            return false;

    // Names compared without case: the store must behave the same on case-insensitive file systems.
    for (const char* reserved : { "Presets", "Headphones" })
        if (name.equalsIgnoreCase (reserved))
            return false;

    // An HRTF id must never replace a library that is loaded from the same folder.
    for (const char* extension : { ".so", ".dll", ".dylib", ".vst3", ".aaxplugin" })
        if (name.endsWithIgnoreCase (extension) || name.containsIgnoreCase (juce::String (extension) + "."))
            return false;
    return true;
}

#if JUCE_WINDOWS

bool createPrivateFolder (const juce::File& folder)
{
    return folder.createDirectory().wasOk() && folder.isDirectory();
}

bool writeFileAtomically (const juce::File& target, const void* data, size_t size)
{
    if (! createPrivateFolder (target.getParentDirectory()))
        return false;
    juce::TemporaryFile temp (target, juce::TemporaryFile::useHiddenFile);
    {
        juce::FileOutputStream out (temp.getFile());
        if (! out.openedOk() || ! out.write (data, size))
            return false;
        out.flush();
        if (out.getStatus().failed())
            return false;
    }
    return temp.overwriteTargetFileWithTemporary();
}

#else

bool createPrivateFolder (const juce::File& folder)
{
    if (folder.isDirectory())
        return true;
    if (folder.getParentDirectory() == folder)
        return false;
    if (! createPrivateFolder (folder.getParentDirectory()))
        return false;

    // Another instance may create the same folder at the same moment, between the look above and this
    // line: that is a success too. Only what is there afterwards counts (a file of that name is no folder).
    if (::mkdir (folder.getFullPathName().toRawUTF8(), 0700) != 0 && errno != EEXIST)
        return false;
    return folder.isDirectory();
}

bool writeFileAtomically (const juce::File& target, const void* data, size_t size)
{
    const auto folder = target.getParentDirectory();
    if (! createPrivateFolder (folder))
        return false;

    // mkostemp makes a new file of mode 0600 with a name nobody else holds, so concurrent savers
    // never write into each other's temporary file; closed on exec, so a program that the host starts
    // meanwhile does not inherit it.
    auto pattern = folder.getChildFile ("." + target.getFileName() + ".XXXXXX").getFullPathName().toStdString();
    const int fd = ::mkostemp (pattern.data(), O_CLOEXEC);
    if (fd < 0)
        return false;

    bool ok = true;
    auto* bytes = static_cast<const char*> (data);
    size_t written = 0;
    while (ok && written < size)
    {
        const auto n = ::write (fd, bytes + written, size - written);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        if (ok)
            written += (size_t) n;
    }
    ok = ok && ::fsync (fd) == 0;
    ok = (::close (fd) == 0) && ok;
    ok = ok && ::rename (pattern.c_str(), target.getFullPathName().toRawUTF8()) == 0;

    if (! ok)
    {
        ::unlink (pattern.c_str());
        return false;
    }

    // Make the rename itself durable; a failure here does not undo a completed replace.
    if (const int dirFd = ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dirFd >= 0)
    {
        ::fsync (dirFd);
        ::close (dirFd);
    }
    return true;
}

#endif

void removeStaleTemporaryFiles (const juce::File& target, juce::RelativeTime maxAge)
{
    const auto folder = target.getParentDirectory();
    if (! folder.isDirectory())
        return;
    const auto cutoff = juce::Time::getCurrentTime() - maxAge;
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "." + target.getFileName() + ".??????",
                                                             juce::File::findFiles))
        if (entry.getModificationTime() < cutoff)
            entry.getFile().deleteFile();
}

std::optional<juce::MemoryBlock> readWholeFile (const juce::File& file, long long maxBytes)
{
    if (! file.existsAsFile())
        return std::nullopt;

    // Read through one open handle up to its end. Another instance may rename a new file over this one at
    // any moment; any size taken from the path could belong to that other file.
    juce::MemoryOutputStream out;
    char chunk[16384];
    const auto keep = [&out, maxBytes] (const char* data, size_t n)
    {
        out.write (data, n);
        return (long long) out.getDataSize() <= maxBytes;
    };

#if JUCE_WINDOWS
    juce::FileInputStream in (file);
    if (! in.openedOk())
        return std::nullopt;
    for (;;)
    {
        const int n = in.read (chunk, (int) sizeof (chunk));
        if (n < 0 || in.getStatus().failed())
            return std::nullopt;
        if (n == 0)
            break;
        if (! keep (chunk, (size_t) n))
            return std::nullopt;
    }
#else
    // Opened closed-on-exec (the framework's streams are not), so a program that the host starts while
    // the file is read does not inherit it.
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    bool ok = true;
    for (;;)
    {
        const auto n = ::read (fd, chunk, sizeof (chunk));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
        {
            ok = n == 0;
            break;
        }
        if (! keep (chunk, (size_t) n))
        {
            ok = false;
            break;
        }
    }
    ::close (fd);
    if (! ok)
        return std::nullopt;
#endif
    return out.getMemoryBlock();
}

std::optional<juce::MemoryBlock> readDecryptedFile (const juce::File& file, long long maxBytes)
{
    auto bytes = readWholeFile (file, maxBytes);
    if (! bytes || bytes->getSize() == 0)
        return std::nullopt;

    const int plain = makeDeviceCipher().decrypt (bytes->getData(), bytes->getSize());
    if (plain < 0)
        return std::nullopt;
    bytes->setSize ((size_t) plain);
    return bytes;
}

namespace
{
// Walks the framework's binary value-tree form exactly as its reader does, but checks every count
// and length against the bytes that remain before anything would be allocated for it.
class TreeChecker
{
public:
    TreeChecker (const void* d, size_t n, int depth) : data (static_cast<const juce::uint8*> (d)), size (n), maxDepth (depth) {}

    bool checkTree (int depth)
    {
        if (depth > maxDepth)
            return false;
        size_t typeLength = 0;
        if (! skipString (typeLength) || typeLength == 0)
            return false;

        int numProps = 0;
        if (! readCount (numProps))
            return false;
        for (int i = 0; i < numProps; ++i)
        {
            size_t nameLength = 0;
            if (! skipString (nameLength) || nameLength == 0 || ! checkVar (depth + 1))
                return false;
        }

        int numChildren = 0;
        if (! readCount (numChildren))
            return false;
        for (int i = 0; i < numChildren; ++i)
            if (! checkTree (depth + 1))
                return false;
        return true;
    }

private:
    size_t remaining() const noexcept { return size - pos; }

    bool readByte (juce::uint8& b)
    {
        if (remaining() < 1)
            return false;
        b = data[pos++];
        return true;
    }

    bool readCompressedInt (int& value)
    {
        juce::uint8 sizeByte = 0;
        if (! readByte (sizeByte))
            return false;
        if (sizeByte == 0)
        {
            value = 0;
            return true;
        }
        const int numBytes = sizeByte & 0x7f;
        if (numBytes > 4 || remaining() < (size_t) numBytes)
            return false;
        juce::uint8 bytes[4] = {};
        for (int i = 0; i < numBytes; ++i)
            bytes[i] = data[pos++];
        const auto magnitude = juce::ByteOrder::littleEndianInt (bytes);
        if (magnitude > (juce::uint32) std::numeric_limits<int>::max())
            return false;
        value = (sizeByte & 0x80) ? -(int) magnitude : (int) magnitude;
        return true;
    }

    // A count of items, each of which takes at least one byte of what follows.
    bool readCount (int& count)
    {
        return readCompressedInt (count) && count >= 0 && (size_t) count <= remaining();
    }

    bool skipString (size_t& length)
    {
        const auto* start = data + pos;
        const auto* end = static_cast<const juce::uint8*> (std::memchr (start, 0, remaining()));
        if (end == nullptr)
            return false;
        length = (size_t) (end - start);
        pos += length + 1;
        return true;
    }

    bool skip (size_t n)
    {
        if (remaining() < n)
            return false;
        pos += n;
        return true;
    }

    bool checkVar (int depth)
    {
        if (depth > maxDepth)
            return false;
        int numBytes = 0;
        if (! readCompressedInt (numBytes) || numBytes < 0)
            return false;
        if (numBytes == 0)
            return true; // void
        if ((size_t) numBytes > remaining())
            return false;

        juce::uint8 marker = 0;
        readByte (marker);
        const auto payload = (size_t) numBytes - 1;
        switch (marker)
        {
            case 1: return payload == 4 && skip (4);                   // int
            case 2: case 3: return payload == 0;                       // true, false
            case 4: case 6: return payload == 8 && skip (8);           // double, int64
            case 5: case 8: return skip (payload);                     // string, binary
            case 9: return payload == 0;                               // undefined
            case 7:                                                    // array
            {
                const auto start = pos;
                int numItems = 0;
                if (! readCount (numItems))
                    return false;
                for (int i = 0; i < numItems; ++i)
                    if (! checkVar (depth + 1))
                        return false;
                return pos - start == payload;
            }
            default: return false;
        }
    }

    const juce::uint8* data;
    size_t size;
    size_t pos = 0;
    int maxDepth;
};
} // namespace

bool isWellFormedValueTree (const void* data, size_t size, int maxDepth)
{
    if (data == nullptr || size == 0)
        return false;
    return TreeChecker (data, size, maxDepth).checkTree (0);
}

juce::ValueTree readValueTree (const void* data, size_t size)
{
    if (! isWellFormedValueTree (data, size))
        return {};
    return juce::ValueTree::readFromData (data, size);
}
namespace
{
// SHA-256 fed piece by piece (OpenSSL's, which uses the CPU's hashing instructions where there are
// some: a 50 MB profile is hashed in a fraction of a second).
class Sha256
{
public:
    Sha256() : context (EVP_MD_CTX_new())
    {
        if (context != nullptr)
            EVP_DigestInit_ex (context, EVP_sha256(), nullptr);
    }
    ~Sha256() { EVP_MD_CTX_free (context); }
    Sha256 (const Sha256&) = delete;
    Sha256& operator= (const Sha256&) = delete;

    void add (const void* data, size_t size)
    {
        if (context != nullptr && size > 0)
            EVP_DigestUpdate (context, data, size);
    }

    /** Lower-case hex; empty when the hash could not be made. */
    juce::String finish()
    {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        if (context == nullptr || EVP_DigestFinal_ex (context, digest, &length) != 1)
            return {};
        return juce::String::toHexString (digest, (int) length, 0);
    }

private:
    EVP_MD_CTX* context;
};
} // namespace

juce::String hrtfDigestOf (const void* plainData, size_t size)
{
    Sha256 hash;
    hash.add (plainData, size);
    return hash.finish();
}

std::optional<DecryptedHrtf> readDecryptedHrtf (const juce::File& file, long long maxBytes, HrtfReadProblem& problem,
                                                int* systemError)
{
    problem = HrtfReadProblem::unreadable;
    int ignored = 0;
    int& error = systemError != nullptr ? *systemError : ignored;
    error = 0;
   #if JUCE_WINDOWS
    juce::ignoreUnused (file, maxBytes);
    return std::nullopt;
   #else
    // The step that failed, and why: the file's own fault unless said otherwise.
    auto failed = [&problem, &error] (HrtfReadProblem why) -> std::optional<DecryptedHrtf> {
        error = errno;
        problem = why;
        return std::nullopt;
    };
    // Sized and read through one descriptor: another instance may rename a new file over this one at
    // any moment, and a size taken from the path could belong to that other file.
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return failed (HrtfReadProblem::unreadable);
    struct Closer
    {
        int fd;
        ~Closer() { ::close (fd); }
    } closer { fd };

    struct stat info {};
    errno = 0;
    if (::fstat (fd, &info) != 0 || ! S_ISREG (info.st_mode) || info.st_size <= 0 || info.st_size > maxBytes)
        return failed (HrtfReadProblem::unreadable);
    const auto size = (size_t) info.st_size;
    if (size % 8 != 0)
    {
        problem = HrtfReadProblem::notDecryptable;
        return std::nullopt;
    }

    DecryptedHrtf result;
    errno = 0;
    result.file = std::make_unique<tavrel::platform::MemoryFile> (size);
    if (! result.file->isOpen() || result.file->data() == nullptr)
        return failed (HrtfReadProblem::noMemoryFile);
    auto* bytes = static_cast<juce::uint8*> (result.file->data());

    // One pass over the bytes, a piece at a time while it is in the cache: read into the memory file,
    // decrypt in place, hash the plain bytes. The last block holds the padding: it is hashed at the end,
    // once the padding's length is known.
    const auto cipher = makeDeviceCipher();
    Sha256 hash;
    constexpr size_t piece = (size_t) 1 << 20;
    size_t received = 0, decrypted = 0, hashed = 0;
    while (received < size)
    {
        const auto n = ::read (fd, bytes + received, std::min (piece, size - received));
        if (n < 0 && errno == EINTR)
            continue;
        // A page of the memory file that the system could not give at that moment is no fault of the file.
        if (n < 0 && (errno == EFAULT || errno == ENOMEM))
            return failed (HrtfReadProblem::noMemoryFile);
        if (n == 0)
            errno = 0;
        if (n <= 0)
            return failed (HrtfReadProblem::unreadable); // shorter than it was when opened
        received += (size_t) n;
        const auto wholeBlocks = received - received % 8;
        cipher.decryptBlocks (bytes + decrypted, wholeBlocks - decrypted);
        decrypted = wholeBlocks;
        const auto plainSoFar = decrypted >= 8 ? decrypted - 8 : 0;
        hash.add (bytes + hashed, plainSoFar - hashed);
        hashed = plainSoFar;
    }
    char more = 0;
    errno = 0;
    if (::read (fd, &more, 1) != 0)
        return failed (HrtfReadProblem::unreadable); // longer than it was when opened

    const auto padding = (size_t) bytes[size - 1];
    if (padding == 0 || padding > 8)
    {
        problem = HrtfReadProblem::notDecryptable;
        return std::nullopt;
    }
    const auto plainSize = size - padding;
    hash.add (bytes + hashed, plainSize - hashed);
    result.digest = hash.finish();
    errno = 0;
    if (result.digest.isEmpty())
        return failed (HrtfReadProblem::unreadable);
    // Sealing fails while the system still holds a page of the file for its own work (moving it, for
    // one): no fault of the file either.
    if (! result.file->shrink (plainSize) || ! result.file->seal())
        return failed (HrtfReadProblem::noMemoryFile);
    problem = HrtfReadProblem::none;
    return result;
   #endif
}

namespace
{
// A leading dot: no HRTF id (a plain store file name) can name it. A handful of entries is plenty: a
// new download replaces a user's file, and the oldest entries go first.
const char* const stalledHrtfListName = ".stalled-hrtf";
const char* const stalledHrtfLockName = ".stalled-hrtf.lock";
constexpr int maxStalledHrtfs = 16;
constexpr long long maxStalledListBytes = 4096;

// The list is read, changed and written by one instance at a time, in every process on the machine:
// otherwise two that remember a file at the same moment both start from the same list, and the later
// write drops the other's entry. The lock is on a file of its own (the list is replaced by a rename, and a
// lock on it would hold the file that was replaced); a flock belongs to the open file, so two instances
// in one process exclude each other just as two processes do. Without the lock file the list is changed
// as before (quietly, as it is read and written).
class StalledListLock
{
public:
    explicit StalledListLock (const juce::File& storeFolder)
    {
       #if ! JUCE_WINDOWS
        if (! createPrivateFolder (storeFolder))
            return;
        fd = ::open (storeFolder.getChildFile (stalledHrtfLockName).getFullPathName().toRawUTF8(),
                     O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        while (fd >= 0 && ::flock (fd, LOCK_EX) != 0)
        {
            if (errno != EINTR)
            {
                ::close (fd);
                fd = -1;
            }
        }
       #else
        juce::ignoreUnused (storeFolder);
       #endif
    }

    ~StalledListLock()
    {
       #if ! JUCE_WINDOWS
        if (fd >= 0)
            ::close (fd); // releases the lock
       #endif
    }

    StalledListLock (const StalledListLock&) = delete;
    StalledListLock& operator= (const StalledListLock&) = delete;

private:
    int fd = -1;
};

juce::StringArray readStalledHrtfs (const juce::File& storeFolder)
{
    juce::StringArray digests;
    if (auto bytes = readWholeFile (storeFolder.getChildFile (stalledHrtfListName), maxStalledListBytes))
        digests.addLines (bytes->toString());
    digests.removeEmptyStrings();
    return digests;
}
} // namespace

bool isStalledHrtf (const juce::File& storeFolder, const juce::String& digest)
{
    return digest.isNotEmpty() && readStalledHrtfs (storeFolder).contains (digest);
}

void rememberStalledHrtf (const juce::File& storeFolder, const juce::String& digest)
{
    if (digest.isEmpty() || ! digest.containsOnly ("0123456789abcdef"))
        return;
    const StalledListLock lock (storeFolder);
    auto digests = readStalledHrtfs (storeFolder);
    if (digests.contains (digest))
        return;
    digests.add (digest);
    while (digests.size() > maxStalledHrtfs)
        digests.remove (0);
    const auto text = digests.joinIntoString ("\n") + "\n";
    writeFileAtomically (storeFolder.getChildFile (stalledHrtfListName), text.toRawUTF8(), text.getNumBytesAsUTF8());
}
} // namespace tavrel::store
