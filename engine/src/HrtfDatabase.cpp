#include "tavrel/engine/HrtfDatabase.h"

#include "tavrel/platform/MemoryFile.h"
#include "tavrel/store/DeviceId.h"
#include "tavrel/store/PersistenceManager.h"
#include "tavrel/store/StoreFiles.h"
#include "tavrel/store/StoreSettings.h"

#include <mysofa.h>

#include <cmath>
#include <cstring>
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

// Copies over the start of the array, enlarging it when it is too short; never shrinks it, so a
// later smaller file allocates nothing.
void copyOver (std::vector<float>& dest, const MYSOFA_ARRAY& src)
{
    if (dest.size() < src.elements)
        dest.resize (src.elements);
    if (src.elements > 0 && src.values != nullptr)
        std::copy (src.values, src.values + src.elements, dest.begin());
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
    if (data == nullptr || size == 0)
    {
        lastError = "empty file";
        return false;
    }

    // libmysofa's reader of memory goes wrong on damaged files that its reader of files refuses: a read
    // after a seek past the end copies a negative length and crashes the host. The bytes are handed to
    // it as a file, one kept in memory.
    const tavrel::platform::MemoryFile file (data, size);
    if (! file.isOpen())
    {
        lastError = "the file could not be held in memory";
        return false;
    }
    int err = 0;
    SofaPtr sofa (mysofa_load (file.path().c_str(), &err));
    // libmysofa returns the set with an error code when only an extra dataset could not be read (a
    // netCDF axis without coordinate data is one); what the readers need is checked below instead.
    if (sofa == nullptr)
    {
        lastError = "libmysofa refused it: " + describeSofaError (err);
        return false;
    }
    // Positions given as x, y, z are turned into azimuth, elevation and distance, as the search expects.
    mysofa_tospherical (sofa.get());
    const auto& h = *sofa;

    // Everything that extracts or loads a pair relies on these: check them all before changing anything.
    const auto M = (size_t) h.M, R = (size_t) h.R, N = (size_t) h.N;
    const auto shape = juce::String (h.M) + " measurements, " + juce::String (h.R) + " receivers, "
                     + juce::String (h.N) + " samples per response";
    if (M == 0 || R != (size_t) numEars || N != (size_t) hrirLength)
    {
        lastError = "unsupported shape (" + shape + "); needs " + juce::String (numEars) + " receivers and "
                  + juce::String (hrirLength) + " samples per response";
        return false;
    }
    const size_t responseValues = M * R * N;
    if (h.DataIR.elements != responseValues || h.DataIR.values == nullptr)
    {
        lastError = "Data.IR does not hold M x R x N values (" + shape + ")";
        return false;
    }
    if (h.C != 3 || h.SourcePosition.elements != M * 3 || h.SourcePosition.values == nullptr)
    {
        lastError = "SourcePosition does not hold three values per measurement";
        return false;
    }
    if (h.DataSamplingRate.elements >= 1 && h.DataSamplingRate.values != nullptr
        && (double) h.DataSamplingRate.values[0] != recordedSampleRate)
    {
        lastError = "recorded at " + juce::String (h.DataSamplingRate.values[0]) + " Hz; needs 44100 Hz";
        return false;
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

    numMeasurements = (int) M;
    samplesPerResponse = (int) N;
    numReceivers = (int) R;
    copyOver (responses, h.DataIR);
    copyOver (sourcePositions, h.SourcePosition);

    if (withVariants)
    {
        copyOver (variants, *cfir);
        copyOver (variantList, *cflist);
        variantList.resize (cflist->elements); // only the number of entries is used
    }
    if (withMinimumPhase)
    {
        copyOver (minimumPhaseResponses, *mpir);
        copyOver (minimumPhaseVariants, *mpcfir);
    }
    intensityVariants = withVariants;
    minimumPhase = withMinimumPhase;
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

HrtfDatabase::SlotLoad HrtfDatabase::loadUserHrtf (PersistenceManager& store, int userIndex, bool force)
{
    // An invalid File when the user, the id or a safe name is missing.
    const auto file = store.getUserHrtfFile (userIndex);
    const bool exists = file != juce::File() && file.existsAsFile();
    if (! exists)
    {
        lastError = "the selected user has no HRTF file";
        lastProblem = LoadProblem::noFile;
        return SlotLoad::failed;
    }
    if (file == lastLoadedFile && ! force)
        return SlotLoad::unchanged;

    auto read = tavrel::store::readWholeFile (file, tavrel::StoreSettings::maxHrtfFileBytes);
    if (! read || read->getSize() == 0)
    {
        lastError = "the HRTF file cannot be read, is empty or too large";
        lastProblem = LoadProblem::unreadable;
        return SlotLoad::failed;
    }
    auto& bytes = *read;

    // Decrypted and read in memory: the personal HRTF never lands in a shared temporary folder.
    const int plainLength = makeDeviceCipher().decrypt (bytes.getData(), bytes.getSize());
    const auto digest = store.getUserHrtfDigest (userIndex);
    bool ok = false;
    if (plainLength < 0)
    {
        lastError = "the HRTF file does not decrypt on this machine";
        lastProblem = LoadProblem::unreadable;
    }
    else if (digest.isNotEmpty() && tavrel::store::hrtfDigestOf (bytes.getData(), (size_t) plainLength) != digest)
    {
        lastError = "the HRTF file is damaged: the profile must be downloaded again";
        lastProblem = LoadProblem::damaged;
    }
    else
    {
        ok = loadSofaData (bytes.getData(), (size_t) plainLength);
        lastProblem = ok ? LoadProblem::none : LoadProblem::notUsable;
    }
    wipe (bytes);

    // Recorded only after a successful load, so a failed file is tried again rather than reported as loaded.
    if (ok)
        lastLoadedFile = file;
    return ok ? SlotLoad::loaded : SlotLoad::failed;
}
