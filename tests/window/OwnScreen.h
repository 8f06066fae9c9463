// A virtual X server of a test's own, on a display number nobody uses: for windows that the real pointer
// clicks through the X server's test extension, which must not reach the windows of other tests.
#pragma once

#include <juce_core/juce_core.h>

namespace windowworld
{
/** A virtual X server for the lifetime of this object. It is ended with the signal that lets it remove
    its socket and lock, so that runs of the suite do not use up the numbers. */
class OwnScreen
{
public:
    explicit OwnScreen (const juce::StringArray& screenArguments);
    ~OwnScreen();

    juce::String name; // empty when no server could start
    juce::ChildProcess server;

private:
    int serverPid = 0;
};
} // namespace windowworld
