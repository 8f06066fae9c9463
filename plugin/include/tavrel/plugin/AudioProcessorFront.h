// The host's entry to the VST3 audio calls of one processor, in front of the framework's own: it marks the
// span of each call that a host may make on its audio thread (its process call, from the parameter changes
// it hands over before the block to the block itself, a flush with no audio at all, and the call that stops
// processing), so that the processor knows for certain what runs inside one, whatever thread it is and
// whatever that thread did before. It also answers the host's question for the latency with the one the
// processor uses now, which the host hears of from the message thread.
#pragma once

#include <pluginterfaces/vst/ivstaudioprocessor.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

class QuivaraAudioProcessor;

class AudioProcessorFront final : public Steinberg::Vst::IAudioProcessor
{
public:
    explicit AudioProcessorFront (QuivaraAudioProcessor& owner) noexcept : processor (owner) {}

    /** Answers the framework's query for the audio-processor interface of the processor's VST3 component:
        this front, over the framework's own implementation, which is found as the component itself (the
        framework's wrapper is the processor's play head). kNoInterface for every other interface, and when
        the framework's own cannot be found: the host then talks to it directly. */
    Steinberg::tresult query (const Steinberg::TUID iid, void** obj);

    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID iid, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override;
    Steinberg::uint32 PLUGIN_API release() override;

    Steinberg::tresult PLUGIN_API setBusArrangements (Steinberg::Vst::SpeakerArrangement* inputs, Steinberg::int32 numIns,
                                                      Steinberg::Vst::SpeakerArrangement* outputs,
                                                      Steinberg::int32 numOuts) override;
    Steinberg::tresult PLUGIN_API getBusArrangement (Steinberg::Vst::BusDirection dir, Steinberg::int32 index,
                                                     Steinberg::Vst::SpeakerArrangement& arr) override;
    Steinberg::tresult PLUGIN_API canProcessSampleSize (Steinberg::int32 symbolicSampleSize) override;
    Steinberg::uint32 PLUGIN_API getLatencySamples() override;
    Steinberg::tresult PLUGIN_API setupProcessing (Steinberg::Vst::ProcessSetup& setup) override;
    Steinberg::tresult PLUGIN_API setProcessing (Steinberg::TBool state) override;
    Steinberg::tresult PLUGIN_API process (Steinberg::Vst::ProcessData& data) override;
    Steinberg::uint32 PLUGIN_API getTailSamples() override;

private:
    QuivaraAudioProcessor& processor;
    // The framework's implementation: the component, which owns the processor and so this front.
    std::atomic<Steinberg::Vst::IAudioProcessor*> inner { nullptr };

    JUCE_DECLARE_NON_COPYABLE (AudioProcessorFront)
};
