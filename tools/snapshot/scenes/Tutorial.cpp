// The tutorial's four pages and its skip bubble over a window-sized manager with the asset library's
// highlight pictures, in front of a plain stand-in for the window (a grid, so the picture's clear windows
// show, and a dot on the point each page aims at). Each state is reached through the buttons' own actions.
#include "../Scenes.h"

#include "tavrel/editor/AssetAccessLookup.h"
#include "tavrel/onboarding/TutorialManager.h"

namespace
{
const AssetAccessLookup& assets()
{
    static const AssetAccess access (TAVREL_ASSET_LIBRARY_DIR, AssetAccess::assetLibraryFileName());
    static const AssetAccessLookup lookup (access);
    return lookup;
}

class Backdrop : public juce::Component
{
public:
    Backdrop (int height, int studio, int step) : studioHeight (studio), manager (height, studio, {})
    {
        setSize (1000, height);
        for (int i = 0; i < 4; ++i)
            manager.highlightImages[(size_t) i] = assets().getImage (81 + i);
        addChildComponent (manager);

        manager.start();
        const std::function<void()> steps[] = {
            [] {},
            [this] { manager.hrtfTutorial.okButton.onClick(); },
            [this] { manager.headphoneTutorial.okButton.onClick(); },
            [this] { manager.studioAmbienceTutorial.okButton.onClick(); },
        };
        if (step < 0)
            manager.hrtfTutorial.closeButton.onClick(); // the skip bubble
        for (int i = 0; i <= step; ++i)
            steps[i]();
    }

    void paint (juce::Graphics& g) override
    {
        g.fillAll (juce::Colour (0xff1e2731));
        g.setColour (juce::Colour (0xff3c4a5a));
        for (int x = 0; x < getWidth(); x += 50)
            g.drawVerticalLine (x, 0.0f, (float) getHeight());
        for (int y = 0; y < getHeight(); y += 50)
            g.drawHorizontalLine (y, 0.0f, (float) getWidth());
        g.setColour (juce::Colour (0xff8a99aa));
        g.drawHorizontalLine (studioHeight, 0.0f, (float) getWidth()); // where the studio menu starts

        g.setColour (juce::Colours::red);
        const bool low = getHeight() < TutorialManager::lowEditorHeight;
        for (auto p : { juce::Point<int> (709, 113), { 297, 161 }, { 344, studioHeight + 172 },
                        low ? juce::Point<int> (309, studioHeight + 80) : juce::Point<int> (379, studioHeight + 68) })
            g.fillEllipse ((float) p.x - 3.0f, (float) p.y - 3.0f, 6.0f, 6.0f);
    }

    const int studioHeight;
    TutorialManager manager;
};

struct Registrar
{
    Registrar()
    {
        for (int page = 1; page <= 4; ++page)
            snapshot::Add ("tutorial/page-" + juce::String (page),
                           "tutorial page " + juce::String (page) + " of 4 over its highlight picture, 1000 x 800",
                           [page] { return std::make_unique<Backdrop> (800, 480, page - 1); });
        snapshot::Add ("tutorial/page-4-low-window", "tutorial page 4 beside its target in a 480-high window",
                       [] { return std::make_unique<Backdrop> (480, 160, 3); });
        snapshot::Add ("tutorial/skip", "the skip bubble over the dimmed window, 1000 x 800",
                       [] { return std::make_unique<Backdrop> (800, 480, -1); });
    }
} registrar;
} // namespace
