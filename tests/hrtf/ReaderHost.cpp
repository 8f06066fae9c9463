// A process that loads the stored user's profile through the engine's HRTF database and its reader
// program, as a plug-in does inside a host: for the test that the reader ends with the process that
// started it.
//   tavrel_reader_host <common application-data folder> <folder of the helper programs>
#include "tavrel/engine/HrtfDatabase.h"
#include "tavrel/platform/DataFolder.h"
#include "tavrel/platform/HelperProcess.h"
#include "tavrel/store/PersistenceManager.h"

int main (int argc, char** argv)
{
    if (argc != 3)
        return 2;
    tavrel::platform::setCommonAppDataFolderOverride (juce::File (argv[1]));
    tavrel::platform::setHelperProgramFolder (argv[2]);
    auto store = createPersistenceManager (tavrel::platform::dataFolder().getChildFile ("Presets"));
    HrtfDatabase database;
    return database.loadUserHrtf (*store, 0, true) == HrtfDatabase::SlotLoad::loaded ? 0 : 1;
}
