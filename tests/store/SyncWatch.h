// Sees every descriptor that this program flushes to disk while a piece of work runs: the C library's
// fsync as this program defines it notes the descriptor's file and flags, then does the real thing.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace syncwatch
{
struct SyncedDescriptor
{
    std::string path;  // the file it names
    bool closedOnExec = false;
};

/** Runs the work and returns the descriptors flushed meanwhile (on any thread), in order. */
std::vector<SyncedDescriptor> syncsDuring (const std::function<void()>& work);
} // namespace syncwatch
