// A viewport whose visible area fades to black at its right edge while more content lies beyond it.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class GradientViewport : public juce::Viewport
{
public:
    GradientViewport();

    void paintOverChildren (juce::Graphics& g) override;

    bool showFade = false;
    int contentWidth = 320;

    static constexpr int fadeWidth = 40, fadeHeight = 40;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GradientViewport)
};
