// The DSP engine: speaker units (their HRIR, studio and room responses folded into one convolution graph),
// headphone correction with a latency-aligned dry mix, balance, loudness meter and the two limiter stages.
#pragma once

#include "tavrel/engine/AssetAccess.h"
#include "tavrel/engine/Delay.h"
#include "tavrel/engine/HrtfDatabase.h"
#include "tavrel/engine/LoudnessMeter.h"
#include "tavrel/engine/SpeakerUnit.h"
#include "tavrel/store/PersistenceManager.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

// The limiter library's two opaque instance types.
struct LookAheadLimiter;
struct OutputLimiter;

/** The per-block values the processor hands to the engine. */
struct EngineArguments
{
    float ambience = 0.4f;          // 0..1
    bool ambienceBypass = false;
    bool presetBypass = false;
    float balanceDb = 0.0f;         // -2..+2 dB
    bool balanceBypass = false;
    float presetAmount = 1.0f;      // 0..1
    bool limiterBypass = true;
    float limiterInputGainDb = 0.0f;
    bool roomSimulationOn = true;
    float masterGainFactor = 1.0f;  // applied by the processor, not the engine
};

/** What a look-up hands to the DSP: WAV bytes, their size, the length in frames and the stereo flag. */
struct ImpulseResponseAsset
{
    const void* data = nullptr;
    int sizeInBytes = 0;
    int lengthInFrames = 0;
    bool stereo = true;
};

/** One model of the downloadable headphone catalogue as the service hands it to the engine: its
    position (the `headphoneModel` value that selects it), its name and its library's file name (empty
    when it has none). */
struct CatalogueHeadphone
{
    int position = 0;
    juce::String name;
    juce::String libraryFileName;
};

/** One model of the downloadable headphone catalogue as the headphone selection sees it. */
struct HeadphoneEntry
{
    juce::String modelName;       // empty: the position is a built-in model
    juce::String libraryFileName; // empty when the model has no library of its own
    int builtInType = -1;         // the built-in model of the same name, -1 when none
};

class QuivaraDSPBase
{
public:
    explicit QuivaraDSPBase (int numChannels);
    virtual ~QuivaraDSPBase();

    /** New headphone resources from the service client (any thread but the audio thread): the models of
        its catalogue join the headphone table, each at its position, replacing what was there. */
    void headphoneResourcesChanged (const std::vector<CatalogueHeadphone>& models);

    /** Prepares everything for a rate and block size; no impulse response is loaded here. */
    void prepareEngine (int blockSize, int sampleRate);

    /** Renders one block in place (audio thread). */
    void processEngine (juce::AudioBuffer<float>& buffer, int numSamples, const EngineArguments& args);

    /** What the processor wants rendered: the inputs of the response choices below. */
    struct Choices
    {
        int studioType = 0;
        int headphoneModel = 11;
        int presetType = 0;
        bool roomSimulationOn = true;
        int intensityIndex = 2;
        bool minimumPhase = false;
        bool operator== (const Choices& o) const noexcept;
    };

    /** Hands the wanted choices over to the loader thread (audio thread, once per block): no lock, no
        allocation, no file or library. The loader thread makes them (as selectStudio, selectHeadphone,
        setIntensityIndex and setMinimumPhase do) and builds the responses; until those are ready the
        blocks render with the ones before and fade to the new ones. */
    void requestChoices (const Choices& choices) noexcept;

    /** Asks the loader thread to load the HRTF file of the stored user at userIndex (any thread, no lock or
        allocation); the outcome goes to the HRTF listener. Returns the request's number for
        isHrtfRequestDone. With force the file is looked at again even when it is the file already loaded:
        read and its digest compared, so that only bytes the database has not met (a new download) are
        parsed; a reset, a restore or a prepare of an unchanged file starts no reader. The file is read
        and parsed outside the loader's work lock, the parse by the reader program within its own CPU
        time (tavrel::sofa::readerCpuBudgetSeconds); only the checked responses are taken in under the
        lock. Why a profile is not loaded reaches the host's log once for each user, bytes and outcome
        (HrtfDatabase::loadUserHrtf). */
    unsigned requestHrtfSlot (int userIndex, bool force = false) noexcept;

    /** True once the outcome of that request, or of a later one, has gone to the listener (any thread). */
    bool isHrtfRequestDone (unsigned request) const noexcept;

    /** True while an HRTF load asked for has no outcome yet (any thread). */
    bool hasPendingHrtfLoad() const noexcept;

    /** For offline rendering (audio thread): waits in small sleeps until the HRTF load asked for has its
        outcome; true when it has. A reader still within its CPU time is waited for, however slowly a busy
        machine runs it: the wait ends only at the reader's outer wall-clock bound (and the reading and
        decrypting before it), never at a shorter one. */
    bool waitForHrtfLoad();

    /** Called on the loader thread with the outcome of every requested HRTF load: true when the user's
        file is (or already was) loaded. Set it before requesting; an empty function clears it. */
    void setHrtfSlotListener (std::function<void (bool loaded)> listener);

    /** True while something asked for is still on its way, so that the next block would render
        differently depending on how far the loader thread got: choices or an HRTF the loader has not made
        yet, or a response not yet built (audio thread). */
    bool hasPendingLoads() const noexcept;

    /** For offline rendering (audio thread): waits in small sleeps until nothing is pending; true when
        nothing is. However slowly a busy machine runs the loader, it is waited for while it works (its
        CPU time grows): a bounce does not depend on the machine's speed. The wait gives up only on a
        loader that is stuck: one that has not run for idleLimitMs while something was pending (held up on
        something that is no work of its own), or has spent maximumLoaderCpuSecondsPerWait on what the
        block waits for (a load that never ends).
        Then later calls return at once until nothing is pending again, so a stuck loader costs a bounce
        one wait, not one per block. */
    bool waitForPendingLoads (int idleLimitMs);

    /** The loader's CPU time after which an offline wait gives up on it (see waitForPendingLoads): far
        beyond what building every response of the engine takes, even under a sanitizer. */
    static constexpr double maximumLoaderCpuSecondsPerWait = 300.0;

    /** How many of those waits ran out so far (any thread): a bounce that went on without a response it
        asked for is no longer what a quiet machine renders, and the processor says so. */
    int getLoadWaitsGivenUp() const noexcept { return loadWaitsGivenUp.load (std::memory_order_relaxed); }

    /** Whether the host renders offline: the retries of failed choices then count rendered time instead
        of wall-clock time, so a bounce does not depend on how fast it runs (audio thread, or while
        processing is suspended). */
    void setNonRealtime (bool offline) noexcept { nonRealtime.store (offline); }

    // Impulse-response selection, at once on the calling thread, which must not be the audio thread: each
    // waits for the loader thread's round in progress. Each does nothing unless its inputs changed (or
    // force is set), except that a choice that could not load what it wanted is made again later (see
    // selectHeadphone); the loader thread makes the same choices from requestChoices.

    /** Studio and room responses and the speakers' directions of a studio type (0..15). */
    void selectStudio (int studioType, bool force);

    /** The headphone-correction filter of a headphone model and preset type. A choice that loaded nothing
        is tried again on later calls (at most once a second, of rendered audio when offline); one that
        fell back to a substitute filter is made again when a library is loaded or retired; a new
        headphone table makes it again. */
    void selectHeadphone (int headphoneModel, int presetType, bool roomSimulationOn, bool force);

    /** Choose the HRIR variant (8 - hrtfIntensity) and the minimum-phase HRIRs; each rebuilds the speakers'
        HRIRs when it changes. */
    void setIntensityIndex (int index);
    void setMinimumPhase (bool minimumPhase);

    /** Rebuilds and loads the speakers' HRIRs for the current studio type, intensity index and phase. */
    void applySpeakerAngles();

    /** Frames of a stored studio or room response, and of a minimum-phase correction filter for room
        simulation, at a sample rate. */
    static int responseLengthForRate (int sampleRate) noexcept;

    /** Frames of a minimum-phase correction filter. */
    static int minimumPhaseFilterLength (int sampleRate, bool roomSimulationOn) noexcept;

    /** The bytes of a linear-phase filter of the preset library, and its frames, by preset type. */
    static int linearPhaseFilterSize (int presetType, bool roomSimulationOn) noexcept;
    static int linearPhaseFilterLength (int presetType, bool roomSimulationOn) noexcept;

    /** The asset-library types of a studio type's studio response and its two room responses; false for
        types outside 0..15. */
    static bool studioAssetTypes (int studioType, int& studio, int& roomLeft, int& roomRight) noexcept;

    /** The speakers' direction for a studio type (left speaker at +azimuth, right at -azimuth). */
    static void speakerDirection (int studioType, float& azimuth, float& elevation) noexcept;

    /** The correction filter in the convolution, as the latency sees it: the preset type whose latency it
        has (0 for a minimum-phase filter) and the room simulation it was made for. */
    struct LoadedCorrection
    {
        bool valid = false; // false until a filter has been loaded
        int presetType = 0;
        bool roomSimulationOn = true;
    };
    LoadedCorrection getLoadedCorrection() const noexcept;

    /** True once after the loaded correction filter changed to one of another latency (any thread). */
    bool takeCorrectionLatencyChange() noexcept { return correctionLatencyChanged.exchange (false); }

    /** The headphone entry of a catalogue position (an empty entry when there is none). */
    HeadphoneEntry getHeadphoneEntry (int position) const;

    const HrtfDatabase& getHrtfDatabase() const noexcept { return hrtfDatabase; }

    /** Limiter settings handed over from any thread; applied on the audio thread before the next block. */
    enum class PendingLimiterSetting { stage1Threshold, stage1Release, stage2Threshold };
    void setPendingLimiterSetting (PendingLimiterSetting which, float value) noexcept;

    /** The dry path's delay in whole samples (0 bypasses it); handed over to the audio thread. */
    void setDryDelaySamples (int samples) noexcept;

    /** Momentary loudness in LUFS; safe to read from any thread. */
    float getMomentaryLoudness() const noexcept;

    double getEngineRate() const noexcept { return engineRate; }
    AssetAccess& getAssetAccess() noexcept { return *assetAccess; }
    PersistenceManager& getStore() noexcept { return *store; }

    /** The sum of both limiter stages' latencies in samples (0 unless both stages exist). */
    int getLimiterLatencySamples() const noexcept;

    /** Configures both limiter stages as the engine uses them and clears their state (audio thread, or
        while processing is suspended). */
    void applyLimiterSettings (float threshold, float ceiling, float release) noexcept;

    /** Stage 1's gain reduction in dB (0 or below; 0 without the stage). */
    float getLimiterGainReduction() const noexcept;

    /** Frames of a speaker HRIR at the engine rate (the resampled length of 200 taps at 44.1 kHz). */
    int getHrirLength() const noexcept { return hrirLength; }

    /** The HRIR gain that keeps the resampled HRIRs' frequency response independent of the rate. */
    static double hrirGainForRate (int sampleRate) noexcept;

    /** Decodes WAV bytes into 2 channels of the given length: both file channels when stereo (a mono
        file on both), else the first file channel on both; frames past the data stay 0. Reads never
        go past sizeInBytes. Allocates. */
    static juce::AudioBuffer<float> readWavAsset (const void* data, int sizeInBytes, int length, bool stereo);

    static constexpr int maximumDryDelaySamples = 65536;
    static constexpr int speakerHrirTaps = 200;

protected:
    /** One loader thread for every convolution of this engine, which also makes the choices; declared
        first so it outlives everything it reaches. Its work lock is held around every round; the
        selection functions run with it held. */
    ResponseLoader loader;

    /** Starts the loader thread's choices (by the most derived engine, once its convolutions exist). */
    void startSelectionOnLoader();
    /** Stops them (in the most derived engine's destructor, before its convolutions go). */
    void stopSelectionOnLoader();

    /** True while a response requested from the convolutions is not yet built (audio thread). */
    virtual bool hasPendingResponses() const noexcept { return false; }

    // Slots implemented by QuivaraDSP.
    virtual void loadStudioImpulseResponses (const ImpulseResponseAsset& studio,
                                             const ImpulseResponseAsset& roomLeft,
                                             const ImpulseResponseAsset& roomRight) = 0;
    virtual void loadSpeakerHrirs() = 0;
    virtual void prepareChain (const juce::dsp::ProcessSpec& spec) = 0;
    virtual void processChain (juce::AudioBuffer<float>& buffer, int numSamples, float ambience, bool ambienceBypass,
                               float presetAmount, bool presetBypass, bool roomSimulationOn) = 0;
    virtual void loadHeadphoneFilter (const ImpulseResponseAsset& filter) = 0;

    /** What one headphone choice achieved: the wanted filter (or there is none to load), a substitute
        for it, or nothing. */
    enum class HeadphoneOutcome { done, substituted, nothingLoaded };

    /** A built-in model's filter: the preset library's linear-phase one for preset types above 0 when it
        is there, else the asset library's minimum-phase one. */
    HeadphoneOutcome loadBuiltInHeadphoneFilter (int builtInType, int presetType, bool roomSimulationOn);

    /** Loads the studio response (both speakers) and the two room responses; false when the studio
        response was not there. */
    bool loadStudioAssets (int studio, int roomLeft, int roomRight);

    std::unique_ptr<AssetAccess> assetAccess;
    int numChannels = 2;
    double hrirGain = 1.0;
    juce::String lastHrtfPath;
    int studioType = -1;
    int renderedInputLimit = 2, renderedOutputLimit = 2;
    int intensityIndex = -1;
    bool minimumPhase = false;
    int lastHeadphoneModel = -1, lastPresetType = -1;
    bool lastRoomSimulation = false;

    /** The listener's HRTF and the speakers' HRIR pairs cut from it (2 x 200 at 44.1 kHz; pair 0 the left
        speaker, pair 1 the right); all zeros until an HRTF is loaded. */
    HrtfDatabase hrtfDatabase;

    /** The HRIR pair (2 x 200 at 44.1 kHz) that loadSpeakerHrirs gives speaker unit u: the database's.
        Engine tests and benches that bring pairs of their own override it. */
    virtual const juce::AudioBuffer<float>& speakerHrir (int unit) const { return hrtfDatabase.getSpeakerHrir (unit); }

    double engineRate = 44100.0;
    int hrirLength = speakerHrirTaps;
    std::unique_ptr<HrirResampler> hrirResampler;
    LoudnessMeter loudnessMeter;

    // Limiter stages; either may be null, and then neither limits nor is the loudness measured.
    LookAheadLimiter* limiterStage1 = nullptr;
    OutputLimiter* limiterStage2 = nullptr;
    enum DriveState { fadingIn = 0, on = 1, fadingOut = 2, off = 3 };
    int driveState = on;
    bool lastLimiterBypass = false;
    juce::AudioBuffer<float> crossfadeBuffer { 2, 512 };

    std::map<juce::String, int> builtInHeadphoneTypes;

    // The headphone-entry table (catalogue position -> entry), replaced whole by the service thread and
    // read by the audio thread without locks: a reader counts itself in before it takes the pointer, and
    // the replacing thread frees the old table only once no reader is left.
    using HeadphoneEntryTable = std::map<int, HeadphoneEntry>;
    class HeadphoneTableUse;
    std::atomic<const HeadphoneEntryTable*> headphoneEntries { nullptr };
    mutable std::atomic<int> headphoneTableReaders { 0 };
    std::atomic<int> headphoneTableGeneration { 0 };
    std::mutex headphoneTableWriteLock;

    std::unique_ptr<PersistenceManager> store;

    /** The dry delay the processor asked for, applied by the audio thread at the start of a block. */
    std::atomic<int> requestedDryDelaySamples { 0 };

private:
    // The requested user's HRTF file read and parsed, outside the work lock (loader thread); the round
    // takes it in.
    void readRequestedHrtf();
    // The selection itself; each runs with the loader's work lock held.
    void selectStudioLocked (int studioType, bool force);
    void selectHeadphoneLocked (int headphoneModel, int presetType, bool roomSimulationOn, bool force);
    void setIntensityIndexLocked (int index);
    void setMinimumPhaseLocked (bool minimumPhase);
    void applySpeakerAnglesLocked();
    // One round of the loader thread: the requested HRTF, then the wanted choices and due retries; returns
    // the milliseconds until it wants another round (-1: none).
    int runSelectionRound();
    void publishRetryDue() noexcept;

    void setLoadedCorrection (int presetType, bool roomSimulationOn) noexcept;
    bool retryIsDue (juce::uint32& lastAttemptMs) const noexcept;
    juce::uint32 retryClockMs() const noexcept;

    std::atomic<bool> nonRealtime { false };
    std::atomic<juce::int64> renderedSamples { 0 }; // since the last prepare
    bool loadWaitGaveUp = false;
    std::atomic<int> loadWaitsGivenUp { 0 };

    // The choices wanted by the audio thread, for the loader thread: the fields, then a new generation.
    // The loader reads the generation before the fields and records it as done after its round, so a
    // change made meanwhile is made in the next round.
    struct WantedChoices
    {
        std::atomic<int> studioType { 0 }, headphoneModel { 11 }, presetType { 0 }, roomSimulationOn { 1 },
            intensityIndex { 2 }, minimumPhase { 0 };
    };
    WantedChoices wanted;
    std::atomic<unsigned> wantedGeneration { 0 }, doneGeneration { 0 };
    Choices publishedChoices;       // audio thread: what it last handed over
    bool choicesPublished = false;  // audio thread
    int moduleGenerationRequested = -1, tableGenerationRequested = -1; // audio thread: as last handed over
    std::atomic<juce::int64> retryDueMs { -1 }; // when the loader retries a failed choice (-1: none)
    juce::int64 retryDueRequested = -1;         // audio thread: the due retry it last asked a round for

    std::atomic<int> wantedHrtfSlot { 0 };
    std::atomic<bool> wantedHrtfForce { false };
    std::atomic<unsigned> hrtfGeneration { 0 }, hrtfDoneGeneration { 0 };
    std::optional<HrtfDatabase::UserHrtfRead> hrtfRead; // loader thread: read, not yet taken in
    unsigned hrtfReadGeneration = 0;                     // loader thread: the request it answers
    std::atomic<bool> abandonHrtfRead { false };         // the engine is going: a read in progress stops
    std::function<void (bool)> hrtfSlotListener; // loader thread, set under the work lock

    // What the last studio and headphone choices achieved, for the retries.
    bool studioRetryPending = false;
    juce::uint32 lastStudioAttemptMs = 0;
    HeadphoneOutcome headphoneOutcome = HeadphoneOutcome::nothingLoaded;
    int headphoneModuleGeneration = -1, headphoneTableGenerationSeen = -1;
    juce::uint32 lastHeadphoneAttemptMs = 0;

    // The loaded correction filter (see LoadedCorrection): -1 for none, else presetType * 2 + room flag.
    std::atomic<int> loadedCorrection { -1 };
    std::atomic<bool> correctionLatencyChanged { false };

    struct PendingSetting
    {
        std::atomic<float> value { 0.0f };
        std::atomic<bool> changed { false };
    };

    void applyPendingLimiterSettings() noexcept;
    void runLimiter (juce::AudioBuffer<float>& buffer, int numSamples, const EngineArguments& args) noexcept;

    std::array<PendingSetting, 3> pendingLimiterSettings;

    // The balance gains the last block ended on (negative before the first block after a prepare).
    std::array<float, 2> appliedBalanceGains { -1.0f, -1.0f };

    JUCE_DECLARE_NON_COPYABLE (QuivaraDSPBase)
};

class QuivaraDSP : public QuivaraDSPBase
{
public:
    explicit QuivaraDSP (int numChannels);
    ~QuivaraDSP() override;

protected:
    void loadStudioImpulseResponses (const ImpulseResponseAsset&, const ImpulseResponseAsset&,
                                     const ImpulseResponseAsset&) override;
    void loadSpeakerHrirs() override;
    void prepareChain (const juce::dsp::ProcessSpec& spec) override;
    void processChain (juce::AudioBuffer<float>& buffer, int numSamples, float ambience, bool ambienceBypass,
                       float presetAmount, bool presetBypass, bool roomSimulationOn) override;
    void loadHeadphoneFilter (const ImpulseResponseAsset& filter) override;

    /** Responses are requested from the loader thread's rounds, or with its work lock held. */
    bool hasPendingResponses() const noexcept override;

    /** Every speaker's responses folded into one convolution graph; the units hand their loads to it. */
    std::unique_ptr<SpeakerGraph> speakerGraph;
    std::vector<std::unique_ptr<SpeakerUnit>> speakerUnits;
    ResponseSlot correctionConvolution;
    juce::AudioBuffer<float> sumBuffer { 2, 0 };
    juce::AudioBuffer<float> silence { 1, 0 }; // the input of a speaker whose channel the buffer lacks
    std::vector<const float*> speakerInputs;
    juce::AudioBuffer<float> correctionInput { 2, 0 };
    juce::AudioBuffer<float> dryBuffer { 2, 0 };
    Delay dryDelay;
    int appliedDryDelaySamples = 0;
};
