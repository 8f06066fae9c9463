// Generates the asset library's content into a folder: one file per stored resource and the assembly
// file that embeds them, in the catalogue's order. Deterministic: the same generator gives the same bytes.
//
//   tavrel_assetgen <output folder>
#include "Acoustics.h"
#include "Pictures.h"
#include "WavFile.h"

#include <tavrel/assets/Catalogue.h>

#include <juce_core/juce_core.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

namespace
{
using namespace tavrel::assets;

struct Job
{
    int file;
    double cost; // rough relative work, so the big jobs start first
    std::function<std::vector<uint8_t>()> make;
    bool draws = false; // draws with the framework's graphics, whose font and glyph caches are not thread-safe
};

std::vector<Job> allJobs()
{
    std::vector<Job> jobs;
    for (int slot = 0; slot < studioTypeCount; ++slot)
        for (int v = 0; v < variantCount; ++v)
        {
            const int type = studioTypes[(size_t) slot], rate = variantRates[(size_t) v], frames = stereoFrames[(size_t) v];
            const bool studio = assetgen::isStudioResponseType (type);
            jobs.push_back ({ studioFile (slot, v), rate * (studio ? 0.2 : 1.0), [=] {
                auto ch = studio ? assetgen::renderStudioResponse (type, rate, frames) : assetgen::renderRoomResponse (type, rate, frames);
                return assetgen::makeWavFile (ch, rate, assetgen::WavHeader::ieeeFloat);
            } });
        }

    for (int type = 0; type < headphoneTypeCount; ++type)
    {
        if (headphoneStoredType (type) != type)
            continue; // shares the stored file of another type
        for (int v = 0; v < variantCount; ++v)
        {
            const int rate = variantRates[(size_t) v], frames = headphoneFrames (type, v);
            jobs.push_back ({ headphoneFile (type, v), rate * 0.3, [=] {
                auto ch = assetgen::renderHeadphoneFilter (type, rate, frames);
                return assetgen::makeWavFile (ch, rate, headphoneIsExtensible (type) ? assetgen::WavHeader::extensible
                                                                                    : assetgen::WavHeader::ieeeFloat);
            } });
        }
    }

    for (int slot = 0; slot < imageCount; ++slot)
    {
        const auto& spec = images[(size_t) slot];
        jobs.push_back ({ imageFile (slot), spec.width * (double) spec.height * 0.02, [spec] {
            return spec.kind == ImageKind::glyph ? assetgen::makeGlyph (spec.id) : assetgen::makePicture (spec.id);
        }, true });
    }

    std::stable_sort (jobs.begin(), jobs.end(), [] (const Job& a, const Job& b) { return a.cost > b.cost; });
    return jobs;
}

std::string fileName (int file)
{
    char name[32];
    std::snprintf (name, sizeof (name), "f%03d.bin", file);
    return name;
}

bool writeFile (const juce::File& f, const void* data, size_t size)
{
    f.deleteFile();
    juce::FileOutputStream out (f);
    return out.openedOk() && out.write (data, size) && (out.flush(), out.getStatus().wasOk());
}

// FNV-1a over all content: written into the assembly file, so a change of any stored byte changes the
// file that the assembler (and any compiler cache) sees.
uint64_t digest (uint64_t h, const std::vector<uint8_t>& d)
{
    for (auto b : d)
        h = (h ^ b) * 0x100000001b3ULL;
    return h;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }

    const juce::File folder (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    if (! folder.createDirectory())
    {
        std::fprintf (stderr, "cannot create %s\n", argv[1]);
        return 1;
    }

    const auto start = std::chrono::steady_clock::now();
    // Every drawing runs on one thread, in order; the responses and filters share the others (and that
    // thread once its drawings are done).
    std::vector<Job> drawings, renderings;
    for (auto& job : allJobs())
        (job.draws ? drawings : renderings).push_back (std::move (job));
    std::vector<uint64_t> sizes ((size_t) storedFileCount), digests ((size_t) storedFileCount);
    std::atomic<size_t> nextDrawing { 0 }, nextRendering { 0 };
    std::atomic<bool> failed { false };
    std::mutex errorLock;

    auto runJobs = [&] (const std::vector<Job>& jobs, std::atomic<size_t>& next) {
        for (size_t i = next++; i < jobs.size() && ! failed; i = next++)
        {
            try
            {
                const auto bytes = jobs[i].make();
                const auto f = (size_t) jobs[i].file;
                sizes[f] = bytes.size();
                digests[f] = digest (0xcbf29ce484222325ULL, bytes);
                if (! writeFile (folder.getChildFile (fileName (jobs[i].file)), bytes.data(), bytes.size()))
                    throw std::runtime_error ("cannot write " + fileName (jobs[i].file));
            }
            catch (const std::exception& e)
            {
                std::lock_guard<std::mutex> l (errorLock);
                std::fprintf (stderr, "asset generation failed: %s\n", e.what());
                failed = true;
            }
        }
    };

    const unsigned threads = std::max (1u, std::thread::hardware_concurrency());
    std::vector<std::thread> pool;
    pool.emplace_back ([&] {
        runJobs (drawings, nextDrawing);
        runJobs (renderings, nextRendering);
    });
    for (unsigned t = 1; t < threads; ++t)
        pool.emplace_back ([&] { runJobs (renderings, nextRendering); });
    for (auto& t : pool)
        t.join();
    if (failed)
        return 1;

    uint64_t total = 0, all = 0xcbf29ce484222325ULL;
    for (int f = 0; f < storedFileCount; ++f)
    {
        total += sizes[(size_t) f];
        all = (all ^ digests[(size_t) f]) * 0x100000001b3ULL;
    }

    // The blob holds every file 16-byte aligned; the index gives each file's offset and size, both
    // resolved by the assembler as label differences, so the table needs no relocation.
    juce::String s;
    s << "# Generated by tavrel_assetgen. Content digest " << juce::String::toHexString ((juce::int64) all) << "\n"
      << "    .section .rodata.tavrel_quivara,\"a\",@progbits\n"
      << "    .balign 16\n"
      << "    .globl tavrelQuivaraBlob\n"
      << "    .hidden tavrelQuivaraBlob\n"
      << "tavrelQuivaraBlob:\n";
    for (int f = 0; f < storedFileCount; ++f)
        s << "    .balign 16\n"
          << ".Lfile" << f << ":\n"
          << "    .incbin \"" << folder.getChildFile (fileName (f)).getFullPathName() << "\"\n"
          << ".Lend" << f << ":\n";
    s << "    .section .rodata.tavrel_quivara_index,\"a\",@progbits\n"
      << "    .balign 8\n"
      << "    .globl tavrelQuivaraIndex\n"
      << "    .hidden tavrelQuivaraIndex\n"
      << "tavrelQuivaraIndex:\n";
    for (int f = 0; f < storedFileCount; ++f)
        s << "    .quad .Lfile" << f << " - tavrelQuivaraBlob, .Lend" << f << " - .Lfile" << f << "\n";
    s << "    .section .note.GNU-stack,\"\",@progbits\n";

    const auto text = s.toStdString();
    if (! writeFile (folder.getChildFile ("AssetBlob.S"), text.data(), text.size()))
    {
        std::fprintf (stderr, "cannot write the assembly file\n");
        return 1;
    }

    const double seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    std::printf ("tavrel_assetgen: %d files, %.1f MB, %.1f s on %u threads\n", storedFileCount, total / 1.0e6, seconds, threads);
    return 0;
}
