// The window over a real processor whose stored user's profile, made from the project's seed files, can
// only make silence (so loud the limiter's guard takes it as silence, or all zero): it shows the profile
// as not found, as for a missing one, and the audio passes by.
#include "EditorWorld.h"
#include "SeedSofa.h"

#include "tavrel/engine/HrtfDatabase.h"

using SilentProfileWindow = windowworld::EditorTest;

TEST_F (SilentProfileWindow, AProfileThatCanOnlyMakeSilenceShowsItNotFound)
{
    TAVREL_NEEDS_DISPLAY();
    if (! seedsofa::haveTools (TAVREL_NCGEN))
        GTEST_SKIP() << "ncgen and ncdump (Debian package netcdf-bin) are needed to make the SOFA files";
    struct Case
    {
        const char* what;
        double factor;
        const char* reason;
    };
    for (const Case c : { Case { "Data.IR scaled by 1e6", 1.0e6, "too loud to render" },
                          Case { "an all-zero Data.IR", 0.0, "holds only zeros" } })
    {
        SCOPED_TRACE (c.what);
        // A new start of the plug-in over the stored user whose profile was downloaded so.
        closeEditor();
        processor.reset();
        makeProcessor();
        silenceService();
        int index = -1;
        if (! store().findUser ("silent@example.com", index))
            store().addUserRecord ("silent@example.com", "silent", "", "o-silent");
        const double factor = c.factor;
        auto plain = seedsofa::fromSeed (TAVREL_NCGEN, juce::File (TAVREL_SOFA_SEEDS).getChildFile ("plain.sofa"),
                                         root.getChildFile ("scratch"),
                                         [factor] (const juce::String&, int, double v) { return v * factor; });
        ASSERT_GT (plain.getSize(), (size_t) 0);
        ASSERT_NO_FATAL_FAILURE (storeDownloadedProfile ("silent", plain));

        auto& e = openEditor();
        ASSERT_TRUE (windowworld::pumpUntil ([&e] { return e.missingComponentsLayer.isVisible(); }));
        EXPECT_EQ (e.missingComponentsLayer.message, "Your profile could not be found, please Log In again.");
        EXPECT_TRUE (processor->hrtfLoadFailed.load()) << "the audio passes by";
        const auto& db = processor->getDSP().getHrtfDatabase();
        EXPECT_EQ (db.getLastLoadProblem(), HrtfDatabase::LoadProblem::notUsable) << db.getLastError();
        EXPECT_TRUE (db.getLastError().contains (c.reason)) << db.getLastError();
    }
}
