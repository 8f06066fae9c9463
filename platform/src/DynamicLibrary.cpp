/*
 * Holds at most one dlopen handle; null means nothing is loaded, and lookups then return null.
 */
#include "tavrel/platform/DynamicLibrary.h"

#include <dlfcn.h>

namespace tavrel::platform
{
bool DynamicLibrary::open (const std::string& path)
{
    // Comes before the path check, so even a refused path unloads the earlier library.
    close();
    // A name without a slash would make dlopen search the library folders.
    if (path.empty() || path.front() != '/')
        return false;
    // RTLD_LOCAL keeps one module's symbols from satisfying another's.
    handle = ::dlopen (path.c_str(), RTLD_NOW | RTLD_LOCAL);
    return handle != nullptr;
}

void DynamicLibrary::close()
{
    if (handle != nullptr)
        ::dlclose (handle);
    handle = nullptr;
}

void* DynamicLibrary::findFunction (const char* name) const
{
    return handle != nullptr && name != nullptr ? ::dlsym (handle, name) : nullptr;
}
} // namespace tavrel::platform
