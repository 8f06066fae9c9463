// The one place that tells the host what the processor did to its own parameters: a studio's recalled
// values, overload protection's release, the step a value set between two steps took, and at the end of a
// restore the values the host may still hold older words on.
//
// Outside a restore a value is only set, at once and quietly (no lock, no allocation, no notification: it
// may be a host's audio thread, or a host's call whose kind the processor cannot know), and the message
// thread tells the host and the window later, inside the begin and end of an edit, as long as the parameter
// still holds it and no restore came in between. A restore sets its own values with their notifications
// (the framework's wrapper passes nothing on to the host from there) and tells the host at its end, through
// the host's handler, the values of the parameters that changed since the last restore. A restore never
// waits for the host: the parameter the message thread may be telling the host at that moment (a host may
// hold that call until its own thread, the one restoring, is free) is set quietly, and the teller tells its
// value once its call returns.
#pragma once

#include "tavrel/plugin/HostEditLine.h"
#include "tavrel/plugin/ThreadScopes.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

class HostReports : private juce::AudioProcessorParameter::Listener
{
public:
    /** Listens to every parameter of the processor (it has fewer than 64). */
    explicit HostReports (juce::AudioProcessor& processor);
    ~HostReports() override;

    /** The host's handler of parameter edits, as the framework's wrapper hands it (null: none). */
    void setHandler (Steinberg::FUnknown* componentHandler) { line.setHandler (componentHandler); }

    /** A value the processor gives a parameter itself. Outside a restore on this thread: any thread, no
        lock, no allocation, no notification; the message thread tells it. Inside one: as the restore's own
        values. */
    void set (juce::AudioProcessorParameter& parameter, float normalised);

    /** True on a thread that is notifying a value the processor gave a parameter itself: what the
        processor's listeners hear then is no change of anyone's. */
    bool notifyingOwnValue() const noexcept { return ownNotification.isThisThread(); }

    /** True on the thread that is restoring a state, for as long as it does. */
    bool restoringOnThisThread() const noexcept { return restoring.isThisThread(); }

    /** Message thread: tells the host and the window each value left to tell. */
    void sendPending();

    /** One restore, on the host's thread, for its whole span. */
    class Restore
    {
    public:
        explicit Restore (HostReports& reports);
        ~Restore();

        /** Sets a parameter to a value the restored state holds, with its notification, or quietly where
            the message thread may be telling the host that parameter now (see above). */
        void set (juce::AudioProcessorParameter& parameter, float normalised);

        /** The parameter whose notification the restore leaves to the teller, or -1. */
        int parameterBeingTold() const noexcept { return reports.heldByTeller.load(); }

        /** Tells the host, through its handler, the value of each parameter that changed since the last
            restore other than by a restore: a host may still hold an older word it heard and hand it back
            later. */
        void tellHost();

    private:
        HostReports& reports;
        const ThreadScopes::Scope onThisThread;
        JUCE_DECLARE_NON_COPYABLE (Restore)
    };

private:
    // Any thread, the audio thread too: notes a change other than a restore's, and a value the host set
    // between two steps, whose step the host is to hear. Only atomics.
    void parameterValueChanged (int parameterIndex, float newValue) override;
    void parameterGestureChanged (int, bool) override {}

    void note (int parameterIndex, float normalised) noexcept;
    /** Message thread: the host and the window hear the value, inside the begin and end of an edit. */
    void notify (juce::AudioProcessorParameter& parameter, float normalised);

    struct Watched
    {
        juce::AudioProcessorParameter* parameter = nullptr;
        bool stepped = false;
        // The value left to tell and the restore count when it was set: count x 2^32 + the float's bits;
        // -1 for none.
        std::atomic<juce::int64> pending { -1 };
        std::atomic<juce::uint64> order { 0 }; // values are told in the order they were left
    };
    std::vector<std::unique_ptr<Watched>> watched; // by parameter index
    std::atomic<juce::uint64> valuesLeft { 0 };
    void leave (Watched& w, float normalised) noexcept;
    std::atomic<juce::uint64> changedSinceRestore { 0 };

    HostEditLine line;
    ThreadScopes restoring, ownNotification;

    // The message thread's tell in flight, against the restores that come in meanwhile.
    std::mutex lock;
    int restoresUnderWay = 0;
    int parameterInFlight = -1;
    juce::uint32 restoresBegun = 0;
    std::atomic<juce::uint32> restoreCount { 0 }; // restoresBegun, readable anywhere
    std::atomic<int> heldByTeller { -1 };        // the parameter in flight when the restores under way began

    JUCE_DECLARE_NON_COPYABLE (HostReports)
};
