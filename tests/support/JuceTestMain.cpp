// Test main for JUCE-based tests: the framework is started on the main thread for the whole run.
#include "HelperPrograms.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>
#include <csignal>

int main (int argc, char** argv)
{
    // As in hosts, a write to a pipe or socket whose reader has gone (a service connection, the message
    // queue of a plug-in module shutting down) must come back as an error, not end the process.
    std::signal (SIGPIPE, SIG_IGN);
    testsupport::useBuiltHelperPrograms();
    juce::ScopedJuceInitialiser_GUI juceInit;
    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
