// The interface every catalog of the editor implements.
#pragma once

#include <juce_core/juce_core.h>

#include <vector>

template <typename Item>
class ProductCollection
{
public:
    virtual ~ProductCollection() = default;
    virtual std::vector<Item*> getItems() = 0;
    virtual juce::StringArray getNames() = 0;
    virtual juce::StringArray getCategories() = 0;
    virtual float getMaxValue() = 0;
};
