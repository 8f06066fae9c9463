#include "tavrel/platform/IsolatedCall.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tavrel::platform
{
namespace
{
long long monotonicMs() noexcept
{
    timespec t {};
    clock_gettime (CLOCK_MONOTONIC, &t);
    return (long long) t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

bool writeAll (int fd, const char* data, size_t size) noexcept
{
    for (size_t done = 0; done < size;)
    {
        const auto n = ::write (fd, data + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += (size_t) n;
    }
    return true;
}

// Closes every descriptor from 3 up but those kept: the child must not hold the host's sockets, pipes
// or devices open while it runs.
void closeAllBut (std::vector<int> keep) noexcept
{
    std::sort (keep.begin(), keep.end());
    unsigned from = 3;
    for (const int fd : keep)
    {
        if (fd < (int) from)
            continue;
        if ((unsigned) fd > from)
            ::close_range (from, (unsigned) fd - 1, 0);
        from = (unsigned) fd + 1;
    }
    ::close_range (from, ~0u, 0);
}

[[noreturn]] void runChild (const std::function<std::vector<char>()>& work, int writeEnd, pid_t parent,
                            const char* name, std::vector<int> keepOpen) noexcept
{
    if (name != nullptr)
        ::prctl (PR_SET_NAME, name);
    // Ends with the thread that waits for it, should the host die meanwhile.
    ::prctl (PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent)
        ::_exit (3);
    // A fault in the work ends the child and nothing else: a host's crash handler must not run here.
    for (const int sig : { SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGPIPE, SIGTERM, SIGINT, SIGHUP })
        ::signal (sig, SIG_DFL);
    keepOpen.push_back (writeEnd);
    closeAllBut (std::move (keepOpen));

    std::vector<char> bytes;
    try
    {
        bytes = work();
    }
    catch (...)
    {
        ::_exit (2);
    }
    // _exit, not exit: no atexit handler, static destructor or stdio flush of the host runs twice.
    ::_exit (writeAll (writeEnd, bytes.data(), bytes.size()) ? 0 : 4);
}

double cpuSecondsOf (pid_t child) noexcept
{
    clockid_t clock {};
    timespec t {};
    if (::clock_getcpuclockid (child, &clock) != 0 || ::clock_gettime (clock, &t) != 0)
        return 0.0;
    return (double) t.tv_sec + (double) t.tv_nsec * 1.0e-9;
}
} // namespace

IsolatedResult runIsolated (const std::function<std::vector<char>()>& work, int deadlineMs, size_t maxBytes,
                            const char* childName, std::vector<int> keepOpen, const std::atomic<bool>* abandon)
{
    IsolatedResult result;
    int fds[2] = { -1, -1 };
    if (::pipe2 (fds, O_CLOEXEC) != 0)
        return result;

    // fork in a process of many threads (a host's) copies only the calling thread; a lock another thread
    // held at that moment stays held in the child for good. glibc's fork takes its malloc arenas and its
    // list of stdio streams first and resets them in the child, so the child may allocate and open files.
    // The work must take no other lock: no logging, no framework singletons or message queues, no new
    // thread (the child has one), and it ends with _exit. Should it stall all the same (in a sanitizer
    // build, whose allocator may not be reset at fork), the deadline ends it like any stalled reader.
    // A large host pays for the copy of its page tables, and its threads' first write to each page after
    // the fork takes a fault (copy-on-write); callers fork only for work that needs it, not per block.
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child < 0)
    {
        ::close (fds[0]);
        ::close (fds[1]);
        return result;
    }
    if (child == 0)
    {
        ::close (fds[0]);
        runChild (work, fds[1], parent, childName, std::move (keepOpen));
    }
    ::close (fds[1]);

    const long long deadline = monotonicMs() + std::max (0, deadlineMs);
    bool endOfOutput = false, refused = false;
    char chunk[16384];
    auto abandoned = [abandon] { return abandon != nullptr && abandon->load(); };
    while (! endOfOutput && ! refused && ! abandoned())
    {
        const long long left = deadline - monotonicMs();
        if (left <= 0)
            break;
        pollfd p { fds[0], POLLIN, 0 };
        const int ready = ::poll (&p, 1, (int) std::min (left, 20LL));
        if (ready < 0 && errno != EINTR)
            refused = true;
        if (ready <= 0)
            continue;
        const auto n = ::read (fds[0], chunk, sizeof chunk);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
        {
            endOfOutput = true;
            break;
        }
        if (result.bytes.size() + (size_t) n > maxBytes)
        {
            refused = true;
            break;
        }
        result.bytes.insert (result.bytes.end(), chunk, chunk + n);
    }
    ::close (fds[0]);

    // The output ends when the child exits: reap it, within what is left of the deadline.
    int status = 0;
    bool reaped = false, goneElsewhere = false;
    while (endOfOutput && ! reaped && ! goneElsewhere)
    {
        const pid_t w = ::waitpid (child, &status, WNOHANG);
        if (w == child)
            reaped = true;
        else if (w < 0 && errno != EINTR)
            goneElsewhere = true; // a host that ignores SIGCHLD, or reaps every child itself
        else if (monotonicMs() >= deadline)
            break;
        else
        {
            const timespec pause { 0, 1000000 };
            ::nanosleep (&pause, nullptr);
        }
    }

    if (! reaped && ! goneElsewhere)
    {
        result.childCpuSeconds = cpuSecondsOf (child);
        ::kill (child, SIGKILL);
        while (::waitpid (child, &status, 0) < 0 && errno == EINTR)
        {
        }
        result.outcome = refused || abandoned() ? IsolatedResult::Outcome::failed : IsolatedResult::Outcome::timedOut;
        result.bytes.clear();
        return result;
    }

    const bool exitedCleanly = goneElsewhere || (WIFEXITED (status) && WEXITSTATUS (status) == 0);
    result.outcome = exitedCleanly ? IsolatedResult::Outcome::finished : IsolatedResult::Outcome::failed;
    if (! exitedCleanly)
        result.bytes.clear();
    return result;
}
} // namespace tavrel::platform
