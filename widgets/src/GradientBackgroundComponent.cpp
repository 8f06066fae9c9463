/*
 * Sets up a page background 1000 wide with a logo button that opens the product page.
 */
#include "tavrel/widgets/GradientBackgroundComponent.h"

#include "tavrel/widgets/LinkOpener.h"

GradientBackgroundComponent::GradientBackgroundComponent (const tavrel::widgets::AssetLookup& assets, int height,
                                                          const juce::String& productPageAddress)
    : backgroundTop (juce::Colour::fromString ("FF0D0D0D")),
      backgroundBottom (juce::Colour::fromString ("FF0D0D0D")),
      compact (height < compactBelowHeight),
      logoButton ("OrvanteQVLogoButton")
{
    setSize (1000, height);
    logo = assets.getImage (logoImageId);

    // One image serves all three states, at 0.65 opacity while pressed. The button keeps its
    // bounds, and the image is scaled into them in proportion.
    logoButton.setImages (false, true, true, logo, 1.0f, {}, logo, 1.0f, {}, logo, 0.65f, {}, 0.0f);
    logoButton.setBounds (40, 0, 700, compact ? 120 : 189);
    // Captures a copy of the address, since clicks come after the constructor's argument may be
    // gone.
    logoButton.onClick = [productPageAddress] { tavrel::widgets::openSettingAddress (productPageAddress); };
    addAndMakeVisible (logoButton);
}

GradientBackgroundComponent::~GradientBackgroundComponent()
{
    pageCallback = nullptr;
}
