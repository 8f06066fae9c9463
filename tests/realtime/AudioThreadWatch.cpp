/*
 * Sorts the calls reported by the C library hooks into own and other, by looking through the
 * calling thread's stack for an accepted function. attributeTo prepares this by reading the
 * object's functions from nm into a table sorted by address. audiothread_record then runs on
 * whatever thread made the call, returns at once unless a Watching marks that thread, and adds to
 * shared atomic counters, which takeTally reads and clears. The table and the examples are plain
 * data, so attributeTo and takeTally belong between watched stretches, not during them.
 */
#include "AudioThreadWatch.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <execinfo.h>
#include <link.h>
#include <mutex>

namespace audiothread
{
namespace
{
// Both are per thread. The depth lets Watching objects nest, and inRecord keeps hooked calls made
// by backtrace from being recorded or recursing.
thread_local int watchDepth = 0;
thread_local bool inRecord = false;

constexpr int numCalls = (int) Call::count;
std::atomic<long long> ownCount[numCalls];
std::atomic<long long> otherCount[numCalls];

// The first own calls, kept as (call, function index) without allocating while watching.
constexpr int maximumExamples = 16;
// Runs on past maximumExamples, since each own call takes a number; only numbers 0 to 15 have a
// slot, and takeTally caps the count.
std::atomic<int> exampleCount { 0 };
int exampleCall[maximumExamples], exampleFunction[maximumExamples];

/** The object calls are attributed to: its load address range and its functions by start offset. */
struct Object
{
    // base turns an address into the offset that nm lists; low and high are absolute addresses,
    // high exclusive.
    uintptr_t base = 0, low = 0, high = 0;
    std::vector<uint64_t> starts;
    std::vector<char> own;
    std::vector<std::string> names;

    /** The function an address lies in, or -1 outside the object. */
    int functionAt (uintptr_t address) const noexcept
    {
        if (address < low || address >= high || starts.empty())
            return -1;
        const uint64_t offset = address - base;
        // Finds the first start beyond the offset and steps back one. With starts 0x100 and 0x200,
        // offset 0x1ff gives function 0, 0x200 gives 1 and 0x50 gives -1.
        const auto it = std::upper_bound (starts.begin(), starts.end(), offset);
        return it == starts.begin() ? -1 : (int) (it - starts.begin()) - 1;
    }
};
Object object;
std::atomic<bool> objectReady { false };

struct Search
{
    const std::string* fileName;
    Object* found;
    bool ok = false;
};

int findObject (dl_phdr_info* info, size_t, void* data)
{
    auto& search = *static_cast<Search*> (data);
    const std::string path = info->dlpi_name != nullptr ? info->dlpi_name : "";
    // Compares only the end of the path, so a bare file name matches in any folder. The first
    // match ends the iteration through the return value 1.
    if (path.size() < search.fileName->size()
        || path.compare (path.size() - search.fileName->size(), search.fileName->size(), *search.fileName) != 0)
        return 0;
    auto& o = *search.found;
    o.base = info->dlpi_addr;
    o.low = UINTPTR_MAX;
    o.high = 0;
    for (int i = 0; i < info->dlpi_phnum; ++i)
    {
        const auto& h = info->dlpi_phdr[i];
        if (h.p_type != PT_LOAD)
            continue;
        o.low = std::min (o.low, (uintptr_t) (info->dlpi_addr + h.p_vaddr));
        o.high = std::max (o.high, (uintptr_t) (info->dlpi_addr + h.p_vaddr + h.p_memsz));
    }
    search.ok = o.high > o.low;
    return 1;
}
} // namespace

const char* nameOf (Call call) noexcept
{
    switch (call)
    {
        case Call::allocate:    return "allocate";
        case Call::free:        return "free";
        case Call::lock:        return "lock";
        case Call::wait:        return "wait";
        case Call::openFile:    return "open a file";
        case Call::loadLibrary: return "load a library";
        case Call::count:       break;
    }
    return "?";
}

Watching::Watching() noexcept
{
    ++watchDepth;
}

Watching::~Watching()
{
    --watchDepth;
}

bool attributeTo (const std::string& objectFileName, std::function<bool (const std::string&)> isOwnFunction)
{
    // The unwinder loads its library at the first backtrace: that happens now, not while watching.
    void* warm[4];
    backtrace (warm, 4);

    // From here until the new table is in place, recorded calls count as other.
    objectReady = false;
    Object found;
    Search search { &objectFileName, &found };
    dl_iterate_phdr (findObject, &search);
    if (! search.ok)
        return false;

    // Every function of the object, demangled, in address order (the object's own symbol table, so
    // hidden functions too).
    std::string path;
    struct Path { const std::string* name; std::string* out; } pathSearch { &objectFileName, &path };
    dl_iterate_phdr ([] (dl_phdr_info* info, size_t, void* data) {
        auto& p = *static_cast<Path*> (data);
        const std::string name = info->dlpi_name != nullptr ? info->dlpi_name : "";
        if (name.size() >= p.name->size() && name.compare (name.size() - p.name->size(), p.name->size(), *p.name) == 0)
        {
            *p.out = name;
            return 1;
        }
        return 0;
    }, &pathSearch);

    // The order by address (-n) is what functionAt's binary search relies on; -C gives the
    // demangled names that the predicate expects.
    const std::string command = "nm --defined-only -n -C '" + path + "' 2>/dev/null";
    FILE* pipe = popen (command.c_str(), "r");
    if (pipe == nullptr)
        return false;
    char line[8192];
    while (fgets (line, sizeof line, pipe) != nullptr)
    {
        unsigned long long value = 0;
        char type = 0;
        int consumed = 0;
        // For "0000000000001130 T f(int)" this reads 0x1130 and T, and %n stores where the name
        // begins. %n does not count in the result, hence the comparison with 2.
        if (std::sscanf (line, "%llx %c %n", &value, &type, &consumed) < 2 || consumed <= 0)
            continue;
        // Keeps code symbols; the weak ones include inline functions and template instances.
        if (type != 't' && type != 'T' && type != 'W' && type != 'w')
            continue;
        std::string name (line + consumed);
        while (! name.empty() && (name.back() == '\n' || name.back() == '\r'))
            name.pop_back();
        found.starts.push_back (value);
        found.own.push_back (isOwnFunction (name) ? 1 : 0);
        found.names.push_back (std::move (name));
    }
    pclose (pipe);
    if (found.starts.empty())
        return false;
    object = std::move (found);
    objectReady = true;
    return true;
}

Tally takeTally()
{
    Tally t;
    for (int c = 0; c < numCalls; ++c)
    {
        // Reads and clears in one step, so a call counted at this moment lands in this tally or
        // the next.
        t.own[c] = ownCount[c].exchange (0);
        t.other[c] = otherCount[c].exchange (0);
    }
    const int examples = std::min (exampleCount.exchange (0), maximumExamples);
    for (int i = 0; i < examples; ++i)
        t.ownExamples.push_back (std::string (nameOf ((Call) exampleCall[i])) + ": "
                                 + object.names[(size_t) exampleFunction[i]]);
    return t;
}
} // namespace audiothread

extern "C" void audiothread_record (int call)
{
    using namespace audiothread;
    if (watchDepth <= 0 || inRecord || call < 0 || call >= numCalls)
        return;
    inRecord = true;

    int function = -1;
    if (objectReady.load (std::memory_order_acquire))
    {
        void* frames[64];
        const int n = backtrace (frames, 64);
        // Frame 0 is this function. The search stops at the innermost accepted function, which
        // becomes the example, even when framework frames lie between it and the call. One deeper
        // than 64 frames is not seen, and the call counts as other.
        for (int i = 1; i < n && function < 0; ++i)
        {
            // A return address points after the call: one byte back lies inside the calling function.
            const int f = object.functionAt ((uintptr_t) frames[i] - 1);
            if (f >= 0 && object.own[(size_t) f] != 0)
                function = f;
        }
    }

    if (function >= 0)
    {
        ownCount[call].fetch_add (1, std::memory_order_relaxed);
        const int slot = exampleCount.fetch_add (1, std::memory_order_relaxed);
        if (slot < maximumExamples)
        {
            exampleCall[slot] = call;
            exampleFunction[slot] = function;
        }
    }
    else
    {
        otherCount[call].fetch_add (1, std::memory_order_relaxed);
    }
    inRecord = false;
}
