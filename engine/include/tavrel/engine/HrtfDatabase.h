// The listener's head-related impulse responses, read from a SOFA file, and the HRIR pair of each
// simulated loudspeaker cut from them (plain, minimum-phase, or one of the intensity variants).
#pragma once

#include "tavrel/engine/SofaReading.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <atomic>
#include <optional>
#include <vector>

class PersistenceManager;

class HrtfDatabase
{
public:
    /** What the engine's HRIR loaders read: 200 taps per ear, two ears, recorded at 44.1 kHz. */
    static constexpr int hrirLength = tavrel::sofa::hrirLength;
    static constexpr int numEars = tavrel::sofa::numEars;
    static constexpr double recordedSampleRate = tavrel::sofa::recordedSampleRate;

    /** Holds max(numChannels - 1, 2) speaker pairs; all responses are zero until a file loads. */
    explicit HrtfDatabase (int numChannels = 2);
    ~HrtfDatabase();

    /** The name of the reader program (Reader::isolated), as a process list shows it. */
    static constexpr const char* readerProcessName = tavrel::sofa::readerProgramName;

    /** What a SOFA file gives the database: its arrays, in the shape the renderer takes (checked). */
    using SofaContents = tavrel::sofa::Contents;

    /** Where a SOFA file is parsed: in the reader program, a process of its own within its own limits of
        CPU time and memory (what the plug-in does: a file that loops or crashes the reader costs that
        process), or in this process (the fuzz target, which needs to see the reader's coverage). */
    enum class Reader { isolated, inProcess };

    /** Parses the bytes of a SOFA file; nothing when it is not one of the shape the renderer takes, and
        then error says why. Touches no database. An isolated parse stops early (and fails) once abandon
        is set. */
    static std::optional<SofaContents> parseSofa (const void* data, size_t size, juce::String& error,
                                                  Reader reader = Reader::inProcess,
                                                  const std::atomic<bool>* abandon = nullptr);

    /** Reads a plain (unencrypted) SOFA file. True when it loaded; otherwise the database keeps what
        it held and getLastError() says why. */
    bool loadSofa (const juce::File& file);

    /** The same from the bytes of a SOFA file in memory. */
    bool loadSofaData (const void* data, size_t size);

    /** Takes parsed contents in, after checking them again; false (nothing changed) when they do not fit. */
    bool adopt (const SofaContents& contents);

    /** Index of the source position nearest to (azimuth, elevation) in degrees; 0 when there is none. */
    int nearestMeasurement (float azimuth, float elevation) const;

    /** Fills pair 0 from (+azimuth, elevation) and pair 1 from (-azimuth, elevation): intensity variant
        intensityIndex - 1 when the file has variants and intensityIndex is 1..(number of variants),
        otherwise the plain responses; the minimum-phase versions when asked and available. The engine
        passes intensityIndex = 8 - hrtfIntensity. */
    void buildSpeakerHrirs (float azimuth, float elevation, int intensityIndex, bool minimumPhase);

    enum class SlotLoad
    {
        failed,    // no such user, no HRTF id, no file, or the file did not load: the database is unchanged
        unchanged, // the file, or its bytes, are those of the last successful load: nothing was parsed
        loaded     // the file was read and loaded: rebuild the speakers' HRIRs
    };

    /** The whole HRTF-slot load: the HRTF file of the stored user at userIndex (named by its
        "hrtf_id" beside the settings file) is decrypted in memory and loaded. Without force, the file of
        the last successful load is not read at all. With force it is read and its digest taken, and the
        reader starts only for bytes this database has not met: the bytes it holds loaded answer
        unchanged, bytes it refused before fail again at once. The decrypted bytes never reach the disk;
        when the store recorded a digest for the file, bytes that do not match it never reach the SOFA
        reader (a damaged file can crash or stall it). A file whose reader used its whole CPU time once
        (tavrel::sofa::readerCpuBudgetSeconds) fails at once, in every instance, until a new download
        brings other bytes. The host's log hears why a profile is not loaded, or what a loaded file
        lacks, whenever that changes (another user, other bytes, another outcome), never again for the
        same, and never for a user who has no profile yet. */
    SlotLoad loadUserHrtf (PersistenceManager& store, int userIndex, bool force, Reader reader = Reader::isolated);

    /** Why the last user load failed, for the window to say what the user can do about it. */
    enum class LoadProblem
    {
        none,          // the last load worked (or nothing was loaded yet)
        noFile,        // no user, no HRTF id or no file: the profile has yet to be downloaded
        unreadable,    // the file cannot be read, decrypted on this machine, or is too large
        damaged,       // its bytes differ from those stored: the profile must be downloaded again
        notUsable,     // no SOFA file of the shape the renderer takes, or its reader crashed or used its whole CPU time
        noReader       // the reader program is missing or could not start (a damaged installation)
    };
    LoadProblem getLastLoadProblem() const noexcept { return lastProblem.load(); }

    /** loadUserHrtf in two halves, so that the slow one runs outside any lock. The first reads, decrypts,
        checks and parses the file (as long as the reader takes) and changes nothing here; the second takes
        the outcome in, fast. Both on the one thread that loads users' files. An isolated parse stops
        early (and fails) once abandon is set. */
    struct UserHrtfRead
    {
        SlotLoad load = SlotLoad::failed;
        int userIndex = -1;
        juce::File file;                      // invalid when the user has no profile
        juce::String digest;                  // of the plain bytes, once read
        std::optional<SofaContents> contents; // when load is loaded
        juce::String error;
        LoadProblem problem = LoadProblem::none;
        bool refusedForGood = false;          // the bytes themselves were refused: not read again
        bool abandoned = false;               // given up because the engine is going
    };
    UserHrtfRead readUserHrtf (PersistenceManager& store, int userIndex, bool force, Reader reader = Reader::isolated,
                               const std::atomic<bool>* abandon = nullptr) const;
    SlotLoad takeUserHrtf (UserHrtfRead read);

    /** Whether the last loaded file offers intensity variants / minimum-phase responses (any thread). */
    bool hasIntensityVariants() const noexcept { return intensityVariants.load(); }
    bool hasMinimumPhase() const noexcept { return minimumPhase.load(); }

    int getNumMeasurements() const noexcept { return numMeasurements; }
    int getSamplesPerResponse() const noexcept { return samplesPerResponse; }
    int getNumReceivers() const noexcept { return numReceivers; }
    int getNumVariants() const noexcept { return (int) variantList.size(); }

    int getNumSpeakerPairs() const noexcept { return (int) speakerHrirs.size(); }
    /** Channel 0 left ear, channel 1 right ear; pair 0 the left speaker, pair 1 the right. */
    const juce::AudioBuffer<float>& getSpeakerHrir (int pair) const { return speakerHrirs[(size_t) pair]; }

    /** Why the last load failed (empty after a success). */
    const juce::String& getLastError() const noexcept { return lastError; }

    /** The file of the last successful loadUserHrtf. */
    const juce::File& getLoadedFile() const noexcept { return lastLoadedFile; }

private:
    juce::String loadedLine (int userIndex) const;
    void tellLog (int userIndex, const juce::String& digest, const juce::String& line);

    void extractPair (juce::AudioBuffer<float>& pair, float azimuth, float elevation, int variant, bool minPhase) const;

    int numMeasurements = 11;
    int samplesPerResponse = hrirLength;
    int numReceivers = numEars;
    std::vector<float> responses, minimumPhaseResponses, sourcePositions;
    std::vector<float> variants, minimumPhaseVariants, variantList;
    std::atomic<bool> intensityVariants { false }, minimumPhase { false };
    std::vector<juce::AudioBuffer<float>> speakerHrirs;
    juce::File lastLoadedFile;
    juce::String lastLoadedDigest;
    // Bytes refused before, by digest, with the reason (a few: the oldest go first).
    std::vector<std::pair<juce::String, juce::String>> refusedDigests;
    juce::String lastError;
    std::atomic<LoadProblem> lastProblem { LoadProblem::none };
    juce::String loadedWithout; // what the loaded file names but does not hold (Contents::unreadVariants)
    // What the host's log last heard from this database: the user, the bytes (their digest, empty when
    // none were read) and the line (empty: nothing to say).
    int loggedUser = -1;
    juce::String loggedDigest, loggedLine;

    JUCE_DECLARE_NON_COPYABLE (HrtfDatabase)
};
