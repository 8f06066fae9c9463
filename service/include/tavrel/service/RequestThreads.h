// One thread class per kind of service request, so that a page never blocks the message thread while a
// request is under way. A page owns the object, sets its inputs and callback, starts it, and receives
// the result on the message thread; destroying the object abandons the request.
#pragma once

#include "tavrel/service/ServiceProtocol.h"
#include "tavrel/store/PersistenceManager.h"

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <memory>

namespace kestrane
{
/** What a request object shares with the results it has posted, so that a result delivered after the
    object is gone still finds the flag and drops itself. */
template <typename... Results>
struct RequestSharedState
{
    std::atomic<bool> abandoned { false };
    /** Counts the starts of the object: a result carries the count of its own start. */
    std::atomic<unsigned> generation { 0 };
    std::function<void (Results...)> callback;
};

template <typename... Results>
class RequestThread : public juce::Thread
{
public:
    using Callback = std::function<void (Results...)>;

    /** The store that the request writes, or null. Read once per run; cleared when abandoned. */
    std::atomic<PersistenceManager*> store { nullptr };

    /** Sets the function that receives the result on the message thread (before start). */
    void setCallback (Callback fn) { state->callback = std::move (fn); }

    /** Starts one request, on the message thread, once the inputs and the callback are set. An object
        may be started again once its run has ended while that run's result still waits in the message
        queue: that older result is then dropped, so it never reaches the callback of the new request. */
    void start()
    {
        runGeneration = ++state->generation;
        startThread();
    }

    /** Done by the owning page before it destroys the object: no callback and no store write after
        this, and the transfer under way is cancelled. */
    void abandon()
    {
        state->abandoned = true;
        store = nullptr;
    }

    bool isAbandoned() const noexcept { return state->abandoned.load(); }

protected:
    explicit RequestThread (const juce::String& threadName)
        : juce::Thread (threadName), state (std::make_shared<RequestSharedState<Results...>>()) {}

    /** Every derived destructor calls this first: abandons the request (its transfer stops within a
        few tens of milliseconds) and waits until run has returned. */
    void finishRequest()
    {
        abandon();
        signalThreadShouldExit();
        waitForThreadToExit (-1);
    }

    /** The flag that cancels this request's transfers. */
    const std::atomic<bool>* cancelFlag() const noexcept { return &state->abandoned; }

    /** Posts the result to the message thread unless the request was abandoned; it is delivered only
        while no later start of this object has happened. */
    void post (Results... values)
    {
        if (state->abandoned || ! state->callback)
            return;
        auto shared = state;
        juce::MessageManager::callAsync ([shared, generation = runGeneration, values...]
        {
            if (! shared->abandoned && shared->generation.load() == generation && shared->callback)
                shared->callback (values...);
        });
    }

private:
    std::shared_ptr<RequestSharedState<Results...>> state;
    unsigned runGeneration = 0; // written by start before the thread runs, read by run
};

using BasicResultThread = RequestThread<juce::String, int, int, juce::String>;

class CredentialGeneratorThread : public BasicResultThread
{
public:
    CredentialGeneratorThread() : BasicResultThread ("QuivaraCredentialGeneratorThread") {}
    ~CredentialGeneratorThread() override { finishRequest(); }
    void run() override;

    juce::String userId;
};

class UserLoginThread : public BasicResultThread
{
public:
    UserLoginThread() : BasicResultThread ("QuivaraUserLoginThread") {}
    ~UserLoginThread() override { finishRequest(); }
    void run() override;

    juce::String userId, pin;
};

class StatusCheckThread : public BasicResultThread
{
public:
    StatusCheckThread() : BasicResultThread ("QuivaraStatusCheckThread") {}
    ~StatusCheckThread() override { finishRequest(); }
    void run() override;

    juce::String userId;
};

class QrCodeGeneratorThread : public RequestThread<juce::String, int, int, juce::String, juce::MemoryBlock, bool>
{
public:
    QrCodeGeneratorThread() : RequestThread ("QuivaraQrCodeGeneratorThread") {}
    ~QrCodeGeneratorThread() override { finishRequest(); }
    void run() override;

    juce::String userId;
};

class PullClientThread : public RequestThread<juce::String, int, int, juce::String, bool, bool>
{
public:
    PullClientThread() : RequestThread ("QuivaraPullClientThread") {}
    ~PullClientThread() override { finishRequest(); }
    void run() override;

    juce::String userId;
};

/** Result: exec id, status, return code, update status, update return code, message, update message,
    download URL, release notes, latest release version. */
class SoftwareCheckThread : public RequestThread<juce::String, int, int, int, int, juce::String, juce::String,
                                                 juce::String, juce::String, juce::String>
{
public:
    SoftwareCheckThread() : RequestThread ("QuivaraSoftwareCheckThread") {}
    ~SoftwareCheckThread() override { finishRequest(); }
    void run() override;

    /** The value of the system's millisecond counter at which the request is sent. */
    juce::uint32 startTime = 0;
};
} // namespace kestrane
