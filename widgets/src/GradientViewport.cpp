/*
 * Lays a fade to black over the right edge while more content lies beyond it.
 */
#include "tavrel/widgets/GradientViewport.h"

GradientViewport::GradientViewport() : juce::Viewport (juce::String()) {}

void GradientViewport::paintOverChildren (juce::Graphics& g)
{
    const auto visible = getViewArea();
    // The last 10 pixels count as the end: content 1000 wide shows the fade until the view reaches
    // 990.
    if (! showFade || visible.getRight() >= contentWidth - 10)
        return;

    const float w = (float) getWidth();
    g.setGradientFill (juce::ColourGradient (juce::Colours::transparentBlack, w - fadeWidth, 0.0f,
                                            juce::Colours::black, w, 0.0f, false));
    g.fillRect (juce::Rectangle<float> (w - fadeWidth, 0.0f, (float) fadeWidth, (float) fadeHeight));
}
