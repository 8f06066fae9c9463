// The HRTF pull through the fake service with profiles that can only make silence, made from the project's
// seed files: the download's check refuses them as the engine would, and the previous files stay.
#include "FakeService.h"
#include "SeedSofa.h"

#include "tavrel/service/RequestThreads.h"

using namespace servicetest;
using namespace kestrane;

namespace
{
class SilentProfileDownload : public ServiceTest
{
};
} // namespace

TEST_F (SilentProfileDownload, AProfileTheLimiterWouldSilenceOrThatHoldsOnlyZerosIsNeverStored)
{
    if (! seedsofa::haveTools (TAVREL_NCGEN))
        GTEST_SKIP() << "ncgen and ncdump (Debian package netcdf-bin) are needed to make the SOFA files";
    // The record names old-id while the service will offer new-id, and both ids get a file
    // beforehand. A refused pull must therefore leave three things alone: the record's id, the old
    // file and the file already stored under the new id.
    addUser ("a@b.c", "old-id", "img-1");
    const auto previousOld = randomBytes (500, 1), previousNew = randomBytes (700, 2);
    writeEncrypted ("old-id", previousOld);
    writeEncrypted ("new-id", previousNew);

    const juce::File seeds (TAVREL_SOFA_SEEDS);
    const auto scratch = storeRoot.getChildFile ("scratch");
    struct Case
    {
        const char* what;
        const char* seed;
        seedsofa::Edit edit;
    };
    // The test index % 200 == 17 picks the values 17, 217, 417 and so on, which is tap 17 of each
    // measurement when a measurement holds 200 taps. The 3e38 is still finite as a float, whose
    // largest value is about 3.4e38.
    const Case cases[] = {
        { "Data.IR scaled by 1e6", "plain.sofa", [] (const juce::String&, int, double v) { return v * 1.0e6; } },
        { "1e30 in tap 17 of every measurement", "plain.sofa",
          [] (const juce::String&, int index, double v) { return index % 200 == 17 ? 1.0e30 : v; } },
        { "3e38 in every array", "variants.sofa",
          [] (const juce::String&, int index, double v) { return index % 200 == 17 ? 3.0e38 : v; } },
        { "an all-zero Data.IR", "plain.sofa", [] (const juce::String&, int, double) { return 0.0; } },
    };
    // Serves the file and pulls it; whether it was stored.
    auto pull = [this] (const juce::MemoryBlock& served)
    {
        fake->script (R"({
            "/api/pull-client/v1.1": {"json": {"status_code": 200, "urls": [{"hrtf_id": "new-id", "hrtf_url": "@ORIGIN@/files/h.sofa"}]}},
            "/files/h.sofa": {"body_b64": ")" + base64Of (served) + R"("}})");
        // Forgets the requests of earlier pulls. Without this, a download made for one row would
        // satisfy the check below for the next, and a file that was never fetched would pass as
        // one that was refused.
        fake->clearLog();
        bool called = false, stored = false;
        PullClientThread thread;
        thread.userId = "a@b.c";
        thread.store = store.get();
        thread.setCallback ([&] (juce::String, int, int, juce::String, bool, bool s) { called = true; stored = s; });
        thread.startThread();
        EXPECT_TRUE (pumpUntil ([&] { return called; }));
        EXPECT_FALSE (fake->requestsTo ("/files/h.sofa").empty()) << "downloaded";
        return stored;
    };

    // The previous files are written once, ahead of the loop, so each row also relies on the rows
    // before it having stored nothing. The pull that succeeds has to come last.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto served = seedsofa::fromSeed (TAVREL_NCGEN, seeds.getChildFile (c.seed), scratch, c.edit);
        // An empty file would be refused as well, but for another reason than the one the row is
        // about.
        ASSERT_GT (served.getSize(), 0u);
        EXPECT_FALSE (pull (served));
        EXPECT_EQ (readDecrypted ("old-id"), previousOld);
        EXPECT_EQ (readDecrypted ("new-id"), previousNew);
        UserRecord record;
        store->findUserRecord ("a@b.c", record);
        EXPECT_EQ (record.hrtf_id, "old-id");
    }

    // The seed itself is a profile the check takes.
    EXPECT_TRUE (pull (seedsofa::fromSeed (TAVREL_NCGEN, seeds.getChildFile ("plain.sofa"), scratch, seedsofa::unchanged)));
}
