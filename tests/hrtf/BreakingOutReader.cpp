// A SOFA reader taken over by its file, as far as the sandbox lets it go: once inside the sandbox it tries
// one thing that reading a file does not need, then reads and answers as the real reader does. Built
// once for each attempt (TAVREL_ATTEMPT): 1 opens a file, 2 starts a program, 3 opens a network socket.
#include "ReaderProgram.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
void attempt()
{
#if TAVREL_ATTEMPT == 1
    ::open ("/etc/hostname", O_RDONLY | O_CLOEXEC);
#elif TAVREL_ATTEMPT == 2
    char program[] = "/bin/true";
    char* const argv[] = { program, nullptr };
    char* const environment[] = { nullptr };
    ::execve (program, argv, environment);
#else
    ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
#endif
}
} // namespace

int main (int argc, char** argv)
{
    return tavrel::sofa::runReader (argc, argv, attempt);
}
