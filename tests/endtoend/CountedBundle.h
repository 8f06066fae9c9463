// A copy of the built bundle whose SOFA reader counts its starts: the reader's place holds a stand-in that
// notes each start and becomes the real reader (testsupport::CountingHelper).
#pragma once

#include "CountingHelper.h"

#include "tavrel/engine/HrtfDatabase.h"

#include <juce_core/juce_core.h>

#include <memory>

namespace endtoend
{
struct CountedBundle
{
    /** Copies the bundle into folder. */
    CountedBundle (const juce::File& bundle, const juce::File& folder)
        : path (folder.getChildFile (bundle.getFileName()))
    {
        if (! folder.createDirectory().wasOk() || ! bundle.copyDirectoryTo (path))
            return;
        juce::File binaries;
        for (const auto& f : path.getChildFile ("Contents").findChildFiles (juce::File::findDirectories, false, "*-linux"))
            binaries = f;
        const auto realReader = binaries.getSiblingFile ("real-reader");
        if (! binaries.getChildFile (HrtfDatabase::readerProcessName).moveFileTo (realReader)
            || ! realReader.setExecutePermission (true)) // (the framework's copy does not keep it)
            return;
        readers = std::make_unique<testsupport::CountingHelper> (binaries, HrtfDatabase::readerProcessName, realReader);
        ready = readers->isReady();
    }

    /** How many times a reader of this bundle was started so far. */
    int readerStarts() const { return readers != nullptr ? readers->starts() : -1; }

    juce::File path;
    bool ready = false;

private:
    std::unique_ptr<testsupport::CountingHelper> readers;
};
} // namespace endtoend
