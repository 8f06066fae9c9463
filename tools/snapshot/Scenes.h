// The scenes the snapshot tool can picture: each makes a component in a named state. Scene files register
// themselves, one file per family of widgets or window states.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

namespace snapshot
{
struct Scene
{
    juce::String name;        // "widgets/look-and-feels", "editor/studio-1-page-2", ...
    juce::String description; // one line
    std::function<std::unique_ptr<juce::Component>()> make;
};

std::vector<Scene>& scenes();

/** Registers a scene from a scene file: `static snapshot::Add add { "name", "what it shows", [] { ... } };` */
struct Add
{
    Add (juce::String name, juce::String description, std::function<std::unique_ptr<juce::Component>()> make);
};

/** A dark page to lay out specimens on, with a caption above each. */
class Sheet : public juce::Component
{
public:
    Sheet (int width, int height);

    /** Adds a specimen at (x, y) with its caption drawn 14 pixels above it; the sheet owns it. */
    juce::Component& place (std::unique_ptr<juce::Component> specimen, int x, int y, const juce::String& caption);

    void paint (juce::Graphics& g) override;

private:
    std::vector<std::unique_ptr<juce::Component>> specimens;
    std::vector<std::pair<juce::Point<int>, juce::String>> captions;
};
} // namespace snapshot
