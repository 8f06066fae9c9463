#include "tavrel/platform/MemoryFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace tavrel::platform
{
MemoryFile::MemoryFile (size_t size)
{
    fd = ::memfd_create ("tavrel-memory-file", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0)
        return;
    if (::ftruncate (fd, (off_t) size) != 0)
    {
        ::close (fd);
        fd = -1;
        return;
    }
    length = size;
    if (size == 0)
        return;
    // Its pages are made at once: filling them one fault at a time costs more than the copy into them.
    mapping = ::mmap (nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd, 0);
    if (mapping == MAP_FAILED)
    {
        mapping = nullptr;
        ::close (fd);
        fd = -1;
        length = 0;
        return;
    }
    mappedLength = size;
}

MemoryFile::~MemoryFile()
{
    unmap();
    if (fd >= 0)
        ::close (fd);
}

void MemoryFile::unmap() noexcept
{
    if (mapping != nullptr)
        ::munmap (mapping, mappedLength);
    mapping = nullptr;
    mappedLength = 0;
}

bool MemoryFile::shrink (size_t newSize)
{
    if (fd < 0 || newSize > length)
        return false;
    if (newSize == length)
        return true;
    // The pages past the new end leave the file; the mapping keeps its length until it goes, and nothing
    // past the new end is touched any more.
    if (::ftruncate (fd, (off_t) newSize) != 0)
        return false;
    length = newSize;
    return true;
}

bool MemoryFile::seal()
{
    if (fd < 0)
        return false;
    unmap();
    return ::fcntl (fd, F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) == 0;
}

std::string MemoryFile::path() const
{
    return fd >= 0 ? "/proc/self/fd/" + std::to_string (fd) : std::string();
}
} // namespace tavrel::platform
