#include "tavrel/editor/ForcedDownloadMarks.h"

#include <mutex>
#include <set>
#include <utility>

namespace ForcedDownloadMarks
{
namespace
{
// Keyed by the store as well as the user: processes that run instances over two data folders (the tests
// do) keep their marks apart.
using Key = std::pair<juce::String, juce::String>;

std::mutex& lock()
{
    static std::mutex m;
    return m;
}

std::set<Key>& marks()
{
    static std::set<Key> s;
    return s;
}

Key keyOf (const juce::File& settingsFile, const juce::String& userId)
{
    return { settingsFile.getFullPathName(), userId };
}
} // namespace

bool isOpenedFor (const juce::File& settingsFile, const juce::String& userId)
{
    const std::lock_guard<std::mutex> g (lock());
    return marks().count (keyOf (settingsFile, userId)) != 0;
}

void markOpened (const juce::File& settingsFile, const juce::String& userId)
{
    const std::lock_guard<std::mutex> g (lock());
    marks().insert (keyOf (settingsFile, userId));
}

void clear (const juce::File& settingsFile, const juce::String& userId)
{
    const std::lock_guard<std::mutex> g (lock());
    marks().erase (keyOf (settingsFile, userId));
}
} // namespace ForcedDownloadMarks
