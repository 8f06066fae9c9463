// What loading a stored profile costs, through the engine's own path (HrtfDatabase::loadUserHrtf, as its
// loader thread calls it): reading, decrypting and hashing the file, the reader's time, and the stall a
// load causes in the threads of a large host around it.
//
//   tavrel_bench_reader [--host-gb 1,4] [--loads N] [--measurements M] [--sections prepare,load,host]
//
// The profile is a valid one of the shape the engine takes: M measurements (default 1000), two ears, 200
// taps, seven intensity variants and the minimum-phase versions, stored as doubles (51 MB for M = 1000),
// encrypted as a download leaves it, with its digest.
//
// Sections:
//   prepare  reading, decrypting and hashing the stored file: a load of the same file stored under a
//            digest that does not match, which ends right after these steps (the reader never starts).
//            Median and worst of N loads, wall seconds.
//   load     a whole load (a new database each time, so that the file is read): wall seconds, and the CPU
//            seconds of the process that read it (this process's reaped children).
//   host     a host grown to G GB resident (anonymous pages, small pages, touched), with two threads
//            beside the loads: one writes a byte to each page of its own 8 MB every 1.33 ms (an audio
//            thread touching its buffers) and times each such cycle; one allocates and frees 64 kB every
//            millisecond and times each allocation. Printed: the worst cycle and the worst allocation
//            over N loads, and over the same time with no load (idle), in milliseconds; and the median
//            over the loads of each load's worst cycle.
#include "tavrel/engine/HrtfDatabase.h"
#include "tavrel/platform/DataFolder.h"
#include "tavrel/platform/HelperProcess.h"
#include "tavrel/store/DeviceId.h"
#include "tavrel/store/PersistenceManager.h"
#include "tavrel/store/StoreFiles.h"

#include <sys/mman.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

double secondsSince (Clock::time_point t)
{
    return std::chrono::duration<double> (Clock::now() - t).count();
}

double childrenCpuSeconds()
{
    rusage u {};
    ::getrusage (RUSAGE_CHILDREN, &u);
    return (double) u.ru_utime.tv_sec + u.ru_utime.tv_usec * 1e-6 + (double) u.ru_stime.tv_sec + u.ru_stime.tv_usec * 1e-6;
}

double median (std::vector<double> v)
{
    if (v.empty())
        return 0.0;
    std::sort (v.begin(), v.end());
    return v[v.size() / 2];
}

// ---- The profile ----------------------------------------------------------------------------------------

void writeValues (std::ostringstream& out, size_t count, int kind)
{
    for (size_t i = 0; i < count; ++i)
    {
        const double tap = (double) (i % 200);
        const double v = std::exp (-tap / 30.0) * std::sin (0.37 * (double) i + kind) * 0.5;
        char text[32];
        std::snprintf (text, sizeof text, i ? ",%.5g" : "%.5g", v);
        out << text;
    }
}

juce::MemoryBlock makeProfile (int measurements, const juce::File& scratch)
{
    const size_t M = (size_t) measurements, variants = 7, perSet = M * 2 * 200;
    std::ostringstream out;
    out << "netcdf profile {\ndimensions:\n  I = 1 ; C = 3 ; R = 2 ; E = 1 ; N = 200 ; M = " << M << " ; Var = " << variants
        << " ;\nvariables:\n"
           "  double ListenerPosition(I, C) ; ListenerPosition:Type = \"cartesian\" ; ListenerPosition:Units = \"metre\" ;\n"
           "  double ReceiverPosition(R, C, I) ; ReceiverPosition:Type = \"cartesian\" ; ReceiverPosition:Units = \"metre\" ;\n"
           "  double SourcePosition(M, C) ; SourcePosition:Type = \"spherical\" ; SourcePosition:Units = \"degree, degree, metre\" ;\n"
           "  double EmitterPosition(E, C, I) ; EmitterPosition:Type = \"cartesian\" ; EmitterPosition:Units = \"metre\" ;\n"
           "  double ListenerUp(I, C) ;\n"
           "  double ListenerView(I, C) ; ListenerView:Type = \"cartesian\" ; ListenerView:Units = \"metre\" ;\n"
           "  double Data.IR(M, R, N) ;\n"
           "  double Data.SamplingRate(I) ; Data.SamplingRate:Units = \"hertz\" ;\n"
           "  double Data.Delay(I, R) ;\n"
           "  double Data.MPIR(M, R, N) ;\n"
           "  double Data.CFIR(Var, M, R, N) ;\n"
           "  double Data.MPCFIR(Var, M, R, N) ;\n"
           "  double Data.CFlist(Var) ;\n"
           "  :Conventions = \"SOFA\" ; :Version = \"1.0\" ; :SOFAConventions = \"SimpleFreeFieldHRIR\" ;\n"
           "  :SOFAConventionsVersion = \"1.0\" ; :DataType = \"FIR\" ; :RoomType = \"free field\" ;\n"
           "  :APIName = \"bench\" ; :APIVersion = \"1\" ; :Title = \"bench\" ; :AuthorContact = \"\" ;\n"
           "  :Organization = \"\" ; :License = \"bench\" ; :DateCreated = \"2024-01-01\" ; :DateModified = \"2024-01-01\" ;\n"
           "data:\n  ListenerPosition = 0, 0, 0 ;\n  ReceiverPosition = 0, 0.09, 0, 0, -0.09, 0 ;\n  SourcePosition = ";
    for (size_t m = 0; m < M; ++m)
        out << (m ? ", " : "") << std::fmod ((double) m * 137.5, 360.0) << ", " << (-40.0 + (double) ((m * 7) % 130)) << ", 1.2";
    out << " ;\n  EmitterPosition = 0, 0, 0 ;\n  ListenerUp = 0, 0, 1 ;\n  ListenerView = 1, 0, 0 ;\n"
           "  Data.SamplingRate = 44100 ;\n  Data.Delay = 0, 0 ;\n  Data.IR = ";
    writeValues (out, perSet, 1);
    out << " ;\n  Data.MPIR = ";
    writeValues (out, perSet, 2);
    out << " ;\n  Data.CFIR = ";
    writeValues (out, perSet * variants, 3);
    out << " ;\n  Data.MPCFIR = ";
    writeValues (out, perSet * variants, 4);
    out << " ;\n  Data.CFlist = 1, 2, 3, 4, 5, 6, 7 ;\n}\n";

    const auto cdl = scratch.getChildFile ("profile.cdl");
    const auto sofa = scratch.getChildFile ("profile.sofa");
    cdl.replaceWithText (out.str());
    juce::ChildProcess ncgen;
    juce::MemoryBlock bytes;
    if (ncgen.start (juce::StringArray { TAVREL_NCGEN, "-k", "nc4", "-o", sofa.getFullPathName(), cdl.getFullPathName() })
        && ncgen.waitForProcessToFinish (600000) && ncgen.getExitCode() == 0)
        sofa.loadFileAsData (bytes);
    cdl.deleteFile();
    sofa.deleteFile();
    return bytes;
}

// ---- A large host and the threads that feel a load ------------------------------------------------------

struct Host
{
    explicit Host (double gigabytes)
    {
        constexpr size_t region = (size_t) 64 << 20;
        for (size_t grown = 0; grown < (size_t) (gigabytes * (double) (1ull << 30)); grown += region)
        {
            void* p = ::mmap (nullptr, region, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (p == MAP_FAILED)
                break;
            // A host's heap is small pages: a fork copies a page-table entry for each.
            ::madvise (p, region, MADV_NOHUGEPAGE);
            std::memset (p, 1, region);
            regions.push_back (p);
        }
    }
    ~Host()
    {
        for (auto* p : regions)
            ::munmap (p, (size_t) 64 << 20);
    }
    double residentGb() const noexcept { return (double) regions.size() * 64.0 / 1024.0; }
    std::vector<void*> regions;
};

/** Worst times seen since the last take, in seconds. */
struct Worst
{
    std::atomic<double> value { 0.0 };
    void see (double v) noexcept
    {
        auto seen = value.load();
        while (v > seen && ! value.compare_exchange_weak (seen, v))
        {
        }
    }
    double take() noexcept { return value.exchange (0.0); }
};

class Feelers
{
public:
    Feelers()
    {
        toucher = std::thread ([this] {
            std::vector<char> buffer ((size_t) 8 << 20, 0);
            const auto period = std::chrono::microseconds (1333);
            auto next = Clock::now();
            while (! stop)
            {
                const auto start = Clock::now();
                for (size_t i = 0; i < buffer.size(); i += 4096)
                    buffer[i] = (char) (buffer[i] + 1);
                cycle.see (secondsSince (start));
                next += period;
                if (next < Clock::now())
                    next = Clock::now();
                std::this_thread::sleep_until (next);
            }
        });
        allocator = std::thread ([this] {
            while (! stop)
            {
                const auto start = Clock::now();
                auto* p = static_cast<volatile char*> (std::malloc (64 * 1024));
                p[0] = 1;
                allocation.see (secondsSince (start));
                std::free ((void*) p);
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
            }
        });
    }
    ~Feelers()
    {
        stop = true;
        toucher.join();
        allocator.join();
    }

    Worst cycle, allocation;

private:
    std::atomic<bool> stop { false };
    std::thread toucher, allocator;
};

std::vector<std::string> split (const std::string& s)
{
    std::vector<std::string> parts;
    std::stringstream in (s);
    for (std::string part; std::getline (in, part, ',');)
        parts.push_back (part);
    return parts;
}
} // namespace

int main (int argc, char** argv)
{
    std::vector<double> hostSizes { 1.0, 4.0 };
    int loads = 10, measurements = 1000;
    std::string sections = "prepare,load,host";
    for (int i = 1; i + 1 < argc; i += 2)
    {
        const std::string a = argv[i];
        if (a == "--host-gb")
        {
            hostSizes.clear();
            for (const auto& s : split (argv[i + 1]))
                hostSizes.push_back (std::atof (s.c_str()));
        }
        else if (a == "--loads")
            loads = std::max (1, std::atoi (argv[i + 1]));
        else if (a == "--measurements")
            measurements = std::max (1, std::atoi (argv[i + 1]));
        else if (a == "--sections")
            sections = argv[i + 1];
    }
    const auto wants = [&sections] (const char* s) { return sections.find (s) != std::string::npos; };

    tavrel::platform::setHelperProgramFolder (TAVREL_HELPER_PROGRAM_FOLDER);
    const auto root = juce::File::createTempFile ("tavrel-bench-reader");
    root.createDirectory();
    tavrel::platform::setCommonAppDataFolderOverride (root);

    std::printf ("making a profile of %d measurements...\n", measurements);
    std::fflush (stdout);
    auto plain = makeProfile (measurements, root);
    if (plain.getSize() == 0)
    {
        std::fprintf (stderr, "ncgen could not write the profile\n");
        return 1;
    }
    auto store = createPersistenceManager (tavrel::platform::dataFolder().getChildFile ("Presets"));
    store->addUserRecord ("a@example.com", "hrtf_a", "", "o");
    store->addUserRecord ("b@example.com", "hrtf_b", "", "o");
    store->storePulledHrtf ("a@example.com", juce::JSON::parse (R"({"hrtf_id": "hrtf_a"})"),
                            tavrel::store::hrtfDigestOf (plain.getData(), plain.getSize()));
    store->storePulledHrtf ("b@example.com", juce::JSON::parse (R"({"hrtf_id": "hrtf_b"})"), juce::String::repeatedString ("0", 64));
    const auto plainBytes = plain.getSize();
    makeDeviceCipher().encrypt (plain);
    store->getUserHrtfFile (0).replaceWithData (plain.getData(), plain.getSize());
    store->getUserHrtfFile (1).replaceWithData (plain.getData(), plain.getSize());
    plain.reset();
    std::printf ("profile: %.1f MB (%d measurements, 7 variants, minimum phase)\n", (double) plainBytes / 1e6, measurements);

    using Load = HrtfDatabase::SlotLoad;
    int failures = 0;
    auto loadOnce = [&] (int user) {
        HrtfDatabase db;
        const auto result = db.loadUserHrtf (*store, user, true);
        if ((user == 0) != (result == Load::loaded))
            ++failures;
    };

    if (wants ("prepare"))
    {
        std::vector<double> times;
        for (int i = 0; i < loads; ++i)
        {
            const auto start = Clock::now();
            loadOnce (1);
            times.push_back (secondsSince (start));
        }
        std::printf ("prepare: read, decrypt and hash: median %.3f s, worst %.3f s (%d loads)\n", median (times),
                     *std::max_element (times.begin(), times.end()), loads);
    }

    if (wants ("load"))
    {
        std::vector<double> times, cpu;
        for (int i = 0; i < loads; ++i)
        {
            const auto before = childrenCpuSeconds();
            const auto start = Clock::now();
            loadOnce (0);
            times.push_back (secondsSince (start));
            cpu.push_back (childrenCpuSeconds() - before);
        }
        std::printf ("load: whole load median %.3f s, worst %.3f s; reader CPU median %.3f s (%d loads)\n", median (times),
                     *std::max_element (times.begin(), times.end()), median (cpu), loads);
    }

    if (wants ("host"))
    {
        for (const double gb : hostSizes)
        {
            Host host (gb);
            Feelers feelers;
            std::this_thread::sleep_for (std::chrono::milliseconds (200));
            feelers.cycle.take();
            feelers.allocation.take();

            std::vector<double> cycles;
            double worstCycle = 0.0, worstAllocation = 0.0, loading = 0.0;
            for (int i = 0; i < loads; ++i)
            {
                const auto start = Clock::now();
                loadOnce (0);
                loading += secondsSince (start);
                const auto c = feelers.cycle.take();
                cycles.push_back (c);
                worstCycle = std::max (worstCycle, c);
                worstAllocation = std::max (worstAllocation, feelers.allocation.take());
            }
            std::this_thread::sleep_for (std::chrono::duration<double> (loading));
            const auto idleCycle = feelers.cycle.take();
            const auto idleAllocation = feelers.allocation.take();
            std::printf ("host %.1f GB resident: page-touching cycle worst %.2f ms (median of loads' worst %.2f ms, idle "
                         "worst %.2f ms); 64 kB malloc worst %.2f ms (idle %.2f ms); %d loads\n",
                         host.residentGb(), worstCycle * 1e3, median (cycles) * 1e3, idleCycle * 1e3,
                         worstAllocation * 1e3, idleAllocation * 1e3, loads);
            std::fflush (stdout);
        }
    }

    store.reset();
    tavrel::platform::setCommonAppDataFolderOverride ({});
    root.deleteRecursively();
    if (failures > 0)
        std::printf ("%d loads did not end as expected\n", failures);
    return failures == 0 ? 0 : 1;
}
