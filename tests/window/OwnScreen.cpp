#include "OwnScreen.h"
#include "Waiting.h"

#include <X11/Xlib.h>

#include <cerrno>
#include <csignal>
#include <unistd.h>

namespace windowworld
{
namespace
{
juce::File findProgram (const juce::String& name)
{
    for (const auto& folder : juce::StringArray::fromTokens (juce::SystemStats::getEnvironmentVariable ("PATH", {}), ":", {}))
        if (const auto f = juce::File::isAbsolutePath (folder) ? juce::File (folder).getChildFile (name) : juce::File();
            f.existsAsFile())
            return f;
    return {};
}

/** The process that holds an X display's lock file, when it is still running and a child of this one
    (0 otherwise). */
int lockHolder (const juce::File& lock, bool ownChildOnly)
{
    const int pid = lock.loadFileAsString().trim().getIntValue();
    if (pid <= 0 || (::kill (pid, 0) != 0 && errno != EPERM))
        return 0; // no lock, or one left by a server that was killed: a new server takes it over
    if (! ownChildOnly)
        return pid;
    // /proc/<pid>/stat: "pid (name) state ppid ...", the name in brackets may hold spaces.
    const auto stat = juce::File ("/proc/" + juce::String (pid) + "/stat").loadFileAsString();
    const auto afterName = stat.fromLastOccurrenceOf (")", false, false).trim();
    const int parent = juce::StringArray::fromTokens (afterName, " ", {})[1].getIntValue();
    return parent == (int) ::getpid() ? pid : 0;
}

/** True when an X client can open the display. */
bool accepts (const juce::String& display)
{
    auto* x = XOpenDisplay (display.toRawUTF8());
    if (x == nullptr)
        return false;
    XCloseDisplay (x);
    return true;
}

} // namespace

OwnScreen::OwnScreen (const juce::StringArray& screenArguments)
{
    const auto xvfb = findProgram ("Xvfb");
    if (! xvfb.existsAsFile())
        return;
    for (int n = 91; n < 140 && name.isEmpty(); ++n)
    {
        const juce::File lock ("/tmp/.X" + juce::String (n) + "-lock");
        if (lockHolder (lock, false) != 0)
            continue;
        const auto display = ":" + juce::String (n);
        // No reset when the last client leaves (the readiness check is one): a server resetting
        // refuses the next client for a moment.
        juce::StringArray command { xvfb.getFullPathName(), display, "-nolisten", "tcp", "-noreset" };
        command.addArray (screenArguments);
        if (! server.start (command, 0))
            continue;
        // Ready once its lock is its own and it takes clients; one that finds the number taken ends.
        const auto ready = [&] { return lockHolder (lock, true) != 0 && accepts (display); };
        testsupport::waitUntil ([&] { return ! server.isRunning() || ready(); }, [] { juce::Thread::sleep (20); });
        if (server.isRunning() && ready())
        {
            name = display;
            serverPid = lockHolder (lock, true);
        }
        else
        {
            server.kill(); // another server took the number meanwhile
        }
    }
}

OwnScreen::~OwnScreen()
{
    if (serverPid > 0 && server.isRunning())
    {
        ::kill (serverPid, SIGTERM);
        testsupport::waitUntil ([this] { return ! server.isRunning(); }, [] { juce::Thread::sleep (20); });
    }
    if (server.isRunning())
        server.kill();
}
} // namespace windowworld
