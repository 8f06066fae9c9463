#include "tavrel/onboarding/TutorialManager.h"

#include "tavrel/widgets/LinkOpener.h"

namespace
{
/** A target is a single pixel; the bubble places itself beside it on a side it allows. */
juce::Rectangle<int> pointAt (int x, int y)
{
    return { x, y, 1, 1 };
}
} // namespace

TutorialManager::TutorialManager (int editorHeight, int studioPictureHeight, Targets windowTargets)
    : studioHeight (studioPictureHeight), targets (std::move (windowTargets))
{
    setSize (1000, editorHeight);

    // Added before they are placed: a bubble places itself within its parent's bounds.
    addChildComponent (hrtfTutorial);
    addChildComponent (headphoneTutorial);
    addChildComponent (studioAmbienceTutorial);
    addChildComponent (skipTutorial);
    addChildComponent (hrtfIntensityTutorial);

    // With no distance the skip bubble is as high as its content; this centres it on the window.
    int skipWidth = 0, skipHeight = 0;
    skipTutorial.getContentSize (skipWidth, skipHeight);
    skipTutorial.setPosition (pointAt (500, skipHeight / 2 + editorHeight / 2), 0, 0);

    hrtfTutorial.setPosition (pointAt (709, 113), 10, 10);
    headphoneTutorial.setPosition (pointAt (297, 161), 10, 10);
    studioAmbienceTutorial.setPosition (pointAt (344, studioHeight + 172), 10, 10);
    if (editorHeight >= lowEditorHeight)
    {
        hrtfIntensityTutorial.setPosition (pointAt (379, studioHeight + 68), 10, 10);
    }
    else
    {
        // Too low for the page above the settings tab: it stands beside it.
        hrtfIntensityTutorial.setAllowedPlacement (juce::BubbleComponent::left);
        hrtfIntensityTutorial.setPosition (pointAt (309, studioHeight + 80), 10, 10);
    }

    installActions();
}

TutorialManager::~TutorialManager() = default;

void TutorialManager::installActions()
{
    for (TutorialPage* page : { static_cast<TutorialPage*> (&hrtfTutorial), static_cast<TutorialPage*> (&headphoneTutorial),
                                static_cast<TutorialPage*> (&studioAmbienceTutorial),
                                static_cast<TutorialPage*> (&hrtfIntensityTutorial) })
    {
        page->learnMoreButton.onClick = [this, page]
        {
            tavrel::widgets::openSettingAddress (page->getLearnMoreAddress());
            repaint();
        };
    }

    hrtfTutorial.okButton.onClick = [this]
    {
        if (targets.setUserMenuOpen)
            targets.setUserMenuOpen (false);
        if (targets.setHeadsetMenuOpen)
            targets.setHeadsetMenuOpen (true);
        hrtfTutorial.setVisible (false);
        headphoneTutorial.setVisible (true);
        repaint();
    };
    hrtfTutorial.closeButton.onClick = [this]
    {
        if (targets.setUserMenuOpen)
            targets.setUserMenuOpen (false);
        showSkipBubble (hrtfTutorial, "HRTF");
    };

    headphoneTutorial.okButton.onClick = [this]
    {
        if (targets.setHeadsetMenuOpen)
            targets.setHeadsetMenuOpen (false);
        selectTab (0);
        if (targets.showStudioAndControls)
            targets.showStudioAndControls();
        headphoneTutorial.setVisible (false);
        studioAmbienceTutorial.setVisible (true);
        repaint();
    };
    headphoneTutorial.closeButton.onClick = [this]
    {
        if (targets.setHeadsetMenuOpen)
            targets.setHeadsetMenuOpen (false);
        showSkipBubble (headphoneTutorial, "Headphone");
    };

    studioAmbienceTutorial.okButton.onClick = [this]
    {
        studioAmbienceTutorial.setVisible (false);
        selectTab (3);
        hrtfIntensityTutorial.setVisible (true);
        repaint();
    };
    studioAmbienceTutorial.closeButton.onClick = [this] { showSkipBubble (studioAmbienceTutorial, "Ambience"); };

    // The window installs page 4's finish action after this; closing runs whatever is installed when
    // the cross is pressed, so it finishes exactly like "OK" on every run.
    hrtfIntensityTutorial.closeButton.onClick = [this]
    {
        if (hrtfIntensityTutorial.okButton.onClick)
            hrtfIntensityTutorial.okButton.onClick();
        repaint();
    };

    skipTutorial.skipButton.onClick = [this]
    {
        skipTutorial.setVisible (false);
        setVisible (false);
        repaint();
    };
    skipTutorial.continueButton.onClick = [this] { continueTutorial(); };
}

void TutorialManager::start()
{
    for (juce::Component* bubble : { static_cast<juce::Component*> (&headphoneTutorial),
                                     static_cast<juce::Component*> (&studioAmbienceTutorial),
                                     static_cast<juce::Component*> (&skipTutorial),
                                     static_cast<juce::Component*> (&hrtfIntensityTutorial) })
        bubble->setVisible (false);
    hrtfTutorial.setVisible (true);
    setVisible (true);
    repaint();
}

void TutorialManager::showSkipBubble (TutorialPage& closed, const juce::String& pageName)
{
    closed.setVisible (false);
    skipTutorial.setVisible (true);
    skippedPage = pageName;
    repaint();
}

void TutorialManager::continueTutorial()
{
    if (skippedPage == "HRTF")
    {
        hrtfTutorial.setVisible (true);
    }
    else if (skippedPage == "Headphone")
    {
        if (targets.setHeadsetMenuOpen)
            targets.setHeadsetMenuOpen (true);
        headphoneTutorial.setVisible (true);
    }
    else if (skippedPage == "Ambience")
    {
        selectTab (0);
        if (targets.showStudioAndControls)
            targets.showStudioAndControls();
        studioAmbienceTutorial.setVisible (true);
    }
    skipTutorial.setVisible (false);
    repaint();
}

void TutorialManager::selectTab (int index)
{
    // Selecting through the strip tells its listener, so the studio menu shows that tab.
    if (targets.tabStrip != nullptr && (int) targets.tabStrip->getItems().size() > index)
        targets.tabStrip->setSelectedItem (index);
}

void TutorialManager::drawHighlight (juce::Graphics& g, const juce::Image& image, bool bottomPart) const
{
    if (! image.isValid())
        return;

    // The picture is three times the window: its region (0, top, 3w, 3h) fills the manager. Mapped as a
    // whole, so that where the region reaches past the picture (a window taller than the picture was
    // drawn for) that strip stays uncovered and the rest keeps its place over the controls.
    const int top = bottomPart ? image.getHeight() - 3 * getHeight() : 0;
    g.drawImageTransformed (image, juce::AffineTransform::translation (0.0f, (float) -top).scaled (1.0f / 3.0f));
}

void TutorialManager::paint (juce::Graphics& g)
{
    if (hrtfTutorial.isVisible())
        drawHighlight (g, highlightImages[0], false);
    else if (headphoneTutorial.isVisible())
        drawHighlight (g, highlightImages[1], false);
    else if (studioAmbienceTutorial.isVisible())
        drawHighlight (g, highlightImages[2], true);
    else if (hrtfIntensityTutorial.isVisible())
        drawHighlight (g, highlightImages[3], true);
    else if (skipTutorial.isVisible())
        g.fillAll (juce::Colours::black.withAlpha (0.6f));
}
