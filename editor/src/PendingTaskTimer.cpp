/*
 * Stops a polling timer when no work is pending, and starts or speeds it up on demand.
 */
#include "tavrel/editor/PendingTaskTimer.h"

void goIdleUnlessPending (juce::Timer& timer, int intervalMs, const std::function<bool()>& anyPending)
{
    if (anyPending())
        return;
    timer.stopTimer();
    // Work queued between the first check and the stop would otherwise wait with no timer running.
    if (anyPending())
        timer.startTimer (intervalMs);
}

void runPendingTaskTimerWithin (juce::Timer& timer, int intervalMs)
{
    // A timer that is already fast enough is left alone, as a restart would delay its next tick.
    if (! timer.isTimerRunning() || timer.getTimerInterval() > intervalMs)
        timer.startTimer (intervalMs);
}
