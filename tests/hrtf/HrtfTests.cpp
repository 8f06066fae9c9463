// The HRTF database against SOFA files made here from text with ncgen (every sample value known), and
// against the real KEMAR file that Debian ships.
#include "BusyProcess.h"
#include "ChildProcesses.h"
#include "HelperPrograms.h"
#include "SofaFixture.h"
#include "StallingSofa.h"
#include "TempFolder.h"
#include "Waiting.h"
#include "tavrel/engine/HrtfDatabase.h"

#include "tavrel/platform/DataFolder.h"
#include "tavrel/store/DeviceId.h"
#include "tavrel/store/PersistenceManager.h"
#include "tavrel/store/StoreFiles.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <sstream>
#include <tuple>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace
{
// What a fixture holds: kind 1 Data.IR, 2 Data.MPIR, 3 Data.CFIR, 4 Data.MPCFIR.
enum Kind { plainKind = 1, minPhaseKind = 2, variantKind = 3, minPhaseVariantKind = 4 };

/** Tap 0 names the response (kind, variant, measurement, ear), scaled by 2^-20 (exact in a float) to stay
    a level the engine renders; the other taps are a known pattern. */
float sampleValue (int kind, int variant, int measurement, int ear, int tap)
{
    if (tap == 0)
        return (float) (kind * 100000 + variant * 1000 + measurement * 10 + ear) / 1048576.0f;
    return (float) (((tap * 7 + measurement * 3 + ear * 5 + variant + kind) % 13) - 6) / 8.0f;
}

struct SofaSpec
{
    std::vector<std::pair<float, float>> positions; // azimuth, elevation in degrees
    int receivers = 2;
    int taps = 200;
    double rate = 44100.0;
    int variants = 0;            // sets in Data.CFIR (0: no Data.CFIR)
    int listEntries = -1;        // entries of Data.CFlist (-1: as many as variants, 0: no Data.CFlist)
    bool minimumPhase = false;   // Data.MPIR
    bool minimumPhaseVariants = false; // Data.MPCFIR
    bool minimumPhaseVariantsShort = false; // Data.MPCFIR with one set only, whatever the variant count
    bool coordinateVariables = false;  // data for the variant axes (without, as netCDF writers leave them,
                                       // libmysofa reports an error for the axis but reads the file)
    int hugeValueKind = 0;       // one tap of this kind's array holds 1e245, a double beyond any float
};

std::vector<std::pair<float, float>> ring (float step, float elevation = 0.0f)
{
    std::vector<std::pair<float, float>> p;
    for (float a = 0.0f; a < 360.0f; a += step)
        p.emplace_back (a, elevation);
    return p;
}

void writeValues (std::ostringstream& out, const SofaSpec& s, int kind, int numVariants)
{
    const int M = (int) s.positions.size();
    bool first = true;
    int written = 0;
    for (int v = 0; v < std::max (numVariants, 1); ++v)
        for (int m = 0; m < M; ++m)
            for (int r = 0; r < s.receivers; ++r)
                for (int n = 0; n < s.taps; ++n)
                {
                    out << (first ? "" : ",");
                    if (kind == s.hugeValueKind && written++ == 437)
                        out << "1e245";
                    else
                        out << sampleValue (kind, numVariants > 0 ? v : 0, m, r, n);
                    first = false;
                }
}

std::string makeCdl (const SofaSpec& s)
{
    const int M = (int) s.positions.size();
    const int list = s.listEntries < 0 ? s.variants : s.listEntries;
    std::ostringstream out;
    out.precision (9); // every float value written exactly
    out << "netcdf fixture {\ndimensions:\n  I = 1 ; C = 3 ; R = " << s.receivers << " ; E = 1 ; N = " << s.taps
        << " ; M = " << M << " ;\n";
    // libmysofa 1.3.1 stops reading netCDF-4 files whose root group's link names outgrow its first
    // heap block, so the variant axes get short names and share one axis where they can.
    const bool sharedAxis = list == s.variants;
    const char* const listAxis = sharedAxis ? "Var" : "Lst";
    if (s.variants > 0)
        out << "  Var = " << s.variants << " ;\n";
    if (list > 0 && ! sharedAxis)
        out << "  Lst = " << list << " ;\n";
    out << "variables:\n"
           "  double ListenerPosition(I, C) ; ListenerPosition:Type = \"cartesian\" ; ListenerPosition:Units = \"metre\" ;\n"
           "  double ReceiverPosition(R, C, I) ; ReceiverPosition:Type = \"cartesian\" ; ReceiverPosition:Units = \"metre\" ;\n"
           "  double SourcePosition(M, C) ; SourcePosition:Type = \"spherical\" ; SourcePosition:Units = \"degree, degree, metre\" ;\n"
           "  double EmitterPosition(E, C, I) ; EmitterPosition:Type = \"cartesian\" ; EmitterPosition:Units = \"metre\" ;\n"
           "  double ListenerUp(I, C) ;\n"
           "  double ListenerView(I, C) ; ListenerView:Type = \"cartesian\" ; ListenerView:Units = \"metre\" ;\n"
           "  double Data.IR(M, R, N) ;\n"
           "  double Data.SamplingRate(I) ; Data.SamplingRate:Units = \"hertz\" ;\n"
           "  double Data.Delay(I, R) ;\n";
    if (s.minimumPhase)
        out << "  double Data.MPIR(M, R, N) ;\n";
    if (s.variants > 0)
        out << "  double Data.CFIR(Var, M, R, N) ;\n";
    if (s.minimumPhaseVariants)
        out << (s.variants > 0 && ! s.minimumPhaseVariantsShort ? "  double Data.MPCFIR(Var, M, R, N) ;\n"
                                                                 : "  double Data.MPCFIR(M, R, N) ;\n");
    if (list > 0)
        out << "  double Data.CFlist(" << listAxis << ") ;\n";
    if (s.coordinateVariables && s.variants > 0)
        out << "  double Var(Var) ;\n";
    if (s.coordinateVariables && list > 0 && ! sharedAxis)
        out << "  double Lst(Lst) ;\n";
    out << "  :Conventions = \"SOFA\" ; :Version = \"1.0\" ; :SOFAConventions = \"SimpleFreeFieldHRIR\" ;\n"
           "  :SOFAConventionsVersion = \"1.0\" ; :DataType = \"FIR\" ; :RoomType = \"free field\" ;\n"
           "  :APIName = \"fixture\" ; :APIVersion = \"1\" ; :Title = \"fixture\" ; :AuthorContact = \"\" ;\n"
           "  :Organization = \"\" ; :License = \"test\" ; :DateCreated = \"2024-01-01\" ; :DateModified = \"2024-01-01\" ;\n"
           "data:\n  ListenerPosition = 0, 0, 0 ;\n  ReceiverPosition = ";
    for (int r = 0; r < s.receivers; ++r)
        out << (r ? ", " : "") << "0, " << (r == 0 ? 0.09 : -0.09) << ", 0";
    out << " ;\n  SourcePosition = ";
    for (int m = 0; m < M; ++m)
        out << (m ? ", " : "") << s.positions[(size_t) m].first << ", " << s.positions[(size_t) m].second << ", 1.2";
    out << " ;\n  EmitterPosition = 0, 0, 0 ;\n  ListenerUp = 0, 0, 1 ;\n  ListenerView = 1, 0, 0 ;\n  Data.IR = ";
    writeValues (out, s, plainKind, 0);
    out << " ;\n  Data.SamplingRate = " << s.rate << " ;\n  Data.Delay = 0";
    for (int r = 1; r < s.receivers; ++r)
        out << ", 0";
    out << " ;\n";
    if (s.minimumPhase)
    {
        out << "  Data.MPIR = ";
        writeValues (out, s, minPhaseKind, 0);
        out << " ;\n";
    }
    if (s.variants > 0)
    {
        out << "  Data.CFIR = ";
        writeValues (out, s, variantKind, s.variants);
        out << " ;\n";
    }
    if (s.minimumPhaseVariants)
    {
        out << "  Data.MPCFIR = ";
        writeValues (out, s, minPhaseVariantKind, s.minimumPhaseVariantsShort ? 0 : s.variants);
        out << " ;\n";
    }
    if (list > 0)
    {
        out << "  Data.CFlist = ";
        for (int i = 0; i < list; ++i)
            out << (i ? ", " : "") << (i + 1);
        out << " ;\n";
        if (s.coordinateVariables && ! sharedAxis)
        {
            out << "  Lst = ";
            for (int i = 0; i < list; ++i)
                out << (i ? ", " : "") << i;
            out << " ;\n";
        }
    }
    if (s.coordinateVariables && s.variants > 0)
    {
        out << "  Var = ";
        for (int i = 0; i < s.variants; ++i)
            out << (i ? ", " : "") << i;
        out << " ;\n";
    }
    out << "}\n";
    return out.str();
}

juce::File scratchFolder()
{
    struct Scratch
    {
        Scratch()
        {
            folder = testsupport::makeTempFolder ("tavrel-hrtf-test");
            folder.createDirectory();
        }
        ~Scratch() { folder.deleteRecursively(); }
        juce::File folder;
    };
    static const Scratch scratch;
    return scratch.folder;
}

bool haveNcgen()
{
    return juce::String (TAVREL_NCGEN).isNotEmpty() && juce::File (TAVREL_NCGEN).existsAsFile();
}

/** The SOFA bytes for a spec, made once per spec by ncgen. */
const juce::MemoryBlock& sofa (const std::string& name, const SofaSpec& spec)
{
    static std::map<std::string, juce::MemoryBlock> made;
    if (auto it = made.find (name); it != made.end())
        return it->second;

    const auto cdl = scratchFolder().getChildFile (name + ".cdl");
    const auto out = scratchFolder().getChildFile (name + ".sofa");
    cdl.replaceWithText (makeCdl (spec));
    juce::ChildProcess ncgen;
    juce::MemoryBlock bytes;
    if (ncgen.start (juce::StringArray { TAVREL_NCGEN, "-k", "nc4", "-o", out.getFullPathName(), cdl.getFullPathName() })
        && ncgen.waitForProcessToFinish (60000) && ncgen.getExitCode() == 0)
        out.loadFileAsData (bytes);
    EXPECT_GT (bytes.getSize(), 0u) << "ncgen made no " << name;
    return made[name] = bytes;
}

// Positions 0..355 in steps of 5 at elevation 0 (measurements 0..71), then two raised ones.
SofaSpec ringSpec()
{
    SofaSpec s;
    s.positions = ring (5.0f);
    s.positions.emplace_back (30.0f, 30.0f); // 72
    s.positions.emplace_back (0.0f, 90.0f);  // 73
    return s;
}

SofaSpec variantSpec (int variants, int listEntries, bool minimumPhase, bool minimumPhaseVariants, bool coordinates = false)
{
    SofaSpec s;
    s.positions = ring (30.0f); // measurement k at 30 k degrees
    s.variants = variants;
    s.listEntries = listEntries;
    s.minimumPhase = minimumPhase;
    s.minimumPhaseVariants = minimumPhaseVariants;
    s.coordinateVariables = coordinates;
    return s;
}

const juce::MemoryBlock& ringFile() { return sofa ("ring", ringSpec()); }
const juce::MemoryBlock& fullFile() { return sofa ("full", variantSpec (7, -1, true, true)); }

/** Whether a pair holds the expected responses of one measurement, all 200 taps of both ears. */
::testing::AssertionResult pairIs (const juce::AudioBuffer<float>& pair, int kind, int variant, int measurement)
{
    if (pair.getNumChannels() != 2 || pair.getNumSamples() != 200)
        return ::testing::AssertionFailure() << "pair is " << pair.getNumChannels() << " x " << pair.getNumSamples();
    for (int ear = 0; ear < 2; ++ear)
        for (int n = 0; n < 200; ++n)
            if (pair.getSample (ear, n) != sampleValue (kind, variant, measurement, ear, n))
                return ::testing::AssertionFailure()
                       << "ear " << ear << " tap " << n << " holds " << pair.getSample (ear, n) << ", expected "
                       << sampleValue (kind, variant, measurement, ear, n) << " (tap 0 reads "
                       << pair.getSample (ear, 0) << ")";
    return ::testing::AssertionSuccess();
}

class HrtfTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (! haveNcgen())
            GTEST_SKIP() << "ncgen (Debian package netcdf-bin) is needed to make the SOFA fixtures";
    }

    static bool load (HrtfDatabase& db, const juce::MemoryBlock& bytes) { return db.loadSofaData (bytes.getData(), bytes.getSize()); }
};
} // namespace

TEST_F (HrtfTest, EachSpeakerTakesTheNearestMeasurementWithoutWrappingAzimuthDifferences)
{
    HrtfDatabase db;
    ASSERT_TRUE (load (db, ringFile())) << db.getLastError();
    EXPECT_EQ (db.getNumMeasurements(), 74);
    EXPECT_EQ (db.getSamplesPerResponse(), 200);
    EXPECT_EQ (db.getNumReceivers(), 2);
    EXPECT_EQ (db.getNumSpeakerPairs(), 2);

    struct Case { float azimuth, elevation; int left, right; };
    const Case cases[] = {
        { 30.0f, 0.0f, 6, 66 },     // the right speaker's -30 is the 330 degree measurement
        { 32.0f, 0.0f, 6, 66 },
        { 33.0f, 0.0f, 7, 65 },
        { 0.0f, 0.0f, 0, 0 },
        { 179.0f, 0.0f, 36, 37 },   // -179 is nearer to 185 (-175) than to 180: no wrap-around
        { 180.0f, 0.0f, 36, 37 },
        { 30.0f, 25.0f, 72, 66 },
        { 30.0f, 10.0f, 6, 66 },
        { 10.0f, 80.0f, 73, 73 },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (db.nearestMeasurement (c.azimuth, c.elevation), c.left) << c.azimuth << ", " << c.elevation;
        db.buildSpeakerHrirs (c.azimuth, c.elevation, 0, false);
        EXPECT_TRUE (pairIs (db.getSpeakerHrir (0), plainKind, 0, c.left)) << c.azimuth << ", " << c.elevation;
        EXPECT_TRUE (pairIs (db.getSpeakerHrir (1), plainKind, 0, c.right)) << c.azimuth << ", " << c.elevation;
    }

    HrtfDatabase surround (6);
    EXPECT_EQ (surround.getNumSpeakerPairs(), 5);
}

TEST_F (HrtfTest, IntensityEightUsesThePlainResponsesAndSevenToOneTheVariantsInOrder)
{
    HrtfDatabase db;
    ASSERT_TRUE (load (db, fullFile())) << db.getLastError();
    ASSERT_TRUE (db.hasIntensityVariants());
    EXPECT_EQ (db.getNumVariants(), 7);

    for (int hrtfIntensity = 1; hrtfIntensity <= 8; ++hrtfIntensity)
    {
        const int index = 8 - hrtfIntensity;
        db.buildSpeakerHrirs (30.0f, 0.0f, index, false);
        const int kind = index == 0 ? plainKind : variantKind;
        const int variant = index == 0 ? 0 : index - 1;
        EXPECT_TRUE (pairIs (db.getSpeakerHrir (0), kind, variant, 1)) << "intensity " << hrtfIntensity;
        EXPECT_TRUE (pairIs (db.getSpeakerHrir (1), kind, variant, 11)) << "intensity " << hrtfIntensity;
    }
}

TEST_F (HrtfTest, VariantsNeedBothArraysAndEnoughListEntries)
{
    struct Case { const char* name; SofaSpec spec; bool offersVariants; int hrtfIntensity; int expectedKind; int expectedVariant; };
    const Case cases[] = {
        { "five-entry list, intensity 1 asks for the 7th", variantSpec (5, -1, false, false), true, 1, plainKind, 0 },
        { "five-entry list, intensity 3 takes the 5th", variantSpec (5, -1, false, false), true, 3, variantKind, 4 },
        { "variants without a list", variantSpec (3, 0, false, false), false, 7, plainKind, 0 },
        { "variant axis with coordinate data", variantSpec (3, -1, false, false, true), true, 6, variantKind, 1 },
    };
    for (const auto& c : cases)
    {
        HrtfDatabase db;
        ASSERT_TRUE (load (db, sofa (c.name, c.spec))) << c.name << ": " << db.getLastError();
        EXPECT_EQ (db.hasIntensityVariants(), c.offersVariants) << c.name;
        db.buildSpeakerHrirs (30.0f, 0.0f, 8 - c.hrtfIntensity, false);
        EXPECT_TRUE (pairIs (db.getSpeakerHrir (0), c.expectedKind, c.expectedVariant, 1)) << c.name;
    }
}

TEST_F (HrtfTest, MinimumPhaseSwitchesToTheMinimumPhaseArraysWhenTheFileHasBoth)
{
    HrtfDatabase db;
    ASSERT_TRUE (load (db, fullFile()));
    ASSERT_TRUE (db.hasMinimumPhase());

    struct Case { int index; bool minimumPhase; int kind; int variant; };
    for (const auto& c : { Case { 0, true, minPhaseKind, 0 }, Case { 3, true, minPhaseVariantKind, 2 },
                           Case { 0, false, plainKind, 0 }, Case { 3, false, variantKind, 2 } })
    {
        db.buildSpeakerHrirs (60.0f, 0.0f, c.index, c.minimumPhase);
        EXPECT_TRUE (pairIs (db.getSpeakerHrir (0), c.kind, c.variant, 2)) << c.index << " " << c.minimumPhase;
        EXPECT_TRUE (pairIs (db.getSpeakerHrir (1), c.kind, c.variant, 10)) << c.index << " " << c.minimumPhase;
    }

    // Data.MPIR alone is not enough; asking for minimum phase then gives the plain responses.
    HrtfDatabase partial;
    ASSERT_TRUE (load (partial, sofa ("mpir only", variantSpec (2, -1, true, false))));
    EXPECT_FALSE (partial.hasMinimumPhase());
    partial.buildSpeakerHrirs (60.0f, 0.0f, 0, true);
    EXPECT_TRUE (pairIs (partial.getSpeakerHrir (0), plainKind, 0, 2));
}

TEST_F (HrtfTest, BadTruncatedOrUnusableFilesAreRefusedAndLeaveTheLoadedHrtfAsItWas)
{
    HrtfDatabase db;
    ASSERT_TRUE (load (db, fullFile()));
    db.buildSpeakerHrirs (30.0f, 0.0f, 2, true);
    ASSERT_TRUE (pairIs (db.getSpeakerHrir (0), minPhaseVariantKind, 1, 1));

    const auto& good = ringFile();
    std::vector<std::pair<std::string, juce::MemoryBlock>> bad;
    bad.emplace_back ("empty", juce::MemoryBlock());
    juce::MemoryBlock garbage (4096);
    juce::Random (7).fillBitsRandomly (garbage.getData(), garbage.getSize());
    bad.emplace_back ("random bytes", garbage);
    for (const double fraction : { 0.001, 0.01, 0.1, 0.25, 0.5, 0.75, 0.9, 0.99, 0.9999 })
    {
        const auto n = (size_t) (fraction * (double) good.getSize());
        bad.emplace_back ("cut at " + std::to_string (n) + " of " + std::to_string (good.getSize()),
                          juce::MemoryBlock (good.getData(), n));
    }
    auto spec = ringSpec();
    spec.taps = 100;
    bad.emplace_back ("100 taps", sofa ("100 taps", spec));
    spec = ringSpec();
    spec.receivers = 1;
    bad.emplace_back ("one receiver", sofa ("one receiver", spec));
    spec = ringSpec();
    spec.rate = 48000.0;
    bad.emplace_back ("48 kHz", sofa ("48 kHz", spec));
    // A good file with one byte damaged where libmysofa's reader of memory copied a negative length,
    // which ended the process (found by the fuzz target).
    juce::MemoryBlock damaged;
    ASSERT_TRUE (juce::File (TAVREL_SOFA_SEED).loadFileAsData (damaged));
    {
        HrtfDatabase undamaged;
        ASSERT_TRUE (load (undamaged, damaged)) << undamaged.getLastError();
    }
    ASSERT_EQ (static_cast<char*> (damaged.getData())[3525], 0);
    static_cast<char*> (damaged.getData())[3525] = 4;
    bad.emplace_back ("one byte damaged where the reader of memory went wrong", damaged);

    for (const auto& [what, bytes] : bad)
    {
        EXPECT_FALSE (load (db, bytes)) << what;
        EXPECT_FALSE (db.getLastError().isEmpty()) << what;
        EXPECT_EQ (db.getNumMeasurements(), 12) << what;
        EXPECT_TRUE (db.hasIntensityVariants() && db.hasMinimumPhase()) << what;
        db.buildSpeakerHrirs (30.0f, 0.0f, 2, true);
        EXPECT_TRUE (pairIs (db.getSpeakerHrir (0), minPhaseVariantKind, 1, 1)) << what;
    }
}

TEST_F (HrtfTest, OptionalArraysThatDoNotFitAreLeftOutAndThePlainResponsesLoad)
{
    auto shortSpec = variantSpec (3, -1, true, true);
    shortSpec.minimumPhaseVariantsShort = true;
    struct Case { const char* name; SofaSpec spec; bool variants; bool minimumPhase; };
    const Case cases[] = {
        { "list longer than the variants", variantSpec (2, 4, false, false), false, false },
        { "minimum-phase variants with fewer sets than the variants", shortSpec, true, false },
    };
    for (const auto& c : cases)
    {
        HrtfDatabase db;
        ASSERT_TRUE (load (db, sofa (c.name, c.spec))) << c.name << ": " << db.getLastError();
        EXPECT_EQ (db.hasIntensityVariants(), c.variants) << c.name;
        EXPECT_EQ (db.hasMinimumPhase(), c.minimumPhase) << c.name;
        db.buildSpeakerHrirs (30.0f, 0.0f, 0, true);
        EXPECT_TRUE (pairIs (db.getSpeakerHrir (0), plainKind, 0, 1)) << c.name;
    }
}

// Debian's KEMAR set: 710 measurements of 512 taps. The engine's HRIR path is built for 200 taps at
// 44.1 kHz, so the file is refused, with a reason that shows it was read.
TEST (HrtfRealFile, TheKemarSetIsReadButRefusedForItsResponseLength)
{
    const juce::File kemar ("/usr/share/libmysofa/MIT_KEMAR_normal_pinna.sofa");
    if (! kemar.existsAsFile())
        GTEST_SKIP() << "libmysofa's data files are not installed";

    HrtfDatabase db;
    EXPECT_FALSE (db.loadSofa (kemar));
    EXPECT_TRUE (db.getLastError().contains ("710 measurements, 2 receivers, 512 samples per response")) << db.getLastError();
    EXPECT_EQ (db.getNumMeasurements(), 11);
    db.buildSpeakerHrirs (30.0f, 0.0f, 0, false);
    EXPECT_EQ (db.getSpeakerHrir (0).getMagnitude (0, 200), 0.0f) << "nothing loaded: the speakers stay silent";
}

// ---- Loading the selected user's encrypted file through the store -------------------------------------

namespace
{
class UserHrtfTest : public HrtfTest
{
protected:
    void SetUp() override
    {
        HrtfTest::SetUp();
        if (IsSkipped())
            return;
        testsupport::useBuiltHelperPrograms();
        root = testsupport::makeTempFolder ("tavrel-hrtf-store");
        ASSERT_TRUE (root.createDirectory().wasOk());
        tavrel::platform::setCommonAppDataFolderOverride (root);
        store = createPersistenceManager (tavrel::platform::dataFolder().getChildFile ("Presets"));
    }

    void TearDown() override
    {
        store.reset();
        tavrel::platform::setCommonAppDataFolderOverride ({});
        root.deleteRecursively();
    }

    void writeStored (const juce::String& name, const juce::MemoryBlock& plain, const juce::String& key = {})
    {
        auto bytes = plain;
        if (key.isEmpty())
            makeDeviceCipher().encrypt (bytes);
        else
            StoreCipher (key.toRawUTF8(), (int) key.getNumBytesAsUTF8()).encrypt (bytes);
        ASSERT_TRUE (store->getStoreFolder().getChildFile (name).replaceWithData (bytes.getData(), bytes.getSize()));
    }

    /** Stores the plain bytes as a download leaves them: encrypted, with their digest recorded with the user. */
    void download (const juce::String& user, const juce::String& name, const juce::MemoryBlock& plain)
    {
        ASSERT_TRUE (store->storePulledHrtf (user, juce::JSON::parse ("{\"hrtf_id\": \"" + name + "\"}"),
                                             tavrel::store::hrtfDigestOf (plain.getData(), plain.getSize())));
        writeStored (name, plain);
    }

    juce::File root;
    std::unique_ptr<PersistenceManager> store;
};
} // namespace

TEST_F (UserHrtfTest, TheSelectedUsersFileIsDecryptedLoadedAndParsedAgainOnlyWhenItsBytesChange)
{
    using Load = HrtfDatabase::SlotLoad;
    store->addUserRecord ("a@example.com", "hrtf_a", "", "o");
    store->addUserRecord ("b@example.com", "hrtf_b", "", "o");
    writeStored ("hrtf_a", ringFile());
    writeStored ("hrtf_b", fullFile());

    HrtfDatabase db;
    EXPECT_EQ (db.loadUserHrtf (*store, 0, false), Load::loaded);
    EXPECT_EQ (db.getNumMeasurements(), 74);
    EXPECT_EQ (db.getLoadedFile(), store->getStoreFolder().getChildFile ("hrtf_a"));

    // Asked again, forced or not (as a reset, a restore and a prepare ask): no reader starts.
    const auto faults = testsupport::reapedChildrenFaults();
    EXPECT_EQ (db.loadUserHrtf (*store, 0, false), Load::unchanged);
    EXPECT_EQ (db.loadUserHrtf (*store, 0, true), Load::unchanged);
    EXPECT_EQ (testsupport::reapedChildrenFaults(), faults) << "no reader ran for bytes already loaded";
    EXPECT_EQ (db.getNumMeasurements(), 74);

    // A new download under the same name brings other bytes: a forced look reads them.
    writeStored ("hrtf_a", fullFile());
    EXPECT_EQ (db.loadUserHrtf (*store, 0, false), Load::unchanged) << "unforced, the file is not looked at";
    EXPECT_EQ (db.loadUserHrtf (*store, 0, true), Load::loaded);
    EXPECT_EQ (db.getNumMeasurements(), 12);
    writeStored ("hrtf_a", ringFile());
    EXPECT_EQ (db.loadUserHrtf (*store, 0, true), Load::loaded);

    EXPECT_EQ (db.loadUserHrtf (*store, 1, false), Load::loaded);
    EXPECT_EQ (db.getNumMeasurements(), 12);
    EXPECT_TRUE (db.hasIntensityVariants());

    for (const int missing : { 2, -1 })
        EXPECT_EQ (db.loadUserHrtf (*store, missing, false), Load::failed) << missing;
    EXPECT_EQ (db.getNumMeasurements(), 12);
}

TEST_F (UserHrtfTest, AFailedLoadIsNotRecordedSoTheNextCallTriesAgain)
{
    using Load = HrtfDatabase::SlotLoad;
    store->addUserRecord ("a@example.com", "hrtf_a", "", "o");
    store->addUserRecord ("b@example.com", "hrtf_b", "", "o");
    writeStored ("hrtf_a", ringFile());
    writeStored ("hrtf_b", juce::MemoryBlock ("not a SOFA file", 15));

    HrtfDatabase db;
    ASSERT_EQ (db.loadUserHrtf (*store, 0, false), Load::loaded);
    EXPECT_EQ (db.loadUserHrtf (*store, 1, false), Load::failed);
    const auto faults = testsupport::reapedChildrenFaults();
    EXPECT_EQ (db.loadUserHrtf (*store, 1, true), Load::failed) << "no success reported for stale data";
    EXPECT_EQ (testsupport::reapedChildrenFaults(), faults) << "bytes refused once are not read again";
    EXPECT_EQ (db.getLoadedFile(), store->getStoreFolder().getChildFile ("hrtf_a"));
    EXPECT_EQ (db.getNumMeasurements(), 74);

    writeStored ("hrtf_b", fullFile());
    EXPECT_EQ (db.loadUserHrtf (*store, 1, false), Load::loaded);
    EXPECT_EQ (db.getNumMeasurements(), 12);
}

extern "C" void sealrefusal_refuseNext (int count);
extern "C" int sealrefusal_refused();

// The system may refuse for a moment to seal the memory file that holds the plain bytes (it still holds a
// page of it for its own work): the file is not at fault, so the read is made again a little later,
// and a refusal that outlasts the tries fails this load only, saying why.
TEST_F (UserHrtfTest, AMemoryFileTheSystemCannotSealAtOnceIsMadeAgainAndOnlyALastingRefusalFailsTheLoad)
{
    using Load = HrtfDatabase::SlotLoad;
    store->addUserRecord ("a@example.com", "hrtf_a", "", "o");
    download ("a@example.com", "hrtf_a", ringFile());

    HrtfDatabase db;
    sealrefusal_refuseNext (3);
    EXPECT_EQ (db.loadUserHrtf (*store, 0, true), Load::loaded) << db.getLastError();
    EXPECT_EQ (sealrefusal_refused(), 3);
    EXPECT_EQ (db.getNumMeasurements(), 74);

    HrtfDatabase other;
    sealrefusal_refuseNext (1000);
    EXPECT_EQ (other.loadUserHrtf (*store, 0, true), Load::failed);
    sealrefusal_refuseNext (0);
    EXPECT_EQ (other.getLastLoadProblem(), HrtfDatabase::LoadProblem::unreadable);
    EXPECT_TRUE (other.getLastError().contains ("could not be held in memory (" + juce::String (std::strerror (EBUSY)) + ")"))
        << other.getLastError();
    EXPECT_EQ (other.loadUserHrtf (*store, 0, false), Load::loaded) << "not refused for good: " << other.getLastError();
}

TEST_F (UserHrtfTest, FilesThatDoNotDecryptOrAreNotPlainNamesAreRefused)
{
    using Load = HrtfDatabase::SlotLoad;
    store->addUserRecord ("a@example.com", "other_machine", "", "o");
    store->addUserRecord ("b@example.com", "../outside", "", "o");
    store->addUserRecord ("c@example.com", "Presets", "", "o");
    store->addUserRecord ("d@example.com", "truncated", "", "o");
    writeStored ("other_machine", ringFile(), makeDeviceIdFor ("another-machine"));
    writeStored ("../outside", ringFile());
    juce::MemoryBlock cut (ringFile().getData(), ringFile().getSize() / 2);
    writeStored ("truncated", cut);
    auto raw = store->getStoreFolder().getChildFile ("truncated");
    juce::MemoryBlock fifteen (15);
    ASSERT_TRUE (store->getStoreFolder().getChildFile ("fifteen").replaceWithData (fifteen.getData(), 15));
    store->addUserRecord ("e@example.com", "fifteen", "", "o");

    HrtfDatabase db;
    for (int user = 0; user < store->getNumUsers(); ++user)
    {
        EXPECT_EQ (db.loadUserHrtf (*store, user, true), Load::failed) << user;
        EXPECT_EQ (db.getNumMeasurements(), 11) << user;
    }
}

TEST_F (UserHrtfTest, AFileWhoseBytesDifferFromTheRecordedDigestNeverReachesTheReader)
{
    using Load = HrtfDatabase::SlotLoad;
    using Problem = HrtfDatabase::LoadProblem;
    const auto good = ringFile();
    store->addUserRecord ("a@example.com", "hrtf_a", "", "o");
    auto element = juce::JSON::parse (R"({"hrtf_id": "hrtf_a"})");
    ASSERT_TRUE (store->storePulledHrtf ("a@example.com", element,
                                         tavrel::store::hrtfDigestOf (good.getData(), good.getSize())));
    writeStored ("hrtf_a", good);

    // The digest is kept with the user in the settings file.
    store = createPersistenceManager (store->getSettingsFile());
    EXPECT_EQ (store->getUserHrtfDigest (0), juce::SHA256 (good).toHexString());

    HrtfDatabase db;
    ASSERT_EQ (db.loadUserHrtf (*store, 0, true), Load::loaded);
    EXPECT_EQ (db.getLastLoadProblem(), Problem::none);

    // One byte changed, at the front, in the middle and at the end: refused before the reader sees it.
    for (const size_t at : { (size_t) 0, good.getSize() / 2, good.getSize() - 1 })
    {
        SCOPED_TRACE ((int) at);
        auto damaged = good;
        static_cast<char*> (damaged.getData())[at] ^= 0x10;
        writeStored ("hrtf_a", damaged);
        EXPECT_EQ (db.loadUserHrtf (*store, 0, true), Load::failed);
        EXPECT_EQ (db.getLastLoadProblem(), Problem::damaged);
        EXPECT_EQ (db.getNumMeasurements(), 74) << "the loaded HRTF stays";
    }

    // Without a file there is nothing to download again from: a different problem.
    store->getStoreFolder().getChildFile ("hrtf_a").deleteFile();
    EXPECT_EQ (db.loadUserHrtf (*store, 0, true), Load::failed);
    EXPECT_EQ (db.getLastLoadProblem(), Problem::noFile);
}

namespace
{
/** Loads a file on which the reader loops, stored as a download leaves it: the load fails once the
    reader used its whole CPU time, the file is remembered, a later start (a new database) does not read it
    again, and a new download is read as usual. */
void checkStallingFileIsRemembered (PersistenceManager& store, const std::function<void (const juce::MemoryBlock&)>& download,
                                    const juce::MemoryBlock& stalling, const juce::MemoryBlock& good)
{
    using Load = HrtfDatabase::SlotLoad;
    download (good);
    HrtfDatabase db;
    ASSERT_EQ (db.loadUserHrtf (store, 0, true), Load::loaded);
    const int measurements = db.getNumMeasurements();

    download (stalling);
    const auto digest = tavrel::store::hrtfDigestOf (stalling.getData(), stalling.getSize());
    EXPECT_EQ (db.loadUserHrtf (store, 0, true), Load::failed);
    EXPECT_EQ (db.getLastLoadProblem(), HrtfDatabase::LoadProblem::notUsable);
    EXPECT_EQ (db.getNumMeasurements(), measurements) << "the loaded HRTF stays";
    EXPECT_FALSE (testsupport::hasChildNamed (HrtfDatabase::readerProcessName)) << "the reader is gone";

    // Remembered after this one start, because the reader used its whole CPU time: the kernel's judgement,
    // at the reader's limit, which the reader reports (a file is remembered on nothing else).
    EXPECT_TRUE (tavrel::store::isStalledHrtf (store.getStoreFolder(), digest)) << db.getLastError();

    // A later start does not read it again: no reader process runs.
    const auto faults = testsupport::reapedChildrenFaults();
    HrtfDatabase later;
    EXPECT_EQ (later.loadUserHrtf (store, 0, true), Load::failed);
    EXPECT_EQ (later.getLastLoadProblem(), HrtfDatabase::LoadProblem::notUsable);
    EXPECT_EQ (testsupport::reapedChildrenFaults(), faults);

    // A new download brings other bytes, which are read as usual.
    download (good);
    EXPECT_EQ (later.loadUserHrtf (store, 0, true), Load::loaded);
    EXPECT_EQ (later.getNumMeasurements(), measurements);
}
} // namespace

TEST_F (UserHrtfTest, AFileWhoseReaderUsesItsWholeCpuTimeIsRememberedAndReadAgainOnlyWhenDownloadedAnew)
{
    const auto stalling = sofafixture::stallingSofa (TAVREL_SOFA_UNEVEN_SEED);
    ASSERT_GT (stalling.getSize(), (size_t) 0);
    store->addUserRecord ("a@example.com", "hrtf_a", "", "o");
    checkStallingFileIsRemembered (*store, [this] (const juce::MemoryBlock& b) { download ("a@example.com", "hrtf_a", b); },
                                   stalling, ringFile());
}

// A large file on which the reader loops: however long its reading takes by the clock, it is judged by
// the reader's CPU time alone.
TEST_F (UserHrtfTest, ATenMegabyteFileOnWhichTheReaderLoopsIsRememberedAfterOneStart)
{
    const auto stalling = sofafixture::paddedStallingSofa (TAVREL_SOFA_UNEVEN_SEED, 10000000);
    ASSERT_GT (stalling.getSize(), (size_t) 10000000);
    store->addUserRecord ("a@example.com", "hrtf_a", "", "o");
    checkStallingFileIsRemembered (*store, [this] (const juce::MemoryBlock& b) { download ("a@example.com", "hrtf_a", b); },
                                   stalling, ringFile());
}

TEST_F (UserHrtfTest, AProfileWhoseResponsesHoldAValueThatIsNoFiniteFloatCountsAsNotLoaded)
{
    using Load = HrtfDatabase::SlotLoad;
    struct Case { const char* array; int kind; };
    const Case cases[] = { { "Data.IR", plainKind },
                           { "Data.CFIR", variantKind },
                           { "Data.MPIR", minPhaseKind },
                           { "Data.MPCFIR", minPhaseVariantKind } };
    store->addUserRecord ("a@example.com", "hrtf_a", "", "o");
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.array);
        auto spec = variantSpec (3, -1, true, true);
        spec.hugeValueKind = c.kind;
        const auto& bad = sofa (std::string ("huge value in ") + c.array, spec);

        HrtfDatabase db;
        download ("a@example.com", "hrtf_a", ringFile());
        ASSERT_EQ (db.loadUserHrtf (*store, 0, true), Load::loaded);
        db.buildSpeakerHrirs (30.0f, 0.0f, 0, false);
        const auto before = db.getSpeakerHrir (0).getSample (0, 0);

        download ("a@example.com", "hrtf_a", bad);
        EXPECT_EQ (db.loadUserHrtf (*store, 0, true), Load::failed);
        EXPECT_EQ (db.getLastLoadProblem(), HrtfDatabase::LoadProblem::notUsable);
        EXPECT_TRUE (db.getLastError().contains (c.array) && db.getLastError().contains ("not finite")) << db.getLastError();
        EXPECT_EQ (db.getNumMeasurements(), 74) << "the loaded HRTF stays";
        db.buildSpeakerHrirs (30.0f, 0.0f, 0, false);
        EXPECT_EQ (db.getSpeakerHrir (0).getSample (0, 0), before);
    }
}

TEST_F (UserHrtfTest, WhatTheReaderHandsOverIsBoundedByWhatTheEngineCanUse)
{
    using Load = HrtfDatabase::SlotLoad;
    store->addUserRecord ("a@example.com", "hrtf_a", "", "o");

    // Nine variants: the engine can choose seven (intensity 7 to 1), and keeps those.
    download ("a@example.com", "hrtf_a", sofa ("nine variants", variantSpec (9, -1, true, true)));
    HrtfDatabase db;
    ASSERT_EQ (db.loadUserHrtf (*store, 0, true), Load::loaded) << db.getLastError();
    EXPECT_EQ (db.getNumVariants(), tavrel::sofa::maxVariants);
    db.buildSpeakerHrirs (30.0f, 0.0f, 7, true);
    EXPECT_TRUE (pairIs (db.getSpeakerHrir (0), minPhaseVariantKind, 6, 1));

    // More measurements than the engine takes: refused, not held.
    SofaSpec many;
    for (int m = 0; m <= tavrel::sofa::maxMeasurements; ++m)
        many.positions.emplace_back ((float) (m % 360), (float) (m / 360) * 5.0f - 45.0f);
    download ("a@example.com", "hrtf_a", sofa ("too many measurements", many));
    EXPECT_EQ (db.loadUserHrtf (*store, 0, true), Load::failed);
    EXPECT_TRUE (db.getLastError().contains ("more measurements than the engine takes")) << db.getLastError();
    EXPECT_EQ (db.getNumMeasurements(), 12);
}

TEST_F (UserHrtfTest, WithoutTheReaderProgramTheProfileCountsAsNotLoadedAndALogLineNamesTheMissingFile)
{
    using Load = HrtfDatabase::SlotLoad;
    struct CapturedLog : juce::Logger
    {
        CapturedLog() { juce::Logger::setCurrentLogger (this); }
        ~CapturedLog() override { juce::Logger::setCurrentLogger (nullptr); }
        void logMessage (const juce::String& message) override { lines.add (message); }
        juce::StringArray lines;
    } log;
    struct Restore
    {
        ~Restore() { testsupport::useBuiltHelperPrograms(); }
    } restore;

    store->addUserRecord ("a@example.com", "hrtf_a", "", "o");
    download ("a@example.com", "hrtf_a", ringFile());
    const auto empty = root.getChildFile ("no-helper-programs");
    ASSERT_TRUE (empty.createDirectory().wasOk());
    tavrel::platform::setHelperProgramFolder (empty.getFullPathName().toStdString());

    HrtfDatabase db;
    EXPECT_EQ (db.loadUserHrtf (*store, 0, true), Load::failed);
    EXPECT_EQ (db.getLastLoadProblem(), HrtfDatabase::LoadProblem::noReader);
    const auto missing = empty.getChildFile (HrtfDatabase::readerProcessName).getFullPathName();
    EXPECT_TRUE (log.lines.joinIntoString ("\n").contains (missing)) << log.lines.joinIntoString ("\n");

    // Nothing about the file is remembered: with the reader back it loads.
    testsupport::useBuiltHelperPrograms();
    EXPECT_EQ (db.loadUserHrtf (*store, 0, true), Load::loaded);
}

// A reader that a file took over gets no further than reading it: the sandbox ends it at its first
// attempt to open a file, start a program or reach the network, and the profile is not loaded.
TEST_F (UserHrtfTest, AReaderThatTriesToLeaveItsSandboxIsEndedAndTheProfileIsNotLoaded)
{
    using Load = HrtfDatabase::SlotLoad;
    struct Restore
    {
        ~Restore() { testsupport::useBuiltHelperPrograms(); }
    } restore;
    store->addUserRecord ("a@example.com", "hrtf_a", "", "o");
    download ("a@example.com", "hrtf_a", ringFile());

    for (const char* attempt : { "opens", "starts", "connects" })
    {
        SCOPED_TRACE (attempt);
        // The misbehaving reader in the reader's place.
        const auto folder = root.getChildFile ("readers").getChildFile (attempt);
        ASSERT_TRUE (folder.createDirectory().wasOk());
        const auto program = juce::File (TAVREL_BREAKOUT_READERS).getChildFile (juce::String ("tavrel-sofa-") + attempt);
        ASSERT_TRUE (program.existsAsFile());
        ASSERT_TRUE (program.createSymbolicLink (folder.getChildFile (HrtfDatabase::readerProcessName), true));
        tavrel::platform::setHelperProgramFolder (folder.getFullPathName().toStdString());

        HrtfDatabase db;
        EXPECT_EQ (db.loadUserHrtf (*store, 0, true), Load::failed);
        EXPECT_EQ (db.getLastLoadProblem(), HrtfDatabase::LoadProblem::notUsable);
        EXPECT_TRUE (db.getLastError().contains ("sandbox")) << db.getLastError();
    }

    // The same file through the real reader loads.
    testsupport::useBuiltHelperPrograms();
    HrtfDatabase db;
    EXPECT_EQ (db.loadUserHrtf (*store, 0, true), Load::loaded) << db.getLastError();
}

// The real reader, caught while it reads (a file on which libmysofa loops): no new privileges, a system
// call filter, nothing of the host's environment, the root as its folder and only its three descriptors.
TEST_F (UserHrtfTest, TheLiveReaderHasNoNewPrivilegesAFilterNoEnvironmentTheRootAsItsFolderAndThreeDescriptors)
{
    const auto stalling = sofafixture::stallingSofa (TAVREL_SOFA_UNEVEN_SEED);
    ASSERT_GT (stalling.getSize(), (size_t) 0);
    const auto file = root.getChildFile ("stalling.sofa");
    ASSERT_TRUE (file.replaceWithData (stalling.getData(), stalling.getSize()));
    const int input = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE (input, 0);
    ::setenv ("TAVREL_HOSTS_OWN_VARIABLE", "host", 1);

    std::atomic<bool> abandon { false };
    tavrel::platform::HelperProcess reader (tavrel::platform::helperProgramPath (tavrel::sofa::readerProgramName),
                                            { std::to_string (::getpid()) }, input, tavrel::sofa::readerWallBoundMs,
                                            &abandon);
    ::close (input);
    ::unsetenv ("TAVREL_HOSTS_OWN_VARIABLE");
    ASSERT_TRUE (reader.started());
    const auto proc = juce::File ("/proc/" + juce::String (reader.processId()));
    auto statusLine = [&proc] (const char* name)
    {
        juce::StringArray lines;
        lines.addLines (proc.getChildFile ("status").loadFileAsString());
        for (const auto& line : lines)
            if (line.startsWith (juce::String (name) + ":"))
                return line.fromFirstOccurrenceOf (":", false, false).trim();
        return juce::String();
    };
    // Set once the program has started and bound its libraries, before it reads.
    ASSERT_TRUE (testsupport::sleepUntil ([&] { return statusLine ("Seccomp") == "2"; })) << statusLine ("Seccomp");
    EXPECT_EQ (statusLine ("NoNewPrivs"), "1");
    juce::MemoryBlock environment;
    proc.getChildFile ("environ").loadFileAsData (environment);
    EXPECT_EQ (environment.getSize(), (size_t) 0) << environment.toString();
    EXPECT_EQ (proc.getChildFile ("cwd").getLinkedTarget().getFullPathName(), "/");
    juce::StringArray descriptors;
    for (const auto& fd : proc.getChildFile ("fd").findChildFiles (juce::File::findFiles | juce::File::ignoreHiddenFiles, false))
        descriptors.add (fd.getFileName());
    descriptors.sort (true);
    EXPECT_EQ (descriptors.joinIntoString (" "), "0 1 2");
    abandon = true;
    EXPECT_EQ (reader.finish().kind, tavrel::platform::HelperProcess::Exit::Kind::killed);
}

// A host that reaps every child in its own SIGCHLD handler: the reader's id, once reaped, may belong to
// another child of the host's, which ending or waiting for the reader must never reach.
TEST (HostThatReapsEveryChild, NoProcessButTheHelperIsEverSignalledOrWaitedFor)
{
    std::string program = TAVREL_REAP_ALL_HOST;
    char* argv[] = { program.data(), nullptr };
    pid_t host = -1;
    ASSERT_EQ (::posix_spawn (&host, program.c_str(), nullptr, nullptr, argv, environ), 0);
    int status = 0;
    ASSERT_EQ (::waitpid (host, &status, 0), host);
    ASSERT_TRUE (WIFEXITED (status));
    if (WEXITSTATUS (status) == 77)
        GTEST_SKIP() << "the system gives no namespace of process ids whose next id can be set";
    EXPECT_EQ (WEXITSTATUS (status), 0);
}

// In such a host the answer on the pipe alone counts: the profile loads, however the reader's end went.
TEST_F (UserHrtfTest, AHostThatReapsEveryChildStillGetsTheProfile)
{
    store->addUserRecord ("a@example.com", "hrtf_a", "", "o");
    download ("a@example.com", "hrtf_a", ringFile());
    std::string program = TAVREL_READER_HOST, dataRoot = root.getFullPathName().toStdString(),
                helpers = TAVREL_HELPER_PROGRAM_FOLDER, mode = "reap-all";
    char* argv[] = { program.data(), dataRoot.data(), helpers.data(), mode.data(), nullptr };
    for (int round = 0; round < 5; ++round)
    {
        pid_t host = -1;
        ASSERT_EQ (::posix_spawn (&host, program.c_str(), nullptr, nullptr, argv, environ), 0);
        int status = 0;
        ASSERT_EQ (::waitpid (host, &status, 0), host);
        EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0) << "round " << round << ": status " << status;
    }
}

// The reader is a child of the process that started it and ends with it: a host that dies (here killed
// outright) leaves no reader running.
TEST_F (UserHrtfTest, TheReaderEndsWithTheProcessThatStartedIt)
{
    const auto stalling = sofafixture::stallingSofa (TAVREL_SOFA_UNEVEN_SEED);
    ASSERT_GT (stalling.getSize(), (size_t) 0);
    store->addUserRecord ("a@example.com", "hrtf_a", "", "o");
    download ("a@example.com", "hrtf_a", stalling);

    std::string program = TAVREL_READER_HOST, dataRoot = root.getFullPathName().toStdString(),
                helpers = TAVREL_HELPER_PROGRAM_FOLDER;
    char* argv[] = { program.data(), dataRoot.data(), helpers.data(), nullptr };
    pid_t host = -1;
    ASSERT_EQ (::posix_spawn (&host, program.c_str(), nullptr, nullptr, argv, environ), 0);

    // The reader, once the host has started it.
    auto childrenOf = [] (pid_t pid)
    {
        juce::StringArray children;
        for (const auto& task : juce::File ("/proc/" + juce::String (pid) + "/task").findChildFiles (juce::File::findDirectories, false))
            children.addTokens (task.getChildFile ("children").loadFileAsString(), " \n", {});
        children.removeEmptyStrings();
        return children;
    };
    juce::String reader;
    ASSERT_TRUE (testsupport::sleepUntil ([&]
    {
        for (const auto& child : childrenOf (host))
            if (juce::File ("/proc/" + child + "/comm").loadFileAsString().trim() == HrtfDatabase::readerProcessName)
                reader = child;
        return reader.isNotEmpty();
    }));

    // Killed once the reader is well into the file (it has used CPU time on it), past any check it makes
    // at its start.
    const auto stat = juce::File ("/proc/" + reader + "/stat");
    auto ticksOfCpu = [&stat]
    {
        juce::StringArray fields;
        fields.addTokens (stat.loadFileAsString().fromLastOccurrenceOf (")", false, false), " ", {});
        fields.removeEmptyStrings();
        // after the name: state, ppid, ... utime is the 12th, stime the 13th
        return fields.size() > 12 ? fields[11].getLargeIntValue() + fields[12].getLargeIntValue() : 0;
    };
    ASSERT_TRUE (testsupport::sleepUntil ([&] { return ticksOfCpu() >= 20; }));
    ::kill (host, SIGKILL);
    ::waitpid (host, nullptr, 0);

    // Gone (or a zombie that runs no more, for whichever process reaps orphans here), and ended by its
    // host's end: it had used far less than its own CPU time, at which it would have ended by itself.
    long long lastTicks = 0;
    EXPECT_TRUE (testsupport::sleepUntil ([&]
    {
        const auto text = stat.loadFileAsString();
        lastTicks = std::max (lastTicks, ticksOfCpu());
        return text.isEmpty() || text.fromLastOccurrenceOf (")", false, false).trim().startsWith ("Z");
    })) << "the reader outlived its host";
    EXPECT_LT (lastTicks, tavrel::sofa::readerCpuBudgetSeconds * ::sysconf (_SC_CLK_TCK) / 2)
        << "the reader ran on after its host had gone";
}

namespace
{
/** The largest profile the engine takes, stored compressed (see sofafixture::makeCompressedSofa). */
const juce::MemoryBlock& largestCompressedProfile()
{
    static const juce::MemoryBlock bytes = sofafixture::makeCompressedSofa (
        TAVREL_NCGEN, tavrel::sofa::maxMeasurements, tavrel::sofa::maxVariants, scratchFolder().getChildFile ("largest"));
    return bytes;
}
} // namespace

// A busy machine makes the reader slower, never a reason to refuse: it is judged by its own CPU time.
TEST_F (UserHrtfTest, TheLargestProfileStoredCompressedIsTakenWithABusyProcessOnTheReadersCore)
{
    using Load = HrtfDatabase::SlotLoad;
    const auto& largest = largestCompressedProfile();
    ASSERT_GT (largest.getSize(), (size_t) 0);
    store->addUserRecord ("a@example.com", "hrtf_a", "", "o");
    download ("a@example.com", "hrtf_a", largest);

    // This thread, and with it the reader it starts, on one core, with a process that keeps that core busy.
    const int core = testsupport::firstAllowedCore();
    testsupport::PinnedThread pinned (core);
    ASSERT_TRUE (pinned.isPinned());
    testsupport::BusyProcess busy (core);
    ASSERT_TRUE (busy.isRunningPinned());

    const auto readerCpuBefore = testsupport::cpuSeconds (RUSAGE_CHILDREN);
    const auto started = juce::Time::getMillisecondCounterHiRes();
    HrtfDatabase db;
    EXPECT_EQ (db.loadUserHrtf (*store, 0, true), Load::loaded) << db.getLastError();
    std::printf ("the reader took %.2f s of CPU time in %.2f s for a file of %.2f MB\n",
                 testsupport::cpuSeconds (RUSAGE_CHILDREN) - readerCpuBefore,
                 (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0, (double) largest.getSize() / 1.0e6);
    EXPECT_EQ (db.getNumMeasurements(), tavrel::sofa::maxMeasurements);
    EXPECT_EQ (db.getNumVariants(), tavrel::sofa::maxVariants);
    EXPECT_TRUE (db.hasMinimumPhase());
    db.buildSpeakerHrirs (30.0f, 0.0f, 3, true);
    EXPECT_EQ (db.getSpeakerHrir (0).getSample (0, 0), 0.5f);
    EXPECT_FALSE (tavrel::store::isStalledHrtf (store->getStoreFolder(), tavrel::store::hrtfDigestOf (largest.getData(), largest.getSize())));
}
