// Tells the host the value a stepped or on/off parameter actually took when the host set one between its
// steps, so that what the host reads back is what the processor uses and saves.
#pragma once

#include "tavrel/plugin/RestoreFence.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <memory>
#include <vector>

class HostValueEcho : private juce::AudioProcessorParameter::Listener,
                      private juce::Timer
{
public:
    /** Listens to every discrete parameter of the processor. An echo is a write made later than the
        change it answers: it goes through the processor's restore fence. */
    HostValueEcho (juce::AudioProcessor& processor, RestoreFence& fence);
    ~HostValueEcho() override;

    /** Forgets every echo not yet sent: a restore calls it, and the host reads the restored values
        itself. */
    void dropQueued() noexcept;

private:
    // Any thread: the host's value against the one the parameter holds. It only marks the parameter
    // (the audio thread may be the caller): no message is posted from here.
    void parameterValueChanged (int parameterIndex, float newValue) override;
    void parameterGestureChanged (int, bool) override {}

    // Message thread, polled: each snapped value goes to the host as a change of the parameter. The
    // framework's wrapper does not pass a change made inside the host's own call back to it, so this
    // runs later. The value sent is the parameter's value at the moment of sending, never one read
    // before a restore.
    void timerCallback() override;

    RestoreFence& fence;

    struct Watched
    {
        juce::AudioProcessorParameter* parameter = nullptr;
        std::atomic<bool> pending { false };
    };
    std::vector<std::unique_ptr<Watched>> watched; // by parameter index; null for continuous ones

    JUCE_DECLARE_NON_COPYABLE (HostValueEcho)
};
