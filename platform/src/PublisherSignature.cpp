/*
 * Verifies that a shared library carries a valid Ed25519 signature and loads it from the very
 * bytes that were verified. openSignedLibrary reads the file once into memory, verifySignedLibrary
 * checks the trailer at its end, and openLibraryFromMemory copies what precedes the trailer into a
 * sealed memory file for the loader. The path is not opened again after that read, so a later
 * change on disk cannot alter what is loaded. makeSignatureTrailer produces the matching trailer
 * from a private key.
 */
#include "tavrel/platform/PublisherSignature.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cerrno>
#include <cstring>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavrel::platform
{
namespace
{
struct PkeyDeleter { void operator() (EVP_PKEY* k) const noexcept { EVP_PKEY_free (k); } };
struct MdCtxDeleter { void operator() (EVP_MD_CTX* c) const noexcept { EVP_MD_CTX_free (c); } };
struct BioDeleter { void operator() (BIO* b) const noexcept { BIO_free (b); } };
using Pkey = std::unique_ptr<EVP_PKEY, PkeyDeleter>;

// Owns one descriptor and closes it on destruction; -1 means none. Copying is deleted because two
// owners would close the same number twice, the second time perhaps on a file opened since.
class FileDescriptor
{
public:
    explicit FileDescriptor (int f) noexcept : fd (f) {}
    ~FileDescriptor() { reset (-1); }
    FileDescriptor (const FileDescriptor&) = delete;
    FileDescriptor& operator= (const FileDescriptor&) = delete;
    int get() const noexcept { return fd; }
    void reset (int f) noexcept { if (fd >= 0) ::close (fd); fd = f; }
    int release() noexcept { const int f = fd; fd = -1; return f; }

private:
    int fd = -1;
};

// Far longer than any Ed25519 public key text (a PEM of one is 113 bytes): longer texts are refused unread.
constexpr std::size_t maximumKeyTextBytes = 16 * 1024;

std::string withoutWhitespace (const std::string& text)
{
    std::string out;
    out.reserve (text.size());
    for (char c : text)
        if (c != ' ' && c != '\n' && c != '\r' && c != '\t')
            out.push_back (c);
    return out;
}

bool isBase64Digit (char c) noexcept
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

/** Standard base64 with whitespace ignored and at most two '=' at the very end; nothing for any other text. */
std::optional<std::vector<unsigned char>> decodeBase64 (const std::string& text)
{
    const auto clean = withoutWhitespace (text);
    if (clean.empty() || clean.size() % 4 != 0)
        return std::nullopt;

    std::size_t padding = 0;
    while (padding < 2 && clean[clean.size() - 1 - padding] == '=')
        ++padding;
    for (std::size_t i = 0; i < clean.size() - padding; ++i)
        if (! isBase64Digit (clean[i]))
            return std::nullopt;

    // Example: a raw 32-byte key is 44 characters with one '='; 44 / 4 * 3 gives 33, and dropping
    // the padding byte leaves 32.
    std::vector<unsigned char> out (clean.size() / 4 * 3);
    const int n = EVP_DecodeBlock (out.data(), reinterpret_cast<const unsigned char*> (clean.data()), (int) clean.size());
    if (n < 0 || (std::size_t) n != out.size())
        return std::nullopt;

    // EVP_DecodeBlock counts the padding as zero bytes; the checks above leave at least one whole group.
    out.resize (out.size() - padding);
    return out;
}

// Accepts a PEM public key, base64 of the 32 raw key bytes, or base64 of a DER public key, told
// apart by the PEM marker and then by the decoded length; null for everything else. The length
// limit also keeps the casts to int in range.
Pkey readPublicKey (const std::string& text)
{
    if (text.empty() || text.size() > maximumKeyTextBytes)
        return {};

    Pkey key;
    if (text.find ("-----BEGIN") != std::string::npos)
    {
        std::unique_ptr<BIO, BioDeleter> bio (BIO_new_mem_buf (text.data(), (int) text.size()));
        if (bio != nullptr)
            key.reset (PEM_read_bio_PUBKEY (bio.get(), nullptr, nullptr, nullptr));
    }
    else if (auto der = decodeBase64 (text))
    {
        if (der->size() == 32)
        {
            key.reset (EVP_PKEY_new_raw_public_key (EVP_PKEY_ED25519, nullptr, der->data(), der->size()));
        }
        else
        {
            // The whole text must be the one key: trailing bytes make it something else.
            const unsigned char* p = der->data();
            // d2i_PUBKEY moves p past what it parsed, which is what the comparison below relies
            // on.
            key.reset (d2i_PUBKEY (nullptr, &p, (long) der->size()));
            if (p != der->data() + der->size())
                key.reset();
        }
    }

    // PEM and DER can carry other key types, such as RSA.
    if (key != nullptr && EVP_PKEY_get_base_id (key.get()) != EVP_PKEY_ED25519)
        key.reset();
    return key;
}

// Refuses relative paths, empty files, anything but a regular file, and sizes above
// maximumSignedLibraryBytes. The checks use fstat on the open descriptor, so they describe the
// file being read even if the path is replaced meanwhile. When this returns false, bytes may hold
// partial data.
bool readWholeFileOnce (const std::string& path, std::vector<unsigned char>& bytes)
{
    if (path.empty() || path.front() != '/')
        return false;

    FileDescriptor fd (::open (path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        return false;

    struct stat info {};
    if (::fstat (fd.get(), &info) != 0 || ! S_ISREG (info.st_mode) || info.st_size <= 0
        || (unsigned long long) info.st_size > maximumSignedLibraryBytes)
        return false;

    // Read to the end through the one descriptor: the size may change under a writer, and whatever
    // arrives is what gets verified.
    bytes.clear();
    bytes.resize ((std::size_t) info.st_size);
    std::size_t filled = 0;
    for (;;)
    {
        // Only a read of 0 bytes proves the end, so a full buffer grows even when the size was
        // right: a 1000-byte file fills 1000, the buffer becomes 2000 under a larger limit, the
        // next read returns 0 and the final resize cuts it back to 1000.
        if (filled == bytes.size())
        {
            if (bytes.size() >= maximumSignedLibraryBytes)
                return false;
            bytes.resize (std::min (bytes.size() * 2, maximumSignedLibraryBytes));
        }
        const auto got = ::read (fd.get(), bytes.data() + filled, bytes.size() - filled);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            break;
        filled += (std::size_t) got;
    }
    bytes.resize (filled);
    return filled > 0;
}
} // namespace

constexpr char SignatureTrailer::tag[9];

bool isUsablePublisherKey (const std::string& publicKey)
{
    return readPublicKey (publicKey) != nullptr;
}

// Returns the library's length without its trailer, or nothing. The file is laid out as library,
// signature, tag, and the signature covers just the library bytes. The size check demands at least
// one library byte and keeps the subtraction below from wrapping.
std::optional<std::size_t> verifySignedLibrary (const void* fileBytes, std::size_t fileSize, const std::string& publicKey)
{
    if (fileBytes == nullptr || fileSize <= SignatureTrailer::size)
        return std::nullopt;

    const auto* bytes = static_cast<const unsigned char*> (fileBytes);
    const std::size_t librarySize = fileSize - SignatureTrailer::size;
    const unsigned char* signature = bytes + librarySize;
    if (std::memcmp (signature + SignatureTrailer::signatureSize, SignatureTrailer::tag, SignatureTrailer::tagSize) != 0)
        return std::nullopt;

    auto key = readPublicKey (publicKey);
    if (key == nullptr)
        return std::nullopt;

    std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> ctx (EVP_MD_CTX_new());
    // No digest is named because Ed25519 hashes the message itself; the whole message then goes
    // into one call.
    if (ctx == nullptr || EVP_DigestVerifyInit (ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return std::nullopt;

    if (EVP_DigestVerify (ctx.get(), signature, SignatureTrailer::signatureSize, bytes, librarySize) != 1)
        return std::nullopt;
    return librarySize;
}

// Counterpart of verifySignedLibrary: the caller must append the result directly after the same
// library bytes, since verification looks for the trailer at the very end of the file.
std::optional<std::vector<unsigned char>> makeSignatureTrailer (const void* libraryBytes, std::size_t size,
                                                                const std::string& privateKeyPem)
{
    if (libraryBytes == nullptr || privateKeyPem.empty() || privateKeyPem.size() > maximumKeyTextBytes)
        return std::nullopt;

    std::unique_ptr<BIO, BioDeleter> bio (BIO_new_mem_buf (privateKeyPem.data(), (int) privateKeyPem.size()));
    if (bio == nullptr)
        return std::nullopt;
    Pkey key (PEM_read_bio_PrivateKey (bio.get(), nullptr, nullptr, nullptr));
    if (key == nullptr || EVP_PKEY_get_base_id (key.get()) != EVP_PKEY_ED25519)
        return std::nullopt;

    std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> ctx (EVP_MD_CTX_new());
    if (ctx == nullptr || EVP_DigestSignInit (ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return std::nullopt;

    std::vector<unsigned char> trailer (SignatureTrailer::size);
    std::size_t signatureLength = SignatureTrailer::signatureSize;
    if (EVP_DigestSign (ctx.get(), trailer.data(), &signatureLength, static_cast<const unsigned char*> (libraryBytes),
                        size) != 1
        || signatureLength != SignatureTrailer::signatureSize)
        return std::nullopt;

    std::memcpy (trailer.data() + SignatureTrailer::signatureSize, SignatureTrailer::tag, SignatureTrailer::tagSize);
    return trailer;
}

// Unloads before closing: the loader knows the library as /proc/self/fd/N, and closing first would
// free N for another file while that name is still in use.
MemoryLibrary::~MemoryLibrary()
{
    if (handle != nullptr)
        ::dlclose (handle);
    if (fd >= 0)
        ::close (fd);
}

void* MemoryLibrary::findFunction (const char* name) const
{
    return handle != nullptr && name != nullptr ? ::dlsym (handle, name) : nullptr;
}

// The name only labels the memory file; the loader is given a /proc/self/fd path instead. Loading
// runs the library's initialisers, so the bytes must have been verified before this call.
std::unique_ptr<MemoryLibrary> openLibraryFromMemory (const void* bytes, std::size_t size, const std::string& name)
{
    if (bytes == nullptr || size == 0)
        return nullptr;

    int fd = ::memfd_create (name.empty() ? "library" : name.c_str(), MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0)
        return nullptr;
    FileDescriptor owner (fd);

    const auto* p = static_cast<const unsigned char*> (bytes);
    std::size_t written = 0;
    while (written < size)
    {
        const auto n = ::write (fd, p + written, size - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return nullptr;
        written += (std::size_t) n;
    }

    // Sealed before loading: nothing in this process can change the bytes the loader maps.
    if (::fcntl (fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0)
        return nullptr;

    // The loader knows libraries by name first. A library that could not be unloaded may still hold this
    // descriptor's name from an earlier load: then the file moves to a higher descriptor.
    for (int attempt = 0; attempt < 64; ++attempt)
    {
        const std::string path = "/proc/self/fd/" + std::to_string (owner.get());
        // RTLD_NOLOAD loads nothing and answers only if the name is already in use; its handle
        // counts as a reference and is given back at once.
        if (void* earlier = ::dlopen (path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD))
        {
            ::dlclose (earlier);
            // Picks the lowest free number above the current one. The duplicate refers to the same
            // sealed file, so closing the old descriptor loses nothing.
            const int moved = ::fcntl (owner.get(), F_DUPFD_CLOEXEC, owner.get() + 1);
            if (moved < 0)
                return nullptr;
            owner.reset (moved);
            continue;
        }

        void* handle = ::dlopen (path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr)
            return nullptr;
        // From here the MemoryLibrary owns both handle and descriptor, which keeps the number
        // taken while the library is loaded.
        return std::unique_ptr<MemoryLibrary> (new MemoryLibrary (handle, owner.release()));
    }
    return nullptr;
}

std::unique_ptr<MemoryLibrary> openSignedLibrary (const std::string& path, const std::string& publicKey)
{
    // No key, nothing verifies: checked first so an unconfigured build reads no downloaded file at all.
    if (publicKey.empty())
        return nullptr;

    std::vector<unsigned char> bytes;
    if (! readWholeFileOnce (path, bytes))
        return nullptr;

    const auto librarySize = verifySignedLibrary (bytes.data(), bytes.size(), publicKey);
    if (! librarySize)
        return nullptr;

    // Passing *librarySize keeps the trailer out of the loaded image. The label is the last path
    // component: /opt/x/lib.so gives lib.so.
    const auto slash = path.find_last_of ('/');
    return openLibraryFromMemory (bytes.data(), *librarySize, slash == std::string::npos ? path : path.substr (slash + 1));
}
} // namespace tavrel::platform
