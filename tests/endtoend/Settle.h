// Bringing a hosted instance to rest before a measurement.
#pragma once

#include "PluginHost.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <utility>

namespace endtoend
{
/** Sets the parameters, then renders half a second of silence (in blocks of blockSize) as a bounce: each
    block waits until every response it asked for is in place, however busy the machine, so that by the
    end every response has been swapped in, every fade is over and a bypassed limiter has faded out. The
    instance then renders as it did before (in real time unless it was told otherwise). */
inline void settle (juce::AudioPluginInstance& plugin, std::initializer_list<std::pair<const char*, const char*>> values,
                    int blockSize)
{
    // First the host passes on what the plug-in told it from the plug-in's own message thread (a studio's
    // recalled values, the step a value took): the framework's host keeps such values until its next flush
    // (a timer's, or before it saves), and one it passed on after the values set here would replace them.
    tavrel::host::pluginState (plugin);
    for (const auto& [id, value] : values)
        EXPECT_TRUE (tavrel::host::setParameter (plugin, id, value)) << id;
    const bool wasOffline = plugin.isNonRealtime();
    plugin.setNonRealtime (true);
    juce::AudioBuffer<float> silence (2, juce::jmax (blockSize * 100, (int) plugin.getSampleRate() / 2));
    silence.clear();
    tavrel::host::render (plugin, silence, blockSize);
    plugin.setNonRealtime (wasOffline);
    tavrel::host::dispatchPending (0);
}
} // namespace endtoend
