// Which threads are inside a span of work for one object: right for every thread, whatever the order in
// which threads enter and leave.
#include "tavrel/plugin/ThreadScopes.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace
{
/** A thread that does one step at a time, when told. */
class Stepper
{
public:
    Stepper() : thread ([this] { run(); }) {}
    ~Stepper()
    {
        step ([] {}, true);
        thread.join();
    }

    /** Runs work on this thread and returns once it is done. */
    void step (std::function<void()> work, bool last = false)
    {
        std::unique_lock<std::mutex> l (lock);
        job = std::move (work);
        quit = last;
        wake.notify_all();
        wake.wait (l, [this] { return ! job; });
    }

private:
    void run()
    {
        std::unique_lock<std::mutex> l (lock);
        for (;;)
        {
            wake.wait (l, [this] { return (bool) job; });
            job();
            job = nullptr;
            const bool end = quit;
            wake.notify_all();
            if (end)
                return;
        }
    }

    std::mutex lock;
    std::condition_variable wake;
    std::function<void()> job;
    bool quit = false;
    std::thread thread;
};
} // namespace

TEST (ThreadScopes, EachThreadIsInsideExactlyWhileItsOwnScopeLastsWhateverTheOrderOfEnteringAndLeaving)
{
    // Two threads whose scopes overlap in either order, and a scope entered again inside itself.
    struct Order
    {
        const char* what;
        bool firstLeavesFirst;
    };
    for (const auto& order : { Order { "A enters, B enters, A leaves, B leaves", true },
                               Order { "A enters, B enters, B leaves, A leaves", false } })
    {
        SCOPED_TRACE (order.what);
        ThreadScopes scopes;
        Stepper a, b;
        std::optional<ThreadScopes::Scope> inA, inB;
        auto inside = [&scopes] (Stepper& s) {
            bool result = false;
            s.step ([&] { result = scopes.isThisThread(); });
            return result;
        };

        a.step ([&] { inA.emplace (scopes); });
        b.step ([&] { inB.emplace (scopes); });
        EXPECT_TRUE (inside (a));
        EXPECT_TRUE (inside (b));
        EXPECT_FALSE (scopes.isThisThread()) << "a third thread is inside none";

        Stepper& firstOut = order.firstLeavesFirst ? a : b;
        Stepper& secondOut = order.firstLeavesFirst ? b : a;
        auto& firstScope = order.firstLeavesFirst ? inA : inB;
        auto& secondScope = order.firstLeavesFirst ? inB : inA;
        firstOut.step ([&] { firstScope.reset(); });
        EXPECT_FALSE (inside (firstOut));
        EXPECT_TRUE (inside (secondOut));
        secondOut.step ([&] { secondScope.reset(); });
        EXPECT_FALSE (inside (a));
        EXPECT_FALSE (inside (b));
    }

    ThreadScopes scopes;
    {
        const ThreadScopes::Scope outer (scopes);
        EXPECT_TRUE (outer.isOutermost());
        {
            const ThreadScopes::Scope inner (scopes);
            EXPECT_FALSE (inner.isOutermost());
        }
        EXPECT_TRUE (scopes.isThisThread()) << "inside until the outermost scope ends";
    }
    EXPECT_FALSE (scopes.isThisThread());
}
