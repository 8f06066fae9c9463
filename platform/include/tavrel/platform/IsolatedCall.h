// Runs a piece of work in a child process with a deadline and hands back the bytes it produced: a reader
// that loops for ever or crashes on hostile input costs the caller a bounded wait, never its process, its
// locks or a core that keeps burning.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <vector>

namespace tavrel::platform
{
struct IsolatedResult
{
    enum class Outcome
    {
        finished, // the work returned; bytes holds what it produced
        failed,   // no child could be started, or it crashed, or it produced more than allowed
        timedOut  // the deadline passed: the child was killed and reaped
    };
    Outcome outcome = Outcome::failed;
    std::vector<char> bytes;
    /** CPU time the child had used when it was killed (timedOut only): tells a reader that kept running
        from one that never got a core on a busy machine. */
    double childCpuSeconds = 0.0;
};

/** Calls work in a forked child of this process and waits up to deadlineMs for the bytes it returns
    (at most maxBytes). The child sees a copy of this process's memory as it was at the call, starts no
    thread, and ends with _exit, so nothing of it runs once the call returns: at the deadline it is
    killed and reaped. In the child every file descriptor is closed but standard input, output and
    error and those in keepOpen (the files the work reads). The work may allocate, but must not take any
    other lock that another thread of this process may hold (see the source). Once abandon is set the
    child is killed as at the deadline, within a few milliseconds, and the outcome is failed. The child
    takes the name given (at most 15 characters), so that it shows for what it is in a process list. */
IsolatedResult runIsolated (const std::function<std::vector<char>()>& work, int deadlineMs, size_t maxBytes,
                            const char* childName, std::vector<int> keepOpen = {},
                            const std::atomic<bool>* abandon = nullptr);
} // namespace tavrel::platform
