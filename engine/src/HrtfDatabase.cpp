#include "tavrel/engine/HrtfDatabase.h"

#include "tavrel/platform/IsolatedCall.h"
#include "tavrel/platform/MemoryFile.h"
#include "tavrel/store/DeviceId.h"
#include "tavrel/store/PersistenceManager.h"
#include "tavrel/store/StoreFiles.h"
#include "tavrel/store/StoreSettings.h"

#include <mysofa.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>

namespace
{
struct SofaDeleter
{
    void operator() (MYSOFA_HRTF* h) const noexcept { mysofa_free (h); }
};
using SofaPtr = std::unique_ptr<MYSOFA_HRTF, SofaDeleter>;

const MYSOFA_ARRAY* findVariable (const MYSOFA_HRTF& h, const char* name)
{
    for (auto* v = h.variables; v != nullptr; v = v->next)
        if (v->name != nullptr && std::strcmp (v->name, name) == 0)
            return v->value;
    return nullptr;
}

// Wipes decrypted personal data before its memory is given back.
void wipe (juce::MemoryBlock& block)
{
    auto* p = static_cast<volatile char*> (block.getData());
    for (size_t i = 0; i < block.getSize(); ++i)
        p[i] = 0;
}

juce::String describeSofaError (int err)
{
    switch (err)
    {
        case MYSOFA_INVALID_FORMAT:         return "not a SOFA (HDF5) file";
        case MYSOFA_UNSUPPORTED_FORMAT:     return "a SOFA variant the reader does not support";
        case MYSOFA_NO_MEMORY:              return "out of memory while reading";
        case MYSOFA_READ_ERROR:             return "the data is truncated or unreadable";
        case MYSOFA_INVALID_DIMENSIONS:     return "inconsistent dimensions";
        default:                            return "error " + juce::String (err);
    }
}
} // namespace

HrtfDatabase::HrtfDatabase (int numChannels)
    : responses ((size_t) (11 * numEars * hrirLength)),
      minimumPhaseResponses (responses.size()),
      sourcePositions ((size_t) (11 * 3)),
      variants ((size_t) (4 * 11 * numEars * hrirLength)),
      minimumPhaseVariants (variants.size()),
      variantList (4)
{
    speakerHrirs.resize ((size_t) std::max (numChannels - 1, 2));
    for (auto& pair : speakerHrirs)
    {
        pair.setSize (numEars, hrirLength);
        pair.clear();
    }
}

HrtfDatabase::~HrtfDatabase() = default;

bool HrtfDatabase::loadSofa (const juce::File& file)
{
    auto bytes = tavrel::store::readWholeFile (file, tavrel::StoreSettings::maxHrtfFileBytes);
    if (! bytes)
    {
        lastError = "the file is missing, unreadable or too large";
        return false;
    }
    return loadSofaData (bytes->getData(), bytes->getSize());
}

bool HrtfDatabase::loadSofaData (const void* data, size_t size)
{
    juce::String error;
    auto contents = parseSofa (data, size, error, Reader::inProcess);
    if (! contents)
    {
        lastError = error;
        return false;
    }
    return adopt (*contents);
}

namespace
{
constexpr size_t responseValuesFor (size_t measurements) noexcept
{
    return measurements * (size_t) HrtfDatabase::numEars * (size_t) HrtfDatabase::hrirLength;
}

std::vector<float> valuesOf (const MYSOFA_ARRAY& a)
{
    if (a.elements == 0 || a.values == nullptr)
        return {};
    return std::vector<float> (a.values, a.values + a.elements);
}

// Reads a SOFA file that libmysofa can open by path. Runs in a child process for the plug-in: it
// allocates, and takes no lock beyond what libc's own fork handling resets.
std::optional<HrtfDatabase::SofaContents> parseSofaFile (const char* path, juce::String& error)
{
    int err = 0;
    SofaPtr sofa (mysofa_load (path, &err));
    // libmysofa returns the set with an error code when only an extra dataset could not be read (a
    // netCDF axis without coordinate data is one); what the readers need is checked below instead.
    if (sofa == nullptr)
    {
        error = "libmysofa refused it: " + describeSofaError (err);
        return std::nullopt;
    }
    // Positions given as x, y, z are turned into azimuth, elevation and distance, as the search expects.
    mysofa_tospherical (sofa.get());
    const auto& h = *sofa;

    // Everything that extracts or loads a pair relies on these.
    const auto M = (size_t) h.M, R = (size_t) h.R, N = (size_t) h.N;
    const auto shape = juce::String (h.M) + " measurements, " + juce::String (h.R) + " receivers, "
                     + juce::String (h.N) + " samples per response";
    if (M == 0 || M > (size_t) std::numeric_limits<int>::max() || R != (size_t) HrtfDatabase::numEars
        || N != (size_t) HrtfDatabase::hrirLength)
    {
        error = "unsupported shape (" + shape + "); needs " + juce::String (HrtfDatabase::numEars)
              + " receivers and " + juce::String (HrtfDatabase::hrirLength) + " samples per response";
        return std::nullopt;
    }
    const size_t responseValues = M * R * N;
    if (h.DataIR.elements != responseValues || h.DataIR.values == nullptr)
    {
        error = "Data.IR does not hold M x R x N values (" + shape + ")";
        return std::nullopt;
    }
    if (h.C != 3 || h.SourcePosition.elements != M * 3 || h.SourcePosition.values == nullptr)
    {
        error = "SourcePosition does not hold three values per measurement";
        return std::nullopt;
    }
    if (h.DataSamplingRate.elements >= 1 && h.DataSamplingRate.values != nullptr
        && (double) h.DataSamplingRate.values[0] != HrtfDatabase::recordedSampleRate)
    {
        error = "recorded at " + juce::String (h.DataSamplingRate.values[0]) + " Hz; needs 44100 Hz";
        return std::nullopt;
    }

    const auto* cfir = findVariable (h, "Data.CFIR");
    const auto* cflist = findVariable (h, "Data.CFlist");
    const auto* mpir = findVariable (h, "Data.MPIR");
    const auto* mpcfir = findVariable (h, "Data.MPCFIR");
    bool withVariants = cfir != nullptr && cflist != nullptr;
    bool withMinimumPhase = mpir != nullptr && mpcfir != nullptr;

    // The optional arrays are extras: when their shape does not fit the plain responses the listener
    // still gets the plain HRTF, without the intensity variants or the minimum-phase versions.
    if (withVariants && (cflist->elements == 0 || cfir->values == nullptr
                         || cfir->elements != (size_t) cflist->elements * responseValues))
        withVariants = false;
    if (withMinimumPhase && (mpir->elements != responseValues || mpir->values == nullptr
                             || (withVariants && (mpcfir->elements != cfir->elements || mpcfir->values == nullptr))))
        withMinimumPhase = false;

    HrtfDatabase::SofaContents c;
    c.measurements = (int) M;
    c.responses = valuesOf (h.DataIR);
    c.sourcePositions = valuesOf (h.SourcePosition);
    c.withVariants = withVariants;
    c.withMinimumPhase = withMinimumPhase;
    if (withVariants)
    {
        c.variants = valuesOf (*cfir);
        c.variantList = valuesOf (*cflist);
        c.variantList.resize (cflist->elements); // only the number of entries is used
    }
    if (withMinimumPhase)
    {
        c.minimumPhaseResponses = valuesOf (*mpir);
        c.minimumPhaseVariants = valuesOf (*mpcfir);
    }
    return c;
}

struct ParseOutcome
{
    std::optional<HrtfDatabase::SofaContents> contents;
    juce::String error;
    bool stalled = false; // the reader ran past the deadline while it had a core
};

// What the child hands back: 1 and the contents, or 0 and the reason (UTF-8).
constexpr char parsedTag = 1, refusedTag = 0;

// Contents with every array as large as this could hold are far beyond any HRTF (a few MB); a child that
// answers with more is not believed.
constexpr size_t maxParsedBytes = (size_t) 512 * 1024 * 1024;

ParseOutcome parse (const void* data, size_t size, HrtfDatabase::Reader reader,
                    const std::atomic<bool>* abandon = nullptr)
{
    ParseOutcome outcome;
    if (data == nullptr || size == 0)
    {
        outcome.error = "empty file";
        return outcome;
    }

    // libmysofa's reader of memory goes wrong on damaged files that its reader of files refuses: a read
    // after a seek past the end copies a negative length and crashes the host. The bytes are handed to
    // it as a file, one kept in memory, so the plain HRTF never reaches a disk.
    const tavrel::platform::MemoryFile file (data, size);
    if (! file.isOpen())
    {
        outcome.error = "the file could not be held in memory";
        return outcome;
    }
    const auto path = file.path();

    if (reader == HrtfDatabase::Reader::inProcess)
    {
        outcome.contents = parseSofaFile (path.c_str(), outcome.error);
        return outcome;
    }

    // libmysofa 1.3.1 loops for ever on some damaged files (inside its file reads): the reader runs in
    // a child process that is killed at the deadline, and only its checked answer comes back.
    const auto result = tavrel::platform::runIsolated (
        [&path]
        {
            juce::String error;
            std::vector<char> answer;
            if (auto contents = parseSofaFile (path.c_str(), error))
            {
                answer = contents->toBytes();
                answer.insert (answer.begin(), parsedTag);
            }
            else
            {
                answer.push_back (refusedTag);
                const auto text = error.toStdString();
                answer.insert (answer.end(), text.begin(), text.end());
            }
            return answer;
        },
        HrtfDatabase::sofaReadDeadlineMs, maxParsedBytes, HrtfDatabase::readerProcessName, { file.descriptor() },
        abandon);

    using Outcome = tavrel::platform::IsolatedResult::Outcome;
    if (result.outcome == Outcome::timedOut)
    {
        outcome.error = "the reader did not finish within " + juce::String (HrtfDatabase::sofaReadDeadlineMs / 1000.0)
                      + " s";
        outcome.stalled = result.childCpuSeconds >= HrtfDatabase::stalledReaderCpuSeconds (size);
        return outcome;
    }
    if (result.outcome != Outcome::finished || result.bytes.empty())
    {
        outcome.error = "the reader failed on it";
        return outcome;
    }
    const auto& answer = result.bytes;
    if (answer[0] == refusedTag)
    {
        outcome.error = juce::String::fromUTF8 (answer.data() + 1, (int) juce::jmin (answer.size() - 1, (size_t) 1000));
        return outcome;
    }
    if (answer[0] == parsedTag)
        outcome.contents = HrtfDatabase::SofaContents::fromBytes (answer.data() + 1, answer.size() - 1);
    if (! outcome.contents)
        outcome.error = "the reader's answer does not hold an HRTF of the renderer's shape";
    return outcome;
}

// Copies over the start of the array, enlarging it when it is too short; never shrinks it, so a
// later smaller file allocates nothing.
void copyOverFrom (std::vector<float>& dest, const std::vector<float>& src)
{
    if (dest.size() < src.size())
        dest.resize (src.size());
    std::copy (src.begin(), src.end(), dest.begin());
}

// The byte form of the contents: counts as 64-bit values, then the floats, all in this machine's order
// (the bytes never leave it).
void put (std::vector<char>& out, const void* p, size_t n)
{
    const auto at = out.size();
    out.resize (at + n);
    if (n > 0)
        std::memcpy (out.data() + at, p, n);
}

void putArray (std::vector<char>& out, const std::vector<float>& a)
{
    const auto count = (std::uint64_t) a.size();
    put (out, &count, sizeof count);
    put (out, a.data(), a.size() * sizeof (float));
}

struct ByteReader
{
    const char* p;
    size_t left;

    bool take (void* dest, size_t n)
    {
        if (n > left)
            return false;
        if (n > 0) // an empty array has no storage to copy to
            std::memcpy (dest, p, n);
        p += n;
        left -= n;
        return true;
    }

    bool takeArray (std::vector<float>& a)
    {
        std::uint64_t count = 0;
        if (! take (&count, sizeof count) || count > left / sizeof (float))
            return false;
        a.resize ((size_t) count);
        return take (a.data(), (size_t) count * sizeof (float));
    }
};
} // namespace

juce::String HrtfDatabase::SofaContents::problem() const
{
    if (measurements <= 0)
        return "no measurements";
    const size_t responseValues = responseValuesFor ((size_t) measurements);
    if (responses.size() != responseValues)
        return "Data.IR does not hold M x R x N values";
    if (sourcePositions.size() != (size_t) measurements * 3)
        return "SourcePosition does not hold three values per measurement";
    if (withVariants && (variantList.empty() || variants.size() != variantList.size() * responseValues))
        return "the intensity variants do not fit the responses";
    if (withMinimumPhase && (minimumPhaseResponses.size() != responseValues
                             || (withVariants && minimumPhaseVariants.size() != variants.size())))
        return "the minimum-phase responses do not fit the responses";
    return {};
}

std::vector<char> HrtfDatabase::SofaContents::toBytes() const
{
    std::vector<char> out;
    const std::int32_t header[3] = { measurements, withVariants ? 1 : 0, withMinimumPhase ? 1 : 0 };
    put (out, header, sizeof header);
    for (const auto* a : { &responses, &sourcePositions, &variants, &variantList, &minimumPhaseResponses,
                           &minimumPhaseVariants })
        putArray (out, *a);
    return out;
}

std::optional<HrtfDatabase::SofaContents> HrtfDatabase::SofaContents::fromBytes (const void* data, size_t size)
{
    ByteReader in { static_cast<const char*> (data), size };
    std::int32_t header[3] = {};
    SofaContents c;
    if (! in.take (header, sizeof header) || header[1] < 0 || header[1] > 1 || header[2] < 0 || header[2] > 1)
        return std::nullopt;
    c.measurements = header[0];
    c.withVariants = header[1] != 0;
    c.withMinimumPhase = header[2] != 0;
    for (auto* a : { &c.responses, &c.sourcePositions, &c.variants, &c.variantList, &c.minimumPhaseResponses,
                     &c.minimumPhaseVariants })
        if (! in.takeArray (*a))
            return std::nullopt;
    if (in.left != 0 || c.problem().isNotEmpty())
        return std::nullopt;
    return c;
}

std::optional<HrtfDatabase::SofaContents> HrtfDatabase::parseSofa (const void* data, size_t size, juce::String& error,
                                                                   Reader reader, const std::atomic<bool>* abandon)
{
    auto outcome = parse (data, size, reader, abandon);
    error = outcome.error;
    return std::move (outcome.contents);
}

bool HrtfDatabase::adopt (const SofaContents& c)
{
    // Checked again here: whatever produced the contents, nothing that extracts a pair may read past them.
    if (const auto why = c.problem(); why.isNotEmpty())
    {
        lastError = why;
        return false;
    }
    numMeasurements = c.measurements;
    samplesPerResponse = hrirLength;
    numReceivers = numEars;
    copyOverFrom (responses, c.responses);
    copyOverFrom (sourcePositions, c.sourcePositions);
    if (c.withVariants)
    {
        copyOverFrom (variants, c.variants);
        copyOverFrom (variantList, c.variantList);
        variantList.resize (c.variantList.size()); // only the number of entries is used
    }
    if (c.withMinimumPhase)
    {
        copyOverFrom (minimumPhaseResponses, c.minimumPhaseResponses);
        copyOverFrom (minimumPhaseVariants, c.minimumPhaseVariants);
    }
    intensityVariants = c.withVariants;
    minimumPhase = c.withMinimumPhase;
    lastError.clear();
    return true;
}

int HrtfDatabase::nearestMeasurement (float azimuth, float elevation) const
{
    const auto M = (size_t) numMeasurements;
    if (3 * M <= 2 || sourcePositions.size() < 3 * M)
        return 0;

    auto wrap = [] (float a) { return a > 180.0f ? a - 360.0f : a; };
    const float a = wrap (azimuth);

    int best = 0;
    double bestDistance = 1036800.0;
    for (size_t k = 0; k < M; ++k)
    {
        const float da = wrap (sourcePositions[3 * k]) - a;
        const float de = sourcePositions[3 * k + 1] - elevation;
        const double d = (double) (de * de) + (double) (da * da);
        if (d < bestDistance)
        {
            bestDistance = d;
            best = (int) k;
        }
    }
    return best;
}

void HrtfDatabase::extractPair (juce::AudioBuffer<float>& pair, float azimuth, float elevation, int variant,
                                bool minPhase) const
{
    const auto N = (size_t) samplesPerResponse;
    const auto k = (size_t) nearestMeasurement (azimuth, elevation);
    const bool isVariant = variant >= 0;
    const size_t offset = (k + (isVariant ? (size_t) variant * (size_t) numMeasurements : 0)) * (size_t) numReceivers * N;

    const auto& plain = isVariant ? variants : responses;
    const auto& minimum = isVariant ? minimumPhaseVariants : minimumPhaseResponses;
    const auto& source = (minPhase && hasMinimumPhase()) ? minimum : plain;
    if (plain.size() < offset + 2 * N || source.size() < offset + 2 * N)
        return;

    if (pair.getNumChannels() != numEars || (size_t) pair.getNumSamples() != N)
        pair.setSize (numEars, (int) N);
    pair.copyFrom (0, 0, source.data() + offset, (int) N);
    pair.copyFrom (1, 0, source.data() + offset + N, (int) N);
}

void HrtfDatabase::buildSpeakerHrirs (float azimuth, float elevation, int intensityIndex, bool minPhase)
{
    const bool useVariant = hasIntensityVariants() && intensityIndex > 0 && (size_t) intensityIndex <= variantList.size();
    const int variant = useVariant ? intensityIndex - 1 : -1;
    extractPair (speakerHrirs[0], azimuth, elevation, variant, minPhase);
    extractPair (speakerHrirs[1], -azimuth, elevation, variant, minPhase);
}

HrtfDatabase::SlotLoad HrtfDatabase::loadUserHrtf (PersistenceManager& store, int userIndex, bool force, Reader reader)
{
    return takeUserHrtf (readUserHrtf (store, userIndex, force, reader));
}

HrtfDatabase::UserHrtfRead HrtfDatabase::readUserHrtf (PersistenceManager& store, int userIndex, bool force,
                                                      Reader reader, const std::atomic<bool>* abandon) const
{
    UserHrtfRead read;
    auto fail = [&read] (LoadProblem problem, const juce::String& why)
    {
        read.load = SlotLoad::failed;
        read.problem = problem;
        read.error = why;
        return std::move (read);
    };

    // An invalid File when the user, the id or a safe name is missing.
    const auto file = store.getUserHrtfFile (userIndex);
    const bool exists = file != juce::File() && file.existsAsFile();
    if (! exists)
        return fail (LoadProblem::noFile, "the selected user has no HRTF file");
    read.file = file;
    if (file == lastLoadedFile && ! force)
    {
        read.load = SlotLoad::unchanged;
        return read;
    }

    auto bytesRead = tavrel::store::readWholeFile (file, tavrel::StoreSettings::maxHrtfFileBytes);
    if (! bytesRead || bytesRead->getSize() == 0)
        return fail (LoadProblem::unreadable, "the HRTF file cannot be read, is empty or too large");
    auto& bytes = *bytesRead;

    // Decrypted and read in memory: the personal HRTF never lands in a shared temporary folder.
    const int plainLength = makeDeviceCipher().decrypt (bytes.getData(), bytes.getSize());
    if (plainLength < 0)
    {
        wipe (bytes);
        return fail (LoadProblem::unreadable, "the HRTF file does not decrypt on this machine");
    }
    const auto recorded = store.getUserHrtfDigest (userIndex);
    const auto digest = tavrel::store::hrtfDigestOf (bytes.getData(), (size_t) plainLength);
    if (recorded.isNotEmpty() && digest != recorded)
    {
        wipe (bytes);
        return fail (LoadProblem::damaged, "the HRTF file is damaged: the profile must be downloaded again");
    }
    const auto folder = store.getStoreFolder();
    if (tavrel::store::isStalledHrtf (folder, digest))
    {
        wipe (bytes);
        return fail (LoadProblem::notUsable, "reading this HRTF file stalled before: it is read again only "
                                             "when the profile is downloaded anew");
    }

    auto outcome = parse (bytes.getData(), (size_t) plainLength, reader, abandon);
    wipe (bytes);
    if (outcome.stalled)
        tavrel::store::rememberStalledHrtf (folder, digest);
    if (! outcome.contents)
        return fail (LoadProblem::notUsable, outcome.error);
    read.load = SlotLoad::loaded;
    read.contents = std::move (outcome.contents);
    return read;
}

HrtfDatabase::SlotLoad HrtfDatabase::takeUserHrtf (UserHrtfRead read)
{
    if (read.load == SlotLoad::unchanged)
        return SlotLoad::unchanged;
    if (read.load == SlotLoad::loaded && read.contents && adopt (*read.contents))
    {
        // Recorded only after a successful load, so a failed file is tried again rather than reported as loaded.
        lastLoadedFile = read.file;
        lastProblem = LoadProblem::none;
        return SlotLoad::loaded;
    }
    if (read.load == SlotLoad::loaded)
        read.problem = LoadProblem::notUsable; // adopt said why
    else
        lastError = read.error;
    lastProblem = read.problem;
    return SlotLoad::failed;
}
