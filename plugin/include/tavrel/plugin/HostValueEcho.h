// What the host may hold of the plug-in's parameters, kept right:
// - a stepped or on/off parameter that the host set between its steps is told back on the step it took,
//   so that what the host reads back is what the processor uses and saves;
// - at the end of a restore the host is told once more the value of every parameter that changed since
//   the last restore, other than by the restore itself. A host may still hold what it heard before the
//   restore (some hand every value they heard back to the plug-in with their next block, however old):
//   its last word is then the restored value.
#pragma once

#include "tavrel/plugin/HostEditLine.h"
#include "tavrel/plugin/RestoreFence.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

class HostValueEcho : private juce::AudioProcessorParameter::Listener
{
public:
    /** Listens to every parameter of the processor; echoes the discrete ones. An echo is a write made
        later than the change it answers: it goes through the processor's restore fence. */
    HostValueEcho (juce::AudioProcessor& processor, RestoreFence& fence);
    ~HostValueEcho() override;

    /** A value set without notifying anyone (by the processor itself, on any thread): noted without a
        lock or an allocation. */
    void noteChanged (int parameterIndex) noexcept;

    /** Message thread, polled: tells the host each snapped value not told inside the host's call (one that
        came with a block or during a restore, or without a line to the host). The framework's wrapper
        does not pass a change made inside the host's own call back to it, so this runs later. The value
        sent is the parameter's value at the moment of sending, never one read before a restore. */
    void sendPending();

    /** A value the host sets between steps inside a call of its own (inHostsCall true: no block, no
        restore, a thread of the host's that does not render) is told back on its step through the line
        from inside that call, before the host can make its next change. Told later from the message
        thread it would reach a host that keeps what it hears off its own thread and passes it on at its
        next flush, after the host's own later value. Set before the host can call; both must outlive the
        echo. */
    void tellInsideHostsCalls (HostEditLine& line, std::function<bool()> inHostsCall);

    /** Called by a restore inside the fence, before it sets anything: echoes not yet sent are for values
        the restore replaces. */
    void restoreBegins() noexcept;

    /** Called at the end of a restore, inside the fence, on the thread restoring (the host's, inside its
        call): tells the host the value of every parameter that changed since the last restore, other
        than by the restore itself, through the line when the host gave one. */
    void tellHostChangedValues (HostEditLine& line);

private:
    // Any thread: the host's value against the one the parameter holds. It only marks the parameter
    // (the audio thread may be the caller): no message is posted from here.
    void parameterValueChanged (int parameterIndex, float newValue) override;
    void parameterGestureChanged (int, bool) override {}

    RestoreFence& fence;
    HostEditLine* lineInHostsCalls = nullptr;
    std::function<bool()> inHostsCall;

    struct Watched
    {
        juce::AudioProcessorParameter* parameter = nullptr;
        bool stepped = false;
        std::atomic<bool> pending { false };
    };
    std::vector<std::unique_ptr<Watched>> watched; // by parameter index

    // One bit per parameter index: changed since the last restore told the host (the processor has fewer
    // than 64 parameters).
    std::atomic<juce::uint64> changedSinceRestore { 0 };

    JUCE_DECLARE_NON_COPYABLE (HostValueEcho)
};
