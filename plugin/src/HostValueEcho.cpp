#include "tavrel/plugin/HostValueEcho.h"

#include <cmath>

namespace
{
// Far below half a step of the finest stepped parameter (1/127), far above float rounding of a step.
constexpr float offStepTolerance = 1.0e-5f;
} // namespace

HostValueEcho::HostValueEcho (juce::AudioProcessor& processor, RestoreFence& restoreFence) : fence (restoreFence)
{
    const auto& parameters = processor.getParameters();
    watched.resize ((size_t) parameters.size());
    for (auto* p : parameters)
    {
        if (! p->isDiscrete() && ! p->isBoolean())
            continue;
        auto w = std::make_unique<Watched>();
        w->parameter = p;
        watched[(size_t) p->getParameterIndex()] = std::move (w);
        p->addListener (this);
    }
    startTimer (20);
}

HostValueEcho::~HostValueEcho()
{
    for (auto& w : watched)
        if (w != nullptr)
            w->parameter->removeListener (this);
    stopTimer();
}

void HostValueEcho::parameterValueChanged (int parameterIndex, float newValue)
{
    if (parameterIndex < 0 || (size_t) parameterIndex >= watched.size() || watched[(size_t) parameterIndex] == nullptr)
        return;
    auto& w = *watched[(size_t) parameterIndex];
    if (std::abs (w.parameter->getValue() - newValue) <= offStepTolerance)
        return;
    w.pending.store (true);
}

void HostValueEcho::dropQueued() noexcept
{
    for (auto& w : watched)
        if (w != nullptr)
            w->pending.store (false);
}

void HostValueEcho::timerCallback()
{
    for (auto& w : watched)
    {
        if (w == nullptr || ! w->pending.load())
            continue;

        // The host may be restoring a state on its own thread: the echo is read and sent while no
        // restore runs, and a restore that begins meanwhile waits until the host has it.
        const RestoreFence::Write write (fence);
        if (! write)
            return; // the restore drops what is queued
        if (! w->pending.exchange (false))
            continue;
        const float value = w->parameter->getValue();
        w->parameter->setValueNotifyingHost (value);
        // Changed while it was being sent (the host's automation on the audio thread): the host's last
        // word would be the older value, so the newer one follows.
        if (w->parameter->getValue() != value)
            w->pending.store (true);
    }
}
