// Which threads do what for one processor, known without thread-local storage: a plug-in's thread-local
// storage is allocated on a thread's first use of it, which on a host's audio thread is an allocation
// there.
#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>

/** The one thread doing something for an object, for the span of a scope. */
class ThreadMark
{
public:
    bool isThisThread() const noexcept { return owner.load() == juce::Thread::getCurrentThreadId(); }

    class Scope
    {
    public:
        explicit Scope (ThreadMark& m) noexcept : mark (m), outer (m.owner.exchange (juce::Thread::getCurrentThreadId())) {}
        ~Scope() { mark.owner.store (outer); }

    private:
        ThreadMark& mark;
        const juce::Thread::ThreadID outer;
        JUCE_DECLARE_NON_COPYABLE (Scope)
    };

private:
    std::atomic<juce::Thread::ThreadID> owner { nullptr };
};

/** The threads that have rendered blocks: a host may render on a pool of them. As many as a pool of a
    machine's cores holds are remembered; a thread beyond them counts as one that renders none. */
class RenderThreads
{
public:
    /** On the audio thread, at each block: no lock, no allocation. */
    void note (juce::Thread::ThreadID self) noexcept
    {
        for (auto& slot : slots)
        {
            auto seen = slot.load (std::memory_order_relaxed);
            if (seen == self)
                return;
            if (seen == nullptr && slot.compare_exchange_strong (seen, self))
                return;
            if (seen == self)
                return;
        }
    }

    bool contains (juce::Thread::ThreadID thread) const noexcept
    {
        for (const auto& slot : slots)
        {
            const auto seen = slot.load (std::memory_order_relaxed);
            if (seen == thread)
                return true;
            if (seen == nullptr)
                return false;
        }
        return false;
    }

private:
    std::array<std::atomic<juce::Thread::ThreadID>, 64> slots {};
};
