/*
 * Loads a SOFA file through libmysofa, decides whether the engine can render it, and passes the
 * result on. The SofaFile constructor does the checking: it either leaves a reason in `why` or
 * fills views that point into the loaded set. From there copy() makes an owning Contents, whose
 * problem() repeats the checks on the vectors, while writeParsedAnswer() streams header and arrays
 * to a descriptor. AnswerLayout::of() turns such a header back into array sizes, and
 * writeRefusal() sends a reason instead.
 */
#include "tavrel/engine/SofaReading.h"

#include <mysofa.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <tuple>
#include <unistd.h>

namespace tavrel::sofa
{
namespace
{
// Returns a pointer into the loaded set, valid only as long as the set is, or null when no
// variable has that name.
const MYSOFA_ARRAY* findVariable (const MYSOFA_HRTF& h, const char* name)
{
    for (auto* v = h.variables; v != nullptr; v = v->next)
        if (v->name != nullptr && std::strcmp (v->name, name) == 0)
            return v->value;
    return nullptr;
}

std::string describeSofaError (int err)
{
    switch (err)
    {
        case MYSOFA_INVALID_FORMAT:         return "not a SOFA (HDF5) file";
        case MYSOFA_UNSUPPORTED_FORMAT:     return "a SOFA variant the reader does not support";
        case MYSOFA_NO_MEMORY:              return "out of memory while reading";
        case MYSOFA_READ_ERROR:             return "the data is truncated or unreadable";
        case MYSOFA_INVALID_DIMENSIONS:     return "inconsistent dimensions";
        default:                            return "error " + std::to_string (err);
    }
}

bool allFinite (const float* values, size_t count) noexcept
{
    // A value beyond the float range (a double such as 1e245 in the file) arrives as an infinity; one of
    // them in a response turns the whole render into noise or silence.
    for (size_t i = 0; i < count; ++i)
        if (! std::isfinite (values[i]))
            return false;
    return true;
}

bool allFinite (const std::vector<float>& values) noexcept
{
    return allFinite (values.data(), values.size());
}

std::string number (double value)
{
    char text[32];
    std::snprintf (text, sizeof text, "%.6g", value);
    return text;
}

// Why a response array cannot be rendered, or empty: a response the limiter's guard would silence at
// full scale (maxResponseMagnitudeSum), or a set of responses (the plain ones, or one intensity variant)
// that holds only zeros. The values are finite.
std::string renderProblem (const char* name, const float* values, size_t count, size_t valuesPerSet, bool variantSets)
{
    // A zero set size would divide by zero in the loop bound below. A count of zero gives no sets,
    // so an absent optional array reports no problem.
    if (valuesPerSet == 0)
        return {};
    for (size_t set = 0; set < count / valuesPerSet; ++set)
    {
        const auto variant = variantSets ? "variant " + std::to_string (set + 1) : std::string();
        bool sounds = false;
        // Responses lie ear by ear within each measurement. With two ears, r = 5 is reported as
        // measurement 3, ear 2.
        for (size_t r = 0; r < valuesPerSet / (size_t) hrirLength; ++r)
        {
            const float* response = values + set * valuesPerSet + r * (size_t) hrirLength;
            // Eight sums side by side, which the compiler can do in vectors: the largest profile is 26
            // million values, read twice (by the reader and again by the engine).
            double lanes[8] = {};
            for (int t = 0; t < hrirLength; ++t)
                lanes[t % 8] += std::abs ((double) response[t]);
            double sum = 0.0;
            for (double lane : lanes)
                sum += lane;
            if (sum >= maxResponseMagnitudeSum)
                return std::string (name) + " holds a response too loud to render (" + (variantSets ? variant + ", " : "")
                       + "measurement " + std::to_string (r / (size_t) numEars + 1) + ", ear "
                       + std::to_string (r % (size_t) numEars + 1) + "): its magnitudes sum to " + number (sum)
                       + ", and from " + number (maxResponseMagnitudeSum)
                       + " on a full-scale input drives the limiter into silence";
            sounds = sounds || sum > 0.0;
        }
        // One non-zero response is enough for a set to pass, so a single silent ear or measurement
        // is accepted.
        if (! sounds)
            return std::string (name) + " holds only zeros" + (variantSets ? " in " + variant : "") + ": it renders silence";
    }
    return {};
}

std::string shapeText (unsigned M, unsigned R, unsigned N)
{
    return std::to_string (M) + " measurements, " + std::to_string (R) + " receivers, " + std::to_string (N)
           + " samples per response";
}

// Loops because write() may accept only part of the data. An interrupted call is retried, while a
// return of zero counts as failure, since retrying it could loop without progress.
bool writeAll (int fd, const void* data, size_t size) noexcept
{
    auto* p = static_cast<const char*> (data);
    while (size > 0)
    {
        const auto n = ::write (fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= (size_t) n;
    }
    return true;
}

bool writeArray (int fd, const SofaFile::Array& a) noexcept
{
    // The floats go out as they lie in memory, without any byte-order conversion, so the reading
    // side must use the same representation.
    return writeAll (fd, a.values, a.count * sizeof (float));
}
} // namespace

void SofaFile::Free::operator() (MYSOFA_HRTF* h) const noexcept
{
    mysofa_free (h);
}

SofaFile::SofaFile (const char* path)
{
    int err = 0;
    sofa.reset (mysofa_load (path, &err));
    // libmysofa returns the set with an error code when only an extra dataset could not be read (a
    // netCDF axis without coordinate data is one); what the readers need is checked below instead.
    if (sofa == nullptr)
    {
        why = "libmysofa refused it: " + describeSofaError (err);
        return;
    }
    // Positions given as x, y, z are turned into azimuth, elevation and distance, as the search expects.
    mysofa_tospherical (sofa.get());
    // The reference and the views taken from it below are valid only while `sofa` owns the set.
    const auto& h = *sofa;

    // Everything that extracts or loads a pair relies on these.
    const auto M = (size_t) h.M, R = (size_t) h.R, N = (size_t) h.N;
    // R and N must match exactly because the response indexing elsewhere uses numEars and
    // hrirLength as fixed strides. M is the only free dimension, and its upper limit is tested
    // next, before it enters a product.
    if (M == 0 || R != (size_t) numEars || N != (size_t) hrirLength)
    {
        why = "unsupported shape (" + shapeText (h.M, h.R, h.N) + "); needs " + std::to_string (numEars)
              + " receivers and " + std::to_string (hrirLength) + " samples per response";
        return;
    }
    if (M > (size_t) maxMeasurements)
    {
        why = "more measurements than the engine takes (" + shapeText (h.M, h.R, h.N) + "; at most "
              + std::to_string (maxMeasurements) + ")";
        return;
    }
    const size_t responseValues = M * R * N;
    if (h.DataIR.elements != responseValues || h.DataIR.values == nullptr)
    {
        why = "Data.IR does not hold M x R x N values (" + shapeText (h.M, h.R, h.N) + ")";
        return;
    }
    if (h.C != 3 || h.SourcePosition.elements != M * 3 || h.SourcePosition.values == nullptr)
    {
        why = "SourcePosition does not hold three values per measurement";
        return;
    }
    // Only the first rate value is compared, and exactly. A file that gives no rate is accepted
    // and treated like one recorded at recordedSampleRate.
    if (h.DataSamplingRate.elements >= 1 && h.DataSamplingRate.values != nullptr
        && (double) h.DataSamplingRate.values[0] != recordedSampleRate)
    {
        why = "recorded at " + std::to_string (h.DataSamplingRate.values[0]) + " Hz; needs 44100 Hz";
        return;
    }

    const auto* cfir = findVariable (h, "Data.CFIR");
    const auto* cflist = findVariable (h, "Data.CFlist");
    const auto* mpir = findVariable (h, "Data.MPIR");
    const auto* mpcfir = findVariable (h, "Data.MPCFIR");
    // Each extra needs both of its variables: responses without their list, or the list without
    // responses, count as no variants. Data.CFIR must then hold one full copy of the plain shape
    // per list entry, so three entries need 3 x M x R x N values.
    bool withVariants = cfir != nullptr && cflist != nullptr;
    bool withMinimumPhase = mpir != nullptr && mpcfir != nullptr;

    // The optional arrays are extras: when their shape does not fit the plain responses the listener
    // still gets the plain HRTF, without the intensity variants or the minimum-phase versions.
    if (withVariants && (cflist->elements == 0 || cfir->values == nullptr
                         || cfir->elements != (size_t) cflist->elements * responseValues))
        withVariants = false;
    // The two fits are kept apart so that the code below can tell a missing plain version from
    // missing variants.
    const bool minimumPhaseFits = withMinimumPhase && mpir->elements == responseValues && mpir->values != nullptr;
    const bool minimumPhaseVariantsFit = withMinimumPhase && withVariants && mpcfir->elements == cfir->elements
                                         && mpcfir->values != nullptr;
    // Minimum phase is all or nothing: when variants are in use, each needs its minimum-phase
    // counterpart. If Data.MPIR fits but Data.MPCFIR does not, the minimum-phase plain responses
    // are dropped as well, and the flag below records why.
    if (withMinimumPhase && (! minimumPhaseFits || (withVariants && ! minimumPhaseVariantsFit)))
        withMinimumPhase = false;

    // Variants the list names but the arrays do not hold are left out, and the listener is told: libmysofa
    // reads a compressed four-axis Data.CFIR or Data.MPCFIR as empty, and every intensity then renders the
    // plain responses.
    listed = cflist != nullptr ? (std::uint32_t) std::min<size_t> (cflist->elements, UINT32_MAX) : 0;
    // These two flags can't both be set, as one requires withVariants to be false and the other
    // requires it to be true. AnswerLayout::of() relies on the same rule when it rejects
    // contradictory headers. An empty list sets neither.
    unreadVariants = listed > 0 && ! withVariants;
    unreadMinimumPhaseVariants = withVariants && minimumPhaseFits && ! minimumPhaseVariantsFit;

    numMeasurements = (int) M;
    // No values are copied here; each Array is a pointer and a count into memory owned by `sofa`.
    plain = { h.DataIR.values, responseValues };
    positions = { h.SourcePosition.values, M * 3 };
    if (withVariants)
    {
        // Sets lie one after another, so cutting the count keeps the first maxVariants sets whole
        // and in step with their list entries. `listed` still reports the full number named in the
        // file.
        const auto kept = std::min ((size_t) cflist->elements, (size_t) maxVariants);
        numVariants = (int) kept;
        variantValues = { cfir->values, kept * responseValues };
        list = { cflist->values, kept };
    }
    minimumPhase = withMinimumPhase;
    if (withMinimumPhase)
    {
        minimumPlain = { mpir->values, responseValues };
        // Takes the count already cut for Data.CFIR, so both variant arrays hold the same sets.
        if (withVariants)
            minimumVariants = { mpcfir->values, variantValues.count };
    }

    // Every value the renderer may use must be a number it can convolve with.
    const std::pair<const char*, Array> used[] = { { "SourcePosition", positions },
                                                   { "Data.IR", plain },
                                                   { "Data.CFIR", variantValues },
                                                   { "Data.MPIR", minimumPlain },
                                                   { "Data.MPCFIR", minimumVariants } };
    for (const auto& [name, a] : used)
        if (! allFinite (a.values, a.count))
        {
            // The counts and views are already filled in by now, so `why` is what separates a
            // refused file from a usable one. Anything reading them must test it first, as copy()
            // and writeParsedAnswer() do.
            why = std::string (name) + " holds a value that is not finite as a float";
            return;
        }
    // And every response must be one the chain can render: none the limiter would silence, no set silent.
    for (const auto& [name, a, variantSets] : { std::tuple { "Data.IR", plain, false },
                                                std::tuple { "Data.CFIR", variantValues, true },
                                                std::tuple { "Data.MPIR", minimumPlain, false },
                                                std::tuple { "Data.MPCFIR", minimumVariants, true } })
        if (auto problem = renderProblem (name, a.values, a.count, responseValues, variantSets); ! problem.empty())
        {
            why = std::move (problem);
            return;
        }
}

SofaFile::~SofaFile() = default;

// The returned vectors own their values and outlive this SofaFile. A refused file gives a
// default-constructed Contents.
Contents SofaFile::copy() const
{
    Contents c;
    if (! why.empty() || sofa == nullptr)
        return c;
    auto values = [] (const Array& a) { return std::vector<float> (a.values, a.values + a.count); };
    c.measurements = numMeasurements;
    c.responses = values (plain);
    c.sourcePositions = values (positions);
    c.withVariants = numVariants > 0;
    c.withMinimumPhase = minimumPhase;
    c.variants = values (variantValues);
    c.variantList = values (list);
    c.minimumPhaseResponses = values (minimumPlain);
    c.minimumPhaseVariants = values (minimumVariants);
    c.namedVariants = listed;
    c.variantsUnread = unreadVariants;
    c.minimumPhaseVariantsUnread = unreadMinimumPhaseVariants;
    return c;
}

// Returns the first problem found, or an empty string. Sizes are checked before values, because
// renderProblem() walks whole sets and needs arrays of the expected length; the sign of
// `measurements` is checked before it is cast to an unsigned size.
std::string Contents::problem() const
{
    if (measurements <= 0)
        return "no measurements";
    if (measurements > maxMeasurements)
        return "more measurements than the engine takes";
    const size_t responseValues = (size_t) measurements * valuesPerMeasurement;
    if (responses.size() != responseValues)
        return "Data.IR does not hold M x R x N values";
    if (sourcePositions.size() != (size_t) measurements * 3)
        return "SourcePosition does not hold three values per measurement";
    if (withVariants && (variantList.empty() || variantList.size() > (size_t) maxVariants
                         || variants.size() != variantList.size() * responseValues))
        return "the intensity variants do not fit the responses";
    if (withMinimumPhase && (minimumPhaseResponses.size() != responseValues
                             || (withVariants && minimumPhaseVariants.size() != variants.size())))
        return "the minimum-phase responses do not fit the responses";
    if (! allFinite (sourcePositions))
        return "SourcePosition holds a value that is not finite as a float";
    if (! allFinite (responses) || ! allFinite (minimumPhaseResponses))
        return "the responses hold a value that is not finite as a float";
    if ((withVariants && ! allFinite (variants)) || (withVariants && withMinimumPhase && ! allFinite (minimumPhaseVariants)))
        return "the intensity variants hold a value that is not finite as a float";
    // The tuples hold pointers, so the large vectors are not copied. The flags skip the arrays
    // that the contents declare absent.
    for (const auto& [name, array, used, variantSets] :
         { std::tuple { "Data.IR", &responses, true, false },
           std::tuple { "Data.CFIR", &variants, withVariants, true },
           std::tuple { "Data.MPIR", &minimumPhaseResponses, withMinimumPhase, false },
           std::tuple { "Data.MPCFIR", &minimumPhaseVariants, withVariants && withMinimumPhase, true } })
        if (used)
            if (auto problem = renderProblem (name, array->data(), array->size(), responseValues, variantSets);
                ! problem.empty())
                return problem;
    return {};
}

// Gives a message for the listener, or an empty string when nothing named was left out. A count of
// 1 reads "1 intensity variant", a count of 5 "5 intensity variants".
std::string Contents::unreadVariants() const
{
    const auto named = "Data.CFlist names " + std::to_string (namedVariants) + " intensity variant"
                       + (namedVariants == 1 ? "" : "s");
    if (variantsUnread)
        return named + " that Data.CFIR does not hold as read: every intensity renders the plain responses";
    if (minimumPhaseVariantsUnread)
        return named + " that Data.MPCFIR does not hold as read: the minimum-phase responses are left out";
    return {};
}

// Computes how many values each array of an answer holds. A header that fails the test returns the
// layout before `valid` is set, so callers must check that field before using the sizes.
AnswerLayout AnswerLayout::of (const AnswerHeader& header) noexcept
{
    AnswerLayout l;
    const auto unread = header.unreadVariants;
    // The limits on M and V come first because the sizes below are products of them. The remaining
    // tests accept only combinations that SofaFile can produce: an unread flag needs named
    // variants, variantsNotHeld excludes held variants, and minimumPhaseVariantsNotHeld needs held
    // variants but no minimum phase.
    if (header.magic != answerMagic || header.measurements == 0 || header.measurements > (std::uint32_t) maxMeasurements
        || header.variants > (std::uint32_t) maxVariants || header.minimumPhase > 1
        || unread > (variantsNotHeld | minimumPhaseVariantsNotHeld) || (unread != 0 && header.namedVariants == 0)
        || ((unread & variantsNotHeld) != 0 && header.variants != 0)
        || ((unread & minimumPhaseVariantsNotHeld) != 0 && (header.variants == 0 || header.minimumPhase != 0)))
        return l;
    // For example, M = 2 and V = 3 give 6 position values, 3 list entries and 6 x
    // valuesPerMeasurement variant values.
    const size_t M = header.measurements, V = header.variants, responseValues = M * valuesPerMeasurement;
    l.valid = true;
    l.namedVariants = header.namedVariants;
    l.variantsUnread = (unread & variantsNotHeld) != 0;
    l.minimumPhaseVariantsUnread = (unread & minimumPhaseVariantsNotHeld) != 0;
    l.responses = responseValues;
    l.sourcePositions = M * 3;
    l.variants = V * responseValues;
    l.variantList = V;
    l.minimumPhaseResponses = header.minimumPhase != 0 ? responseValues : 0;
    l.minimumPhaseVariants = header.minimumPhase != 0 ? V * responseValues : 0;
    return l;
}

bool writeParsedAnswer (int fd, const SofaFile& file)
{
    // A refused file writes nothing at all, which leaves the descriptor free for writeRefusal().
    if (! file.problem().empty())
        return false;
    const auto tag = AnswerTag::parsed;
    AnswerHeader header;
    header.magic = answerMagic;
    header.measurements = (std::uint32_t) file.measurements();
    header.variants = (std::uint32_t) file.variants();
    header.minimumPhase = file.hasMinimumPhase() ? 1 : 0;
    header.namedVariants = file.namedVariants();
    header.unreadVariants = (file.variantsUnread() ? variantsNotHeld : 0u)
                          | (file.minimumPhaseVariantsUnread() ? minimumPhaseVariantsNotHeld : 0u);
    // No lengths are sent between the arrays, so a reader can split them only by the sizes derived
    // from the header, in this order. The chain stops at the first failed write, so false can also
    // mean that part of the answer is already out.
    return writeAll (fd, &tag, 1) && writeAll (fd, &header, sizeof header) && writeArray (fd, file.responses())
           && writeArray (fd, file.sourcePositions()) && writeArray (fd, file.variantResponses())
           && writeArray (fd, file.variantList()) && writeArray (fd, file.minimumPhaseResponses())
           && writeArray (fd, file.minimumPhaseVariants());
}

bool writeRefusal (int fd, const std::string& reason)
{
    const auto tag = AnswerTag::refused;
    // The text is cut at maxRefusalBytes, and neither a length nor a terminator is sent with it.
    return writeAll (fd, &tag, 1) && writeAll (fd, reason.data(), std::min (reason.size(), maxRefusalBytes));
}
} // namespace tavrel::sofa
