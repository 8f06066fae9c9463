#include "ZitaMatrix.h"

#include <dirent.h>
#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace
{
/** The ids of this process's threads, sorted. */
std::vector<pid_t> threadIds()
{
    std::vector<pid_t> ids;
    if (DIR* tasks = opendir ("/proc/self/task"))
    {
        while (const dirent* entry = readdir (tasks))
            if (entry->d_name[0] != '.')
                ids.push_back ((pid_t) std::atoi (entry->d_name));
        closedir (tasks);
    }
    std::sort (ids.begin(), ids.end());
    return ids;
}

/** A thread's scheduling state as /proc shows it ('R' runnable, 'S' sleeping, ...; 0 when it is gone). */
char threadState (pid_t id)
{
    std::ifstream stat ("/proc/self/task/" + std::to_string (id) + "/stat");
    std::string text;
    std::getline (stat, text);
    const auto close = text.rfind (')');
    return close != std::string::npos && close + 2 < text.size() ? text[close + 2] : 0;
}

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
    const auto before = threadIds();
    if (convolver->start_process (priority, policy) != 0)
    {
        error = "zita-convolver could not start its threads";
        return false;
    }
    running = started = true;

    // A level's thread marks its level running only once it runs, and the instance's stop reaches only
    // levels marked running: a thread that had not run yet when the instance was stopped (a busy machine
    // can keep a new thread waiting for long) missed the stop and waited for work for good, and the
    // instance's destructor waited for it for good (the bench hung). A level whose thread has not
    // started is also computed in line, and one that starts between periods misplaces a period of
    // output. So, before any audio, wait until every new thread sleeps, which it does only in its wait
    // for work, after marking its level (it is runnable until then); not a fixed time.
    const auto after = threadIds();
    std::vector<pid_t> created;
    std::set_difference (after.begin(), after.end(), before.begin(), before.end(), std::back_inserter (created));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (60);
    for (const pid_t id : created)
        while (threadState (id) == 'R' && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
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
