/*
 * Captures a fixed set of parameters as a named record, writes such a record back, and offers the
 * factory bank to callers as numbered programs. Values are stored by position in one shared order,
 * which both capture and restore consult. Restoring walks a second order of its own, because
 * setting one parameter can change others. The manager fills its factory bank from the live state
 * when it is constructed, so the parameters must exist and hold their defaults by then.
 */
#include "tavrel/engine/PresetManager.h"

#include "tavrel/engine/Parameters.h"

// A stored value is identified only by its position here, so reordering the list would send the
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
    // Values are the normalised 0..1 ones. A parameter missing from the state leaves its slot as
    // the record was created.
    for (size_t i = 0; i < order.size(); ++i)
        if (auto* p = state.getParameter (order[i]))
            r.values[i] = p->getValue();
    return r;
}

void applyPresetRecord (juce::AudioProcessorValueTreeState& state, const PresetRecord& record)
{
    // `room` makes the processor bring back the studio's remembered ambience and intensity; both come
    // after it (ambience last), so the record's own values win.
    static const char* const applyOrder[] = {
        ParameterId::masterGain, ParameterId::masterGainBypass, ParameterId::headphoneModel,
        ParameterId::hrtfBankSlot, ParameterId::ambienceBypass, ParameterId::room, ParameterId::lrBalance,
        ParameterId::lrBalanceBypass, ParameterId::vekLimiterBypass, ParameterId::vekLimiterThreshold,
        ParameterId::vekLimiterInputGain, ParameterId::vekOutputLimiterThreshold, ParameterId::vekLimiterRelease,
        ParameterId::vekLimiterOverloadProtection, ParameterId::hrtfIntensity, ParameterId::minimumPhase,
        ParameterId::bounceBypass, ParameterId::presetAmount, ParameterId::presetBypass, ParameterId::presetType,
        ParameterId::zantomiOn, ParameterId::ambience
    };
    const auto& order = PresetRecord::parameterOrder();
    for (auto* id : applyOrder)
    {
        auto* p = state.getParameter (id);
        if (p == nullptr)
            continue;
        // Maps the apply order back to the storage slot: ambience is applied last but stored in
        // slot 4. Each id applied must also be in parameterOrder, or the slot would be 22, one
        // past the last.
        const auto slot = (size_t) std::distance (order.begin(), std::find_if (order.begin(), order.end(),
                                                  [id] (const char* o) { return std::strcmp (o, id) == 0; }));
        const float value = record.values[slot];
        // Compared only when its turn comes, so a value that an earlier parameter has just altered
        // is written again, while unchanged ones send the host nothing.
        if (p->getValue() != value)
            p->setValueNotifyingHost (value);
    }
}

PresetManager::PresetManager (juce::AudioProcessorValueTreeState& state, PersistenceManager* s)
    : parameters (&state), store (s)
{
    banks[factoryBankName].push_back (presetFromCurrentState (state, "Factory Default"));
}

void PresetManager::setCurrentProgram (int index)
{
    const auto& bank = getFactoryBank();
    if (index < 0 || index >= (int) bank.size())
        return;
    // Set before the values go out, so a listener called during the change already finds the new
    // index. An index out of range has left both program and parameters alone.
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
