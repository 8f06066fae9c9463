#include "RunFolder.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace tavrel::fuzz
{
juce::File makeRunFolder (const char* name, bool inMemory)
{
    const juce::File shm ("/dev/shm");
    const auto parent = inMemory && shm.isDirectory() ? shm : juce::File::getSpecialLocation (juce::File::tempDirectory);
    std::string path = parent.getChildFile ("tavrel-fuzz-" + juce::String (name) + "-XXXXXX").getFullPathName().toStdString();
    if (::mkdtemp (path.data()) == nullptr)
        std::abort();

    // libFuzzer ends a run that times out, crashes or exceeds a memory limit with _Exit, past every
    // destructor and exit handler, so the folder cannot go with the program itself. A shell of its own
    // waits on a pipe whose writing end only this program holds (and the children it forks, which end
    // with it); the end of the pipe, however the program ended, is its cue to remove the folder. Its
    // standard output and error stay those of the program: whoever reads them to their end has waited
    // for the removal too.
    int ends[2];
    if (::pipe2 (ends, O_CLOEXEC) != 0)
        std::abort();
    const char* const argv[] = { "/bin/sh", "-c", "cat > /dev/null; exec rm -rf -- \"$0\"", path.c_str(), nullptr };
    const auto remover = ::fork();
    if (remover < 0)
        std::abort();
    if (remover == 0)
    {
        // A session of its own: an interrupt from the terminal, which ends the program's whole group,
        // must not end the remover before the program.
        ::setsid();
        if (::dup2 (ends[0], STDIN_FILENO) < 0) // the copy stays open across exec, the writing end does not
            ::_exit (127);
        ::execv (argv[0], const_cast<char* const*> (argv));
        ::_exit (127);
    }
    ::close (ends[0]); // the writing end stays open, unused, for the program's life

    std::fprintf (stderr, "run folder: %s\n", path.c_str());
    return juce::File (path);
}
} // namespace tavrel::fuzz
