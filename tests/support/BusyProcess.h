// A process that keeps one core busy (as other work on a user's machine does) for as long as the object
// lives, and pinning the calling thread to a core.
#pragma once

#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace testsupport
{
/** The first core this thread may run on. */
inline int firstAllowedCore()
{
    cpu_set_t set;
    CPU_ZERO (&set);
    if (::pthread_getaffinity_np (::pthread_self(), sizeof set, &set) != 0)
        return 0;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET (cpu, &set))
            return cpu;
    return 0;
}

/** Pins the calling thread to one core while it lives (what the thread starts, threads and processes,
    inherits it), and then lets it run anywhere it could before. */
class PinnedThread
{
public:
    explicit PinnedThread (int cpu)
    {
        CPU_ZERO (&before);
        ::pthread_getaffinity_np (::pthread_self(), sizeof before, &before);
        cpu_set_t one;
        CPU_ZERO (&one);
        CPU_SET (cpu, &one);
        pinned = ::pthread_setaffinity_np (::pthread_self(), sizeof one, &one) == 0;
    }
    ~PinnedThread() { ::pthread_setaffinity_np (::pthread_self(), sizeof before, &before); }
    PinnedThread (const PinnedThread&) = delete;
    PinnedThread& operator= (const PinnedThread&) = delete;
    bool isPinned() const noexcept { return pinned; }

private:
    cpu_set_t before;
    bool pinned = false;
};

/** `yes` writing to /dev/null, pinned to one core. */
class BusyProcess
{
public:
    explicit BusyProcess (int cpu)
    {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        char yes[] = "yes";
        char* argv[] = { yes, nullptr };
        if (::posix_spawnp (&pid, "yes", &actions, nullptr, argv, environ) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy (&actions);
        cpu_set_t one;
        CPU_ZERO (&one);
        CPU_SET (cpu, &one);
        pinned = pid > 0 && ::sched_setaffinity (pid, sizeof one, &one) == 0;
    }
    ~BusyProcess()
    {
        if (pid > 0)
        {
            ::kill (pid, SIGKILL);
            ::waitpid (pid, nullptr, 0);
        }
    }
    BusyProcess (const BusyProcess&) = delete;
    BusyProcess& operator= (const BusyProcess&) = delete;
    bool isRunningPinned() const noexcept { return pinned; }

private:
    pid_t pid = -1;
    bool pinned = false;
};
} // namespace testsupport
