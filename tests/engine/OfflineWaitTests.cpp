// An offline block waits for the engine's loader however slowly a busy machine runs it, and gives up only
// on a loader that does not run: a bounce then depends on the machine's speed in no way, and a stuck
// loader still cannot hang it.
#include "EngineTestSupport.h"
#include "ThreadStaller.h"
#include "Waiting.h"

#include <atomic>
#include <thread>

namespace
{
using enginetest::TestEngine;

class LoaderWatchingEngine : public TestEngine
{
public:
    long long loaderCpuTimeNs() const noexcept { return loader.cpuTimeNs(); }
};

// Far longer than a loaded machine leaves a running thread without a turn (up to a second was seen with
// five busy processes per core beside the test).
constexpr int idleLimitMs = 3000;

// A loader that uses no CPU time at all is given up on after any limit.
constexpr int stuckLimitMs = 200;

/** An engine prepared for offline blocks, with every response asked for so far built. */
void prepareOffline (LoaderWatchingEngine& engine)
{
    engine.setNonRealtime (true);
    engine.prepareEngine (512, 48000);
    ASSERT_TRUE (testsupport::sleepUntil ([&engine] { return ! engine.hasPendingLoads(); }));
}

/** A new pair of HRIRs for both speakers: a response the loader has to build before the next block. */
void askForNewResponses (LoaderWatchingEngine& engine)
{
    juce::AudioBuffer<float> pair (2, 200);
    pair.clear();
    pair.setSample (0, 3, 0.5f);
    pair.setSample (1, 7, 0.25f);
    engine.loadHrirPairs (pair, pair);
}
} // namespace

TEST (OfflineWait, AnOfflineBlockWaitsForALoaderThatWorksHoweverLongItTakes)
{
    LoaderWatchingEngine engine;
    prepareOffline (engine);

    std::atomic<int> outcome { -1 };
    std::thread block;
    {
        // The loader burns CPU time without getting anywhere: a loader that a busy machine (or a sanitizer)
        // runs at a crawl.
        const testsupport::ThreadHold crawling ({ "tavrel-loader" }, testsupport::ThreadHold::Mode::spinning);
        ASSERT_EQ (crawling.threads(), 1);
        askForNewResponses (engine);
        ASSERT_TRUE (engine.hasPendingLoads());

        const auto heldFrom = engine.loaderCpuTimeNs();
        const auto waitFrom = juce::Time::getMillisecondCounter();
        block = std::thread ([&engine, &outcome] { outcome = engine.waitForPendingLoads (idleLimitMs) ? 1 : 0; });
        // Until the block has waited twice the idle limit for a loader that kept working meanwhile.
        EXPECT_TRUE (testsupport::sleepUntil ([&] {
            return outcome.load() >= 0
                   || ((int) (juce::Time::getMillisecondCounter() - waitFrom) >= 2 * idleLimitMs
                       && engine.loaderCpuTimeNs() - heldFrom >= 100000000LL);
        }));
        EXPECT_EQ (outcome.load(), -1) << "the block gave up on a loader that was working";
    }
    block.join();
    EXPECT_EQ (outcome.load(), 1);
    EXPECT_FALSE (engine.hasPendingLoads());
    EXPECT_EQ (engine.getLoadWaitsGivenUp(), 0);
}

TEST (OfflineWait, AnOfflineBlockGivesUpOnALoaderThatDoesNotRunAndCountsIt)
{
    LoaderWatchingEngine engine;
    prepareOffline (engine);

    {
        // Asleep where it is: stuck on something that is no work of its own.
        const testsupport::ThreadHold stuck ({ "tavrel-loader" });
        ASSERT_EQ (stuck.threads(), 1);
        askForNewResponses (engine);
        EXPECT_FALSE (engine.waitForPendingLoads (stuckLimitMs));
        EXPECT_EQ (engine.getLoadWaitsGivenUp(), 1);
        // The next blocks do not wait for it again.
        EXPECT_FALSE (engine.waitForPendingLoads (stuckLimitMs));
        EXPECT_EQ (engine.getLoadWaitsGivenUp(), 1);
    }
    // Once it runs again, blocks wait for it as before.
    EXPECT_TRUE (testsupport::sleepUntil ([&engine] { return ! engine.hasPendingLoads(); }));
    EXPECT_TRUE (engine.waitForPendingLoads (idleLimitMs));
    askForNewResponses (engine);
    EXPECT_TRUE (engine.waitForPendingLoads (idleLimitMs));
    EXPECT_EQ (engine.getLoadWaitsGivenUp(), 1);
}
