// Bytes held as an anonymous file in memory, for a reader that takes only a path: the bytes never reach a
// disk or a shared folder, and the file is gone when the object is.
#pragma once

#include <cstddef>
#include <string>

namespace tavrel::platform
{
class MemoryFile
{
public:
    /** Copies the bytes into a new anonymous file in memory; isOpen() is false when that failed. */
    MemoryFile (const void* data, size_t size);
    ~MemoryFile();

    MemoryFile (const MemoryFile&) = delete;
    MemoryFile& operator= (const MemoryFile&) = delete;

    bool isOpen() const noexcept { return fd >= 0; }

    /** A path that opens the file for reading in this process while the object lives (and in a child
        process that keeps descriptor() open). */
    std::string path() const;

    int descriptor() const noexcept { return fd; }

private:
    int fd = -1;
};
} // namespace tavrel::platform
