// A private common application-data folder for a test process and for the plug-ins it hosts.
#pragma once

#include "TempFolder.h"

#include "tavrel/platform/DataFolder.h"

#include <juce_core/juce_core.h>

#include <cstdlib>

namespace endtoend
{
struct DataRoot
{
    explicit DataRoot (const char* name = "tavrel-e2e")
    {
        root = testsupport::makeTempFolder (name);
        root.createDirectory();
        ::setenv ("TAVREL_DATA_ROOT", root.getFullPathName().toRawUTF8(), 1);
        folder = tavrel::platform::dataFolder();
        folder.createDirectory();
    }
    ~DataRoot() { root.deleteRecursively(); }

    bool installAssetLibrary() const
    {
        return juce::File (TAVREL_ASSET_LIBRARY).copyFileTo (folder.getChildFile ("TavrelQuivara.so"));
    }

    juce::File root, folder;
};
} // namespace endtoend
