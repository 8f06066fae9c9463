// Bytes held as an anonymous file in memory, for a reader that takes a path or a descriptor: the bytes
// never reach a disk or a shared folder, and the file is gone when the object (and every process that
// was given its descriptor) is.
#pragma once

#include <cstddef>
#include <string>

namespace tavrel::platform
{
class MemoryFile
{
public:
    /** A new anonymous file of size bytes (zeros), mapped for writing at data() until seal(); isOpen()
        is false when it could not be made. Its memory is taken at once. */
    explicit MemoryFile (size_t size);

    ~MemoryFile();

    MemoryFile (const MemoryFile&) = delete;
    MemoryFile& operator= (const MemoryFile&) = delete;

    bool isOpen() const noexcept { return fd >= 0; }

    /** The writable mapping of the file (null after seal, and for an empty file). */
    void* data() const noexcept { return mapping; }
    size_t size() const noexcept { return length; }

    /** Cuts the file to newSize bytes (at most its size). */
    bool shrink (size_t newSize);

    /** Ends the writing: the mapping goes, and the file is sealed against writes, growth and shrinking,
        so that a process given its descriptor reads exactly these bytes and cannot change them. */
    bool seal();

    /** A path that opens the file for reading in this process while the object lives. */
    std::string path() const;

    int descriptor() const noexcept { return fd; }

private:
    void unmap() noexcept;

    int fd = -1;
    void* mapping = nullptr;
    size_t length = 0, mappedLength = 0;
};
} // namespace tavrel::platform
