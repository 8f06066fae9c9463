#include "ZitaMatrix.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace
{
// zita-convolver's worker threads are detached, and each marks itself stopped before its last write to
// the level it serves: an instance freed as soon as check_stop() succeeds can be written after it was
// freed. Stopped instances are kept for a while instead (they hold memory, no thread).
struct Retired
{
    std::unique_ptr<Convproc> convolver;
    std::chrono::steady_clock::time_point stopped;
};
std::vector<Retired> retired;
constexpr auto retirement = std::chrono::milliseconds (500);
} // namespace

void ZitaMatrix::freeRetired (bool all)
{
    if (all && ! retired.empty())
        std::this_thread::sleep_for (retirement);
    const auto now = std::chrono::steady_clock::now();
    retired.erase (std::remove_if (retired.begin(), retired.end(),
                                   [&] (const Retired& r) { return all || now - r.stopped > retirement; }),
                   retired.end());
}

ZitaMatrix::~ZitaMatrix()
{
    stop();
    if (started) // else no thread ever ran that could write into it
        retired.push_back ({ std::move (convolver), std::chrono::steady_clock::now() });
}

bool ZitaMatrix::configure (const FoldedGraph& graph, float ambienceGain, int blockSize, std::string& error)
{
    freeRetired (false);
    block = blockSize;
    ambience = ambienceGain;

    struct Path
    {
        int input, output;
        const std::vector<float>* response;
    };
    std::vector<Path> paths;
    for (int u = 0; u < FoldedGraph::units; ++u)
        for (int e = 0; e < FoldedGraph::ears; ++e)
        {
            paths.push_back ({ u, e, &graph.correctedDry[(size_t) u][(size_t) e] });
            paths.push_back ({ u, 2 + e, &graph.correctedRoom[(size_t) u][(size_t) e] });
        }

    size_t longest = 1;
    for (const auto& p : paths)
        longest = std::max (longest, p.response->size());

    // The smallest partition equal to the block (no added latency), the largest as large as it allows.
    const int maxPart = std::max (blockSize, (int) Convproc::MAXPART);
    convolver->set_options (Convproc::OPT_FFTW_MEASURE | Convproc::OPT_VECTOR_MODE);
    if (convolver->configure (2, 4, (uint32_t) longest, (uint32_t) blockSize, (uint32_t) blockSize, (uint32_t) maxPart,
                             1.0f)
        != 0)
    {
        error = "zita-convolver refused the configuration";
        return false;
    }

    for (const auto& p : paths)
    {
        // impdata_create takes a writable pointer but only reads it.
        auto* data = const_cast<float*> (p.response->data());
        if (convolver->impdata_create ((uint32_t) p.input, (uint32_t) p.output, 1, data, 0, (int) p.response->size()) != 0)
        {
            error = "zita-convolver refused a response";
            return false;
        }
    }
    return true;
}

bool ZitaMatrix::start (int priority, int policy, std::string& error)
{
    if (convolver->start_process (priority, policy) != 0)
    {
        error = "zita-convolver could not start its threads";
        return false;
    }
    running = started = true;
    // A level whose thread has not started yet is computed in line, and one that starts between
    // periods then misplaces a period of output: give the threads time to start before any audio.
    std::this_thread::sleep_for (std::chrono::milliseconds (50));
    return true;
}

void ZitaMatrix::process (const float* inLeft, const float* inRight, float* outLeft, float* outRight) noexcept
{
    std::memcpy (convolver->inpdata (0), inLeft, sizeof (float) * (size_t) block);
    std::memcpy (convolver->inpdata (1), inRight, sizeof (float) * (size_t) block);
    // Synchronous: the bench feeds blocks faster than real time, so the instance waits for the worker
    // results this block needs instead of reporting them late.
    convolver->process (true);

    float* const out[] = { outLeft, outRight };
    for (uint32_t e = 0; e < 2; ++e)
    {
        const float* dry = convolver->outdata (e);
        const float* room = convolver->outdata (2 + e);
        for (int i = 0; i < block; ++i)
            out[e][i] = dry[i] + ambience * room[i];
    }
}

void ZitaMatrix::stop()
{
    if (! running)
        return;
    convolver->stop_process();
    while (! convolver->check_stop())
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    running = false;
}
