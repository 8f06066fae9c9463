#include "tavrel/platform/HelperProcess.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tavrel::platform
{
namespace
{
std::mutex folderLock;
std::string folderOverride;

long long monotonicMs() noexcept
{
    timespec t {};
    clock_gettime (CLOCK_MONOTONIC, &t);
    return (long long) t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

std::string folderOfThisModule()
{
    Dl_info info {};
    if (::dladdr (reinterpret_cast<const void*> (&folderOfThisModule), &info) == 0 || info.dli_fname == nullptr
        || info.dli_fname[0] == 0)
        return {};
    std::string path = info.dli_fname;
    if (char* resolved = ::realpath (path.c_str(), nullptr))
    {
        path = resolved;
        std::free (resolved);
    }
    const auto slash = path.rfind ('/');
    return slash == std::string::npos ? std::string (".") : path.substr (0, slash);
}

// A descriptor of the same open file above standard input, output and error (a host that closed those
// may hand out 0 to 2 for new files, and the program's own 0 to 2 are set from these).
int aboveStandardStreams (int fd) noexcept
{
    return fd > STDERR_FILENO ? fd : ::fcntl (fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
}

} // namespace

std::string helperProgramPath (const char* name)
{
    std::string folder;
    {
        const std::lock_guard<std::mutex> lock (folderLock);
        folder = folderOverride;
    }
    if (folder.empty())
        folder = folderOfThisModule();
    return folder + "/" + name;
}

void setHelperProgramFolder (const std::string& folder)
{
    const std::lock_guard<std::mutex> lock (folderLock);
    folderOverride = folder;
}

HelperProcess::HelperProcess (const std::string& program, const std::vector<std::string>& arguments, int inputFd,
                              int wallBoundMs, const std::atomic<bool>* abandonFlag)
    : deadlineMs (monotonicMs() + std::max (0, wallBoundMs)), abandon (abandonFlag)
{
    int fds[2] = { -1, -1 };
    if (::pipe2 (fds, O_CLOEXEC) != 0)
    {
        spawnError = errno;
        return;
    }
    const int readEnd = aboveStandardStreams (fds[0]), writeEnd = aboveStandardStreams (fds[1]);
    const int input = aboveStandardStreams (inputFd);
    for (const int fd : { fds[0], fds[1] })
        if (fd <= STDERR_FILENO)
            ::close (fd);
    if (readEnd < 0 || writeEnd < 0 || input < 0)
    {
        spawnError = EMFILE;
        for (const int fd : { readEnd, writeEnd })
            if (fd >= 0)
                ::close (fd);
        if (input >= 0 && input != inputFd)
            ::close (input);
        return;
    }

    std::vector<std::string> args { program };
    args.insert (args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back (a.data());
    argv.push_back (nullptr);

    // The program sees its input, its answer pipe and nothing else of the host: no socket, device or file
    // the host holds open, whatever the host's close-on-exec habits.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_adddup2 (&actions, input, STDIN_FILENO);
    posix_spawn_file_actions_adddup2 (&actions, writeEnd, STDOUT_FILENO);
    posix_spawn_file_actions_addopen (&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np (&actions, STDERR_FILENO + 1);

    // A host may block signals in the calling thread or ignore some (both survive exec): the program
    // starts with every signal at its default action and none blocked, so its limits and a kill work.
    posix_spawnattr_t attributes;
    posix_spawnattr_init (&attributes);
    sigset_t none, all;
    sigemptyset (&none);
    sigfillset (&all);
    sigdelset (&all, SIGKILL);
    sigdelset (&all, SIGSTOP);
    posix_spawnattr_setsigmask (&attributes, &none);
    posix_spawnattr_setsigdefault (&attributes, &all);
    posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    // posix_spawn starts the program without copying this process (vfork semantics): no page table is
    // copied and no lock of this process is taken, however large the host and whatever its threads do.
    pid_t child = -1;
    const int error = ::posix_spawn (&child, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy (&actions);
    posix_spawnattr_destroy (&attributes);
    ::close (writeEnd);
    if (input != inputFd)
        ::close (input);
    if (error != 0)
    {
        spawnError = error;
        ::close (readEnd);
        return;
    }
    pid = child;
    output = readEnd;
    // Tells when the process has ended even while something else holds the pipe's write end open (a
    // host's own child forked meanwhile keeps a copy of it): its output then ends with what is in the pipe.
    processHandle = (int) ::syscall (SYS_pidfd_open, pid, 0);
}

HelperProcess::~HelperProcess()
{
    if (! finished)
        finish();
}

bool HelperProcess::waitReadable()
{
    for (;;)
    {
        if (abandon != nullptr && abandon->load())
            return false;
        if (exited)
            return true; // what is left in the pipe is read without waiting
        const long long left = deadlineMs - monotonicMs();
        if (left <= 0)
            return false;
        pollfd p[2] = { { output, POLLIN, 0 }, { processHandle, POLLIN, 0 } };
        const int ready = ::poll (p, processHandle >= 0 ? 2 : 1, (int) std::min (left, 20LL));
        if (ready < 0 && errno != EINTR)
            return true; // let the read report it
        if (ready <= 0)
            continue;
        if (p[0].revents != 0)
            return true;
        if (processHandle >= 0 && p[1].revents != 0)
        {
            // Gone: everything it wrote is in the pipe; reading on without waiting drains it.
            exited = true;
            ::fcntl (output, F_SETFL, ::fcntl (output, F_GETFL) | O_NONBLOCK);
            return true;
        }
    }
}

size_t HelperProcess::readUpTo (void* dest, size_t size)
{
    auto* p = static_cast<char*> (dest);
    size_t done = 0;
    while (done < size)
    {
        if (output < 0 || ended || gaveUp)
            break;
        if (! waitReadable())
        {
            gaveUp = true;
            break;
        }
        const auto n = ::read (output, p + done, std::min (size - done, (size_t) INT_MAX));
        if (n < 0 && errno == EAGAIN && exited)
        {
            ended = true; // the process is gone and the pipe is empty
            break;
        }
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
        {
            ended = true;
            break;
        }
        done += (size_t) n;
    }
    return done;
}

bool HelperProcess::read (void* dest, size_t size)
{
    return readUpTo (dest, size) == size;
}

bool HelperProcess::outputEnds()
{
    char extra = 0;
    if (output < 0 || gaveUp)
        return false;
    if (ended)
        return true;
    return ! read (&extra, 1) && ended;
}

void HelperProcess::closeProcessHandle() noexcept
{
    if (processHandle >= 0)
        ::close (processHandle);
    processHandle = -1;
}

void HelperProcess::killAndReap (Exit& exit)
{
    ::kill (pid, SIGKILL);
    while (::waitpid (pid, nullptr, 0) < 0 && errno == EINTR)
    {
    }
    exit.kind = Exit::Kind::killed;
}

HelperProcess::Exit HelperProcess::finish()
{
    Exit exit;
    if (finished || pid <= 0)
        return exit;
    finished = true;

    // The output ends when the process exits.
    const bool outputEnded = outputEnds();
    ::close (output);
    output = -1;
    if (! outputEnded)
    {
        killAndReap (exit);
        closeProcessHandle();
        pid = -1;
        return exit;
    }

    int status = 0;
    for (;;)
    {
        const pid_t w = ::waitpid (pid, &status, WNOHANG);
        if (w == pid)
            break;
        if (w < 0 && errno == ECHILD)
        {
            closeProcessHandle();
            pid = -1; // reaped elsewhere: how it ended is not known
            return exit;
        }
        if (monotonicMs() >= deadlineMs || (abandon != nullptr && abandon->load()))
        {
            killAndReap (exit);
            closeProcessHandle();
            pid = -1;
            return exit;
        }
        if (processHandle >= 0)
        {
            pollfd p { processHandle, POLLIN, 0 };
            ::poll (&p, 1, 20);
        }
        else
        {
            const timespec pause { 0, 1000000 };
            ::nanosleep (&pause, nullptr);
        }
    }
    closeProcessHandle();
    pid = -1;
    if (WIFEXITED (status))
    {
        exit.kind = Exit::Kind::exited;
        exit.code = WEXITSTATUS (status);
    }
    else if (WIFSIGNALED (status))
    {
        exit.kind = Exit::Kind::signalled;
        exit.code = WTERMSIG (status);
    }
    return exit;
}
} // namespace tavrel::platform
