#include "tavrel/engine/ResponseLoader.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <new>

#include <pthread.h>

ResponseLoader::ResponseLoader()
{
    if (sem_init (&wakeSignal, 0, 0) != 0)
        throw std::bad_alloc();
    thread = std::thread ([this] { run(); });
    // Named so that a profiler, a debugger or a test that slows it down on purpose can find it.
    pthread_setname_np (thread.native_handle(), "tavrel-loader");
    haveCpuClock = pthread_getcpuclockid (thread.native_handle(), &cpuClock) == 0;
}

ResponseLoader::~ResponseLoader()
{
    quit.store (true);
    sem_post (&wakeSignal);
    thread.join();
    sem_destroy (&wakeSignal);
}

void ResponseLoader::add (Client& client)
{
    const std::lock_guard<std::mutex> lock (workLock);
    clients.push_back (&client);
}

void ResponseLoader::remove (Client& client)
{
    const std::lock_guard<std::mutex> lock (workLock);
    clients.erase (std::remove (clients.begin(), clients.end(), &client), clients.end());
}

void ResponseLoader::setRoundHook (std::function<int()> hook)
{
    {
        const std::lock_guard<std::mutex> lock (workLock);
        roundHook = std::move (hook);
    }
    wake();
}

void ResponseLoader::setUnlockedHook (std::function<void()> hook)
{
    {
        const std::lock_guard<std::mutex> lock (unlockedHookLock);
        unlockedHook = std::move (hook);
    }
    wake();
}

void ResponseLoader::wake() noexcept
{
    sem_post (&wakeSignal);
}

long long ResponseLoader::cpuTimeNs() const noexcept
{
    timespec t {};
    if (! haveCpuClock || clock_gettime (cpuClock, &t) != 0)
        return 0;
    return (long long) t.tv_sec * 1000000000LL + t.tv_nsec;
}

void ResponseLoader::run()
{
    int nextRoundMs = -1;
    for (;;)
    {
        if (nextRoundMs < 0)
        {
            while (sem_wait (&wakeSignal) != 0 && errno == EINTR)
            {
            }
        }
        else
        {
            timespec deadline {};
            clock_gettime (CLOCK_MONOTONIC, &deadline);
            deadline.tv_sec += nextRoundMs / 1000;
            deadline.tv_nsec += (long) (nextRoundMs % 1000) * 1000000L;
            if (deadline.tv_nsec >= 1000000000L)
            {
                ++deadline.tv_sec;
                deadline.tv_nsec -= 1000000000L;
            }
            while (sem_clockwait (&wakeSignal, CLOCK_MONOTONIC, &deadline) != 0 && errno == EINTR)
            {
            }
        }
        // Every request made so far is served by this round: the posts that asked for it are spent. (Then
        // the quit flag: it is set before its post, so a post spent here still ends the thread.)
        while (sem_trywait (&wakeSignal) == 0)
        {
        }
        if (quit.load())
            return;

        {
            const std::lock_guard<std::mutex> lock (unlockedHookLock);
            if (unlockedHook)
                unlockedHook();
        }
        const std::lock_guard<std::mutex> lock (workLock);
        nextRoundMs = roundHook ? roundHook() : -1;
        for (auto* client : clients)
            client->serviceLoader();
    }
}
