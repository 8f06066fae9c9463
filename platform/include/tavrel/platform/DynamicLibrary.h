// Loading a shared library and resolving its exports by name (the platform loader).
#pragma once

#include <string>

namespace tavrel::platform
{
class DynamicLibrary
{
public:
    DynamicLibrary() = default;
    ~DynamicLibrary() { close(); }

    DynamicLibrary (const DynamicLibrary&) = delete;
    DynamicLibrary& operator= (const DynamicLibrary&) = delete;

    /** Loads the library at an absolute path; false (and nothing loaded) when it cannot be loaded. */
    bool open (const std::string& path);

    /** Frees the library; every pointer resolved from it becomes invalid. */
    void close();

    bool isOpen() const noexcept { return handle != nullptr; }

    /** The address of an export, or null. */
    void* findFunction (const char* name) const;

private:
    void* handle = nullptr;
};
} // namespace tavrel::platform
