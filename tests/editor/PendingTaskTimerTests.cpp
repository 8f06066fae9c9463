// The editor's pending-task timer going idle while workers report new tasks from other threads.
#include "tavrel/editor/PendingTaskTimer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace
{
struct TaskTimer : juce::Timer
{
    void timerCallback() override {}
};
} // namespace

TEST (PendingTaskTimer, GoesIdleOnlyWhenNothingIsPendingAfterItStopped)
{
    struct Case
    {
        const char* name;
        bool pendingBefore;     // a task waits when the timer looks
        bool reportAfterLook;   // a worker reports just after the timer found nothing
        bool running;
    };
    const Case cases[] = {
        { "nothing pending", false, false, false },
        { "a task still pending", true, false, true },
        // The worker sets its flag and starts the timer between the look and the stop, from its own
        // thread, as the store and the service worker report.
        { "a report just after the look", false, true, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TaskTimer timer;
        timer.startTimer (500);
        std::atomic<bool> pending { c.pendingBefore };
        int looks = 0;
        goIdleUnlessPending (timer, 500, [&] {
            const bool seen = pending.load();
            if (++looks == 1 && c.reportAfterLook)
            {
                std::thread worker ([&] {
                    pending = true;
                    timer.startTimer (500);
                });
                worker.join();
            }
            return seen;
        });
        EXPECT_EQ (timer.isTimerRunning(), c.running);
        EXPECT_EQ (timer.getTimerInterval(), c.running ? 500 : 0);
        timer.stopTimer();
    }
}
