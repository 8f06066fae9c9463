// The built-in catalog of the six simulated studios, held by the processor for its per-studio memories
// and shown by the editor.
#pragma once

#include "tavrel/editor/ProductCollection.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

class AssetAccess;

class StudioInfo : public juce::Component, public juce::SettableTooltipClient
{
public:
    StudioInfo() { setSize (287, 58); }

    int id = 0;
    juce::String name;
    juce::String location;
    juce::String format;
    int firstIndex = 0;
    int numSpeakers = 0;
    bool disabled = false;
    int state = 3;
};

class KestraneStudios : public ProductCollection<StudioInfo>
{
public:
    explicit KestraneStudios (AssetAccess* assets);

    std::vector<StudioInfo*> getItems() override;
    juce::StringArray getNames() override;
    juce::StringArray getCategories() override { return {}; }
    float getMaxValue() override { return maxValue; }

private:
    AssetAccess* assets = nullptr;
    float maxValue = 15.0f;
    std::array<StudioInfo, 6> studios;
};
