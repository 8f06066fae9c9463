// A host that reaps every child in its SIGCHLD handler, as some hosts do, with a helper program started
// through tavrel::platform::HelperProcess. It runs in a process-id namespace of its own, where the id of
// a helper it has reaped is handed to its next child on purpose (ns_last_pid): HelperProcess must then
// neither signal nor wait for that child, whether it ends the helper (output left unread) or waits for
// it (output read to its end).
//   tavrel_reap_all_host    exit 0: all held; 77: the system gives no such namespace; else a message.
#include "ReapEveryChild.h"
#include "tavrel/platform/HelperProcess.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <sched.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
void pause (long ms)
{
    const timespec t { ms / 1000, (ms % 1000) * 1000000 };
    ::nanosleep (&t, nullptr);
}

int fail (const char* what)
{
    std::fprintf (stderr, "%s\n", what);
    return 1;
}

// The next process made in this namespace gets the id given.
bool handOutNext (pid_t pid)
{
    const int fd = ::open ("/proc/sys/kernel/ns_last_pid", O_WRONLY);
    if (fd < 0)
        return false;
    const auto text = std::to_string (pid - 1);
    const bool ok = ::write (fd, text.data(), text.size()) == (ssize_t) text.size();
    ::close (fd);
    return ok;
}

int runCase (const char* script, bool readOutput)
{
    using tavrel::platform::HelperProcess;
    const int input = ::open ("/dev/null", O_RDONLY | O_CLOEXEC);
    HelperProcess helper ("/bin/sh", { "-c", script }, input, 20000);
    ::close (input);
    if (! helper.started())
        return fail ("the helper did not start");
    const pid_t old = helper.processId();
    if (readOutput)
    {
        char text[16] {};
        helper.readUpTo (text, sizeof text);
    }
    for (int waited = 0; ! reapall::wasReaped (old); waited += 5)
    {
        if (waited > 60000)
            return fail ("the host's handler never reaped the helper");
        pause (5);
    }

    // Another child of the host's, with the helper's old id, that runs until it is told to end.
    if (! handOutNext (old))
        return 77;
    const pid_t other = ::fork();
    if (other == 0)
    {
        for (;;)
            ::pause();
    }
    if (other != old)
        return fail ("the helper's old id could not be handed to another child");

    const auto exit = helper.finish();
    siginfo_t info {};
    const bool otherRuns = ::waitid (P_PID, (id_t) other, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
    ::kill (other, SIGKILL);
    if (! otherRuns)
        return fail ("the host's other child was ended by the helper's finish");
    if (readOutput && exit.kind != HelperProcess::Exit::Kind::unknown)
        return fail ("an exit reaped by the host was reported as seen");
    return 0;
}
} // namespace

int waitFor (pid_t child)
{
    int status = 0;
    while (::waitpid (child, &status, 0) < 0 && errno == EINTR)
    {
    }
    return WIFEXITED (status) ? WEXITSTATUS (status) : 1;
}

int main()
{
    // Its own namespace of process ids, whose next id it may set: as root, or as root of a new user
    // namespace where the system allows one. Entered by a child, whose children then live in it (this
    // process stays outside, where a sanitizer's leak check at its end can still start its own).
    const pid_t outer = ::fork();
    if (outer < 0)
        return 77;
    if (outer == 0)
    {
        if (::unshare (CLONE_NEWPID) != 0 && ::unshare (CLONE_NEWUSER | CLONE_NEWPID) != 0)
            ::_exit (77);
        const pid_t init = ::fork();
        if (init < 0)
            ::_exit (77);
        if (init == 0)
        {
            reapall::install();
            // Left unread, so that finish ends it; read to its end, so that finish waits for it.
            int result = runCase ("printf 'more than is read'", false);
            if (result == 0)
                result = runCase ("true", true);
            ::_exit (result);
        }
        ::_exit (waitFor (init));
    }
    return waitFor (outer);
}
