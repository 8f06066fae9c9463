// Bringing a hosted instance to rest before a measurement.
#pragma once

#include "PluginHost.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <utility>

namespace endtoend
{
/** Sets the parameters, then renders silence (in blocks of blockSize) until every response has been
    swapped in, every fade is over and a bypassed limiter has faded out. */
inline void settle (juce::AudioPluginInstance& plugin, std::initializer_list<std::pair<const char*, const char*>> values,
                    int blockSize)
{
    for (const auto& [id, value] : values)
        EXPECT_TRUE (tavrel::host::setParameter (plugin, id, value)) << id;
    juce::AudioBuffer<float> silence (2, blockSize);
    for (int i = 0; i < 100; ++i)
    {
        silence.clear();
        tavrel::host::render (plugin, silence, blockSize);
        tavrel::host::dispatchPending (5);
    }
}
} // namespace endtoend
