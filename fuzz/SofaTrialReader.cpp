// The trial reader of tavrel_fuzz_sofa: reads a SOFA file with libmysofa through the code the plug-in's
// reader program runs, built as that program is (without sanitizers), within the same CPU-time budget,
// each time it is asked to. The fuzz program asks before it reads an input itself; a file that used up
// the budget ends this process by its CPU timer's signal, which the fuzz program takes as the plug-in's
// refusal. One process for many files, as a process started for every input would cost more than the
// input's whole run.
//
//   tavrel-sofa-trial <id of the fuzz program> <file>
// Each byte on its standard input asks for one reading of the file; one byte on its standard output
// answers that the reading has ended. It ends when its input does, or with the fuzz program.
#include "tavrel/engine/SofaReading.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace
{
bool readByte (char& byte)
{
    for (;;)
    {
        const auto n = ::read (STDIN_FILENO, &byte, 1);
        if (n < 0 && errno == EINTR)
            continue;
        return n == 1;
    }
}

bool writeByte (char byte)
{
    for (;;)
    {
        const auto n = ::write (STDOUT_FILENO, &byte, 1);
        if (n < 0 && errno == EINTR)
            continue;
        return n == 1;
    }
}
} // namespace

int main (int argc, char** argv)
{
    ::prctl (PR_SET_PDEATHSIG, SIGKILL);
    if (argc < 3 || ::getppid() != (pid_t) std::strtol (argv[1], nullptr, 10))
        return 64;
    // The reader program's other limits: no core file, no file written, and its address space, which a
    // file that inflates without end meets (and is refused) before it takes the machine's memory.
    const rlimit noCore { 0, 0 }, noFile { 0, 0 },
        addressSpace { (rlim_t) tavrel::sofa::readerAddressSpaceBytes, (rlim_t) tavrel::sofa::readerAddressSpaceBytes };
    ::setrlimit (RLIMIT_CORE, &noCore);
    ::setrlimit (RLIMIT_FSIZE, &noFile);
    ::setrlimit (RLIMIT_AS, &addressSpace);

    // The budget of each reading, on this thread's CPU clock: the reader program's limit counts the CPU
    // time of a process that reads one file, which is the same. SIGXCPU keeps its default action and ends
    // the process, as the reader program's limit does when its answer is under way.
    ::signal (SIGXCPU, SIG_DFL);
    sigevent onBudget {};
    onBudget.sigev_notify = SIGEV_SIGNAL;
    onBudget.sigev_signo = SIGXCPU;
    timer_t budget {};
    if (::timer_create (CLOCK_THREAD_CPUTIME_ID, &onBudget, &budget) != 0)
        return 70;

    char request = 0;
    while (readByte (request))
    {
        itimerspec armed {};
        armed.it_value.tv_sec = tavrel::sofa::readerCpuBudgetSeconds; // from the CPU time used so far
        ::timer_settime (budget, 0, &armed, nullptr);
        {
            const tavrel::sofa::SofaFile file (argv[2]);
        }
        const itimerspec off {};
        ::timer_settime (budget, 0, &off, nullptr);
        if (! writeByte ('F'))
            return 0;
    }
    return 0;
}
