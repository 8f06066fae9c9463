// Which threads are inside a span of work for one object at this moment (a block of one processor, its
// restore, its own notification of a value): right for every thread whatever the order in which threads
// enter and leave, and nothing of a thread is kept once it has left. No thread-local storage: a plug-in's
// is allocated on a thread's first use of it, which on a host's audio thread is an allocation there.
#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <thread>

class ThreadScopes
{
public:
    /** True while the calling thread is inside a scope of this object. No lock, no allocation. */
    bool isThisThread() const noexcept
    {
        const auto self = juce::Thread::getCurrentThreadId();
        for (const auto& slot : slots)
            if (slot.load (std::memory_order_acquire) == self)
                return true;
        return false;
    }

    /** The calling thread is inside for the scope's lifetime. A scope entered again on a thread that is
        already inside leaves it inside until the outermost one ends. */
    class Scope
    {
    public:
        explicit Scope (ThreadScopes& s) noexcept : scopes (s), slot (s.enter()) {}
        ~Scope() { scopes.leave (slot); }

        /** False inside another scope of the same object on this thread. */
        bool isOutermost() const noexcept { return slot >= 0; }

    private:
        ThreadScopes& scopes;
        const int slot;
        JUCE_DECLARE_NON_COPYABLE (Scope)
    };

private:
    // Far more than the threads that are ever inside one object's span of work at once; a thread that
    // finds them all taken waits for one.
    static constexpr int slotCount = 16;
    std::array<std::atomic<juce::Thread::ThreadID>, slotCount> slots {};

    int enter() noexcept
    {
        if (isThisThread())
            return -1;
        const auto self = juce::Thread::getCurrentThreadId();
        for (;;)
        {
            for (int i = 0; i < slotCount; ++i)
            {
                juce::Thread::ThreadID free = nullptr;
                if (slots[(size_t) i].compare_exchange_strong (free, self, std::memory_order_acq_rel))
                    return i;
            }
            std::this_thread::yield();
        }
    }

    void leave (int slot) noexcept
    {
        if (slot >= 0)
            slots[(size_t) slot].store (nullptr, std::memory_order_release);
    }
};
