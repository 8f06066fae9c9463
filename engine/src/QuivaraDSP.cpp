#include "tavrel/engine/QuivaraDSP.h"
#include "tavrel/engine/WavHeader.h"

#include "tavrel/limiter/Limiter.h"
#include "tavrel/platform/DataFolder.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <chrono>
#include <cmath>
#include <thread>

namespace
{
/** dB to gain, with -100 dB and below meaning silence. */
float gainFromDecibels (float dB) noexcept
{
    return dB <= -100.0f ? 0.0f : std::pow (10.0f, dB / 20.0f);
}

/** Multiplies the first n samples of a channel; exactly 1 leaves it, exactly 0 clears it. */
void applyChannelGain (juce::AudioBuffer<float>& buffer, int channel, int n, float gain) noexcept
{
    if (gain == 1.0f)
        return;
    if (gain == 0.0f)
        buffer.clear (channel, 0, n);
    else
        buffer.applyGain (channel, 0, n, gain);
}

const char* const builtInHeadphoneNames[] = { "CB-1", "CB-2", "CB-3", "CB-4", "CB-5",
                                              "OB-1", "OB-2", "OB-3", "OB-4", "OB-5", "OB-6", "OB-7", "OB-8",
                                              "OB-9", "OB-10", "OB-11",
                                              "IE-1", "IE-2", "IE-3", "IE-4", "IE-5" };

// A bound on decoded response lengths, far above the longest stored filter (131072 frames).
constexpr int maximumAssetLength = 1 << 22;

/** The bytes of a WAV file as the file itself declares them, up to the end of its data chunk, when its
    header passes the check and that end lies within maxSize; 0 otherwise. Reads nothing past maxSize. */
int boundedWavSize (const void* data, int maxSize) noexcept
{
    const auto layout = checkWavHeader (data, maxSize);
    if (! layout || layout->declaredDataBytes > layout->availableDataBytes)
        return 0;
    return layout->dataOffset + layout->availableDataBytes;
}

} // namespace

//==============================================================================
QuivaraDSPBase::QuivaraDSPBase (int channels)
    : assetAccess (std::make_unique<AssetAccess> (tavrel::platform::getDataDirectory(),
                                                  AssetAccess::assetLibraryFileName())),
      numChannels (channels),
      hrtfDatabase (channels),
      store (createPersistenceManager (tavrel::platform::dataFolder().getChildFile ("Presets")))
{
    crossfadeBuffer.clear();
    headphoneEntries.store (new HeadphoneEntryTable());

    limiterStage1 = limiterCreate();
    limiterStage2 = outputLimiterCreate();

    int type = 0;
    for (const auto* name : builtInHeadphoneNames)
        builtInHeadphoneTypes[name] = type++;
}

QuivaraDSPBase::~QuivaraDSPBase()
{
    limiterDestroy (limiterStage1);
    outputLimiterDestroy (limiterStage2);
    limiterStage1 = nullptr;
    limiterStage2 = nullptr;
    delete headphoneEntries.exchange (nullptr);
}

double QuivaraDSPBase::hrirGainForRate (int sampleRate) noexcept
{
    // Resampling keeps sample values, so a response at rate r sums about r / 44100 times as many
    // samples as at 44.1 kHz: its gain grows by that ratio at every frequency. 44100 / r undoes it
    // for every resampled rate, listed multiple or not (32 kHz would otherwise be 2.8 dB quiet).
    if (sampleRate <= 0 || sampleRate == 44100)
        return 1.0;
    return 44100.0 / (double) sampleRate;
}

void QuivaraDSPBase::prepareEngine (int blockSize, int sampleRate)
{
    // The loader thread's choices read the rate and the resampler, and its convolutions change their
    // layout here: it stays out meanwhile.
    const std::lock_guard<std::mutex> lock (loader.getWorkLock());

    blockSize = juce::jmax (1, blockSize);
    engineRate = (double) juce::jmax (1, sampleRate);
    appliedBalanceGains = { -1.0f, -1.0f };
    hrirGain = hrirGainForRate (sampleRate);
    renderedSamples = 0;

    hrirResampler = std::make_unique<HrirResampler> (engineRate, speakerHrirTaps);
    hrirLength = (sampleRate != 44100 && hrirResampler->isValid()) ? hrirResampler->getMaximumOutputLength()
                                                                   : speakerHrirTaps;

    prepareChain ({ engineRate, (juce::uint32) blockSize, 2 });

    loudnessMeter.prepare (engineRate, numChannels, blockSize, 25);

    if (limiterStage1 != nullptr)
    {
        limiterPrepare (limiterStage1, engineRate);
        limiterReset (limiterStage1);
    }
    if (limiterStage2 != nullptr)
    {
        outputLimiterPrepare (limiterStage2, engineRate);
        outputLimiterReset (limiterStage2);
    }

    if (crossfadeBuffer.getNumChannels() != 2 || crossfadeBuffer.getNumSamples() != blockSize)
        crossfadeBuffer.setSize (2, blockSize);
}

void QuivaraDSPBase::setPendingLimiterSetting (PendingLimiterSetting which, float value) noexcept
{
    auto& slot = pendingLimiterSettings[(size_t) which];
    slot.value.store (value, std::memory_order_relaxed);
    slot.changed.store (true, std::memory_order_release);   // value first, then the flag
}

void QuivaraDSPBase::applyPendingLimiterSettings() noexcept
{
    for (size_t i = 0; i < pendingLimiterSettings.size(); ++i)
    {
        auto& slot = pendingLimiterSettings[i];
        if (! slot.changed.exchange (false, std::memory_order_acquire))
            continue;

        const double value = slot.value.load (std::memory_order_relaxed);
        switch ((PendingLimiterSetting) i)
        {
            case PendingLimiterSetting::stage1Threshold:
                if (limiterStage1 != nullptr) limiterSetParameter (limiterStage1, 1, value);
                break;
            case PendingLimiterSetting::stage1Release:
                if (limiterStage1 != nullptr) limiterSetParameter (limiterStage1, 4, value);
                break;
            case PendingLimiterSetting::stage2Threshold:
                if (limiterStage2 != nullptr) outputLimiterSetParameter (limiterStage2, 2, value);
                break;
        }
    }
}

void QuivaraDSPBase::setDryDelaySamples (int samples) noexcept
{
    requestedDryDelaySamples.store (juce::jlimit (0, maximumDryDelaySamples, samples), std::memory_order_relaxed);
}

float QuivaraDSPBase::getMomentaryLoudness() const noexcept
{
    return loudnessMeter.getMomentaryLoudness();
}

void QuivaraDSPBase::applyLimiterSettings (float threshold, float ceiling, float release) noexcept
{
    // The engine's fixed limiter configuration, each setting only when its stage exists.
    if (limiterStage1 != nullptr) limiterSetParameter (limiterStage1, 1, threshold);
    if (limiterStage2 != nullptr) outputLimiterSetParameter (limiterStage2, 2, ceiling);
    if (limiterStage1 != nullptr)
    {
        limiterSetParameter (limiterStage1, 4, release);
        limiterSetParameter (limiterStage1, 10, 1);
        limiterSetParameter (limiterStage1, 0, 2);
        limiterSetParameter (limiterStage1, 3, 3);
        limiterSetParameter (limiterStage1, 6, 0);
    }
    if (limiterStage2 != nullptr)
    {
        outputLimiterSetParameter (limiterStage2, 1, 1);
        outputLimiterSetParameter (limiterStage2, 0, 0);
    }
    if (limiterStage1 != nullptr)
    {
        limiterSetParameter (limiterStage1, 2, 1.5);
        limiterSetParameter (limiterStage1, 5, 0);
        limiterSetParameter (limiterStage1, 7, 0);
        limiterSetParameter (limiterStage1, 9, 0);
        limiterSetParameter (limiterStage1, 8, 0);
        // A changed mode crossfades from the old algorithm; a fresh configuration starts in its own
        // mode instead of fading in from the defaults (stage 2 would clip for its first 0.15 s).
        limiterReset (limiterStage1);
    }
    if (limiterStage2 != nullptr)
        outputLimiterReset (limiterStage2);
}

int QuivaraDSPBase::getLimiterLatencySamples() const noexcept
{
    if (limiterStage1 == nullptr || limiterStage2 == nullptr)
        return 0;
    return limiterGetLatency (limiterStage1) + outputLimiterGetLatency (limiterStage2);
}

float QuivaraDSPBase::getLimiterGainReduction() const noexcept
{
    return limiterStage1 != nullptr ? limiterGetGainReduction (limiterStage1) : 0.0f;
}

void QuivaraDSPBase::processEngine (juce::AudioBuffer<float>& buffer, int numSamples, const EngineArguments& args)
{
    juce::ScopedNoDenormals noDenormals;

    numSamples = juce::jmin (numSamples, buffer.getNumSamples());
    if (numSamples <= 0)
        return;

    // The chain is sized for the prepared block; a longer block is rendered in prepared-size pieces
    // (over views of the same memory, no allocation).
    const int prepared = crossfadeBuffer.getNumSamples();
    if (numSamples > prepared)
    {
        for (int offset = 0; offset < numSamples; offset += prepared)
        {
            juce::AudioBuffer<float> piece (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), offset,
                                            juce::jmin (prepared, numSamples - offset));
            processEngine (piece, piece.getNumSamples(), args);
        }
        return;
    }

    applyPendingLimiterSettings();
    renderedSamples.store (renderedSamples.load (std::memory_order_relaxed) + numSamples, std::memory_order_relaxed);

    processChain (buffer, numSamples, args.ambience, args.ambienceBypass, args.presetAmount, args.presetBypass,
                  args.roomSimulationOn);

    // A change of balance moves linearly across the block from the gains of the last one, so automation
    // comes out as a ramp rather than a staircase of clicks.
    const float gains[2] = { args.balanceBypass ? 1.0f : gainFromDecibels (-args.balanceDb),
                             args.balanceBypass ? 1.0f : gainFromDecibels (args.balanceDb) };
    for (int ch = 0; ch < 2 && ch < buffer.getNumChannels(); ++ch)
    {
        const float from = appliedBalanceGains[(size_t) ch] < 0.0f ? gains[ch] : appliedBalanceGains[(size_t) ch];
        if (from != gains[ch])
            buffer.applyGainRamp (ch, 0, numSamples, from, gains[ch]);
        else
            applyChannelGain (buffer, ch, numSamples, gains[ch]);
        appliedBalanceGains[(size_t) ch] = gains[ch];
    }

    runLimiter (buffer, numSamples, args);
}

void QuivaraDSPBase::runLimiter (juce::AudioBuffer<float>& buffer, int n, const EngineArguments& args) noexcept
{
    if (limiterStage1 == nullptr || limiterStage2 == nullptr || buffer.getNumChannels() < 2)
        return;

    loudnessMeter.process (buffer, n);

    if (driveState != off)
    {
        const float inputGain = gainFromDecibels (args.limiterInputGainDb);
        applyChannelGain (buffer, 0, n, inputGain);
        applyChannelGain (buffer, 1, n, inputGain);
    }

    float* left = buffer.getWritePointer (0);
    float* right = buffer.getWritePointer (1);

    if (driveState == on)
    {
        limiterProcess (limiterStage1, left, right, left, right, n);
        outputLimiterProcess (limiterStage2, left, right, left, right, n);
    }
    else if (driveState == fadingIn || driveState == fadingOut)
    {
        // One block of linear crossfade between the limited and the direct signal.
        const bool fadingToDirect = driveState == fadingOut;
        float* limitedLeft = crossfadeBuffer.getWritePointer (0);
        float* limitedRight = crossfadeBuffer.getWritePointer (1);
        const int chunk = crossfadeBuffer.getNumSamples();

        for (int offset = 0; offset < n; offset += chunk)
        {
            const int m = juce::jmin (chunk, n - offset);
            limiterProcess (limiterStage1, left + offset, right + offset, limitedLeft, limitedRight, m);
            outputLimiterProcess (limiterStage2, limitedLeft, limitedRight, limitedLeft, limitedRight, m);

            for (int j = 0; j < m; ++j)
            {
                const float t = (float) (offset + j) / (float) n;
                const float limitedWeight = fadingToDirect ? 1.0f - t : t;
                left[offset + j] = limitedWeight * limitedLeft[j] + (1.0f - limitedWeight) * left[offset + j];
                right[offset + j] = limitedWeight * limitedRight[j] + (1.0f - limitedWeight) * right[offset + j];
            }
        }

        driveState = fadingToDirect ? off : on;
    }

    if (args.limiterBypass != lastLimiterBypass)
    {
        driveState = args.limiterBypass ? fadingOut : fadingIn;
        lastLimiterBypass = args.limiterBypass;

        // The stages did not run while bypassed: their look-ahead still holds the audio of the moment
        // they stopped, which the fade-in would replay. They start again from silence instead.
        if (driveState == fadingIn)
        {
            limiterReset (limiterStage1);
            outputLimiterReset (limiterStage2);
        }
    }
}

//==============================================================================
// Impulse-response selection.

/** Counts a reader of the headphone-entry table in for its lifetime (see headphoneEntries). */
class QuivaraDSPBase::HeadphoneTableUse
{
public:
    explicit HeadphoneTableUse (const QuivaraDSPBase& o) noexcept : owner (o)
    {
        owner.headphoneTableReaders.fetch_add (1);
        table = owner.headphoneEntries.load();
    }
    ~HeadphoneTableUse() { owner.headphoneTableReaders.fetch_sub (1); }

    /** The entry of a position, or null (an absent position counts as an empty entry). */
    const HeadphoneEntry* find (int position) const noexcept
    {
        if (table == nullptr)
            return nullptr;
        const auto it = table->find (position);
        return it != table->end() ? &it->second : nullptr;
    }

private:
    const QuivaraDSPBase& owner;
    const HeadphoneEntryTable* table = nullptr;

    JUCE_DECLARE_NON_COPYABLE (HeadphoneTableUse)
};

//==============================================================================
// The hand-over between the audio thread and the loader thread's choices.

bool QuivaraDSPBase::Choices::operator== (const Choices& o) const noexcept
{
    return studioType == o.studioType && headphoneModel == o.headphoneModel && presetType == o.presetType
           && roomSimulationOn == o.roomSimulationOn && intensityIndex == o.intensityIndex
           && minimumPhase == o.minimumPhase;
}

void QuivaraDSPBase::requestChoices (const Choices& c) noexcept
{
    // A library that came or went, or a new headphone table, may change what the choices load: like a
    // change of the choices themselves it asks for a round, so that an offline block waits for it.
    const int modules = assetAccess->getModuleGeneration();
    const int table = headphoneTableGeneration.load();
    const bool outsideChanged = modules != moduleGenerationRequested || table != tableGenerationRequested;
    moduleGenerationRequested = modules;
    tableGenerationRequested = table;

    if (! choicesPublished || ! (c == publishedChoices) || outsideChanged)
    {
        wanted.studioType.store (c.studioType, std::memory_order_relaxed);
        wanted.headphoneModel.store (c.headphoneModel, std::memory_order_relaxed);
        wanted.presetType.store (c.presetType, std::memory_order_relaxed);
        wanted.roomSimulationOn.store (c.roomSimulationOn ? 1 : 0, std::memory_order_relaxed);
        wanted.intensityIndex.store (c.intensityIndex, std::memory_order_relaxed);
        wanted.minimumPhase.store (c.minimumPhase ? 1 : 0, std::memory_order_relaxed);
        wantedGeneration.fetch_add (1, std::memory_order_release);
        loader.wake();
        publishedChoices = c;
        choicesPublished = true;
        return;
    }

    // Offline, a failed choice is retried after a second of rendered audio: the block at which that
    // falls due asks for a round, which waitForPendingLoads then waits for, so the bounce does not
    // depend on when the loader thread happens to look.
    if (! nonRealtime.load (std::memory_order_relaxed))
        return;
    const auto due = retryDueMs.load (std::memory_order_acquire);
    if (due >= 0 && due != retryDueRequested && (juce::int64) retryClockMs() >= due)
    {
        retryDueRequested = due;
        wantedGeneration.fetch_add (1, std::memory_order_release);
        loader.wake();
    }
}

unsigned QuivaraDSPBase::requestHrtfSlot (int userIndex, bool force) noexcept
{
    wantedHrtfSlot.store (userIndex, std::memory_order_relaxed);
    if (force)
        wantedHrtfForce.store (true, std::memory_order_relaxed);
    const auto request = hrtfGeneration.fetch_add (1, std::memory_order_release) + 1;
    loader.wake();
    return request;
}

bool QuivaraDSPBase::isHrtfRequestDone (unsigned request) const noexcept
{
    return (int) (hrtfDoneGeneration.load (std::memory_order_acquire) - request) >= 0;
}

bool QuivaraDSPBase::hasPendingHrtfLoad() const noexcept
{
    return hrtfGeneration.load (std::memory_order_acquire) != hrtfDoneGeneration.load (std::memory_order_acquire);
}

void QuivaraDSPBase::setHrtfSlotListener (std::function<void (bool)> listener)
{
    const std::lock_guard<std::mutex> lock (loader.getWorkLock());
    hrtfSlotListener = std::move (listener);
}

bool QuivaraDSPBase::hasPendingLoads() const noexcept
{
    return wantedGeneration.load (std::memory_order_acquire) != doneGeneration.load (std::memory_order_acquire)
           || hrtfGeneration.load (std::memory_order_acquire) != hrtfDoneGeneration.load (std::memory_order_acquire)
           || hasPendingResponses();
}

void QuivaraDSPBase::startSelectionOnLoader()
{
    abandonHrtfRead = false;
    loader.setUnlockedHook ([this] { readRequestedHrtf(); });
    loader.setRoundHook ([this] { return runSelectionRound(); });
}

void QuivaraDSPBase::stopSelectionOnLoader()
{
    abandonHrtfRead = true; // a read in progress gives up rather than hold the engine's end up
    loader.setUnlockedHook (nullptr);
    loader.setRoundHook (nullptr);
}

void QuivaraDSPBase::readRequestedHrtf()
{
    const auto request = hrtfGeneration.load (std::memory_order_acquire);
    if (hrtfRead || request == hrtfDoneGeneration.load (std::memory_order_relaxed))
        return;
    const int slot = wantedHrtfSlot.load (std::memory_order_relaxed);
    const bool force = wantedHrtfForce.exchange (false, std::memory_order_relaxed);
    hrtfRead = store != nullptr
                   ? hrtfDatabase.readUserHrtf (*store, slot, force, HrtfDatabase::Reader::isolated, &abandonHrtfRead)
                   : HrtfDatabase::UserHrtfRead {};
    hrtfReadGeneration = request;
}

int QuivaraDSPBase::runSelectionRound()
{
    // The HRTF read before the work lock was taken is handed in here; a request made since asks for
    // another round, which reads it.
    if (hrtfRead)
    {
        const auto result = hrtfDatabase.takeUserHrtf (std::move (*hrtfRead));
        hrtfRead.reset();
        if (result == HrtfDatabase::SlotLoad::loaded)
            applySpeakerAnglesLocked();
        // (The database tells the host's log why a profile is not loaded, once per user, bytes and outcome.)
        if (hrtfSlotListener)
            hrtfSlotListener (result != HrtfDatabase::SlotLoad::failed);
        hrtfDoneGeneration.store (hrtfReadGeneration, std::memory_order_release);
    }
    if (hrtfGeneration.load (std::memory_order_acquire) != hrtfDoneGeneration.load (std::memory_order_relaxed))
        loader.wake();

    // Read before the fields: a change handed over meanwhile bumps it again and gets a round of its own.
    const auto generation = wantedGeneration.load (std::memory_order_acquire);
    if (generation == 0)
        return -1; // nothing asked for yet

    // Every round, not only after a change: the choices retry what failed when it falls due, and follow
    // a model library that came or went.
    selectStudioLocked (wanted.studioType.load (std::memory_order_relaxed), false);
    selectHeadphoneLocked (wanted.headphoneModel.load (std::memory_order_relaxed),
                           wanted.presetType.load (std::memory_order_relaxed),
                           wanted.roomSimulationOn.load (std::memory_order_relaxed) != 0, false);
    setIntensityIndexLocked (wanted.intensityIndex.load (std::memory_order_relaxed));
    setMinimumPhaseLocked (wanted.minimumPhase.load (std::memory_order_relaxed) != 0);
    publishRetryDue();
    doneGeneration.store (generation, std::memory_order_release);

    // A failed choice is retried when it falls due: in real time the thread wakes for it itself; offline
    // the block at which it falls due (counted in rendered time) asks for the round.
    const auto due = retryDueMs.load (std::memory_order_relaxed);
    if (due < 0 || nonRealtime.load())
        return -1;
    return (int) juce::jlimit ((juce::int64) 0, (juce::int64) 1000, due - (juce::int64) retryClockMs());
}

void QuivaraDSPBase::publishRetryDue() noexcept
{
    juce::int64 due = -1;
    if (studioRetryPending)
        due = (juce::int64) lastStudioAttemptMs + 1000;
    if (headphoneOutcome == HeadphoneOutcome::nothingLoaded)
    {
        const auto headphoneDue = (juce::int64) lastHeadphoneAttemptMs + 1000;
        due = due < 0 ? headphoneDue : juce::jmin (due, headphoneDue);
    }
    retryDueMs.store (due, std::memory_order_release);
}

bool QuivaraDSPBase::studioAssetTypes (int type, int& studio, int& roomLeft, int& roomRight) noexcept
{
    static constexpr int table[16][3] = {
        { 119, 121, 120 }, { 122, 124, 123 }, { 64, 65, 66 },    { 61, 62, 63 },
        { 144, 133, 132 }, { 144, 135, 134 }, { 144, 137, 136 }, { 144, 139, 138 },
        { 144, 141, 140 }, { 144, 143, 142 }, { 13, 15, 14 },    { 16, 18, 17 },
        { 29, 31, 30 },    { 32, 34, 33 },    { 44, 46, 45 },    { 47, 49, 48 },
    };
    if (type < 0 || type >= 16)
        return false;
    studio = table[type][0];
    roomLeft = table[type][1];
    roomRight = table[type][2];
    return true;
}

void QuivaraDSPBase::speakerDirection (int type, float& azimuth, float& elevation) noexcept
{
    elevation = 0.0f;
    switch (type)
    {
        case 2: case 5:   azimuth = 45.0f; break;
        case 6:           azimuth = 60.0f; break;
        case 7:           azimuth = 65.0f; break;
        case 8:           azimuth = 80.0f; break;
        case 9:           azimuth = 90.0f; break;
        case 11: case 15: azimuth = 30.0f; elevation = 15.0f; break;
        case 13:          azimuth = 15.0f; break;
        default:          azimuth = 30.0f; break;
    }
}

int QuivaraDSPBase::responseLengthForRate (int sampleRate) noexcept
{
    switch (sampleRate)
    {
        case 48000:  return 17834;
        case 88200:  return 32768;
        case 96000:  return 35667;
        case 176400: return 65536;
        case 192000: return 71336;
        default:     return 16384;
    }
}

int QuivaraDSPBase::minimumPhaseFilterLength (int sampleRate, bool roomSimulationOn) noexcept
{
    return roomSimulationOn ? responseLengthForRate (sampleRate) : 32768;
}

int QuivaraDSPBase::linearPhaseFilterSize (int presetType, bool roomSimulationOn) noexcept
{
    switch (presetType)
    {
        case 2:  return roomSimulationOn ? 524368 : 256068;
        case 3:  return roomSimulationOn ? 1048640 : 524356;
        default: return roomSimulationOn ? 262232 : 131140;
    }
}

int QuivaraDSPBase::linearPhaseFilterLength (int presetType, bool roomSimulationOn) noexcept
{
    switch (presetType)
    {
        case 2:  return roomSimulationOn ? 65535 : 64000;
        case 3:  return roomSimulationOn ? 131069 : 131072;
        default: return 32768;
    }
}

juce::uint32 QuivaraDSPBase::retryClockMs() const noexcept
{
    if (nonRealtime)
        return (juce::uint32) (renderedSamples * 1000 / juce::jmax ((juce::int64) 1, (juce::int64) engineRate));
    return juce::Time::getMillisecondCounter();
}

bool QuivaraDSPBase::waitForPendingLoads (int idleLimitMs)
{
    if (! hasPendingLoads())
    {
        loadWaitGaveUp = false;
        return true;
    }
    if (loadWaitGaveUp)
        return false;

    // Only a stuck loader is given up on, never a slow one: a bound on the wall-clock time of the wait
    // ran out under a sanitizer on a busy machine while the loader was still building, and the bounce
    // then differed from a quiet one. A loader that runs at all, however small the share of a core a busy
    // machine gives it, uses some CPU time between two looks; a stuck one waits on something that is no
    // work of its own (a lock, a file) and uses none.
    const auto startCpu = loader.cpuTimeNs();
    auto lastCpu = startCpu;
    auto idleSince = juce::Time::getMillisecondCounter();
    while (hasPendingLoads())
    {
        const auto now = juce::Time::getMillisecondCounter();
        const auto cpu = loader.cpuTimeNs();
        if (cpu != lastCpu)
        {
            lastCpu = cpu;
            idleSince = now;
        }
        if ((int) (now - idleSince) >= idleLimitMs
            || (double) (cpu - startCpu) >= maximumLoaderCpuSecondsPerWait * 1.0e9)
        {
            loadWaitGaveUp = true;
            loadWaitsGivenUp.fetch_add (1, std::memory_order_relaxed);
            return false;
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    return true;
}

bool QuivaraDSPBase::waitForHrtfLoad()
{
    // The reader is bounded by its CPU time and then by its wall bound; reading, decrypting and hashing
    // the file before it take a few seconds at most, and the margin covers them on a busy machine.
    constexpr int margin = 60 * 1000;
    const auto start = juce::Time::getMillisecondCounter();
    while (hasPendingHrtfLoad())
    {
        if ((int) (juce::Time::getMillisecondCounter() - start) >= tavrel::sofa::readerWallBoundMs + margin)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    return true;
}

bool QuivaraDSPBase::retryIsDue (juce::uint32& lastAttemptMs) const noexcept
{
    // A failed load may read and check a library file: on the audio thread that is tried again at most
    // once a second, not at every block.
    const auto now = retryClockMs();
    if (now - lastAttemptMs < 1000u)
        return false;
    lastAttemptMs = now;
    return true;
}

void QuivaraDSPBase::applySpeakerAngles()
{
    const std::lock_guard<std::mutex> lock (loader.getWorkLock());
    applySpeakerAnglesLocked();
}

void QuivaraDSPBase::applySpeakerAnglesLocked()
{
    float azimuth = 30.0f, elevation = 0.0f;
    speakerDirection (studioType, azimuth, elevation);
    hrtfDatabase.buildSpeakerHrirs (azimuth, elevation, intensityIndex, minimumPhase);
    loadSpeakerHrirs();
}

void QuivaraDSPBase::setIntensityIndex (int index)
{
    const std::lock_guard<std::mutex> lock (loader.getWorkLock());
    wanted.intensityIndex.store (index);
    setIntensityIndexLocked (index);
}

void QuivaraDSPBase::setIntensityIndexLocked (int index)
{
    if (index == intensityIndex)
        return;
    intensityIndex = index;
    applySpeakerAnglesLocked();
}

void QuivaraDSPBase::setMinimumPhase (bool flag)
{
    const std::lock_guard<std::mutex> lock (loader.getWorkLock());
    wanted.minimumPhase.store (flag ? 1 : 0);
    setMinimumPhaseLocked (flag);
}

void QuivaraDSPBase::setMinimumPhaseLocked (bool flag)
{
    if (flag == minimumPhase)
        return;
    minimumPhase = flag;
    applySpeakerAnglesLocked();
}

// The selection functions called directly also record their inputs as wanted, so that the loader
// thread's next round does not turn back to an older request.
void QuivaraDSPBase::selectStudio (int type, bool force)
{
    const std::lock_guard<std::mutex> lock (loader.getWorkLock());
    wanted.studioType.store (type);
    selectStudioLocked (type, force);
    publishRetryDue();
}

void QuivaraDSPBase::selectStudioLocked (int type, bool force)
{
    const bool changed = type != studioType || force;
    if (! changed && ! (studioRetryPending && retryIsDue (lastStudioAttemptMs)))
        return;

    int a = 0, b = 0, c = 0;
    if (changed)
    {
        studioType = type;
        applySpeakerAnglesLocked();
        lastStudioAttemptMs = retryClockMs();
        studioRetryPending = false;
        if (! studioAssetTypes (type, a, b, c))
            return;
        // Without the asset library nothing can ever appear; a response missing from a present
        // library is asked for again later.
        studioRetryPending = ! loadStudioAssets (a, b, c) && assetAccess->getExternalAsset != nullptr;
        return;
    }

    // A retry: silence is already loaded, so the responses are loaded again only once the studio
    // response is there.
    studioAssetTypes (type, a, b, c);
    int size = 0;
    if (assetAccess->getExternalAsset (assetAccess->identity, a, (int) engineRate, &size) == nullptr || size <= 0)
        return;
    studioRetryPending = ! loadStudioAssets (a, b, c);
}

bool QuivaraDSPBase::loadStudioAssets (int a, int b, int c)
{
    const int rate = (int) engineRate;
    const int types[3] = { a, b, c };
    ImpulseResponseAsset assets[3];
    for (int i = 0; i < 3; ++i)
    {
        assets[i].lengthInFrames = responseLengthForRate (rate);
        assets[i].stereo = true;
        if (assetAccess->getExternalAsset == nullptr)
            continue;
        int size = 0;
        if (const char* data = assetAccess->getExternalAsset (assetAccess->identity, types[i], rate, &size);
            data != nullptr && size > 0)
        {
            assets[i].data = data;
            assets[i].sizeInBytes = size;
        }
    }
    loadStudioImpulseResponses (assets[0], assets[1], assets[2]);
    return assets[0].data != nullptr;
}

void QuivaraDSPBase::selectHeadphone (int model, int presetType, bool roomSimulationOn, bool force)
{
    const std::lock_guard<std::mutex> lock (loader.getWorkLock());
    wanted.headphoneModel.store (model);
    wanted.presetType.store (presetType);
    wanted.roomSimulationOn.store (roomSimulationOn ? 1 : 0);
    selectHeadphoneLocked (model, presetType, roomSimulationOn, force);
    publishRetryDue();
}

void QuivaraDSPBase::selectHeadphoneLocked (int model, int presetType, bool roomSimulationOn, bool force)
{
    const int moduleGeneration = assetAccess->getModuleGeneration();
    const int tableGeneration = headphoneTableGeneration.load();
    const bool changed = force || model != lastHeadphoneModel || presetType != lastPresetType
                         || roomSimulationOn != lastRoomSimulation || tableGeneration != headphoneTableGenerationSeen;
    if (! changed)
    {
        // The inputs are recorded before a load, so a choice that did not get its filter is made again
        // here: a substitute when a library has come or gone since, nothing loaded also now and then.
        const bool modulesChanged = moduleGeneration != headphoneModuleGeneration;
        switch (headphoneOutcome)
        {
            case HeadphoneOutcome::done:
                return;
            case HeadphoneOutcome::substituted:
                if (! modulesChanged)
                    return;
                break;
            case HeadphoneOutcome::nothingLoaded:
                if (! modulesChanged && ! retryIsDue (lastHeadphoneAttemptMs))
                    return;
                break;
        }
    }

    lastHeadphoneModel = model;
    lastPresetType = presetType;
    lastRoomSimulation = roomSimulationOn;
    headphoneModuleGeneration = moduleGeneration;
    headphoneTableGenerationSeen = tableGeneration;
    lastHeadphoneAttemptMs = retryClockMs();

    const HeadphoneTableUse table (*this);
    const auto* entry = table.find (model);

    // Not in the catalogue: the value itself is the built-in type.
    if (entry == nullptr || entry->modelName.isEmpty())
    {
        headphoneOutcome = loadBuiltInHeadphoneFilter (model, presetType, roomSimulationOn);
        return;
    }

    if (entry->libraryFileName.isNotEmpty() && assetAccess->tryLoadModelLibrary (entry->libraryFileName))
    {
        headphoneOutcome = HeadphoneOutcome::nothingLoaded; // a library that answers no data changes nothing
        const auto* library = assetAccess->findModelLibrary (entry->libraryFileName);
        if (library == nullptr || ! library->isUsable())
            return;

        int size = 0, length = 0, stereo = 0;
        const char* data = library->getAssetWithSize (assetAccess->identity, &size, &length, &stereo, 0,
                                                      (int) engineRate, presetType);
        if (data != nullptr && size > 0 && length > 0)
        {
            loadHeadphoneFilter ({ data, size, length, stereo == 1 });
            setLoadedCorrection (presetType, roomSimulationOn);
            headphoneOutcome = HeadphoneOutcome::done;
        }
        return;
    }

    // A model without a library, or whose library does not load: its built-in namesake, when it has one.
    if (entry->builtInType < 0)
    {
        headphoneOutcome = entry->libraryFileName.isEmpty() ? HeadphoneOutcome::done : HeadphoneOutcome::nothingLoaded;
        return;
    }
    const auto outcome = loadBuiltInHeadphoneFilter (entry->builtInType, presetType, roomSimulationOn);
    headphoneOutcome = entry->libraryFileName.isEmpty() || outcome == HeadphoneOutcome::nothingLoaded
                           ? outcome
                           : HeadphoneOutcome::substituted;
}

QuivaraDSPBase::HeadphoneOutcome QuivaraDSPBase::loadBuiltInHeadphoneFilter (int type, int presetType,
                                                                             bool roomSimulationOn)
{
    // Without room simulation the mono filters 21..41 serve: the model's own, or the generic one.
    if (! roomSimulationOn)
        type = (type >= 0 && type <= 20) ? type + 21 : 38;
    const int rate = (int) engineRate;

    if (presetType > 0)
    {
        assetAccess->tryLoadPresetLibrary();
        const AssetAccess::PresetLibraryUse library (*assetAccess);
        if (const char* data = library.getHeadphoneResource (type, rate, presetType))
        {
            // The library tells no size: the table's size bounds the read, and a file whose data chunk
            // reaches past it is refused rather than read beyond what the library may own.
            const int size = boundedWavSize (data, linearPhaseFilterSize (presetType, roomSimulationOn));
            if (size > 0)
            {
                loadHeadphoneFilter ({ data, size, linearPhaseFilterLength (presetType, roomSimulationOn), roomSimulationOn });
                setLoadedCorrection (presetType == 2 || presetType == 3 ? presetType : 1, roomSimulationOn);
                return HeadphoneOutcome::done;
            }
        }
    }

    if (assetAccess->getMinimumHeadphoneResource == nullptr)
        return HeadphoneOutcome::nothingLoaded;
    int size = 0;
    const char* data = assetAccess->getMinimumHeadphoneResource (assetAccess->identity, type, rate, &size);
    if (data == nullptr || size <= 0)
        return HeadphoneOutcome::nothingLoaded;

    loadHeadphoneFilter ({ data, size, minimumPhaseFilterLength (rate, roomSimulationOn), roomSimulationOn });
    setLoadedCorrection (0, roomSimulationOn);
    return presetType > 0 ? HeadphoneOutcome::substituted : HeadphoneOutcome::done;
}

void QuivaraDSPBase::setLoadedCorrection (int presetType, bool roomSimulationOn) noexcept
{
    const int encoded = presetType * 2 + (roomSimulationOn ? 1 : 0);
    if (loadedCorrection.exchange (encoded) != encoded)
        correctionLatencyChanged.store (true);
}

QuivaraDSPBase::LoadedCorrection QuivaraDSPBase::getLoadedCorrection() const noexcept
{
    const int encoded = loadedCorrection.load();
    if (encoded < 0)
        return {};
    return { true, encoded / 2, (encoded & 1) != 0 };
}

void QuivaraDSPBase::headphoneResourcesChanged (const std::vector<CatalogueHeadphone>& models)
{
    const std::lock_guard<std::mutex> lock (headphoneTableWriteLock);

    const auto* current = headphoneEntries.load();
    auto next = current != nullptr ? std::make_unique<HeadphoneEntryTable> (*current)
                                   : std::make_unique<HeadphoneEntryTable>();
    for (const auto& m : models)
    {
        const auto builtIn = builtInHeadphoneTypes.find (m.name);
        (*next)[m.position] = { m.name, m.libraryFileName,
                                builtIn != builtInHeadphoneTypes.end() ? builtIn->second : -1 };
    }

    const auto* retired = headphoneEntries.exchange (next.release());
    headphoneTableGeneration.fetch_add (1);
    loader.wake(); // the headphone choice is made again with the new table
    // Freed once the audio thread no longer reads it (a reader holds a table only for one choice).
    while (headphoneTableReaders.load() != 0)
        std::this_thread::yield();
    delete retired;
}

HeadphoneEntry QuivaraDSPBase::getHeadphoneEntry (int position) const
{
    const HeadphoneTableUse table (*this);
    const auto* entry = table.find (position);
    return entry != nullptr ? *entry : HeadphoneEntry {};
}

juce::AudioBuffer<float> QuivaraDSPBase::readWavAsset (const void* data, int sizeInBytes, int length, bool stereo)
{
    juce::AudioBuffer<float> result (2, juce::jlimit (0, maximumAssetLength, length));
    result.clear();

    if (data == nullptr || sizeInBytes <= 0 || result.getNumSamples() == 0)
        return result;

    const auto layout = checkWavHeader (data, sizeInBytes);
    if (! layout)
        return result;
    const int frames = juce::jmin (result.getNumSamples(), layout->availableFrames());
    if (frames == 0)
        return result;

    // The framework's reader sees only a header rebuilt from the checked layout and the frames wanted:
    // none of the file's own chunks, whose sizes and contents it would trust.
    const auto plain = makePlainWav (*layout, data, frames);
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (
        wav.createReaderFor (new juce::MemoryInputStream (plain, false), true));

    if (reader == nullptr || reader->numChannels == 0)
        return result;

    const int channelsToRead = stereo ? juce::jmin (2, (int) reader->numChannels) : 1;
    reader->read (result.getArrayOfWritePointers(), channelsToRead, 0, frames);

    if (channelsToRead < 2)
        result.copyFrom (1, 0, result, 0, 0, result.getNumSamples());

    return result;
}

//==============================================================================
QuivaraDSP::QuivaraDSP (int channels)
    : QuivaraDSPBase (channels),
      correctionConvolution (loader, ResponseSlot::Routing::channelWise, [] (double rate) {
          // Room for twice the stored length of a response, and every stored correction filter.
          return juce::jmax (1 << 17, 2 * responseLengthForRate ((int) rate));
      })
{
    const int units = juce::jmax (numChannels - 1, 2);
    speakerGraph = std::make_unique<SpeakerGraph> (loader, units);
    speakerInputs.assign ((size_t) units, nullptr);
    for (int i = 0; i < units; ++i)
        speakerUnits.push_back (std::make_unique<SpeakerUnit> (*speakerGraph, i));

    dryDelay.setMaximumDelaySamples (maximumDryDelaySamples);
    startSelectionOnLoader();
}

QuivaraDSP::~QuivaraDSP()
{
    stopSelectionOnLoader();
}

void QuivaraDSP::prepareChain (const juce::dsp::ProcessSpec& spec)
{
    // Called with the loader's work lock held: each convolution takes up the newest response it was
    // given at once.
    const int block = (int) spec.maximumBlockSize;
    correctionConvolution.prepare (spec.sampleRate, block);

    for (auto* work : { &sumBuffer, &correctionInput })
        if (work->getNumChannels() != 2 || work->getNumSamples() != block)
            work->setSize (2, block);
    silence.setSize (1, block);
    silence.clear();

    for (auto& unit : speakerUnits)
        unit->prepareSpeaker (spec, hrirLength);
    speakerGraph->prepareGraph (spec.sampleRate, block, hrirLength);

    // Sized once here for the longest latency and the block, so that a new delay time never
    // reallocates the ring while the audio thread reads it; the time itself arrives as a whole
    // number of samples through the pending value.
    dryDelay.setDelaySeconds (0.0f);
    dryDelay.setBypassed (false);
    dryDelay.prepare ({ spec.sampleRate, spec.maximumBlockSize, 2 });
    requestedDryDelaySamples.store (0, std::memory_order_relaxed);
    appliedDryDelaySamples = 0;

    if (dryBuffer.getNumChannels() != 2 || dryBuffer.getNumSamples() != block)
        dryBuffer.setSize (2, block);
}

void QuivaraDSP::processChain (juce::AudioBuffer<float>& buffer, int numSamples, float ambience, bool ambienceBypass,
                               float presetAmount, bool presetBypass, bool roomSimulationOn)
{
    const int n = juce::jmin (numSamples, buffer.getNumSamples(), sumBuffer.getNumSamples());
    const int channels = juce::jmin (2, buffer.getNumChannels());
    if (n <= 0 || channels <= 0)
        return;

    const int wantedDelay = requestedDryDelaySamples.load (std::memory_order_relaxed);
    if (wantedDelay != appliedDryDelaySamples)
    {
        dryDelay.setDelaySamples (wantedDelay);
        appliedDryDelaySamples = wantedDelay;
    }

    if (roomSimulationOn)
    {
        // Speaker i hears input channel i; a speaker beyond the rendered channels hears silence.
        const int rendered = juce::jmin (renderedInputLimit, renderedOutputLimit, buffer.getNumChannels());
        for (size_t i = 0; i < speakerInputs.size(); ++i)
            speakerInputs[i] = (int) i < rendered ? buffer.getReadPointer ((int) i) : silence.getReadPointer (0);
        const auto stereo = speakerGraph->render (speakerInputs.data(), n, ambienceBypass, ambience);

        for (int ch = 0; ch < channels; ++ch)
            buffer.copyFrom (ch, 0, stereo.getChannelPointer ((size_t) ch), n);
    }

    // The dry delay is fed on every block, whatever the amount and the bypass, so it always holds
    // the last latency's worth of the correction stage's input: lowering the amount or switching the
    // correction back on mixes in the right dry signal, never stale audio.
    for (int ch = 0; ch < 2; ++ch)
    {
        if (ch < channels)
            dryBuffer.copyFrom (ch, 0, buffer, ch, 0, n);
        else
            dryBuffer.clear (ch, 0, n);
    }
    juce::dsp::AudioBlock<float> dryBlock (dryBuffer.getArrayOfWritePointers(), 2, (size_t) n);
    dryDelay.process (juce::dsp::ProcessContextReplacing<float> (dryBlock));

    if (presetBypass)
        return;

    // The convolution reads a copy (its input and output may not alias); a mono buffer's second
    // channel is silence and its output is dropped.
    for (int ch = 0; ch < 2; ++ch)
    {
        if (ch < channels)
            correctionInput.copyFrom (ch, 0, buffer, ch, 0, n);
        else
            correctionInput.clear (ch, 0, n);
    }
    float* const corrected[] = { buffer.getWritePointer (0),
                                 channels > 1 ? buffer.getWritePointer (1) : sumBuffer.getWritePointer (1) };
    correctionConvolution.process (correctionInput.getArrayOfReadPointers(), corrected, n);

    if (presetAmount < 1.0f)
    {
        const float dryGain = 1.0f - presetAmount;
        for (int ch = 0; ch < channels; ++ch)
        {
            applyChannelGain (buffer, ch, n, presetAmount);
            applyChannelGain (dryBuffer, ch, n, dryGain);
            buffer.addFrom (ch, 0, dryBuffer, ch, 0, n);
        }
    }
}

void QuivaraDSP::loadStudioImpulseResponses (const ImpulseResponseAsset& studio, const ImpulseResponseAsset& roomLeft,
                                             const ImpulseResponseAsset& roomRight)
{
    for (size_t u = 0; u < 2 && u < speakerUnits.size(); ++u)
        speakerUnits[u]->loadStudioIr (readWavAsset (studio.data, studio.sizeInBytes, studio.lengthInFrames,
                                                     studio.stereo),
                                       0.0f, 0.0f);

    // The room responses are decoded by the convolution from the bytes themselves: only a file whose
    // header passes the check is handed over, and only up to the end of its data chunk.
    const ImpulseResponseAsset* rooms[] = { &roomLeft, &roomRight };
    for (size_t u = 0; u < 2 && u < speakerUnits.size(); ++u)
        if (const auto layout = checkWavHeader (rooms[u]->data, rooms[u]->sizeInBytes))
            speakerUnits[u]->loadRoomIr (rooms[u]->data, (size_t) (layout->dataOffset + layout->availableDataBytes),
                                         rooms[u]->lengthInFrames);
}

void QuivaraDSP::loadSpeakerHrirs()
{
    const bool resample = engineRate != 44100.0 && hrirResampler != nullptr && hrirResampler->isValid();

    for (int u = 0; u < (int) speakerUnits.size() && u < hrtfDatabase.getNumSpeakerPairs(); ++u)
    {
        const auto& pair = speakerHrir (u);
        if (resample)
            speakerUnits[(size_t) u]->resampleAndLoadHrir (*hrirResampler, pair, hrirGain);
        else
            speakerUnits[(size_t) u]->loadHrir (pair);
    }
}

bool QuivaraDSP::hasPendingResponses() const noexcept
{
    return correctionConvolution.hasPendingResponse() || speakerGraph->hasPendingResponse();
}

void QuivaraDSP::loadHeadphoneFilter (const ImpulseResponseAsset& filter)
{
    auto response = readWavAsset (filter.data, filter.sizeInBytes, filter.lengthInFrames, filter.stereo);
    correctionConvolution.requestResponse (std::move (response), engineRate);
}
