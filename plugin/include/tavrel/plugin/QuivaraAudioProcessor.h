// The plug-in's audio processor: buses, parameters, presets and saved state, the block road, latency.
#pragma once

#include "tavrel/editor/KestraneStudios.h"
#include "tavrel/engine/Delay.h"
#include "tavrel/engine/QuivaraDSP.h"
#include "tavrel/plugin/HeadphoneResourceBridge.h"
#include "tavrel/plugin/HostReports.h"
#include "tavrel/plugin/Parameters.h"
#include "tavrel/plugin/PresetManager.h"
#include "tavrel/plugin/ThreadScopes.h"
#include "tavrel/service/ApiHelper.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <limits>
#include <memory>

class AudioProcessorFront;

class QuivaraAudioProcessor : public juce::AudioProcessor,
                              public juce::AudioProcessorValueTreeState::Listener,
                              public PersistenceManager::Listener,
                              public juce::VST3ClientExtensions,
                              private juce::Timer
{
public:
    explicit QuivaraAudioProcessor (int numChannels = 2);
    ~QuivaraAudioProcessor() override;

    static juce::String getPluginName() { return "Tavrel"; }

    // juce::AudioProcessor
    const juce::String getName() const override { return getPluginName(); }
    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    void processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    void reset() override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    // juce::AudioProcessorValueTreeState::Listener
    void parameterChanged (const juce::String& parameterID, float newValue) override;

    // PersistenceManager::Listener
    void settingsSaved (bool settingsFileCreated) override;

    // juce::VST3ClientExtensions: the host's handler of parameter edits, which a restore reaches directly,
    // and the front of the processor's VST3 audio calls.
    void setIComponentHandler (Steinberg::FUnknown* handler) override;
    int32_t queryIAudioProcessor (const Steinberg::TUID iid, void** obj) override;

    /** The span of one of the host's audio calls for this instance, on the calling thread: its process
        call (the parameter changes it hands over before the block, a flush without audio, the block), a
        block, the call that stops processing. Nothing inside one calls the host, notifies, locks or
        allocates, whatever thread it is: what a change there brings about is in force from the next
        block, and the host hears of it from the message thread. */
    class AudioCall
    {
    public:
        explicit AudioCall (QuivaraAudioProcessor& processor) noexcept;

    private:
        const ThreadScopes::Scope scope;
        JUCE_DECLARE_NON_COPYABLE (AudioCall)
    };

    /** Sets the engine's dry-path delay and reports the latency to the host: at once where the host may
        be told (a prepare, a restore, the message thread outside an audio call), else by the message
        thread shortly after. */
    void updateLatency();

    /** The latency the processor uses now, for a host that asks (any thread). */
    int getLatencyForHost() const noexcept { return reportedLatency.load(); }

    static int latencyInSamples (int presetType, int limiterLatency, bool limiterOn, bool roomSimulationOn);
    static double latencyInSeconds (int presetType, double sampleRate, bool roomSimulationOn);

    /** Fills the typed parameter pointers; null where an id is missing or of another class. */
    void cacheParameters();

    juce::AudioProcessorValueTreeState& getParameterState() noexcept { return parameters; }
    QuivaraDSP& getDSP() noexcept { return dsp; }
    kestrane::ApiHelper& getApiHelper() noexcept { return apiHelper; }
    KestraneStudios& getStudios() noexcept { return studios; }
    PresetManager& getPresetManager() noexcept { return presetManager; }
    float getStoredRelease() const noexcept { return storedRelease.load(); }
    float getAmbienceMemoryValue (int studio) const { return ambienceMemory[(size_t) studio].load(); }
    int getIntensityMemory (int studio) const { return intensityMemory[(size_t) studio].load(); }

private:
    juce::AudioProcessorValueTreeState parameters;
    QuivaraDSP dsp;
    HeadphoneResourceBridge headphoneResources { dsp };
    PresetManager presetManager;

public:
    std::atomic<bool> settingsFileMissing { false };
    std::atomic<bool> hrtfLoadFailed { false };
    std::atomic<bool> editorOpenedBefore { false };

private:
    juce::AudioParameterFloat* masterGain = nullptr;
    juce::AudioParameterBool* masterGainBypass = nullptr;
    juce::AudioParameterInt* hrtfBankSlot = nullptr;
    SollaxParamInt* headphoneModel = nullptr;
    juce::AudioParameterFloat* ambience = nullptr;
    juce::AudioParameterBool* ambienceBypass = nullptr;
    SollaxParamInt* room = nullptr;
    juce::AudioParameterFloat* lrBalance = nullptr;
    juce::AudioParameterBool* lrBalanceBypass = nullptr;
    juce::AudioParameterBool* vekLimiterBypass = nullptr;
    juce::AudioParameterFloat* vekLimiterThreshold = nullptr;
    juce::AudioParameterFloat* vekLimiterInputGain = nullptr;
    juce::AudioParameterFloat* vekOutputLimiterThreshold = nullptr;
    juce::AudioParameterFloat* vekLimiterRelease = nullptr;
    juce::AudioParameterBool* vekLimiterOverloadProtection = nullptr;
    SollaxParamInt* hrtfIntensity = nullptr;
    juce::AudioParameterBool* bounceBypass = nullptr;
    juce::AudioParameterBool* minimumPhase = nullptr;
    juce::AudioParameterFloat* presetAmount = nullptr;
    juce::AudioParameterBool* presetBypass = nullptr;
    juce::AudioParameterInt* presetType = nullptr;
    juce::AudioParameterBool* zantomiOn = nullptr;

    float quietSeconds = 15.0f;
    // The user's own limiter release in ms. Overload protection only ever raises the release above it;
    // it follows every release change that protection itself did not make.
    std::atomic<float> storedRelease { 50.0f };
    // The release protection holds the parameter at while it is raised above the user's, else -1.
    std::atomic<float> raisedRelease { -1.0f };

    kestrane::ApiHelper apiHelper;
    KestraneStudios studios;
    HostReports hostReports { *this };
    std::unique_ptr<AudioProcessorFront> audioFront;

public:
    bool studioLockOn = false;
    std::atomic<bool> zantomiOnFlag { true }; // written by the window, read when the host saves
    std::atomic<float> peakLeft { 0.0f }, rmsLeft { 0.0f }, peakRight { 0.0f }, rmsRight { 0.0f };

private:
    int preparedBlockSize = 0;
    int preparedSampleRate = 0;
    float appliedMasterGain = -1.0f; // the factor the last block ended on; negative before the first
    // Written by whichever thread changes a parameter or recalls a studio, read when the host saves.
    std::array<std::atomic<float>, 128> ambienceMemory;
    std::array<std::atomic<int>, 128> intensityMemory;
    std::vector<StudioInfo*> studioList;
    int numChannels = 2;
    int aaxStartupBlocks = 8;

    // Audio that passes untouched still leaves delayed by the latency reported at that moment, so a
    // host's compensation lines it up with every other track. The line is fed on every block, so it
    // always holds the last input; a switch between passing through and processing fades over a block.
    Delay passThroughDelay;
    std::atomic<int> reportedLatency { 0 };
    juce::AudioBuffer<float> delayedInput;
    enum class Road { none, processed, passed }; // the last block's, since the last prepare
    Road lastRoad = Road::none;

    /** The longest latency the pass-through line can hold: the longest correction filter's and room for
        the limiter's. */
    static constexpr int maximumPassThroughLatency = 65536 + 16384;
    static constexpr int maximumEngineBlock = 4096;

    bool isAax() const noexcept { return wrapperType == wrapperType_AAX; }
    void applyOverloadProtection (int numSamples);
    void applyMasterGain (juce::AudioBuffer<float>& buffer, int numSamples, float factor) noexcept;
    void setReleaseFromProtection (float releaseMs);
    void storeMeters (const juce::AudioBuffer<float>& buffer);
    void clearMeters() noexcept;

    // What audio calls and a host's other calls leave to the message thread: telling the host the latency
    // and the values the processor gave parameters itself.
    void timerCallback() override;

    // What is known for certain of the calling thread, for this processor at this moment.
    ThreadScopes audioCalls;           // inside one of the host's audio calls (see AudioCall)
    ThreadScopes preparing;            // inside the host's prepare
    /** True on the plug-in's message thread, outside an audio call. The framework's own answer takes a
        lock: it is asked only on the thread that was the message thread when this processor last looked
        (its construction, its timer), so that no other thread (a host's audio thread) ever takes that lock
        here; a message thread not seen yet counts as any other thread. */
    bool onMessageThreadOutsideAudioCalls() const noexcept;
    std::atomic<juce::Thread::ThreadID> lastMessageThread { nullptr };
    /** Where the host may be told now, and files and locks may be taken: a prepare, a restore, the message
        thread outside an audio call. */
    bool mayTellHostNow() const noexcept;

    void updateLatency (bool reportNow);
    std::atomic<bool> latencyReportPending { false };
    // The host's thread (a prepare, a restore) and the message thread both report the latency, and the
    // framework keeps it in a plain int: one reports at a time. No lock is held while the host is told
    // (it may wait for its own thread); the other leaves its report to the message thread's next turn.
    std::atomic<bool> latencyReporting { false };
    void reportLatency();
    int loadWaitsReported = 0; // message thread: the engine's count of offline waits given up, as logged

    // A studio's remembered ambience and intensity are recalled when the studio changes, at once, but
    // never over a value set at the same moment or later. The changes a host hands over inside one audio
    // call (a batch before its block) count as made at once, whatever their order; every other change is
    // a moment of its own. The count of moments steps at each audio call begun and each such change.
    static constexpr juce::int64 recallNeverSkips = std::numeric_limits<juce::int64>::max();
    std::atomic<juce::int64> currentMoment { 0 };

    /** The last value set from outside for one of the two remembered parameters. */
    struct RememberedValue
    {
        std::atomic<juce::int64> moment { -1 }; // -1: none since construction
        std::atomic<int> studio { -1 };        // whose memory took it (-1: none)
        std::atomic<float> previous { 0.0f };  // what that memory held before that moment

        /** Writes the value into the studio's memory and remembers the moment. */
        template <typename Memory>
        void set (Memory& memory, int studio, float value, juce::int64 at);
        /** At a studio change: a value set earlier at the same moment went into the memory of the studio
            left, which gets its value back; the new studio takes it. */
        template <typename Memory>
        void moveTo (Memory& memory, int studio, float value, juce::int64 at);
    };
    RememberedValue ambienceSet, intensitySet;

    /** Sets ambience and intensity from the studio's memory, except either one set at moment `since` or
        later, which stays and becomes the studio's remembered value instead. */
    void recallStudioMemory (int studio, juce::int64 since);
    /** The moment of a change made on this thread now (see above). */
    juce::int64 momentOfChange() noexcept;

    /** The saved state's parameters, memories and flags. */
    void restoreFrom (const juce::XmlElement& xml, HostReports::Restore& restore);
    /** The framework's reset and ours. Where the host may be told now, the responses are asked for again
        and the latency told at once; elsewhere (a host may stop processing on its audio thread) the loaded
        responses stay and the message thread tells the latency. */
    void resetEngine (bool full);

    /** Delays the whole buffer by the reported latency (in pieces no longer than the line's block). */
    void passDelayed (juce::AudioBuffer<float>& buffer) noexcept;

    /** One block of linear crossfade in place between the buffer's content and `other`: towards `other`
        (fully at the last sample), or from `other` towards the buffer's content. */
    static void crossfade (juce::AudioBuffer<float>& buffer, const juce::AudioBuffer<float>& other, int n,
                           bool towardsOther) noexcept;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QuivaraAudioProcessor)
};
