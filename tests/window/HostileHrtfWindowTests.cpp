// The window over a real processor whose stored user's HRTF keeps the SOFA reader looping for ever (its
// digest matches what the service sent): the window opens at once and then shows that the profile
// could not be loaded, as for a missing one, and the audio passes by.
#include "ChildProcesses.h"
#include "EditorWorld.h"
#include "SofaFixture.h"
#include "StallingSofa.h"

#include "tavrel/engine/HrtfDatabase.h"
#include "tavrel/engine/SofaReading.h"
#include "tavrel/store/StoreFiles.h"

using HostileHrtfWindow = windowworld::EditorTest;

TEST_F (HostileHrtfWindow, AProfileThatStallsTheReaderOpensTheWindowAtOnceAndThenShowsItNotFound)
{
    TAVREL_NEEDS_DISPLAY();
    silenceService();
    addUser ("stalls");
    auto plain = sofafixture::stallingSofa (TAVREL_SOFA_UNEVEN_SEED);
    ASSERT_GT (plain.getSize(), (size_t) 0);
    const auto digest = tavrel::store::hrtfDigestOf (plain.getData(), plain.getSize());
    ASSERT_NO_FATAL_FAILURE (storeDownloadedProfile ("stalls", plain));

    // The window's HRTF load goes to the engine's loader thread; opening never waits for the reader: when
    // the window is open the file is not remembered yet, which it is only once its reader has used up its
    // CPU time (the only way it ends on this file).
    auto& e = openEditor();
    EXPECT_FALSE (tavrel::store::isStalledHrtf (store().getStoreFolder(), digest)) << "the window waited for the reader";

    // Failure-only bound: the reader ends within its CPU time, at the latest at its wall-clock bound.
    ASSERT_TRUE (windowworld::pumpUntil ([&e] { return e.missingComponentsLayer.isVisible(); },
                                         tavrel::sofa::readerWallBoundMs + 60000));
    EXPECT_EQ (e.missingComponentsLayer.message, "Your profile could not be found, please Log In again.");
    EXPECT_TRUE (e.missingComponentsLayer.begin.isVisible());
    EXPECT_TRUE (processor->hrtfLoadFailed.load()) << "the audio passes by";
    EXPECT_TRUE (tavrel::store::isStalledHrtf (store().getStoreFolder(), digest)) << "remembered, not read again";
    // (Other children of this process, such as the framework's query of the desktop's theme, may come
    // and go.)
    EXPECT_FALSE (testsupport::hasChildNamed (HrtfDatabase::readerProcessName)) << "the reader is gone";
    EXPECT_FALSE (e.studioMenu.settingsTab.minimumPhaseSwitch.isEnabled());
}

// A profile with one response value beyond the float range (1e245 in the file's doubles), in the plain
// responses or in the intensity variants: the window shows the profile not loaded, as for a missing one,
// and the audio passes by.
TEST_F (HostileHrtfWindow, AProfileWithAResponseValueThatIsNoFiniteFloatShowsItNotFound)
{
    TAVREL_NEEDS_DISPLAY();
    if (! sofafixture::haveNcgen (TAVREL_NCGEN))
        GTEST_SKIP() << "ncgen (netcdf-bin) is needed to make HRTF files";
    for (const char* array : { "Data.IR", "Data.CFIR" })
    {
        SCOPED_TRACE (array);
        // A new start of the plug-in over the stored user whose profile was downloaded with this value.
        closeEditor();
        processor.reset();
        makeProcessor();
        silenceService();
        int index = -1;
        if (! store().findUser ("huge@example.com", index))
            store().addUserRecord ("huge@example.com", "huge", "", "o-huge");
        auto plain = sofafixture::makeSofaHolding (TAVREL_NCGEN, array, "1e245", root.getChildFile ("scratch"));
        ASSERT_GT (plain.getSize(), (size_t) 0);
        ASSERT_NO_FATAL_FAILURE (storeDownloadedProfile ("huge", plain));

        auto& e = openEditor();
        ASSERT_TRUE (windowworld::pumpUntil ([&e] { return e.missingComponentsLayer.isVisible(); }));
        EXPECT_EQ (e.missingComponentsLayer.message, "Your profile could not be found, please Log In again.");
        EXPECT_TRUE (processor->hrtfLoadFailed.load()) << "the audio passes by";
        EXPECT_EQ (processor->getDSP().getHrtfDatabase().getLastLoadProblem(), HrtfDatabase::LoadProblem::notUsable)
            << processor->getDSP().getHrtfDatabase().getLastError();
    }
}
