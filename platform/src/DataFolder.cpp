/*
 * Chooses a root folder afresh on each call and joins fixed names beneath it, neither creating the
 * result nor checking that it exists. An in-process override wins, then an environment variable,
 * then the shared application folder, then the user's own. The override is the only state kept,
 * and a mutex guards it.
 */
#include "tavrel/platform/DataFolder.h"

#include <cstdlib>
#include <mutex>

namespace tavrel::platform
{
namespace
{
std::mutex overrideLock;
juce::File overrideFolder;

bool isWritableFolder (const juce::File& f)
{
    return f.isDirectory() && f.hasWriteAccess();
}
} // namespace

// A default-constructed File clears the override, so the normal search applies again.
void setCommonAppDataFolderOverride (const juce::File& folder)
{
    std::lock_guard<std::mutex> guard (overrideLock);
    overrideFolder = folder;
}

juce::File commonAppDataFolder()
{
    {
        std::lock_guard<std::mutex> guard (overrideLock);
        if (overrideFolder != juce::File())
            return overrideFolder;
    }

    // An unset, empty or relative value falls through; a relative one would depend on the working
    // folder.
    if (const char* root = std::getenv ("TAVREL_DATA_ROOT"); root != nullptr && *root != 0
                                                              && juce::File::isAbsolutePath (root))
        return juce::File (root);

    auto common = juce::File::getSpecialLocation (juce::File::commonApplicationDataDirectory);
    // Either one suffices: a writable "Common Files" counts even when its parent is read-only.
    if (isWritableFolder (common.getChildFile ("Common Files")) || isWritableFolder (common))
        return common;

    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);
}

juce::File dataFolder()
{
    return commonAppDataFolder().getChildFile ("Common Files")
                                .getChildFile ("Sollax")
                                .getChildFile ("Quivara")
                                .getChildFile ("Vormel");
}

// Ends in a separator, so a file name can be appended directly.
juce::String getDataDirectory()
{
    return dataFolder().getFullPathName() + juce::File::getSeparatorString();
}

juce::File legacySettingsFile()
{
    return commonAppDataFolder().getChildFile ("Common Files").getChildFile ("Vormel")
                                .getChildFile ("Resources").getChildFile ("settings.dat");
}

juce::File legacyHrtfFile()
{
    return commonAppDataFolder().getChildFile ("Common Files").getChildFile ("Vormel")
                                .getChildFile ("Resources").getChildFile ("0").getChildFile ("1");
}
} // namespace tavrel::platform
