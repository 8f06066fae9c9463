#include "tavrel/editor/KestraneStudios.h"

namespace
{
struct StudioRow
{
    const char* name;
    const char* location;
    const char* format;
    int firstIndex;
    int numSpeakers;
};

// The six studios in id order; the first index is the global `room` value of the studio's first speaker.
constexpr StudioRow studioTable[] = {
    { "Music Friends Studio", "Los Angeles, CA", "Stereo", 0, 2 },
    { "Spitfire Studio", "Los Angeles, CA", "Stereo", 2, 2 },
    { "Live Room", "Los Angeles, CA", "Stereo", 4, 6 },
    { "Echo Bar Studio A", "North Hollywood, CA", "5.1", 10, 2 },
    { "Echo Bar Studio B", "North Hollywood, CA", "Stereo", 12, 2 },
    { "Diamond Control Room", "SAE Expression College, Emeryville, CA", "Ambisonics", 14, 2 },
};
} // namespace

KestraneStudios::KestraneStudios (AssetAccess* a) : assets (a)
{
    for (size_t i = 0; i < studios.size(); ++i)
    {
        auto& s = studios[i];
        s.id = (int) i;
        s.name = studioTable[i].name;
        s.location = studioTable[i].location;
        s.format = studioTable[i].format;
        s.firstIndex = studioTable[i].firstIndex;
        s.numSpeakers = studioTable[i].numSpeakers;
    }
}

std::vector<StudioInfo*> KestraneStudios::getItems()
{
    std::vector<StudioInfo*> items;
    for (auto& s : studios)
        items.push_back (&s);
    return items;
}

juce::StringArray KestraneStudios::getNames()
{
    juce::StringArray names;
    for (auto& s : studios)
        names.add (s.name);
    return names;
}
