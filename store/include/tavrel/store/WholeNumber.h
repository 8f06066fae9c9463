// Reading a 32-bit integer from a value that came from outside: a stored file or a service reply.
#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace tavrel::store
{
/** The value as a 32-bit integer: only a whole number within that range; nothing for anything else
    (a fraction, a number out of range or not finite, a text, a flag, void, a list, an object). */
std::optional<int> wholeNumber (const juce::var& value);
} // namespace tavrel::store
