#include "tavrel/platform/MemoryFile.h"

#include <cerrno>
#include <sys/mman.h>
#include <unistd.h>

namespace tavrel::platform
{
MemoryFile::MemoryFile (const void* data, size_t size)
{
    fd = ::memfd_create ("tavrel-memory-file", MFD_CLOEXEC);
    if (fd < 0)
        return;
    const auto* p = static_cast<const char*> (data);
    for (size_t written = 0; written < size;)
    {
        const auto n = ::write (fd, p + written, size - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
        {
            ::close (fd);
            fd = -1;
            return;
        }
        written += (size_t) n;
    }
}

MemoryFile::~MemoryFile()
{
    if (fd >= 0)
        ::close (fd);
}

std::string MemoryFile::path() const
{
    return fd >= 0 ? "/proc/self/fd/" + std::to_string (fd) : std::string();
}
} // namespace tavrel::platform
