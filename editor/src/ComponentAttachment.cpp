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
    if (! juce::MessageManager::getInstance()->isThisTheMessageThread())
    {
        triggerAsyncUpdate();
        return;
    }
    cancelPendingUpdate();
    setComponentFromParameter (newValue);
}

void ComponentAttachment::handleAsyncUpdate()
{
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
    const juce::ScopedLock sl (lock);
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
    const juce::ScopedLock sl (lock);
    if (updating)
        return;
    auto* parameter = state.getParameter (parameterID);
    if (parameter == nullptr)
        return;

    const float v = component.getNormalisedValue();
    if (v == parameter->getValue())
        return;

    if (auto* p = state.getParameter (parameterID))
    {
        if (auto* undo = state.undoManager)
            undo->beginNewTransaction();
        p->beginChangeGesture();
    }
    parameter->setValueNotifyingHost (v);
    if (auto* p = state.getParameter (parameterID))
        p->endChangeGesture();
}
