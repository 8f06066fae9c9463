// Hosting the built plug-in through the framework's VST3 hosting: load, find parameters by string id,
// render buffers.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>

namespace tavrel::host
{
/** Loads the first plug-in of a .vst3 bundle and prepares it; null with a reason on failure. With
    nonRealtime the plug-in is told, before it is prepared, that it renders offline (a host's bounce). */
std::unique_ptr<juce::AudioPluginInstance> loadPlugin (const juce::File& bundle, double sampleRate, int blockSize,
                                                       juce::String& error, bool nonRealtime = false);

/** The VST3 parameter id the framework's wrapper derives from a string id. */
juce::String vst3IdFor (const juce::String& stringId);

/** The hosted parameter for one of the plug-in's string ids, or null. */
juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& instance, const juce::String& stringId);

/** Sets a parameter from its value in its own units (dB, ms, %, integer, on/off); false when unknown. */
bool setParameter (juce::AudioPluginInstance& instance, const juce::String& stringId, const juce::String& value);

/** Runs a whole buffer through the plug-in in blocks of blockSize, in place, on the host's audio thread:
    one thread of this process that renders every block, as a host's audio thread does beside the thread
    that sets parameters, restores states and runs the messages (the caller's, which waits meanwhile). */
void render (juce::AudioPluginInstance& instance, juce::AudioBuffer<float>& audio, int blockSize);

/** Runs a whole buffer through the plug-in in place, block `index` of blockSizeOf (index) samples (the
    last one cut to what is left), as a host that changes its block size does; on the host's audio thread. */
void render (juce::AudioPluginInstance& instance, juce::AudioBuffer<float>& audio,
             const std::function<int (int index)>& blockSizeOf);

/** The plug-in's own saved state (its root element), taken out of the host's VST3 state; null when absent.
    Values a plug-in sets on itself inside a parameter callback reach this state even where the wrapper
    does not report them to the host. */
std::unique_ptr<juce::XmlElement> pluginState (juce::AudioPluginInstance& instance);

/** A parameter's value in its own units as the plug-in saved it; NaN when absent. */
float savedParameterValue (juce::AudioPluginInstance& instance, const juce::String& stringId);

/** The latency the plug-in's processor reports at this moment, asked of it directly. The framework's
    host learns of a change only when the plug-in's restart request has crossed two message threads (on
    this system the plug-in runs its own until a window attaches a run loop), so its cached figure can
    lag behind under load. */
int pluginLatency (juce::AudioPluginInstance& instance);

/** Lets pending asynchronous updates (latency changes, parameter notifications) arrive. */
void dispatchPending (int milliseconds = 50);
} // namespace tavrel::host
