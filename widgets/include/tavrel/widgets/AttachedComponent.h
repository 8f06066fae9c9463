// A control that holds one value normalised to 0..1 and tells its listeners when the user changes it; the
// editor binds it to a host parameter.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <set>

class AttachedComponent : public juce::Component
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void valueChanged (float normalisedValue) = 0;
    };

    /** Takes the value (clamping, snapping or mapping it as the control does), updates the display and,
        when notify is set, tells every listener the value it now holds. */
    virtual void setNormalisedValue (float value, bool notify) = 0;

    /** The value held, 0..1 (-1 for controls that start without one). */
    virtual float getNormalisedValue() const = 0;

    void addListener (Listener* listener) { listeners.insert (listener); }
    void removeListener (Listener* listener) { listeners.erase (listener); }

protected:
    /** Calls every listener with the value; a listener may remove itself (or another) during the call. */
    void notifyListeners (float value);

private:
    std::set<Listener*> listeners;
};
