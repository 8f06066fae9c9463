// Hosting the built plug-in through the framework's VST3 hosting: load, find parameters by string id,
// render buffers.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace tavrel::host
{
/** Loads the first plug-in of a .vst3 bundle and prepares it; null with a reason on failure. */
std::unique_ptr<juce::AudioPluginInstance> loadPlugin (const juce::File& bundle, double sampleRate, int blockSize,
                                                       juce::String& error);

/** The VST3 parameter id the framework's wrapper derives from a string id. */
juce::String vst3IdFor (const juce::String& stringId);

/** The hosted parameter for one of the plug-in's string ids, or null. */
juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& instance, const juce::String& stringId);

/** Sets a parameter from its value in its own units (dB, ms, %, integer, on/off); false when unknown. */
bool setParameter (juce::AudioPluginInstance& instance, const juce::String& stringId, const juce::String& value);

/** Runs a whole buffer through the plug-in in blocks of blockSize, in place. */
void render (juce::AudioPluginInstance& instance, juce::AudioBuffer<float>& audio, int blockSize);

/** Lets pending asynchronous updates (latency changes, parameter notifications) arrive. */
void dispatchPending (int milliseconds = 50);
} // namespace tavrel::host
