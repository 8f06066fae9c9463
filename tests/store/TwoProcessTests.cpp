#include "StoreTestSupport.h"

#include "tavrel/platform/DataFolder.h"
#include "tavrel/store/StoreFiles.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace
{
/** A store helper process over the test's data root. */
class Helper
{
public:
    Helper (const juce::File& dataRoot, const juce::StringArray& args, bool captureOutput = false)
    {
        std::vector<std::string> argStrings { TAVREL_STORE_HELPER };
        for (const auto& a : args)
            argStrings.push_back (a.toStdString());
        std::vector<char*> argv;
        for (auto& s : argStrings)
            argv.push_back (s.data());
        argv.push_back (nullptr);

        // The child's environment names the test's data root, never the machine's.
        std::vector<std::string> envStrings;
        for (char** e = environ; *e != nullptr; ++e)
            if (std::strncmp (*e, "TAVREL_DATA_ROOT=", 17) != 0)
                envStrings.emplace_back (*e);
        envStrings.push_back ("TAVREL_DATA_ROOT=" + dataRoot.getFullPathName().toStdString());
        std::vector<char*> envp;
        for (auto& s : envStrings)
            envp.push_back (s.data());
        envp.push_back (nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        if (captureOutput)
        {
            output = dataRoot.getNonexistentChildFile ("helper-out", ".txt", false);
            posix_spawn_file_actions_addopen (&actions, 1, output.getFullPathName().toRawUTF8(),
                                              O_WRONLY | O_CREAT | O_TRUNC, 0600);
        }
        if (posix_spawn (&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy (&actions);
    }

    ~Helper() { kill(); }

    /** Waits for the process; its exit code, or -1. */
    int wait()
    {
        if (pid <= 0)
            return -1;
        int status = 0;
        ::waitpid (pid, &status, 0);
        pid = -1;
        return WIFEXITED (status) ? WEXITSTATUS (status) : -1;
    }

    void kill()
    {
        if (pid > 0)
        {
            ::kill (pid, SIGKILL);
            wait();
        }
    }

    juce::StringArray outputLines() const
    {
        juce::StringArray lines;
        lines.addLines (output.loadFileAsString());
        lines.removeEmptyStrings();
        return lines;
    }

    bool started() const noexcept { return pid > 0; }

private:
    pid_t pid = -1;
    juce::File output;
};

juce::StringArray numberedIds (const juce::String& tag, int count)
{
    juce::StringArray ids;
    for (int i = 0; i < count; ++i)
        ids.add (tag + "-" + juce::String (i));
    return ids;
}

bool waitForFile (const juce::File& f, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (! f.existsAsFile())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
    return true;
}
} // namespace

TEST_F (StoreTest, UsersSavedByOneProcessAreReadByAnother)
{
    {
        auto store = createPersistenceManager (settingsFile());
        store->registerUserAfterPin ("a@example.com");
        store->registerUserAfterPin ("b@example.com");
    }
    Helper list (root, { "list" }, true);
    ASSERT_TRUE (list.started());
    ASSERT_EQ (list.wait(), 0);
    EXPECT_EQ (list.outputLines(), juce::StringArray ({ "a@example.com", "b@example.com" }));

    Helper add (root, { "add", "c@example.com" });
    ASSERT_EQ (add.wait(), 0);
    auto store = createPersistenceManager (settingsFile());
    EXPECT_EQ (store->getUserIds(), juce::StringArray ({ "a@example.com", "b@example.com", "c@example.com" }));
}

// Each helper owns the whole store it saves: the file must always be one helper's complete store,
// whether a save is in progress or a helper was killed in the middle of one.
TEST_F (StoreTest, TheFileAlwaysHoldsACompleteStoreWhileProcessesSaveAndOneIsKilled)
{
    struct Writer { const char* tag; int users; int payload; };
    const Writer writers[] = { { "a", 3, 200000 }, { "b", 5, 90000 } };
    const auto expected0 = numberedIds (writers[0].tag, writers[0].users);
    const auto expected1 = numberedIds (writers[1].tag, writers[1].users);

    std::unique_ptr<Helper> helpers[2];
    auto start = [&] (int i)
    {
        const auto ready = root.getChildFile (juce::String (writers[i].tag) + ".ready");
        ready.deleteFile();
        helpers[i] = std::make_unique<Helper> (root, juce::StringArray { "churn", writers[i].tag,
                                                                         juce::String (writers[i].users),
                                                                         juce::String (writers[i].payload) });
        ASSERT_TRUE (helpers[i]->started());
        ASSERT_TRUE (waitForFile (ready, 20000)) << "helper " << writers[i].tag << " did not start";
    };

    int checks = 0, seen[2] = { 0, 0 };
    auto checkFile = [&]
    {
        const auto tree = readStoreFile (settingsFile());
        ASSERT_TRUE (tree.hasType ("bank")) << "after " << checks << " good reads";
        juce::StringArray ids;
        for (const auto& user : tree)
        {
            ids.add (user.getProperty ("profileName").toString());
            ASSERT_EQ (user.getProperty ("hrtf_message").toString().length(),
                       ids[0].startsWith ("a") ? writers[0].payload : writers[1].payload);
        }
        ASSERT_TRUE (ids == expected0 || ids == expected1) << ids.joinIntoString (",").toStdString();
        ++seen[ids == expected0 ? 0 : 1];
        ++checks;
    };
    // Reads the file a number of times, and on until each writer's store has been seen since the call
    // began: bounded by what happens, not by how fast this machine runs (the time limit only stops a
    // test that would otherwise wait forever).
    auto checkRound = [&] (int reads)
    {
        const int before[2] = { seen[0], seen[1] };
        const auto limit = juce::Time::getMillisecondCounter() + 60000u;
        for (int n = 0; (n < reads || seen[0] == before[0] || seen[1] == before[1]) && ! HasFatalFailure(); ++n)
        {
            checkFile();
            if (juce::Time::getMillisecondCounter() > limit)
            {
                ADD_FAILURE() << "a writer's store was not seen again within a minute";
                return;
            }
        }
    };

    start (0);
    start (1);
    juce::Random random (42);
    for (int round = 0; round < 6 && ! HasFatalFailure(); ++round)
    {
        checkRound (10 + random.nextInt (20));
        const int victim = round % 2;
        helpers[victim]->kill();
        for (int n = 0; n < 5 && ! HasFatalFailure(); ++n)
            checkFile(); // the survivor saves over what the killed one left
        start (victim);
    }
    checkRound (10);
    helpers[0]->kill();
    helpers[1]->kill();
    checkFile();

    EXPECT_GT (checks, 6 * 10);
    EXPECT_GT (seen[0], 6);
    EXPECT_GT (seen[1], 6);
    auto store = createPersistenceManager (settingsFile());
    EXPECT_TRUE (store->getNumUsers() == writers[0].users || store->getNumUsers() == writers[1].users);
}

// Two processes that remember stalled HRTFs at the same time (two instances of the plug-in in two hosts
// refusing files): the list keeps every entry of both. A few rounds, each from an empty list, so that the
// two meet inside a change of the list in at least one of them.
TEST_F (StoreTest, TwoProcessesRememberingStalledFilesAtOnceLoseNoEntry)
{
    const auto go = root.getChildFile ("go");
    const auto folder = tavrel::platform::dataFolder();
    for (int round = 0; round < 5; ++round)
    {
        SCOPED_TRACE (round);
        go.deleteFile();
        folder.getChildFile (".stalled-hrtf").deleteFile();
        const juce::String tags[] = { "first" + juce::String (round) + "-", "second" + juce::String (round) + "-" };
        Helper first (root, { "stall", tags[0], "8" }), second (root, { "stall", tags[1], "8" });
        ASSERT_TRUE (first.started());
        ASSERT_TRUE (second.started());
        ASSERT_TRUE (go.create().wasOk()); // both start together
        ASSERT_EQ (first.wait(), 0);
        ASSERT_EQ (second.wait(), 0);

        for (const auto& tag : tags)
            for (int i = 0; i < 8; ++i)
            {
                const auto text = tag + juce::String (i);
                EXPECT_TRUE (tavrel::store::isStalledHrtf (folder, tavrel::store::hrtfDigestOf (text.toRawUTF8(), text.getNumBytesAsUTF8())))
                    << text;
            }
    }
}
