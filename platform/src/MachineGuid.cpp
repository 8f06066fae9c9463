#include "tavrel/platform/MachineGuid.h"

#include <mutex>

namespace tavrel::platform
{
namespace
{
std::mutex sourcesLock;
juce::Array<juce::File> overrideSources;

// The identity was read into a 64-byte buffer where it came from the registry; longer texts are
// treated as absent so the identifier never depends on a truncated value.
constexpr int maxGuidBytes = 63;

juce::Array<juce::File> sources()
{
    {
        std::lock_guard<std::mutex> guard (sourcesLock);
        if (! overrideSources.isEmpty())
            return overrideSources;
    }
    return { juce::File ("/etc/machine-id"), juce::File ("/var/lib/dbus/machine-id") };
}

juce::String readFirstLine (const juce::File& file)
{
    if (! file.existsAsFile())
        return {};

    juce::FileInputStream in (file);
    if (! in.openedOk())
        return {};

    // Read a little more than the limit so an over-long value is recognised, never more.
    juce::MemoryBlock bytes;
    in.readIntoMemoryBlock (bytes, maxGuidBytes + 2);
    auto text = juce::String::fromUTF8 (static_cast<const char*> (bytes.getData()), (int) bytes.getSize());
    text = text.upToFirstOccurrenceOf ("\n", false, false).trim();

    if (text.getNumBytesAsUTF8() > (size_t) maxGuidBytes)
        return {};
    return text;
}
} // namespace

juce::String readMachineGuid()
{
    for (const auto& file : sources())
        if (auto guid = readFirstLine (file); guid.isNotEmpty())
            return guid;
    return {};
}

void setMachineGuidSourcesOverride (const juce::Array<juce::File>& newSources)
{
    std::lock_guard<std::mutex> guard (sourcesLock);
    overrideSources = newSources;
}
} // namespace tavrel::platform
