// A process that loads the stored user's profile through the engine's HRTF database and its reader
// program, as a plug-in does inside a host: for the tests that the reader ends with the process that
// started it, and that a host that reaps every child in its own SIGCHLD handler still gets the profile.
//   tavrel_reader_host <common application-data folder> <folder of the helper programs> [reap-all]
#include "ReapEveryChild.h"
#include "tavrel/engine/HrtfDatabase.h"
#include "tavrel/platform/DataFolder.h"
#include "tavrel/platform/HelperProcess.h"
#include "tavrel/store/PersistenceManager.h"

#include <cstring>

int main (int argc, char** argv)
{
    if (argc != 3 && ! (argc == 4 && std::strcmp (argv[3], "reap-all") == 0))
        return 2;
    if (argc == 4)
        reapall::install();
    tavrel::platform::setCommonAppDataFolderOverride (juce::File (argv[1]));
    tavrel::platform::setHelperProgramFolder (argv[2]);
    auto store = createPersistenceManager (tavrel::platform::dataFolder().getChildFile ("Presets"));
    HrtfDatabase database;
    return database.loadUserHrtf (*store, 0, true) == HrtfDatabase::SlotLoad::loaded ? 0 : 1;
}
