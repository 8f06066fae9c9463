// The headphone catalogue: its text format, the brand filter, library file names, and bounds on what a
// damaged or hostile text can make the parser do.
#include "tavrel/service/HeadphoneCatalogue.h"

#include <gtest/gtest.h>

using namespace kestrane;

namespace
{
// Takes the starting catalogue by value, so the parser writes into a copy and a test can hand the
// same start to many cases. With no start given, parsing begins from a default-constructed
// catalogue.
HeadphoneCatalogue parse (const juce::String& text, HeadphoneCatalogue start = {})
{
    juce::StringArray tokens;
    parseHeadphoneCatalogueText (text, tokens, start);
    return start;
}

juce::StringArray namesOf (const HeadphoneCatalogue& c)
{
    juce::StringArray names;
    // Joining name and position lets one comparison check which entries survived, their order and
    // their numbering. An entry without a position shows as "P@0".
    for (const auto& e : c.entries)
        names.add (e.name + "@" + juce::String (e.position));
    return names;
}
} // namespace

TEST (CatalogueText, TheWorkedExampleKeepsTheListedBrandsNumberedAcrossBrands)
{
    // A group is four fields: the dotted key, an empty field, the value and a 0 or 1 flag. Here
    // number makes three entries, and the m sections then fill them.
    const auto c = parse ("g.ver,,12,1\n"
                          "g.brands,,Acme;Zenith,1\n"
                          "g.number,,3,1\n"
                          "m0.name,,Model A,1\n"
                          "m0.brand,,Acme,1\n"
                          "m0.position,,1,1\n"
                          "m1.name,,Model B,1\n"
                          "m1.brand,,Zenith,1\n"
                          "m1.position,,1,1\n"
                          "m2.name,,Model C,1\n"
                          "m2.brand,,Other,1\n");
    EXPECT_EQ (c.ver, "12");
    EXPECT_TRUE (c.verFlag);
    EXPECT_EQ (c.brands, juce::StringArray ("Acme", "Zenith"));
    // Model C goes because its brand, Other, is not listed. Both remaining models carry position 1
    // within their own brand, so Zenith's is moved past Acme's and becomes 2.
    EXPECT_EQ (namesOf (c), juce::StringArray ("Model A@1", "Model B@2"));
}

TEST (CatalogueText, ParsingFollowsTheFormatsRules)
{
    struct Case
    {
        const char* name;
        const char* text;
        // Each case carries its own check, since the cases look at different parts of the result.
        std::function<void (const HeadphoneCatalogue&)> check;
    };
    // Entries are addressed by change of section, not by the digit in its name: in the m0, m1, m0
    // case the second m0 opens entry 2. Every case about entries must also list a matching brand,
    // or the filter would remove what it wants to look at.
    const std::vector<Case> cases {
        { "an empty text leaves the catalogue as it was", "",
          [] (const HeadphoneCatalogue& c) { EXPECT_EQ (c.ver, "old"); EXPECT_EQ (c.clarity_default, 3); } },
        { "a text whose first group is m0 sets no global value", "m0.name,,X,1\ng.ver,,99,1\n",
          [] (const HeadphoneCatalogue& c) { EXPECT_EQ (c.ver, "old"); } },
        { "brands ending in ; give a last empty element", "g.brands,,A;B;,1\n",
          [] (const HeadphoneCatalogue& c) { EXPECT_EQ (c.brands, juce::StringArray ("A", "B", "")); } },
        { "groups for entries beyond number are ignored", "g.brands,,A,1\ng.number,,2,1\nm0.brand,,A,1\nm1.brand,,A,1\nm2.brand,,A,1\nm2.name,,Z,1\n",
          [] (const HeadphoneCatalogue& c) { EXPECT_EQ (c.entries.size(), 2u); } },
        { "sections m0, m1, m0 address entries 0, 1 and 2",
          "g.brands,,A,1\ng.number,,3,1\nm0.name,,P,1\nm0.brand,,A,1\nm1.name,,Q,1\nm1.brand,,A,1\nm0.name,,R,1\nm0.brand,,A,1\n",
          [] (const HeadphoneCatalogue& c) { EXPECT_EQ (namesOf (c), juce::StringArray ("P@0", "Q@0", "R@0")); } },
        { "an entry whose brand is listed twice is present once", "g.brands,,A;A,1\ng.number,,1,1\nm0.name,,P,1\nm0.brand,,A,1\n",
          [] (const HeadphoneCatalogue& c) { EXPECT_EQ (c.entries.size(), 1u); } },
        { "clarity_default keeps its value without its group", "g.ver,,2,1\n",
          [] (const HeadphoneCatalogue& c) { EXPECT_EQ (c.clarity_default, 3); } },
        { "integers are read from the start of the text", "g.clarity_default,, 7x,0\ng.linearphaseHPEQ_version,,abc,1\n",
          [] (const HeadphoneCatalogue& c) {
              // Leading space is skipped and reading stops at the first non-digit, so " 7x" gives
              // 7. The flag is the fourth field, 0 here, and is stored apart from the value.
              EXPECT_EQ (c.clarity_default, 7);
              EXPECT_FALSE (c.clarity_defaultFlag);
              // Text with no leading digits reads as 0, yet its flag is still set. This replaces a
              // value rather than leaving it alone.
              EXPECT_EQ (c.linearphaseHPEQ_version, 0);
              EXPECT_TRUE (c.linearphaseHPEQ_versionFlag); } },
        { "switches are on only for exactly 1", "g.shownotification,,1,1\ng.clarity_bypass,,yes,1\n",
          [] (const HeadphoneCatalogue& c) { EXPECT_TRUE (c.shownotification); EXPECT_FALSE (c.clarity_bypass); } },
        { "carriage returns end no field and a final short group is ignored", "g.ver,,7,1\r\ng.notification,,hello,1\r\ng.model_default,,m\r\n",
          [] (const HeadphoneCatalogue& c) { EXPECT_EQ (c.ver, "7"); EXPECT_EQ (c.notification, "hello"); EXPECT_TRUE (c.model_default.isEmpty()); } },
        { "a negative number gives no entries", "g.brands,,A,1\ng.number,,-5,1\nm0.brand,,A,1\n",
          [] (const HeadphoneCatalogue& c) { EXPECT_TRUE (c.entries.empty()); } },
        { "entry values and lists", "g.brands,,A,1\ng.number,,1,1\nm0.brand,,A,1\nm0.metadata,,x;y,1\nm0.library_version,,4,1\nm0.salespro,,1,0\nm0.dll_x86,,https://h/l/m.dll,1\n",
          [] (const HeadphoneCatalogue& c) {
              // A failed ASSERT returns from this lambda only, which prevents the index below from
              // reading an empty vector while later cases still run.
              ASSERT_EQ (c.entries.size(), 1u);
              const auto& e = c.entries[0];
              EXPECT_EQ (e.metadata, juce::StringArray ("x", "y"));
              EXPECT_EQ (e.library_version, 4);
              // Value and flag differ on purpose (1 and 0), so mixing up the two fields would fail
              // here.
              EXPECT_TRUE (e.salespro);
              EXPECT_FALSE (e.salesproFlag);
              EXPECT_EQ (libraryFileName (e), "m.dll"); } },
    };

    // These values differ from the defaults, so a case can tell "left untouched" from "reset to
    // default". The check after the loop shows the default clarity_default is 6, not 3.
    HeadphoneCatalogue start;
    start.ver = "old";
    start.clarity_default = 3;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        c.check (parse (juce::String (c.text), start));
    }
    EXPECT_EQ (parse ("g.ver,,2,1\n").clarity_default, 6);
}

TEST (CatalogueText, PositionsAreRenumberedInBrandOrder)
{
    // B is listed first, so B1 and B2 keep 1 and 2, and A1 and A2 are shifted by 2 to 3 and 4.
    // Only the numbers follow brand order; the entries stay in the order of the text.
    const auto c = parse ("g.brands,,B;A,1\ng.number,,4,1\n"
                          "m0.name,,A1,1\nm0.brand,,A,1\nm0.position,,1,1\n"
                          "m1.name,,B1,1\nm1.brand,,B,1\nm1.position,,1,1\n"
                          "m2.name,,A2,1\nm2.brand,,A,1\nm2.position,,2,1\n"
                          "m3.name,,B2,1\nm3.brand,,B,1\nm3.position,,2,1\n");
    EXPECT_EQ (namesOf (c), juce::StringArray ("A1@3", "B1@1", "A2@4", "B2@2"));
}

TEST (CatalogueText, AHugeNumberIsHeldToTheEntryLimit)
{
    // The three numbers reach the limit differently: the first does not fit an int, the second is
    // the largest int, and the third is an ordinary int that is still above the limit.
    for (const char* number : { "99999999999999999999", "2147483647", "100000000" })
    {
        SCOPED_TRACE (number);
        const auto c = parse ("g.brands,,A;,1\ng.number,," + juce::String (number) + ",1\n");
        // The brand list holds an empty brand, which every default entry matches.
        EXPECT_EQ ((int) c.entries.size(), HeadphoneCatalogue::maxEntries);
    }
    // Out-of-range integers saturate at the nearest end of the int range instead of wrapping, so a
    // huge count cannot turn negative and a hugely negative one cannot turn positive.
    EXPECT_EQ (catalogueIntegerOf ("99999999999999999999"), std::numeric_limits<int>::max());
    EXPECT_EQ (catalogueIntegerOf ("-99999999999999999999"), std::numeric_limits<int>::min());
}

TEST (CatalogueText, AHostileTextStaysWithinItsBounds)
{
    auto repeated = [] (const juce::String& piece, int times) { return juce::String::repeatedString (piece, times); };
    // Builds a list of distinct items: prefix "b" with count 3 gives "b0;b1;b2". Distinct names
    // show which items a cut-off list kept.
    auto numbered = [] (const char* prefix, int count) {
        juce::StringArray items;
        for (int i = 0; i < count; ++i)
            items.add (prefix + juce::String (i));
        return items.joinIntoString (";");
    };
    // Has no brand list of its own, so a case must put a g.brands group in front of it.
    const juce::String fourModels ("g.number,,4,1\n"
                                   "m0.name,,A1,1\nm0.brand,,A,1\nm0.position,,1,1\n"
                                   "m1.name,,B1,1\nm1.brand,,B,1\nm1.position,,1,1\n"
                                   "m2.name,,A2,1\nm2.brand,,A,1\nm2.position,,2,1\n"
                                   "m3.name,,B2,1\nm3.brand,,B,1\nm3.position,,2,1\n");
    // Derived from the limit, so the lists stay too long if maxListItems is changed.
    const auto over = HeadphoneCatalogue::maxListItems + 1000;

    struct Case
    {
        const char* name;
        juce::String text;
        std::function<void (const HeadphoneCatalogue&)> check;
    };
    // In the first case 1000 semicolons split into 1001 empty brands, and each of the 8 default
    // entries matches every one of them. Adding an entry once per matching brand would multiply
    // the result far beyond 8.
    const std::vector<Case> cases {
        { "one brand listed a thousand times keeps each entry once",
          "g.brands,," + repeated (";", 1000) + ",1\ng.number,,8,1\n",
          [] (const HeadphoneCatalogue& c) { EXPECT_EQ (c.entries.size(), 8u); } },
        { "brands listed again keep the order and numbering of their first listing",
          "g.brands,,B;A;B;A;A,1\n" + fourModels,
          [] (const HeadphoneCatalogue& c) { EXPECT_EQ (namesOf (c), juce::StringArray ("A1@3", "B1@1", "A2@4", "B2@2")); } },
        { "a brand list over the bound keeps its first brands and their entries only",
          "g.brands,," + numbered ("b", over) + ",1\ng.number,,2,1\nm0.name,,First,1\nm0.brand,,b0,1\n"
              + "m1.name,,Last,1\nm1.brand,,b" + juce::String (over - 1) + ",1\n",
          [] (const HeadphoneCatalogue& c) {
              EXPECT_EQ (c.brands.size(), HeadphoneCatalogue::maxListItems);
              // Items count from b0, so the last one kept is numbered maxListItems - 1. The model
              // named Last uses brand over - 1, which lies past the cut, and is therefore filtered
              // out.
              EXPECT_EQ (c.brands[HeadphoneCatalogue::maxListItems - 1], "b" + juce::String (HeadphoneCatalogue::maxListItems - 1));
              EXPECT_EQ (namesOf (c), juce::StringArray ("First@0")); } },
        { "sales promotions and metadata are held to the bound",
          "g.brandsalespromo,," + numbered ("p", over) + ",1\ng.brands,,A,1\ng.number,,1,1\nm0.brand,,A,1\nm0.metadata,," + numbered ("m", over) + ",1\n",
          [] (const HeadphoneCatalogue& c) {
              EXPECT_EQ (c.brandsalespromo.size(), HeadphoneCatalogue::maxListItems);
              ASSERT_EQ (c.entries.size(), 1u);
              EXPECT_EQ (c.entries[0].metadata.size(), HeadphoneCatalogue::maxListItems); } },
        { "a position at the top of the int range stays within it",
          "g.brands,,A;B,1\ng.number,,2,1\nm0.name,,P,1\nm0.brand,,A,1\nm1.name,,Q,1\nm1.brand,,B,1\nm1.position,,2147483647,1\n",
          [] (const HeadphoneCatalogue& c) { EXPECT_EQ (namesOf (c), juce::StringArray ("P@0", "Q@2147483647")); } },
        { "a line of a million commas is split in one pass",
          repeated (",", 1000000) + "\n",
          [] (const HeadphoneCatalogue& c) { EXPECT_TRUE (c.entries.empty()); EXPECT_TRUE (c.brands.isEmpty()); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        c.check (parse (c.text));
    }
    // Splitting gives one piece more than there are separators, so a million commas make 1000001
    // empty tokens.
    EXPECT_EQ (tokeniseCatalogueText (repeated (",", 1000000)).size(), 1000001);
}

TEST (CatalogueText, EachNumberResizesTheEntriesInTurn)
{
    HeadphoneCatalogue start;
    for (const char* name : { "X", "Y", "Z" })
    {
        start.entries.emplace_back();
        start.entries.back().name = name;
    }
    // Shrinking to one drops Y and Z for good; growing again adds empty entries. The empty brand keeps them all.
    const auto c = parse ("g.brands,,;A,1\ng.number,,1,1\ng.number,,5,1\ng.number,,3,1\n", start);
    // The end state depends on applying every number in order. Using just the final 3 would have
    // kept X, Y and Z, whereas 1, then 5, then 3 leaves X followed by two blank entries.
    ASSERT_EQ (c.entries.size(), 3u);
    EXPECT_EQ (c.entries[0].name, "X");
    EXPECT_TRUE (c.entries[1].name.isEmpty());
    EXPECT_TRUE (c.entries[2].name.isEmpty());
}

TEST (CatalogueText, LibraryFileNamesArePlainLibraryNames)
{
    struct Case
    {
        const char* address;
        const char* name;
    };
    // The name is what follows the last slash, or the whole address when there is none. An empty
    // result means refusal: a library extension is needed but not enough, as names with
    // backslashes, a leading dot or the two Tavrel names are refused despite ending in .dll or
    // .so.
    const Case cases[] {
        { "https://h/a/lib.dll", "lib.dll" }, { "lib.dll", "lib.dll" }, { "https://h/a/", "" }, { "", "" },
        { "https://h/a/..", "" }, { "https://h/a/.", "" }, { "https://h/a/..\\..\\x.dll", "" },
        { "https://h/a/.hidden.so", "" }, { "https://h/a/Presets", "" }, { "https://h/a/TavrelQuivara.so", "" },
        { "https://h/a/TavrelPlus.so", "" }, { "https://h/a/notalibrary", "" }, { "https://h/a/model.so", "model.so" },
    };
    for (const auto& c : cases)
    {
        HeadphoneCatalogueEntry e;
        e.dll_x86 = c.address;
        EXPECT_EQ (libraryFileName (e), c.name) << c.address;
    }
}

TEST (CatalogueText, SplittingKeepsEmptyPieces)
{
    // Starting with an item in the list shows that the split replaces old contents. Empty text
    // gives no pieces at all, not one empty piece.
    juce::StringArray list { "stale" };
    splitAtCharacter ({}, ';', list);
    EXPECT_TRUE (list.isEmpty());
    // Three separators give four pieces, including the empty ones at both ends. Dropping them
    // would shift later fields out of their groups of four.
    splitAtCharacter (";a;;", ';', list);
    EXPECT_EQ (list, juce::StringArray ("", "a", "", ""));
    // The cut is at the first dot, so further dots stay in the key. Without a dot the section is
    // empty and the whole text is the key.
    EXPECT_EQ (catalogueSectionOf ("m0.name.x"), "m0");
    EXPECT_EQ (catalogueKeyOf ("m0.name.x"), "name.x");
    EXPECT_EQ (catalogueSectionOf ("ver"), "");
    EXPECT_EQ (catalogueKeyOf ("ver"), "ver");
}
