// Asset access: the installed asset library, the preset library loaded, unloaded and retried, model
// libraries loaded only with the publisher's signature, and the signature check itself.
#include "AssetAccessTestSupport.h"
#include "PngImage.h"

#include "tavrel/engine/AssetAccess.h"
#include "tavrel/platform/PublisherSignature.h"

#include <fstream>

using namespace accesstest;

namespace
{
/** A model library's image as the window would decode it (decoded here with libpng). */
testsupport::PngImage modelImage (const AssetAccess& assets, const juce::String& name, int index)
{
    // A refused or never loaded library still reaches decodePng with whatever getModelImageData
    // hands back for it. The tests read such a picture as not valid, so the decoder has to cope
    // with there being no image.
    const auto bytes = assets.getModelImageData (name, index);
    return testsupport::decodePng (bytes.data, (size_t) bytes.size);
}
} // namespace

// The library is loaded by the constructor and there is no later load call, so the file has to be
// in the folder before the AssetAccess is built. That is why two objects are needed: one built
// before the installation, one after it.
TEST (AssetAccess, LoadsTheInstalledAssetLibraryWithItsThreeLookUpsAndWithoutItLeavesThemNull)
{
    ScopedDataFolder data;
    {
        AssetAccess assets (data.directory(), AssetAccess::assetLibraryFileName());
        EXPECT_EQ (assets.getExternalAsset, nullptr);
        EXPECT_EQ (assets.getMinimumHeadphoneResource, nullptr);
        EXPECT_EQ (assets.getExternalAssetWithSize, nullptr);
    } // destroying an access that loaded nothing frees nothing

    ASSERT_TRUE (data.installAssetLibrary());
    AssetAccess assets (data.directory(), AssetAccess::assetLibraryFileName());
    ASSERT_NE (assets.getExternalAsset, nullptr);
    ASSERT_NE (assets.getMinimumHeadphoneResource, nullptr);
    ASSERT_NE (assets.getExternalAssetWithSize, nullptr);
    // The look-ups take the caller's identity as their first argument, so a wrong value here would
    // make later calls through these pointers fail for a reason unrelated to loading.
    EXPECT_EQ (juce::String (assets.identity), juce::String (tavrel::Settings::current().callerIdentity));
    int size = 0;
    EXPECT_NE (assets.getExternalAsset (assets.identity, 119, 48000, &size), nullptr);
    EXPECT_GT (size, 0);
}

TEST (AssetAccess, AMissingPresetLibraryIsTriedAgainAtEveryCallAndCanBeUnloadedAndReloaded)
{
    ScopedSettings settings;
    usePublisherKey();
    ScopedDataFolder data;
    // Built while the preset library is still absent, so the loads below cannot lean on anything
    // the constructor found.
    AssetAccess assets (data.directory(), AssetAccess::assetLibraryFileName());

    EXPECT_FALSE (assets.loadPresetLibrary());
    EXPECT_EQ (assets.getPresetLibraryVersion(), -1);
    // The use is a temporary that ends with this statement, so none is held while the library is
    // installed and loaded below.
    EXPECT_FALSE (AssetAccess::PresetLibraryUse (assets).isUsable());

    // Downloaded later: the next call finds it.
    ASSERT_TRUE (data.install (signedFixture ("preset", "TavrelPlus.so"), AssetAccess::presetLibraryFileName()));
    // Taken after the failed attempts and just before the successful one. Only growth is checked,
    // so the test does not depend on how many steps a load adds.
    const int before = assets.getModuleGeneration();
    EXPECT_TRUE (assets.loadPresetLibrary());
    // 7 is the version the fixture answers unless its build sets another. -1 stands for no usable
    // library, before the first load and again after the unload.
    EXPECT_EQ (assets.getPresetLibraryVersion(), 7);
    EXPECT_GT (assets.getModuleGeneration(), before);
    {
        // The fixture keeps its filters in a cache inside the library, so wav is valid only while
        // the library stays loaded. The block ends the use before the unload that follows.
        const AssetAccess::PresetLibraryUse use (assets);
        ASSERT_TRUE (use.isUsable());
        // Type 5 is one of the fixture's stereo filters (0 to 20) and preset type 2 lies within
        // its 1 to 3. Values outside the ranges would give null even from a properly loaded
        // library.
        const char* wav = use.getHeadphoneResource (5, 48000, 2);
        ASSERT_NE (wav, nullptr);
        EXPECT_EQ (std::memcmp (wav, "RIFF", 4), 0);
    }

    assets.unloadPresetLibrary();
    EXPECT_EQ (assets.getPresetLibraryVersion(), -1);
    EXPECT_FALSE (AssetAccess::PresetLibraryUse (assets).isUsable());
    // Nothing is installed again: the file is still in the folder, so an unload must not stop the
    // same object from loading it a second time.
    EXPECT_TRUE (assets.loadPresetLibrary());
    EXPECT_EQ (assets.getPresetLibraryVersion(), 7);

    // Present at construction: loaded there.
    AssetAccess second (data.directory(), AssetAccess::assetLibraryFileName());
    EXPECT_EQ (second.getPresetLibraryVersion(), 7);
}

TEST (AssetAccess, OnlyLibrariesSignedByTheExpectedPublisherAreLoaded)
{
    struct Case
    {
        const char* what;
        const char* key;     // the publisher key in force ("" none)
        int variant;         // 0 signed, 1 unsigned, 2 tampered, 3 signed by a stranger, 4 signed but an export missing
        bool loads;
    };
    // Each refusal changes one thing from the first row: the file, the key or the exports. A new
    // row with a new variant also needs its own case in the switch below.
    const Case cases[] = {
        { "signed by the publisher", "publisher", 0, true },
        { "unsigned", "publisher", 1, false },
        { "signed, then altered", "publisher", 2, false },
        { "signed by someone else", "publisher", 3, false },
        { "signed, but no key is configured", "", 0, false },
        { "signed, one export missing", "publisher", 4, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ScopedSettings settings;
        usePublisherKey (c.key);
        // A new folder for each case, because all of them install under the same name and a file
        // left from the case before could decide the result.
        ScopedDataFolder data;
        const juce::String name = "Model.so";
        // Stays false for a variant the switch does not know, so such a row stops at the assertion
        // instead of testing an empty folder.
        bool installed = false;
        switch (c.variant)
        {
            case 0: installed = data.install (signedFixture ("model", "ModelAlpha.so"), name); break;
            case 1: installed = data.install (unsignedFixture ("model", "ModelAlpha.so"), name); break;
            case 2: installed = data.installTampered (signedFixture ("model", "ModelAlpha.so"), name); break;
            case 3: installed = data.install (strangerFixture ("ModelAlpha.so"), name); break;
            case 4: installed = data.install (signedFixture ("model", "ModelNoImages.so"), name); break;
        }
        ASSERT_TRUE (installed);

        AssetAccess assets (data.directory(), AssetAccess::assetLibraryFileName());
        EXPECT_EQ (assets.loadModelLibrary (name), c.loads);
        const auto* entry = assets.findModelLibrary (name);
        ASSERT_NE (entry, nullptr) << "a looked-up name keeps an entry";
        // Variant 4 is loaded (its signature holds) but not usable; the others load only when they verify.
        EXPECT_EQ (entry->module != nullptr, c.loads || c.variant == 4);
        // The version follows usability, not the open module. In variant 4 the fixture still
        // exports getLibraryVersion, yet the answer must be -1 because the image export is
        // missing.
        EXPECT_EQ (assets.getModelLibraryVersion (name), c.loads ? 7 : -1);
        const auto picture = modelImage (assets, name, 0);
        EXPECT_EQ (picture.valid, c.loads);
        if (c.loads)
        {
            // The fixture holds a 3 x 2 picture at index 0 and a 2 x 2 logo at index -1, so the
            // differing widths show that the index reaches the library. Any other index, such as
            // 5, gives null there.
            EXPECT_EQ (picture.width, 3);
            EXPECT_EQ (picture.height, 2);
            EXPECT_EQ (modelImage (assets, name, -1).width, 2);
            EXPECT_FALSE (modelImage (assets, name, 5).valid);
        }
        // This asks for "Model.sox", a plain name with no file behind it, so it fails for absence
        // and not for its form or signature.
        EXPECT_FALSE (assets.loadModelLibrary (name + "x")) << "a file that is not there";
    }

    // The same goes for the preset library.
    ScopedSettings settings;
    usePublisherKey();
    ScopedDataFolder data;
    ASSERT_TRUE (data.install (unsignedFixture ("preset", "TavrelPlus.so"), AssetAccess::presetLibraryFileName()));
    AssetAccess assets (data.directory(), AssetAccess::assetLibraryFileName());
    // The unsigned file was already there at construction, so this is a further attempt on the
    // same file, and repeating the call must not get it loaded.
    EXPECT_FALSE (assets.loadPresetLibrary());
    EXPECT_EQ (assets.getPresetLibraryVersion(), -1);
}

TEST (AssetAccess, TheAlteredLibraryIsRefusedForItsSignatureAloneAndTheVerifiedBytesAreTheOnesLoaded)
{
    // Without the check the altered library would load and answer like the original.
    ScopedDataFolder data;
    // The alteration changes the case of one letter in the exported marker text. The code stays
    // intact, which lets the library run and leaves the signature as the only thing that can stop
    // it.
    ASSERT_TRUE (data.installTampered (signedFixture ("model", "ModelAlpha.so"), "Altered.so"));
    juce::MemoryBlock bytes;
    ASSERT_TRUE (data.folder.getChildFile ("Altered.so").loadFileAsData (bytes));
    const auto publisher = juce::File (TAVREL_KEYS_DIR "publisher.pub").loadFileAsString().toStdString();
    // The check takes the whole file, trailer included, whereas the loader below is given the
    // library's bytes without the trailer.
    EXPECT_FALSE (tavrel::platform::verifySignedLibrary (bytes.getData(), bytes.getSize(), publisher));

    // This call takes no key and opens the altered bytes, so it makes no signature check itself:
    // whoever calls it must have verified those same bytes first.
    auto loaded = tavrel::platform::openLibraryFromMemory (bytes.getData(), bytes.getSize() - tavrel::platform::SignatureTrailer::size, "altered");
    ASSERT_NE (loaded, nullptr);
    // The marker is exported data, not a function, so the address found is that of the text itself
    // and can be read directly.
    const auto* marker = static_cast<const char*> (loaded->findFunction ("fixtureTamperMarker"));
    ASSERT_NE (marker, nullptr);
    EXPECT_EQ (juce::String (marker), "fIXTURE-TAMPER-MARKER-0123456789") << "the loaded code is the bytes in memory";
    EXPECT_EQ (tavrel::platform::openSignedLibrary (data.folder.getChildFile ("Altered.so").getFullPathName().toStdString(), publisher), nullptr);
}

TEST (AssetAccess, ThePublisherKeyIsReadAsPemItsBase64BodyOrTheRawKeyAndABrokenTrailerNeverVerifies)
{
    juce::MemoryBlock file;
    ASSERT_TRUE (signedFixture ("model", "ModelAlpha.so").loadFileAsData (file));
    const auto pem = juce::File (TAVREL_KEYS_DIR "publisher.pub").loadFileAsString();
    // Cuts from the end of the header line to the start of the footer, and trim drops the line
    // break left at the end. The 44 bytes of the key make 60 base64 characters.
    const auto body = pem.fromFirstOccurrenceOf ("-----\n", false, false).upToFirstOccurrenceOf ("-----END", false, false).trim();
    juce::MemoryOutputStream der;
    ASSERT_TRUE (juce::Base64::convertFromBase64 (der, body));
    ASSERT_EQ (der.getDataSize(), 44u); // SubjectPublicKeyInfo of an Ed25519 key: 12 bytes of prefix, 32 of key
    // Skipping the 12 prefix bytes leaves the bare 32-byte key, encoded again as 44 characters.
    // The three forms differ in length and framing but hold the same key.
    const auto raw = juce::Base64::toBase64 (static_cast<const char*> (der.getData()) + 12, 32);

    for (const auto& key : { pem, body, raw })
        EXPECT_TRUE (tavrel::platform::verifySignedLibrary (file.getData(), file.getSize(), key.toStdString())) << key;
    const auto stranger = juce::File (TAVREL_KEYS_DIR "stranger.pub").loadFileAsString().toStdString();
    EXPECT_FALSE (tavrel::platform::verifySignedLibrary (file.getData(), file.getSize(), stranger));
    EXPECT_FALSE (tavrel::platform::verifySignedLibrary (file.getData(), file.getSize(), ""));
    EXPECT_FALSE (tavrel::platform::verifySignedLibrary (file.getData(), file.getSize(), "not a key"));

    // A changed signature byte, a cut trailer, a file of nothing but a trailer.
    auto changed = file;
    // The last 72 bytes are the trailer, so a byte 20 from the end lies inside it. Flipping its
    // lowest bit changes the byte whatever its value, and the library's own bytes stay as signed.
    static_cast<char*> (changed.getData())[changed.getSize() - 20] ^= 1;
    EXPECT_FALSE (tavrel::platform::verifySignedLibrary (changed.getData(), changed.getSize(), pem.toStdString()));
    // Only the stated size shrinks, so the trailer is looked for one byte too early. The next
    // check moves the start instead, leaving a complete trailer with no library in front of it.
    EXPECT_FALSE (tavrel::platform::verifySignedLibrary (file.getData(), file.getSize() - 1, pem.toStdString()));
    EXPECT_FALSE (tavrel::platform::verifySignedLibrary (static_cast<const char*> (file.getData()) + file.getSize() - 72, 72,
                                                         pem.toStdString()));
}

TEST (AssetAccess, NamesThatAreNotPlainFileNamesAreRefusedWithoutTouchingTheDiskOrAddingEntries)
{
    ScopedSettings settings;
    usePublisherKey();
    ScopedDataFolder data;
    ASSERT_TRUE (data.install (signedFixture ("model", "ModelAlpha.so"), "ModelAlpha.so"));
    // A signed library one level up, where a relative name would reach it.
    ASSERT_TRUE (signedFixture ("model", "ModelAlpha.so").copyFileTo (data.folder.getParentDirectory().getChildFile ("Up.so")));
    AssetAccess assets (data.directory(), AssetAccess::assetLibraryFileName());

    // A plain name whose file fails its signature keeps an entry, as an earlier test shows; these
    // must leave none. "a\\b.so" holds one backslash, which Linux allows in a file name but which
    // is refused here all the same.
    for (const char* name : { "../Up.so", "sub/ModelAlpha.so", "..", ".", "", ".hidden.so", "a\\b.so", "Presets", "Headphones",
                              "/tmp/ModelAlpha.so" })
    {
        EXPECT_FALSE (assets.loadModelLibrary (name)) << name;
        EXPECT_EQ (assets.findModelLibrary (name), nullptr) << name;
    }
    // The same signed bytes load under a plain name with the same key, so the refusals above come
    // from the names alone.
    EXPECT_TRUE (assets.loadModelLibrary ("ModelAlpha.so"));
}

TEST (AssetAccess, AnImageOfANameNeverLoadedIsNullAndAddsNoEntry)
{
    ScopedSettings settings;
    usePublisherKey();
    ScopedDataFolder data;
    ASSERT_TRUE (data.install (signedFixture ("model", "ModelAlpha.so"), "ModelAlpha.so"));
    AssetAccess assets (data.directory(), AssetAccess::assetLibraryFileName());
    // The file is present and properly signed, so an empty picture shows that asking for an image
    // never loads a library on demand. A caller has to load it first.
    EXPECT_FALSE (modelImage (assets, "ModelAlpha.so", 0).valid);
    EXPECT_EQ (assets.findModelLibrary ("ModelAlpha.so"), nullptr);
    EXPECT_EQ (assets.getModelLibraryVersion ("ModelAlpha.so"), -1);
    // Looked up a second time because the version query in between must not add an entry either.
    EXPECT_EQ (assets.findModelLibrary ("ModelAlpha.so"), nullptr);
}

TEST (AssetAccess, ALibraryOverwrittenOnDiskWhileLoadedKeepsAnsweringAndTheNewFileIsCheckedAgain)
{
    ScopedSettings settings;
    usePublisherKey();
    ScopedDataFolder data;
    ASSERT_TRUE (data.install (signedFixture ("model", "ModelAlpha.so"), "ModelAlpha.so"));
    ASSERT_TRUE (data.install (signedFixture ("preset", "TavrelPlus.so"), AssetAccess::presetLibraryFileName()));
    AssetAccess assets (data.directory(), AssetAccess::assetLibraryFileName());
    ASSERT_TRUE (assets.loadModelLibrary ("ModelAlpha.so"));
    ASSERT_TRUE (assets.loadPresetLibrary());

    // Overwritten in place, as a careless download would: same file, new bytes.
    for (const juce::String name : { "ModelAlpha.so", "TavrelPlus.so" })
    {
        // Truncating keeps the same file on disk, so code still mapped from it would change or
        // vanish under the running library. The loaded copy must be independent of the file. The
        // stream closes at the end of each round, so the junk is written before the checks.
        std::ofstream out (data.folder.getChildFile (name).getFullPathName().toStdString(), std::ios::binary | std::ios::trunc);
        const std::string junk (200000, '\x5a');
        out.write (junk.data(), (std::streamsize) junk.size());
    }

    const auto* entry = assets.findModelLibrary ("ModelAlpha.so");
    ASSERT_NE (entry, nullptr);
    int size = 0, length = 0, stereo = 0;
    // The test asks for no filter before the overwrite, so library code has to run after it. The
    // fixture writes its model id into frame 0 as id times 0.001, here 0.031, which the marker
    // check reads back as 31.
    const char* wav = entry->getAssetWithSize (assets.identity, &size, &length, &stereo, 0, 48000, 1);
    ASSERT_NE (wav, nullptr);
    EXPECT_EQ (length, 4096);
    EXPECT_EQ (markersOf ({ wav, size, length, true }).type, 31);
    EXPECT_EQ (assets.getModelLibraryVersion ("ModelAlpha.so"), 7);
    EXPECT_TRUE (modelImage (assets, "ModelAlpha.so", 0).valid);
    EXPECT_NE (AssetAccess::PresetLibraryUse (assets).getHeadphoneResource (3, 48000, 1), nullptr);

    // The new bytes are checked when next loaded, and refused.
    assets.unloadPresetLibrary();
    EXPECT_FALSE (assets.loadPresetLibrary());
    AssetAccess other (data.directory(), AssetAccess::assetLibraryFileName());
    EXPECT_FALSE (other.loadModelLibrary ("ModelAlpha.so"));
}

TEST (AssetAccess, ARefusedFileIsNotReadAgainUntilItChangesOrTheKeyDoes)
{
    ScopedSettings settings;
    usePublisherKey();
    ScopedDataFolder data;
    ASSERT_TRUE (data.installTampered (signedFixture ("model", "ModelAlpha.so"), "ModelAlpha.so"));
    const auto file = data.folder.getChildFile ("ModelAlpha.so");
    // An hour back, so that it clearly differs from the current time set at the end, even on a
    // file system with coarse time stamps.
    const auto refusedAt = juce::Time::getCurrentTime() - juce::RelativeTime::hours (1);
    // Set before the first load, because the refusal is remembered together with the details the
    // file has at that moment.
    ASSERT_TRUE (file.setLastModificationTime (refusedAt));

    AssetAccess assets (data.directory(), AssetAccess::assetLibraryFileName());
    EXPECT_FALSE (assets.loadModelLibrary ("ModelAlpha.so"));

    // The good bytes arrive with the same size and time: the refusal stands without a second reading
    // (a retry from the audio thread costs no more than a look at the file's details).
    ASSERT_TRUE (data.install (signedFixture ("model", "ModelAlpha.so"), "ModelAlpha.so"));
    // Installing writes a new time, so the old one is put back. The size matches by itself, as the
    // alteration replaced bytes without adding any.
    ASSERT_TRUE (file.setLastModificationTime (refusedAt));
    // The file would now verify, so false can only mean that it was not read again. A true here
    // would show that each retry pays for a full reading and check.
    EXPECT_FALSE (assets.tryLoadModelLibrary ("ModelAlpha.so"));

    // A new time (a finished download) has it checked and loaded.
    ASSERT_TRUE (file.setLastModificationTime (juce::Time::getCurrentTime()));
    EXPECT_TRUE (assets.tryLoadModelLibrary ("ModelAlpha.so"));
}

TEST (AssetAccess, KeyTextsThatAreNoUsableEd25519KeyAreRefusedAndVerifyNothing)
{
    juce::MemoryBlock file;
    ASSERT_TRUE (signedFixture ("model", "ModelAlpha.so").loadFileAsData (file));
    const auto pem = juce::File (TAVREL_KEYS_DIR "publisher.pub").loadFileAsString();
    const auto body = pem.fromFirstOccurrenceOf ("-----\n", false, false).upToFirstOccurrenceOf ("-----END", false, false).trim();
    juce::MemoryOutputStream der;
    ASSERT_TRUE (juce::Base64::convertFromBase64 (der, body));
    const auto* derBytes = static_cast<const char*> (der.getData());
    const auto base64Of = [] (const char* bytes, size_t n) { return juce::Base64::toBase64 (bytes, n).toStdString(); };
    // Built from a pointer and a length because DER is binary: a zero byte inside would end a
    // plain C string early.
    std::string derWithTrailingByte (derBytes, der.getDataSize());
    derWithTrailingByte.push_back ('\0');

    // The raw cases miss 32 bytes by one either way: 31 from offset 12 stops before the last key
    // byte, 33 from offset 11 takes in the last prefix byte. An X25519 key is as long as an
    // Ed25519 one, so its algorithm must be checked too. The long text is 1048576 valid base64
    // characters, a multiple of four, so only its decoded length rules it out.
    const struct
    {
        const char* name;
        std::string key;
    } cases[] = {
        { "only padding", "====" },
        { "only padding, twice", "========" },
        { "padding inside", "AB==CDEF" },
        { "three padding characters", "A===" },
        { "empty", "" },
        { "whitespace", " \n\t " },
        { "garbage", "not a key" },
        { "characters outside base64", "MCow!QYDK2VwAyEA" },
        { "31 raw bytes", base64Of (derBytes + 12, 31) },
        { "33 raw bytes", base64Of (derBytes + 11, 33) },
        { "the key's DER with a byte after it", base64Of (derWithTrailingByte.data(), derWithTrailingByte.size()) },
        { "the key's DER cut short", base64Of (derBytes, der.getDataSize() - 3) },
        { "an X25519 key", "-----BEGIN PUBLIC KEY-----\nMCowBQYDK2VuAyEAgev5v8wrnRVgoaphy++eoATHeVJCJJNXLQkSyBBT03M=\n"
                           "-----END PUBLIC KEY-----\n" },
        { "an X25519 key's body", "MCowBQYDK2VuAyEAgev5v8wrnRVgoaphy++eoATHeVJCJJNXLQkSyBBT03M=" },
        { "a P-256 key", "-----BEGIN PUBLIC KEY-----\nMFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAED2aN0U7VrJ7dLnq4m7COiHVZkt9A\n"
                         "SaixNRvUrR90se+0Wrfllcb9zSiUiyUOweFDPgaFq4Z+NhdfXpd3R780zQ==\n-----END PUBLIC KEY-----\n" },
        { "a PEM of nothing but padding", "-----BEGIN PUBLIC KEY-----\n====\n-----END PUBLIC KEY-----\n" },
        { "a PEM without its end", pem.upToFirstOccurrenceOf ("-----END", false, false).toStdString() },
        { "a very long text", std::string (1 << 20, 'A') },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Both functions are asked because each must refuse by itself. The file is correctly
        // signed, so the key text is the only possible cause of a failed verification.
        EXPECT_FALSE (tavrel::platform::isUsablePublisherKey (c.key));
        EXPECT_FALSE (tavrel::platform::verifySignedLibrary (file.getData(), file.getSize(), c.key));
    }

    // The publisher's key itself, in each accepted form, still verifies.
    for (const auto& key : { pem, body, juce::Base64::toBase64 (derBytes + 12, 32) })
    {
        // Guards against a key parser so strict that it refuses everything, which would pass all
        // the cases above.
        EXPECT_TRUE (tavrel::platform::isUsablePublisherKey (key.toStdString())) << key;
        EXPECT_TRUE (tavrel::platform::verifySignedLibrary (file.getData(), file.getSize(), key.toStdString())) << key;
    }
}

TEST (AssetAccess, EveryResponseOfTheAssetLibraryDecodesBitForBitAsTheFrameworkReadsTheStoredFile)
{
    ScopedDataFolder data;
    ASSERT_TRUE (data.installAssetLibrary());
    AssetAccess assets (data.directory(), AssetAccess::assetLibraryFileName());
    ASSERT_NE (assets.getExternalAsset, nullptr);
    ASSERT_NE (assets.getMinimumHeadphoneResource, nullptr);

    // Keyed by address, not by content: a file reached through several types, or through both
    // look-ups, is compared and counted once. The library stays loaded throughout, so an address
    // cannot come to mean another file.
    std::map<const char*, bool> seen;
    for (const auto lookUp : { assets.getExternalAsset, assets.getMinimumHeadphoneResource })
        for (int type = 0; type < 256; ++type)
            for (int rate : { 44100, 48000, 88200, 96000, 176400, 192000 })
            {
                int size = 0;
                const char* wav = lookUp (assets.identity, type, rate, &size);
                // Null means nothing is stored for this type and rate. Of the 2 x 256 x 6 = 3072
                // calls, only the first to reach each stored file goes on to the comparison.
                if (wav == nullptr || seen.count (wav) != 0)
                    continue;
                seen[wav] = true;
                SCOPED_TRACE ("type " + std::to_string (type) + " rate " + std::to_string (rate));

                // The stream reads the library's memory in place (false: no copy), so the reader
                // must not outlive the library. The reader owns the stream, and the last argument
                // has the stream deleted if no reader can be made.
                std::unique_ptr<juce::AudioFormatReader> reader (juce::WavAudioFormat().createReaderFor (
                    new juce::MemoryInputStream (wav, (size_t) size, false), true));
                ASSERT_NE (reader, nullptr);
                const int frames = (int) reader->lengthInSamples;
                juce::AudioBuffer<float> stored ((int) reader->numChannels, frames);
                reader->read (&stored, 0, frames, 0, true, true);

                const auto decoded = QuivaraDSPBase::readWavAsset (wav, size, frames, true);
                ASSERT_EQ (decoded.getNumSamples(), frames);
                // Both decoded channels are checked even for a mono file: channel 1 is then
                // compared with stored channel min(1, 0) = 0. Comparing bytes makes a difference
                // in the last bit fail, where a tolerance would hide it.
                for (int ch = 0; ch < 2; ++ch)
                    EXPECT_EQ (std::memcmp (decoded.getReadPointer (ch),
                                            stored.getReadPointer (juce::jmin (ch, stored.getNumChannels() - 1)),
                                            sizeof (float) * (size_t) frames),
                               0)
                        << "channel " << ch;
            }
    // Every stored file: 45 studio responses and 40 headphone filters, each at six rates.
    EXPECT_EQ (seen.size(), 510u);
}
