#include "tavrel/plugin/HostValueEcho.h"

#include <cmath>

namespace
{
// Far below half a step of the finest stepped parameter (1/127), far above float rounding of a step.
constexpr float offStepTolerance = 1.0e-5f;

bool same (float a, float b) { return std::abs (a - b) <= offStepTolerance; }

// Set while a value handed back by the host is replaced on this thread.
thread_local bool puttingBack = false;
} // namespace

HostValueEcho::HostValueEcho (juce::AudioProcessor& processor, RestoreFence& restoreFence) : fence (restoreFence)
{
    const auto& parameters = processor.getParameters();
    watched.resize ((size_t) parameters.size());
    for (auto* p : parameters)
    {
        auto w = std::make_unique<Watched>();
        w->parameter = p;
        w->stepped = p->isDiscrete() || p->isBoolean();
        w->lastSeen.store (p->getValue());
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

void HostValueEcho::restoreBegins() noexcept
{
    for (auto& w : watched)
    {
        if (w == nullptr)
            continue;
        w->pending.store (false);
        w->mayComeBack.store (w->sent.exchange (-1.0f));
    }
}

void HostValueEcho::hostReadState() noexcept
{
    // A host hands back what it queued before it asks for the state: what was sent before this call
    // is not coming back any more.
    for (auto& w : watched)
    {
        if (w == nullptr)
            continue;
        w->mayComeBack.store (-1.0f);
        w->sent.store (-1.0f);
    }
}

void HostValueEcho::parameterValueChanged (int parameterIndex, float newValue)
{
    if (parameterIndex < 0 || (size_t) parameterIndex >= watched.size() || watched[(size_t) parameterIndex] == nullptr)
        return;
    auto& w = *watched[(size_t) parameterIndex];
    const float value = w.parameter->getValue();
    const float before = w.lastSeen.exchange (value);

    if (RestoreFence::writingOnThisThread())
    {
        w.sent.store (newValue); // the plug-in's own deferred write, exactly as the host hears it
        return;
    }
    // A restore's own values (the host reads them itself), and a value being put back.
    if (fence.restoring() || puttingBack)
        return;

    // A host may queue what it hears from the plug-in's thread and hand it back later, after a restore
    // it was given in between (the framework's host does so when its own thread is busy with that
    // restore). The first change from outside after a restore that is exactly such a value is that
    // value coming back: the restore wins, and the host hears the value kept. Any change from outside
    // supersedes what was sent before it.
    w.sent.store (-1.0f);
    if (const float back = w.mayComeBack.exchange (-1.0f); back >= 0.0f && newValue == back && ! same (value, before))
    {
        const juce::ScopedValueSetter<bool> putting (puttingBack, true);
        w.parameter->setValueNotifyingHost (before);
        w.pending.store (true);
        return;
    }

    if (w.stepped && ! same (value, newValue))
        w.pending.store (true);
}

void HostValueEcho::timerCallback()
{
    for (auto& w : watched)
    {
        if (w == nullptr || ! w->pending.load())
            continue;

        // The host may be restoring a state on its own thread: the echo is read and sent while no
        // restore runs, and a restore that comes in meanwhile waits until the host has it.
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
