/*
 * Captures and reapplies whole sets of parameter values, and serves them as the host's programs. A
 * record stores normalised values by position, and one shared order says which parameter each
 * position belongs to, for capture and apply alike. The constructor captures the state as it
 * stands into the factory bank, so the parameters must exist by then; selecting a program writes a
 * bank record back through the host-notifying setters.
 */
#include "tavrel/plugin/PresetManager.h"

#include "tavrel/plugin/Parameters.h"

#include <cstring>

// Position is the only link between a value and its parameter: reordering entries would send the
// values of existing records to other parameters.
const std::array<const char*, 22>& PresetRecord::parameterOrder()
{
    static const std::array<const char*, 22> order {
        ParameterId::masterGain, ParameterId::masterGainBypass, ParameterId::headphoneModel,
        ParameterId::hrtfBankSlot, ParameterId::ambience, ParameterId::ambienceBypass, ParameterId::room,
        ParameterId::lrBalance, ParameterId::lrBalanceBypass, ParameterId::vekLimiterBypass,
        ParameterId::vekLimiterThreshold, ParameterId::vekLimiterInputGain, ParameterId::vekOutputLimiterThreshold,
        ParameterId::vekLimiterRelease, ParameterId::vekLimiterOverloadProtection, ParameterId::hrtfIntensity,
        ParameterId::minimumPhase, ParameterId::bounceBypass, ParameterId::presetAmount, ParameterId::presetBypass,
        ParameterId::presetType, ParameterId::zantomiOn
    };
    return order;
}

PresetRecord presetFromCurrentState (juce::AudioProcessorValueTreeState& state, const juce::String& name)
{
    PresetRecord r;
    r.name = name;
    // Date, time and seconds on a 12-hour clock, as the framework prints it.
    r.date = juce::Time::getCurrentTime().toString (true, true, true, false);
    const auto& order = PresetRecord::parameterOrder();
    // A parameter the state does not have is skipped, and its slot keeps the record's initial
    // value.
    for (size_t i = 0; i < order.size(); ++i)
        if (auto* p = state.getParameter (order[i]))
            r.values[i] = p->getValue();
    return r;
}

void applyPresetRecord (juce::AudioProcessorValueTreeState& state, const PresetRecord& record)
{
    // `room` makes the processor bring back the studio's remembered ambience and intensity, so the record's
    // own ambience is set last (its intensity already comes after `room`): the record's values win.
    const auto& order = PresetRecord::parameterOrder();
    // The comparison is made when each slot's turn comes, so a value that `room` has just recalled
    // is seen and overwritten, while an equal one causes no notification.
    auto apply = [&] (size_t slot) {
        if (auto* p = state.getParameter (order[slot]); p != nullptr && p->getValue() != record.values[slot])
            p->setValueNotifyingHost (record.values[slot]);
    };
    size_t ambienceSlot = 0;
    for (size_t slot = 0; slot < order.size(); ++slot)
    {
        // Ambience is slot 4 and `room` slot 6, so plain order would let the recall replace the
        // record's ambience.
        if (std::strcmp (order[slot], ParameterId::ambience) == 0)
            ambienceSlot = slot;
        else
            apply (slot);
    }
    apply (ambienceSlot);
}

PresetManager::PresetManager (juce::AudioProcessorValueTreeState& state, PersistenceManager* s)
    : parameters (&state), store (s)
{
    banks[factoryBankName].push_back (presetFromCurrentState (state, "Factory Default"));
}

void PresetManager::setCurrentProgram (int index)
{
    const auto& bank = getFactoryBank();
    // A bad index leaves both the current program and the parameters untouched.
    if (index < 0 || index >= (int) bank.size())
        return;
    // Stored before the values go out, so a listener asking during the apply already gets the new
    // index.
    currentProgram = index;
    applyPresetRecord (*parameters, bank[(size_t) index]);
}

juce::String PresetManager::getProgramName (int index) const
{
    const auto& bank = getFactoryBank();
    if (index < 0 || index >= (int) bank.size())
        return {};
    return bank[(size_t) index].name;
}
