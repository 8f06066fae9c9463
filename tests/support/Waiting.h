// Waiting for what a test needs: a load done, a value echoed back, a page shown. The deadline only turns
// a wait that never ends into a failure; it is long, because the tests run on machines busy with other
// work, where a thread may not run for seconds.
#pragma once

#include <juce_events/juce_events.h>

#include <chrono>
#include <functional>
#include <thread>

namespace testsupport
{
/** How long a wait may last before the test counts it as failed. */
constexpr int waitLimitMs = 60000;

/** Runs `step` until the condition holds or the time is up; true when it holds (asked once more at the
    end, so that a condition met during the last step counts). */
inline bool waitUntil (const std::function<bool()>& condition, const std::function<void()>& step,
                       int timeoutMs = waitLimitMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
    while (! condition())
    {
        if (std::chrono::steady_clock::now() >= end)
            return condition();
        step();
    }
    return true;
}

/** Runs the message loop until the condition holds or the time is up; true when it holds. */
inline bool pumpUntil (const std::function<bool()>& condition, int timeoutMs = waitLimitMs)
{
    return waitUntil (condition, [] { juce::MessageManager::getInstance()->runDispatchLoopUntil (10); }, timeoutMs);
}

/** Sleeps a millisecond at a time until the condition holds or the time is up, for a thread without a
    message loop; true when it holds. */
inline bool sleepUntil (const std::function<bool()>& condition, int timeoutMs = waitLimitMs)
{
    return waitUntil (condition, [] { std::this_thread::sleep_for (std::chrono::milliseconds (1)); }, timeoutMs);
}
} // namespace testsupport
