#include "ZitaMatrix.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace
{
struct Route
{
    int input, output;
    const float* data;
    int length;
    float gain;
};

/** Configures a stage with the partition sizes zita-convolver prefers for this block: the smallest
    partition equal to the block (no added latency), the largest as large as it allows. */
bool configureStage (Convproc& stage, int inputs, int outputs, const std::vector<Route>& routes, int blockSize,
                     const char* name, std::string& error)
{
    int longest = 1;
    for (const auto& r : routes)
        longest = std::max (longest, r.length);

    const auto density = (float) routes.size() / (float) (inputs * outputs);
    const int maxPart = std::max (blockSize, (int) Convproc::MAXPART);
    stage.set_options (Convproc::OPT_FFTW_MEASURE);
    if (stage.configure ((uint32_t) inputs, (uint32_t) outputs, (uint32_t) longest, (uint32_t) blockSize,
                         (uint32_t) blockSize, (uint32_t) maxPart, density) != 0)
    {
        error = std::string ("zita-convolver refused the configuration of stage ") + name;
        return false;
    }

    std::vector<float> scaled;
    for (const auto& r : routes)
    {
        scaled.assign (r.data, r.data + r.length);
        for (auto& s : scaled)
            s *= r.gain;
        if (stage.impdata_create ((uint32_t) r.input, (uint32_t) r.output, 1, scaled.data(), 0, r.length) != 0)
        {
            error = std::string ("zita-convolver refused a response of stage ") + name;
            return false;
        }
    }
    return true;
}

void copyBlock (float* to, const float* from, int n) noexcept
{
    std::memcpy (to, from, sizeof (float) * (size_t) n);
}
} // namespace

ZitaMatrix::~ZitaMatrix()
{
    stop();
    for (auto* stage : { &hrirStage, &studioStage, &roomStage, &correctionStage })
        stage->cleanup();
}

bool ZitaMatrix::configure (const Responses& r, int blockSize, std::string& error)
{
    block = blockSize;
    ambience = r.ambience;

    std::vector<Route> hrir, studio, room, correction;
    for (int u = 0; u < 2; ++u)
        for (int e = 0; e < 2; ++e)
        {
            const int k = 2 * u + e;
            hrir.push_back ({ u, k, r.hrir[(size_t) u].channel[e], r.hrir[(size_t) u].length, r.hrirScale });
            studio.push_back ({ k, k, r.studio.channel[e], r.studio.length, 1.0f });
            room.push_back ({ k, k, r.room[(size_t) u].channel[e], r.room[(size_t) u].length, 1.0f });
        }
    for (int e = 0; e < 2; ++e)
        correction.push_back ({ e, e, r.correction.channel[e], r.correction.length, 1.0f });

    return configureStage (hrirStage, 2, 4, hrir, blockSize, "H", error)
           && configureStage (studioStage, 4, 4, studio, blockSize, "S", error)
           && configureStage (roomStage, 4, 4, room, blockSize, "R", error)
           && configureStage (correctionStage, 2, 2, correction, blockSize, "C", error);
}

bool ZitaMatrix::start (int priority, int policy, std::string& error)
{
    for (auto* stage : { &hrirStage, &studioStage, &roomStage, &correctionStage })
        if (stage->start_process (priority, policy) != 0)
        {
            error = "zita-convolver could not start its threads";
            return false;
        }
    running = true;
    return true;
}

void ZitaMatrix::process (const float* inLeft, const float* inRight, float* outLeft, float* outRight) noexcept
{
    // Synchronous: the bench feeds blocks faster than real time, so each stage waits for the worker
    // results its output needs instead of reporting them late.
    copyBlock (hrirStage.inpdata (0), inLeft, block);
    copyBlock (hrirStage.inpdata (1), inRight, block);
    hrirStage.process (true);

    for (uint32_t k = 0; k < 4; ++k)
        copyBlock (studioStage.inpdata (k), hrirStage.outdata (k), block);
    studioStage.process (true);

    for (uint32_t k = 0; k < 4; ++k)
        copyBlock (roomStage.inpdata (k), studioStage.outdata (k), block);
    roomStage.process (true);

    for (uint32_t e = 0; e < 2; ++e)
    {
        float* y = correctionStage.inpdata (e);
        const float* s0 = studioStage.outdata (e);
        const float* s1 = studioStage.outdata (2 + e);
        const float* r0 = roomStage.outdata (e);
        const float* r1 = roomStage.outdata (2 + e);
        for (int i = 0; i < block; ++i)
            y[i] = s0[i] + s1[i] + ambience * (r0[i] + r1[i]);
    }
    correctionStage.process (true);

    copyBlock (outLeft, correctionStage.outdata (0), block);
    copyBlock (outRight, correctionStage.outdata (1), block);
}

void ZitaMatrix::stop()
{
    if (! running)
        return;
    for (auto* stage : { &hrirStage, &studioStage, &roomStage, &correctionStage })
        stage->stop_process();
    for (auto* stage : { &hrirStage, &studioStage, &roomStage, &correctionStage })
        while (! stage->check_stop())
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    running = false;
}
