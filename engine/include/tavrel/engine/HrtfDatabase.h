// The listener's head-related impulse responses, read from a SOFA file, and the HRIR pair of each
// simulated loudspeaker cut from them (plain, minimum-phase, or one of the intensity variants).
#pragma once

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
    static constexpr int hrirLength = 200;
    static constexpr int numEars = 2;
    static constexpr double recordedSampleRate = 44100.0;

    /** Holds max(numChannels - 1, 2) speaker pairs; all responses are zero until a file loads. */
    explicit HrtfDatabase (int numChannels = 2);
    ~HrtfDatabase();

    /** A parse of a SOFA file longer than this is abandoned: the file counts as not loadable. A valid
        file takes milliseconds; a damaged one can keep libmysofa's reader looping for ever. */
    static constexpr int sofaReadDeadlineMs = 5000;

    /** An abandoned parse is remembered, so that the same file is not read again at every start, when its
        reader had used far more CPU time than a file of its size needs (libmysofa reads about 14 MB a
        second; these allow ten times that time and more): a reader that barely got a core on a busy
        machine is not taken for a stalled one, and its file is tried again next time. */
    static constexpr double stalledReaderBaseCpuSeconds = 0.25;
    static constexpr double stalledReaderCpuSecondsPerMB = 0.5;
    static double stalledReaderCpuSeconds (size_t fileBytes) noexcept
    {
        return stalledReaderBaseCpuSeconds + stalledReaderCpuSecondsPerMB * (double) fileBytes / 1.0e6;
    }

    /** The name of the process that parses a file (Reader::isolated), as a process list shows it. */
    static constexpr const char* readerProcessName = "tavrel-sofa";

    /** What a SOFA file gives the database: its arrays, in the shape the renderer takes (checked). */
    struct SofaContents
    {
        int measurements = 0;
        std::vector<float> responses, sourcePositions;
        bool withVariants = false, withMinimumPhase = false;
        std::vector<float> variants, variantList;                       // with variants
        std::vector<float> minimumPhaseResponses, minimumPhaseVariants; // with minimum phase

        /** Empty when the arrays fit together as the renderer needs them, else why not. */
        juce::String problem() const;

        /** The arrays as bytes, and back; fromBytes checks the shape again (nothing when it fails). */
        std::vector<char> toBytes() const;
        static std::optional<SofaContents> fromBytes (const void* data, size_t size);
    };

    /** Where a SOFA file is parsed: in a child process with the deadline above (what the plug-in does:
        a file that stalls or crashes the reader costs a bounded wait), or in this process (the fuzz
        target, which needs to see the reader's coverage). */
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
        unchanged, // the same file as the last successful load, not forced: nothing was read
        loaded     // the file was read and loaded: rebuild the speakers' HRIRs
    };

    /** The whole HRTF-slot load: the HRTF file of the stored user at userIndex (named by its
        "hrtf_id" beside the settings file) is decrypted in memory and loaded, unless it is the file
        of the last successful load and force is false. The decrypted bytes never reach the disk; when
        the store recorded a digest for the file, bytes that do not match it never reach the SOFA
        reader (a damaged file can crash or stall it). A file whose reading stalled once (see
        stalledReaderCpuSeconds) fails at once, until a new download brings other bytes. */
    SlotLoad loadUserHrtf (PersistenceManager& store, int userIndex, bool force, Reader reader = Reader::isolated);

    /** Why the last user load failed, for the window to say what the user can do about it. */
    enum class LoadProblem
    {
        none,          // the last load worked (or nothing was loaded yet)
        noFile,        // no user, no HRTF id or no file: the profile has yet to be downloaded
        unreadable,    // the file cannot be read, decrypted on this machine, or is too large
        damaged,       // its bytes differ from those stored: the profile must be downloaded again
        notUsable      // it is no SOFA file of the shape the renderer takes, or reading it stalled
    };
    LoadProblem getLastLoadProblem() const noexcept { return lastProblem.load(); }

    /** loadUserHrtf in two halves, so that the slow one runs outside any lock. The first reads, decrypts,
        checks and parses the file (up to the read deadline) and changes nothing here; the second takes the
        outcome in, fast. Both on the one thread that loads users' files. An isolated parse stops early
        (and fails) once abandon is set. */
    struct UserHrtfRead
    {
        SlotLoad load = SlotLoad::failed;
        juce::File file;
        std::optional<SofaContents> contents; // when load is loaded
        juce::String error;
        LoadProblem problem = LoadProblem::none;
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
    void extractPair (juce::AudioBuffer<float>& pair, float azimuth, float elevation, int variant, bool minPhase) const;

    int numMeasurements = 11;
    int samplesPerResponse = hrirLength;
    int numReceivers = numEars;
    std::vector<float> responses, minimumPhaseResponses, sourcePositions;
    std::vector<float> variants, minimumPhaseVariants, variantList;
    std::atomic<bool> intensityVariants { false }, minimumPhase { false };
    std::vector<juce::AudioBuffer<float>> speakerHrirs;
    juce::File lastLoadedFile;
    juce::String lastError;
    std::atomic<LoadProblem> lastProblem { LoadProblem::none };

    JUCE_DECLARE_NON_COPYABLE (HrtfDatabase)
};
