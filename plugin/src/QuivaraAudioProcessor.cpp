#include "tavrel/plugin/QuivaraAudioProcessor.h"

#include "tavrel/plugin/AudioProcessorFront.h"
#include "tavrel/plugin/PoldraAudioProcessorEditor.h"
#include "tavrel/plugin/StateXml.h"

#include <cmath>
#include <type_traits>

namespace
{
constexpr float noRaisedRelease = -1.0f;

constexpr float loudnessThresholdLufs = -2.5f;
constexpr float quietSecondsNeeded = 15.0f;
constexpr float protectedReleaseMs = 200.0f;

// How long an offline block waits for a loader thread that does not run before it renders without the
// response (a loader that works is waited for however slowly it runs).
constexpr int offlineLoadTimeoutMs = 10000;

// How often the message thread looks for what the audio thread left to it.
constexpr int messageThreadChoresMs = 10;

bool isOn (const juce::AudioParameterBool* p) { return p != nullptr && p->get(); }
} // namespace

QuivaraAudioProcessor::AudioCall::AudioCall (QuivaraAudioProcessor& p) noexcept : scope (p.audioCalls)
{
    // The changes a host hands over in this call are complete when the next one begins.
    if (scope.isOutermost())
        p.currentMoment.fetch_add (1);
}

bool QuivaraAudioProcessor::onMessageThreadOutsideAudioCalls() const noexcept
{
    return ! audioCalls.isThisThread() && lastMessageThread.load() == juce::Thread::getCurrentThreadId()
           && juce::MessageManager::existsAndIsCurrentThread();
}

bool QuivaraAudioProcessor::mayTellHostNow() const noexcept
{
    return preparing.isThisThread() || hostReports.restoringOnThisThread() || onMessageThreadOutsideAudioCalls();
}

QuivaraAudioProcessor::QuivaraAudioProcessor (int channels)
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::canonicalChannelSet (channels), true)
                                .withOutput ("Output", juce::AudioChannelSet::canonicalChannelSet (channels), true)),
      parameters (*this, nullptr, "Quivara", createParameterLayout (wrapperType == wrapperType_AAX)),
      dsp (channels),
      presetManager (parameters, &dsp.getStore()),
      apiHelper (&dsp.getStore(), &dsp.getAssetAccess(), &headphoneResources),
      studios (&dsp.getAssetAccess()),
      audioFront (std::make_unique<AudioProcessorFront> (*this)),
      numChannels (channels)
{
    for (auto& a : ambienceMemory)
        a.store (40.0f);
    for (auto& v : intensityMemory)
        v.store (6);
    studioList = studios.getItems();

    cacheParameters();
    if (hrtfIntensity != nullptr)
        hrtfIntensity->setStoredDefault ((float) (apiHelper.getDefaultIntensity() - 1) / 7.0f);

    updateLatency (true);

    for (auto* id : { ParameterId::hrtfBankSlot, ParameterId::hrtfIntensity, ParameterId::ambience, ParameterId::room,
                      ParameterId::presetType, ParameterId::zantomiOn, ParameterId::vekLimiterBypass,
                      ParameterId::vekLimiterThreshold, ParameterId::vekOutputLimiterThreshold,
                      ParameterId::vekLimiterRelease, ParameterId::vekLimiterOverloadProtection })
        parameters.addParameterListener (id, this);
    dsp.getStore().addListener (this);

    // A user slot changed by the host on the audio thread is loaded by the engine's loader thread.
    dsp.setHrtfSlotListener ([this] (bool loaded) { hrtfLoadFailed.exchange (! loaded); });
    if (juce::MessageManager::existsAndIsCurrentThread())
        lastMessageThread.store (juce::Thread::getCurrentThreadId());
    startTimer (messageThreadChoresMs);
}

QuivaraAudioProcessor::~QuivaraAudioProcessor()
{
    stopTimer();
    dsp.setHrtfSlotListener (nullptr);
    dsp.getStore().removeListener (this);
    for (auto* id : { ParameterId::hrtfBankSlot, ParameterId::hrtfIntensity, ParameterId::ambience, ParameterId::room,
                      ParameterId::presetType, ParameterId::zantomiOn, ParameterId::vekLimiterBypass,
                      ParameterId::vekLimiterThreshold, ParameterId::vekOutputLimiterThreshold,
                      ParameterId::vekLimiterRelease, ParameterId::vekLimiterOverloadProtection })
        parameters.removeParameterListener (id, this);
}

void QuivaraAudioProcessor::cacheParameters()
{
    // A restore caches them again while other threads read them: a pointer is written only when it
    // changes (the parameters live as long as the processor, so after construction none does).
    auto cache = [this] (auto*& pointer, const char* id) {
        auto* found = dynamic_cast<std::remove_reference_t<decltype (*pointer)>*> (parameters.getParameter (id));
        if (pointer != found)
            pointer = found;
    };
    cache (masterGain, ParameterId::masterGain);
    cache (masterGainBypass, ParameterId::masterGainBypass);
    cache (hrtfBankSlot, ParameterId::hrtfBankSlot);
    cache (headphoneModel, ParameterId::headphoneModel);
    cache (ambience, ParameterId::ambience);
    cache (ambienceBypass, ParameterId::ambienceBypass);
    cache (room, ParameterId::room);
    cache (lrBalance, ParameterId::lrBalance);
    cache (lrBalanceBypass, ParameterId::lrBalanceBypass);
    cache (vekLimiterBypass, ParameterId::vekLimiterBypass);
    cache (vekLimiterThreshold, ParameterId::vekLimiterThreshold);
    cache (vekLimiterInputGain, ParameterId::vekLimiterInputGain);
    cache (vekOutputLimiterThreshold, ParameterId::vekOutputLimiterThreshold);
    cache (vekLimiterRelease, ParameterId::vekLimiterRelease);
    cache (vekLimiterOverloadProtection, ParameterId::vekLimiterOverloadProtection);
    cache (hrtfIntensity, ParameterId::hrtfIntensity);
    if (isAax())
        cache (bounceBypass, ParameterId::bounceBypass);
    else if (bounceBypass != nullptr)
        bounceBypass = nullptr;
    cache (minimumPhase, ParameterId::minimumPhase);
    cache (presetAmount, ParameterId::presetAmount);
    cache (presetBypass, ParameterId::presetBypass);
    cache (presetType, ParameterId::presetType);
    cache (zantomiOn, ParameterId::zantomiOn);
}

//==============================================================================
int QuivaraAudioProcessor::latencyInSamples (int type, int limiterLatency, bool limiterOn, bool roomOn)
{
    int samples;
    switch (type)
    {
        case 0: samples = 0; break;
        case 1: samples = 16384; break;
        case 2: samples = roomOn ? 32767 : 32000; break;
        case 3: samples = roomOn ? 65534 : 65536; break;
        default: samples = 16384; break;
    }
    return samples + (limiterOn ? limiterLatency : 0);
}

double QuivaraAudioProcessor::latencyInSeconds (int type, double sampleRate, bool roomOn)
{
    if (type == 0 || sampleRate <= 0.0)
        return 0.0;
    double samples;
    switch (type)
    {
        case 1: samples = 16384.0; break;
        case 2: samples = roomOn ? 32767.5 : 32000.0; break;
        case 3: samples = roomOn ? 65534.5 : 65536.0; break;
        default: samples = 16384.0; break;
    }
    return samples / sampleRate;
}

void QuivaraAudioProcessor::updateLatency()
{
    updateLatency (mayTellHostNow());
}

void QuivaraAudioProcessor::updateLatency (bool reportNow)
{
    int type = presetType != nullptr ? presetType->get() : 0;
    bool roomOn = isOn (zantomiOn);

    // The latency is that of the correction filter actually loaded: a linear-phase preset type that fell
    // back to the minimum-phase filter (no preset library) has next to none, and the dry copy must not
    // be delayed for a filter that is not there. Before any filter is loaded, the preset type stands.
    if (const auto loaded = dsp.getLoadedCorrection(); loaded.valid)
    {
        type = loaded.presetType;
        roomOn = loaded.roomSimulationOn;
    }
    const bool limiterOn = ! isOn (vekLimiterBypass);
    const int limiterLatency = dsp.getLimiterLatencySamples();

    const int latency = latencyInSamples (type, limiterLatency, limiterOn, roomOn);
    reportedLatency.store (latency);

    // The dry copy must line up with the correction filter sample for sample, so its delay is set in
    // whole samples from the same table (seconds x rate, truncated, came out one sample short at some
    // rates). The limiter acts after the mix and is not part of it.
    const int drySamples = preparedSampleRate > 0 ? latencyInSamples (type, 0, false, roomOn) : 0;
    dsp.setDryDelaySamples (drySamples);

    latencyReportPending.store (true);
    if (reportNow)
        reportLatency();
}

void QuivaraAudioProcessor::reportLatency()
{
    while (latencyReportPending.load())
    {
        bool expected = false;
        if (! latencyReporting.compare_exchange_strong (expected, true))
            return; // the thread reporting now, or the message thread's next turn, tells it
        if (latencyReportPending.exchange (false))
            setLatencySamples (reportedLatency.load());
        latencyReporting.store (false);
    }
}

void QuivaraAudioProcessor::timerCallback()
{
    lastMessageThread.store (juce::Thread::getCurrentThreadId());

    reportLatency();

    if (const int givenUp = dsp.getLoadWaitsGivenUp(); givenUp != loadWaitsReported)
    {
        loadWaitsReported = givenUp;
        juce::Logger::writeToLog ("Tavrel: an offline render went on without a response the engine had not loaded: its "
                                  "loader did not run for " + juce::String (offlineLoadTimeoutMs / 1000)
                                  + " s, or spent " + juce::String (QuivaraDSPBase::maximumLoaderCpuSecondsPerWait, 0)
                                  + " s of CPU time on one load. This bounce differs from one rendered where the "
                                    "loader finished.");
    }

    hostReports.sendPending();
}

//==============================================================================
void QuivaraAudioProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    const int rate = (int) sampleRate;
    if (rate == preparedSampleRate && samplesPerBlock == preparedBlockSize)
        return;
    const ThreadScopes::Scope inPrepare (preparing);

    preparedSampleRate = rate;
    preparedBlockSize = samplesPerBlock;
    appliedMasterGain = -1.0f;

    passThroughDelay.setMaximumDelaySamples (maximumPassThroughLatency);
    passThroughDelay.prepare ({ (double) juce::jmax (1, rate), (juce::uint32) maximumEngineBlock, 2 });
    delayedInput.setSize (2, maximumEngineBlock, false, false, true);
    lastRoad = Road::none;

    dsp.prepareEngine (samplesPerBlock, rate);
    resetEngine (true);
}

void QuivaraAudioProcessor::reset()
{
    // Some hosts stop processing from their audio thread (which resets): there, and wherever the kind of
    // call is not known, the loaded responses stay and only what takes neither a lock nor a file starts
    // again.
    resetEngine (mayTellHostNow());
}

void QuivaraAudioProcessor::resetEngine (bool full)
{
    if (full)
    {
        // Read and parsed by the engine's loader thread, never on the host's thread: a hostile file could
        // keep the reader busy for seconds. Its listener reports the outcome; a user without a file is
        // known at once, so the audio passes from the first block.
        const int slot = hrtfBankSlot != nullptr ? hrtfBankSlot->get() : 0;
        const auto file = dsp.getStore().getUserHrtfFile (slot);
        if (file == juce::File() || ! file.existsAsFile())
            hrtfLoadFailed.exchange (true);
        dsp.requestHrtfSlot (slot, true);

        dsp.selectStudio (room != nullptr ? room->get() : 0, true);
        dsp.selectHeadphone (headphoneModel != nullptr ? headphoneModel->get() : 11,
                             presetType != nullptr ? presetType->get() : 0, isOn (zantomiOn), true);
    }

    dsp.applyLimiterSettings (vekLimiterThreshold != nullptr ? vekLimiterThreshold->get() : -2.3f,
                              vekOutputLimiterThreshold != nullptr ? vekOutputLimiterThreshold->get() : -0.2f,
                              vekLimiterRelease != nullptr ? vekLimiterRelease->get() : 50.0f);
    updateLatency (full);
}

//==============================================================================
void QuivaraAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const AudioCall call (*this); // a host that calls the block directly, without the VST3 front
    const int numSamples = buffer.getNumSamples();

    // Hosts send empty blocks to flush parameter changes. They carry no audio and no time: they must
    // neither engage the block adapter (which would add its lag for good) nor count as quiet seconds.
    if (numSamples == 0)
        return;

    // Offline, whether this block passes through must not depend on how far the loader thread got with
    // an HRTF asked for before it: the block waits for its outcome, however long a busy machine makes
    // the reader take within its CPU time.
    if (isNonRealtime() && dsp.hasPendingHrtfLoad())
        dsp.waitForHrtfLoad();

    bool passThrough = settingsFileMissing.load() || hrtfLoadFailed.load();
    bool bouncePassThrough = false;

    if (! passThrough && isAax())
    {
        if (isNonRealtime() && bounceBypass != nullptr && bounceBypass->get())
        {
            clearMeters();
            passThrough = bouncePassThrough = true;
        }
        // Hosts may start playback with stale buffers; the first blocks of a new instance are silenced.
        // The count stops at zero.
        else if (aaxStartupBlocks > 0)
        {
            --aaxStartupBlocks;
            buffer.clear();
        }
    }

    const bool engineCanRun = buffer.getNumChannels() >= 2 && numSamples <= preparedBlockSize
                              && numSamples <= maximumEngineBlock && preparedBlockSize <= maximumEngineBlock;

    // Leaving processing for a pass-through that the engine could still render (no user, no settings
    // file) renders this one block and fades it out to the delayed input; every other pass-through is
    // the delayed input alone, the meters as they were.
    const bool fadeOut = passThrough && ! bouncePassThrough && engineCanRun && lastRoad == Road::processed;
    if ((passThrough && ! fadeOut) || ! engineCanRun)
    {
        passDelayed (buffer);
        lastRoad = Road::passed;
        return;
    }

    juce::ScopedNoDenormals noDenormals;

    // The line sees this block too, so it holds the last input when processing stops, and the delayed
    // input is at hand for a fade.
    passThroughDelay.setDelaySamples (reportedLatency.load());
    for (int ch = 0; ch < 2; ++ch)
        delayedInput.copyFrom (ch, 0, buffer, ch, 0, numSamples);
    {
        juce::dsp::AudioBlock<float> block (delayedInput.getArrayOfWritePointers(), 2, (size_t) numSamples);
        passThroughDelay.process (juce::dsp::ProcessContextReplacing<float> (block));
    }

    // The engine's loader thread makes the choices and builds their responses; this block only hands
    // them over.
    dsp.setNonRealtime (isNonRealtime());
    QuivaraDSPBase::Choices choices;
    choices.studioType = room != nullptr ? room->get() : 0;
    choices.headphoneModel = headphoneModel != nullptr ? headphoneModel->get() : 11;
    choices.presetType = presetType != nullptr ? presetType->get() : 0;
    choices.roomSimulationOn = isOn (zantomiOn);
    choices.intensityIndex = 8 - (hrtfIntensity != nullptr ? hrtfIntensity->get() : 6);
    choices.minimumPhase = isOn (minimumPhase);
    dsp.requestChoices (choices);
    // Offline, what a block renders must not depend on how far the loader thread got: the block waits
    // until every choice and response asked for so far is made and built. Bounded, so a stuck loader
    // cannot hang a bounce.
    if (isNonRealtime())
        dsp.waitForPendingLoads (offlineLoadTimeoutMs);
    if (dsp.takeCorrectionLatencyChange())
        updateLatency();

    applyOverloadProtection (numSamples);

    EngineArguments args;
    args.ambience = ambience != nullptr ? ambience->get() / 100.0f : 0.4f;
    args.ambienceBypass = isOn (ambienceBypass);
    args.presetBypass = isOn (presetBypass);
    args.balanceDb = lrBalance != nullptr ? 2.0f * lrBalance->get() : 0.0f;
    args.balanceBypass = isOn (lrBalanceBypass);
    args.presetAmount = presetAmount != nullptr ? presetAmount->get() / 100.0f : 1.0f;
    args.limiterBypass = vekLimiterBypass != nullptr ? vekLimiterBypass->get() : true;
    args.limiterInputGainDb = vekLimiterInputGain != nullptr ? vekLimiterInputGain->get() : 0.0f;
    args.roomSimulationOn = isOn (zantomiOn);
    const float gainDb = masterGain != nullptr ? masterGain->get() : 0.0f;
    args.masterGainFactor = gainDb > -100.0f ? std::pow (10.0f, gainDb / 20.0f) : 0.0f;

    // Every stage takes any block up to the prepared size, so a short host block is rendered as it comes:
    // nothing waits for a full block, and the output keeps the reported latency whatever the host sends.
    dsp.processEngine (buffer, numSamples, args);

    applyMasterGain (buffer, numSamples, isOn (masterGainBypass) ? 1.0f : args.masterGainFactor);

    for (int ch = getTotalNumInputChannels(); ch < juce::jmin (buffer.getNumChannels(), getTotalNumOutputChannels()); ++ch)
        buffer.clear (ch, 0, numSamples);

    // Both paths are aligned to the reported latency; a switch between them fades over this block.
    if (fadeOut)
        crossfade (buffer, delayedInput, numSamples, true);
    else if (lastRoad == Road::passed)
        crossfade (buffer, delayedInput, numSamples, false);
    lastRoad = fadeOut ? Road::passed : Road::processed;

    storeMeters (buffer);
}

void QuivaraAudioProcessor::storeMeters (const juce::AudioBuffer<float>& buffer)
{
    auto measure = [&buffer] (int ch, std::atomic<float>& peak, std::atomic<float>& rms) {
        const int n = buffer.getNumSamples();
        if (buffer.hasBeenCleared() || n <= 0 || ch >= buffer.getNumChannels())
        {
            peak.exchange (0.0f);
            rms.exchange (0.0f);
            return;
        }
        const float* x = buffer.getReadPointer (ch);
        float p = 0.0f;
        double sum = 0.0;
        for (int i = 0; i < n; ++i)
        {
            p = std::max (p, std::abs (x[i]));
            sum += (double) x[i] * (double) x[i];
        }
        peak.exchange (p);
        rms.exchange ((float) std::sqrt (sum / n));
    };

    if (getTotalNumOutputChannels() >= 1)
        measure (0, peakLeft, rmsLeft);
    if (getTotalNumOutputChannels() >= 2)
        measure (1, peakRight, rmsRight);
}

void QuivaraAudioProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const AudioCall call (*this);
    // A host keeps compensating the reported latency while it bypasses the plug-in.
    clearMeters();
    passDelayed (buffer);
    lastRoad = Road::passed;
}

void QuivaraAudioProcessor::clearMeters() noexcept
{
    peakLeft.exchange (0.0f);
    rmsLeft.exchange (0.0f);
    peakRight.exchange (0.0f);
    rmsRight.exchange (0.0f);
}

void QuivaraAudioProcessor::passDelayed (juce::AudioBuffer<float>& buffer) noexcept
{
    passThroughDelay.setDelaySamples (reportedLatency.load());
    const int channels = juce::jmin (2, buffer.getNumChannels());
    for (int start = 0; start < buffer.getNumSamples(); start += maximumEngineBlock)
    {
        const int n = juce::jmin (maximumEngineBlock, buffer.getNumSamples() - start);
        juce::dsp::AudioBlock<float> block (buffer.getArrayOfWritePointers(), (size_t) channels, (size_t) start, (size_t) n);
        passThroughDelay.process (juce::dsp::ProcessContextReplacing<float> (block));
    }
}

void QuivaraAudioProcessor::crossfade (juce::AudioBuffer<float>& buffer, const juce::AudioBuffer<float>& other, int n,
                                       bool towardsOther) noexcept
{
    for (int ch = 0; ch < 2; ++ch)
    {
        float* out = buffer.getWritePointer (ch);
        const float* o = other.getReadPointer (ch);
        for (int i = 0; i < n; ++i)
        {
            const float w = (float) (i + 1) / (float) n; // the target's weight, 1 at the last sample
            out[i] = towardsOther ? out[i] + (o[i] - out[i]) * w : o[i] + (out[i] - o[i]) * w;
        }
    }
}

void QuivaraAudioProcessor::applyMasterGain (juce::AudioBuffer<float>& buffer, int numSamples, float factor) noexcept
{
    // A change moves linearly across this block from the factor of the last one, so automation comes out
    // as a ramp, not a staircase of steps that click; a steady factor of exactly 0 clears and of exactly 1
    // leaves the block as it is.
    const float from = appliedMasterGain < 0.0f ? factor : appliedMasterGain;
    appliedMasterGain = factor;
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
    {
        if (from != factor)
            buffer.applyGainRamp (ch, 0, numSamples, from, factor);
        else if (factor == 0.0f)
            buffer.clear (ch, 0, numSamples);
        else if (factor != 1.0f)
            buffer.applyGain (ch, 0, numSamples, factor);
    }
}

void QuivaraAudioProcessor::applyOverloadProtection (int numSamples)
{
    // Quiet time is counted in the samples that passed: blocks may be shorter than the prepared size.
    const float loudness = dsp.getMomentaryLoudness();
    if (loudness > loudnessThresholdLufs)
        quietSeconds = 0.0f;
    else
        quietSeconds = std::min (quietSecondsNeeded, quietSeconds + (float) numSamples / (float) preparedSampleRate);

    if (! isOn (vekLimiterOverloadProtection) || vekLimiterRelease == nullptr)
        return;

    const float user = storedRelease.load();
    const bool quietLongEnough = loudness <= loudnessThresholdLufs && quietSeconds >= quietSecondsNeeded;
    setReleaseFromProtection (quietLongEnough ? user : std::max (user, protectedReleaseMs));
}

void QuivaraAudioProcessor::setReleaseFromProtection (float releaseMs)
{
    const float normalised = releaseMs / 1000.0f;
    raisedRelease = releaseMs > storedRelease.load() ? releaseMs : noRaisedRelease;
    if (static_cast<juce::AudioProcessorParameter*> (vekLimiterRelease)->getValue() == normalised)
        return; // nothing changes: spare the host a report every block

    // The limiter takes it from this block on, whenever the message thread tells the host.
    hostReports.set (*vekLimiterRelease, normalised);
    dsp.setPendingLimiterSetting (QuivaraDSPBase::PendingLimiterSetting::stage1Release, vekLimiterRelease->get());
}

void QuivaraAudioProcessor::recallStudioMemory (int i, juce::int64 since)
{
    if (i < 0)
        return;
    // A restore leaves a value it already holds alone: nobody is to hear of it (the host reads the restored
    // state itself).
    const bool restoring = hostReports.restoringOnThisThread();
    auto write = [this, restoring] (juce::RangedAudioParameter& parameter, float normalised) {
        if (restoring && parameter.getValue() == parameter.convertTo0to1 (parameter.convertFrom0to1 (normalised)))
            return;
        hostReports.set (parameter, normalised);
    };
    // A host that sets the studio and then its own ambience and intensity (a preset applied at once, a
    // scripted session) keeps them: a recall never overwrites a value set after the studio change.
    if (hrtfIntensity != nullptr && i < (int) intensityMemory.size())
    {
        if (intensitySet.moment.load() >= since)
            intensityMemory[(size_t) i].store (hrtfIntensity->get());
        else
            write (*hrtfIntensity, (float) (intensityMemory[(size_t) i].load() - 1) / 7.0f);
    }
    if (ambience != nullptr && i < (int) ambienceMemory.size())
    {
        if (ambienceSet.moment.load() >= since)
            ambienceMemory[(size_t) i].store (ambience->get());
        else
            write (*ambience, ambienceMemory[(size_t) i].load() / 100.0f);
    }
}

template <typename Memory>
void QuivaraAudioProcessor::RememberedValue::set (Memory& memory, int i, float value, juce::int64 at)
{
    using Entry = decltype (memory[0].load());
    if (i >= 0 && i < (int) memory.size())
    {
        if (moment.load() != at || studio.load() != i)
            previous.store ((float) memory[(size_t) i].load());
        studio.store (i);
        memory[(size_t) i].store ((Entry) value);
    }
    else
    {
        studio.store (-1);
    }
    moment.store (at);
}

template <typename Memory>
void QuivaraAudioProcessor::RememberedValue::moveTo (Memory& memory, int i, float value, juce::int64 at)
{
    using Entry = decltype (memory[0].load());
    const int from = studio.load();
    if (moment.load() != at || from == i || from < 0 || from >= (int) memory.size() || i < 0 || i >= (int) memory.size())
        return;
    memory[(size_t) from].store ((Entry) previous.load());
    previous.store ((float) memory[(size_t) i].load());
    studio.store (i);
    memory[(size_t) i].store ((Entry) value);
}

juce::int64 QuivaraAudioProcessor::momentOfChange() noexcept
{
    // Inside an audio call a host hands its changes over in a batch, in an order of its own choosing: a
    // batch is one moment. Elsewhere changes come one at a time, each a moment of its own after every
    // earlier one, and before the next batch.
    if (audioCalls.isThisThread())
        return currentMoment.load();
    return currentMoment.fetch_add (2) + 1;
}

//==============================================================================
void QuivaraAudioProcessor::parameterChanged (const juce::String& id, float)
{
    // The processor's own notification of a value it gave a parameter (a recall, protection's release, the
    // step a value took) is no change: what it brings about was done when the value was given.
    if (hostReports.notifyingOwnValue())
        return;

    if (id == ParameterId::hrtfBankSlot)
    {
        // Reading, decrypting and parsing the file is no work for the audio thread nor for a host's call:
        // the engine's loader thread loads it, outside its work lock, and its listener tells the outcome.
        dsp.requestHrtfSlot (hrtfBankSlot != nullptr ? hrtfBankSlot->get() : 0);
    }
    else if (id == ParameterId::ambience)
    {
        if (ambience != nullptr && room != nullptr)
            ambienceSet.set (ambienceMemory, roomIndexFor (room->get(), studioList), ambience->get(), momentOfChange());
    }
    else if (id == ParameterId::room)
    {
        if (room != nullptr)
        {
            // The studio's remembered intensity and ambience, at once, unless they were set at the same
            // moment or since (a restore sets them from its memories whatever was set before).
            const int i = roomIndexFor (room->get(), studioList);
            if (hostReports.restoringOnThisThread())
            {
                recallStudioMemory (i, recallNeverSkips);
            }
            else if (i >= 0)
            {
                const auto moment = momentOfChange();
                if (ambience != nullptr)
                    ambienceSet.moveTo (ambienceMemory, i, ambience->get(), moment);
                if (hrtfIntensity != nullptr)
                    intensitySet.moveTo (intensityMemory, i, (float) hrtfIntensity->get(), moment);
                recallStudioMemory (i, moment);
            }
        }
    }
    else if (id == ParameterId::presetType || id == ParameterId::zantomiOn || id == ParameterId::vekLimiterBypass)
    {
        updateLatency();
    }
    else if (id == ParameterId::vekLimiterThreshold)
    {
        if (vekLimiterThreshold != nullptr)
            dsp.setPendingLimiterSetting (QuivaraDSPBase::PendingLimiterSetting::stage1Threshold, vekLimiterThreshold->get());
    }
    else if (id == ParameterId::vekOutputLimiterThreshold)
    {
        if (vekOutputLimiterThreshold != nullptr)
            dsp.setPendingLimiterSetting (QuivaraDSPBase::PendingLimiterSetting::stage2Threshold,
                                          vekOutputLimiterThreshold->get());
    }
    else if (id == ParameterId::vekLimiterRelease)
    {
        if (vekLimiterRelease != nullptr)
        {
            // Protection's own raise can come back from outside too (a host replaying the automation
            // it recorded, or echoing the value): while the release is held raised, that value is not
            // taken for the user's.
            const float value = vekLimiterRelease->get();
            if (std::abs (value - raisedRelease.load()) > 1.0e-3f)
                storedRelease = value;
            dsp.setPendingLimiterSetting (QuivaraDSPBase::PendingLimiterSetting::stage1Release, vekLimiterRelease->get());
        }
    }
    else if (id == ParameterId::vekLimiterOverloadProtection)
    {
        if (vekLimiterOverloadProtection != nullptr && vekLimiterRelease != nullptr)
        {
            // storedRelease already follows the user's release; switching protection off returns to it.
            if (! vekLimiterOverloadProtection->get())
            {
                raisedRelease = noRaisedRelease;
                hostReports.set (*vekLimiterRelease, storedRelease.load() / 1000.0f);
                dsp.setPendingLimiterSetting (QuivaraDSPBase::PendingLimiterSetting::stage1Release,
                                              vekLimiterRelease->get());
            }
        }
    }
    else if (id == ParameterId::hrtfIntensity)
    {
        if (hrtfIntensity != nullptr && room != nullptr)
            intensitySet.set (intensityMemory, roomIndexFor (room->get(), studioList), (float) hrtfIntensity->get(),
                              momentOfChange());
    }
}

void QuivaraAudioProcessor::setIComponentHandler (Steinberg::FUnknown* handler)
{
    hostReports.setHandler (handler);
}

int32_t QuivaraAudioProcessor::queryIAudioProcessor (const Steinberg::TUID iid, void** obj)
{
    return audioFront->query (iid, obj);
}

void QuivaraAudioProcessor::settingsSaved (bool settingsFileCreated)
{
    const bool wasMissing = settingsFileMissing.exchange (! settingsFileCreated);
    if (! settingsFileCreated && ! wasMissing)
        juce::Logger::writeToLog ("Tavrel: the settings file could not be written ("
                                  + dsp.getStore().getStoreFolder().getFullPathName()
                                  + "): the audio passes through unrendered until it can.");
}

//==============================================================================
int QuivaraAudioProcessor::getCurrentProgram()
{
    return presetManager.getCurrentProgram();
}

void QuivaraAudioProcessor::setCurrentProgram (int index)
{
    presetManager.setCurrentProgram (index);
}

const juce::String QuivaraAudioProcessor::getProgramName (int index)
{
    return presetManager.getProgramName (index);
}

bool QuivaraAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    if (layouts.inputBuses.isEmpty() || layouts.outputBuses.isEmpty())
        return false;
    return layouts.getMainInputChannels() == 2 && layouts.getMainOutputChannels() == 2;
}

juce::AudioProcessorEditor* QuivaraAudioProcessor::createEditor()
{
    return new PoldraAudioProcessorEditor (*this);
}

//==============================================================================
void QuivaraAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    auto state = parameters.copyState();

    // The state keeps what each parameter holds. The parameter state's own copy lags behind a value the
    // processor set without a notification (a recall or protection's release from the audio thread) until
    // the message thread reports it.
    for (auto child : state)
        if (auto* p = parameters.getParameter (child.getProperty ("id").toString()))
            if (const auto kept = (float) child.getProperty ("value"); p->convertTo0to1 (kept) != p->getValue())
                child.setProperty ("value", p->convertFrom0to1 (p->getValue()), nullptr);

    // Overload protection's raise of the release is transient: the state keeps the user's own release.
    if (isOn (vekLimiterOverloadProtection))
        if (auto child = state.getChildWithProperty ("id", ParameterId::vekLimiterRelease); child.isValid())
            child.setProperty ("value", storedRelease.load(), nullptr);

    std::unique_ptr<juce::XmlElement> xml (state.createXml());
    if (xml == nullptr)
        return;

    juce::String ambienceText, intensityText;
    for (const auto& a : ambienceMemory)
        ambienceText << juce::String (a.load()) << " ";
    for (const auto& v : intensityMemory)
        intensityText << juce::String (v.load()) << " ";

    xml->setAttribute ("lastSelectedAmbienceDictionary", ambienceText);
    xml->setAttribute ("lastSelectedHRTFIntensityDictionary", intensityText);
    xml->setAttribute ("zantomiOn", zantomiOnFlag.load() ? 1 : 0);
    xml->setAttribute ("studioLockOn", studioLockOn ? "true" : "false");
    copyXmlToBinary (*xml, destData);
}

namespace
{
// Reads one dictionary entry. Only finite numbers are taken, clamped to the parameter's range; any other
// token leaves the entry as it was and the rest of the restore goes on.
bool parseDictionaryToken (const juce::String& token, double lo, double hi, double& out)
{
    double v = 0.0;
    if (! tavrel::state::parseStateNumber (token, v))
        return false;
    out = juce::jlimit (lo, hi, v);
    return true;
}
} // namespace

void QuivaraAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // Bytes from any session file: refused whole, the current state kept, unless they are valid UTF-8
    // and well-formed XML of the kind this processor writes.
    const auto xml = tavrel::state::readStateXml (data, sizeInBytes);
    if (xml == nullptr || ! xml->hasTagName (parameters.state.getType()))
        return;

    // A restore wins over every change made before it: what the processor left to tell before it is not
    // told, and the host reads the restored values itself.
    HostReports::Restore restore (hostReports);
    restoreFrom (*xml, restore);
    // The host may still hold values it heard before this restore, and hand them back later: its last word
    // on each parameter that changed since the last restore becomes the value restored.
    restore.tellHost();

    suspendProcessing (true);
    resetEngine (true);
    suspendProcessing (false);
}

void QuivaraAudioProcessor::restoreFrom (const juce::XmlElement& xml, HostReports::Restore& restore)
{
    // A restore is a moment of its own: the values it sets are neither set with a studio change a host
    // made before it nor with one the host makes after it.
    currentMoment.fetch_add (2);

    // A parameter whose saved value is no finite number keeps its current value (a missing value would
    // reset it to its default).
    auto tree = juce::ValueTree::fromXml (xml);
    for (auto child : tree)
    {
        const auto id = child.getProperty ("id").toString();
        if (double v; child.hasProperty ("value") && ! tavrel::state::parseStateNumber (child.getProperty ("value").toString(), v))
        {
            if (auto* current = parameters.getRawParameterValue (id))
                child.setProperty ("value", current->load(), nullptr);
            else
                child.removeProperty ("value", nullptr);
        }
    }

    // The parameter the message thread may be telling the host right now keeps its value in the parameter
    // state's copy until that tell returns: setting it through the state would wait for the listener lock
    // that tell holds, as long as the host holds the call.
    auto stateTree = tree.createCopy();
    if (const int told = restore.parameterBeingTold(); told >= 0)
        if (auto* p = dynamic_cast<juce::RangedAudioParameter*> (getParameters()[told]))
            if (auto child = stateTree.getChildWithProperty ("id", p->paramID); child.isValid())
                if (auto* held = parameters.getRawParameterValue (p->paramID))
                    child.setProperty ("value", held->load(), nullptr);
    parameters.replaceState (stateTree);
    cacheParameters();

    // The parameter state sets only the values that differ from its own copy, which lags behind a value
    // the processor set without a notification: every parameter is checked against the state.
    for (auto child : tree)
        if (auto* p = parameters.getParameter (child.getProperty ("id").toString()); p != nullptr && child.hasProperty ("value"))
            if (const float restored = p->convertTo0to1 ((float) child.getProperty ("value")); p->getValue() != restored)
                restore.set (*p, restored);

    // The user's release is the state's, whatever protection does to the parameter meanwhile.
    if (vekLimiterRelease != nullptr)
    {
        const auto saved = tree.getChildWithProperty ("id", ParameterId::vekLimiterRelease);
        storedRelease = saved.hasProperty ("value") ? vekLimiterRelease->convertFrom0to1 (vekLimiterRelease->convertTo0to1 ((float) saved.getProperty ("value")))
                                                    : vekLimiterRelease->get();
    }

    studioLockOn = xml.getBoolAttribute ("studioLockOn", false);
    zantomiOnFlag = xml.getBoolAttribute ("zantomiOn", false);

    juce::StringArray ambienceTokens, intensityTokens;
    ambienceTokens.addTokens (xml.getStringAttribute ("lastSelectedAmbienceDictionary"), " \t\r\n", {});
    intensityTokens.addTokens (xml.getStringAttribute ("lastSelectedHRTFIntensityDictionary"), " \t\r\n", {});

    bool ambienceRestored = false;
    if (ambienceTokens.size() >= 128)
    {
        ambienceRestored = true;
        for (int i = 0; i < 128; ++i)
            if (double v; parseDictionaryToken (ambienceTokens[i], 0.0, 100.0, v))
                ambienceMemory[(size_t) i].store ((float) v);
    }
    if (intensityTokens.size() >= 128)
    {
        for (int i = 0; i < 128; ++i)
            if (double v; parseDictionaryToken (intensityTokens[i], 1.0, 8.0, v))
                intensityMemory[(size_t) i].store (juce::roundToInt (v));
    }

    // The restored memories hold the studio's values; they are taken whatever the thread.
    if (ambienceRestored && room != nullptr)
        recallStudioMemory (roomIndexFor (room->get(), studioList), recallNeverSkips);
    currentMoment.fetch_add (2);
}
