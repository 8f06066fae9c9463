// The device identifier that ties the local store to this machine, and the cipher keyed by it.
#pragma once

#include <juce_core/juce_core.h>
#include <juce_cryptography/juce_cryptography.h>

#include <memory>

struct bf_key_st;

/** The store cipher: Blowfish (ECB, no header) with PKCS#5-style padding, each 8-byte block read as
    two 32-bit halves, least significant byte first, so the file form does not depend on the CPU. */
class StoreCipher
{
public:
    StoreCipher (const void* key, int keyBytes);

    /** Pads the buffer (by 1 to 8 bytes) and encrypts it in place. */
    void encrypt (juce::MemoryBlock& buffer) const;

    /** Decrypts in place; the plain length, or -1 when the length is not a multiple of 8 (bytes
        untouched) or the last byte is not a valid padding count. */
    int decrypt (void* bytes, size_t length) const;

    /** Decrypts whole blocks in place, with no padding check: for a file decrypted piece by piece as it
        is read (length a multiple of 8). */
    void decryptBlocks (void* bytes, size_t length) const;

    /** One block through the cipher, halves as the published algorithm numbers them. */
    void encryptBlock (juce::uint32& left, juce::uint32& right) const { blowfish.encrypt (left, right); }
    void decryptBlock (juce::uint32& left, juce::uint32& right) const { blowfish.decrypt (left, right); }

private:
    juce::BlowFish blowfish;
    // The same key schedule in OpenSSL's form, for decrypting whole files: its Blowfish runs about one and a
    // half times as fast as the framework's (a large profile is decrypted at every start).
    std::shared_ptr<const bf_key_st> fileKey;
};

/** The 10-character device identifier of this machine: the identifier letter and nine upper-case
    hexadecimal digits of the MD5 of the machine GUID, the salt and the letter. Never fails. */
juce::String makeDeviceId();

/** The identifier for a given machine GUID (an empty GUID takes the fallback text). */
juce::String makeDeviceIdFor (const juce::String& machineGuid);

/** The cipher keyed with the UTF-8 bytes of makeDeviceId(). */
StoreCipher makeDeviceCipher();
