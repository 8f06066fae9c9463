// Orders a restore of the saved state against the parameter writes that are made later than the change
// that asked for them: a stepped value echoed to the host, a studio's recalled values, overload
// protection's release. A restore wins over every change made before it.
#pragma once

#include "tavrel/plugin/ThreadMarks.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

class RestoreFence
{
public:
    /** One deferred write, from reading the value to be written until the host has it. False (the write
        is not made) while a restore is under way. No lock is held meanwhile: the write calls into the
        host, which may wait for the thread that is restoring. */
    class Write
    {
    public:
        explicit Write (RestoreFence& f) : fence (f)
        {
            const std::lock_guard<std::mutex> sl (fence.lock);
            allowed = fence.restores == 0;
            if (allowed)
                ++fence.writes;
            startedAt = fence.restoresThatWentOn;
        }
        ~Write()
        {
            if (! allowed)
                return;
            const std::lock_guard<std::mutex> sl (fence.lock);
            --fence.writes;
            fence.writesDone.notify_all();
        }
        explicit operator bool() const noexcept { return allowed; }

        /** True when a restore came in while this write was on its way: only when the host held it longer
            than a restore waits (see Restore). The value written may then have reached the host after the
            restored one, and the writer tells the host the parameter's value once more. */
        bool crossedByRestore() const
        {
            const std::lock_guard<std::mutex> sl (fence.lock);
            return fence.restoresThatWentOn != startedAt;
        }

    private:
        RestoreFence& fence;
        bool allowed = false;
        juce::uint64 startedAt = 0;
        JUCE_DECLARE_NON_COPYABLE (Write)
    };

    /** True from the moment a restore comes in until its values are set and told. */
    bool restoring() const noexcept { return restores.load() > 0; }

    /** True on the thread that is restoring through this fence, while it does. */
    bool restoringOnThisThread() const noexcept { return restoringThread.isThisThread(); }

    /** For the whole of a restore. It refuses new writes, and waits for those on their way to the host, so
        that none reaches the host after the values the restore tells it. A host may hold such a write
        until its own thread, the one restoring, is free again: the wait is bounded so that such a host
        does not hang, and a write that outlasts it tells the host again once it returns. */
    class Restore
    {
    public:
        explicit Restore (RestoreFence& f) : fence (f), onThisThread (f.restoringThread)
        {
            std::unique_lock<std::mutex> sl (fence.lock);
            ++fence.restores;
            ++fence.generationCount;
            if (! fence.writesDone.wait_for (sl, std::chrono::milliseconds (writeWaitLimitMs), [this] { return fence.writes == 0; }))
                ++fence.restoresThatWentOn;
        }
        ~Restore()
        {
            const std::lock_guard<std::mutex> sl (fence.lock);
            ++fence.generationCount;
            --fence.restores;
        }

    private:
        RestoreFence& fence;
        const ThreadMark::Scope onThisThread;
        JUCE_DECLARE_NON_COPYABLE (Restore)
    };

    /** Steps at the start and at the end of every restore. A write asked for at one generation (on any
        thread, the audio thread too) is stale at any other: a restore began, or ended, since. */
    juce::uint32 generation() const noexcept { return generationCount.load(); }

    /** How long a restore waits for the writes on their way to the host. */
    static constexpr int writeWaitLimitMs = 2000;

private:
    ThreadMark restoringThread;
    mutable std::mutex lock;
    std::condition_variable writesDone;
    int writes = 0;                    // on their way to the host
    juce::uint64 restoresThatWentOn = 0; // restores that stopped waiting for a write on its way
    std::atomic<int> restores { 0 }; // come in and not yet done (changed under the lock, read anywhere)
    std::atomic<juce::uint32> generationCount { 0 };
};
