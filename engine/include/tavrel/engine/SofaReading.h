// Reading a SOFA file into the shape the renderer takes, shared by the reader program (which runs it in
// a process of its own, see engine/reader) and the engine (which takes in and checks again what the
// reader answers): the bounds of what the engine can use, the checks, and the byte form of the answer on
// the reader's pipe. No framework code here: the reader program links libmysofa and nothing else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct MYSOFA_HRTF;

namespace tavrel::sofa
{
/** What the engine's HRIR loaders read: 200 taps per ear, two ears, recorded at 44.1 kHz. */
constexpr int hrirLength = 200;
constexpr int numEars = 2;
constexpr double recordedSampleRate = 44100.0;
constexpr size_t valuesPerMeasurement = (size_t) numEars * (size_t) hrirLength;

/** The most measurements the engine takes: far more directions than measured HRTF sets hold (a few
    hundred to a few thousand). With every optional array the engine then keeps 16 x 4096 x 400 floats,
    105 MB, per instance; a file that asks for more is refused rather than held. */
constexpr int maxMeasurements = 4096;

/** The intensity variants the engine can choose (hrtfIntensity 7 down to 1 picks variants 0 to 6);
    further variants of a file are left out of what the engine keeps. */
constexpr int maxVariants = 7;

/** The limiter takes every chunk of 32 frames that holds a sample of this magnitude as silence. */
constexpr double limiterGuardLevel = 100000.0;

/** The largest sum of magnitudes a response (one ear of one measurement) may have: a louder one can
    drive the limiter's input to its guard, and the render comes out silent.
    A sample of the limiter's input sums input samples weighed by the chain's response g; a full-scale
    input (|x| <= 1) drives it at most to sum |g|, which the input that follows the signs of g reaches.
    For a test of single samples that sum of magnitudes is the exact norm (a peak bounds nothing).
    Each ear hears, from both speakers, balance (at most +2 dB) x 0.70710677 x hrir * studio *
    (1 + ambience x room) * correction; the mix with the dry path and the limiter's input gain (at most
    0 dB) raise nothing. sum |h * r| <= sum |h| x sum |r|, equal for an h of one tap, so the bound is
    exact with r the loudest rest of the chain: measured through the plug-in (each stage's own largest
    sum would multiply to 20 to 35 times more, as a room's tail cancels itself under the filters) over
    every studio and headphone filter of the asset library, rates from 8 to 384 kHz and one-tap responses
    at every place, with all ambience, both speakers. Per unit of sum |h|: 77.3 at 44.1 kHz, where nothing
    is resampled, at most 81.2 at the other rates the library serves, 115.9 at 11.025 kHz (the room's
    response resampled from 44.1 kHz; a tap at the end of an HRIR rings when it is); 116 is taken. */
constexpr double loudestChainSum = 116.0;
constexpr double maxResponseMagnitudeSum = limiterGuardLevel / (0.70710677 * 1.2589254117941673 * loudestChainSum);

/** The arrays of a file as the engine keeps them. */
struct Contents
{
    int measurements = 0;
    std::vector<float> responses, sourcePositions;
    bool withVariants = false, withMinimumPhase = false;
    std::vector<float> variants, variantList;                       // with variants
    std::vector<float> minimumPhaseResponses, minimumPhaseVariants; // with minimum phase

    // Intensity variants that Data.CFlist names but the file's arrays do not hold as read (libmysofa reads
    // a compressed four-axis array as empty): the file loads without them.
    std::uint32_t namedVariants = 0;           // the entries of Data.CFlist
    bool variantsUnread = false;               // Data.CFIR lacks them: no variants
    bool minimumPhaseVariantsUnread = false;   // Data.MPCFIR lacks them: no minimum-phase responses

    /** Empty when the arrays fit together as the renderer needs them, are within the engine's bounds and
        hold only finite values, no response louder than maxResponseMagnitudeSum and no set of responses
        only zeros; else why not. */
    std::string problem() const;

    /** What the listener misses of the file (named variants its arrays do not hold), or empty. */
    std::string unreadVariants() const;
};

/** A SOFA file read by libmysofa and checked: when usable, its arrays in the renderer's shape, as views
    into libmysofa's own arrays while the object lives. */
class SofaFile
{
public:
    /** Reads the file at path ("-" reads standard input, which must be a file that can seek). */
    explicit SofaFile (const char* path);
    ~SofaFile();

    SofaFile (const SofaFile&) = delete;
    SofaFile& operator= (const SofaFile&) = delete;

    /** Empty when the file is usable, else why not. */
    const std::string& problem() const noexcept { return why; }

    int measurements() const noexcept { return numMeasurements; }
    int variants() const noexcept { return numVariants; }       // 0: none offered
    bool hasMinimumPhase() const noexcept { return minimumPhase; }

    /** Entries of Data.CFlist, and whether Data.CFIR or Data.MPCFIR lack the variants they name. */
    std::uint32_t namedVariants() const noexcept { return listed; }
    bool variantsUnread() const noexcept { return unreadVariants; }
    bool minimumPhaseVariantsUnread() const noexcept { return unreadMinimumPhaseVariants; }

    struct Array
    {
        const float* values = nullptr;
        size_t count = 0;
    };
    Array responses() const noexcept { return plain; }
    Array sourcePositions() const noexcept { return positions; }
    Array variantResponses() const noexcept { return variantValues; }       // variants() sets
    Array variantList() const noexcept { return list; }                    // variants() entries
    Array minimumPhaseResponses() const noexcept { return minimumPlain; }
    Array minimumPhaseVariants() const noexcept { return minimumVariants; } // variants() sets

    /** The arrays copied out (nothing when the file is not usable). */
    Contents copy() const;

private:
    struct Free
    {
        void operator() (MYSOFA_HRTF*) const noexcept;
    };
    std::unique_ptr<MYSOFA_HRTF, Free> sofa;
    std::string why;
    int numMeasurements = 0, numVariants = 0;
    bool minimumPhase = false;
    std::uint32_t listed = 0;
    bool unreadVariants = false, unreadMinimumPhaseVariants = false;
    Array plain, positions, variantValues, list, minimumPlain, minimumVariants;
};

// ---- The reader program's answer ---------------------------------------------------------------------

/** The first byte of the answer, and what follows it: for parsed an AnswerHeader and the arrays in the
    order of AnswerLayout; for refused the reason (UTF-8, at most maxRefusalBytes, to the end); for
    budgetUsed nothing (the reader used its whole CPU time before it had an answer). */
enum class AnswerTag : unsigned char
{
    parsed = 'P',
    refused = 'R',
    budgetUsed = 'B'
};
constexpr size_t maxRefusalBytes = 1000;

struct AnswerHeader
{
    std::uint32_t magic = 0;
    std::uint32_t measurements = 0, variants = 0, minimumPhase = 0;
    std::uint32_t namedVariants = 0; // entries of Data.CFlist
    std::uint32_t unreadVariants = 0; // unreadVariantArrays bits
};

/** The arrays that lack the variants Data.CFlist names, in AnswerHeader::unreadVariants. */
enum UnreadVariantArrays : std::uint32_t
{
    variantsNotHeld = 1,             // Data.CFIR (then no variants are offered)
    minimumPhaseVariantsNotHeld = 2  // Data.MPCFIR (then variants without minimum phase)
};
constexpr std::uint32_t answerMagic = 0x54534f46;

/** How many floats each array of a parsed answer holds, from its header; valid is false for a header no
    reader of this build writes (out of the engine's bounds), and then nothing follows that is read. */
struct AnswerLayout
{
    bool valid = false;
    std::uint32_t namedVariants = 0;
    bool variantsUnread = false, minimumPhaseVariantsUnread = false;
    size_t responses = 0, sourcePositions = 0, variants = 0, variantList = 0, minimumPhaseResponses = 0,
           minimumPhaseVariants = 0;

    static AnswerLayout of (const AnswerHeader& header) noexcept;
    size_t totalFloats() const noexcept
    {
        return responses + sourcePositions + variants + variantList + minimumPhaseResponses + minimumPhaseVariants;
    }
};

/** Writes a usable file's answer to the descriptor (the tag, the header, the arrays, from libmysofa's
    arrays without a copy); false when a write failed. */
bool writeParsedAnswer (int fd, const SofaFile& file);

/** Writes a refusal with its reason. */
bool writeRefusal (int fd, const std::string& reason);

// ---- The reader program ----------------------------------------------------------------------------

/** Its file name, beside the plug-in's shared object in the bundle; also its name in a process list. */
constexpr const char* readerProgramName = "tavrel-sofa";

/** The CPU time the reader may use, its own (not the wall clock). The largest profile the engine takes
    (4096 measurements, seven variants and the minimum-phase versions) needs up to 3.4 s of it on a
    current machine that is busy, when stored compressed (under 1 MB if its responses pack well: libmysofa
    then unpacks 210 MB byte by byte), 1.7 s when stored plain. A busy machine makes the reader slower,
    not costlier; what is left covers machines several times slower and a core shared with another
    thread. Only a reader that used all of it is taken for one that never ends. Sanitizer builds (whose
    own code in the reader runs slower; libmysofa is not instrumented) allow twice as much. */
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || defined(TAVREL_SANITIZED_BUILD)
constexpr int readerCpuBudgetSeconds = 60;
#else
constexpr int readerCpuBudgetSeconds = 30;
#endif

/** The reader's address space: the largest profile needs about 215 MB of it (libmysofa holds the file's
    doubles, then as floats, and the program itself). A file that would inflate beyond it (compressed
    data that expands without end) makes an allocation fail, and the file is refused. (The reader is
    built without sanitizers in every build: their runtimes reserve far more than this.) */
constexpr std::uint64_t readerAddressSpaceBytes = (std::uint64_t) 512 << 20;

/** An outer bound on the wall-clock time the engine waits for a reader: only a reader that gets almost
    no CPU time for this long (a machine many times overloaded, a stopped process) meets it, and a file
    that met it is read again next time, never remembered. */
constexpr int readerWallBoundMs = 10 * 1000 * readerCpuBudgetSeconds;

/** Exit codes of the reader program beside 0 (answered). */
enum ReaderExit
{
    readerExitUsage = 64,       // not started by the engine as it expects (no parent id)
    readerExitOrphaned = 65,    // its parent had gone before it started
    readerExitWriteFailed = 66, // its answer could not be written (the engine stopped reading)
    readerExitNoSandbox = 67    // the system would not set its sandbox, so it read nothing
};
} // namespace tavrel::sofa
