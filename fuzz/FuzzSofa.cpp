// Feeds the bytes as a user's stored HRTF file the way a download leaves it: encrypted with the device
// cipher and its digest recorded with the user, so they pass the digest check and reach the SOFA reader
// and, when they load, the HRIR extraction at every intensity, with and without minimum phase. A second
// user names the same file with the digest of other bytes: the check must refuse it before the reader.
#include "RunFolder.h"
#include "tavrel/engine/HrtfDatabase.h"
#include "tavrel/platform/DataFolder.h"
#include "tavrel/store/DeviceId.h"
#include "tavrel/store/PersistenceManager.h"
#include "tavrel/store/StoreFiles.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
const juce::String downloaded ("fuzz@example.com"), damaged ("damaged@example.com");

// libmysofa never finishes on some damaged files. The plug-in meets them only in its reader program,
// whose CPU-time budget ends it, and takes such a file for a refused one. Here the file is read in this
// process, so that the fuzzer sees our parsing code's coverage and the sanitizers watch it, and such a
// file would end the run as a time-out. So each input is first read by a trial reader
// (tavrel-sofa-trial, one process for the whole run): the reader's code built as the plug-in's is,
// within the reader's budget of CPU time for each file. A trial that the budget ends stands for a reader
// the plug-in refuses the file for; so does this program, and the input goes no further. Every other
// input, whether the trial parsed it, refused it or crashed on it, is then read here as before, so that
// crashes, sanitizer findings and leaks on it are still reported from this process. Nothing of a loop
// stays: it ran in the trial, whose end takes it all. (Ending a loop inside this process instead, by a
// signal and a jump out of libmysofa, would leave its memory and its open file behind, and an allocator
// lock taken when the signal came inside it; a copy of this process made for each input cut the fuzzing
// speed fivefold.)
enum class TrialRead
{
    finished,   // the trial ended its reading: the input is read here
    crashed,    // the trial ended without an answer: the input is read here, and is a finding
    budgetUsed, // the trial used all of the reader's CPU time: the plug-in refuses the file
    tooSlow     // the wall-clock bound came first: the machine gave the trial too little CPU time to tell
};

// Beside the budget, as the plug-in has one too, a bound on the wall-clock time, below libFuzzer's
// time-out (60 s in fuzz/run.sh), so that a trial that a busy machine slows is not reported as a hang.
constexpr int trialWallBoundSeconds = tavrel::sofa::readerCpuBudgetSeconds + 20;
static_assert (trialWallBoundSeconds < 60, "the bound must end a trial before libFuzzer's time-out");

class TrialReader
{
public:
    explicit TrialReader (const juce::File& folder) : file (folder.getChildFile ("trial.sofa")) {}
    ~TrialReader() { stop(); }

    TrialRead read (const uint8_t* data, size_t size)
    {
        if (! file.replaceWithData (data, size))
            std::abort();
        if (process < 0)
            start();
        const char request = 'R';
        if (::send (channel, &request, 1, MSG_NOSIGNAL) != 1)
            return ended();

        // libFuzzer's alarm, every few seconds, interrupts the wait.
        timespec now {};
        ::clock_gettime (CLOCK_MONOTONIC, &now);
        const auto deadline = now.tv_sec + trialWallBoundSeconds;
        for (;;)
        {
            ::clock_gettime (CLOCK_MONOTONIC, &now);
            if (now.tv_sec >= deadline)
            {
                stop();
                return TrialRead::tooSlow;
            }
            pollfd answer { channel, POLLIN, 0 };
            const int n = ::poll (&answer, 1, (int) (deadline - now.tv_sec) * 1000);
            if (n < 0 && errno != EINTR)
                std::abort();
            if (n > 0)
                break;
        }
        char answer = 0;
        if (::recv (channel, &answer, 1, 0) != 1)
            return ended();
        return TrialRead::finished;
    }

private:
    void start()
    {
        int ends[2];
        if (::socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
            std::abort();
        const auto program = juce::File::getSpecialLocation (juce::File::currentExecutableFile)
                                 .getSiblingFile ("tavrel-sofa-trial").getFullPathName().toStdString();
        const auto parent = std::to_string (::getpid());
        const auto path = file.getFullPathName().toStdString();
        const char* const argv[] = { program.c_str(), parent.c_str(), path.c_str(), nullptr };
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_adddup2 (&actions, ends[1], STDIN_FILENO);
        posix_spawn_file_actions_adddup2 (&actions, ends[1], STDOUT_FILENO);
        const int error = ::posix_spawn (&process, program.c_str(), &actions, nullptr,
                                         const_cast<char* const*> (argv), environ);
        posix_spawn_file_actions_destroy (&actions);
        ::close (ends[1]);
        if (error != 0)
        {
            std::fprintf (stderr, "%s could not be started: %s\n", program.c_str(), std::strerror (error));
            std::abort();
        }
        channel = ends[0];
    }

    // The trial ended without an answer: the signal of its budget, or a crash.
    TrialRead ended()
    {
        const int status = reap();
        if (WIFSIGNALED (status) && WTERMSIG (status) == SIGXCPU)
            return TrialRead::budgetUsed;
        if (WIFSIGNALED (status))
            std::fprintf (stderr, "The trial reader crashed on this input (signal %d)\n", WTERMSIG (status));
        else
            std::fprintf (stderr, "The trial reader ended without an answer (exit %d)\n", WEXITSTATUS (status));
        return TrialRead::crashed;
    }

    void stop()
    {
        if (process > 0)
            ::kill (process, SIGKILL);
        reap();
    }

    int reap()
    {
        int status = 0;
        if (process > 0)
            while (::waitpid (process, &status, 0) < 0)
                if (errno != EINTR)
                    std::abort();
        if (channel >= 0)
            ::close (channel);
        process = -1;
        channel = -1;
        return status;
    }

    const juce::File file;
    pid_t process = -1;
    int channel = -1;
};

struct Setting
{
    Setting()
    {
        tavrel::platform::setCommonAppDataFolderOverride (folder);
        store = createPersistenceManager (tavrel::platform::dataFolder().getChildFile ("Presets"));
        for (const auto& user : { downloaded, damaged })
            store->addUserRecord (user, "hrtf_fuzz", "", "o");
        store->storePulledHrtf (damaged, element, otherDigest);
    }

    // The store saves on every input: in memory when the machine has a memory file system.
    const juce::File folder = tavrel::fuzz::makeRunFolder ("sofa", true);
    const juce::var element = juce::JSON::parse (R"({"hrtf_id": "hrtf_fuzz"})");
    const juce::String otherDigest = tavrel::store::hrtfDigestOf ("other bytes", 11);
    std::unique_ptr<PersistenceManager> store;
    HrtfDatabase database;
    TrialReader trial { folder };
};
} // namespace

// libmysofa 1.3.1 leaks a few hundred bytes on some damaged files it refuses. It is the system's
// library, not ours; its leaks must not end the run, every other leak still does. (The product never
// hands it bytes whose digest differs from the download's.)
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libmysofa.so\n";
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static Setting setting;
    auto& store = *setting.store;
    auto& database = setting.database;

    const auto digest = tavrel::store::hrtfDigestOf (data, size);
    store.storePulledHrtf (downloaded, setting.element, digest);
    juce::MemoryBlock bytes (data, size);
    makeDeviceCipher().encrypt (bytes);
    if (! store.getUserHrtfFile (0).replaceWithData (bytes.getData(), bytes.getSize()))
        std::abort();

    const auto trial = setting.trial.read (data, size);
    if (trial == TrialRead::budgetUsed)
        std::fprintf (stderr, "The trial reader used all of its %d s of CPU time on this input: refused, as the plug-in refuses it\n",
                      tavrel::sofa::readerCpuBudgetSeconds);
    else if (trial == TrialRead::tooSlow)
        std::fprintf (stderr, "The trial reader had too little CPU time within %d s to tell whether this input ends: not read\n",
                      trialWallBoundSeconds);
    else
    {
        if (database.loadUserHrtf (store, 0, true, HrtfDatabase::Reader::inProcess) == HrtfDatabase::SlotLoad::loaded)
            for (const auto& [azimuth, elevation] : { std::pair { 30.0f, 0.0f }, std::pair { 110.0f, -20.0f } })
                for (int intensityIndex = 0; intensityIndex <= 8; ++intensityIndex)
                    for (const bool minimumPhase : { false, true })
                        database.buildSpeakerHrirs (azimuth, elevation, intensityIndex, minimumPhase);
        // The reading here, under the sanitizers, usually stops at the fault itself; where it went past,
        // the trial's crash is the finding.
        if (trial == TrialRead::crashed)
            std::abort();
    }

    if (digest != setting.otherDigest
        && (database.loadUserHrtf (store, 1, true, HrtfDatabase::Reader::inProcess) != HrtfDatabase::SlotLoad::failed
            || database.getLastLoadProblem() != HrtfDatabase::LoadProblem::damaged))
        std::abort(); // bytes that are not those downloaded reached the reader
    return 0;
}

// An empty input first, as libFuzzer reads one when it fuzzes but not when it reads given files: the
// first input makes what stays for the whole run (the setting, the trial reader), which libFuzzer takes
// for a possible leak and reads that input again for, twice the time of a slow seed.
extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    const uint8_t none = 0;
    return LLVMFuzzerTestOneInput (&none, 0);
}
