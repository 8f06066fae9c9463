/*
 * Builds the speech bubbles of the four-step tutorial and the bubble that asks whether to skip it.
 * TutorialPage supplies the layout, heading, text and buttons, and each derived page passes in its
 * wording, allowed side and heights and names its "learn more" address. The bubbles only draw and
 * hold buttons: TutorialManager installs the click actions, places the bubbles and decides which
 * one is visible. Placing a bubble asks it for its content size, which then also sets the width
 * handed to paintContent.
 */
#include "tavrel/onboarding/TutorialPage.h"

#include "tavrel/platform/Settings.h"
#include "tavrel/widgets/Fonts.h"
#include "tavrel/widgets/SmallButtons.h"

namespace
{
void setBubbleColours (juce::BubbleComponent& bubble)
{
    bubble.setColour (juce::BubbleComponent::backgroundColourId,
                      juce::Colour (TutorialPage::backgroundColour).withAlpha (0.95f));
    bubble.setColour (juce::BubbleComponent::outlineColourId, juce::Colour (TutorialPage::outlineColour));
}

/** The blue rule under the title and the title itself, shortened with an ellipsis when too long. */
void paintHeading (juce::Graphics& g, const juce::String& title, int width)
{
    g.setColour (juce::Colour (TutorialPage::outlineColour));
    g.fillRect (12, 30, width - 24, 1);
    g.setColour (juce::Colours::white);
    g.setFont (tavrel::widgets::arialFont (12.0f, true));
    g.drawText (title, 12, 9, width - 50, 14, juce::Justification::centredLeft, true);
}

/** An article under the tutorial address; nothing when the build has no tutorial address. */
juce::String tutorialArticle (const char* article)
{
    auto base = juce::String (tavrel::Settings::current().tutorialUrl);
    if (base.isEmpty())
        return {};
    // Strips all trailing slashes so that exactly one joins the parts: a base ending in "help//"
    // gives "help/headphones".
    while (base.endsWithChar ('/'))
        base = base.dropLastCharacters (1);
    return base + "/" + article;
}
} // namespace

// The height and buttonY go together: the derived pages pass 212 with 187 and 198 with 173, always
// 25 apart. Change one and the other must follow, or the button row leaves its place at the bottom
// edge.
TutorialPage::TutorialPage (const juce::String& pageTitle, const juce::String& pageText, int placement,
                            int height, int buttonY)
    : title (pageTitle),
      text (pageText),
      closeButton ({}, juce::Colour (closeColour), juce::Colour (closeColour).brighter (0.4f),
                   juce::Colour (closeColour).darker (0.4f)),
      contentHeight (height)
{
    // The framework's bubble lets every click through, its children's too; here the buttons must
    // react, while clicks on the bubble itself still fall to the manager behind it.
    setInterceptsMouseClicks (false, true);
    setAllowedPlacement (placement);
    setBubbleColours (*this);

    learnMoreButton.setLookAndFeel (&learnMoreLookAndFeel);
    // Button positions count from the bubble's corner, but paintContent draws from the content's
    // corner, which is moved in by the distance given to setPosition. TutorialManager passes 10
    // for these pages, so x 22 here lines up with the text drawn at x 12. Another distance would
    // shift the text against the buttons.
    learnMoreButton.setBounds (22, buttonY, 72, 23);
    okButton.setLookAndFeel (&okLookAndFeel);
    okButton.setBounds (145, buttonY, 35, 23);
    closeButton.setShape (makeCloseCrossShape(), false, true, false);
    closeButton.setBounds (180, 22, 10, 10);

    addAndMakeVisible (learnMoreButton);
    addAndMakeVisible (okButton);
    addAndMakeVisible (closeButton);
}

TutorialPage::~TutorialPage()
{
    // The buttons must let go of the look-and-feel objects before those are destroyed along with
    // the page.
    learnMoreButton.setLookAndFeel (nullptr);
    okButton.setLookAndFeel (nullptr);
}

void TutorialPage::getContentSize (int& width, int& height)
{
    width = contentWidth;
    height = contentHeight;
}

void TutorialPage::paintContent (juce::Graphics& g, int width, int)
{
    paintHeading (g, title, width);
    g.setFont (tavrel::widgets::arialFont (12.0f));
    // The 52 is the baseline of the first line, not its top. Lines wrap at the given width, but
    // nothing measures the resulting height, so a longer text needs a larger content height and
    // buttonY in the derived constructor.
    g.drawMultiLineText (text, 12, 52, width - 24, juce::Justification::left, 2.0f);
}

//==============================================================================
HRTFTutorial::HRTFTutorial()
    : TutorialPage ("Tutorial 1/4",
                    "Your profile is a Head Related Transfer Function (or HRTF) created from a picture of your ear. "
                    "Your personalized HRTF models how sound reflects around your head and ears and enters your "
                    "eardrum, to give you the most accurate spatial listening experience on headphones.",
                    juce::BubbleComponent::left, 212, 187)
{
}

// TutorialManager asks for this on each click, so the address comes from the settings as they are
// then. This page uses the partner address itself, while the other three append an article name to
// the tutorial address.
juce::String HRTFTutorial::getLearnMoreAddress() const
{
    return juce::String (tavrel::Settings::current().partnerUrl);
}

HeadphoneTutorial::HeadphoneTutorial()
    : TutorialPage ("Tutorial 2/4",
                    "Select your specific headphone. Each preset is designed to ensure your personalized sound is "
                    "distortion-free and matches the certified sound quality of the studio, while maintaining the "
                    "tone that you love about your headphones.",
                    juce::BubbleComponent::right, 198, 173)
{
}

juce::String HeadphoneTutorial::getLearnMoreAddress() const
{
    return tutorialArticle ("headphones");
}

StudioAmbienceTutorial::StudioAmbienceTutorial()
    : TutorialPage ("Tutorial 3/4",
                    "Select your Studio and Ambience level. Each Studio is certified by the engineers who work in it "
                    "day in and day out, to be an accurate representation of their studio. Adjust the Ambience level "
                    "to how much of the room acoustics you'd like to hear.",
                    juce::BubbleComponent::above, 198, 173)
{
}

juce::String StudioAmbienceTutorial::getLearnMoreAddress() const
{
    return tutorialArticle ("studios-ambience");
}

HRTFIntensityTutorial::HRTFIntensityTutorial()
    : TutorialPage ("Tutorial 4/4",
                    "Further customize your sound. HRTF Intensity changes how much of your personalized HRTF is "
                    "applied. Higher values achieve maximum spatial separation, lower values can reveal forensic "
                    "details in your mix. Minimum Phase Response increases the quality of your personalized HRTF.",
                    juce::BubbleComponent::above, 212, 187)
{
}

juce::String HRTFIntensityTutorial::getLearnMoreAddress() const
{
    return tutorialArticle ("hrtf-intensity");
}

//==============================================================================
SkipTutorial::SkipTutorial()
{
    setInterceptsMouseClicks (false, true);
    // TutorialManager computes the target for a bubble that stands above it. With a content height
    // of 100 and a window height of 600 the target is at y 350, and the bubble fills 250 to 350,
    // centred on 300. Allowing another side would break that centring.
    setAllowedPlacement (juce::BubbleComponent::above);
    setBubbleColours (*this);

    skipButton.setLookAndFeel (&skipLookAndFeel);
    // This bubble is placed with distance 0, so button and text positions share one origin here,
    // unlike on the tutorial pages.
    skipButton.setBounds (11, 74, 40, 23);
    continueButton.setLookAndFeel (&continueLookAndFeel);
    continueButton.setBounds (117, 74, 61, 23);

    addAndMakeVisible (skipButton);
    addAndMakeVisible (continueButton);
}

SkipTutorial::~SkipTutorial()
{
    skipButton.setLookAndFeel (nullptr);
    continueButton.setLookAndFeel (nullptr);
}

void SkipTutorial::getContentSize (int& width, int& height)
{
    width = contentWidth;
    height = contentHeight;
}

void SkipTutorial::paintContent (juce::Graphics& g, int width, int)
{
    paintHeading (g, title, width);
    g.setFont (tavrel::widgets::arialFont (12.0f));
    g.drawMultiLineText (text, 12, 50, width - 50, juce::Justification::left, 2.0f);
}
