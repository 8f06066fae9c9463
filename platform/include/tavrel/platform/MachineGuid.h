// The machine's own identity text, from which the device identifier and the store key are derived.
#pragma once

#include <juce_core/juce_core.h>

namespace tavrel::platform
{
/** The machine GUID: the first line of /etc/machine-id, else of /var/lib/dbus/machine-id.
    Empty when neither can be read, is empty, or is 64 bytes or longer (the caller then uses its
    fallback text). */
juce::String readMachineGuid();

/** Replaces the files read by readMachineGuid, in order (tests); an empty list restores the
    system's files. */
void setMachineGuidSourcesOverride (const juce::Array<juce::File>& sources);
} // namespace tavrel::platform
