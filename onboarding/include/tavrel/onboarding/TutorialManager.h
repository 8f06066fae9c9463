// The tutorial over the window: four pages pointing at the user menu, the headphone menu and the studio
// menu, a highlight picture behind the page shown that leaves the controls it explains visible, and the
// skip bubble when a page is closed. Message thread only.
#pragma once

#include "tavrel/onboarding/TutorialPage.h"
#include "tavrel/widgets/SearchBar.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>

/** Covers the whole window while shown and takes its clicks, so only the bubbles react. The window
    installs its finish action on hrtfIntensityTutorial.okButton; page 4's close cross does whatever that
    button does at the time. */
class TutorialManager : public juce::Component
{
public:
    /** What the pages act on in the window. Empty functions and a null strip are skipped. */
    struct Targets
    {
        std::function<void (bool open)> setUserMenuOpen;
        std::function<void (bool open)> setHeadsetMenuOpen;
        SearchBar* tabStrip = nullptr; // the studio menu's tabs; not owned, must outlive the manager
        std::function<void()> showStudioAndControls;
    };

    /** editorHeight: the window's height (the manager's); studioHeight: the studio picture's. */
    TutorialManager (int editorHeight, int studioHeight, Targets targets);
    ~TutorialManager() override;

    /** A new run: every bubble hidden but page 1, and the manager shown. The skipped page is kept. */
    void start();

    void paint (juce::Graphics& g) override;

    HRTFTutorial hrtfTutorial;
    HeadphoneTutorial headphoneTutorial;
    StudioAmbienceTutorial studioAmbienceTutorial;
    SkipTutorial skipTutorial;

    /** One per page, filled by the window (each three times the window's size, 3000 x 2370). */
    std::array<juce::Image, 4> highlightImages;

private:
    juce::String skippedPage { "HRTF" }; // which page "Continue" goes back to

public:
    HRTFIntensityTutorial hrtfIntensityTutorial;

    /** The editor height below which page 4 stands left of its target instead of above it. */
    static constexpr int lowEditorHeight = 520;

private:
    void installActions();
    void showSkipBubble (TutorialPage& closed, const juce::String& pageName);
    void continueTutorial();
    void selectTab (int index);
    void drawHighlight (juce::Graphics& g, const juce::Image& image, bool bottomPart) const;

    const int studioHeight;
    const Targets targets;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TutorialManager)
};
