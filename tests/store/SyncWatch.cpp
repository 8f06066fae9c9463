/*
 * While watching is set, the fsync defined here hands each descriptor to note(), which appends to
 * the list that syncsDuring() empties first and returns afterwards; flag and list are shared, so
 * watches must not overlap.
 */
#include "SyncWatch.h"

#include <dlfcn.h>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

namespace syncwatch
{
namespace
{
std::atomic<bool> watching { false };
std::mutex lock;
std::vector<SyncedDescriptor> seen;

void note (int fd)
{
    char link[64], target[4096];
    std::snprintf (link, sizeof (link), "/proc/self/fd/%d", fd);
    const auto n = ::readlink (link, target, sizeof (target) - 1);
    SyncedDescriptor d;
    d.path = n > 0 ? std::string (target, (size_t) n) : std::string();
    const int flags = ::fcntl (fd, F_GETFD);
    // A failed fcntl gives -1, which has every bit set, so the sign is tested first.
    d.closedOnExec = flags >= 0 && (flags & FD_CLOEXEC) != 0;
    const std::lock_guard<std::mutex> g (lock);
    seen.push_back (d);
}
} // namespace

std::vector<SyncedDescriptor> syncsDuring (const std::function<void()>& work)
{
    {
        // Released before work() runs, because note() takes the same mutex on each flush.
        const std::lock_guard<std::mutex> g (lock);
        seen.clear();
    }
    watching = true;
    work();
    watching = false;
    const std::lock_guard<std::mutex> g (lock);
    return seen;
}
} // namespace syncwatch

// Seen by the store's code linked into this program before the C library's own.
extern "C" __attribute__ ((visibility ("default"))) int fsync (int fd)
{
    using Fsync = int (*) (int);
    // RTLD_NEXT skips this definition, so the call below cannot come back here and recurse.
    static const auto real = reinterpret_cast<Fsync> (::dlsym (RTLD_NEXT, "fsync"));
    if (syncwatch::watching.load())
        syncwatch::note (fd);
    return real (fd);
}
