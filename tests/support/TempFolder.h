// A fresh private folder for one test process. Test programs run in parallel, one process per case: a
// name merely not taken yet can be taken by two processes at once, so the folder is created atomically.
#pragma once

#include <juce_core/juce_core.h>

#include <cstdlib>
#include <string>

namespace testsupport
{
/** Creates <temporary folder>/<prefix>-XXXXXX, unique to this call; an invalid File when it cannot. */
inline juce::File makeTempFolder (const juce::String& prefix)
{
    auto pattern = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile (prefix + "-XXXXXX")
                       .getFullPathName().toStdString();
    if (::mkdtemp (pattern.data()) == nullptr)
        return {};
    return juce::File (pattern);
}
} // namespace testsupport
