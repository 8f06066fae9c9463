// The downloadable catalogue of further headphone models and its global values, with the parser of
// the catalogue text the service serves.
#pragma once

#include <juce_core/juce_core.h>

#include <limits>
#include <vector>

struct HeadphoneCatalogueEntry
{
    juce::String name;              bool nameFlag = false;
    juce::String brand;             bool brandFlag = false;
    juce::String type;              bool typeFlag = false;
    juce::StringArray metadata;     bool metadataFlag = false;
    int position = 0;               bool positionFlag = false;
    juce::String eq;                bool eqFlag = false;
    juce::String image1x;           bool image1xFlag = false;
    juce::String image2x;           bool image2xFlag = false;
    juce::String image3x;           bool image3xFlag = false;
    int library_version = -1;       bool library_versionFlag = false;
    juce::String dll_x86;           bool dll_x86Flag = false;
    juce::String dylib_x86;         bool dylib_x86Flag = false;
    juce::String dylib_arm;         bool dylib_armFlag = false;
    juce::String detail;            bool detailFlag = false;
    bool salespro = false;          bool salesproFlag = false;
    juce::String salesstr;          bool salesstrFlag = false;
    juce::String saleshyperlink;    bool saleshyperlinkFlag = false;
};

struct HeadphoneCatalogue
{
    juce::String ver;                       bool verFlag = false;
    juce::StringArray brands;               bool brandsFlag = false;
    juce::StringArray brandsalespromo;      bool brandsalespromoFlag = false;
    juce::String linearphaseHPEQ_dll;       bool linearphaseHPEQ_dllFlag = false;
    juce::String linearphaseHPEQ_lib;       bool linearphaseHPEQ_libFlag = false;
    juce::String linearphaseHPEQ_arm;       bool linearphaseHPEQ_armFlag = false;
    int linearphaseHPEQ_version = -1;       bool linearphaseHPEQ_versionFlag = false;
    int clarity_default = 6;                bool clarity_defaultFlag = false;
    bool clarity_bypass = false;            bool clarity_bypassFlag = false;
    juce::String notification;              bool notificationFlag = false;
    bool shownotification = false;          bool shownotificationFlag = false;
    juce::String model_default;             bool model_defaultFlag = false;
    std::vector<HeadphoneCatalogueEntry> entries;

    /** The most entries a catalogue text may ask for; a larger "number" is cut to this, so a damaged
        or hostile text cannot make the client allocate without bound. */
    static constexpr int maxEntries = 4096;

    /** The most items a list of the text keeps (brands, brandsalespromo, an entry's metadata); the
        items after these are dropped, for the same reason. */
    static constexpr int maxListItems = 1024;
};

namespace kestrane
{
/** Reads a catalogue text file into the catalogue (values the text does not set keep theirs) and
    applies the brand filter; tokens receives the text's fields. False, catalogue unchanged, when the
    file cannot be read. */
bool parseHeadphoneCatalogue (const juce::File& path, juce::StringArray& tokens, HeadphoneCatalogue& catalogue);

/** The same for a catalogue text held in memory (UTF-8). */
void parseHeadphoneCatalogueText (const juce::String& text, juce::StringArray& tokens, HeadphoneCatalogue& catalogue);

/** True when a downloaded text is a catalogue: every line holds the four fields of one value, it names
    its version, and it carries at least one model and no fewer than its "number" declares. Anything
    else (a portal's or proxy's page served in place of the file, a text cut or joined wrongly, one
    without its models) must not replace the catalogue in force: a parse keeps the values a text does
    not set, so a text without models would leave the old ones in force under the new version while
    the stored file, read afresh at the next start, holds none. */
bool isCatalogueText (const juce::String& text);

/** Splits a catalogue text into its fields: every line (without a final carriage return) ends in
    one more field than it has commas. */
juce::StringArray tokeniseCatalogueText (const juce::String& text);

void readCatalogueTokens (const juce::StringArray& tokens, HeadphoneCatalogue& catalogue);
void setCatalogueValue (HeadphoneCatalogue& catalogue, const juce::String& key, const juce::String& value, bool flag);
void setCatalogueEntryValue (HeadphoneCatalogueEntry& entry, const juce::String& key, const juce::String& value, bool flag);
/** Keeps the entries whose brand is listed, each once and in their order, and renumbers their
    positions in the order of the brand list (a brand listed again counts as its first listing). */
void filterCatalogueByBrands (HeadphoneCatalogue& catalogue);

/** An empty text gives an empty list; otherwise every piece in front of a character (one is added at
    the end) is an element, empty pieces included; only the first maxItems are kept. */
void splitAtCharacter (const juce::String& text, juce::juce_wchar character, juce::StringArray& list,
                       int maxItems = std::numeric_limits<int>::max());

/** The text before the first "." (empty when there is none), and the text after it (the whole field
    when there is none). */
juce::String catalogueSectionOf (const juce::String& field);
juce::String catalogueKeyOf (const juce::String& field);

/** The integer at the start of a text: leading blanks skipped, an optional sign, then digits, held
    to the range of int; 0 when the text does not begin with a number. */
int catalogueIntegerOf (const juce::String& text);

/** The file name of an entry's model library: the text after the last "/" of dll_x86 (the whole
    text without "/"); empty when that is empty, not a plain file name, not a library name (".so",
    ".dll", ".dylib"), or the name of another file of the data folder. */
juce::String libraryFileName (const HeadphoneCatalogueEntry& entry);
} // namespace kestrane
