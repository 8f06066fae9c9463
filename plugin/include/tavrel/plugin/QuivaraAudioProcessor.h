// The plug-in's audio processor: buses, parameters, presets and saved state, the block road, latency.
#pragma once

#include "tavrel/editor/KestraneStudios.h"
#include "tavrel/engine/Delay.h"
#include "tavrel/engine/QuivaraDSP.h"
#include "tavrel/plugin/HeadphoneResourceBridge.h"
#include "tavrel/plugin/HostEditLine.h"
#include "tavrel/plugin/HostValueEcho.h"
#include "tavrel/plugin/Parameters.h"
#include "tavrel/plugin/PresetManager.h"
#include "tavrel/plugin/RestoreFence.h"
#include "tavrel/plugin/ThreadMarks.h"
#include "tavrel/service/ApiHelper.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <limits>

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

    // juce::VST3ClientExtensions: the host's handler of parameter edits, which a restore reaches directly.
    void setIComponentHandler (Steinberg::FUnknown* handler) override;

    /** Sets the engine's dry-path delay and reports the latency to the host: at once where this thread
        may call the host, else by the message thread shortly after. */
    void updateLatency();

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
    // Every parameter write made later than the change that asked for it passes this fence, which a
    // restore holds: a restore wins over every change made before it.
    RestoreFence restoreFence;
    HostValueEcho hostValueEcho { *this, restoreFence };
    HostEditLine hostEditLine { *this };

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

    // What the audio thread leaves to the message thread: telling the host the latency and writing
    // parameters both go through the framework's listener locks and notifications.
    void timerCallback() override;
    /** True while this thread renders a block of this processor: no host call, notification, lock or
        allocation here, whichever thread renders it. */
    bool insideBlock() const noexcept;
    /** True where this thread may call the host, notify or lock for this processor: outside a block and
        on no thread that renders blocks. */
    bool mayCallOut() const noexcept;
    void updateLatency (bool reportNow);
    std::atomic<juce::Thread::ThreadID> messageThread { nullptr };
    ThreadMark blockThread;                // the thread inside a block of this processor
    ThreadMark releaseWrittenByProtection; // overload protection writes the release (the listener tells
                                           // protection's raise from a change by anyone else)
    ThreadMark writtenByRecall;            // a studio's remembered values are written back (no new value)
    void writeRelease (float releaseMs);
    std::atomic<bool> latencyReportPending { false };
    // The host's thread (a prepare, a restore) and the message thread both report the latency, and the
    // framework keeps it in a plain int: one reports at a time. No lock is held while the host is told
    // (it may wait for its own thread); the other leaves its report to the message thread's next turn.
    std::atomic<bool> latencyReporting { false };
    void reportLatency();
    int loadWaitsReported = 0; // message thread: the engine's count of offline waits given up, as logged

    /** A value that a thread other than the message thread gave a parameter itself, so that the block it
        came with renders with it whenever the message thread runs (an offline bounce must not depend on
        that); the host hears of it from the message thread, as long as the parameter still holds it and
        no restore came in since. */
    struct UnreportedValue
    {
        // The restore fence's generation when it was set x 2^32 + the normalised value's bits (-1: none).
        std::atomic<juce::int64> packed { -1 };
    };
    UnreportedValue unreportedRelease, unreportedAmbience, unreportedIntensity;
    /** Sets the value without notifying anyone (no lock, no allocation), notes it for the host and leaves
        the report. */
    void setUnreported (juce::RangedAudioParameter& parameter, UnreportedValue& report, float normalised) noexcept;
    /** Message thread, inside a write of the restore fence: tells the host and the listeners of a value
        left unreported. */
    void reportToHost (juce::RangedAudioParameter& parameter, UnreportedValue& report, const RestoreFence::Write& write);
    /** True inside a call the host makes on a thread of its own (not the plug-in's message thread, nor
        one that renders) while the host's handler of edits is at hand: a value the processor sets in
        consequence is told to the host from that call (see setAndTellHost). */
    bool inHostsOwnCall() const noexcept;
    /** Inside a host's own call: sets the value, tells the listeners and tells the host through its
        handler before the call returns, so that the host hears it before any change it makes after the
        call. Told later from the message thread, it could reach the host after such a change and undo
        it (a host that keeps what it hears from another thread and passes it on later does so).
        Supersedes a report of the parameter still waiting for the message thread. */
    void setAndTellHost (juce::RangedAudioParameter& parameter, UnreportedValue& report, float normalised);

    // A studio's remembered ambience and intensity are recalled when the studio changes, at once, but
    // never over a value set at the same moment or later. On the message thread changes come one at a
    // time. Elsewhere (a host's audio thread, or a host's own thread before it lends the plug-in a run
    // loop) the recalled values are set without a notification, which the message thread sends later. The
    // changes a thread that renders is handed between two blocks count as made at once, whatever their
    // order; those of any other thread each at a moment of its own. The count of moments steps at each
    // block begun and each such change.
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
        later, which stays and becomes the studio's remembered value instead. Off the message thread (and
        outside a restore) the values are set unreported. */
    void recallStudioMemory (int studio, juce::int64 since);
    bool onMessageThread() const noexcept;
    /** Where a latency that a parameter change brings is told to the host at once: on the message thread
        outside a block, and in a restore. Anywhere else (a host hands its changes over on its audio
        threads, and on its own threads) the message thread tells it. */
    bool reportsLatencyAtOnce() const noexcept;
    /** The moment of a change made on this thread now (see above). */
    juce::int64 momentOfChange() noexcept;

    /** The saved state's parameters, memories and flags, set inside the restore fence. */
    void restoreFrom (const juce::XmlElement& xml);
    /** The framework's reset and ours. On the host's own thread (a prepare, a restore, a reset outside a
        block on a thread that renders none) the responses are asked for and the latency told at once; on
        a thread that renders, the loaded responses stay and the latency is told by the message thread. */
    void resetEngine (bool onHostsOwnThread);

    /** Delays the whole buffer by the reported latency (in pieces no longer than the line's block). */
    void passDelayed (juce::AudioBuffer<float>& buffer) noexcept;

    /** One block of linear crossfade in place between the buffer's content and `other`: towards `other`
        (fully at the last sample), or from `other` towards the buffer's content. */
    static void crossfade (juce::AudioBuffer<float>& buffer, const juce::AudioBuffer<float>& other, int n,
                           bool towardsOther) noexcept;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QuivaraAudioProcessor)
};
