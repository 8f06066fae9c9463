// Binds one control to one host parameter in both directions: a user change becomes a host-notifying
// change inside a gesture; a parameter change from any thread reaches the control on the message thread.
#pragma once

#include "tavrel/widgets/AttachedComponent.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

class ComponentAttachment : public juce::AudioProcessorValueTreeState::Listener,
                            public juce::AsyncUpdater,
                            public AttachedComponent::Listener
{
public:
    /** Shows the parameter's current value at once (call on the message thread). An id the state does
        not hold leaves the attachment inert. */
    ComponentAttachment (juce::AudioProcessorValueTreeState& state, const juce::String& parameterID,
                         AttachedComponent& component);
    ~ComponentAttachment() override;

    /** Any thread. Off the message thread only the value is kept and one update posted; on it the
        component is set at once and a pending update cancelled. Never takes the lock. */
    void parameterChanged (const juce::String& parameterID, float newValue) override;

    void handleAsyncUpdate() override;

    /** From the component (message thread): its current value becomes the parameter's, in a gesture. */
    void valueChanged (float normalisedValue) override;

    /** The parameter's value in its own units mapped to 0..1 through its range. */
    static float normalise (const juce::NormalisableRange<float>& range, float value);

private:
    /** Sets the component without telling the parameter (message thread). The caller decides about the
        lock: parameterChanged runs inside the parameter's own listener lock and must not take ours. */
    void setComponentFromParameter (float value);

    juce::AudioProcessorValueTreeState& state;
    const juce::String parameterID;
    // Written on whatever thread the parameter changed on and read on the message thread: atomic.
    std::atomic<float> lastValue { 0.0f };
    AttachedComponent& component;
    bool updating = false;
    juce::CriticalSection lock;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ComponentAttachment)
};
