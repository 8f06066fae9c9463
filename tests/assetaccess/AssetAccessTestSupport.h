// Shared pieces of the asset-access tests: fixture files, a private data folder per test, the publisher
// key, and an engine whose loading slots record what the selection hands them.
#pragma once

#include "SofaFixture.h"
#include "TempFolder.h"

#include "tavrel/engine/QuivaraDSP.h"
#include "tavrel/platform/DataFolder.h"
#include "tavrel/platform/Settings.h"

#include <gtest/gtest.h>

#include <vector>

namespace accesstest
{
inline juce::File fixtures() { return juce::File (TAVREL_FIXTURES_DIR); }
inline juce::File signedFixture (const char* folder, const char* name) { return fixtures().getChildFile ("signed").getChildFile (folder).getChildFile (name); }
inline juce::File unsignedFixture (const char* folder, const char* name) { return fixtures().getChildFile ("unsigned").getChildFile (folder).getChildFile (name); }
inline juce::File strangerFixture (const char* name) { return fixtures().getChildFile ("stranger/model").getChildFile (name); }
inline juce::File assetLibrary() { return juce::File (TAVREL_ASSET_LIBRARY_DIR "TavrelQuivara.so"); }

/** Makes the publisher's (or another) public key the one in force; "" leaves no key. */
inline void usePublisherKey (const char* which = "publisher")
{
    auto settings = tavrel::Settings::current();
    settings.publisherPublicKey = juce::String (which).isEmpty()
                                      ? std::string()
                                      : juce::File (TAVREL_KEYS_DIR).getChildFile (juce::String (which) + ".pub")
                                            .loadFileAsString().toStdString();
    tavrel::Settings::replace (settings);
}

/** A fresh common application-data folder for this process, removed afterwards. */
struct ScopedDataFolder
{
    ScopedDataFolder()
    {
        root = testsupport::makeTempFolder ("tavrel-access");
        root.createDirectory();
        tavrel::platform::setCommonAppDataFolderOverride (root);
        folder = tavrel::platform::dataFolder();
        folder.createDirectory();
    }
    ~ScopedDataFolder()
    {
        tavrel::platform::setCommonAppDataFolderOverride ({});
        root.deleteRecursively();
    }

    juce::String directory() const { return folder.getFullPathName() + "/"; }

    /** Copies a file into the data folder under a name; true when it is there. */
    bool install (const juce::File& from, const juce::String& name) const
    {
        return from.existsAsFile() && from.copyFileTo (folder.getChildFile (name));
    }

    bool installAssetLibrary() const { return install (assetLibrary(), "TavrelQuivara.so"); }

    /** A signed library with one byte of its exported marker text changed: still a loadable library,
        no longer the bytes that were signed. */
    bool installTampered (const juce::File& signedFile, const juce::String& name) const
    {
        juce::MemoryBlock bytes;
        if (! signedFile.loadFileAsData (bytes))
            return false;
        const juce::String marker ("FIXTURE-TAMPER-MARKER");
        auto* data = static_cast<char*> (bytes.getData());
        for (size_t i = 0; i + (size_t) marker.length() < bytes.getSize(); ++i)
            if (std::memcmp (data + i, marker.toRawUTF8(), (size_t) marker.length()) == 0)
            {
                data[i] = 'f';
                return folder.getChildFile (name).replaceWithData (bytes.getData(), bytes.getSize());
            }
        return false;
    }

    juce::File root, folder;
};

/** Restores the settings in force when the test ends. */
struct ScopedSettings
{
    ScopedSettings() : saved (tavrel::Settings::current()) {}
    ~ScopedSettings() { tavrel::Settings::replace (saved); }
    tavrel::Settings saved;
};

/** The real engine; its loading slots record each call and load only when asked to. */
class RecordingEngine : public QuivaraDSP
{
public:
    explicit RecordingEngine (bool load = false) : QuivaraDSP (2), passThrough (load) {}

    struct StudioLoad { ImpulseResponseAsset studio, roomLeft, roomRight; };
    std::vector<StudioLoad> studioLoads;
    std::vector<ImpulseResponseAsset> headphoneLoads;
    int hrirLoads = 0;
    bool passThrough = false;

    using QuivaraDSPBase::loadBuiltInHeadphoneFilter;
    HrtfDatabase& database() { return hrtfDatabase; }

protected:
    void loadStudioImpulseResponses (const ImpulseResponseAsset& a, const ImpulseResponseAsset& b,
                                     const ImpulseResponseAsset& c) override
    {
        studioLoads.push_back ({ a, b, c });
        if (passThrough)
            QuivaraDSP::loadStudioImpulseResponses (a, b, c);
    }
    void loadHeadphoneFilter (const ImpulseResponseAsset& filter) override
    {
        headphoneLoads.push_back (filter);
        if (passThrough)
            QuivaraDSP::loadHeadphoneFilter (filter);
    }
    void loadSpeakerHrirs() override
    {
        ++hrirLoads;
        if (passThrough)
            QuivaraDSP::loadSpeakerHrirs();
    }
};

/** The markers a fixture filter carries in its first frames: type, preset type, rate / 100. */
struct FilterMarkers { int type = -1, presetType = -1, rateHundreds = -1; };

inline FilterMarkers markersOf (const ImpulseResponseAsset& a)
{
    const auto b = QuivaraDSPBase::readWavAsset (a.data, a.sizeInBytes, 3, a.stereo);
    return { juce::roundToInt (b.getSample (0, 0) * 1.0e3f), juce::roundToInt (b.getSample (0, 1) * 1.0e3f),
             juce::roundToInt (b.getSample (0, 2) * 1.0e5f) };
}

} // namespace accesstest
