/*
 * Builds a catalogue of studios, their speakers and their description pages from fixed tables,
 * with pictures from an asset source and addresses from the settings. The constructor fills the
 * flat speaker and page lists first, then gives the studios pointers into them, so those lists
 * must stay in place afterwards. Speakers are numbered in one run across the studios; studioFor
 * and speakerFor turn such a number back into a studio and a speaker. Pictures are found by lookUp
 * and either decoded at once or kept as bytes for StoredImage::decode.
 */
#include "tavrel/editor/KestraneStudios.h"

#include "tavrel/engine/AssetAccess.h"
#include "tavrel/platform/Settings.h"

namespace
{
struct StudioRow
{
    const char* location;
    const char* format;
    int thumbnail;
    int extraImage; // 0: none
    // Used only to check how many rows speakerTable holds for the studio.
    int numSpeakers;
};

// A row's position is the studio's id. The studio fields of the other tables refer to it and the
// settings keys contain it, so reordering the rows means changing both.
constexpr StudioRow studioTable[6] = {
    { "Los Angeles, CA", "Stereo", 108, 118, 2 },
    { "Los Angeles, CA", "Stereo", 60, 59, 2 },
    { "Los Angeles, CA", "Stereo", 131, 0, 6 },
    { "North Hollywood, CA", "5.1", 6, 5, 2 },
    { "North Hollywood, CA", "Stereo", 6, 28, 2 },
    { "SAE Expression College, Emeryville, CA", "Ambisonics", 1, 0, 2 },
};

struct SpeakerRow
{
    int studio;
    const char* brand;
    const char* model;
    int angle;
    // Copied in order into leftArea and rightArea. The rows of studio 2 have empty braces, which
    // give four zeros.
    float left[4], right[4];
    int selected, hover, pressed; // asset ids; 0: none
};

// Rows must stay grouped by studio, in ascending order. A row's position becomes the speaker's
// index, while speakerFor reaches the speaker through its studio's firstIndex, and the two agree
// only for grouped rows. The groups start at 0, 2, 4, 10, 12 and 14.
constexpr SpeakerRow speakerTable[16] = {
    { 0, "PMC", "AML 2", 30, { 102, 102, 76, 149 }, { 810, 102, 80, 149 }, 117, 112, 110 },
    { 0, "Unity", "Rock MkII", 30, { 177, 132, 89, 103 }, { 719, 131, 87, 121 }, 116, 111, 109 },
    { 1, "Focal", "Trio 11", 45, { 14, 139, 199, 112 }, { 785, 136, 208, 112 }, 55, 53, 51 },
    { 1, "Genelec", "1032C", 30, { 225, 88, 107, 165 }, { 657, 85, 108, 166 }, 54, 52, 50 },
    { 2, "Genelec", "8030C", 30, {}, {}, 125, 0, 0 },
    { 2, "Genelec", "8030C", 45, {}, {}, 126, 0, 0 },
    { 2, "Genelec", "8030C", 60, {}, {}, 127, 0, 0 },
    { 2, "Genelec", "8030C", 65, {}, {}, 128, 0, 0 },
    { 2, "Genelec", "8030C", 80, {}, {}, 129, 0, 0 },
    { 2, "Genelec", "8030C", 90, {}, {}, 130, 0, 0 },
    { 3, "Focal", "Twin 6BE", 30, { 157, 200, 155, 72 }, { 671, 204, 150, 72 }, 11, 9, 7 },
    { 3, "Kali", "LP8", 30, { 198, 61, 77, 127 }, { 706, 65, 78, 126 }, 12, 10, 8 },
    { 4, "Augspurger", "Solo 15", 30, { 90, 126, 151, 195 }, { 766, 126, 150, 195 }, 24, 22, 20 },
    { 4, "Eve", "SC203", 15, { 406, 253, 38, 60 }, { 557, 253, 37, 60 }, 23, 21, 19 },
    { 5, "Dynaudio", "BM15A", 30, { 123, 155, 115, 179 }, { 737, 152, 114, 179 }, 39, 37, 35 },
    { 5, "Meyer", "815", 30, { 38, 0, 252, 183 }, { 724, 0, 247, 175 }, 40, 38, 36 },
};

struct PageRow
{
    int studio;
    const char* key;
    const char* title;
    int image; // 0: none
    const char* description; // "{link}" stands for the page's address setting
};

// A page's position is part of its settings key: the first Echo Bar Studio A row is number 7 and
// reads "page7.link". A row inserted higher up shifts the keys of those below it.
const PageRow pageTable[16] = {
    { 0, "Music Friends Studio", "Music Friends Studio", 113,
      "Tucked away on a quiet side street in Los Angeles, Music Friends Studio has become a home for "
      "songwriters, indie bands and film composers who want a relaxed room without giving up a world-class "
      "sound.\n\nThe studio was built in 2008 by two studio designers who shaped every surface of the control "
      "room for an even, uncoloured response at the mix position, so that what you hear there translates to "
      "every other system." },
    { 0, "Music Friends Studio", "Music Friends Studio", 114,
      "The control room is centred on a full-featured digital audio workstation running into an analogue "
      "console with a classic British sound.\n\nAround it sits a rack of outboard gear from the makers "
      "engineers trust most: vintage-style compressors and equalisers, tube preamplifiers and a selection of "
      "hardware reverbs, all patched so that any of them is a moment away." },
    { 0, "Music Friends Studio", "Dana Whitfield", 115,
      "Dana Whitfield started as an assistant engineer in Los Angeles studios and worked her way up through "
      "tracking dates for rock, pop and soundtrack sessions.\n\nToday she mixes records for independent artists "
      "and major labels alike from Music Friends Studio, known for mixes that keep the emotion of a "
      "performance while sitting confidently next to anything on the radio." },
    { 1, "Spitfire Studio", "Spitfire Studio", 56,
      "Spitfire Studio is a production and mixing room in Los Angeles where records for bands, solo artists "
      "and advertising are recorded and finished.\n\nIts owner shares much of his work on his video channel, "
      "where sessions are broken down step by step for engineers who want to learn.\n\n{link}" },
    { 1, "Spitfire Studio", "Spitfire Studio", 57,
      "The owner-producer runs every session himself, from pre-production with the artist to the final "
      "master, and favours fast, musical decisions over endless options.\n\nYou can watch him at work, "
      "tracking and mixing in this very room, at {link}" },
    { 1, "Spitfire Studio", "Marcus Delane", 58,
      "Marcus Delane began producing bands in rehearsal spaces before opening Spitfire Studio. Over the "
      "years he has produced and mixed albums across rock, punk and pop, and he has become a well-known "
      "teacher of recording and mixing through his online lessons." },
    { 2, "Live Room", "The Live Room", 0,
      "A state-of-the art recording studio and live room, this studio has been a host to legendary recording "
      "artists. Customize your listening experience with multiple speaker angles available from 30 - 90 "
      "degrees." },
    { 3, "Echo Bar Studio A", "The Echo Bar", 2,
      "The Echo Bar is a recording and mixing facility in North Hollywood, founded in 2011 by two "
      "owner-engineers who wanted rooms they could trust completely.\n\nStudio A is the mix room of one of them: "
      "a place where albums, film scores and television music are finished every week.\n\n{link}" },
    { 3, "Echo Bar Studio A", "Echo Bar Studio A", 3,
      "The control room is a balanced non-environment design built to AES, ITU and EBU room standards, so "
      "reflections are absorbed and the monitors speak for themselves.\n\nOn the desk: Focal Twin 6BE with a "
      "Focal Sub 6, Kali Audio LP 8, and Dynaudio Acoustics AIR 25 with a Dual Air Sub 24, driven by converters, "
      "preamplifiers and processors from the makers that define modern mixing rooms." },
    { 3, "Echo Bar Studio A", "Ray Castellano", 4,
      "Ray Castellano has engineered and mixed records, scores and live albums for more than two decades. "
      "Alongside his own mixing work he designs control rooms for other studios, bringing the same "
      "measured, non-environment approach that shaped Studio A." },
    { 4, "Echo Bar Studio B", "The Echo Bar", 25,
      "The Echo Bar in North Hollywood houses two control rooms under one roof.\n\nStudio B is the mix room of "
      "the second owner-engineer, tuned for the big, punchy low end that rock and hip-hop records ask for.\n\n"
      "{link}" },
    { 4, "Echo Bar Studio B", "Echo Bar Studio B", 26,
      "Studio B combines a hybrid analogue and digital mix setup with a wall of outboard processing.\n\nIts "
      "monitoring covers every way a record will be heard: large Augspurger mains, Eve Audio near-fields, and "
      "Focal, JBL and Reftone speakers for checking translation." },
    { 4, "Echo Bar Studio B", "Theo Marsh", 27,
      "Theo Marsh has mixed records for artists across rock, hip-hop and electronic music, and co-founded the "
      "Echo Bar to give those mixes a home. More about his work and discography at {link}" },
    { 5, "Diamond Control Room", "The Diamond Control Room", 41,
      "The Diamond Control Room is built around an SSL 9000J 64-channel console, monitored on Meyer and "
      "Dynaudio speakers.\n\nIt opens onto spacious live rooms with a grand piano and two isolation booths, "
      "ready for anything from a solo vocal to a full band tracking together." },
    { 5, "Diamond Control Room", "SAE Expression College", 42,
      "SAE Expression College in Emeryville hosts a set of professional studios alongside specialised "
      "classrooms for audio, animation, game art and entertainment business.\n\nStudents learn on the same "
      "equipment they will meet in their careers, in programs that combine theory with long hours of "
      "hands-on practice." },
    { 5, "Diamond Control Room", "SAE Institute", 43,
      "SAE Institute was founded in 1976 and has grown into a worldwide network of creative media schools, "
      "with about 10,000 students at more than 40 campuses.\n\nIts programs cover audio production, film, "
      "animation, games and design, taught in purpose-built studios and labs." },
};

constexpr int tileIconId = 151;
} // namespace

juce::Image StoredImage::decode() const
{
    if (data == nullptr || size <= 0)
        return {};
    // The cache recognises an image by the address of its data, so the bytes at that address must
    // not change while the image is cached.
    return juce::ImageCache::getFromMemory (data, size);
}

//==============================================================================
SpeakerInfo::MouseStateListener::~MouseStateListener()
{
    // The pointers are cleared directly, because setMouseListener would erase from registeredWith
    // while this loop walks it.
    for (auto* speaker : registeredWith)
        speaker->mouseListener = nullptr;
}

SpeakerInfo::SpeakerInfo()
{
    setSize (100, 40);
}

SpeakerInfo::~SpeakerInfo()
{
    // Takes the tile out of its listener's set, so that the listener's destructor does not write
    // to a destroyed tile.
    setMouseListener (nullptr);
}

// Keeps both sides in step: the tile's mouseListener and that listener's registeredWith must name
// each other, so that whichever is destroyed first can detach from the other. Null only detaches,
// and passing the current listener again removes and reinserts the tile.
void SpeakerInfo::setMouseListener (MouseStateListener* listener)
{
    if (mouseListener != nullptr)
        mouseListener->registeredWith.erase (this);
    mouseListener = listener;
    if (mouseListener != nullptr)
        mouseListener->registeredWith.insert (this);
}

StudioInfo::StudioInfo()
{
    setSize (287, 58);
}

//==============================================================================
KestraneStudios::KestraneStudios (AssetAccess* a) : assets (a)
{
    const auto settings = tavrel::Settings::current();
    // A key missing from the settings gives an empty string.
    auto link = [&settings] (const std::string& key) -> juce::String {
        const auto it = settings.studioLinks.find (key);
        return it != settings.studioLinks.end() ? juce::String (it->second) : juce::String();
    };

    // Decoded once and shared by the speaker tiles.
    const auto icon = decodeNow (tileIconId);
    // The list and its table are walked in parallel, so the list must not have more elements than
    // the table has rows. The same holds for pages and studios below.
    for (size_t g = 0; g < speakers.size(); ++g)
    {
        const auto& row = speakerTable[g];
        auto& s = speakers[g];
        s.icon = icon;
        s.index = (int) g;
        s.brand = row.brand;
        s.model = row.model;
        s.angle = row.angle;
        s.leftArea = { row.left[0], row.left[1], row.left[2], row.left[3] };
        s.rightArea = { row.right[0], row.right[1], row.right[2], row.right[3] };
        // These three keep undecoded bytes. An id of 0, as for hover and pressed in studio 2,
        // gives an empty StoredImage.
        s.selectedImage = lookUp (row.selected);
        s.hoverImage = lookUp (row.hover);
        s.pressedImage = lookUp (row.pressed);
    }

    for (size_t i = 0; i < pages.size(); ++i)
    {
        const auto& row = pageTable[i];
        auto& page = pages[i];
        page.image = lookUp (row.image);
        page.key = row.key;
        page.title = row.title;
        // With no setting for the page, the placeholder is replaced by nothing and so still
        // disappears from the text.
        page.description = juce::String (row.description).replace ("{link}", link ("page" + std::to_string (i) + ".link"));
    }

    // Counts the speakers of the studios handled so far.
    int first = 0;
    for (size_t id = 0; id < studios.size(); ++id)
    {
        const auto& row = studioTable[id];
        auto& studio = studios[id];
        studio.id = (int) id;
        studio.location = row.location;
        studio.format = row.format;
        studio.thumbnail = decodeNow (row.thumbnail);
        // An entry is added even for id 0, so a studio without an extra picture, such as studio 2,
        // holds one invalid image.
        studio.extraImages.push_back (decodeNow (row.extraImage));
        // Taken before this studio's own speakers are counted: after studios with 2, 2 and 6
        // speakers, studio 3 starts at 10.
        studio.firstIndex = first;
        const std::string prefix = "studio" + std::to_string (id) + ".";
        studio.webPage = link (prefix + "web");
        studio.photoProfile = link (prefix + "photos");
        studio.playlist = link (prefix + "playlist");
        studio.socialPage = link (prefix + "social");

        // Table order is kept, so the pointer at position n belongs to speaker firstIndex + n.
        for (size_t g = 0; g < speakers.size(); ++g)
            if (speakerTable[g].studio == (int) id)
                studio.speakers.push_back (&speakers[g]);
        for (size_t i = 0; i < pages.size(); ++i)
            if (pageTable[i].studio == (int) id)
                studio.pages.push_back (&pages[i]);

        // A debug build stops here when the two tables disagree. The running total uses the number
        // of speakers found, not the one in the row.
        jassert ((int) studio.speakers.size() == row.numSpeakers);
        first += (int) studio.speakers.size();
    }
    // The highest speaker index, 15 with these tables, which studioFor takes as its upper bound.
    maxValue = (float) (first - 1);
}

// Finds an asset's bytes without copying them: the result points at what the asset source
// returned, so that memory must outlive the StoredImage. An id of 0 or less, a missing source or
// function, null data and a size of 0 or less all give an empty result.
StoredImage KestraneStudios::lookUp (int id) const
{
    StoredImage image;
    if (id <= 0 || assets == nullptr || assets->getExternalAssetWithSize == nullptr)
        return image;
    int size = 0;
    if (const char* data = assets->getExternalAssetWithSize (assets->identity, id, &size); data != nullptr && size > 0)
    {
        image.data = data;
        image.size = size;
    }
    return image;
}

juce::Image KestraneStudios::decodeNow (int id) const
{
    return lookUp (id).decode();
}

// The pointers refer to this object's own studios and are valid only while it lives. The position
// in the list equals the studio's id.
std::vector<StudioInfo*> KestraneStudios::getItems()
{
    std::vector<StudioInfo*> items;
    for (auto& s : studios)
        items.push_back (&s);
    return items;
}

// Same order as getItems, so a position in one list fits the other.
juce::StringArray KestraneStudios::getNames()
{
    juce::StringArray names;
    for (auto& s : studios)
        names.add (s.getStudioName());
    return names;
}

// Scans the starting indices from the last studio down and takes the first that is not above g.
// For g = 11, the starts 14 and 12 are too high and 10 fits, so the result is studio 3. An index
// below 0 or above maxValue gives null.
StudioInfo* KestraneStudios::studioFor (int g)
{
    if (g < 0 || (float) g > maxValue)
        return nullptr;
    // Stops at 1 because studio 0 takes whatever is left.
    for (int n = (int) studios.size() - 1; n >= 1; --n)
        if (g >= studios[(size_t) n].firstIndex)
            return &studios[(size_t) n];
    return &studios[0];
}

SpeakerInfo* KestraneStudios::speakerFor (int g)
{
    auto* studio = studioFor (g);
    // Turns the catalogue index into a position within the studio: index 11 in studio 3 is 11 - 10
    // = 1, its second speaker.
    return studio != nullptr ? studio->speakers[(size_t) (g - studio->firstIndex)] : nullptr;
}
