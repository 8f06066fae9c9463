/*
 * Checks how a machine's GUID becomes a ten-character identifier, and how the store's cipher,
 * keyed with that identifier, encrypts and decrypts. Tests that need a known machine write GUID
 * files of their own and put them in place through an override that outlives the test unless it is
 * cleared. The cipher is first held against fixed vectors, block by block and through the padded
 * buffer call; then come padding, refused input and a key from another machine. Blocks are handled
 * as two 32-bit halves, which the small helpers read from and write to bytes.
 */
#include "StoreTestSupport.h"

#include "tavrel/platform/MachineGuid.h"
#include "tavrel/store/DeviceId.h"

namespace
{
class MachineGuidTest : public StoreTest
{
protected:
    void TearDown() override
    {
        // The override is not part of the fixture, so it would stay in force after the test. It is
        // replaced by an empty list before the base class cleans up, so that no later test is
        // answered from this test's GUID files.
        tavrel::platform::setMachineGuidSourcesOverride ({});
        StoreTest::TearDown();
    }

    juce::File writeSource (const juce::String& name, const juce::String& text)
    {
        auto f = root.getChildFile (name);
        EXPECT_TRUE (f.replaceWithText (text));
        return f;
    }
};

juce::MemoryBlock fromHex (const char* hex)
{
    juce::MemoryBlock b;
    b.loadFromHexString (hex);
    return b;
}

// A group size of 0 leaves out the spaces JUCE would put between groups of bytes, so the result
// compares with hex digits written in one run.
juce::String toHex (const void* data, size_t size)
{
    return juce::String::toHexString (data, (int) size, 0);
}

// The lowest byte comes first: 78 56 34 12 gives 0x12345678. Each byte is widened to unsigned
// before its shift, since 0x80 or more shifted by 24 would not fit a signed int.
juce::uint32 readHalf (const juce::uint8* p)
{
    return (juce::uint32) p[0] | ((juce::uint32) p[1] << 8) | ((juce::uint32) p[2] << 16) | ((juce::uint32) p[3] << 24);
}

// The inverse of readHalf: p[0] gets the lowest eight bits and p[3] the highest.
void writeHalf (juce::uint8* p, juce::uint32 v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = (juce::uint8) (v >> (8 * i));
}

StoreCipher cipherWithKey (const juce::MemoryBlock& key)
{
    return StoreCipher (key.getData(), (int) key.getSize());
}
} // namespace

// Expected identifiers are the MD5 of guid + "qvrl_7" + "V" as computed by md5sum.
TEST (DeviceId, IsTheLetterAndNineUpperCaseDigitsOfTheSaltedMd5)
{
    struct Case { const char* guid; const char* expected; };
    const Case cases[] = {
        { "3d1219c7c4c5404aaa1f6d2a48adfda4", "V995845FA3" },
        { "not-a-real-guid", "V8E4D86101" },
        { "", "V901D7928B" }, // no GUID: the fallback text "NG"
        { "NG", "V901D7928B" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (makeDeviceIdFor (c.guid), c.expected) << c.guid;
}

TEST_F (MachineGuidTest, IsReadFromTheFirstUsableSourceElseTheFallbackIsUsed)
{
    const auto a = writeSource ("a", "3d1219c7c4c5404aaa1f6d2a48adfda4\n");
    const auto b = writeSource ("b", "not-a-real-guid\n");
    const auto empty = writeSource ("empty", "\n");
    const auto tooLong = writeSource ("long", juce::String::repeatedString ("a", 64) + "\n");
    const auto missing = root.getChildFile ("missing");

    struct Case { juce::Array<juce::File> sources; const char* expectedId; };
    // The first row shows that a later source is not used when the first one is good, and that the
    // line end is not part of the GUID. A file with nothing but a line end is passed over like a
    // missing one, and 64 letters are already too long. With no usable source the result is the
    // identifier of "NG" from the test above.
    const Case cases[] = {
        { { a, b }, "V995845FA3" },
        { { missing, b }, "V8E4D86101" },
        { { empty, b }, "V8E4D86101" },
        { { tooLong }, "V901D7928B" },
        { { missing, empty }, "V901D7928B" },
    };
    for (const auto& c : cases)
    {
        tavrel::platform::setMachineGuidSourcesOverride (c.sources);
        const auto id = makeDeviceId();
        EXPECT_EQ (id, c.expectedId);
        EXPECT_EQ (makeDeviceId(), id) << "the identifier is the same at each call";
    }
}

TEST (DeviceId, OfThisMachineHasTenCharactersOfTheFixedForm)
{
    const auto id = makeDeviceId();
    ASSERT_EQ (id.length(), 10);
    EXPECT_EQ (id[0], 'V');
    EXPECT_TRUE (id.substring (1).containsOnly ("0123456789ABCDEF")) << id;
    EXPECT_EQ (makeDeviceId(), id);
}

// Published Blowfish vectors (halves as the algorithm numbers them); in the file each half is
// stored least significant byte first.
TEST (StoreCipher, MatchesThePublishedBlowfishVectorsWithLittleEndianHalves)
{
    struct Case { const char* key; juce::uint32 pl, pr, cl, cr; };
    const Case cases[] = {
        { "0000000000000000", 0x00000000, 0x00000000, 0x4EF99745, 0x6198DD78 },
        { "FFFFFFFFFFFFFFFF", 0xFFFFFFFF, 0xFFFFFFFF, 0x51866FD5, 0xB85ECB8A },
        { "3000000000000000", 0x10000000, 0x00000001, 0x7D856F9A, 0x613063F2 },
        { "0123456789ABCDEF", 0x11111111, 0x11111111, 0x61F9C380, 0x2281B096 },
    };
    for (const auto& c : cases)
    {
        const auto cipher = cipherWithKey (fromHex (c.key));
        juce::uint32 l = c.pl, r = c.pr;
        cipher.encryptBlock (l, r);
        EXPECT_EQ (l, c.cl) << c.key;
        EXPECT_EQ (r, c.cr) << c.key;

        // The same vector again, now as bytes through encrypt, which ties the byte order in the
        // file to the halves checked just before.
        juce::uint8 plain[8];
        writeHalf (plain, c.pl);
        writeHalf (plain + 4, c.pr);
        juce::MemoryBlock buffer (plain, 8);
        cipher.encrypt (buffer);
        // Eight plain bytes become 16, because a full block is followed by a whole block of
        // padding. Only the first eight bytes belong to the vector.
        ASSERT_EQ (buffer.getSize(), 16u);
        const auto* bytes = static_cast<const juce::uint8*> (buffer.getData());
        EXPECT_EQ (readHalf (bytes), c.cl) << c.key;
        EXPECT_EQ (readHalf (bytes + 4), c.cr) << c.key;
    }
}

// Reference computed with OpenSSL's BF_encrypt on little-endian halves, key "V995845FA3".
TEST_F (MachineGuidTest, DeviceCipherEncryptsAKnownTextToPinnedBytes)
{
    tavrel::platform::setMachineGuidSourcesOverride ({ writeSource ("guid", "3d1219c7c4c5404aaa1f6d2a48adfda4") });
    juce::MemoryBlock buffer ("Tavrel store", 12);
    // Twelve characters without the closing null; four bytes of padding make 16, hence the 32 hex
    // digits.
    makeDeviceCipher().encrypt (buffer);
    EXPECT_EQ (toHex (buffer.getData(), buffer.getSize()), "51d09d983360a3cb1547e549d7a0af08");
}

TEST (StoreCipher, PadsToTheNextMultipleOfEightAndRoundTrips)
{
    const auto cipher = makeDeviceCipher();
    // Lengths 0 to 17 take in the empty text and both sides of the block limits at 8 and 16.
    for (size_t length = 0; length <= 17; ++length)
    {
        juce::MemoryBlock plain (length);
        for (size_t i = 0; i < length; ++i)
            plain[i] = (char) (i * 37 + 1);

        auto buffer = plain;
        cipher.encrypt (buffer);
        // There is padding even when the length is a multiple of 8: 7 gives 8, 8 gives 16 and 17
        // gives 24.
        const size_t expectedSize = (length / 8 + 1) * 8;
        ASSERT_EQ (buffer.getSize(), expectedSize) << length;

        // The raw last block shows the padding: n bytes of value n.
        auto raw = buffer;
        auto* last = static_cast<juce::uint8*> (raw.getData()) + expectedSize - 8;
        auto l = readHalf (last), r = readHalf (last + 4);
        // Decrypts this one block directly, because decrypt reports only the length without the
        // padding and would not show what the padding holds.
        cipher.decryptBlock (l, r);
        writeHalf (last, l);
        writeHalf (last + 4, r);
        const auto padding = expectedSize - length;
        // For length 5 the padding is 3 and bytes 5, 6 and 7 must each hold 3. For length 8 the
        // padding is 8 and fills the whole last block.
        for (size_t i = 8 - padding; i < 8; ++i)
            EXPECT_EQ (last[i], padding) << length;

        // Decrypts in place and returns the plain length. The buffer keeps its padded size, so
        // only the first length bytes may be compared.
        ASSERT_EQ (cipher.decrypt (buffer.getData(), buffer.getSize()), (int) length);
        if (length > 0) // an empty block has no bytes to compare
        {
            EXPECT_EQ (0, std::memcmp (buffer.getData(), plain.getData(), length));
        }
    }
}

TEST (StoreCipher, RefusesBadLengthsAndPaddingWithoutTouchingShortInput)
{
    const auto cipher = makeDeviceCipher();

    juce::MemoryBlock fifteen (15);
    fifteen.fillWith (0x5a);
    const auto before = fifteen;
    EXPECT_EQ (cipher.decrypt (fifteen.getData(), fifteen.getSize()), -1);
    EXPECT_EQ (fifteen, before) << "a length that is not a multiple of 8 leaves the bytes untouched";

    // Even an empty text encrypts to eight bytes, so input of length 0 cannot have come from
    // encrypt and is refused.
    juce::MemoryBlock nothing;
    EXPECT_EQ (cipher.decrypt (nothing.getData(), 0), -1);

    // Blocks whose last plain byte is not a padding count 1..8.
    for (const juce::uint8 lastByte : { 0, 9, 0xff })
    {
        juce::uint8 block[8] = { 1, 2, 3, 4, 5, 6, 7, lastByte };
        auto l = readHalf (block), r = readHalf (block + 4);
        // encryptBlock adds no padding, so the block decrypts to exactly these bytes and its last
        // one is taken for the padding count.
        cipher.encryptBlock (l, r);
        writeHalf (block, l);
        writeHalf (block + 4, r);
        EXPECT_EQ (cipher.decrypt (block, 8), -1) << (int) lastByte;
    }
}

TEST (StoreCipher, AnotherMachinesFileDoesNotDecryptToItsText)
{
    const juce::String text ("{\"profileName\":\"someone@example.com\"}");
    const auto here = makeDeviceId();
    int refused = 0;
    for (int i = 0; i < 64; ++i)
    {
        const auto other = makeDeviceIdFor ("other-machine-" + juce::String (i));
        ASSERT_NE (other, here);
        // The pointer leads into the string other, which must stay alive until the cipher has been
        // built from its ten bytes.
        auto key = other.toUTF8();
        juce::MemoryBlock buffer (text.toRawUTF8(), text.getNumBytesAsUTF8());
        StoreCipher (key.getAddress(), 10).encrypt (buffer);

        const int n = makeDeviceCipher().decrypt (buffer.getData(), buffer.getSize());
        // A wrong key is noticed only through the padding. Of the 256 values the last byte can
        // take, 8 are valid counts, so about 2 of the 64 files get through and must then differ
        // from the text.
        if (n < 0)
            ++refused;
        else
            EXPECT_NE (juce::String::fromUTF8 ((const char*) buffer.getData(), n), text);
    }
    // About 31 of 32 fail the padding test; the rest decrypt to other bytes.
    EXPECT_GE (refused, 48);
}
