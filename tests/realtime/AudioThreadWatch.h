// Watches what the threads marked as audio threads do that a real-time thread must not: allocate or free
// memory, take a lock or wait, open a file, load a library. The calls are counted by definitions of the C
// library's functions in this program, which every library of the process (also a plug-in loaded later)
// binds to first. Each call is told apart by its stack: whether a function of a given shared object that
// a predicate accepts is on it (the plug-in's own code, as against the framework compiled into it).
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace audiothread
{
enum class Call { allocate, free, lock, wait, openFile, loadLibrary, count };

const char* nameOf (Call call) noexcept;

/** Marks the calling thread as an audio thread for the lifetime of the object. */
struct Watching
{
    Watching() noexcept;
    ~Watching();
};

/** The code a call is attributed to: a shared object already loaded and, of its functions (read from its
    symbol table), those the predicate accepts (given the demangled name). Returns false when the object
    is not loaded or has no symbols. Call before watching (it allocates). */
bool attributeTo (const std::string& objectFileName, std::function<bool (const std::string& name)> isOwnFunction);

struct Tally
{
    long long own[(int) Call::count] {};   // calls with an accepted function of the object on the stack
    long long other[(int) Call::count] {}; // the rest, made on a watched thread
    std::vector<std::string> ownExamples;  // "call: function" of the first few own calls
};

/** Clears the counts; returns what was counted since the last reset. */
Tally takeTally();
} // namespace audiothread
