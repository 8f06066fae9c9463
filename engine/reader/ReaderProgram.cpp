#include "ReaderProgram.h"

#include "tavrel/engine/SofaReading.h"

#include <seccomp.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace tavrel::sofa
{
namespace
{
volatile sig_atomic_t answering = 0;

// The soft CPU limit: the budget is used up. Before any answer was written that is the answer; once the
// answer is on its way it is finished (the hard limit still ends a reader that keeps going).
void budgetUsed (int)
{
    if (answering)
        return;
    const auto tag = AnswerTag::budgetUsed;
    [[maybe_unused]] const auto written = ::write (STDOUT_FILENO, &tag, 1);
    ::_exit (0);
}

void limit (int resource, rlim_t soft, rlim_t hard)
{
    const rlimit r { soft, hard };
    ::setrlimit (resource, &r);
}

// From here on the reader can do what reading its input and answering need, and nothing else: a file
// that takes over libmysofa can open no file, start no process, reach no socket and map no code. Any
// other system call ends the process (SIGSYS), which the engine reports. Its libraries are loaded and
// bound by now (the program is linked to bind at its start).
bool enterSandbox()
{
    if (::prctl (PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        return false;
    scmp_filter_ctx filter = ::seccomp_init (SCMP_ACT_KILL_PROCESS);
    if (filter == nullptr)
        return false;
    bool ok = true;
    // Reading the input (libmysofa seeks through it and closes it), writing the answer, memory, the
    // return from the CPU budget's signal handler, and the end.
    const int plain[] = {
        SCMP_SYS (read),    SCMP_SYS (lseek),  SCMP_SYS (fstat),  SCMP_SYS (newfstatat), SCMP_SYS (close),
        SCMP_SYS (write),   SCMP_SYS (brk),    SCMP_SYS (munmap), SCMP_SYS (mremap),     SCMP_SYS (madvise),
        SCMP_SYS (rt_sigreturn), SCMP_SYS (exit), SCMP_SYS (exit_group),
    };
    for (const int call : plain)
        ok = ok && ::seccomp_rule_add (filter, SCMP_ACT_ALLOW, call, 0) == 0;
    // Memory for the reading, never executable.
    for (const int call : { SCMP_SYS (mmap), SCMP_SYS (mprotect) })
        ok = ok && ::seccomp_rule_add (filter, SCMP_ACT_ALLOW, call, 1, SCMP_A2 (SCMP_CMP_MASKED_EQ, PROT_EXEC, 0)) == 0;
    ok = ok && ::seccomp_load (filter) == 0;
    ::seccomp_release (filter);
    return ok;
}
} // namespace

int runReader (int argc, char** argv, void (*insideSandbox)())
{
    // It ends with the thread that started it (the engine's loader), so a host that dies or unloads the
    // plug-in leaves no reader behind; a parent that was gone before this line is caught by the check.
    ::prctl (PR_SET_PDEATHSIG, SIGKILL);
    if (argc < 2)
        return readerExitUsage;
    if (::getppid() != (pid_t) std::strtol (argv[1], nullptr, 10))
        return readerExitOrphaned;

    // Its own limits: CPU time (not the wall clock, which a busy machine stretches), memory, no core
    // file and no file written.
    limit (RLIMIT_CPU, (rlim_t) readerCpuBudgetSeconds, (rlim_t) readerCpuBudgetSeconds + 2);
    limit (RLIMIT_CORE, 0, 0);
    limit (RLIMIT_FSIZE, 0, 0);
    limit (RLIMIT_AS, (rlim_t) readerAddressSpaceBytes, (rlim_t) readerAddressSpaceBytes);
    struct sigaction onBudget {};
    onBudget.sa_handler = budgetUsed;
    sigemptyset (&onBudget.sa_mask);
    ::sigaction (SIGXCPU, &onBudget, nullptr);

    // No byte of the input is read outside the sandbox.
    if (! enterSandbox())
        return readerExitNoSandbox;
    if (insideSandbox != nullptr)
        insideSandbox();

    // libmysofa's reader of files (not of memory, which misreads some damaged files) on standard input.
    const SofaFile file ("-");
    answering = 1;
    const bool written = file.problem().empty() ? writeParsedAnswer (STDOUT_FILENO, file)
                                                : writeRefusal (STDOUT_FILENO, file.problem());
    // _exit: the answer is complete; nothing of libmysofa's needs to be freed first.
    ::_exit (written ? 0 : readerExitWriteFailed);
}
} // namespace tavrel::sofa
