// Profiles made from the project's seed files whose responses can only make silence (so loud that the
// limiter's guard takes every chunk as silence, or all zero), read by the real SOFA reader: refused, with
// the reason. The bound is the loudest response the chain takes at full scale: just under it loads, just
// over it is refused. Intensity variants that the file's arrays do not hold as read load without them,
// and the reader says so.
#include "HelperPrograms.h"
#include "SeedSofa.h"
#include "TempFolder.h"

#include "tavrel/engine/HrtfDatabase.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
namespace sofa = tavrel::sofa;

const juce::File seeds (TAVREL_SOFA_SEEDS);

class SilentProfile : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (! seedsofa::haveTools (TAVREL_NCGEN))
            GTEST_SKIP() << "ncgen and ncdump (Debian package netcdf-bin) are needed to make the SOFA files";
        testsupport::useBuiltHelperPrograms();
        scratch = testsupport::makeTempFolder ("tavrel-silent-profile");
    }
    void TearDown() override { scratch.deleteRecursively(); }

    juce::MemoryBlock make (const char* seed, const seedsofa::Edit& edit, const juce::StringArray& compressed = {})
    {
        auto bytes = seedsofa::fromSeed (TAVREL_NCGEN, seeds.getChildFile (seed), scratch, edit, compressed);
        EXPECT_GT (bytes.getSize(), 0u) << "no file made from " << seed;
        return bytes;
    }

    /** Parsed by the reader program, as the engine and the download check parse a profile. */
    static std::optional<HrtfDatabase::SofaContents> read (const juce::MemoryBlock& bytes, juce::String& error)
    {
        return HrtfDatabase::parseSofa (bytes.getData(), bytes.getSize(), error, HrtfDatabase::Reader::isolated);
    }

    juce::File scratch;
};

/** The largest sum of magnitudes of one response of an array. */
double loudestResponse (const std::vector<float>& values)
{
    double loudest = 0.0;
    for (size_t r = 0; r + sofa::hrirLength <= values.size(); r += sofa::hrirLength)
    {
        double sum = 0.0;
        for (int t = 0; t < sofa::hrirLength; ++t)
            sum += std::abs ((double) values[r + (size_t) t]);
        loudest = std::max (loudest, sum);
    }
    return loudest;
}
} // namespace

TEST_F (SilentProfile, ResponsesTheLimiterWouldSilenceOrThatHoldOnlyZerosAreRefusedWithTheirReason)
{
    auto scaled = [] (double factor) { return [factor] (const juce::String&, int, double v) { return v * factor; }; };
    auto tap17 = [] (const char* only, double value)
    {
        return [only, value] (const juce::String& array, int index, double v)
        { return (only == nullptr || array == only) && index % 200 == 17 ? value : v; };
    };
    struct Case
    {
        const char* what;
        const char* seed;
        seedsofa::Edit edit;
        const char* reason;
    };
    const Case cases[] = {
        { "Data.IR scaled by 1e6", "plain.sofa", scaled (1.0e6), "Data.IR holds a response too loud to render" },
        { "Data.IR scaled by 1e10", "plain.sofa", scaled (1.0e10), "Data.IR holds a response too loud to render" },
        { "Data.IR scaled by 1e20", "plain.sofa", scaled (1.0e20), "Data.IR holds a response too loud to render" },
        { "1e30 in tap 17 of every measurement", "plain.sofa", tap17 ("Data.IR", 1.0e30), "Data.IR holds a response too loud" },
        { "3e38 in tap 17 of every measurement", "plain.sofa", tap17 ("Data.IR", 3.0e38), "Data.IR holds a response too loud" },
        { "3e38 in every array", "variants.sofa", tap17 (nullptr, 3.0e38), "Data.IR holds a response too loud" },
        { "3e38 in Data.MPIR", "variants.sofa", tap17 ("Data.MPIR", 3.0e38), "Data.MPIR holds a response too loud" },
        { "3e38 in Data.CFIR", "variants.sofa", tap17 ("Data.CFIR", 3.0e38), "Data.CFIR holds a response too loud" },
        { "3e38 in Data.MPCFIR", "variants.sofa", tap17 ("Data.MPCFIR", 3.0e38), "Data.MPCFIR holds a response too loud" },
        { "an all-zero Data.IR", "plain.sofa", scaled (0.0), "Data.IR holds only zeros: it renders silence" },
        { "an all-zero second variant", "variants.sofa",
          [] (const juce::String& array, int index, double v) { return array == "Data.CFIR" && index >= 1600 ? 0.0 : v; },
          "Data.CFIR holds only zeros in variant 2" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto bytes = make (c.seed, c.edit);
        juce::String error;
        EXPECT_FALSE (read (bytes, error).has_value());
        EXPECT_TRUE (error.startsWith (c.reason)) << error;

        // The engine itself refuses it too, whatever parses it.
        HrtfDatabase db;
        EXPECT_FALSE (db.loadSofaData (bytes.getData(), bytes.getSize()));
        EXPECT_TRUE (db.getLastError().startsWith (c.reason)) << db.getLastError();
    }
}

TEST_F (SilentProfile, TheEngineRefusesSuchResponsesWhateverHandsThemOver)
{
    juce::String error;
    const auto parsed = read (make ("variants.sofa", seedsofa::unchanged), error);
    ASSERT_TRUE (parsed.has_value()) << error;
    HrtfDatabase db;
    ASSERT_TRUE (db.adopt (*parsed));

    struct Case
    {
        const char* what;
        std::function<void (HrtfDatabase::SofaContents&)> change;
        const char* reason;
    };
    const Case cases[] = {
        { "one plain response too loud", [] (auto& c) { c.responses[17] = 1.0e6f; }, "Data.IR holds a response too loud" },
        { "a minimum-phase variant too loud", [] (auto& c) { c.minimumPhaseVariants.back() = 3.0e38f; },
          "Data.MPCFIR holds a response too loud" },
        { "silent plain responses", [] (auto& c) { std::fill (c.responses.begin(), c.responses.end(), 0.0f); },
          "Data.IR holds only zeros" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto changed = *parsed;
        c.change (changed);
        EXPECT_TRUE (juce::String (changed.problem()).startsWith (c.reason)) << changed.problem();
        EXPECT_FALSE (db.adopt (changed));
        EXPECT_TRUE (db.getLastError().startsWith (c.reason)) << db.getLastError();
    }
}

// The bound is the sum of magnitudes at which a full-scale input can drive the limiter's input to its
// guard at the loudest setting of the chain: a profile whose loudest response sums to just under it
// loads, one just over it is refused.
TEST_F (SilentProfile, AProfileJustUnderTheBoundLoadsAndOneJustOverItIsRefused)
{
    juce::String error;
    const auto seed = read (make ("variants.sofa", seedsofa::unchanged), error);
    ASSERT_TRUE (seed.has_value()) << error;
    const double loudest = std::max ({ loudestResponse (seed->responses), loudestResponse (seed->variants),
                                       loudestResponse (seed->minimumPhaseResponses),
                                       loudestResponse (seed->minimumPhaseVariants) });
    ASSERT_GT (loudest, 0.0);
    ASSERT_LT (loudest, sofa::maxResponseMagnitudeSum) << "the seed itself renders";

    for (const double share : { 0.999, 1.001 })
    {
        SCOPED_TRACE (share);
        const double factor = share * sofa::maxResponseMagnitudeSum / loudest;
        const auto bytes = make ("variants.sofa", [factor] (const juce::String&, int, double v) { return v * factor; });
        const auto parsed = read (bytes, error);
        if (share < 1.0)
        {
            ASSERT_TRUE (parsed.has_value()) << error;
            EXPECT_TRUE (parsed->withVariants && parsed->withMinimumPhase);
            EXPECT_NEAR (loudestResponse (parsed->responses), share * sofa::maxResponseMagnitudeSum, 0.01);
        }
        else
        {
            EXPECT_FALSE (parsed.has_value());
            EXPECT_TRUE (error.contains ("too loud to render")) << error;
        }
    }
}

// libmysofa reads a four-axis Data.CFIR or Data.MPCFIR stored compressed as empty: the profile loads with
// its plain responses and says which variants it lacks.
TEST_F (SilentProfile, VariantsTheArraysDoNotHoldAsReadAreLeftOutAndNamed)
{
    struct Case
    {
        const char* compressed;
        bool variants, minimumPhase;
        const char* said;
    };
    const Case cases[] = {
        { nullptr, true, true, "" },
        { "Data.CFIR", false, true,
          "Data.CFlist names 2 intensity variants that Data.CFIR does not hold as read: every intensity renders the plain responses" },
        { "Data.MPCFIR", true, false,
          "Data.CFlist names 2 intensity variants that Data.MPCFIR does not hold as read: the minimum-phase responses are left out" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.compressed != nullptr ? c.compressed : "nothing compressed");
        const auto bytes = make ("variants.sofa", seedsofa::unchanged,
                                 c.compressed != nullptr ? juce::StringArray { c.compressed } : juce::StringArray {});
        juce::String error;
        const auto parsed = read (bytes, error);
        ASSERT_TRUE (parsed.has_value()) << error;
        EXPECT_EQ (parsed->withVariants, c.variants);
        EXPECT_EQ (parsed->withMinimumPhase, c.minimumPhase);
        EXPECT_EQ (parsed->unreadVariants(), c.said);
    }
}
