/*
 * Feeds service replies and direct edits into a persistence manager and checks what its user
 * records, status flags and saved file then hold. In most tests a JSON text is parsed, handed to
 * the store for one user id, and read back through findUserRecord or readUserStatusFlags. Two
 * tables run many replies, giving a new settings file to each case so that no stored value leaks
 * into the next. The last two tests go the other way: they write an encrypted file holding odd
 * values first and then open a manager on it. A user has to be registered or added before the
 * calls that only change known users have an effect.
 */
#include "StoreTestSupport.h"

#include "tavrel/store/DeviceId.h"

#include <functional>
#include <limits>
#include <optional>

namespace
{
// Text that does not parse gives a var without an object, so a mistyped literal shows up as a
// reply that stores nothing. Tests that build their text at run time therefore check the result
// first.
juce::var json (const char* text)
{
    return juce::JSON::parse (juce::String::fromUTF8 (text));
}

// The four allowance and request numbers differ (1, 2, 3, 4) so that two swapped fields cannot
// pass. Both a windows address and a plain one are present, which makes visible which of them
// wins. Several cases use this reply as the stored state before a smaller one arrives, so changing
// a value here changes their expectations too.
const char* const fullReply = R"({
  "timestamp": 1700000000, "exec_id": "ex-1",
  "user_hrtf_info": { "hrtf_allowed": 1, "pull_allowed": 2, "hrtf_requested": 3, "pull_requested": 4,
                      "status_code": 401, "return_code": 1, "message": "being made" },
  "software_update_info": { "status_code": 200, "return_code": 1, "message": "update",
                            "os_specific_download_url": { "windows": "https://w.example/setup" },
                            "download_url": "https://d.example/any", "release_notes": "notes",
                            "latest_release_version": "2.4.0" },
  "orvante_update_info": { "status_code": 200, "return_code": 3, "message": "new profile" },
  "generic_hrtf_update_check": { "status_code": 200, "return_code": 2 } })";

// Gives a test an open store on the settings file before its body runs. Tests that must write the
// file themselves before a manager opens it use StoreTest directly.
class UserRecordTest : public StoreTest
{
protected:
    void SetUp() override
    {
        // This override replaces the base set-up, so the base version has to be called by hand,
        // and it runs before settingsFile() is used.
        StoreTest::SetUp();
        store = createPersistenceManager (settingsFile());
    }

    // Uses EXPECT because the ASSERT macros need a function returning void. When the user is
    // missing, the failure is noted with the id and the caller still gets a record, so further
    // mismatches may follow from that one cause.
    UserRecord record (const juce::String& id = "u@example.com")
    {
        UserRecord r;
        EXPECT_TRUE (store->findUserRecord (id, r)) << id;
        return r;
    }

    // Table tests assign a new manager here for each case. The new one is created before the old
    // one is destroyed, so for a moment both exist, on different files.
    std::unique_ptr<PersistenceManager> store;
};
} // namespace

TEST_F (UserRecordTest, StatusRepliesUpdateTheStoredUserAsTheTableSays)
{
    // One row is a stored state, the reply that follows it, and a check that sees both the record
    // and the flags derived from it.
    struct Case
    {
        const char* what;
        const char* before; // applied first (may be empty)
        const char* reply;
        std::function<void (const UserRecord&, const UserStatusFlags&)> check;
    };
    const Case cases[] = {
        { "a full reply stores every field", "", fullReply,
          [] (const UserRecord& r, const UserStatusFlags& f)
          {
              // The reply sends the timestamp as a number, and the record gives it as text.
              EXPECT_EQ (r.timestamp, "1700000000");
              EXPECT_EQ (r.exec_id, "ex-1");
              EXPECT_EQ (r.hrtf_allowed, 1);
              EXPECT_EQ (r.pull_allowed, 2);
              EXPECT_EQ (r.hrtf_requested, 3);
              EXPECT_EQ (r.pull_requested, 4);
              EXPECT_EQ (r.hrtf_status_code, 401);
              EXPECT_EQ (r.hrtf_return_code, 1);
              EXPECT_EQ (r.hrtf_message, "being made");
              EXPECT_EQ (r.download_url, "https://w.example/setup");
              EXPECT_EQ (r.release_notes, "notes");
              EXPECT_EQ (r.latest_release_version, "2.4.0");
              EXPECT_EQ (r.software_update_message, "update");
              EXPECT_EQ (r.software_update_status_code, 200);
              EXPECT_EQ (r.software_update_return_code, 1);
              EXPECT_EQ (r.orvante_update_message, "new profile");
              EXPECT_EQ (r.orvante_update_status_code, 200);
              EXPECT_EQ (r.orvante_update_return_code, 3);
              EXPECT_EQ (r.generic_hrtf_update_status_code, 200);
              EXPECT_EQ (r.generic_hrtf_update_return_code, 2);
              // Software status 200 with return code 1 offers an update without forcing it. Status
              // 403 with return code 1, in a later case, gives the opposite pair of flags.
              EXPECT_TRUE (f.softwareUpdateAvailable);
              EXPECT_FALSE (f.forceUpdate);
              EXPECT_TRUE (f.profileAvailable);
          } },
        { "an allowance of 0 or less keeps the stored one",
          R"({"user_hrtf_info": {"hrtf_allowed": 1, "pull_allowed": 1}})",
          R"({"user_hrtf_info": {"hrtf_allowed": 0, "pull_allowed": -1, "hrtf_requested": 0}})",
          [] (const UserRecord& r, const UserStatusFlags&)
          {
              // Both were stored as 1. The reply's 0 and -1 are not above zero, so neither
              // replaces the stored value.
              EXPECT_EQ (r.hrtf_allowed, 1);
              EXPECT_EQ (r.pull_allowed, 1);
              EXPECT_EQ (r.hrtf_requested, 0);
          } },
        { "software status 403 with return code 2 keeps the update fields", fullReply,
          R"({"software_update_info": {"status_code": 403, "return_code": 2, "latest_release_version": "9.9"}})",
          [] (const UserRecord& r, const UserStatusFlags& f)
          {
              // The whole block is passed over, not just the version: 9.9 is not taken, and the
              // stored status stays 200, so nothing forces an update.
              EXPECT_EQ (r.latest_release_version, "2.4.0");
              EXPECT_EQ (r.software_update_status_code, 200);
              EXPECT_FALSE (f.forceUpdate);
          } },
        { "software status 403 with return code 1 is stored and forces the update", fullReply,
          R"({"software_update_info": {"status_code": 403, "return_code": 1, "latest_release_version": "3.0.0", "download_url": "https://d"}})",
          [] (const UserRecord& r, const UserStatusFlags& f)
          {
              // Only the return code differs in kind from the case before: 403 with 1 is taken
              // over, so 2.4.0 becomes 3.0.0. With no per-system addresses in the reply, the plain
              // address is used.
              EXPECT_EQ (r.latest_release_version, "3.0.0");
              EXPECT_EQ (r.download_url, "https://d");
              EXPECT_EQ (r.release_notes, "") << "a missing key stores an empty value";
              // The two flags are read from the stored status: 403 sets the forcing one and leaves
              // the plain offer off.
              EXPECT_TRUE (f.forceUpdate);
              EXPECT_FALSE (f.softwareUpdateAvailable);
          } },
        { "per-system addresses without a windows entry store an empty address", "",
          R"({"software_update_info": {"status_code": 200, "return_code": 0, "download_url": "https://d",
              "os_specific_download_url": {"linux": "https://l"}}})",
          [] (const UserRecord& r, const UserStatusFlags& f)
          {
              EXPECT_EQ (r.download_url, "");
              EXPECT_FALSE (f.softwareUpdateAvailable);
          } },
        { "per-system addresses that are no object give the plain address", "",
          R"({"software_update_info": {"status_code": 200, "return_code": 1, "download_url": "https://d",
              "os_specific_download_url": "https://x"}})",
          [] (const UserRecord& r, const UserStatusFlags&) { EXPECT_EQ (r.download_url, "https://d"); } },
        { "per-system addresses given as a list give the plain address", "",
          R"({"software_update_info": {"status_code": 200, "return_code": 1, "download_url": "https://d",
              "os_specific_download_url": ["https://x"]}})",
          [] (const UserRecord& r, const UserStatusFlags&) { EXPECT_EQ (r.download_url, "https://d"); } },
        { "a list where an object belongs changes nothing", fullReply,
          R"({"user_hrtf_info": [1, 2], "software_update_info": ["x"]})",
          [] (const UserRecord& r, const UserStatusFlags&)
          {
              // A list is treated like a block that is absent, so the values of the full reply
              // stay, 401 among them.
              EXPECT_EQ (r.hrtf_status_code, 401);
              EXPECT_EQ (r.download_url, "https://w.example/setup");
          } },
        { "profile and generic-HRTF news other than 200 keep the stored values", fullReply,
          R"({"orvante_update_info": {"status_code": 404, "return_code": 4},
              "generic_hrtf_update_check": {"status_code": 500, "return_code": 9}})",
          [] (const UserRecord& r, const UserStatusFlags&)
          {
              // The replies carry 404 with 4 and 500 with 9. As neither status is 200, the stored
              // return codes 3 and 2 remain.
              EXPECT_EQ (r.orvante_update_return_code, 3);
              EXPECT_EQ (r.generic_hrtf_update_return_code, 2);
          } },
        { "a profile update with return code 4 is no available profile", "",
          R"({"orvante_update_info": {"status_code": 200, "return_code": 4}, "user_hrtf_info": {"hrtf_requested": 2}})",
          [] (const UserRecord&, const UserStatusFlags& f) { EXPECT_FALSE (f.profileAvailable); } },
        { "a requested first profile is available without any profile news", "",
          R"({"user_hrtf_info": {"hrtf_requested": 1}})",
          [] (const UserRecord&, const UserStatusFlags& f) { EXPECT_TRUE (f.profileAvailable); } },
        { "missing top-level keys store empty values", fullReply, R"({})",
          [] (const UserRecord& r, const UserStatusFlags&)
          {
              // Top-level texts and nested blocks follow different rules: an empty reply clears
              // the timestamp and the exec_id, but leaves what earlier blocks stored.
              EXPECT_EQ (r.timestamp, "");
              EXPECT_EQ (r.exec_id, "");
              EXPECT_EQ (r.hrtf_status_code, 401) << "objects that are absent change nothing";
          } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // The case's description becomes part of the file name, so two rows must not share one, or
        // the later row would open the earlier row's file. Keep path separators out of the
        // descriptions as well.
        store = createPersistenceManager (settingsFile().getSiblingFile (juce::String ("case-") + c.what));
        store->registerUserAfterPin ("u@example.com");
        // Looks at the first character only: an empty text means there is no earlier reply to
        // apply, and the case starts from a freshly registered user.
        if (*c.before != 0)
            store->storeStatusResponse ("u@example.com", json (c.before));
        store->storeStatusResponse ("u@example.com", json (c.reply));
        // The flags are asked for after the reply was stored, so they reflect the merged record
        // and not the reply alone.
        c.check (record(), store->readUserStatusFlags ("u@example.com"));
    }
}

TEST_F (UserRecordTest, ReplyValuesAreStoredAsTheyArriveAndSurviveTheFile)
{
    store->registerUserAfterPin ("u@example.com");
    // The kinds are mixed on purpose: a text timestamp, and numbers for exec_id and message, where
    // the record has text fields.
    store->storeStatusResponse ("u@example.com", json (R"({"timestamp": "2024-05-01T10:00:00Z", "exec_id": 77,
        "user_hrtf_info": {"status_code": 401, "message": 5, "hrtf_requested": 2}})"));

    // Looks at the saved file instead of the open store, because the record's typed fields would
    // hide which kind was written. The only registered user is child 0.
    const auto user = readStoreFile (settingsFile()).getChild (0);
    EXPECT_TRUE (user.getProperty ("timestamp").isString());
    EXPECT_TRUE (user.getProperty ("exec_id").isInt()) << "a number stays a number";
    EXPECT_TRUE (user.getProperty ("hrtf_status_code").isInt());
    EXPECT_TRUE (user.getProperty ("hrtf_message").isInt());

    // The same values seen through the record: the stored integers 77 and 5 come out as texts,
    // while the status code and the request stay numbers.
    const auto r = record();
    EXPECT_EQ (r.exec_id, "77");
    EXPECT_EQ (r.hrtf_status_code, 401);
    EXPECT_EQ (r.hrtf_message, "5");
    EXPECT_EQ (r.hrtf_requested, 2);
}

// A value of the wrong kind is skipped on its own. It neither blocks its neighbours in the reply
// nor spoils the saved file.
TEST_F (UserRecordTest, AReplyValueNotOfItsPropertysKindLeavesTheStoredValueAndTheFileReadable)
{
    // Forty opening brackets, a 1 and forty closing brackets: valid JSON, but a list nested forty
    // levels deep.
    juce::String deepList;
    for (int i = 0; i < 40; ++i)
        deepList += "[";
    deepList += "1";
    for (int i = 0; i < 40; ++i)
        deepList += "]";

    struct Case
    {
        const char* what;
        juce::String userHrtfInfo; // members of "user_hrtf_info" after "return_code"
        juce::String topLevel;     // members of the reply after "timestamp"
        // 401 means the stored status was kept, 200 that the reply's was taken. The text below
        // works the same way, with "before" as the stored one.
        int statusAfter;
        const char* execIdAfter;
    };
    // The first six rows spoil the status code and the last three the exec_id, each with a valid
    // partner that must still be stored. 12345678901 is whole but above 2147483647, so it is
    // refused. 200.5 is refused for its fraction, while 200.0 counts as 200.
    const Case cases[] = {
        { "a text where a number belongs", R"("status_code": "200")", R"("exec_id": "e")", 401, "e" },
        { "a flag where a number belongs", R"("status_code": true)", R"("exec_id": "e")", 401, "e" },
        { "an object where a number belongs", R"("status_code": {"n": 200})", R"("exec_id": "e")", 401, "e" },
        { "a number past the integer range", R"("status_code": 1e300)", R"("exec_id": "e")", 401, "e" },
        { "an integer past the 32-bit range", R"("status_code": 12345678901)", R"("exec_id": "e")", 401, "e" },
        { "a fraction where a whole number belongs", R"("status_code": 200.5)", R"("exec_id": "e")", 401, "e" },
        { "a whole number written with a point", R"("status_code": 200.0)", R"("exec_id": "e")", 200, "e" },
        { "a list where a text belongs", R"("status_code": 200)", R"("exec_id": ["e"])", 200, "before" },
        { "a deeply nested list where a text belongs", R"("status_code": 200)", "\"exec_id\": " + deepList, 200, "before" },
        { "a flag where a text belongs", R"("status_code": 200)", R"("exec_id": false)", 200, "before" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // The row's position in the table, 0 to 9, names its file. This needs c to be a reference
        // into the array: with a copy, the pointer subtraction would have no meaning.
        store = createPersistenceManager (settingsFile().getSiblingFile (juce::String ("kind-") + juce::String (&c - cases)));
        store->registerUserAfterPin ("u@example.com");
        // Puts known values in place first, so that a kept value (401, "before") can be told from
        // a taken one and from an empty one.
        store->storeStatusResponse ("u@example.com", json (R"({"exec_id": "before",
            "user_hrtf_info": {"status_code": 401, "return_code": 7}})"));
        // Splices the row's members into one reply. The first row gives {"timestamp": "t2",
        // "exec_id": "e", "user_hrtf_info": {"return_code": 8, "status_code": "200"}}. The joined
        // string lives until the end of this statement, long enough for the parser to read its raw
        // characters.
        const auto reply = json ((R"({"timestamp": "t2", )" + c.topLevel + R"(, "user_hrtf_info": {"return_code": 8, )"
                                  + c.userHrtfInfo + "}}").toRawUTF8());
        // Guards the splicing above: a row with broken JSON stops here instead of looking like a
        // reply whose values were refused.
        ASSERT_TRUE (reply.getDynamicObject() != nullptr);
        store->storeStatusResponse ("u@example.com", reply);

        // The fields of their kind were taken, the others left as they were, and the file reads back.
        const auto reread = createPersistenceManager (store->getSettingsFile());
        UserRecord r;
        ASSERT_TRUE (reread->findUserRecord ("u@example.com", r)) << "the saved store still reads";
        // The timestamp and the return code are valid in every row. Finding t2 and 8 proves that
        // the reply was processed, so a kept 401 means that one value was refused and not the
        // entire reply.
        EXPECT_EQ (r.timestamp, "t2");
        EXPECT_EQ (r.hrtf_return_code, 8);
        EXPECT_EQ (r.hrtf_status_code, c.statusAfter);
        EXPECT_EQ (r.exec_id, c.execIdAfter);
    }
}

// A status reply may create its user, but only when it has both an id and an object to store.
TEST_F (UserRecordTest, StatusForAnUnknownUserAppendsItAfterTheOthers)
{
    store->registerUserAfterPin ("first@example.com");
    store->storeStatusResponse ("new@example.com", json (R"({"exec_id": "e"})"));
    // An empty id adds no user, and neither does the next call, whose id is usable but whose reply
    // is an empty var.
    store->storeStatusResponse ("", json (R"({"exec_id": "e"})"));
    store->storeStatusResponse ("other@example.com", juce::var());
    EXPECT_EQ (store->getUserIds(), juce::StringArray ({ "first@example.com", "new@example.com" }));
    // A user created by a reply gets this machine's id just as a registered one does, but is not
    // marked as a first-time user.
    EXPECT_EQ (record ("new@example.com").localMachineId, makeDeviceId());
    EXPECT_FALSE (record ("new@example.com").isFirstTimeUser);
}

// The listener counts saves, which also shows that a refused call leaves the file alone.
TEST_F (UserRecordTest, OnlyTheFirstUserRegisteredIntoAnEmptyStoreIsAFirstTimeUser)
{
    RecordingListener saves;
    store->addListener (&saves);
    // An empty id is ignored completely: no user and no save.
    store->registerUserAfterPin ("");
    EXPECT_TRUE (saves.calls.empty());

    store->registerUserAfterPin ("a@example.com");
    EXPECT_TRUE (record ("a@example.com").isFirstTimeUser);
    EXPECT_EQ (record ("a@example.com").localMachineId, makeDeviceId());

    store->registerUserAfterPin ("b@example.com");
    EXPECT_FALSE (record ("b@example.com").isFirstTimeUser);

    // Registering a known user again adds no second record, but it does clear the first-time mark
    // and saves.
    store->registerUserAfterPin ("a@example.com");
    EXPECT_FALSE (record ("a@example.com").isFirstTimeUser);
    EXPECT_EQ (store->getNumUsers(), 2);
    // One save for each accepted registration: a, b, and a again.
    EXPECT_EQ (saves.calls.size(), 3u);
    // The listener is a local that dies with this body, while the store lives on in the fixture,
    // so it has to be taken off first.
    store->removeListener (&saves);
}

TEST_F (UserRecordTest, CurrentVersionMarksAForcedDownloadOnceAfterAnUpdate)
{
    store->registerUserAfterPin ("u@example.com");
    store->storeStatusResponse ("u@example.com", json (fullReply)); // profile news 200 / 3

    // Profile news of 200 with return code 3 is stored and this is the first version update, so
    // the download is marked as forced and as shown. The version recorded is 2.3.0, not the
    // reply's latest release 2.4.0.
    store->updateCurrentVersion ("u@example.com", true);
    auto r = record();
    EXPECT_TRUE (r.force_download);
    EXPECT_TRUE (r.isForceDownloadShown);
    EXPECT_EQ (r.current_version, "2.3.0");

    // With 2.3.0 already recorded, the second call leaves the force mark but drops the shown mark,
    // so the two flags part ways.
    store->updateCurrentVersion ("u@example.com", true);
    r = record();
    EXPECT_TRUE (r.force_download) << "left as it was";
    EXPECT_FALSE (r.isForceDownloadShown);

    // Passing false clears the force mark even though the version has not changed.
    store->updateCurrentVersion ("u@example.com", false);
    EXPECT_FALSE (record().force_download);

    RecordingListener saves;
    store->addListener (&saves);
    // These three calls never add a user, unlike a status reply. The listener would also notice a
    // save that changed nothing.
    store->updateCurrentVersion ("nobody@example.com", true);
    store->setHrtfUpdateShown ("nobody@example.com", true);
    store->setSoftwareUpdateShown ("nobody@example.com", true);
    EXPECT_TRUE (saves.calls.empty()) << "operations on an unknown user do nothing";
    store->removeListener (&saves);
}

TEST_F (UserRecordTest, NoticeFlagsFollowTheShownVersion)
{
    store->registerUserAfterPin ("u@example.com");
    store->storeStatusResponse ("u@example.com", json (fullReply)); // latest 2.4.0

    store->setHrtfUpdateShown ("u@example.com", true);
    EXPECT_TRUE (record().hrtfUpdateShownID);

    // Passing true simply sets the flag. Passing false is no plain reset: it clears the flag only
    // when the latest version differs from the remembered one.
    store->setSoftwareUpdateShown ("u@example.com", true);
    EXPECT_TRUE (record().softwareUpdateShown);

    store->setSoftwareUpdateShown ("u@example.com", false); // a new version: remembered, flag cleared
    EXPECT_EQ (record().softwareUpdateShownVersion, "2.4.0");
    EXPECT_FALSE (record().softwareUpdateShown);

    // 2.4.0 was remembered by the call above, so after the flag is set again, false finds the same
    // version and the flag stays true.
    store->setSoftwareUpdateShown ("u@example.com", true);
    store->setSoftwareUpdateShown ("u@example.com", false); // same version: nothing changes
    EXPECT_TRUE (record().softwareUpdateShown);
}

TEST_F (UserRecordTest, UsersAreAddedOnlyWithIdsAndRemovedByName)
{
    // The second and the fourth argument must not be empty, while the third may be, as the user
    // added below with no img_id shows.
    store->addUserRecord ("a@example.com", "", "img", "orv");
    store->addUserRecord ("a@example.com", "h", "img", "");
    EXPECT_EQ (store->getNumUsers(), 0);

    store->addUserRecord ("a@example.com", "h1", "", "o1");
    store->addUserRecord ("b@example.com", "h2", "i2", "o2");
    EXPECT_EQ (record ("a@example.com").img_id, "");
    EXPECT_EQ (record ("b@example.com").hrtf_id, "h2");

    // A failed look-up must leave the caller's record as it was, so a marker value is set
    // beforehand and checked afterwards.
    UserRecord untouched;
    untouched.profileName = "kept";
    EXPECT_FALSE (store->findUserRecord ("c@example.com", untouched));
    EXPECT_EQ (untouched.profileName, "kept");
    // Two users are stored at 0 and 1, which makes 2 the first index past the end.
    EXPECT_FALSE (store->readUserRecord (2, untouched));

    store->removeUserRecord ("a@example.com");
    EXPECT_EQ (store->getUserIds(), juce::StringArray ("b@example.com"));
    // Asking for the flags of a user who has been removed is allowed and gives false for all
    // three.
    const auto flags = store->readUserStatusFlags ("a@example.com");
    EXPECT_FALSE (flags.profileAvailable || flags.softwareUpdateAvailable || flags.forceUpdate);
}

TEST_F (UserRecordTest, QrCodesAndPulledHrtfIdsAreStoredForKnownUsersWithPlainIds)
{
    store->registerUserAfterPin ("u@example.com");
    store->storeQrStatus ("u@example.com", json (R"({"status_code": 200, "return_code": 0})"));
    // A QR reply for an unknown user is dropped and creates nobody, in contrast to a status reply.
    store->storeQrStatus ("nobody@example.com", json (R"({"status_code": 500})"));
    EXPECT_EQ (record().qr_status_code, 200);
    EXPECT_EQ (store->getNumUsers(), 1);

    EXPECT_TRUE (store->storePulledHrtf ("u@example.com", json (R"({"hrtf_id": "h_7", "hrtf_url": "https://x/h_7",
                                                                   "img_id": "img_7", "orvante_id": "o_7"})")));
    auto r = record();
    EXPECT_EQ (r.hrtf_id, "h_7");
    EXPECT_EQ (r.hrtf_url, "https://x/h_7");
    EXPECT_EQ (r.img_id, "img_7");
    EXPECT_EQ (r.orvante_id, "o_7");
    // The hrtf_id is used as a file name next to the settings file. That is why only plain ids are
    // accepted.
    EXPECT_EQ (store->getUserHrtfFile (0), settingsFile().getSiblingFile ("h_7"));

    // "../h" would lead out of the settings folder, and an empty id would name no file. A refused
    // reply returns false and leaves the stored h_7, as the last line checks.
    for (const char* bad : { R"({"hrtf_id": "../h"})", R"({"hrtf_id": "Presets"})", R"({"hrtf_id": ""})" })
        EXPECT_FALSE (store->storePulledHrtf ("u@example.com", json (bad))) << bad;
    EXPECT_FALSE (store->storePulledHrtf ("nobody@example.com", json (R"({"hrtf_id": "h_8"})")));
    EXPECT_EQ (record().hrtf_id, "h_7");
}

TEST_F (StoreTest, AStoredTextThatIsANumberOtherThanFiniteReadsAsAbsent)
{
    // A number where a text belongs is read as its text (the service may send an id as a number), but one
    // that is not finite can only come from a damaged file, and the framework cannot turn it into text (its
    // conversion of NaN to an integer is undefined). The store's fuzz target found it in the timestamp.
    const std::pair<const char*, juce::String UserRecord::*> properties[] = {
        { "timestamp", &UserRecord::timestamp },
        { "hrtf_id", &UserRecord::hrtf_id },
        { "img_id", &UserRecord::img_id },
        { "exec_id", &UserRecord::exec_id },
        { "latest_release_version", &UserRecord::latest_release_version },
        { "softwareUpdateShownVersion", &UserRecord::softwareUpdateShownVersion },
        { "current_version", &UserRecord::current_version },
    };
    struct Case
    {
        const char* what;
        juce::var stored;
        const char* reads;
    };
    // The finite 2.5 is the control: it must still come out as "2.5", so treating every number as
    // absent would fail here.
    const Case cases[] = {
        { "NaN", std::numeric_limits<double>::quiet_NaN(), "" },
        { "infinity", std::numeric_limits<double>::infinity(), "" },
        { "minus infinity", -std::numeric_limits<double>::infinity(), "" },
        { "a finite number", 2.5, "2.5" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        juce::ValueTree bank ("bank");
        juce::ValueTree preset ("preset");
        preset.setProperty ("profileName", "u@example.com", nullptr);
        // The same value goes into all seven text properties, and the member pointers later read
        // the matching fields, so a new text field needs just one more row above.
        for (const auto& [name, member] : properties)
            preset.setProperty (name, c.stored, nullptr);
        bank.appendChild (preset, nullptr);
        // The file has to be complete before a manager is created on it, as the manager is what
        // reads it.
        writeEncrypted (settingsFile(), treeBytes (bank));

        auto store = createPersistenceManager (settingsFile());
        UserRecord r;
        ASSERT_TRUE (store->findUserRecord ("u@example.com", r));
        for (const auto& [name, member] : properties)
            EXPECT_EQ (r.*member, c.reads) << name;
        EXPECT_EQ (store->getUserHrtfDigest (0), "");
        // Without a usable hrtf_id there is no file to name, so an empty File is expected. The
        // finite case is left out because "2.5" is an id.
        if (juce::String (c.reads).isEmpty())
        {
            EXPECT_TRUE (store->getUserHrtfFile (0) == juce::File());
        }
        // The operations that compare stored texts on their own.
        store->updateCurrentVersion ("u@example.com", true);
        store->setSoftwareUpdateShown ("u@example.com", false);
        ASSERT_TRUE (store->findUserRecord ("u@example.com", r));
        // The unreadable version does not get in the way of the update: it is replaced by the
        // running one.
        EXPECT_EQ (r.current_version, "2.3.0");
    }
}

TEST_F (StoreTest, AStoredIntegerCountsOnlyAsAWholeNumberWithin32BitsAndAnythingElseReadsAsAbsent)
{
    // The settings file is outside input: whatever it holds where an integer belongs, reading it must be
    // defined (a double outside the range converted unchecked is not) and give the value or nothing.
    const std::pair<const char*, int UserRecord::*> properties[] = {
        { "hrtf_allowed", &UserRecord::hrtf_allowed },
        { "hrtf_requested", &UserRecord::hrtf_requested },
        { "pull_allowed", &UserRecord::pull_allowed },
        { "pull_requested", &UserRecord::pull_requested },
        { "hrtf_status_code", &UserRecord::hrtf_status_code },
        { "hrtf_return_code", &UserRecord::hrtf_return_code },
        { "software_update_status_code", &UserRecord::software_update_status_code },
        { "software_update_return_code", &UserRecord::software_update_return_code },
        { "orvante_update_status_code", &UserRecord::orvante_update_status_code },
        { "orvante_update_return_code", &UserRecord::orvante_update_return_code },
        { "qr_status_code", &UserRecord::qr_status_code },
        { "qr_return_code", &UserRecord::qr_return_code },
        { "generic_hrtf_update_status_code", &UserRecord::generic_hrtf_update_status_code },
        { "generic_hrtf_update_return_code", &UserRecord::generic_hrtf_update_return_code },
    };

    struct Case
    {
        const char* what;
        juce::var stored;
        std::optional<int> reads; // nothing: reads as absent
    };
    // The limits are tested from both sides: 2147483648 is one above the largest int and is
    // absent, while -2147483648 is exactly the smallest and is kept. The stored type does not
    // matter for a number, as 2 counts as int, double or 64-bit integer. Texts and flags are
    // refused even where a conversion would give a number, such as "2" or true.
    const Case cases[] = {
        { "1e300", 1.0e300, std::nullopt },
        { "-1e300", -1.0e300, std::nullopt },
        { "NaN", std::numeric_limits<double>::quiet_NaN(), std::nullopt },
        { "infinity", std::numeric_limits<double>::infinity(), std::nullopt },
        { "2^31", 2147483648.0, std::nullopt },
        { "2^31 as a 64-bit integer", (juce::int64) 2147483648LL, std::nullopt },
        { "1.5", 1.5, std::nullopt },
        { "a text of digits", "2", std::nullopt },
        { "a text", "many", std::nullopt },
        { "a flag", true, std::nullopt },
        { "2", 2, 2 },
        { "2 as a double", 2.0, 2 },
        { "2 as a 64-bit integer", (juce::int64) 2, 2 },
        { "-2^31 as a double", -2147483648.0, std::numeric_limits<int>::min() },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Three users, every integer property of the second holding the value, and the value as the
        // current user's index.
        juce::ValueTree bank ("bank");
        bank.setProperty ("lastSelectedPreset", c.stored, nullptr);
        for (const char* user : { "a@example.com", "u@example.com", "c@example.com" })
        {
            juce::ValueTree preset ("preset");
            preset.setProperty ("profileName", user, nullptr);
            // Only the middle user gets the value, so the neighbours stay ordinary. The name is
            // wrapped in a String because comparing two char pointers would compare addresses.
            if (juce::String (user) == "u@example.com")
                for (const auto& [name, member] : properties)
                    preset.setProperty (name, c.stored, nullptr);
            bank.appendChild (preset, nullptr);
        }
        writeEncrypted (settingsFile(), treeBytes (bank));

        auto store = createPersistenceManager (settingsFile());
        UserRecord r;
        ASSERT_TRUE (store->findUserRecord ("u@example.com", r));
        // An absent integer reads as 0 in the record.
        for (const auto& [name, member] : properties)
            EXPECT_EQ (r.*member, c.reads.value_or (0)) << name;
        const int index = c.reads.value_or (0);
        // With three users only 0 to 2 are valid. The value 2 selects the third user, while the
        // smallest int is a readable number but no index, so it falls back to 0 like an absent
        // one.
        EXPECT_EQ (store->getCurrentUserIndex(), index >= 0 && index < 3 ? index : 0);

        // The operations that read integers of a stored user on their own.
        const auto flags = store->readUserStatusFlags ("u@example.com");
        // This holds for the readable values as well: a status of 2 is neither 200 nor 403, and a
        // request of 2 is not the 1 that announces a first profile.
        EXPECT_FALSE (flags.profileAvailable || flags.softwareUpdateAvailable || flags.forceUpdate);
        store->updateCurrentVersion ("u@example.com", true);
        ASSERT_TRUE (store->findUserRecord ("u@example.com", r));
        // No row stores a profile status of 200, so the version update finds no news that would
        // force a download.
        EXPECT_FALSE (r.force_download);
    }
}
