// The tutorial's speech bubbles: four pages, each with a title, a text, "Learn More", "OK" and a close
// cross, and the bubble that asks whether to skip the rest of the tutorial or go on. The bubbles only
// draw and hold their buttons; TutorialManager places them and gives the buttons their actions.
#pragma once

#include "tavrel/widgets/ButtonLookAndFeels.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** One page of the tutorial, in a dark blue bubble with a blue outline. Positions of the buttons are in
    the bubble's own coordinates. */
class TutorialPage : public juce::BubbleComponent
{
    // Declared first so they outlive the buttons that use them.
    TutorialButtonLookAndFeel learnMoreLookAndFeel { 11.5f, 10.0f };
    BlueButtonLookAndFeel okLookAndFeel { 11.5f, 10.0f };

public:
    ~TutorialPage() override;

    void getContentSize (int& width, int& height) override;
    void paintContent (juce::Graphics& g, int width, int height) override;

    /** The web page that "Learn More" opens: a build setting, read when it is asked for. */
    virtual juce::String getLearnMoreAddress() const = 0;

    const juce::String title, text;

    juce::TextButton learnMoreButton { "Learn More" };
    juce::TextButton okButton { "OK" };
    juce::ShapeButton closeButton;

    static constexpr juce::uint32 backgroundColour = 0xff001c40; // drawn at alpha 0.95
    static constexpr juce::uint32 outlineColour = 0xff006fff;
    static constexpr juce::uint32 closeColour = 0xff777777;
    static constexpr int contentWidth = 192;

protected:
    /** placement: juce::BubbleComponent's placement bits; the buttons stand at buttonY on every page. */
    TutorialPage (const juce::String& title, const juce::String& text, int placement, int contentHeight,
                  int buttonY);

private:
    const int contentHeight;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TutorialPage)
};

/** Page 1: the personal HRTF, beside the user menu. */
class HRTFTutorial : public TutorialPage
{
public:
    HRTFTutorial();
    juce::String getLearnMoreAddress() const override;
};

/** Page 2: the headphone choice, beside the headphone menu. */
class HeadphoneTutorial : public TutorialPage
{
public:
    HeadphoneTutorial();
    juce::String getLearnMoreAddress() const override;
};

/** Page 3: studio and ambience, above the studio menu. */
class StudioAmbienceTutorial : public TutorialPage
{
public:
    StudioAmbienceTutorial();
    juce::String getLearnMoreAddress() const override;
};

/** Page 4: HRTF intensity and minimum phase, pointing into the studio menu's settings tab. */
class HRTFIntensityTutorial : public TutorialPage
{
public:
    HRTFIntensityTutorial();
    juce::String getLearnMoreAddress() const override;
};

/** "Skip or Continue?": shown after a page's close cross. */
class SkipTutorial : public juce::BubbleComponent
{
    TutorialButtonLookAndFeel skipLookAndFeel { 11.5f, 10.0f };
    BlueButtonLookAndFeel continueLookAndFeel { 11.5f, 10.0f };

public:
    SkipTutorial();
    ~SkipTutorial() override;

    void getContentSize (int& width, int& height) override;
    void paintContent (juce::Graphics& g, int width, int height) override;

    const juce::String title { "Skip or Continue?" };
    const juce::String text { "Would you like to skip the tutorial or continue?" };

    juce::TextButton skipButton { "Skip" };
    juce::TextButton continueButton { "Continue" };

    static constexpr int contentWidth = 191, contentHeight = 110;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SkipTutorial)
};
