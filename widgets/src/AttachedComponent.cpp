/*
 * Notifies the listeners from a copy of the set, skipping those an earlier callback removed.
 */
#include "tavrel/widgets/AttachedComponent.h"

void AttachedComponent::notifyListeners (float value)
{
    const auto toCall = listeners;
    for (auto* listener : toCall)
        if (listeners.count (listener) > 0)
            listener->valueChanged (value);
}
