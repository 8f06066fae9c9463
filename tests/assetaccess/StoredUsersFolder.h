// A private data folder for the built plug-in, as the hosted tests give it: the asset library, and
// stored users whose encrypted HRTFs are SOFA files made with ncgen. TAVREL_DATA_ROOT points at it while
// it lives.
#pragma once

#include "SofaFixture.h"
#include "TempFolder.h"

#include "tavrel/platform/DataFolder.h"
#include "tavrel/store/DeviceId.h"
#include "tavrel/store/PersistenceManager.h"

#include <cstdlib>
#include <functional>

namespace sofafixture
{
struct StoredUsersFolder
{
    /** The HRIR (200 taps at 44.1 kHz) of a user's measurement m for an ear (0 left, 1 right). */
    using Hrir = std::function<std::vector<float> (int user, int m, int ear)>;

    /** Users 0..users-1, stored as "user<N>@example.com" with files "hrtf_user<N>"; ready is false when
        something could not be made (ncgen missing, a file not written). */
    StoredUsersFolder (const char* prefix, const char* assetLibrary, const char* ncgen, int users, Hrir hrir)
    {
        root = testsupport::makeTempFolder (prefix);
        root.createDirectory();
        ::setenv ("TAVREL_DATA_ROOT", root.getFullPathName().toRawUTF8(), 1);
        const auto folder = tavrel::platform::dataFolder();
        folder.createDirectory();
        ready = juce::File (assetLibrary).copyFileTo (folder.getChildFile ("TavrelQuivara.so"));

        auto store = createPersistenceManager (folder.getChildFile ("Presets"));
        for (int user = 0; user < users && ready; ++user)
        {
            auto sofa = makeSofa (ncgen, rings (15.0f), [&] (int m, int ear) { return hrir (user, m, ear); },
                                  root.getChildFile ("scratch" + juce::String (user)));
            if (sofa.getSize() == 0)
            {
                ready = false;
                return;
            }
            makeDeviceCipher().encrypt (sofa);
            const juce::String n (user);
            ready = store->getStoreFolder().getChildFile ("hrtf_user" + n).replaceWithData (sofa.getData(), sofa.getSize());
            store->addUserRecord ("user" + n + "@example.com", "hrtf_user" + n, "", "o" + n);
            ready = ready && store->getUserHrtfFile (user).existsAsFile();
        }
    }
    ~StoredUsersFolder() { root.deleteRecursively(); }

    /** An HRIR that is no plain impulse and differs by direction (and by user), so that the processed road
        is active and every response audibly shapes the output. */
    static std::vector<float> directional (int user, int m, int ear)
    {
        std::vector<float> t (200, 0.0f);
        t[0] = ear == 0 ? 0.8f : 0.4f;
        t[(size_t) (3 + (m + 5 * user) % 17)] = ear == 0 ? -0.3f : 0.5f;
        return t;
    }

    juce::File root;
    bool ready = false;
};
} // namespace sofafixture
