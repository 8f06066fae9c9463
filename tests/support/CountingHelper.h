// Counting the starts of one of the project's helper programs: a stand-in of the same name notes each
// start in a log and then becomes the real program (exec: the same process, parent and descriptors), so
// every start is counted however short it lives, and nothing else the process starts is.
#pragma once

#include <juce_core/juce_core.h>

namespace testsupport
{
class CountingHelper
{
public:
    /** Writes the stand-in for realProgram into folder, under the program's name. */
    CountingHelper (const juce::File& folder, const juce::String& name, const juce::File& realProgram)
        : log (folder.getChildFile (name + ".starts"))
    {
        folder.createDirectory();
        const auto standIn = folder.getChildFile (name);
        ready = standIn.replaceWithText ("#!/bin/sh\necho start >> '" + log.getFullPathName() + "'\nexec '"
                                         + realProgram.getFullPathName() + "' \"$@\"\n",
                                         false, false, "\n")
                && standIn.setExecutePermission (true);
    }

    bool isReady() const noexcept { return ready; }

    /** How many times the program was started so far. */
    int starts() const
    {
        juce::StringArray lines;
        lines.addLines (log.loadFileAsString());
        lines.removeEmptyStrings();
        return lines.size();
    }

private:
    juce::File log;
    bool ready = false;
};
} // namespace testsupport
