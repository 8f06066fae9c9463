// What this test process knows of its own child processes: those alive now, and a count that grows with
// every child that ran and was reaped.
#pragma once

#include <juce_core/juce_core.h>

#include <sys/resource.h>

namespace testsupport
{
/** The ids of this process's living children (of every thread; zombies not yet reaped included). */
inline juce::StringArray childProcesses()
{
    juce::StringArray children;
    for (const auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
        children.addTokens (task.getChildFile ("children").loadFileAsString(), " \n", {});
    children.removeEmptyStrings();
    return children;
}

/** Whether one of this process's living children has that name (its command name, as ps shows it). */
inline bool hasChildNamed (const juce::String& name)
{
    for (const auto& pid : childProcesses())
        if (juce::File ("/proc/" + pid + "/comm").loadFileAsString().trim() == name)
            return true;
    return false;
}

/** Page faults of the children reaped so far: a child that ran at all (a forked child faults at least on
    its first write) adds to it, so an unchanged count means no child ran in between. */
inline long reapedChildrenFaults()
{
    rusage usage {};
    ::getrusage (RUSAGE_CHILDREN, &usage);
    return usage.ru_minflt + usage.ru_majflt;
}

/** CPU seconds this process has used (every thread), and its reaped children's. */
inline double cpuSeconds (int who)
{
    rusage usage {};
    ::getrusage (who, &usage);
    return (double) usage.ru_utime.tv_sec + usage.ru_utime.tv_usec * 1.0e-6 + (double) usage.ru_stime.tv_sec
           + usage.ru_stime.tv_usec * 1.0e-6;
}
} // namespace testsupport
