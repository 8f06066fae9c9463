// Going idle for a timer that runs only while tasks are pending, told of new ones from any thread.
#pragma once

#include <juce_events/juce_events.h>

#include <functional>

/** Stops the timer when nothing is pending, without losing a task reported meanwhile. A reporter sets its
    flag and then starts the timer; one that does so just after a look at the flags would be stopped with
    the timer, so the timer is stopped first and the flags are looked at again (and it is restarted at
    intervalMs when one is set). */
void goIdleUnlessPending (juce::Timer& timer, int intervalMs, const std::function<bool()>& anyPending);

/** Has the timer tick within intervalMs: starts it when it is stopped or runs slower, and leaves it as it
    is when it already ticks as often or more (so a shorter interval that another due task asked for
    stays). Message thread only. */
void runPendingTaskTimerWithin (juce::Timer& timer, int intervalMs);
