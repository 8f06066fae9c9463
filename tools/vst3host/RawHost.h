// A host of our own, on the plug-in's VST3 interfaces directly, for what depends on how a host treats the
// values a plug-in tells it. Hosts differ there, and the framework's hosting is only one of them:
// - a host that queues every value it hears from the plug-in (performEdit), reads the plug-in's state
//   inside each restore to set its controller from it, and hands the whole queue back to the plug-in with
//   its next process call, however old (as Ardour does);
// - a host that keeps the last value it heard per parameter, hands the values to the controller before
//   it restores a state, reads them all back from the controller after it, and hands the kept values to
//   the plug-in with its next process call (as the framework's own hosting does).
// Blocks may be rendered from any thread the caller chooses, so a test can render on a pool of threads.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>

namespace tavrel::host
{
class RawHost
{
public:
    enum class Kind
    {
        queuesEveryValue,
        keepsLastValue
    };

    /** Loads the plug-in of a .vst3 bundle, connects its component and controller and prepares it for
        stereo blocks of up to blockSize samples; null with a reason on failure. */
    static std::unique_ptr<RawHost> load (const juce::File& bundle, Kind kind, double sampleRate, int blockSize,
                                          juce::String& error, bool offline = false);
    ~RawHost();

    Kind getKind() const noexcept;

    /** The host's own view of a parameter, normalised: what it shows and automates. */
    float hostValue (const juce::String& stringId) const;

    /** A change from the host itself: the host's view takes it at once, and the plug-in gets it with the
        next block. A host's control also sets the controller at once (which the framework's wrapper passes
        to the plug-in there and then); its automation reaches the plug-in with the block alone. */
    enum class From
    {
        control,
        automation
    };
    void setFromHost (const juce::String& stringId, float normalised, From from = From::control);

    /** One block through the plug-in, in place, on the calling thread, with the values the host hands
        back (see the kinds above). Blocks are never rendered at the same time. */
    void process (juce::AudioBuffer<float>& audio);

    /** A process call without audio and without buses, as hosts send to hand their values over while
        nothing plays; on the calling thread. */
    void flush();

    /** The plug-in's state, as the host saves it with a project. */
    juce::MemoryBlock saveState();

    /** Restores a saved state, as this kind of host does (see above). */
    void restoreState (const juce::MemoryBlock& state);

    /** The latency the host has from the plug-in: asked for each time the plug-in says it changed. */
    int knownLatency() const;

    /** The latency the plug-in's processor reports when asked now, on the calling thread. */
    int latencyAskedNow() const;

    /** Called inside the host's handling of every value the plug-in tells it, on the plug-in's thread,
        before the host takes it (a test may hold it there); the value is the normalised one. */
    std::function<void (const juce::String& stringId, float value)> onEditFromPlugin;

    /** How many values the plug-in told the host so far (on any thread). */
    int editsHeard() const;

    /** What the plug-in did against the host's rules so far, one line each: a value told outside a
        beginEdit/endEdit bracket of its parameter, an endEdit without its beginEdit, and any call of the
        plug-in's to the host (an edit, a restart) made from inside one of the host's process calls. */
    juce::StringArray breaches() const;

    /** Opens the plug-in's window in a window of the host's on the X display, where the real pointer
        can click it; false when there is no display or no view. The area is the window's on the screen.
        The plug-in joins the host's run loop, as on a Linux host: from then on the thread that calls
        runLoopOnce (the one that opened the window) is the plug-in's message thread too. */
    bool openWindow();
    void runLoopOnce();
    juce::Rectangle<int> windowArea() const;
    void closeWindow();

    struct Impl;

private:
    explicit RawHost (std::unique_ptr<Impl>);
    std::unique_ptr<Impl> impl;
};

/** The plug-in's own saved state (its root element) out of a state saved by a host; null when absent. */
std::unique_ptr<juce::XmlElement> pluginStateFrom (const juce::MemoryBlock& state);
} // namespace tavrel::host
