// Orders a restore of the saved state against the parameter writes that are made later than the change
// that asked for them: a stepped value echoed to the host, a studio's recalled values, overload
// protection's release. A restore wins over every change made before it.
#pragma once

#include <juce_core/juce_core.h>

#include <atomic>

class RestoreFence
{
public:
    /** Held for one deferred write, from reading the value to be written until the write, with every
        notification it sends, is done. False (the write is dropped) once a restore has come in; a
        restore that comes in meanwhile waits for this one write, so no value read before a restore
        reaches the host after it. */
    class Write
    {
    public:
        explicit Write (RestoreFence& f) : lock (f.lock), allowed (f.restores.load() == 0) {}
        explicit operator bool() const noexcept { return allowed; }

    private:
        const juce::ScopedLock lock;
        const bool allowed;
        const juce::ScopedValueSetter<bool> marked { writingHere, true };
        JUCE_DECLARE_NON_COPYABLE (Write)
    };

    /** True inside a deferred write on this thread: a parameter change seen here is the plug-in's own,
        on its way to the host. */
    static bool writingOnThisThread() noexcept { return writingHere; }

    /** True from the moment a restore comes in until its values are set. */
    bool restoring() const noexcept { return restores.load() > 0; }

    /** For the whole of a restore. */
    class Restore
    {
    public:
        explicit Restore (RestoreFence& f) : fence (f)
        {
            // Counted before the lock is taken: while the restore waits for a write in progress, no
            // further one starts. A host hands a change it hears during its own restore call back to the
            // plug-in after the restore, where it would undo it.
            ++fence.restores;
            fence.step();
        }
        ~Restore()
        {
            fence.step();
            --fence.restores;
        }

    private:
        RestoreFence& fence;
        JUCE_DECLARE_NON_COPYABLE (Restore)
    };

    /** Steps at the start and at the end of every restore. A write asked for at one generation (on any
        thread, the audio thread too) is stale at any other: a restore began, or ended, since. */
    juce::uint32 generation() const noexcept { return generationCount.load(); }

private:
    void step()
    {
        const juce::ScopedLock sl (lock);
        ++generationCount;
    }

    static inline thread_local bool writingHere = false;

    // Recursive: a write's notifications may run other writes' code on the same thread.
    juce::CriticalSection lock;
    std::atomic<int> restores { 0 }; // come in and not yet done
    std::atomic<juce::uint32> generationCount { 0 };
};
