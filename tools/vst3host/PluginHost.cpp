/*
 * Loads a VST3 bundle through JUCE's hosting, drives it and reads back what it saved. loadPlugin
 * hands out a prepared instance, which the other functions take by reference; parameters are named
 * by string id and found through its hash. Rendering is passed to one process-wide thread while
 * the caller waits. Saved values are read from the plug-in's own XML, unpacked from the host's
 * state, and the latency is asked of the VST3 interface behind JUCE's back.
 */
#include "PluginHost.h"

#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace tavrel::host
{
namespace
{
/** The host's audio thread: one for the process, started at its first render. A host renders there and
    sets parameters from a thread of its own; rendering on the caller's thread would make that thread
    one that renders, which a plug-in may treat as an audio thread also between blocks. Renders asked for
    on several threads at once take turns. */
class AudioThread
{
public:
    // The thread starts with the first call and is joined when the static is destroyed at process
    // exit.
    static AudioThread& instance()
    {
        static AudioThread thread;
        return thread;
    }

    void run (const std::function<void()>& job)
    {
        // Held until the job is done, so a second caller can't replace current while the first
        // still waits. For the same reason a job must not call run itself.
        const std::lock_guard<std::mutex> turn (oneAtATime);
        std::unique_lock<std::mutex> l (lock);
        // Keeping only the address is enough, because run doesn't return before the job has
        // finished.
        current = &job;
        finished = false;
        wake.notify_all();
        done.wait (l, [this] { return finished; });
    }

    ~AudioThread()
    {
        {
            // Set under the lock, so the loop can't miss it between testing its condition and
            // going to sleep.
            const std::lock_guard<std::mutex> l (lock);
            quit = true;
        }
        wake.notify_all();
        thread.join();
    }

private:
    AudioThread() : thread ([this] { loop(); }) {}

    void loop()
    {
        std::unique_lock<std::mutex> l (lock);
        for (;;)
        {
            wake.wait (l, [this] { return quit || current != nullptr; });
            if (quit)
                return;
            const auto* job = current;
            // The job runs unlocked; the lock guards only the hand-over fields.
            l.unlock();
            (*job)();
            l.lock();
            // Cleared before the next wait, or the loop would run the same job again.
            current = nullptr;
            finished = true;
            done.notify_all();
        }
    }

    std::mutex oneAtATime, lock;
    std::condition_variable wake, done;
    const std::function<void()>* current = nullptr;
    bool finished = false, quit = false;
    // Last member, because loop starts at once and uses the mutexes, conditions and flags declared
    // above.
    std::thread thread;
};
} // namespace

std::unique_ptr<juce::AudioPluginInstance> loadPlugin (const juce::File& bundle, double sampleRate, int blockSize,
                                                       juce::String& error, bool nonRealtime)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, bundle.getFullPathName());
    if (types.isEmpty())
    {
        error = "no plug-in found in " + bundle.getFullPathName();
        return nullptr;
    }

    // On failure JUCE itself writes the reason into error.
    auto instance = format.createInstanceFromDescription (*types[0], sampleRate, blockSize, error);
    if (instance == nullptr)
        return nullptr;

    instance->setNonRealtime (nonRealtime);
    instance->setPlayConfigDetails (2, 2, sampleRate, blockSize);
    instance->prepareToPlay (sampleRate, blockSize);
    return instance;
}

juce::String vst3IdFor (const juce::String& stringId)
{
    // The wrapper hashes the string id and clears the sign bit.
    const auto hash = (juce::uint32) stringId.hashCode() & 0x7fffffffu;
    // Parameter ids are compared as decimal text. Clearing the top bit keeps the number
    // non-negative: a hash code of -1 becomes 2147483647.
    return juce::String (hash);
}

juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& instance, const juce::String& stringId)
{
    const auto wanted = vst3IdFor (stringId);
    for (auto* p : instance.getParameters())
        if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (p))
            if (hosted->getParameterID() == wanted)
                return p;
    return nullptr;
}

bool setParameter (juce::AudioPluginInstance& instance, const juce::String& stringId, const juce::String& value)
{
    auto* p = findParameter (instance, stringId);
    if (p == nullptr)
        return false;
    p->beginChangeGesture();
    // The plug-in's own text conversion turns the value into the normalised 0 to 1 that a host
    // sends; the gesture calls around it mark it as one edit.
    p->setValueNotifyingHost (p->getValueForText (value));
    p->endChangeGesture();
    return true;
}

void render (juce::AudioPluginInstance& instance, juce::AudioBuffer<float>& audio, int blockSize)
{
    render (instance, audio, [blockSize] (int) { return blockSize; });
}

void render (juce::AudioPluginInstance& instance, juce::AudioBuffer<float>& audio,
             const std::function<int (int index)>& blockSizeOf)
{
    AudioThread::instance().run ([&] {
        juce::MidiBuffer midi;
        const int total = audio.getNumSamples();
        for (int start = 0, index = 0; start < total; ++index)
        {
            // blockSizeOf must return a positive number, or start would not advance. With 1000
            // samples and blocks of 512 the calls get 512 and then 488.
            const int n = std::min (blockSizeOf (index), total - start);
            // Refers to the caller's samples from start onwards without copying, which is what
            // makes the rendering in place.
            juce::AudioBuffer<float> block (audio.getArrayOfWritePointers(), audio.getNumChannels(), start, n);
            instance.processBlock (block, midi);
            start += n;
        }
    });
}

// Undoes two wrappings: the host's XML holds the component's state as base64 text, and that state
// is again XML in JUCE's binary form. Failure at any layer gives null.
std::unique_ptr<juce::XmlElement> pluginState (juce::AudioPluginInstance& instance)
{
    juce::MemoryBlock hostState;
    instance.getStateInformation (hostState);
    auto outer = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
    if (outer == nullptr)
        return nullptr;
    auto* component = outer->getChildByName ("IComponent");
    if (component == nullptr)
        return nullptr;
    juce::MemoryBlock componentState;
    if (! componentState.fromBase64Encoding (component->getAllSubText()))
        return nullptr;
    return juce::AudioProcessor::getXmlFromBinary (componentState.getData(), (int) componentState.getSize());
}

float savedParameterValue (juce::AudioPluginInstance& instance, const juce::String& stringId)
{
    if (auto state = pluginState (instance))
        for (auto* child : state->getChildIterator())
            if (child->getStringAttribute ("id") == stringId)
                return (float) child->getDoubleAttribute ("value");
    // NaN can't be mistaken for a saved value, as any ordinary number could.
    return std::numeric_limits<float>::quiet_NaN();
}

int pluginLatency (juce::AudioPluginInstance& instance)
{
    struct Visitor : juce::ExtensionsVisitor
    {
        void visitVST3Client (const VST3Client& client) override { component = client.getIComponentPtr(); }
        Steinberg::Vst::IComponent* component = nullptr;
    } visitor;
    instance.getExtensions (visitor);
    if (visitor.component == nullptr)
        return instance.getLatencySamples();

    // A successful query adds a reference, which release below gives back. Without a component or
    // processor the function falls back to JUCE's cached figure.
    Steinberg::Vst::IAudioProcessor* processor = nullptr;
    if (visitor.component->queryInterface (Steinberg::Vst::IAudioProcessor::iid, reinterpret_cast<void**> (&processor))
            != Steinberg::kResultOk
        || processor == nullptr)
        return instance.getLatencySamples();
    const int latency = (int) processor->getLatencySamples();
    processor->release();
    return latency;
}

void dispatchPending (int milliseconds)
{
    // Does nothing if no message manager exists, and doesn't create one. It has to be called on
    // the message thread.
    if (auto* mm = juce::MessageManager::getInstanceWithoutCreating())
        mm->runDispatchLoopUntil (milliseconds);
}
} // namespace tavrel::host
