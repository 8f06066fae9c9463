#include "tavrel/plugin/AudioProcessorFront.h"

#include "tavrel/plugin/QuivaraAudioProcessor.h"

using namespace Steinberg;

tresult AudioProcessorFront::query (const TUID iid, void** obj)
{
    *obj = nullptr;
    if (! FUnknownPrivate::iidEqual (iid, Vst::IAudioProcessor_iid))
        return kNoInterface;
    if (inner.load() == nullptr)
    {
        // The framework's VST3 component is the processor's play head, and implements the interface.
        auto* own = dynamic_cast<Vst::IAudioProcessor*> (processor.getPlayHead());
        if (own == nullptr || own == this)
            return kNoInterface;
        inner.store (own);
    }
    addRef();
    *obj = static_cast<Vst::IAudioProcessor*> (this);
    return kResultOk;
}

tresult PLUGIN_API AudioProcessorFront::queryInterface (const TUID iid, void** obj)
{
    // The component answers every query, this interface with this front again.
    return inner.load()->queryInterface (iid, obj);
}

// The front lives as long as the component that owns the processor: a reference to it is one to the
// component.
uint32 PLUGIN_API AudioProcessorFront::addRef() { return inner.load()->addRef(); }
uint32 PLUGIN_API AudioProcessorFront::release() { return inner.load()->release(); }

tresult PLUGIN_API AudioProcessorFront::setBusArrangements (Vst::SpeakerArrangement* inputs, int32 numIns,
                                                            Vst::SpeakerArrangement* outputs, int32 numOuts)
{
    return inner.load()->setBusArrangements (inputs, numIns, outputs, numOuts);
}

tresult PLUGIN_API AudioProcessorFront::getBusArrangement (Vst::BusDirection dir, int32 index, Vst::SpeakerArrangement& arr)
{
    return inner.load()->getBusArrangement (dir, index, arr);
}

tresult PLUGIN_API AudioProcessorFront::canProcessSampleSize (int32 symbolicSampleSize)
{
    return inner.load()->canProcessSampleSize (symbolicSampleSize);
}

uint32 PLUGIN_API AudioProcessorFront::getLatencySamples()
{
    return (uint32) juce::jmax (0, processor.getLatencyForHost());
}

tresult PLUGIN_API AudioProcessorFront::setupProcessing (Vst::ProcessSetup& setup)
{
    return inner.load()->setupProcessing (setup);
}

tresult PLUGIN_API AudioProcessorFront::setProcessing (TBool state)
{
    // A host may stop processing on its audio thread.
    const QuivaraAudioProcessor::AudioCall call (processor);
    return inner.load()->setProcessing (state);
}

tresult PLUGIN_API AudioProcessorFront::process (Vst::ProcessData& data)
{
    const QuivaraAudioProcessor::AudioCall call (processor);
    return inner.load()->process (data);
}

uint32 PLUGIN_API AudioProcessorFront::getTailSamples() { return inner.load()->getTailSamples(); }
