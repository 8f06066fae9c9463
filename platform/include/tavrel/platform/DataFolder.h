// Where the shared store, the asset library and downloaded files live on this machine.
#pragma once

#include <juce_core/juce_core.h>

namespace tavrel::platform
{
/** The machine's common application-data folder.
    In order: a folder set with setCommonAppDataFolderOverride; the environment variable
    TAVREL_DATA_ROOT (so tests and non-root users never touch the system folder); the framework's
    common application-data folder when it can be written; otherwise the user's application-data
    folder. */
juce::File commonAppDataFolder();

/** Replaces the common application-data folder for this process (tests); an empty File removes it. */
void setCommonAppDataFolderOverride (const juce::File& folder);

/** The data folder: common application data / Common Files / Sollax / Quivara / Vormel. */
juce::File dataFolder();

/** The data folder's path with a trailing separator, as the store and the asset access expect it. */
juce::String getDataDirectory();

/** The older settings file and the older HRTF file, under the common application-data folder. */
juce::File legacySettingsFile();
juce::File legacyHrtfFile();
} // namespace tavrel::platform
