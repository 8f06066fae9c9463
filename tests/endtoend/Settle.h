// Bringing a hosted instance to rest before a measurement.
#pragma once

#include "PluginHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <utility>

namespace endtoend
{
/** Sets the parameters, then renders half a second of silence (in blocks of blockSize) as a bounce: each
    block waits until every response it asked for is in place, however busy the machine, so that by the
    end every response has been swapped in, every fade is over and a bypassed limiter has faded out. The
    instance then renders as it did before (in real time unless it was told otherwise).
    The plug-in tells the host from its own message thread what a change brought about (a studio's
    recalled ambience), and that may cross a value set here: the framework's host then passes on
    whichever reached it last. So the values are set again, and the instance settled again, until the
    plug-in's own state holds every one of them (values in their own units; "On" and "Off" as 1 and 0). */
inline void settle (juce::AudioPluginInstance& plugin, std::initializer_list<std::pair<const char*, const char*>> values,
                    int blockSize)
{
    const auto holdsAll = [&plugin, &values]
    {
        for (const auto& [id, value] : values)
        {
            const juce::String text (value);
            const float wanted = text == "On" ? 1.0f : text == "Off" ? 0.0f : text.getFloatValue();
            const float held = tavrel::host::savedParameterValue (plugin, id);
            if (std::isnan (held))
                ADD_FAILURE() << id << " is not in the plug-in's state";
            if (! (std::abs (held - wanted) <= 1.0e-4f * std::max (1.0f, std::abs (wanted))))
                return false;
        }
        return true;
    };
    do
    {
        // First the host passes on what the plug-in told it from the plug-in's own message thread (the
        // framework's host keeps such values until its next flush, a timer's or before it saves).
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
    } while (! holdsAll() && ! ::testing::Test::HasFailure());
}
} // namespace endtoend
