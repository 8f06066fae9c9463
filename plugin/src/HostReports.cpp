#include "tavrel/plugin/HostReports.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace
{
// Far below half a step of the finest stepped parameter (1/127), far above float rounding of a step.
constexpr float offStepTolerance = 1.0e-5f;

juce::uint64 bitOf (int index) { return (juce::uint64) 1 << (unsigned) index; }

juce::int64 pack (juce::uint32 restores, float value) noexcept
{
    juce::uint32 bits;
    std::memcpy (&bits, &value, sizeof (bits));
    return (juce::int64) (((juce::uint64) restores << 32) | bits);
}

float valueOf (juce::int64 packed) noexcept
{
    const auto bits = (juce::uint32) ((juce::uint64) packed & 0xffffffffu);
    float value;
    std::memcpy (&value, &bits, sizeof (value));
    return value;
}

juce::uint32 restoresOf (juce::int64 packed) noexcept { return (juce::uint32) ((juce::uint64) packed >> 32); }
} // namespace

HostReports::HostReports (juce::AudioProcessor& processor) : line (processor)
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

HostReports::~HostReports()
{
    for (auto& w : watched)
        if (w != nullptr)
            w->parameter->removeListener (this);
}

void HostReports::leave (Watched& w, float normalised) noexcept
{
    w.order.store (++valuesLeft);
    w.pending.store (pack (restoreCount.load(), normalised));
}

void HostReports::note (int index, float normalised) noexcept
{
    if (index < 0 || (size_t) index >= watched.size() || watched[(size_t) index] == nullptr)
        return;
    leave (*watched[(size_t) index], normalised);
    changedSinceRestore.fetch_or (bitOf (index));
}

void HostReports::set (juce::AudioProcessorParameter& parameter, float normalised)
{
    if (restoringOnThisThread())
    {
        if (parameter.getParameterIndex() == heldByTeller.load())
        {
            parameter.setValue (normalised);
            return;
        }
        const ThreadScopes::Scope own (ownNotification);
        parameter.setValueNotifyingHost (normalised);
        return;
    }
    parameter.setValue (normalised);
    note (parameter.getParameterIndex(), parameter.getValue());
}

void HostReports::parameterValueChanged (int index, float newValue)
{
    if (index < 0 || (size_t) index >= watched.size() || watched[(size_t) index] == nullptr || restoringOnThisThread())
        return;
    changedSinceRestore.fetch_or (bitOf (index));
    if (notifyingOwnValue())
        return;
    // A host may set a stepped parameter between its steps: the parameter takes the nearest step, and the
    // host is to hear that step, so that what it shows, automates and hands back is what the processor
    // uses and saves.
    auto& w = *watched[(size_t) index];
    if (const float held = w.parameter->getValue(); w.stepped && std::abs (held - newValue) > offStepTolerance)
        leave (w, held);
}

void HostReports::notify (juce::AudioProcessorParameter& parameter, float normalised)
{
    // On the message thread the framework's wrapper tells the host, between the begin and the end of an
    // edit, and sets its own copy of the value; the window's controls hear it too.
    const ThreadScopes::Scope own (ownNotification);
    parameter.beginChangeGesture();
    parameter.sendValueChangedMessageToListeners (normalised);
    parameter.endChangeGesture();
}

void HostReports::sendPending()
{
    // In the order they were left, so that a value the host hears comes after every one left before it.
    std::array<size_t, 64> due;
    size_t count = 0;
    for (size_t i = 0; i < watched.size() && count < due.size(); ++i)
        if (watched[i] != nullptr && watched[i]->pending.load() != -1)
            due[count++] = i;
    std::sort (due.begin(), due.begin() + (std::ptrdiff_t) count,
               [this] (size_t a, size_t b) { return watched[a]->order.load() < watched[b]->order.load(); });

    for (size_t n = 0; n < count; ++n)
    {
        const size_t i = due[n];
        auto& w = *watched[i];

        juce::uint32 restoresAtStart;
        {
            const std::lock_guard<std::mutex> sl (lock);
            if (restoresUnderWay > 0)
                return; // told once the restore is done, if still held then
            parameterInFlight = (int) i;
            restoresAtStart = restoresBegun;
        }
        const auto packed = w.pending.exchange (-1);
        // Only a value the parameter still holds, given since the last restore: a later value is someone
        // else's, who told it, and an older word sent now would make the host set it back.
        const float value = valueOf (packed);
        const bool told = packed != -1 && restoresOf (packed) == restoresAtStart && w.parameter->getValue() == value;
        if (told)
            notify (*w.parameter, value);

        bool crossed;
        {
            const std::lock_guard<std::mutex> sl (lock);
            parameterInFlight = -1;
            crossed = told && restoresBegun != restoresAtStart;
        }
        // A restore came in while the host held that call: the host may have heard this value after the
        // restored one, so it hears the value the parameter holds now at once, through its handler
        // (before it can hand the older word back). The restore left this parameter's notification to
        // this thread: the window hears it once no restore is under way.
        if (crossed)
        {
            const float now = w.parameter->getValue();
            line.tell ((int) i, now);
            note ((int) i, now);
        }
    }
}

//==============================================================================
HostReports::Restore::Restore (HostReports& r) : reports (r), onThisThread (r.restoring)
{
    const std::lock_guard<std::mutex> sl (reports.lock);
    ++reports.restoresUnderWay;
    ++reports.restoresBegun;
    reports.restoreCount.store (reports.restoresBegun);
    // Once a restore is under way the teller starts no new call, so only this one can be in flight.
    if (reports.parameterInFlight >= 0)
        reports.heldByTeller.store (reports.parameterInFlight);
}

HostReports::Restore::~Restore()
{
    const std::lock_guard<std::mutex> sl (reports.lock);
    if (--reports.restoresUnderWay == 0)
        reports.heldByTeller.store (-1);
}

void HostReports::Restore::set (juce::AudioProcessorParameter& parameter, float normalised)
{
    if (parameter.getParameterIndex() == reports.heldByTeller.load())
        parameter.setValue (normalised);
    else
        parameter.setValueNotifyingHost (normalised);
}

void HostReports::Restore::tellHost()
{
    const auto changed = reports.changedSinceRestore.exchange (0);
    for (size_t i = 0; i < reports.watched.size(); ++i)
    {
        if ((changed & bitOf ((int) i)) == 0 || reports.watched[i] == nullptr)
            continue;
        auto* p = reports.watched[i]->parameter;
        // Without a handler, what the framework passes on from here is all the host can hear.
        if (! reports.line.tell ((int) i, p->getValue()))
        {
            const ThreadScopes::Scope own (reports.ownNotification);
            p->sendValueChangedMessageToListeners (p->getValue());
        }
    }
}
