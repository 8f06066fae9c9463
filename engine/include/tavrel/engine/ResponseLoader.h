// The engine's loader thread: makes the engine's choices of responses (through the round hook), decodes,
// resamples, folds and transforms the requested responses for its clients (the convolution slots) and
// frees what the audio thread is done with. It sleeps until someone asks for a round.
#pragma once

#include <semaphore.h>
#include <time.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class ResponseLoader
{
public:
    /** What the loader thread serves at every round. */
    class Client
    {
    public:
        virtual ~Client() = default;

        /** Loader thread, work lock held: frees what the audio thread retired, builds what was asked for. */
        virtual void serviceLoader() = 0;
    };

    ResponseLoader();
    ~ResponseLoader();

    /** Held around every round of the thread's work; hold it to prepare clients (never on the audio thread). */
    std::mutex& getWorkLock() noexcept { return workLock; }

    void add (Client& client);
    void remove (Client& client);

    /** Work run at the start of every round, before the clients are served (null: none). It returns the
        milliseconds after which it wants another round (a failed choice falling due for a retry), or a
        negative number when it wants none. Its owner sets it and clears it before the things it reaches
        go away. */
    void setRoundHook (std::function<int()> hook);

    /** Work run at the start of every round before the work lock is taken (null: none): slow work whose
        outcome the round hook then takes in under the lock, so that no thread that takes the lock waits
        for it. Setting it waits for a call in progress. */
    void setUnlockedHook (std::function<void()> hook);

    /** Asks for a round. Any thread, the audio thread too: a semaphore post, which neither blocks nor
        allocates. Posts that arrive while a round is due are served by that one round. */
    void wake() noexcept;

    /** The CPU time the loader thread has used so far, in nanoseconds (any thread): whether it works,
        however slowly, or is held up on something that is no work of its own. */
    long long cpuTimeNs() const noexcept;

private:
    void run();

    std::mutex workLock;
    std::vector<Client*> clients;
    std::function<int()> roundHook;
    std::mutex unlockedHookLock;
    std::function<void()> unlockedHook;
    sem_t wakeSignal {};
    std::atomic<bool> quit { false };
    std::thread thread;
    clockid_t cpuClock {};
    bool haveCpuClock = false;

    ResponseLoader (const ResponseLoader&) = delete;
    ResponseLoader& operator= (const ResponseLoader&) = delete;
};
