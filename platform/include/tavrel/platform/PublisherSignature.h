// The publisher-signature check on downloaded libraries, standing in for the platform's code-signature
// verification: an Ed25519 signature over the library's bytes travels in a trailer appended to the
// library file, and a library is loaded only from the very bytes that were verified.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavrel::platform
{
/** The trailer that follows the library's bytes: the 64-byte Ed25519 signature, then this 8-byte tag.
    The dynamic loader ignores bytes past the end of the library's segments. */
struct SignatureTrailer
{
    static constexpr std::size_t signatureSize = 64;
    static constexpr char tag[9] = "TVRLSIG1";
    static constexpr std::size_t tagSize = 8;
    static constexpr std::size_t size = signatureSize + tagSize;
};

/** Library files larger than this are refused unread. */
inline constexpr std::size_t maximumSignedLibraryBytes = 256u * 1024u * 1024u;

/** True when the key text is an Ed25519 public key this check can use: a PEM public key, or the base64
    body of one (DER SubjectPublicKeyInfo), or the base64 of the raw 32-byte key. Any other text (broken
    base64, another length or key type, bytes past the key) is refused, never half-read. */
bool isUsablePublisherKey (const std::string& publicKey);

/** Checks a whole signed file in memory against the publisher's key. On success returns the number of
    leading bytes that make up the library (the file without its trailer); nothing when the file has no
    trailer, the signature does not verify, or the key is empty or unusable. */
std::optional<std::size_t> verifySignedLibrary (const void* fileBytes, std::size_t fileSize,
                                                const std::string& publicKey);

/** The trailer that signs these library bytes with a PEM Ed25519 private key; nothing when the key
    cannot be read or is not Ed25519. */
std::optional<std::vector<unsigned char>> makeSignatureTrailer (const void* libraryBytes, std::size_t size,
                                                                const std::string& privateKeyPem);

/** A library loaded from bytes in memory through an anonymous file. The file stays open while the library
    is loaded, so its name in the loader ("/proc/self/fd/N") stays unique; the loader would otherwise
    hand back an earlier library loaded under the same name. */
class MemoryLibrary
{
public:
    ~MemoryLibrary();
    MemoryLibrary (const MemoryLibrary&) = delete;
    MemoryLibrary& operator= (const MemoryLibrary&) = delete;

    /** The address of an export, or null. */
    void* findFunction (const char* name) const;

private:
    MemoryLibrary (void* handle, int fd) noexcept : handle (handle), fd (fd) {}
    friend std::unique_ptr<MemoryLibrary> openLibraryFromMemory (const void*, std::size_t, const std::string&);

    void* handle = nullptr;
    int fd = -1;
};

/** Reads the file once into memory, verifies it against the publisher's key, and loads the verified
    bytes through an anonymous in-memory file, never opening the path again after the check. Null when
    the file is missing, too large, unsigned, wrongly signed, or does not load. */
std::unique_ptr<MemoryLibrary> openSignedLibrary (const std::string& path, const std::string& publicKey);

/** Loads library bytes that are already in memory through an anonymous in-memory file (so a later
    change of the file on disk cannot reach the loaded code). Null when they do not load. */
std::unique_ptr<MemoryLibrary> openLibraryFromMemory (const void* bytes, std::size_t size, const std::string& name);
} // namespace tavrel::platform
