// A small program of this project run as a process of its own, for work that must not run inside the
// host (a parser of outside files that may loop for ever or crash): it is started as vfork does, so the
// host's address space is never copied, and it gets one input file and a pipe for its answer, nothing
// else: no environment, no other descriptor, the root as its working folder. It is signalled and waited
// for through its process descriptor only, never by its id, which a host that reaps every child may
// already have handed to another process. The program sets its own limits and sandbox, and ends with
// the thread that started it.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <string>
#include <vector>

namespace tavrel::platform
{
/** The path of one of the project's helper programs: the program of that name in the folder of the
    module (shared object or program) that holds this code, which for the plug-in is the folder of its
    shared object inside the bundle; or in the folder set with setHelperProgramFolder. */
std::string helperProgramPath (const char* name);

/** Makes helperProgramPath look in this folder instead (an empty text restores the module's folder).
    For the programs that link the engine themselves rather than load the bundle: tests and tools. */
void setHelperProgramFolder (const std::string& folder);

class HelperProcess
{
public:
    /** Starts program with the arguments (argv[0] is the program's path). Its standard input is a
        descriptor of the same open file as inputFd, its standard output a pipe to this process, its
        standard error /dev/null; every other descriptor is closed, every signal has its default action
        and none is blocked. The output is read within wallBoundMs of the start; once abandon (when
        given) is set, reading stops within a few milliseconds. The program gets no environment and the
        root as its working folder. */
    HelperProcess (const std::string& program, const std::vector<std::string>& arguments, int inputFd,
                   int wallBoundMs, const std::atomic<bool>* abandon = nullptr);

    /** Kills the process when it still runs, and reaps it (unless something else already has). */
    ~HelperProcess();

    HelperProcess (const HelperProcess&) = delete;
    HelperProcess& operator= (const HelperProcess&) = delete;

    /** True when the process started; otherwise startError() is the error number (ENOENT: no such
        program). */
    bool started() const noexcept { return pid > 0; }
    int startError() const noexcept { return spawnError; }
    /** Its id, for logs and tests (this object never signals or waits for a process by its id). */
    pid_t processId() const noexcept { return pid; }

    /** Reads exactly size bytes of the output into dest; false when the output ended first, the wall
        bound passed or the caller abandoned the process (see stoppedEarly). */
    bool read (void* dest, size_t size);

    /** Reads up to size bytes of the output into dest, fewer when the output ends first; how many it read.
        (Also fewer when the wall bound passed or the caller abandoned the process.) */
    size_t readUpTo (void* dest, size_t size);

    /** True when the output ends here: the process wrote nothing more (it waits for the end). */
    bool outputEnds();

    /** True once a read or outputEnds gave up because the wall bound passed or abandon was set. */
    bool stoppedEarly() const noexcept { return gaveUp; }

    /** How the process ended. */
    struct Exit
    {
        enum class Kind
        {
            exited,    // code is its exit status
            signalled, // code is the signal that ended it
            killed,    // this object killed it (wall bound, abandon, or the output was not read to its end)
            unknown    // it was reaped elsewhere (a host that reaps every child, or ignores SIGCHLD): how it
                       // ended was not seen, and says nothing of its answer
        };
        Kind kind = Kind::unknown;
        int code = 0;
    };

    /** Ends the exchange: once the output has ended, waits for the process (within the wall bound),
        otherwise kills it; then reaps it. Both go through its process descriptor, so a process that has
        ended and been reaped elsewhere is neither signalled nor waited for again. Call once. */
    Exit finish();

private:
    bool waitReadable();
    void killAndReap (Exit& exit);
    void closeProcessHandle() noexcept;

    pid_t pid = -1;
    int spawnError = 0;
    int output = -1, processHandle = -1;
    long long deadlineMs = 0;
    const std::atomic<bool>* abandon = nullptr;
    bool ended = false, gaveUp = false, finished = false, exited = false;
};
} // namespace tavrel::platform
