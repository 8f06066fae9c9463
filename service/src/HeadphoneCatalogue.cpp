#include "tavrel/service/HeadphoneCatalogue.h"

#include <algorithm>
#include <limits>
#include <map>
#include <optional>

namespace kestrane
{
namespace
{
bool isOn (const juce::String& value)
{
    return value == "1";
}

size_t entryCountOf (const juce::String& value)
{
    return (size_t) juce::jlimit (0, HeadphoneCatalogue::maxEntries, catalogueIntegerOf (value));
}

/** Adds the pieces of the text in front of each separator and the piece after the last, at most
    maxItems of them. Walks the text once: index-based searching restarts at the start of the text
    every time, which makes a long line of separators take quadratic time. */
void addPieces (const juce::String& text, juce::juce_wchar separator, juce::StringArray& list, int maxItems)
{
    auto start = text.getCharPointer();
    for (auto p = start; list.size() < maxItems; ++p)
    {
        const auto c = *p;
        if (c == separator || c == 0)
        {
            list.add (juce::String (start, p));
            if (c == 0)
                break;
            start = p + 1;
        }
    }
}
struct ModelCounts
{
    size_t declared = 0; // the last "number" of the global part, as the parser resizes to it
    size_t carried = 0;  // from the first "m0" group, one per run of groups of one section
};

ModelCounts countModels (const juce::StringArray& tokens)
{
    ModelCounts counts;
    const int groups = tokens.size() / 4;
    int g = 0;
    for (; g < groups; ++g)
    {
        const auto& field = tokens[g * 4];
        if (catalogueSectionOf (field) == "m0")
            break;
        if (catalogueKeyOf (field) == "number")
            counts.declared = entryCountOf (tokens[g * 4 + 2]);
    }
    juce::String section;
    for (; g < groups; ++g)
    {
        const auto thisSection = catalogueSectionOf (tokens[g * 4]);
        if (counts.carried == 0 || thisSection != section)
        {
            section = thisSection;
            ++counts.carried;
        }
    }
    return counts;
}
} // namespace

juce::StringArray tokeniseCatalogueText (const juce::String& text)
{
    juce::StringArray tokens;
    if (text.isEmpty())
        return tokens;

    // Lines as a line reader gives them: a final line break ends the last line and starts none.
    auto lines = juce::StringArray::fromTokens (text, "\n", {});
    if (text.endsWithChar ('\n'))
        lines.remove (lines.size() - 1);

    for (auto line : lines)
    {
        if (line.endsWithChar ('\r'))
            line = line.dropLastCharacters (1);
        addPieces (line, ',', tokens, std::numeric_limits<int>::max());
    }
    return tokens;
}

bool isCatalogueText (const juce::String& text)
{
    auto lines = juce::StringArray::fromTokens (text, "\n", {});
    if (text.endsWithChar ('\n'))
        lines.remove (lines.size() - 1);
    if (lines.isEmpty())
        return false;

    for (auto line : lines)
    {
        if (line.endsWithChar ('\r'))
            line = line.dropLastCharacters (1);
        int commas = 0;
        for (auto p = line.getCharPointer(); ! p.isEmpty(); ++p)
            if (*p == ',' && ++commas > 3)
                return false;
        if (commas != 3)
            return false;
    }

    // Read from defaults, as a stored catalogue is read at start-up: what passes here is what the next
    // start finds in the file.
    HeadphoneCatalogue parsed;
    juce::StringArray tokens;
    parseHeadphoneCatalogueText (text, tokens, parsed);
    const auto models = countModels (tokens);
    return parsed.ver.isNotEmpty() && models.declared > 0 && models.carried >= models.declared;
}

void parseHeadphoneCatalogueText (const juce::String& text, juce::StringArray& tokens, HeadphoneCatalogue& catalogue)
{
    tokens = tokeniseCatalogueText (text);
    readCatalogueTokens (tokens, catalogue);
    filterCatalogueByBrands (catalogue);
}

bool parseHeadphoneCatalogue (const juce::File& path, juce::StringArray& tokens, HeadphoneCatalogue& catalogue)
{
    tokens.clear();
    juce::FileInputStream in (path);
    if (! in.openedOk())
        return false;
    parseHeadphoneCatalogueText (in.readEntireStreamAsString(), tokens, catalogue);
    return true;
}

juce::String catalogueSectionOf (const juce::String& field)
{
    const int dot = field.indexOfChar ('.');
    return dot < 0 ? juce::String() : field.substring (0, dot);
}

juce::String catalogueKeyOf (const juce::String& field)
{
    const int dot = field.indexOfChar ('.');
    return dot < 0 ? field : field.substring (dot + 1);
}

int catalogueIntegerOf (const juce::String& text)
{
    auto p = text.getCharPointer();
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\v' || *p == '\f')
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = (p.getAndAdvance() == '-');

    long long value = 0;
    const long long limit = (long long) std::numeric_limits<int>::max() + 1;
    while (*p >= '0' && *p <= '9')
    {
        value = std::min (limit, value * 10 + (long long) (p.getAndAdvance() - '0'));
    }
    if (negative)
        value = -value;
    return (int) juce::jlimit ((long long) std::numeric_limits<int>::min(),
                               (long long) std::numeric_limits<int>::max(), value);
}

void splitAtCharacter (const juce::String& text, juce::juce_wchar character, juce::StringArray& list, int maxItems)
{
    list.clear();
    if (text.isNotEmpty())
        addPieces (text, character, list, maxItems);
}

void setCatalogueValue (HeadphoneCatalogue& c, const juce::String& key, const juce::String& value, bool flag)
{
    auto text = [&] (juce::String& v, bool& f) { v = value; f = flag; };
    auto list = [&] (juce::StringArray& v, bool& f) { splitAtCharacter (value, ';', v, HeadphoneCatalogue::maxListItems); f = flag; };
    auto number = [&] (int& v, bool& f) { v = catalogueIntegerOf (value); f = flag; };
    auto toggle = [&] (bool& v, bool& f) { v = isOn (value); f = flag; };

    if (key == "ver")                          text (c.ver, c.verFlag);
    else if (key == "linearphaseHPEQ_dll")     text (c.linearphaseHPEQ_dll, c.linearphaseHPEQ_dllFlag);
    else if (key == "linearphaseHPEQ_lib")     text (c.linearphaseHPEQ_lib, c.linearphaseHPEQ_libFlag);
    else if (key == "linearphaseHPEQ_arm")     text (c.linearphaseHPEQ_arm, c.linearphaseHPEQ_armFlag);
    else if (key == "notification")            text (c.notification, c.notificationFlag);
    else if (key == "model_default")           text (c.model_default, c.model_defaultFlag);
    else if (key == "brands")                  list (c.brands, c.brandsFlag);
    else if (key == "brandsalespromo")         list (c.brandsalespromo, c.brandsalespromoFlag);
    else if (key == "linearphaseHPEQ_version") number (c.linearphaseHPEQ_version, c.linearphaseHPEQ_versionFlag);
    else if (key == "clarity_default")         number (c.clarity_default, c.clarity_defaultFlag);
    else if (key == "clarity_bypass")          toggle (c.clarity_bypass, c.clarity_bypassFlag);
    else if (key == "shownotification")        toggle (c.shownotification, c.shownotificationFlag);
    else if (key == "number")
        c.entries.resize (entryCountOf (value));
}

void setCatalogueEntryValue (HeadphoneCatalogueEntry& e, const juce::String& key, const juce::String& value, bool flag)
{
    auto text = [&] (juce::String& v, bool& f) { v = value; f = flag; };

    if (key == "name")                 text (e.name, e.nameFlag);
    else if (key == "brand")           text (e.brand, e.brandFlag);
    else if (key == "type")            text (e.type, e.typeFlag);
    else if (key == "eq")              text (e.eq, e.eqFlag);
    else if (key == "image1x")         text (e.image1x, e.image1xFlag);
    else if (key == "image2x")         text (e.image2x, e.image2xFlag);
    else if (key == "image3x")         text (e.image3x, e.image3xFlag);
    else if (key == "dll_x86")         text (e.dll_x86, e.dll_x86Flag);
    else if (key == "dylib_x86")       text (e.dylib_x86, e.dylib_x86Flag);
    else if (key == "dylib_arm")       text (e.dylib_arm, e.dylib_armFlag);
    else if (key == "detail")          text (e.detail, e.detailFlag);
    else if (key == "salesstr")        text (e.salesstr, e.salesstrFlag);
    else if (key == "saleshyperlink")  text (e.saleshyperlink, e.saleshyperlinkFlag);
    else if (key == "metadata")        { splitAtCharacter (value, ';', e.metadata, HeadphoneCatalogue::maxListItems); e.metadataFlag = flag; }
    else if (key == "position")        { e.position = catalogueIntegerOf (value); e.positionFlag = flag; }
    else if (key == "library_version") { e.library_version = catalogueIntegerOf (value); e.library_versionFlag = flag; }
    else if (key == "salespro")        { e.salespro = isOn (value); e.salesproFlag = flag; }
}

void readCatalogueTokens (const juce::StringArray& tokens, HeadphoneCatalogue& catalogue)
{
    const int groups = tokens.size() / 4; // a final incomplete group is ignored
    int g = 0;

    // Every "number" resizes the entries. Resizing at each one would let a text of many such groups
    // build and drop thousands of entries per group; the outcome is the same when only the entries
    // below the smallest count are kept and the list then takes the last count.
    auto keptEntries = catalogue.entries.size();
    std::optional<size_t> lastCount;
    for (; g < groups; ++g)
    {
        const auto& field = tokens[g * 4];
        if (catalogueSectionOf (field) == "m0")
            break;
        const auto key = catalogueKeyOf (field);
        if (key == "number")
        {
            lastCount = entryCountOf (tokens[g * 4 + 2]);
            keptEntries = std::min (keptEntries, *lastCount);
        }
        else
        {
            setCatalogueValue (catalogue, key, tokens[g * 4 + 2], tokens[g * 4 + 3] == "1");
        }
    }
    if (lastCount)
    {
        catalogue.entries.resize (keptEntries);
        catalogue.entries.resize (*lastCount);
    }

    size_t index = 0;
    juce::String section ("m0");
    for (; g < groups; ++g)
    {
        const auto& field = tokens[g * 4];
        const auto thisSection = catalogueSectionOf (field);
        if (thisSection != section)
        {
            section = thisSection;
            ++index;
        }
        if (index < catalogue.entries.size())
            setCatalogueEntryValue (catalogue.entries[index], catalogueKeyOf (field), tokens[g * 4 + 2],
                                    tokens[g * 4 + 3] == "1");
    }
}

void filterCatalogueByBrands (HeadphoneCatalogue& catalogue)
{
    // A brand listed twice keeps the count and the running total of its first listing, as a look-up
    // by name finds the first.
    const auto& brands = catalogue.brands;
    std::map<juce::String, size_t> firstListing;
    for (int b = 0; b < brands.size(); ++b)
        firstListing.emplace (brands[b], (size_t) b);

    // Each entry is kept once however often its brand is listed, so the result is never larger than
    // the entries of the text.
    std::vector<HeadphoneCatalogueEntry> kept;
    std::vector<size_t> brandOfKept;
    std::vector<long long> counts ((size_t) brands.size(), 0);
    for (auto& entry : catalogue.entries)
    {
        if (const auto found = firstListing.find (entry.brand); found != firstListing.end())
        {
            ++counts[found->second];
            brandOfKept.push_back (found->second);
            kept.push_back (std::move (entry));
        }
    }

    std::vector<long long> totals (counts.size(), 0);
    long long running = 0;
    for (size_t b = 0; b < counts.size(); ++b)
    {
        totals[b] = counts[firstListing[brands[(int) b]]] + running;
        running = totals[b];
    }

    // Held to the range of int: the text may give a position at either end of it.
    for (size_t i = 0; i < kept.size(); ++i)
    {
        const auto b = brandOfKept[i];
        kept[i].position = (int) juce::jlimit ((long long) std::numeric_limits<int>::min(),
                                               (long long) std::numeric_limits<int>::max(),
                                               kept[i].position - counts[b] + totals[b]);
    }
    catalogue.entries = std::move (kept);
}

juce::String libraryFileName (const HeadphoneCatalogueEntry& entry)
{
    const auto& address = entry.dll_x86;
    if (address.isEmpty() || address.endsWithChar ('/'))
        return {};
    const auto name = address.fromLastOccurrenceOf ("/", false, false);

    // The name becomes a file beside the store: only a plain library name that is not one of the
    // data folder's own files.
    if (name.isEmpty() || name == "." || name == ".." || name.startsWithChar ('.') || name.containsAnyOf ("\\:")
        || name.getNumBytesAsUTF8() > 255)
        return {};
    for (auto p = name.getCharPointer(); ! p.isEmpty(); ++p)
        if (*p < 0x20 || *p == 0x7f)
            return {};
    if (! (name.endsWithIgnoreCase (".so") || name.endsWithIgnoreCase (".dll") || name.endsWithIgnoreCase (".dylib")))
        return {};
    const auto stem = name.upToFirstOccurrenceOf (".", false, false);
    for (const char* reserved : { "Presets", "Headphones", "TavrelQuivara", "TavrelPlus" })
        if (stem.equalsIgnoreCase (reserved))
            return {};
    return name;
}
} // namespace kestrane
