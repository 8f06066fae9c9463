// tavrel-render: renders a WAV file through the built Tavrel.vst3 and prints the reported latency.
//
//   tavrel-render [--plugin Tavrel.vst3] --in input.wav --out output.wav [--block 512]
//                 [--set id=value ...] [--impulse seconds --rate hz] [--settle blocks]
//                 [--state-out state.bin] [--offline]
//
// Values are in the parameter's own units (dB, ms, %, integer, on/off). The plug-in swaps impulse
// responses in on a loader thread, so the first blocks after a change depend on timing; --settle renders
// that many blocks of silence first (letting the loads finish) so that two renders of one input compare
// sample for sample. --state-out writes the state the host would save with its project. --offline renders
// as a host's bounce: the plug-in is told it renders offline, so each block waits for the responses it
// asked for, two renders of one input give the same bits, and the latency printed is that of the filters
// the render used.
#include "PluginHost.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <iostream>
#include <csignal>

namespace
{
/** One line on standard error in one write: the plug-in's threads log there too, and a line written in
    pieces could have one of theirs in the middle. */
void sayError (const juce::String& line)
{
    std::cerr << (line + "\n").toStdString() << std::flush;
}

int usage()
{
    std::cerr << "usage: tavrel-render [--plugin bundle] (--in in.wav | --impulse seconds --rate hz) --out out.wav "
                 "[--block n] [--set id=value ...] [--settle blocks] [--state-out state.bin] [--offline]\n";
    return 2;
}
} // namespace

int main (int argc, char** argv)
{
    // As in hosts, a write to a pipe or socket whose reader has gone (a service connection, the message
    // queue of a plug-in module shutting down) must come back as an error, not end the process.
    std::signal (SIGPIPE, SIG_IGN);
    juce::ScopedJuceInitialiser_GUI juceInit;

    juce::File plugin (TAVREL_DEFAULT_VST3), input, output, stateOutput;
    int blockSize = 512, settleBlocks = 0;
    bool offline = false;
    double rate = 48000.0, impulseSeconds = 0.0;
    juce::StringPairArray settings;
    juce::StringArray settingOrder;

    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg (argv[i]);
        auto next = [&]() -> juce::String { return i + 1 < argc ? juce::String (argv[++i]) : juce::String(); };
        if (arg == "--plugin") plugin = juce::File::getCurrentWorkingDirectory().getChildFile (next());
        else if (arg == "--in") input = juce::File::getCurrentWorkingDirectory().getChildFile (next());
        else if (arg == "--out") output = juce::File::getCurrentWorkingDirectory().getChildFile (next());
        else if (arg == "--block") blockSize = next().getIntValue();
        else if (arg == "--rate") rate = next().getDoubleValue();
        else if (arg == "--impulse") impulseSeconds = next().getDoubleValue();
        else if (arg == "--settle") settleBlocks = next().getIntValue();
        else if (arg == "--offline") offline = true;
        else if (arg == "--state-out") stateOutput = juce::File::getCurrentWorkingDirectory().getChildFile (next());
        else if (arg == "--set")
        {
            const auto kv = next();
            if (! kv.containsChar ('='))
                return usage();
            settingOrder.add (kv.upToFirstOccurrenceOf ("=", false, false));
            settings.set (settingOrder[settingOrder.size() - 1], kv.fromFirstOccurrenceOf ("=", false, false));
        }
        else
            return usage();
    }
    if (output == juce::File() || blockSize <= 0 || settleBlocks < 0
        || (input == juce::File() && impulseSeconds <= 0.0))
        return usage();

    juce::AudioBuffer<float> audio;
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    if (input != juce::File())
    {
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (input));
        if (reader == nullptr)
        {
            sayError ("cannot read " + input.getFullPathName());
            return 1;
        }
        rate = reader->sampleRate;
        audio.setSize (2, (int) reader->lengthInSamples);
        reader->read (&audio, 0, (int) reader->lengthInSamples, 0, true, reader->numChannels > 1);
    }
    else
    {
        audio.setSize (2, (int) (impulseSeconds * rate));
        audio.clear();
        audio.setSample (0, 0, 1.0f);
        audio.setSample (1, 0, 1.0f);
    }

    juce::String error;
    auto instance = tavrel::host::loadPlugin (plugin, rate, blockSize, error, offline);
    if (instance == nullptr)
    {
        sayError ("cannot load plug-in: " + error);
        return 1;
    }

    for (auto& id : settingOrder)
        if (! tavrel::host::setParameter (*instance, id, settings[id]))
        {
            sayError ("unknown parameter " + id);
            return 1;
        }
    tavrel::host::dispatchPending();

    juce::AudioBuffer<float> silence (2, blockSize);
    for (int i = 0; i < settleBlocks; ++i)
    {
        silence.clear();
        tavrel::host::render (*instance, silence, blockSize);
        tavrel::host::dispatchPending (5);
    }

    tavrel::host::render (*instance, audio, blockSize);
    // What the plug-in answers when asked now: the latency of the filters it rendered with. (It tells the
    // host of a change from its own message thread, which on a busy machine may run after this line.)
    std::cout << "latency " << tavrel::host::pluginLatency (*instance) << " samples\n";

    output.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (output.createOutputStream().release(), rate, 2, 32, {}, 0));
    if (writer == nullptr || ! writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()))
    {
        sayError ("cannot write " + output.getFullPathName());
        return 1;
    }
    if (stateOutput != juce::File())
    {
        juce::MemoryBlock state;
        instance->getStateInformation (state);
        if (! stateOutput.replaceWithData (state.getData(), state.getSize()))
        {
            sayError ("cannot write " + stateOutput.getFullPathName());
            return 1;
        }
    }
    instance->releaseResources();
    return 0;
}
