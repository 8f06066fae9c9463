// Slows chosen threads of this process down on purpose, as a busy machine does to them at its worst:
// at random moments each thread whose name matches is interrupted by a signal whose handler sleeps, so
// it stalls at any point of its work (inside a round, between two steps), for random lengths of time.
// A render that depends on when such a thread runs differs from a quiet one under it.
#pragma once

#include <dirent.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace testsupport
{
/** The ids of this process's threads whose name (as /proc shows it, at most 15 characters) is one of
    `names`. */
inline std::vector<pid_t> threadsNamed (const std::vector<std::string>& names)
{
    std::vector<pid_t> found;
    if (DIR* tasks = opendir ("/proc/self/task"))
    {
        while (const dirent* entry = readdir (tasks))
        {
            if (entry->d_name[0] == '.')
                continue;
            std::ifstream comm (std::string ("/proc/self/task/") + entry->d_name + "/comm");
            std::string name;
            std::getline (comm, name);
            for (const auto& wanted : names)
                if (name == wanted)
                    found.push_back ((pid_t) std::stoi (entry->d_name));
        }
        closedir (tasks);
    }
    return found;
}

/** Installs a signal's handler for the rest of the process: a signal sent just before a test's tool
    stops may still be on its way to a thread. */
inline void installHandlerForGood (int signal, void (*handler) (int))
{
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset (&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction (signal, &action, nullptr);
}

class ThreadStaller
{
public:
    /** Starts stalling the threads named (exactly, as /proc shows them) in `names`, each interruption up
        to maximumStallMs long; one thread of its own, stopped by the destructor. */
    explicit ThreadStaller (std::vector<std::string> names, int maximumStallMs = 20)
        : threadNames (std::move (names))
    {
        maximumStall().store (maximumStallMs);
        installHandlerForGood (SIGUSR2, &stall);
        runner = std::thread ([this] { run(); });
    }

    ~ThreadStaller()
    {
        quit.store (true);
        runner.join();
        maximumStall().store (0);
    }

    /** How many interruptions were delivered so far: a test can require that its threads were stalled. */
    int stalls() const noexcept { return delivered.load(); }

private:
    static std::atomic<int>& maximumStall() { static std::atomic<int> ms { 20 }; return ms; }
    static std::atomic<std::uint32_t>& seed() { static std::atomic<std::uint32_t> s { 12345 }; return s; }

    static std::uint32_t nextRandom() noexcept
    {
        auto x = seed().load();
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        seed().store (x);
        return x;
    }

    static void stall (int) noexcept
    {
        const auto ms = (long) (nextRandom() % (std::uint32_t) (maximumStall().load() + 1));
        timespec t { ms / 1000, (ms % 1000) * 1000000L };
        while (nanosleep (&t, &t) != 0)
        {
        }
    }

    void run()
    {
        while (! quit.load())
        {
            for (const auto tid : threadsNamed (threadNames))
                if ((nextRandom() & 3u) == 0 && syscall (SYS_tgkill, getpid(), tid, SIGUSR2) == 0)
                    delivered.fetch_add (1);
            timespec t { 0, (long) (nextRandom() % 3000u) * 1000L };
            nanosleep (&t, nullptr);
        }
    }

    const std::vector<std::string> threadNames;
    std::atomic<bool> quit { false };
    std::atomic<int> delivered { 0 };
    std::thread runner;
};

/** Holds the threads named in `names` where they are, at whatever they were doing, until it is destroyed:
    for a test that needs one of them not to run during a step (a block that must not see what that
    thread would otherwise finish meanwhile). Held asleep (blocked in a read of a pipe), a thread uses no
    CPU time, as one stuck on something that is no work of its own; held spinning, it burns CPU time
    without getting anywhere, as a thread that a busy machine runs at a crawl. */
class ThreadHold
{
public:
    enum class Mode { asleep, spinning };

    explicit ThreadHold (const std::vector<std::string>& names, Mode mode = Mode::asleep)
    {
        installHandlerForGood (SIGUSR1, &hold);
        if (wakePipe()[0] < 0 && pipe (wakePipe()) != 0)
            wakePipe()[0] = wakePipe()[1] = -1;
        spin().store (mode == Mode::spinning);
        released().store (false);
        held().store (0);
        int sent = 0;
        for (const auto tid : threadsNamed (names))
            if (syscall (SYS_tgkill, getpid(), tid, SIGUSR1) == 0)
                ++sent;
        // Each signalled thread is inside the handler before the step the test holds it for.
        while (held().load() < sent)
            std::this_thread::yield();
        count = sent;
    }

    ~ThreadHold()
    {
        released().store (true);
        // One byte for each thread asleep in the pipe's read (a spinning one finds the flag).
        for (int i = 0; i < count && ! spin().load(); ++i)
            if (wakePipe()[1] >= 0 && write (wakePipe()[1], "x", 1) != 1)
                break;
        while (held().load() > 0)
            std::this_thread::yield();
    }

    /** How many threads are held. */
    int threads() const noexcept { return count; }

private:
    static std::atomic<bool>& released() { static std::atomic<bool> r { true }; return r; }
    static std::atomic<int>& held() { static std::atomic<int> n { 0 }; return n; }
    static std::atomic<bool>& spin() { static std::atomic<bool> s { false }; return s; }
    static int* wakePipe() { static int fds[2] = { -1, -1 }; return fds; }

    static void hold (int) noexcept
    {
        held().fetch_add (1);
        const bool spinning = spin().load();
        while (! released().load())
        {
            if (spinning)
                continue;
            char byte;
            if (wakePipe()[0] < 0 || read (wakePipe()[0], &byte, 1) < 0)
            {
                timespec t { 0, 1000000L }; // no pipe, or interrupted: look again shortly
                nanosleep (&t, nullptr);
            }
        }
        held().fetch_sub (1);
    }

    int count = 0;
};
} // namespace testsupport
