// A direct line to the host's handler of parameter edits (VST3's component handler), which the framework's
// wrapper hands the processor. The wrapper passes nothing the processor says to the host while the host is
// restoring a state, yet a host may still hold values the plug-in told it before that restore and hand them
// back after it: only this line reaches the host from inside the restore.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <vector>

namespace Steinberg
{
class FUnknown;
}

class HostEditLine
{
public:
    /** Knows the processor's parameters by the ids the wrapper gives them. */
    explicit HostEditLine (const juce::AudioProcessor& processor);
    ~HostEditLine();

    /** The host's component handler, as the wrapper hands it (null: none). */
    void setHandler (Steinberg::FUnknown* componentHandler);

    /** True once the host has given a handler. */
    bool connected() const noexcept { return handler.load() != nullptr; }

    /** Tells the host a parameter's value (by its index among the processor's parameters) as an edit of
        the plug-in's own, between the begin and the end of an edit as hosts expect (they place automation
        writes and undo steps by them); false when there is no handler. */
    bool tell (int parameterIndex, float normalisedValue);

private:
    std::atomic<Steinberg::FUnknown*> handler { nullptr };
    std::vector<juce::uint32> hostIds; // by parameter index

    JUCE_DECLARE_NON_COPYABLE (HostEditLine)
};
