// A folder of a fuzz program's own, gone once the program has ended, however it ended.
#pragma once

#include <juce_core/juce_core.h>

namespace tavrel::fuzz
{
/** Makes a new folder tavrel-fuzz-<name>-XXXXXX in /dev/shm when inMemory and the machine has it, else
    in the temp folder, names it on standard error ("run folder: <path>", which fuzz/run.sh checks), and
    starts the process that removes it once this program has ended. Aborts when either cannot be made. */
juce::File makeRunFolder (const char* name, bool inMemory);
} // namespace tavrel::fuzz
