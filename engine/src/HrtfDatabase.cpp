#include "tavrel/engine/HrtfDatabase.h"

#include "tavrel/platform/HelperProcess.h"
#include "tavrel/platform/MemoryFile.h"
#include "tavrel/store/PersistenceManager.h"
#include "tavrel/store/StoreFiles.h"
#include "tavrel/store/StoreSettings.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <thread>
#include <unistd.h>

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
    if (! adopt (*contents))
        return false;
    // What the database holds now is no user's file.
    lastLoadedFile = juce::File();
    lastLoadedDigest.clear();
    return true;
}

namespace
{
namespace sofa = tavrel::sofa;

struct ParseOutcome
{
    std::optional<HrtfDatabase::SofaContents> contents;
    juce::String error;
    bool refusedForGood = false; // the bytes themselves were refused: reading them again gives the same
    bool budgetUsed = false;     // the reader used its whole CPU time on them
    bool noReader = false;       // the reader program is missing or could not start
};

ParseOutcome parseInProcess (const tavrel::platform::MemoryFile& file)
{
    // libmysofa's reader of memory goes wrong on damaged files that its reader of files refuses (a read
    // after a seek past the end copies a negative length): the bytes are read as a file, one in memory.
    ParseOutcome outcome;
    const sofa::SofaFile sofaFile (file.path().c_str());
    if (! sofaFile.problem().empty())
    {
        outcome.error = juce::String (sofaFile.problem());
        outcome.refusedForGood = true;
        return outcome;
    }
    outcome.contents = sofaFile.copy();
    return outcome;
}

enum class Answer { none, parsed, invalid, refused, budgetUsed };

// A parsed answer, read straight into the arrays it fills. Its header is checked against the engine's
// bounds before anything is allocated for it, so a reader cannot make this process hold more than the
// engine can use; every value is checked again once it is in.
Answer receiveParsed (tavrel::platform::HelperProcess& reader, std::optional<HrtfDatabase::SofaContents>& contents,
                      juce::String& error)
{
    sofa::AnswerHeader header;
    if (! reader.read (&header, sizeof header))
        return Answer::none;
    const auto layout = sofa::AnswerLayout::of (header);
    if (! layout.valid)
    {
        error = "the reader's answer is out of the engine's bounds";
        return Answer::invalid;
    }
    HrtfDatabase::SofaContents c;
    c.measurements = (int) header.measurements;
    c.withVariants = header.variants > 0;
    c.withMinimumPhase = header.minimumPhase != 0;
    c.namedVariants = layout.namedVariants;
    c.variantsUnread = layout.variantsUnread;
    c.minimumPhaseVariantsUnread = layout.minimumPhaseVariantsUnread;
    const std::pair<std::vector<float>*, size_t> arrays[] = {
        { &c.responses, layout.responses },
        { &c.sourcePositions, layout.sourcePositions },
        { &c.variants, layout.variants },
        { &c.variantList, layout.variantList },
        { &c.minimumPhaseResponses, layout.minimumPhaseResponses },
        { &c.minimumPhaseVariants, layout.minimumPhaseVariants },
    };
    for (const auto& [array, count] : arrays)
    {
        array->resize (count);
        if (! reader.read (array->data(), count * sizeof (float)))
            return Answer::none;
    }
    if (! reader.outputEnds())
    {
        error = "the reader's answer is longer than its header says";
        return reader.stoppedEarly() ? Answer::none : Answer::invalid;
    }
    if (const auto why = c.problem(); ! why.empty())
    {
        error = juce::String (why);
        return Answer::invalid;
    }
    contents = std::move (c);
    return Answer::parsed;
}

ParseOutcome parseIsolated (const tavrel::platform::MemoryFile& file, const std::atomic<bool>* abandon)
{
    using tavrel::platform::HelperProcess;
    ParseOutcome outcome;
    const auto program = tavrel::platform::helperProgramPath (sofa::readerProgramName);
    HelperProcess reader (program, { std::to_string (::getpid()) }, file.descriptor(), sofa::readerWallBoundMs, abandon);
    if (! reader.started())
    {
        outcome.noReader = true;
        outcome.error = reader.startError() == ENOENT
                            ? "the SOFA reader " + juce::String (program) + " is missing"
                            : "the SOFA reader " + juce::String (program) + " could not be started ("
                                  + juce::String (std::strerror (reader.startError())) + ")";
        return outcome;
    }

    unsigned char tag = 0;
    Answer answer = Answer::none;
    juce::String refusal;
    if (reader.read (&tag, 1))
    {
        if (tag == (unsigned char) sofa::AnswerTag::parsed)
            answer = receiveParsed (reader, outcome.contents, outcome.error);
        else if (tag == (unsigned char) sofa::AnswerTag::refused)
        {
            char text[sofa::maxRefusalBytes];
            const auto n = reader.readUpTo (text, sizeof text);
            refusal = juce::String::fromUTF8 (text, (int) n);
            answer = reader.outputEnds() ? Answer::refused : Answer::none;
        }
        else if (tag == (unsigned char) sofa::AnswerTag::budgetUsed)
            answer = reader.outputEnds() ? Answer::budgetUsed : Answer::none;
        else
        {
            outcome.error = "the reader's answer is not one it gives";
            answer = Answer::invalid;
        }
    }
    const auto exit = reader.finish();
    using Kind = HelperProcess::Exit::Kind;

    if (abandon != nullptr && abandon->load())
    {
        outcome.contents.reset();
        outcome.error = "the read was abandoned";
        return outcome;
    }

    // Used up its whole CPU time: it said so itself when its limit came, or the limit's signal ended it.
    // Both are the kernel's own judgement, not a guess from a clock (the CPU time reaped is measured
    // otherwise than the limit is held, and may fall short of it). A reader ended by anything else (the
    // hard limit while it was writing an answer, the system's memory killer) is not remembered.
    const bool limitEndedIt = exit.kind == Kind::signalled && exit.code == SIGXCPU;
    if (answer == Answer::budgetUsed || limitEndedIt)
    {
        outcome.contents.reset();
        outcome.budgetUsed = outcome.refusedForGood = true;
        outcome.error = "the reader used all of its " + juce::String (sofa::readerCpuBudgetSeconds)
                      + " s of CPU time on it without an answer";
        return outcome;
    }

    // A whole answer stands unless the reader was seen to end otherwise than by finishing it. How it
    // ended may not have been seen (a host that reaps every child reaped it first): then the answer on
    // the pipe alone counts, whole and checked, and no answer is no verdict on the bytes.
    const bool exitSeen = exit.kind != Kind::unknown;
    const bool exitedCleanly = exit.kind == Kind::exited && exit.code == 0;
    if (answer == Answer::parsed && (exitedCleanly || ! exitSeen))
        return outcome;
    outcome.contents.reset();
    if (answer == Answer::refused && (exitedCleanly || ! exitSeen))
    {
        outcome.error = refusal;
        outcome.refusedForGood = true;
    }
    else if (answer == Answer::invalid)
        outcome.refusedForGood = true; // the answer came whole or was cut by us: it is the bytes' doing
    else if (exit.kind == Kind::signalled && exit.code == SIGSYS)
    {
        // Only a reader that the file took over asks for more than reading it and answering.
        outcome.error = "the reader's sandbox ended it: it asked the system for more than reading the file";
        outcome.refusedForGood = true;
    }
    else if (exit.kind == Kind::signalled)
    {
        outcome.error = "the reader crashed on it (signal " + juce::String (exit.code) + ")";
        outcome.refusedForGood = true;
    }
    else if (exit.kind == Kind::killed)
        outcome.error = "the reader did not finish within " + juce::String (sofa::readerWallBoundMs / 1000)
                      + " s (it got too little CPU time); it is read again next time";
    else if (exit.kind == Kind::exited && exit.code == sofa::readerExitNoSandbox)
        outcome.error = "the reader could not set its sandbox, so it read nothing (the system refused it)";
    else if (! exitSeen)
        outcome.error = "the reader ended without an answer, and how it ended was not seen (something else "
                        "in the host reaped it); it is read again next time";
    else
        outcome.error = "the reader ended without an answer (exit " + juce::String (exit.code) + ")";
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

constexpr size_t maxRememberedRefusals = 16;

juce::String noReaderLine (const juce::String& error)
{
    return "Tavrel: " + error + "; the profile is not loaded.";
}
} // namespace

std::optional<HrtfDatabase::SofaContents> HrtfDatabase::parseSofa (const void* data, size_t size, juce::String& error,
                                                                   Reader reader, const std::atomic<bool>* abandon)
{
    if (data == nullptr || size == 0)
    {
        error = "empty file";
        return std::nullopt;
    }
    tavrel::platform::MemoryFile file (size);
    if (! file.isOpen())
    {
        error = "the file could not be held in memory";
        return std::nullopt;
    }
    std::memcpy (file.data(), data, size);
    file.seal();
    auto outcome = reader == Reader::inProcess ? parseInProcess (file) : parseIsolated (file, abandon);
    error = outcome.error;
    // Whoever checks a file here (a download) refuses every profile while the reader cannot start: the
    // host's log says why. A user's load says it through takeUserHrtf, once.
    if (outcome.noReader)
        juce::Logger::writeToLog (noReaderLine (error));
    return std::move (outcome.contents);
}

bool HrtfDatabase::adopt (const SofaContents& c)
{
    // Checked again here: whatever produced the contents, nothing that extracts a pair may read past them.
    if (const auto why = c.problem(); ! why.empty())
    {
        lastError = juce::String (why);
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
    loadedWithout = juce::String (c.unreadVariants());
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
    read.userIndex = userIndex;
    auto fail = [&read] (LoadProblem problem, const juce::String& why)
    {
        read.load = SlotLoad::failed;
        read.problem = problem;
        read.error = why;
        return std::move (read);
    };

    // An invalid File when the user, the id or a safe name is missing: a user who has no profile yet.
    const auto file = store.getUserHrtfFile (userIndex);
    if (file == juce::File())
        return fail (LoadProblem::noFile, "the selected user has no HRTF file");
    read.file = file;
    if (! file.existsAsFile())
        return fail (LoadProblem::noFile, "the HRTF file " + file.getFileName() + " of the selected user is missing");
    if (file == lastLoadedFile && ! force)
    {
        read.load = SlotLoad::unchanged;
        return read;
    }

    // Read, decrypted and hashed in one pass into a file in memory: the personal HRTF never lands in a
    // shared temporary folder, and the reader gets that file's descriptor. A memory file the system
    // could not give or seal just then (a busy machine moving pages about) is asked for again a few
    // times, a little later each time: the file is not at fault, and a user whose profile failed here
    // would hear the audio pass through until choosing the profile again.
    using tavrel::store::HrtfReadProblem;
    auto problem = HrtfReadProblem::none;
    int systemError = 0;
    auto plain = tavrel::store::readDecryptedHrtf (file, tavrel::StoreSettings::maxHrtfFileBytes, problem, &systemError);
    for (int pauseMs = 20; ! plain && problem == HrtfReadProblem::noMemoryFile && pauseMs <= 1280; pauseMs *= 2)
    {
        for (int slept = 0; slept < pauseMs && ! (abandon != nullptr && abandon->load()); slept += 10)
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        if (abandon != nullptr && abandon->load())
            break;
        juce::Logger::writeToLog ("Tavrel: the HRTF file could not be held in memory ("
                                  + juce::String (std::strerror (systemError)) + "); it is read again");
        plain = tavrel::store::readDecryptedHrtf (file, tavrel::StoreSettings::maxHrtfFileBytes, problem, &systemError);
    }
    if (! plain)
    {
        const auto because = systemError != 0 ? " (" + juce::String (std::strerror (systemError)) + ")" : juce::String();
        return fail (LoadProblem::unreadable,
                     problem == HrtfReadProblem::notDecryptable ? "the HRTF file does not decrypt on this machine"
                     : problem == HrtfReadProblem::noMemoryFile
                         ? "the HRTF file could not be held in memory" + because + "; it is read again next time"
                         : "the HRTF file cannot be read, is empty or too large" + because);
    }
    read.digest = plain->digest;
    const auto recorded = store.getUserHrtfDigest (userIndex);
    if (recorded.isNotEmpty() && plain->digest != recorded)
        return fail (LoadProblem::damaged, "the HRTF file is damaged: the profile must be downloaded again");

    // Bytes met before are not read again: those loaded are what the database holds, those refused
    // would be refused again. Only bytes new to it start a reader.
    if (lastLoadedDigest.isNotEmpty() && plain->digest == lastLoadedDigest)
    {
        read.load = SlotLoad::unchanged;
        return read;
    }
    for (const auto& [digest, why] : refusedDigests)
        if (digest == plain->digest)
            return fail (LoadProblem::notUsable, why);
    const auto folder = store.getStoreFolder();
    if (tavrel::store::isStalledHrtf (folder, plain->digest))
        return fail (LoadProblem::notUsable, "reading this HRTF file stalled before: it is read again only "
                                             "when the profile is downloaded anew");

    auto outcome = reader == Reader::inProcess ? parseInProcess (*plain->file) : parseIsolated (*plain->file, abandon);
    plain.reset();
    read.abandoned = abandon != nullptr && abandon->load();
    if (outcome.budgetUsed)
        tavrel::store::rememberStalledHrtf (folder, read.digest);
    if (! outcome.contents)
    {
        auto failed = fail (outcome.noReader ? LoadProblem::noReader : LoadProblem::notUsable, outcome.error);
        failed.refusedForGood = outcome.refusedForGood;
        return failed;
    }
    read.load = SlotLoad::loaded;
    read.contents = std::move (outcome.contents);
    return read;
}

HrtfDatabase::SlotLoad HrtfDatabase::takeUserHrtf (UserHrtfRead read)
{
    if (read.load == SlotLoad::unchanged)
    {
        // The file asked for is the one the database holds.
        lastLoadedFile = read.file;
        lastProblem = LoadProblem::none;
        lastError.clear();
        tellLog (read.userIndex, lastLoadedDigest, loadedLine (read.userIndex));
        return SlotLoad::unchanged;
    }
    if (read.load == SlotLoad::loaded && read.contents && adopt (*read.contents))
    {
        // Recorded only after a successful load, so a failed file is tried again rather than reported as loaded.
        lastLoadedFile = read.file;
        lastLoadedDigest = read.digest;
        lastProblem = LoadProblem::none;
        tellLog (read.userIndex, lastLoadedDigest, loadedLine (read.userIndex));
        return SlotLoad::loaded;
    }
    if (read.load == SlotLoad::loaded)
    {
        read.problem = LoadProblem::notUsable; // adopt said why
        read.refusedForGood = true;
    }
    else
        lastError = read.error;
    if (read.refusedForGood && read.digest.isNotEmpty())
    {
        refusedDigests.emplace_back (read.digest, lastError);
        if (refusedDigests.size() > maxRememberedRefusals)
            refusedDigests.erase (refusedDigests.begin());
    }
    lastProblem = read.problem;

    // The audio then passes through unrendered: the host's log says why, whatever the window shows. A
    // user without a profile is no fault (every user is, until the first download), and a read given up
    // because the engine is going says nothing about the file.
    juce::String line;
    if (read.problem == LoadProblem::noReader)
        line = noReaderLine (lastError);
    else if (lastError.isNotEmpty() && ! (read.problem == LoadProblem::noFile && read.file == juce::File())
             && ! read.abandoned)
        line = "Tavrel: the HRTF of user " + juce::String (read.userIndex + 1) + " is not loaded: " + lastError;
    tellLog (read.userIndex, read.digest, line);
    return SlotLoad::failed;
}

juce::String HrtfDatabase::loadedLine (int userIndex) const
{
    if (loadedWithout.isEmpty())
        return {};
    return "Tavrel: the HRTF of user " + juce::String (userIndex + 1) + " is loaded, but " + loadedWithout;
}

void HrtfDatabase::tellLog (int userIndex, const juce::String& digest, const juce::String& line)
{
    // Each thing once: a restore, a reset or a prepare that meets the same user and the same bytes with
    // the same outcome has nothing new to say, however often a host makes them.
    if (userIndex == loggedUser && digest == loggedDigest && line == loggedLine)
        return;
    loggedUser = userIndex;
    loggedDigest = digest;
    loggedLine = line;
    if (line.isNotEmpty())
        juce::Logger::writeToLog (line);
}
