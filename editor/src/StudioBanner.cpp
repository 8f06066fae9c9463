/*
 * Fills a black strip of 1000 by 102 with the product logo as a button, and passes mouse presses
 * on the strip to onMouseDown when that is set. placeLogo is shared: StudioBackground calls it
 * too, so both put the logo in the same spot.
 */
#include "tavrel/editor/StudioBanner.h"

#include "tavrel/platform/Settings.h"
#include "tavrel/widgets/LinkOpener.h"

void StudioBanner::placeLogo (juce::Component& owner, juce::ImageButton& button, const juce::Image& logo)
{
    // One image serves the normal, hover and pressed looks, scaled to the button with its
    // proportions kept; pressed is drawn at 65% opacity.
    button.setImages (false, true, true, logo, 1.0f, juce::Colours::transparentBlack, logo, 1.0f,
                      juce::Colours::transparentBlack, logo, 0.65f, juce::Colours::transparentBlack);
    button.setBounds (288, 0, 412, 63);
    // The product page is a build setting, not an outside address.
    button.onClick = [] { tavrel::widgets::openSettingAddress (tavrel::Settings::current().productUrl); };
    owner.addAndMakeVisible (button);
}

StudioBanner::StudioBanner (const tavrel::widgets::AssetLookup& assets) : logoImage (assets.getImage (105))
{
    setSize (1000, 102);
    placeLogo (*this, logoButton, logoImage);
}

void StudioBanner::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::black);
    g.setColour (juce::Colours::black.withAlpha (0.5f));
    g.fillRect (0, 0, 1000, 63);
}

void StudioBanner::mouseDown (const juce::MouseEvent& e)
{
    if (onMouseDown)
        onMouseDown (e);
}
