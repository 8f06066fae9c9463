// The logo strip that takes the studio picture's place while the studio is hidden.
#pragma once

#include "tavrel/widgets/AssetLookup.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

class StudioBanner : public juce::Component
{
public:
    explicit StudioBanner (const tavrel::widgets::AssetLookup& assets);

    void paint (juce::Graphics& g) override;
    void mouseDown (const juce::MouseEvent& e) override;

    juce::Image logoImage;
    juce::ImageButton logoButton { "OrvanteQVLogoButton" };
    std::function<void (const juce::MouseEvent&)> onMouseDown;

    /** Sets up the product logo at the top centre, opening the product page; shared with the picture. */
    static void placeLogo (juce::Component& owner, juce::ImageButton& button, const juce::Image& logo);

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StudioBanner)
};
