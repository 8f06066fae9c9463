#include "tavrel/editor/ComponentAttachment.h"


ComponentAttachment::ComponentAttachment (juce::AudioProcessorValueTreeState& s, const juce::String& id,
                                          AttachedComponent& c)
    : state (s), parameterID (id), component (c)
{
    state.addParameterListener (parameterID, this);
    component.addListener (this);
    if (auto* raw = state.getRawParameterValue (parameterID))
        parameterChanged (parameterID, raw->load());
}

ComponentAttachment::~ComponentAttachment()
{
    state.removeParameterListener (parameterID, this);
    component.removeListener (this);
    cancelPendingUpdate();
}

void ComponentAttachment::parameterChanged (const juce::String&, float newValue)
{
    lastValue.store (newValue);
    // A host's thread that builds the window holds the message-manager lock (a Linux VST3 host does, before
    // its run loop is attached): the control takes the value at once there, as on the message thread,
    // instead of showing its default until the window is on screen. Every other thread posts it.
    if (! juce::MessageManager::existsAndIsLockedByCurrentThread())
    {
        triggerAsyncUpdate();
        return;
    }
    cancelPendingUpdate();
    setComponentFromParameter (newValue);
}

void ComponentAttachment::handleAsyncUpdate()
{
    const juce::ScopedLock sl (lock);
    setComponentFromParameter (lastValue.load());
}

float ComponentAttachment::normalise (const juce::NormalisableRange<float>& range, float value)
{
    // The range's own conversion when it has one, else its skew (symmetric or not) over the clamped
    // proportion: the framework's mapping, clamped to 0..1.
    return juce::jlimit (0.0f, 1.0f, range.convertTo0to1 (value));
}

void ComponentAttachment::setComponentFromParameter (float value)
{
    if (state.getParameter (parameterID) == nullptr)
        return;

    const float n = normalise (state.getParameterRange (parameterID), value);
    const float shown = component.getNormalisedValue();
    if (shown == n) // a NaN on either side counts as a change
        return;

    const bool wasUpdating = updating;
    updating = true;
    component.setNormalisedValue (n, false);
    updating = wasUpdating;
}

void ComponentAttachment::valueChanged (float)
{
    juce::RangedAudioParameter* parameter = nullptr;
    float v = 0.0f;
    {
        const juce::ScopedLock sl (lock);
        if (updating)
            return;
        parameter = state.getParameter (parameterID);
        if (parameter == nullptr)
            return;
        v = component.getNormalisedValue();
        if (v == parameter->getValue())
            return;
    }

    // Outside our lock: the gesture and the new value take the parameter's listener lock, under which
    // parameterChanged calls back here; holding ours across them would order the two locks both ways.
    if (auto* undo = state.undoManager)
        undo->beginNewTransaction();
    parameter->beginChangeGesture();
    parameter->setValueNotifyingHost (v);
    parameter->endChangeGesture();
}
