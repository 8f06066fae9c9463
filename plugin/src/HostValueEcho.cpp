#include "tavrel/plugin/HostValueEcho.h"

#include <cmath>

namespace
{
// Far below half a step of the finest stepped parameter (1/127), far above float rounding of a step.
constexpr float offStepTolerance = 1.0e-5f;

bool same (float a, float b) { return std::abs (a - b) <= offStepTolerance; }

juce::uint64 bitOf (int index) { return (juce::uint64) 1 << (unsigned) index; }
} // namespace

HostValueEcho::HostValueEcho (juce::AudioProcessor& processor, RestoreFence& restoreFence) : fence (restoreFence)
{
    const auto& parameters = processor.getParameters();
    jassert (parameters.size() <= 64);
    watched.resize ((size_t) parameters.size());
    for (auto* p : parameters)
    {
        auto w = std::make_unique<Watched>();
        w->parameter = p;
        w->stepped = p->isDiscrete() || p->isBoolean();
        watched[(size_t) p->getParameterIndex()] = std::move (w);
        p->addListener (this);
    }
}

HostValueEcho::~HostValueEcho()
{
    for (auto& w : watched)
        if (w != nullptr)
            w->parameter->removeListener (this);
}

void HostValueEcho::noteChanged (int parameterIndex) noexcept
{
    if (parameterIndex >= 0 && parameterIndex < 64 && ! fence.restoringOnThisThread())
        changedSinceRestore.fetch_or (bitOf (parameterIndex));
}

void HostValueEcho::tellInsideHostsCalls (HostEditLine& line, std::function<bool()> inHostsCallNow)
{
    lineInHostsCalls = &line;
    inHostsCall = std::move (inHostsCallNow);
}

void HostValueEcho::restoreBegins() noexcept
{
    for (auto& w : watched)
        if (w != nullptr)
            w->pending.store (false);
}

void HostValueEcho::parameterValueChanged (int parameterIndex, float newValue)
{
    if (parameterIndex < 0 || (size_t) parameterIndex >= watched.size() || watched[(size_t) parameterIndex] == nullptr)
        return;
    auto& w = *watched[(size_t) parameterIndex];
    noteChanged (parameterIndex);
    if (! w.stepped || same (w.parameter->getValue(), newValue))
        return;
    if (lineInHostsCalls != nullptr && inHostsCall != nullptr && inHostsCall())
    {
        // Not while a restore runs on another thread of the host's: the restore tells its own values,
        // and this one follows it from the message thread.
        const RestoreFence::Write write (fence);
        if (write && lineInHostsCalls->tell (parameterIndex, w.parameter->getValue()))
        {
            if (write.crossedByRestore())
                lineInHostsCalls->tell (parameterIndex, w.parameter->getValue());
            return;
        }
    }
    // Also a value the host's automation delivers while a restore runs: the echo waits for its end.
    w.pending.store (true);
}

void HostValueEcho::sendPending()
{
    for (auto& w : watched)
    {
        if (w == nullptr || ! w->pending.load())
            continue;

        // The host may be restoring a state on its own thread: the echo is read and sent while no
        // restore runs, and a restore that comes in meanwhile waits until the host has it.
        const RestoreFence::Write write (fence);
        if (! write)
            return; // sent once the restore is done
        if (! w->pending.exchange (false))
            continue;
        const float value = w->parameter->getValue();
        w->parameter->setValueNotifyingHost (value);
        // A restore that the host's hold on this write let in: the value restored follows at once.
        if (write.crossedByRestore())
            w->parameter->setValueNotifyingHost (w->parameter->getValue());
        // Changed while it was being sent (the host's automation on the audio thread): the host's last word
        // would be the older value, so the newer one follows.
        if (w->parameter->getValue() != value)
            w->pending.store (true);
    }
}

void HostValueEcho::tellHostChangedValues (HostEditLine& line)
{
    const auto changed = changedSinceRestore.exchange (0);
    for (size_t i = 0; i < watched.size(); ++i)
    {
        if ((changed & bitOf ((int) i)) == 0 || watched[i] == nullptr)
            continue;
        auto* p = watched[i]->parameter;
        // Without a line, what the framework passes on from here is all the host can hear.
        if (! line.tell ((int) i, p->getValue()))
            p->sendValueChangedMessageToListeners (p->getValue());
    }
}
