// The base of the onboarding pages: their size and compact layout, the product logo that opens the
// product's web page, and the call through which a page asks its manager for another page.
#pragma once

#include "tavrel/widgets/AssetLookup.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/** The page an onboarding page asks its manager for. */
enum class View
{
    finished = 0,
    emailPage = 1,
    pinPage = 2,
    downloadPageFromPin = 3,
    qrPage = 4,
    downloadPageFromQr = 5
};

class GradientBackgroundComponent : public juce::Component
{
public:
    /** A page of the given height (1000 wide); compact below 685. The logo opens productPageAddress, a
        build setting, when clicked. */
    GradientBackgroundComponent (const tavrel::widgets::AssetLookup& assets, int height,
                                 const juce::String& productPageAddress = {});
    ~GradientBackgroundComponent() override;

    /** The user the page is about; each page acts on it in its own way. */
    virtual void setUserId (const juce::String&) {}

    static constexpr int compactBelowHeight = 685;
    static constexpr int logoImageId = 105;

    juce::Colour backgroundTop, backgroundBottom;
    juce::Image logo;
    juce::String userId;
    const bool compact;
    juce::ImageButton logoButton;
    std::function<void (const juce::String& userId, View view, const juce::MemoryBlock& data, bool userFlag)> pageCallback;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GradientBackgroundComponent)
};
