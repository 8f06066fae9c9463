// A host's own SIGCHLD handler that reaps every child of the process, as some hosts have: a helper the
// plug-in started may be reaped by it before the plug-in looks, and its id handed to another process.
// The ids it reaped are noted (the last 64), for a test to wait on.
#pragma once

#include <cerrno>
#include <csignal>
#include <sys/types.h>
#include <sys/wait.h>

namespace reapall
{
constexpr int maxNoted = 64;
inline volatile sig_atomic_t notedCount = 0;
inline volatile pid_t noted[maxNoted];

inline void reapEveryChild (int)
{
    const int saved = errno;
    pid_t p = 0;
    while ((p = ::waitpid (-1, nullptr, WNOHANG)) > 0)
        if (notedCount < maxNoted)
            noted[notedCount++] = p;
    errno = saved;
}

/** From now on this process reaps every child as soon as it ends. */
inline void install()
{
    struct sigaction onChild {};
    onChild.sa_handler = reapEveryChild;
    onChild.sa_flags = SA_RESTART | SA_NOCLDSTOP;
    sigemptyset (&onChild.sa_mask);
    ::sigaction (SIGCHLD, &onChild, nullptr);
}

/** True once the handler has reaped this id. */
inline bool wasReaped (pid_t pid)
{
    for (int i = 0; i < notedCount; ++i)
        if (noted[i] == pid)
            return true;
    return false;
}
} // namespace reapall
