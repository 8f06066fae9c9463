// The SOFA reader: reads the profile on its standard input with libmysofa and answers on its standard
// output with the arrays the renderer takes, or why not (tavrel/engine/SofaReading.h). The engine starts
// it for each new file, so that a file on which libmysofa loops for ever or crashes costs a process of
// its own, within its own limits, and never the host.
//
//   tavrel-sofa <id of the process that starts it>
#include "tavrel/engine/SofaReading.h"

#include <csignal>
#include <cstdlib>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace
{
volatile sig_atomic_t answering = 0;

// The soft CPU limit: the budget is used up. Before any answer was written that is the answer; once the
// answer is on its way it is finished (the hard limit still ends a reader that keeps going).
void budgetUsed (int)
{
    if (answering)
        return;
    const auto tag = tavrel::sofa::AnswerTag::budgetUsed;
    [[maybe_unused]] const auto written = ::write (STDOUT_FILENO, &tag, 1);
    ::_exit (0);
}

void limit (int resource, rlim_t soft, rlim_t hard)
{
    const rlimit r { soft, hard };
    ::setrlimit (resource, &r);
}
} // namespace

int main (int argc, char** argv)
{
    using namespace tavrel::sofa;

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
#if ! (defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__))
    limit (RLIMIT_AS, (rlim_t) readerAddressSpaceBytes, (rlim_t) readerAddressSpaceBytes);
#endif
    struct sigaction onBudget {};
    onBudget.sa_handler = budgetUsed;
    sigemptyset (&onBudget.sa_mask);
    ::sigaction (SIGXCPU, &onBudget, nullptr);

    // libmysofa's reader of files (not of memory, which misreads some damaged files) on standard input.
    const SofaFile file ("-");
    answering = 1;
    const bool written = file.problem().empty() ? writeParsedAnswer (STDOUT_FILENO, file)
                                                : writeRefusal (STDOUT_FILENO, file.problem());
    // _exit: the answer is complete; nothing of libmysofa's needs to be freed first.
    ::_exit (written ? 0 : readerExitWriteFailed);
}
