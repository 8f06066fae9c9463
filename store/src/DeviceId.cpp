/*
 * Derives an identifier for the machine and uses it as the Blowfish key for the store's files.
 * makeDeviceId hashes the machine GUID with texts from the settings, and makeDeviceCipher builds a
 * StoreCipher from the result. Encrypting pads to whole 8-byte blocks, and decrypting restores the
 * blocks before reading the padding. Changing the derivation, byte order or padding would make
 * existing files unreadable.
 */
#include "tavrel/store/DeviceId.h"
#include "tavrel/store/StoreSettings.h"

#include "tavrel/platform/MachineGuid.h"
#include "tavrel/platform/Settings.h"

// Blowfish is a legacy cipher to OpenSSL 3; the store's file form is bound to it.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/blowfish.h>

namespace
{
juce::uint32 readHalf (const juce::uint8* p) noexcept
{
    // Least significant byte first: 01 02 00 00 gives 0x0201. Each byte is widened before its
    // shift so the top one cannot overflow a signed int.
    return (juce::uint32) p[0] | ((juce::uint32) p[1] << 8) | ((juce::uint32) p[2] << 16) | ((juce::uint32) p[3] << 24);
}

void writeHalf (juce::uint8* p, juce::uint32 v) noexcept
{
    for (int i = 0; i < 4; ++i)
        p[i] = (juce::uint8) (v >> (8 * i));
}
} // namespace

StoreCipher::StoreCipher (const void* key, int keyBytes) : blowfish (key, keyBytes)
{
    auto schedule = std::make_shared<BF_KEY>();
    BF_set_key (schedule.get(), keyBytes, static_cast<const unsigned char*> (key));
    fileKey = std::move (schedule);
}

void StoreCipher::encrypt (juce::MemoryBlock& buffer) const
{
    const auto plainSize = buffer.getSize();
    // Between 1 and 8: 13 bytes get 3 more, and 16 get a whole block of 8, so there is a padding
    // byte to read back.
    const auto padding = (juce::uint8) (8u - (plainSize % 8u));
    buffer.setSize (plainSize + padding);

    auto* bytes = static_cast<juce::uint8*> (buffer.getData());
    for (size_t i = plainSize; i < buffer.getSize(); ++i)
        bytes[i] = padding;

    for (size_t i = 0; i < buffer.getSize(); i += 8)
    {
        auto left = readHalf (bytes + i);
        auto right = readHalf (bytes + i + 4);
        blowfish.encrypt (left, right);
        writeHalf (bytes + i, left);
        writeHalf (bytes + i + 4, right);
    }
}

void StoreCipher::decryptBlocks (void* data, size_t length) const
{
    auto* bytes = static_cast<juce::uint8*> (data);
    for (size_t i = 0; i + 8 <= length; i += 8)
    {
        BF_LONG halves[2] = { readHalf (bytes + i), readHalf (bytes + i + 4) };
        BF_decrypt (halves, fileKey.get());
        writeHalf (bytes + i, (juce::uint32) halves[0]);
        writeHalf (bytes + i + 4, (juce::uint32) halves[1]);
    }
}

int StoreCipher::decrypt (void* data, size_t length) const
{
    if (length % 8u != 0 || length > (size_t) std::numeric_limits<int>::max())
        return -1;

    auto* bytes = static_cast<juce::uint8*> (data);
    decryptBlocks (bytes, length);

    if (length == 0)
        return -1;

    // The last byte gives the padding's length: 16 bytes ending in 3 hold 13 plain ones. The
    // buffer has already been decrypted in place, even when -1 is returned.
    const auto padding = (size_t) bytes[length - 1];
    if (padding == 0 || padding > 8 || padding > length)
        return -1;
    return (int) (length - padding);
}

juce::String makeDeviceIdFor (const juce::String& machineGuid)
{
    const auto settings = tavrel::Settings::current();
    const auto guid = machineGuid.isNotEmpty() ? machineGuid : juce::String (settings.machineGuidFallback);
    const juce::String letter = juce::String::charToString ((juce::juce_wchar) settings.deviceIdLetter);
    const auto text = guid + juce::String (settings.deviceIdSalt) + letter;
    const auto digest = juce::MD5 (text.toUTF8()).toHexString(); // 32 lower-case digits
    return letter + digest.substring (0, 9).toUpperCase();
}

juce::String makeDeviceId()
{
    return makeDeviceIdFor (tavrel::platform::readMachineGuid());
}

StoreCipher makeDeviceCipher()
{
    const auto id = makeDeviceId();
    const auto utf8 = id.toUTF8();
    // sizeInBytes counts the terminating null, which is not part of the key.
    return StoreCipher (utf8.getAddress(), (int) utf8.sizeInBytes() - 1);
}
