// Model and preset library updates through the fake service: a library signed by the publisher is stored
// as it arrived and loaded; anything else that arrives (an unsigned or altered library, a page served in
// its place) is neither stored nor run, and the working file stays; the preset library is fetched only
// when its file is missing or the catalogue names another version.
#include "FakeService.h"

#include "tavrel/engine/AssetAccess.h"
#include "tavrel/platform/PublisherSignature.h"
#include "tavrel/platform/Settings.h"
#include "tavrel/service/ApiHelper.h"
#include "tavrel/service/Downloads.h"

#include <mutex>

using namespace servicetest;
using namespace kestrane;

namespace
{
juce::MemoryBlock fileBytes (const char* path)
{
    juce::MemoryBlock block;
    juce::File (path).loadFileAsData (block);
    return block;
}

// Each test gets a publisher key pair of its own: the public half goes into the client's settings,
// the private half signs the libraries that the fake serves. The marker file tells whether code
// from a library has run.
class LibraryUpdateTest : public ServiceTest
{
protected:
    // The base fixture comes first: it makes the store folder and replaces the settings, so a key
    // set before it would be lost. The AssetAccess is made last, when both the folder and the key
    // are in place.
    void SetUp() override
    {
        ServiceTest::SetUp();
        work = juce::File::createTempFile ("tavrel-library-update");
        work.createDirectory();
        // Its path goes out in the environment before any library is loaded, so that a test
        // library can create the file when it runs.
        marker = work.getChildFile ("marker");
        ::setenv ("TAVREL_TEST_MODEL_MARKER", marker.getFullPathName().toRawUTF8(), 1);

        // A throw-away publisher key pair.
        const auto key = work.getChildFile ("key.pem"), pub = work.getChildFile ("pub.pem");
        run ({ "openssl", "genpkey", "-algorithm", "ED25519", "-out", key.getFullPathName() });
        run ({ "openssl", "pkey", "-in", key.getFullPathName(), "-pubout", "-out", pub.getFullPathName() });
        privateKey = key.loadFileAsString().toStdString();
        // Starts from the current settings and not from the build's, which would drop the fake's
        // address again.
        auto settings = tavrel::Settings::current();
        settings.publisherPublicKey = pub.loadFileAsString().toStdString();
        tavrel::Settings::replace (settings);

        assets = makeAssets();
    }

    void TearDown() override
    {
        // Released before the folders go: the base TearDown deletes the store folder that the
        // AssetAccess was built on.
        assets.reset();
        ::unsetenv ("TAVREL_TEST_MODEL_MARKER");
        work.deleteRecursively();
        ServiceTest::TearDown();
    }

    // Tests replace assets with a new one to stand for the program's next start: what it then
    // loads comes from the files in the store folder, not from what the old one had loaded.
    std::unique_ptr<AssetAccess> makeAssets()
    {
        return std::make_unique<AssetAccess> (storeFolder.getFullPathName() + "/", "no-asset-library.so");
    }

    // Void because the ASSERT macros return without a value; a failure leaves this helper but not
    // its caller. The output is read to its end first, which waits for the program, so the exit
    // code is the final one.
    static void run (const juce::StringArray& args)
    {
        juce::ChildProcess p;
        ASSERT_TRUE (p.start (args));
        p.readAllProcessOutput();
        ASSERT_EQ (p.getExitCode(), 0u) << args.joinIntoString (" ");
    }

    // Returns the library with its signature trailer on the end. The signature covers only the
    // library: 1000 bytes with a trailer of T bytes give 1000 + T, of which the first 1000 are
    // signed.
    juce::MemoryBlock sign (const juce::MemoryBlock& library) const
    {
        const auto trailer = tavrel::platform::makeSignatureTrailer (library.getData(), library.getSize(), privateKey);
        EXPECT_TRUE (trailer.has_value());
        auto signedBytes = library;
        signedBytes.append (trailer->data(), trailer->size());
        return signedBytes;
    }

    /** Serves the bytes as the model library of a one-entry catalogue; returns that catalogue. */
    HeadphoneCatalogue serveLibrary (const juce::MemoryBlock& bytes, int libraryVersion)
    {
        const auto file = work.getChildFile ("served.so");
        file.replaceWithData (bytes.getData(), bytes.getSize());
        fake->script ("{\"/files/model.so\": {\"headers\": {\"Content-Type\": \"application/octet-stream\"}, \"body_file\": "
                      + juce::JSON::toString (file.getFullPathName()) + "}}");
        HeadphoneCatalogue c;
        c.entries.resize (1);
        // The client stores the library under the last part of this address, which is why the
        // tests look for model.so in the store folder.
        c.entries[0].dll_x86 = fake->url ("/files/model.so");
        c.entries[0].library_version = libraryVersion;
        return c;
    }

    // The marker is not removed between cases, so a false answer covers the whole test up to that
    // point.
    bool codeRan() const { return marker.existsAsFile(); }

    juce::File work, marker;
    std::string privateKey;
    std::unique_ptr<AssetAccess> assets;
};
} // namespace

TEST_F (LibraryUpdateTest, ASignedLibraryIsStoredAndLoaded)
{
    const auto signedV2 = sign (fileBytes (TAVREL_TEST_MODEL_V2));
    updateModelLibraries (serveLibrary (signedV2, 2), storeFolder, assets.get(), nullptr);

    juce::MemoryBlock stored;
    storeFolder.getChildFile ("model.so").loadFileAsData (stored);
    EXPECT_EQ (stored, signedV2); // stored as it arrived
    EXPECT_TRUE (assets->loadModelLibrary ("model.so"));
    EXPECT_EQ (assets->getModelLibraryVersion ("model.so"), 2);
    EXPECT_TRUE (codeRan());
}

TEST_F (LibraryUpdateTest, UnsignedOrAlteredLibrariesAreNeverLoadedAndAreFetchedAgainOnEveryPass)
{
    auto tampered = sign (fileBytes (TAVREL_TEST_MODEL_V2));
    // Flips one bit in the middle of the file and leaves the trailer alone: a byte 0x61 would
    // become 0x41. One changed bit must be enough to have the library refused.
    static_cast<char*> (tampered.getData())[tampered.getSize() / 2] ^= 0x20;
    const auto signedOtherBytes = [&]
    {
        auto bytes = fileBytes (TAVREL_TEST_MODEL_V2);
        bytes.append ("x", 1); // a signature over other bytes
        auto s = sign (bytes);
        // For a library of 1000 bytes, 1001 were signed; taking out the byte at index 1000 leaves
        // the library unchanged, followed by a well-formed trailer that belongs to other content.
        s.removeSection (bytes.getSize() - 1, 1);
        return s;
    }();

    const std::pair<const char*, juce::MemoryBlock> cases[] {
        { "unsigned", fileBytes (TAVREL_TEST_MODEL_V2) },
        { "altered after signing", tampered },
        { "signature of other bytes", signedOtherBytes },
    };
    for (const auto& [name, bytes] : cases)
    {
        SCOPED_TRACE (name);
        storeFolder.getChildFile ("model.so").deleteFile();
        assets = makeAssets();
        fake->clearLog();
        const auto catalogue = serveLibrary (bytes, 2);
        // Two passes over the same catalogue: a refused library is not remembered as fetched, so
        // each pass asks for it once, two requests in all.
        updateModelLibraries (catalogue, storeFolder, assets.get(), nullptr);
        updateModelLibraries (catalogue, storeFolder, assets.get(), nullptr);

        EXPECT_EQ (fake->requestsTo ("/files/model.so").size(), 2u);
        EXPECT_FALSE (assets->loadModelLibrary ("model.so"));
        EXPECT_EQ (assets->getModelLibraryVersion ("model.so"), -1);
        EXPECT_FALSE (codeRan());
    }
}

TEST_F (LibraryUpdateTest, ACompleteDownloadThatIsNotThePublishersLibraryLeavesTheWorkingOneInPlace)
{
    // A stranger's key pair: a library it signs is a library of someone else.
    const auto strangerKey = work.getChildFile ("stranger.pem");
    run ({ "openssl", "genpkey", "-algorithm", "ED25519", "-out", strangerKey.getFullPathName() });
    // Builds a trailer that is correct in form and matches the library, but was made with a key
    // other than the publisher's, so only the check against the key in the settings can turn it
    // down.
    const auto signedByStranger = [&] (const juce::MemoryBlock& library)
    {
        const auto trailer = tavrel::platform::makeSignatureTrailer (library.getData(), library.getSize(),
                                                                    strangerKey.loadFileAsString().toStdString());
        auto bytes = library;
        bytes.append (trailer->data(), trailer->size());
        return bytes;
    };
    const auto portalPage = bytesOf ("<html><head><title>Hotel Wi-Fi</title></head><body>Please accept the terms"
                                     "</body></html>\n");
    struct Body
    {
        const char* name;
        juce::MemoryBlock bytes;
    };

    // Model libraries: the signed version 1 is installed and loaded; the catalogue names version 2.
    const auto modelV1 = sign (fileBytes (TAVREL_TEST_MODEL_V1));
    const Body modelBodies[] {
        { "a portal's page", portalPage },
        { "an unsigned library", fileBytes (TAVREL_TEST_MODEL_V2) },
        { "a library signed by someone else", signedByStranger (fileBytes (TAVREL_TEST_MODEL_V2)) },
    };
    const auto modelFile = storeFolder.getChildFile ("model.so");
    for (const auto& body : modelBodies)
    {
        SCOPED_TRACE (juce::String ("model library, ") + body.name);
        ASSERT_TRUE (modelFile.replaceWithData (modelV1.getData(), modelV1.getSize()));
        assets = makeAssets();
        fake->clearLog();
        updateModelLibraries (serveLibrary (body.bytes, 2), storeFolder, assets.get(), nullptr);

        EXPECT_EQ (fake->requestsTo ("/files/model.so").size(), 1u) << "the download was complete";
        juce::MemoryBlock stored;
        modelFile.loadFileAsData (stored);
        EXPECT_EQ (stored, modelV1) << "the working file stays";
        // Loads the file from the store anew, as the next start would, to show that it still works
        // and not just that its bytes are the same.
        assets = makeAssets();
        EXPECT_TRUE (assets->loadModelLibrary ("model.so"));
        EXPECT_EQ (assets->getModelLibraryVersion ("model.so"), 1);
    }

    // The preset library: the signed version 1 is installed and loaded; the catalogue names version 2. The
    // client unloads the library before the download and, after the failure, loads the working file
    // again itself; the listener only hears of it.
    struct Listener : ApiHelper::StatusCheckListener, ApiHelper::HeadphoneResourceListener
    {
        // Guards events, since the calls may come from a thread other than the test's. The test
        // reads the list without it, but only after the ApiHelper is gone.
        std::mutex lock;
        juce::StringArray events;
        void add (const char* e)
        {
            const std::lock_guard<std::mutex> g (lock);
            events.add (e);
        }
        void statusCheckFinished() override {}
        void headphoneCatalogueUpdated() override {}
        void presetLibraryDownloadStarting() override { add ("starting"); }
        void presetLibraryDownloaded() override { add ("downloaded"); }
        void presetLibraryDownloadFailed() override { add ("failed"); }
        void headphoneResourcesChanged (const HeadphoneCatalogue&) override {}
    };
    const auto presetV1 = sign (fileBytes (TAVREL_TEST_PRESET_V1));
    const Body presetBodies[] {
        { "a portal's page", portalPage },
        { "an unsigned library", fileBytes (TAVREL_TEST_PRESET_V2) },
        { "a library signed by someone else", signedByStranger (fileBytes (TAVREL_TEST_PRESET_V2)) },
    };
    const auto presetFile = storeFolder.getChildFile (AssetAccess::presetLibraryFileName());
    addUser ("a@b.c", "h1", "img1");
    for (const auto& body : presetBodies)
    {
        SCOPED_TRACE (juce::String ("preset library, ") + body.name);
        ASSERT_TRUE (presetFile.replaceWithData (presetV1.getData(), presetV1.getSize()));
        // Each case serves a catalogue of the same version, 20, so what the last case left here is
        // removed first.
        storeFolder.getChildFile ("Headphones").deleteFile();
        assets = makeAssets();
        // The version must be 1 at the start: the catalogue below names 2, and the difference is
        // what sets off the download.
        ASSERT_EQ (assets->getPresetLibraryVersion(), 1);
        const auto served = work.getChildFile ("served-preset.so");
        served.replaceWithData (body.bytes.getData(), body.bytes.getSize());
        const juce::String catalogue = "g.ver,,20,1\ng.linearphaseHPEQ_dll,," + fake->url ("/files/preset.so")
                                       + ",1\ng.linearphaseHPEQ_version,,2,1\ng.number,,1,1\nm0.name,,M,1\n";
        // The replies form a chain: the resources call names the catalogue's address and version,
        // the catalogue names the preset library's address and version, and the last route serves
        // the bytes under test.
        fake->script (R"({
            "/api/v1.0/studios/videos": {"json": {"status_code": 200}},
            "/api/status-check/v1.0": {"json": {"status_code": 200}},
            "/api/v1.0/resources": {"json": {"status_code": 200, "resource_info": {"headphones": {
                "download_url": "@ORIGIN@/files/catalogue.txt", "file_version": "20"}}}},
            "/files/catalogue.txt": {"body": )" + juce::JSON::toString (catalogue) + R"(},
            "/files/preset.so": {"body_file": )" + juce::JSON::toString (served.getFullPathName()) + "}}");
        fake->clearLog();

        Listener listener;
        {
            // The enclosing block ends the ApiHelper before the events are read and before the
            // next case replaces the assets and the listener it was given pointers to.
            ApiHelper api (store.get(), assets.get(), &listener);
            api.setStatusListener (&listener);
            api.startTimer (20);
            // Both parts are needed. Before the first tick no worker is running either, so an idle
            // worker alone would end the wait at once; the interval moving away from 20 ms shows
            // that the helper has acted since the start.
            ASSERT_TRUE (pumpUntil ([&] { return ! api.isServiceWorkerRunning() && api.getTimerInterval() != 20; }));
        }
        EXPECT_EQ (fake->requestsTo ("/files/preset.so").size(), 1u) << "the download was complete";
        EXPECT_EQ (listener.events, juce::StringArray ("starting", "failed")) << "heard as a failed download";
        juce::MemoryBlock stored;
        presetFile.loadFileAsData (stored);
        EXPECT_EQ (stored, presetV1) << "the working file stays";
        // This is the same AssetAccess that the ApiHelper used, not a new one, so version 1 here
        // means that the client itself loaded the working file again.
        EXPECT_EQ (assets->getPresetLibraryVersion(), 1) << "and is loaded again at once";
    }
}

TEST_F (LibraryUpdateTest, ALoadedLibraryOfTheCataloguesVersionIsNotDownloaded)
{
    const auto signedV2 = sign (fileBytes (TAVREL_TEST_MODEL_V2));
    // The file is only put in place; the test does not load it. That version 2 is reported
    // afterwards shows that updateModelLibraries loads a stored library to learn its version
    // before deciding.
    storeFolder.getChildFile ("model.so").replaceWithData (signedV2.getData(), signedV2.getSize());

    updateModelLibraries (serveLibrary (signedV2, 2), storeFolder, assets.get(), nullptr);
    EXPECT_TRUE (fake->requestsTo ("/files/").empty());
    EXPECT_EQ (assets->getModelLibraryVersion ("model.so"), 2);

    // Another version in the catalogue: the new file replaces the stored one.
    const auto signedV1 = sign (fileBytes (TAVREL_TEST_MODEL_V1));
    // Version 1 is older than the loaded 2 and is still fetched: the versions are compared for
    // being different, not for being newer. The log was not cleared, so the single request also
    // confirms that the first pass made none.
    updateModelLibraries (serveLibrary (signedV1, 1), storeFolder, assets.get(), nullptr);
    EXPECT_EQ (fake->requestsTo ("/files/model.so").size(), 1u);
    juce::MemoryBlock stored;
    storeFolder.getChildFile ("model.so").loadFileAsData (stored);
    EXPECT_EQ (stored, signedV1);
    // The module already loaded keeps its code; the next start loads the new file.
    EXPECT_EQ (assets->getModelLibraryVersion ("model.so"), 2);
    assets = makeAssets();
    EXPECT_TRUE (assets->loadModelLibrary ("model.so"));
    EXPECT_EQ (assets->getModelLibraryVersion ("model.so"), 1);
}

TEST_F (LibraryUpdateTest, ANewCatalogueBringsItsSignedModelLibraryIntoUse)
{
    const auto signedV2 = sign (fileBytes (TAVREL_TEST_MODEL_V2));
    const auto file = work.getChildFile ("served.so");
    file.replaceWithData (signedV2.getData(), signedV2.getSize());
    // Each line holds a key, an empty field, the value and a 1. The entry m0 names library version
    // 2 while the store has no model library, so the catalogue's arrival must lead on to the
    // download.
    const juce::String catalogue = "g.ver,,20,1\ng.brands,,Acme,1\ng.number,,1,1\nm0.name,,M,1\nm0.brand,,Acme,1\n"
                                   "m0.library_version,,2,1\nm0.dll_x86,," + fake->url ("/files/model.so") + ",1\n";
    fake->script (R"({
        "/api/v1.0/studios/videos": {"json": {"status_code": 200}},
        "/api/v1.0/resources": {"json": {"status_code": 200, "resource_info": {"headphones": {
            "download_url": "@ORIGIN@/files/catalogue.txt", "file_version": "20"}}}},
        "/files/catalogue.txt": {"body": )" + juce::JSON::toString (catalogue) + R"(},
        "/files/model.so": {"body_file": )" + juce::JSON::toString (file.getFullPathName()) + "}}");

    struct NoListener : ApiHelper::HeadphoneResourceListener
    {
        void headphoneResourcesChanged (const HeadphoneCatalogue&) override {}
    } listener;
    ApiHelper api (store.get(), assets.get(), &listener);
    api.startTimer (20);
    // The request alone would be too early a sign, as it may be logged before the library is
    // stored and loaded; the worker's end marks that the rest is done as well.
    ASSERT_TRUE (pumpUntil ([&] { return ! fake->requestsTo ("/files/model.so").empty() && ! api.isServiceWorkerRunning(); }));
    EXPECT_EQ (assets->getModelLibraryVersion ("model.so"), 2);
    EXPECT_TRUE (codeRan());
}

// Disabled until libraries loaded from memory get names of their own: today the second library loaded
// through the same descriptor number is handed the first one's module.
TEST_F (LibraryUpdateTest, TwoModelLibrariesOfOneCatalogueEachRunTheirOwnCode)
{
    const auto signedV1 = sign (fileBytes (TAVREL_TEST_MODEL_V1)), signedV2 = sign (fileBytes (TAVREL_TEST_MODEL_V2));
    storeFolder.getChildFile ("first.so").replaceWithData (signedV1.getData(), signedV1.getSize());
    storeFolder.getChildFile ("second.so").replaceWithData (signedV2.getData(), signedV2.getSize());
    ASSERT_TRUE (assets->loadModelLibrary ("first.so"));
    ASSERT_TRUE (assets->loadModelLibrary ("second.so"));
    // Read after both loads: if the second name were answered with the first library's module, the
    // second check would find 1 instead of 2.
    EXPECT_EQ (assets->getModelLibraryVersion ("first.so"), 1);
    EXPECT_EQ (assets->getModelLibraryVersion ("second.so"), 2);
}

TEST_F (LibraryUpdateTest, ThePresetLibraryIsDownloadedWhenItsFileIsMissingOrTheCatalogueNamesAnotherVersion)
{
    const auto signedV1 = sign (fileBytes (TAVREL_TEST_PRESET_V1)), signedV2 = sign (fileBytes (TAVREL_TEST_PRESET_V2));
    const auto presetFile = storeFolder.getChildFile (AssetAccess::presetLibraryFileName());
    ASSERT_EQ (presetFile.getFileName(), "TavrelPlus.so");

    // The client unloads the preset library before the download and loads it again after; the listener
    // (as the window) only hears of it.
    struct EditorListener : ApiHelper::StatusCheckListener, ApiHelper::HeadphoneResourceListener
    {
        std::mutex lock;
        juce::StringArray events;

        void add (const char* event)
        {
            const std::lock_guard<std::mutex> g (lock);
            events.add (event);
        }
        void statusCheckFinished() override {}
        void headphoneCatalogueUpdated() override {}
        void presetLibraryDownloadStarting() override { add ("starting"); }
        void presetLibraryDownloaded() override { add ("downloaded"); }
        void presetLibraryDownloadFailed() override { add ("failed"); }
        void headphoneResourcesChanged (const HeadphoneCatalogue&) override {}
    };

    // The states of the store before the catalogue arrives. version1Removed has the library loaded
    // and its file deleted afterwards; version1Unsigned has the file in place but, without a
    // signature, nothing loaded.
    enum class Installed { none, version1, version1Removed, version1Unsigned };
    struct Case
    {
        const char* name;
        Installed installed;
        const char* catalogueVersion; // null: the catalogue names none
        const juce::MemoryBlock& served;
        bool downloaded;
        int versionAfter;
    };
    // The table follows one rule: fetch when the catalogue names a version and either the file is
    // missing or the loaded version differs. In the third case both versions are 1 and the missing
    // file decides; in the fifth nothing is loaded, so -1 differs from 1; in the last there is no
    // version to compare, so the file stays.
    const Case cases[] {
        { "the loaded version is the catalogue's", Installed::version1, "1", signedV2, false, 1 },
        { "the catalogue names a newer version", Installed::version1, "2", signedV2, true, 2 },
        { "the loaded library's file is gone", Installed::version1Removed, "1", signedV1, true, 1 },
        { "no preset library at all", Installed::none, "2", signedV2, true, 2 },
        { "the stored file is not signed, so nothing is loaded", Installed::version1Unsigned, "1", signedV1, true, 1 },
        { "the catalogue names no version", Installed::version1, nullptr, signedV2, false, 1 },
    };
    addUser ("a@b.c", "h1", "img1");
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        storeFolder.getChildFile ("Headphones").deleteFile();
        presetFile.deleteFile();
        // For Installed::none this is signedV1 too, but it is not written, and the comparison at
        // the end then uses the served bytes.
        const auto installed = c.installed == Installed::version1Unsigned ? fileBytes (TAVREL_TEST_PRESET_V1) : signedV1;
        if (c.installed != Installed::none)
        {
            ASSERT_TRUE (presetFile.replaceWithData (installed.getData(), installed.getSize()));
        }
        // The order matters for version1Removed: the file is deleted only after the version has
        // been read as 1, which leaves a loaded library without its file.
        assets = makeAssets();
        const bool loaded = c.installed == Installed::version1 || c.installed == Installed::version1Removed;
        ASSERT_EQ (assets->getPresetLibraryVersion(), loaded ? 1 : -1);
        if (c.installed == Installed::version1Removed)
            presetFile.deleteFile();

        const auto served = work.getChildFile ("served-preset.so");
        served.replaceWithData (c.served.getData(), c.served.getSize());
        juce::String catalogue = "g.ver,,20,1\ng.number,,1,1\ng.linearphaseHPEQ_dll,," + fake->url ("/files/preset.so") + ",1\n";
        // A null version leaves the whole line out, instead of sending an empty value.
        if (c.catalogueVersion != nullptr)
            catalogue << "g.linearphaseHPEQ_version,," << c.catalogueVersion << ",1\n";
        catalogue << "m0.name,,M,1\n";
        fake->script (R"({
            "/api/v1.0/studios/videos": {"json": {"status_code": 200}},
            "/api/status-check/v1.0": {"json": {"status_code": 200}},
            "/api/v1.0/resources": {"json": {"status_code": 200, "resource_info": {"headphones": {
                "download_url": "@ORIGIN@/files/catalogue.txt", "file_version": "20"}}}},
            "/files/catalogue.txt": {"body": )" + juce::JSON::toString (catalogue) + R"(},
            "/files/preset.so": {"body_file": )" + juce::JSON::toString (served.getFullPathName()) + "}}");
        fake->clearLog();

        EditorListener listener;
        {
            ApiHelper api (store.get(), assets.get(), &listener);
            api.setStatusListener (&listener);
            api.startTimer (20);
            ASSERT_TRUE (pumpUntil ([&] { return ! api.isServiceWorkerRunning() && api.getTimerInterval() != 20; }));
        }

        EXPECT_EQ (fake->requestsTo ("/files/preset.so").size(), c.downloaded ? 1u : 0u);
        // With no download the list must be empty, so an announcement without a transfer fails the
        // case too.
        EXPECT_EQ (listener.events, c.downloaded ? juce::StringArray ("starting", "downloaded") : juce::StringArray());
        juce::MemoryBlock stored;
        presetFile.loadFileAsData (stored);
        EXPECT_EQ (stored, c.downloaded ? c.served : installed); // stored as it arrived
        EXPECT_EQ (assets->getPresetLibraryVersion(), c.versionAfter);
    }
}
