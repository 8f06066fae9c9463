#include "tavrel/plugin/HostEditLine.h"

#include <pluginterfaces/vst/ivsteditcontroller.h>

HostEditLine::HostEditLine (const juce::AudioProcessor& processor)
{
    for (auto* p : processor.getParameters())
    {
        juce::uint32 id = 0;
        // The wrapper's rule: the string id's hash, with the sign bit cleared for hosts that take ids as
        // signed numbers.
        if (auto* withId = dynamic_cast<const juce::AudioProcessorParameterWithID*> (p))
            id = (juce::uint32) withId->paramID.hashCode() & 0x7fffffffu;
        hostIds.push_back (id);
    }
}

HostEditLine::~HostEditLine()
{
    setHandler (nullptr);
}

void HostEditLine::setHandler (Steinberg::FUnknown* componentHandler)
{
    // The line holds a reference of its own for as long as it may call the handler.
    if (componentHandler != nullptr)
        componentHandler->addRef();
    if (auto* previous = handler.exchange (componentHandler))
        previous->release();
}

bool HostEditLine::tell (int parameterIndex, float normalisedValue)
{
    // The wrapper hands the component handler it was given, seen as its base interface.
    auto* h = static_cast<Steinberg::Vst::IComponentHandler*> (handler.load());
    if (h == nullptr || parameterIndex < 0 || parameterIndex >= (int) hostIds.size() || hostIds[(size_t) parameterIndex] == 0)
        return false;
    const auto id = hostIds[(size_t) parameterIndex];
    h->beginEdit (id);
    const bool told = h->performEdit (id, (Steinberg::Vst::ParamValue) normalisedValue) == Steinberg::kResultOk;
    h->endEdit (id);
    return told;
}
