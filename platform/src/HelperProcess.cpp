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
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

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

namespace
{
// What the new process needs to become the program, prepared before it starts: it shares this
// process's memory until its exec, so it allocates nothing and takes no lock.
struct Start
{
    const char* path = nullptr;
    char* const* argv = nullptr;
    char* const* envp = nullptr;
    int input = -1, output = -1, devNull = -1;
    volatile int error = 0; // set by the new process when it could not become the program
};

// Runs in the new process, on a stack of its own, while the thread that started it waits (CLONE_VFORK):
// raw system calls only, as the C library's own wrappers may touch state of the host's. No sanitizer's
// code runs here either: this is not a thread of the host's.
__attribute__ ((noinline, no_sanitize ("address", "thread", "undefined"))) int becomeProgram (void* p)
{
    auto& start = *static_cast<Start*> (p);
    // Every handler back to its default action, before any signal is let through: a host's handler must
    // not run here, in its memory. (The kernel's sigaction: handler, flags, restorer, 64-bit mask.)
    struct
    {
        void (*handler) (int);
        unsigned long flags;
        void (*restorer)();
        unsigned long mask;
    } defaultAction { SIG_DFL, 0, nullptr, 0 };
    for (long s = 1; s < 65; ++s)
        if (s != SIGKILL && s != SIGSTOP)
            ::syscall (SYS_rt_sigaction, s, &defaultAction, nullptr, sizeof (unsigned long));

    long failed = ::syscall (SYS_dup3, start.input, STDIN_FILENO, 0) < 0
               || ::syscall (SYS_dup3, start.output, STDOUT_FILENO, 0) < 0
               || ::syscall (SYS_dup3, start.devNull, STDERR_FILENO, 0) < 0
               || ::syscall (SYS_close_range, STDERR_FILENO + 1, ~0U, 0) < 0
               || ::syscall (SYS_chdir, "/") < 0;
    if (! failed)
    {
        const unsigned long none = 0;
        ::syscall (SYS_rt_sigprocmask, SIG_SETMASK, &none, nullptr, sizeof none);
        ::syscall (SYS_execve, start.path, start.argv, start.envp);
    }
    start.error = errno != 0 ? errno : EINVAL;
    ::syscall (SYS_exit_group, 127);
    return 127;
}

constexpr size_t startStackBytes = 64 * 1024;

// The C library's own clone, looked up in the library itself: a sanitizer's runtime puts a clone of its
// own in front that takes every clone for a fork and marks its shared state as such, which with
// CLONE_VM is this process's state too.
using CloneFunction = int (*) (int (*) (void*), void*, int, void*, ...);
CloneFunction cLibraryClone() noexcept
{
    static const CloneFunction found = []
    {
        CloneFunction f = nullptr;
        if (void* library = ::dlopen ("libc.so.6", RTLD_NOW | RTLD_NOLOAD))
            f = reinterpret_cast<CloneFunction> (::dlsym (library, "clone"));
        return f != nullptr ? f : static_cast<CloneFunction> (::clone);
    }();
    return found;
}
} // namespace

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
    const int devNull = ::open ("/dev/null", O_WRONLY | O_CLOEXEC);
    const int readEnd = aboveStandardStreams (fds[0]), writeEnd = aboveStandardStreams (fds[1]);
    const int input = aboveStandardStreams (inputFd), quiet = devNull >= 0 ? aboveStandardStreams (devNull) : -1;
    for (const int fd : { fds[0], fds[1], devNull })
        if (fd >= 0 && fd <= STDERR_FILENO)
            ::close (fd);
    const auto closeOwn = [&]
    {
        for (const int fd : { writeEnd, quiet })
            if (fd >= 0)
                ::close (fd);
        if (input >= 0 && input != inputFd)
            ::close (input);
    };
    void* stack = ::mmap (nullptr, startStackBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (readEnd < 0 || writeEnd < 0 || input < 0 || quiet < 0 || stack == MAP_FAILED)
    {
        spawnError = stack == MAP_FAILED ? ENOMEM : EMFILE;
        closeOwn();
        if (readEnd >= 0)
            ::close (readEnd);
        if (stack != MAP_FAILED)
            ::munmap (stack, startStackBytes);
        return;
    }

    std::vector<std::string> args { program };
    args.insert (args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back (a.data());
    argv.push_back (nullptr);
    // Nothing of the host's environment: a preloaded library, a sanitizer's options or a search path of
    // the host's would run or act inside a program that reads outside files.
    char* const noEnvironment[] = { nullptr };

    // The program sees its input, its answer pipe and nothing else of the host: no socket, device or file
    // the host holds open, whatever the host's close-on-exec habits; its working folder is the root.
    Start start;
    start.path = program.c_str();
    start.argv = argv.data();
    start.envp = noEnvironment;
    start.input = input;
    start.output = writeEnd;
    start.devNull = quiet;

    // The new process shares this one's memory until its exec, while this thread waits (vfork semantics):
    // no page table is copied and no lock of this process is taken, however large the host and whatever
    // its threads do. Its descriptor comes with it (CLONE_PIDFD), so that it is signalled and waited for
    // through that alone: once ended, its id may be reaped by the host and handed to another process of
    // the host's, which a signal or a wait by id would then reach. Every signal is held back in this
    // thread meanwhile, so none runs a handler of the host's in the new process before it has set them
    // to their defaults.
    sigset_t all, before;
    sigfillset (&all);
    ::pthread_sigmask (SIG_SETMASK, &all, &before);
    int handle = -1;
    const pid_t child = cLibraryClone() (becomeProgram, static_cast<char*> (stack) + startStackBytes,
                                 CLONE_VM | CLONE_VFORK | CLONE_PIDFD | SIGCHLD, &start, &handle);
    const int cloneError = errno;
    ::pthread_sigmask (SIG_SETMASK, &before, nullptr);
    ::munmap (stack, startStackBytes);
    closeOwn();
    if (child < 0)
    {
        spawnError = cloneError;
        ::close (readEnd);
        return;
    }
    processHandle = handle;
    if (start.error != 0)
    {
        // It never became the program: reap what is left of it.
        spawnError = start.error;
        siginfo_t info {};
        while (::waitid (P_PIDFD, (id_t) processHandle, &info, WEXITED) < 0 && errno == EINTR)
        {
        }
        closeProcessHandle();
        ::close (readEnd);
        return;
    }
    pid = child;
    output = readEnd;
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
    // Through its descriptor only: when it has ended and something else reaped it, this reaches nothing.
    ::syscall (SYS_pidfd_send_signal, processHandle, SIGKILL, nullptr, 0);
    siginfo_t info {};
    while (::waitid (P_PIDFD, (id_t) processHandle, &info, WEXITED) < 0 && errno == EINTR)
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

    siginfo_t info {};
    for (;;)
    {
        info = {};
        if (::waitid (P_PIDFD, (id_t) processHandle, &info, WEXITED | WNOHANG) == 0)
        {
            if (info.si_pid != 0)
                break;
        }
        else if (errno == ECHILD)
        {
            closeProcessHandle();
            pid = -1; // reaped elsewhere (a host that reaps every child): how it ended was not seen
            return exit;
        }
        else if (errno != EINTR)
            break;
        if (monotonicMs() >= deadlineMs || (abandon != nullptr && abandon->load()))
        {
            killAndReap (exit);
            closeProcessHandle();
            pid = -1;
            return exit;
        }
        pollfd p { processHandle, POLLIN, 0 };
        ::poll (&p, 1, 20);
    }
    closeProcessHandle();
    pid = -1;
    if (info.si_code == CLD_EXITED)
    {
        exit.kind = Exit::Kind::exited;
        exit.code = info.si_status;
    }
    else if (info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED)
    {
        exit.kind = Exit::Kind::signalled;
        exit.code = info.si_status;
    }
    return exit;
}
} // namespace tavrel::platform
