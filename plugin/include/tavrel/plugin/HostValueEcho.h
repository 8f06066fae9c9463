// Tells the host the value a stepped or on/off parameter actually took when the host set one between its
// steps, so that what the host reads back is what the processor uses and saves. Keeps a restored state
// against the values the plug-in sent the host before the restore.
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
    /** Listens to every parameter of the processor; echoes the discrete ones. An echo is a write made
        later than the change it answers: it goes through the processor's restore fence. */
    HostValueEcho (juce::AudioProcessor& processor, RestoreFence& fence);
    ~HostValueEcho() override;

    /** Called by a restore inside the fence, before it sets anything: forgets every echo not yet sent,
        and takes note of the values sent to the host since its last state call, which it may still hand
        back. */
    void restoreBegins() noexcept;

    /** Called when the host takes the state: a host has handed back what it was sent before it asks. */
    void hostReadState() noexcept;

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
        bool stepped = false;
        std::atomic<bool> pending { false };
        std::atomic<float> lastSeen { 0.0f };     // the value after the last change
        std::atomic<float> sent { -1.0f };        // the last value the plug-in sent since the host's last state call (-1: none)
        std::atomic<float> mayComeBack { -1.0f }; // one sent before the last restore, not yet handed back (-1: none)
    };
    std::vector<std::unique_ptr<Watched>> watched; // by parameter index

    JUCE_DECLARE_NON_COPYABLE (HostValueEcho)
};
